"""Exceptions raised by the client, one per kind of failure a script can act on."""

from __future__ import annotations

from typing import Any

PORT_ERROR = -32001
TIMEOUT = -32002
SCRIPT_ERROR = -32003
NOT_CONNECTED = -32004
PORT_LOST = -32005


class Error(Exception):
    """Every error of this package: the server's message, its JSON-RPC ``code`` and ``data``.

    ``code`` is None when the failure was seen by the client itself (the server gone, say).
    """

    def __init__(self, message: str, code: int | None = None, data: Any = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.data = data

    def __str__(self) -> str:
        return self.message if self.code is None else f"{self.message} ({self.code})"


class PortError(Error):
    """The port could not be opened, is not connected, or was lost during the call."""


class Timeout(Error):
    """The reply was not complete in time; ``reply`` holds the bytes that did come."""

    @property
    def reply(self) -> bytes:
        data = self.data if isinstance(self.data, dict) else {}
        came = data.get("reply")
        return hex_to_bytes(came) if isinstance(came, str) else b""


class ProtocolError(Error):
    """A request the server refused, or a server that broke the protocol, died or went silent."""


class ScriptError(ProtocolError):
    """A file given to replay is not a script; the message is the reader's."""


def error_from_reply(error: Any) -> Error:
    """Maps a JSON-RPC error object to the exception a script catches."""
    if not isinstance(error, dict):
        return ProtocolError(f"malformed error from the server: {error!r}")
    code = error.get("code")
    message = error.get("message")
    if not isinstance(message, str):
        message = repr(message)
    data = error.get("data")
    if not isinstance(code, int) or isinstance(code, bool):
        return ProtocolError(message, None, data)
    if code in (PORT_ERROR, NOT_CONNECTED, PORT_LOST):
        return PortError(message, code, data)
    if code == TIMEOUT:
        return Timeout(message, code, data)
    if code == SCRIPT_ERROR:
        return ScriptError(message, code, data)
    return ProtocolError(message, code, data)


def hex_to_bytes(text: str) -> bytes:
    """The protocol's byte strings ("01 00") as bytes; anything else is the server's fault."""
    try:
        return bytes.fromhex(text)
    except ValueError:
        raise ProtocolError(f"the server sent bytes that are not hex: {text!r}") from None
