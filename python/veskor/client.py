"""The gateway session of a script: JSON-RPC lines to `veskor-cli serve` or to the window."""

from __future__ import annotations

import collections
import glob
import itertools
import json
import os
import shutil
import socket
import stat
import subprocess
import threading
import traceback
from typing import Any, BinaryIO, Callable, Iterable, Iterator, Sequence, Union

from .errors import Error, PortError, ProtocolError, error_from_reply, hex_to_bytes

#: A frame as the CLI's send takes it ("1B 00", "0x1B", "1b00"), as bytes, or as a list of ints.
Frame = Union[str, bytes, bytearray, Sequence[int]]

#: The server's limit for one message; a longer line from it is garbage, not a reply.
MAX_MESSAGE = 1 << 20

#: What the link waits for a reply when the server was started without --timeout.
DEFAULT_TIMEOUT_MS = 500

#: How long a call may take beyond the link's own waits before the server counts as hung.
DEFAULT_SLACK_S = 10.0

#: A replay's length is the file's, which the client cannot know: the server is only given
#: this long in all before the call fails.
DEFAULT_REPLAY_LIMIT_S = 3600.0

EVENT_TYPES = ("frame", "read", "report", "port_lost")

#: At most this many events wait for an events() reader; the oldest go first.
EVENT_QUEUE = 4096

Event = dict


def _frame_param(frame: Frame) -> str | list[int]:
    """The JSON form of a frame; strings go as they are so the server's own parser judges them."""
    if isinstance(frame, str):
        return frame
    if isinstance(frame, (bytes, bytearray)):
        return " ".join(f"{b:02X}" for b in frame)
    values = list(frame)
    for value in values:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"a frame's bytes are ints 0..255, not {value!r}")
    return values


class _Transport:
    """One duplex byte stream to a server; closing it must wake a reader blocked on it."""

    reader: BinaryIO

    def write(self, data: bytes) -> None:
        raise NotImplementedError

    def close(self) -> None:
        raise NotImplementedError

    def why_ended(self) -> str:
        return "the server closed the connection"


class _ProcessTransport(_Transport):
    def __init__(self, argv: list[str]) -> None:
        try:
            self.process = subprocess.Popen(
                argv,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                close_fds=True,
            )
        except OSError as e:
            raise PortError(f"cannot start {argv[0]}: {e.strerror or e}") from None
        assert self.process.stdout and self.process.stdin and self.process.stderr
        self.reader = self.process.stdout
        self._stderr: collections.deque[str] = collections.deque(maxlen=20)
        # The server's diagnostics are kept for the error that reports its end; read in a
        # thread of their own so a talkative server never blocks on a full pipe.
        self._stderr_thread = threading.Thread(target=self._drain_stderr, daemon=True)
        self._stderr_thread.start()

    def _drain_stderr(self) -> None:
        assert self.process.stderr
        for line in self.process.stderr:
            self._stderr.append(line.decode("utf-8", "replace").rstrip("\n"))

    def write(self, data: bytes) -> None:
        assert self.process.stdin
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def stderr_text(self) -> str:
        self._stderr_thread.join(timeout=1.0)
        return "\n".join(self._stderr)

    def why_ended(self) -> str:
        try:
            code = self.process.wait(timeout=2.0)
        except subprocess.TimeoutExpired:
            return "the server closed its output"
        said = self.stderr_text()
        return f"the server ended (exit {code})" + (f": {said}" if said else "")

    def close(self) -> None:
        assert self.process.stdin
        try:
            self.process.stdin.close()  # EOF: the server gives the port back and exits
        except OSError:
            pass
        try:
            self.process.wait(timeout=5.0)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._stderr_thread.join(timeout=1.0)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()


class _SocketTransport(_Transport):
    def __init__(self, path: str) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
        except OSError as e:
            self.sock.close()
            raise PortError(f"cannot reach the window at {path}: {e.strerror or e}") from None
        self.reader = self.sock.makefile("rb")

    def write(self, data: bytes) -> None:
        self.sock.sendall(data)

    def close(self) -> None:
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.reader.close()
        self.sock.close()


class _Pending:
    __slots__ = ("done", "reply")

    def __init__(self) -> None:
        self.done = threading.Event()
        self.reply: dict[str, Any] | None = None


