"""The package against `veskor-cli serve`: each method, its answer, and the errors a script
catches."""

from __future__ import annotations

import os
import stat
import threading
from pathlib import Path

import pytest

import veskor
from veskor.client import Gateway, _ProcessTransport

from conftest import WAIT_S, Vtsim


@pytest.mark.parametrize("frame", ["1B", "0x1B", "1b", " 1B ", b"\x1b", bytearray(b"\x1b"), [0x1B]])
def test_send_takes_every_form_of_a_frame(gw: veskor.Gateway, frame: veskor.Frame) -> None:
    assert gw.send(frame) == b"\x01\x00"


def test_send_tells_the_round_trip(gw: veskor.Gateway) -> None:
    answer = gw.transact("1B")
    assert answer["frame"] == "1B"
    assert answer["reply"] == "01 00"
    assert answer["expected_reply_bytes"] == 2
    assert answer["complete"] is True
    assert isinstance(answer["round_trip_ms"], (int, float)) and answer["round_trip_ms"] >= 0


def test_describe_says_what_is_open(gw: veskor.Gateway) -> None:
    info = gw.describe()
    assert info["model"] == "VT-5340"
    assert info["connected"] is True
    assert info["server"] == "cli"
    assert info["line"] == "250000 8N2"
    assert isinstance(info["version"], str)


@pytest.mark.parametrize("model, steps, expected", [
    # A register reads back as its byte.
    ("VT-5340", [("cmdSetDdrB", 0xFF), ("cmdSetPortB", 0x5A)], ("cmdReadPinB", 0x5A)),
    ("VT-5340", [("cmdSetDdrC", 0xFF), ("cmdSetPortC", 0x00)], ("cmdReadPortC", 0x00)),
    # A line state (0F/8F) as 0 or 1.
    ("VT-5120", [("cmdIo0Output",), ("cmdIo0High",)], ("cmdIo0Read", 1)),
    ("VT-5120", [("cmdIo1Output",), ("cmdIo1Low",)], ("cmdIo1Read", 0)),
    # A reply with no decoder comes back as its bytes.
    ("VT-5340", [], ("cmdReadVersion", b"\x01\x00")),
    # A command that answers nothing gives None.
    ("VT-5340", [], ("cmdReportsOff", None)),
])
def test_command_decodes_as_the_window(cli: str, model: str, steps: list[tuple],
                                       expected: tuple) -> None:
    with veskor.open("sim", model=model, cli=cli) as gw:
        for name, *args in steps:
            gw.command(name, *args)
        name, value = expected
        assert gw.command(name) == value


def test_a_port_written_and_read_back(gw: veskor.Gateway) -> None:
    assert gw.command("cmdSetDdrB", 0xFF) is None
    gw.command("cmdSetPortB", b"\x5a")
    assert gw.command("cmdReadPinB") == 0x5A


@pytest.mark.parametrize("name, args, word", [
    ("cmdFly", (), "unknown command: cmdFly"),
    ("cmdSetDdrB", (), ""),           # its argument byte missing
    ("cmdReadPinB", (1, 2), ""),      # arguments it takes none of
    ("cmdIo0Read", (), ""),           # VT-5120's, not this model's
])
def test_command_refused(gw: veskor.Gateway, name: str, args: tuple, word: str) -> None:
    with pytest.raises(veskor.ProtocolError) as refused:
        gw.command(name, *args)
    assert refused.value.code == -32602
    assert word in refused.value.message
    assert gw.send("1B") == b"\x01\x00"


def test_sequence_tells_a_difference(gw: veskor.Gateway) -> None:
    answer = gw.sequence([("1B", "01 00"), ("1B", b"\x01\x01"), {"frame": [0x1B], "expect": "01 00"}])
    verdicts = [(r["index"], r["verdict"]) for r in answer["results"]]
    assert verdicts == [(0, "match"), (1, "differs"), (2, "match")]
    assert answer["results"][1]["expected"] == "01 01"
    assert answer["results"][1]["came"] == "01 00"
    summary = answer["summary"]
    assert (summary["frames"], summary["matched"], summary["differed"]) == (3, 2, 1)
    assert summary["seconds"] >= 0


def test_replay_reads_a_saved_log(gw: veskor.Gateway, tmp_path: Path) -> None:
    log = tmp_path / "session.log"
    log.write_text("a note\nHEX---->: 1B\nHEX<----: 01 00\n\nHEX---->: 1B\nHEX<----: 02 00\n")
    answer = gw.replay(log)
    assert [(r["line"], r["verdict"]) for r in answer["results"]] == [(2, "match"), (5, "differs")]
    assert answer["summary"]["differed"] == 1


def test_replay_of_what_is_no_script(gw: veskor.Gateway, tmp_path: Path) -> None:
    text = tmp_path / "notes.txt"
    text.write_text("nothing to send here\n")
    with pytest.raises(veskor.ScriptError) as refused:
        gw.replay(text)
    assert refused.value.code == -32003
    assert "HEX---->:" in refused.value.message
    with pytest.raises(veskor.ScriptError):
        gw.replay(tmp_path / "missing.log")
    assert gw.send("1B") == b"\x01\x00"


