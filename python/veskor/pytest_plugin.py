"""pytest plugin: ``--veskor-port`` gives every test a ``gateway`` fixture.

    pytest --veskor-port sim                      # the built-in simulated gateway
    pytest --veskor-port /dev/ttyUSB0 --veskor-model VT-5120
    pytest --veskor-port rfc2217://bench-7:4001

One `veskor-cli serve` (one port open) serves the whole test session; between tests the
gateway's session is brought back to a known state: connected again when a test disconnected
or lost the port, no subscription and no event left over. A test must not close it. Without ``--veskor-port`` the tests that use
``gateway`` are skipped, saying why.
"""

from __future__ import annotations

from typing import Iterator

import pytest

from .client import EVENT_TYPES, Gateway, open as open_gateway
from .errors import Error


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("veskor", "Veskor gateway")
    group.addoption("--veskor-port", metavar="NAME", default=None,
                    help="the gateway's port: a device path, sim or rfc2217://host:port")
    group.addoption("--veskor-model", metavar="MODEL", default="VT-5340",
                    choices=("VT-5120", "VT-5340"), help="the gateway's model (default VT-5340)")
    group.addoption("--veskor-cli", metavar="PATH", default=None,
                    help="the veskor-cli to start (default: $VESKOR_CLI, then PATH)")
    group.addoption("--veskor-timeout", metavar="MS", type=int, default=None,
                    help="how long to wait for a reply (veskor-cli's --timeout)")


def pytest_report_header(config: pytest.Config) -> str | None:
    port = config.getoption("--veskor-port")
    if port is None:
        return None
    return f"veskor: {config.getoption('--veskor-model')} on {port}"


@pytest.fixture(scope="session")
def _veskor_session(pytestconfig: pytest.Config) -> Iterator[Gateway]:
    port = pytestconfig.getoption("--veskor-port")
    if port is None:
        pytest.skip("no gateway: run pytest with --veskor-port NAME (sim, a device path or "
                    "rfc2217://host:port)")
    try:
        gateway = open_gateway(port, model=pytestconfig.getoption("--veskor-model"),
                               timeout_ms=pytestconfig.getoption("--veskor-timeout"),
                               cli=pytestconfig.getoption("--veskor-cli"))
    except Error as e:
        pytest.fail(f"--veskor-port {port}: {e}", pytrace=False)
    with gateway:
        yield gateway


@pytest.fixture
def gateway(_veskor_session: Gateway, pytestconfig: pytest.Config) -> Iterator[Gateway]:
    """The session's gateway, connected, with no subscription."""
    gw = _veskor_session
    yield gw
    if gw.closed:
        pytest.fail("the gateway's server ended during the test")
    gw.unsubscribe(EVENT_TYPES)
    while gw.next_event(0) is not None:  # nothing of this test's reaches the next one
        pass
    if not gw.describe().get("connected"):
        gw.connect(pytestconfig.getoption("--veskor-port"),
                   pytestconfig.getoption("--veskor-model"))