class Gateway:
    """A session with a gateway, through `veskor-cli serve` (open()) or the window (attach()).

    Calls block until the server answers; a server that dies, sends what is not the protocol
    or says nothing for longer than the call can take raises ProtocolError and closes the
    session. The object may be shared by threads; callbacks run on the client's reader thread.
    """

    def __init__(self, transport: _Transport, timeout_ms: int | None = None) -> None:
        self._transport = transport
        self._timeout_ms = timeout_ms if timeout_ms is not None else DEFAULT_TIMEOUT_MS
        #: Seconds a call may take beyond the link's own waits before the server counts as hung.
        self.slack_s = DEFAULT_SLACK_S
        self._ids = itertools.count(1)
        self._lock = threading.Lock()
        self._write_lock = threading.Lock()
        self._pending: dict[int, _Pending] = {}
        self._broken: Error | None = None
        self._server_ended = False
        self._callbacks: list[tuple[frozenset[str], Callable[[Event], None]]] = []
        self._events: collections.deque[Event] = collections.deque(maxlen=EVENT_QUEUE)
        self._event_ready = threading.Condition(self._lock)
        self._queue_types: set[str] = set()
        self._reader = threading.Thread(target=self._read_loop, name="veskor-reader", daemon=True)
        self._reader.start()

    # -- life cycle ---------------------------------------------------------------------------

    def __enter__(self) -> "Gateway":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the session: `veskor-cli serve` gives the port back and exits; the window's
        session and port stay as they are."""
        self._fail(ProtocolError("the session is closed"))
        self._transport.close()
        if self._reader is not threading.current_thread():
            self._reader.join(timeout=5.0)

    @property
    def closed(self) -> bool:
        return self._broken is not None

    # -- the wire -----------------------------------------------------------------------------

    def _fail(self, error: Error) -> None:
        """Marks the session unusable and wakes every waiting call with `error`."""
        with self._lock:
            if self._broken is None:
                self._broken = error
            for pending in self._pending.values():
                pending.done.set()
            self._event_ready.notify_all()

    def _session_error(self) -> Error:
        """A fresh copy of what ended the session, so each caller gets a traceback of its own."""
        broken = self._broken
        assert broken is not None
        return type(broken)(broken.message, broken.code, broken.data)

    def _read_loop(self) -> None:
        reader = self._transport.reader
        try:
            while True:
                line = reader.readline(MAX_MESSAGE + 2)
                if not line:
                    self._server_ended = self._broken is None
                    self._fail(ProtocolError(self._transport.why_ended()))
                    return
                if not line.endswith(b"\n") and len(line) > MAX_MESSAGE:
                    raise ProtocolError("the server sent a message over 1 MiB")
                self._dispatch(line)
        except Error as e:
            self._fail(e)
        except (OSError, ValueError) as e:  # the stream closed under us
            self._fail(ProtocolError(f"the connection to the server failed: {e}"))

    def _dispatch(self, line: bytes) -> None:
        try:
            message = json.loads(line)
        except ValueError:
            shown = line[:80].decode("utf-8", "replace").rstrip("\n")
            raise ProtocolError(f"the server sent a line that is not JSON: {shown!r}") from None
        if not isinstance(message, dict) or message.get("jsonrpc") != "2.0":
            raise ProtocolError(f"the server sent what is not JSON-RPC 2.0: {str(message)[:80]}")
        if "method" in message:
            if message["method"] == "event" and isinstance(message.get("params"), dict):
                self._deliver(message["params"])
            return
        ident = message.get("id")
        with self._lock:
            if ident is None and self._pending:
                # An error the server could pin on no request (id null) answers the oldest:
                # requests are answered in order.
                ident = min(self._pending)
            pending = self._pending.get(ident) if isinstance(ident, int) else None
            if pending is None:
                raise ProtocolError(f"the server answered a request never made: id {ident!r}")
            pending.reply = message
            pending.done.set()

    def _deliver(self, event: Event) -> None:
        kind = event.get("type")
        with self._lock:
            callbacks = [cb for types, cb in self._callbacks if kind in types or kind == "dropped"]
            if kind in self._queue_types or (kind == "dropped" and self._queue_types):
                self._events.append(event)
                self._event_ready.notify_all()
        for callback in callbacks:
            try:
                callback(event)
            except Exception:  # noqa: BLE001 - a script's fault must not stop the replies
                traceback.print_exc()

    def call(self, method: str, params: dict[str, Any] | None = None,
             wait_s: float | None = None) -> Any:
        """Sends one request and returns its result; the server's errors are raised.

        `wait_s` is how long the server has to answer (default: the link's timeout and the slack).
        """
        request: dict[str, Any] = {"jsonrpc": "2.0", "id": 0, "method": method}
        if params is not None:
            request["params"] = params
        pending = _Pending()
        with self._lock:
            if self._broken is not None:
                raise self._session_error()
            ident = next(self._ids)
            request["id"] = ident
            self._pending[ident] = pending
        try:
            data = (json.dumps(request, separators=(",", ":")) + "\n").encode()
            try:
                with self._write_lock:
                    self._transport.write(data)
            except OSError as e:
                # A server that ended has said why on its way out: that is the error to give.
                self._reader.join(timeout=2.0)
                self._fail(ProtocolError(f"the server cannot be written to: {e.strerror or e}"))
            if wait_s is None:
                wait_s = self._timeout_ms / 1000 + self.slack_s
            if not pending.done.wait(wait_s) and pending.reply is None:
                self._fail(ProtocolError(f"no answer to {method} from the server in {wait_s:g} s"))
                self._transport.close()
            if pending.reply is None:
                raise self._session_error()
        finally:
            with self._lock:
                self._pending.pop(ident, None)
        reply = pending.reply
        if "error" in reply:
            raise error_from_reply(reply["error"])
        if "result" not in reply:
            raise ProtocolError(f"the server's answer to {method} has no result")
        return reply["result"]

    def _wait(self, timeout_ms: int | None, frames: int = 1) -> float:
        limit = timeout_ms if timeout_ms is not None else self._timeout_ms
        return frames * limit / 1000 + self.slack_s

    # -- methods ------------------------------------------------------------------------------

    def describe(self) -> dict[str, Any]:
        """The server's version, model, port, line, whether it is connected, and which server
        ("cli" or "window") it is."""
        return self.call("describe")

    def connect(self, port: str, model: str | None = None) -> dict[str, Any]:
        """Opens `port` (a device path, "sim" or "rfc2217://host:port"); PortError if it cannot."""
        params: dict[str, Any] = {"port": port}
        if model is not None:
            params["model"] = model
        return self.call("connect", params)

    def disconnect(self) -> None:
        """Gives the port back; doing so when not connected is no error."""
        self.call("disconnect")

    def transact(self, frame: Frame, timeout_ms: int | None = None) -> dict[str, Any]:
        """Sends one frame and returns the whole answer: "frame", "reply", "round_trip_ms",
        "expected_reply_bytes", "complete"."""
        params: dict[str, Any] = {"frame": _frame_param(frame)}
        if timeout_ms is not None:
            params["timeout_ms"] = timeout_ms
        return self.call("send", params, self._wait(timeout_ms))

    def send(self, frame: Frame, timeout_ms: int | None = None) -> bytes:
        """Sends one frame (1 to 1024 bytes) and returns the reply, as soon as all of it came.

        Raises Timeout (its ``reply`` holds what came) when the reply is not complete in time.
        """
        return hex_to_bytes(self.transact(frame, timeout_ms)["reply"])

    def command(self, name: str, *args: int | bytes) -> int | bytes | None:
        """Sends a command of the command index by its name (``cmdReadPinB``) with its argument
        bytes, and returns its reply decoded as the window decodes it: a line state as 0 or 1,
        a register as its byte, the IOG time as its count; other replies as bytes, and None for a
        command that answers nothing."""
        values: list[int] = []
        for arg in args:
            if isinstance(arg, (bytes, bytearray)):
                values.extend(arg)
            elif isinstance(arg, int) and not isinstance(arg, bool):
                values.append(arg)
            else:
                raise TypeError(f"a command's arguments are bytes or ints, not {arg!r}")
        params: dict[str, Any] = {"name": name}
        if values:
            params["args"] = values
        decoded = self.call("command", params, self._wait(None))["decoded"]
        if isinstance(decoded, str):
            return hex_to_bytes(decoded)
        return decoded

    def sequence(self, steps: Iterable[tuple[Frame, Frame | None] | dict[str, Any]],
                 timeout_ms: int | None = None) -> dict[str, Any]:
        """Sends frames in order and compares each reply with the one expected (None: nothing
        expected), at the wire speed of `veskor-cli replay`.

        Steps are (frame, expect) pairs or {"frame": ..., "expect": ...}. Returns "results"
        (per frame: "index", "frame", "expected", "came", "verdict" of "match", "differs",
        "no reply" or "unexpected") and "summary" ("frames", "matched", "differed",
        "not_answered", "seconds").
        """
        wire: list[dict[str, Any]] = []
        for step in steps:
            if isinstance(step, dict):
                frame, expect = step.get("frame"), step.get("expect")
            else:
                frame, expect = step
            wire.append({"frame": _frame_param(frame),  # type: ignore[arg-type]
                         "expect": None if expect is None else _frame_param(expect)})
        params: dict[str, Any] = {"steps": wire}
        if timeout_ms is not None:
            params["timeout_ms"] = timeout_ms
        return self.call("sequence", params, self._wait(timeout_ms, max(1, len(wire))))

    def replay(self, path: str | os.PathLike[str], timeout_ms: int | None = None,
               limit_s: float = DEFAULT_REPLAY_LIMIT_S) -> dict[str, Any]:
        """Replays a log saved by Veskor, as `veskor-cli replay` does; the answer is that of
        sequence() with each result's "line" in the file. ScriptError if it is no script.

        The path is the server's: relative paths are taken from the server's working folder.
        """
        params: dict[str, Any] = {"path": os.fspath(path)}
        if timeout_ms is not None:
            params["timeout_ms"] = timeout_ms
        return self.call("replay", params, limit_s)

    # -- events -------------------------------------------------------------------------------

    def subscribe(self, events: Iterable[str] = EVENT_TYPES,
                  callback: Callable[[Event], None] | None = None) -> list[str]:
        """Asks for notifications of `events` ("frame", "read", "report", "port_lost").

        With a callback, each event is handed to it on the client's reader thread (keep it
        short: no call on this Gateway from there). Without, they wait for events().
        A {"type": "dropped", "count": N} event says the server had to drop N of them.
        """
        types = list(events)
        result = self.call("subscribe", {"events": types})
        with self._lock:
            if callback is not None:
                self._callbacks.append((frozenset(types), callback))
            else:
                self._queue_types.update(types)
        return result.get("events", types) if isinstance(result, dict) else types

    def unsubscribe(self, events: Iterable[str] = EVENT_TYPES) -> list[str]:
        """Stops the notifications of `events`, for callbacks and events() alike."""
        types = list(events)
        result = self.call("unsubscribe", {"events": types})
        with self._lock:
            self._queue_types.difference_update(types)
            self._callbacks = [(t - set(types), cb) for t, cb in self._callbacks if t - set(types)]
        return result.get("events", types) if isinstance(result, dict) else types

    def next_event(self, timeout_s: float | None = None) -> Event | None:
        """The oldest event not yet taken, waiting up to `timeout_s` (None: for ever) for one;
        None when none came. Raises the session's error once it is closed and none is left."""
        with self._lock:
            if not self._event_ready.wait_for(lambda: self._events or self._broken, timeout_s):
                return None
            if self._events:
                return self._events.popleft()
            raise self._session_error()

    def events(self, timeout_s: float | None = None) -> Iterator[Event]:
        """The subscribed events as they come; ends when none came for `timeout_s` seconds."""
        while True:
            event = self.next_event(timeout_s)
            if event is None:
                return
            yield event


