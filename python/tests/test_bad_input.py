"""Lines a client should never send, written raw to `veskor-cli serve`: each gets one JSON-RPC
error, and the session and the port stay as they were."""

from __future__ import annotations

import json
import threading

import pytest

from conftest import WAIT_S, RawServer


def request(method: object, params: object = None, **extra: object) -> bytes:
    message: dict = {"jsonrpc": "2.0", "id": 7, "method": method, **extra}
    if params is not None:
        message["params"] = params
    return json.dumps(message).encode() + b"\n"


BAD = [
    ("cut short", b'{"jsonrpc":"2.0","id":7,"method":"describe"\n', -32700, None),
    ("not JSON", b"describe please\n", -32700, None),
    ("invalid UTF-8", b'{"jsonrpc":"2.0","id":7,"method":"\xff\xfe"}\n', -32700, None),
    ("a batch", b'[{"jsonrpc":"2.0","id":7,"method":"describe"}]\n', -32600, None),
    # A JSON value that is no object: valid JSON, so an invalid request.
    ("not an object", b"42\n", -32600, None),
    ("JSON-RPC 1.0", b'{"jsonrpc":"1.0","id":7,"method":"describe"}\n', -32600, 7),
    ("method not a string", request(5), -32600, 7),
    ("unknown method", request("fly"), -32601, 7),
    ("params not an object", request("send", "1B"), -32602, 7),
    ("frame of the wrong type", request("send", {"frame": 27}), -32602, 7),
    ("frame missing", request("send", {}), -32602, 7),
    ("frame empty", request("send", {"frame": ""}), -32602, 7),
    ("frame not hex", request("send", {"frame": "1G"}), -32602, 7),
    ("frame half a byte", request("send", {"frame": "1B0"}), -32602, 7),
    ("frame byte over 255", request("send", {"frame": [256]}), -32602, 7),
    ("frame byte negative", request("send", {"frame": [-1]}), -32602, 7),
    ("frame over 1024 bytes", request("send", {"frame": "00" * 1025}), -32602, 7),
    ("timeout not a number", request("send", {"frame": "1B", "timeout_ms": "soon"}), -32602, 7),
    ("timeout negative", request("send", {"frame": "1B", "timeout_ms": -5}), -32602, 7),
    ("unknown command", request("command", {"name": "cmdFly"}), -32602, 7),
    ("command name not a string", request("command", {"name": 23}), -32602, 7),
    ("command args not bytes", request("command", {"name": "cmdSetDdrB", "args": ["x"]}),
     -32602, 7),
    ("steps not a list", request("sequence", {"steps": "1B"}), -32602, 7),
    ("step without a frame", request("sequence", {"steps": [{"expect": "01"}]}), -32602, 7),
    ("path not a string", request("replay", {"path": ["a"]}), -32602, 7),
    ("unknown event", request("subscribe", {"events": ["weather"]}), -32602, 7),
    ("connect without a port", request("connect", {}), -32602, 7),
]


@pytest.mark.parametrize("line, code, ident", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_line_gets_an_error_and_nothing_else(raw: RawServer, line: bytes,
                                                 code: int | tuple[int, ...],
                                                 ident: int | None) -> None:
    raw.write(line)
    reply = raw.read()
    assert "result" not in reply
    assert reply["error"]["code"] in (code if isinstance(code, tuple) else (code,)), reply
    assert isinstance(reply["error"]["message"], str) and reply["error"]["message"]
    assert reply["id"] == ident
    # Nothing else came, and the session is as it was: connected, and the gateway answers.
    described = raw.call("describe")
    assert described["result"]["connected"] is True
    assert raw.call("send", {"frame": "1B"})["result"]["reply"] == "01 00"
    assert raw.lines.empty()
    assert raw.end() == 0


def test_invalid_params_name_the_parameter(raw: RawServer) -> None:
    for params, name in [({"frame": "1G"}, "frame"), ({"frame": "1B", "timeout_ms": "x"},
                                                       "timeout_ms")]:
        reply = raw.call("send", params)
        assert name in reply["error"]["message"], reply


def test_notifications_other_than_subscribe_are_ignored(raw: RawServer) -> None:
    raw.write(b'{"jsonrpc":"2.0","method":"subscribe","params":{"events":["frame"]}}\n')
    raw.write(b'{"jsonrpc":"2.0","method":"send","params":{"frame":"1B"}}\n')
    reply = raw.call("describe")  # no answer to either came before this one's
    assert reply["result"]["connected"] is True
    assert raw.call("send", {"frame": "1B"})["result"]["reply"] == "01 00"
    # The frame sent by the notification was never sent; the one sent since is told of.
    assert [(e["method"], e["params"]["type"], e["params"]["bytes"]) for e in raw.events] == [
        ("event", "frame", "1B")]


def test_oversized_message_ends_the_server(raw: RawServer) -> None:
    raw.write(b'{"jsonrpc":"2.0","id":1,"method":"send","params":{"frame":"'
              + b"0" * (1 << 20) + b'"}}\n')
    reply = raw.read()
    assert reply["error"]["code"] == -32600
    assert reply["error"]["message"] == "message too long"
    assert raw.lines.get(timeout=WAIT_S) == b""
    assert raw.process.wait(timeout=WAIT_S) == 2


def test_message_at_the_limit_is_read(raw: RawServer) -> None:
    head = b'{"jsonrpc":"2.0","id":3,"method":"describe","pad":"'
    raw.write(head + b"x" * ((1 << 20) - len(head) - 2) + b'"}\n')
    assert raw.read()["result"]["connected"] is True


def test_client_gone_mid_call_gives_the_port_back(cli: str, vtsim) -> None:
    first = RawServer([cli, "serve", "--port", vtsim.path])
    first.write(b'{"jsonrpc":"2.0","id":1,"method":"send","params":{"frame":"1B"}}\n')
    assert first.end() == 0
    second = RawServer([cli, "serve", "--port", vtsim.path])
    assert second.call("send", {"frame": "1B"})["result"]["reply"] == "01 00"
    assert second.end() == 0


def test_flood_of_requests_is_answered_in_order(raw: RawServer) -> None:
    count = 2000
    lines = b"".join(
        json.dumps({"jsonrpc": "2.0", "id": i, "method": "send" if i % 2 else "describe",
                    "params": {"frame": "1B"} if i % 2 else {}}).encode() + b"\n"
        for i in range(count))
    writer = threading.Thread(target=raw.write, args=(lines,))
    writer.start()
    ids = [raw.read()["id"] for _ in range(count)]
    writer.join(WAIT_S)
    assert ids == list(range(count))
    assert raw.end() == 0
