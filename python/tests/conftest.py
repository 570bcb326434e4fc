"""What the client's tests run against: `veskor-cli serve` of the build, on the built-in
simulated gateway or on a vtsim pseudo-terminal whose outside world a test changes.

The programs are those of build/ci, or where $VESKOR_CLI, $VESKOR_VTSIM and $VESKOR_APP say
(./test's unprivileged run copies them out of the checkout)."""

from __future__ import annotations

import json
import os
import queue
import subprocess
import threading
from pathlib import Path
from typing import IO, Any, Iterator

import pytest

import veskor

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "ci"

#: How long a test waits for something that comes at once, before it counts as a hang.
WAIT_S = 20.0


def program(env: str, default: Path) -> str:
    path = os.environ.get(env) or str(default)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not built (or set {env})")
    return path


@pytest.fixture(scope="session")
def cli() -> str:
    return program("VESKOR_CLI", BUILD / "src" / "cli" / "veskor-cli")


@pytest.fixture(scope="session")
def vtsim_program() -> str:
    return program("VESKOR_VTSIM", BUILD / "sim" / "vtsim")


def close_all(*streams: IO | None) -> None:
    for stream in streams:
        if stream is not None:
            stream.close()


class Vtsim:
    """A simulated gateway on a pseudo-terminal; `world()` types a line on its standard input."""

    def __init__(self, argv: list[str]) -> None:
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        assert self.process.stdout is not None
        self.path = self.process.stdout.readline().strip()
        assert self.path.startswith("/dev/"), f"vtsim printed {self.path!r}"

    def world(self, line: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=WAIT_S)
        close_all(self.process.stdin, self.process.stdout)


@pytest.fixture
def vtsim(vtsim_program: str, request: pytest.FixtureRequest) -> Iterator[Vtsim]:
    """A VT-5340 on a pseudo-terminal; `@pytest.mark.vtsim_args(...)` adds options."""
    marker = request.node.get_closest_marker("vtsim_args")
    sim = Vtsim([vtsim_program, "--model", "VT-5340", *(marker.args if marker else ())])
    yield sim
    sim.stop()


@pytest.fixture
def gw(cli: str) -> Iterator[veskor.Gateway]:
    with veskor.open("sim", model="VT-5340", cli=cli) as gateway:
        yield gateway


class RawServer:
    """`veskor-cli serve` spoken to line by line, for what the client would never send."""

    def __init__(self, argv: list[str]) -> None:
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines: queue.Queue[bytes] = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._next_id = 1000
        self.events: list[dict[str, Any]] = []

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(b"")

    def write(self, data: bytes) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def read(self) -> dict[str, Any]:
        """The next message; fails on a hang, on the server's end or on what is not JSON."""
        try:
            line = self.lines.get(timeout=WAIT_S)
        except queue.Empty:
            pytest.fail(f"no line from the server in {WAIT_S} s")
        assert line, "the server ended"
        assert line.endswith(b"\n")
        message = json.loads(line)
        assert isinstance(message, dict) and message.get("jsonrpc") == "2.0", message
        return message

    def call(self, method: str, params: dict[str, Any] | None = None) -> dict[str, Any]:
        self._next_id += 1
        request: dict[str, Any] = {"jsonrpc": "2.0", "id": self._next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.write(json.dumps(request).encode() + b"\n")
        reply = self.read()
        while "method" in reply:  # a notification the subscriptions asked for
            self.events.append(reply)
            reply = self.read()
        assert reply.get("id") == self._next_id, reply
        return reply

    def end(self) -> int:
        """Closes the server's input and returns its exit status."""
        assert self.process.stdin is not None
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.process.wait(timeout=WAIT_S)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self._reader.join(timeout=WAIT_S)
            close_all(self.process.stdout, self.process.stderr)


@pytest.fixture
def raw(cli: str) -> Iterator[RawServer]:
    server = RawServer([cli, "serve", "--port", "sim", "--model", "VT-5340"])
    yield server
    if server.process.poll() is None:
        server.end()