# -- finding the servers ------------------------------------------------------------------


def find_cli(cli: str | None = None) -> str:
    """`cli`, else $VESKOR_CLI, else veskor-cli on PATH."""
    chosen = cli or os.environ.get("VESKOR_CLI") or shutil.which("veskor-cli")
    if not chosen:
        raise PortError("veskor-cli not found: give cli=, set VESKOR_CLI or put it on PATH")
    return chosen


def open(port: str, model: str = "VT-5340", timeout_ms: int | None = None,  # noqa: A001
         cli: str | None = None) -> Gateway:
    """Starts `veskor-cli serve` on `port` (a device path, "sim" or "rfc2217://host:port") and
    returns its session, connected. PortError when the port cannot be opened."""
    argv = [find_cli(cli), "serve", "--port", port, "--model", model]
    if timeout_ms is not None:
        argv += ["--timeout", str(timeout_ms)]
    gateway = Gateway(_ProcessTransport(argv), timeout_ms)
    try:
        if not gateway.describe().get("connected"):
            gateway.connect(port, model)  # raises the reason the port cannot be opened
    except ProtocolError as e:
        gateway.close()
        if e.code is None and gateway._server_ended:  # it could not start on that port
            raise PortError(e.message) from None
        raise
    except BaseException:
        gateway.close()
        raise
    return gateway


