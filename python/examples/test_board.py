"""An example suite for the pytest plugin: what a board's check looks like.

    PYTHONPATH=python pytest -p veskor.pytest_plugin python/examples --veskor-port sim

(installed from the Debian package, the plugin is found by itself: pytest --veskor-port sim)."""

import pytest


def test_the_gateway_answers(gateway):
    assert gateway.send("1B") == b"\x01\x00"


@pytest.mark.parametrize("value", [0x00, 0x5A, 0xA5, 0xFF])
def test_port_b_reads_back(gateway, value):
    gateway.command("cmdSetDdrB", 0xFF)
    gateway.command("cmdSetPortB", value)
    assert gateway.command("cmdReadPinB") == value


def test_a_disconnect_is_undone_for_the_next_test(gateway):
    gateway.subscribe(["frame"])
    gateway.send("1B")
    gateway.disconnect()


def test_connected_again(gateway):
    assert gateway.describe()["connected"] is True
    assert gateway.next_event(0) is None