def test_port_errors(gw: veskor.Gateway, tmp_path: Path) -> None:
    with pytest.raises(veskor.PortError, match="already connected"):
        gw.connect("sim")
    gw.disconnect()
    gw.disconnect()  # no error the second time
    with pytest.raises(veskor.PortError) as refused:
        gw.send("1B")
    assert refused.value.code == -32004
    with pytest.raises(veskor.PortError) as refused:
        gw.connect(str(tmp_path / "no-such-port"))
    assert refused.value.code == -32001 and refused.value.message
    assert gw.connect("sim")["connected"] is True
    assert gw.send("1B") == b"\x01\x00"


def test_open_of_a_port_that_cannot_open(cli: str, tmp_path: Path) -> None:
    with pytest.raises(veskor.PortError):
        veskor.open(str(tmp_path / "no-such-port"), cli=cli)


@pytest.mark.vtsim_args("--no-reply")
def test_timeout_carries_what_came(cli: str, vtsim: Vtsim) -> None:
    with veskor.open(vtsim.path, timeout_ms=50, cli=cli) as gw:
        with pytest.raises(veskor.Timeout) as late:
            gw.send("1B")
        assert late.value.code == -32002
        assert late.value.reply == b""
        with pytest.raises(veskor.Timeout):
            gw.send("1B", timeout_ms=20)


def test_report_notification(cli: str, vtsim: Vtsim) -> None:
    with veskor.open(vtsim.path, cli=cli) as gw:
        seen: list[dict] = []
        came = threading.Event()
        gw.subscribe(["report"], lambda event: 1 // 0)  # a script's fault stops nothing
        gw.subscribe(["report"], lambda event: (seen.append(event), came.set()))
        gw.subscribe(["frame", "read"])
        gw.command("cmdReportsOn")
        gw.send("1B")  # answered only once the gateway has taken the command before it
        vtsim.world("pin B 5A")
        assert came.wait(WAIT_S), "no report"
        assert seen[0]["type"] == "report"
        assert (seen[0]["code"], seen[0]["value"], seen[0]["name"]) == ("17", "5A", "cmdReadPinB")
        kinds = [(e["type"], e["bytes"]) for e in gw.events(timeout_s=0.5)]
        assert ("frame", "07") in kinds
        gw.unsubscribe(["report", "frame", "read"])


def test_port_lost(cli: str, vtsim: Vtsim) -> None:
    with veskor.open(vtsim.path, cli=cli) as gw:
        gw.subscribe(["port_lost"])
        vtsim.stop()
        event = gw.next_event(WAIT_S)
        assert event is not None and event["type"] == "port_lost" and event["reason"]
        with pytest.raises(veskor.PortError):
            gw.send("1B")
        assert gw.describe()["connected"] is False


def fake_server(tmp_path: Path, body: str) -> str:
    script = tmp_path / "fake-cli"
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script)


@pytest.mark.parametrize("body, error, word", [
    ("echo 'this is not JSON'; cat >/dev/null", veskor.ProtocolError, "not JSON"),
    ("echo '[1, 2]'; cat >/dev/null", veskor.ProtocolError, "JSON-RPC"),
    ("echo '{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":{}}'; cat >/dev/null",
     veskor.ProtocolError, "never made"),
    ("echo 'cannot open the port' >&2; exit 2", veskor.PortError, "cannot open the port"),
])
def test_a_server_that_breaks_the_protocol(tmp_path: Path, body: str, error: type,
                                           word: str) -> None:
    with pytest.raises(error, match=word):
        veskor.open("sim", cli=fake_server(tmp_path, body))


def test_a_server_that_says_nothing(tmp_path: Path) -> None:
    gw = Gateway(_ProcessTransport([fake_server(tmp_path, "cat >/dev/null")]), timeout_ms=10)
    gw.slack_s = 0.2
    with gw, pytest.raises(veskor.ProtocolError, match="no answer"):
        gw.describe()
    with pytest.raises(veskor.ProtocolError):
        gw.describe()


def test_a_server_that_dies_mid_call(gw: veskor.Gateway) -> None:
    process = gw._transport.process  # type: ignore[attr-defined]
    process.kill()
    with pytest.raises(veskor.ProtocolError, match="ended"):
        gw.send("1B")


def test_no_cli_to_start(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("VESKOR_CLI", raising=False)
    monkeypatch.setenv("PATH", "/nonexistent")
    with pytest.raises(veskor.PortError, match="veskor-cli not found"):
        veskor.open("sim")
    monkeypatch.setenv("VESKOR_CLI", "/nonexistent/veskor-cli")
    with pytest.raises(veskor.PortError, match="cannot start"):
        veskor.open("sim")


@pytest.mark.parametrize("frame", [["1B"], [True], [1.0], None])
def test_frames_the_client_refuses(gw: veskor.Gateway, frame: object) -> None:
    with pytest.raises(TypeError):
        gw.send(frame)  # type: ignore[arg-type]
    assert gw.send("1B") == b"\x01\x00"


@pytest.mark.skipif(not (Path(__file__).resolve().parents[2] / "CMakeLists.txt").exists(),
                    reason="run outside the checkout")
def test_version_is_the_project_version() -> None:
    root = Path(__file__).resolve().parents[2]
    cmake = (root / "CMakeLists.txt").read_text()
    pyproject = (root / "python" / "pyproject.toml").read_text()
    version = cmake.split("project(veskor VERSION ", 1)[1].split()[0]
    assert f'version = "{version}"' in pyproject