def socket_folder() -> str:
    """Where the windows put their sockets: $XDG_RUNTIME_DIR/veskor, else /tmp/veskor-<uid>."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, "veskor")
    return f"/tmp/veskor-{os.getuid()}"


def _window_sockets() -> list[str]:
    """The windows' sockets whose process still runs, newest first."""
    folder = socket_folder()
    try:
        info = os.lstat(folder)
    except OSError:
        return []
    # Someone else's folder, or a link to one, could hold a socket that takes our frames.
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        return []
    found: list[tuple[float, str]] = []
    for path in glob.glob(os.path.join(glob.escape(folder), "veskor-*.sock")):
        pid = os.path.basename(path)[len("veskor-"):-len(".sock")]
        try:
            st = os.lstat(path)
            if not pid.isdigit() or not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.getuid():
                continue
            os.kill(int(pid), 0)
        except PermissionError:
            pass  # alive, though not ours to signal
        except OSError:
            continue  # left behind by a window that ended
        found.append((st.st_mtime, path))
    return [path for _, path in sorted(found, reverse=True)]


def attach(path: str | None = None, timeout_ms: int | None = None) -> Gateway:
    """The running window's own session, while its "Allow Scripts" is checked: at `path`, or
    the socket of the newest window that runs. Its frames show in the window's log."""
    if path is None:
        sockets = _window_sockets()
        if not sockets:
            raise PortError(f"no window allows scripts (no socket in {socket_folder()}): "
                            "check \"Allow Scripts\" in the window")
        path = sockets[0]
    return Gateway(_SocketTransport(path), timeout_ms)
