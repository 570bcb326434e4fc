"""How attach() finds the window: a stand-in window that answers describe on a socket of the
protocol's name, beside sockets left behind and folders that are not ours to trust."""

from __future__ import annotations

import json
import os
import socket
import subprocess
import threading
from pathlib import Path
from typing import Iterator

import pytest

import veskor


def serve_describe(listener: socket.socket) -> None:
    """Answers every request with a describe result, as a window that allows scripts."""
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn, conn.makefile("rwb") as stream:
            for line in stream:
                ident = json.loads(line)["id"]
                result = {"version": "2.1", "model": "VT-5340", "port": None, "line": None,
                          "connected": False, "server": "window"}
                stream.write(json.dumps({"jsonrpc": "2.0", "id": ident, "result": result})
                             .encode() + b"\n")
                stream.flush()


@pytest.fixture
def folder(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    made = tmp_path / "veskor"
    made.mkdir(mode=0o700)
    return made


@pytest.fixture
def window(folder: Path) -> Iterator[Path]:
    path = folder / f"veskor-{os.getpid()}.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(path))
    listener.listen()
    thread = threading.Thread(target=serve_describe, args=(listener,), daemon=True)
    thread.start()
    yield path
    listener.shutdown(socket.SHUT_RDWR)
    listener.close()
    thread.join(timeout=5)


def ended_pid() -> int:
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def left_behind(folder: Path, pid: int) -> Path:
    """A socket whose window ended without removing it."""
    path = folder / f"veskor-{pid}.sock"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(str(path))
    return path


def test_attach_finds_the_window_that_runs(folder: Path, window: Path) -> None:
    stale = left_behind(folder, ended_pid())
    os.utime(stale)  # newer than the live one: still not taken
    with veskor.attach() as gw:
        assert gw.describe()["server"] == "window"


def test_attach_to_a_named_socket(window: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("XDG_RUNTIME_DIR")
    with veskor.attach(str(window)) as gw:
        assert gw.describe()["connected"] is False


def test_attach_finds_no_window(folder: Path) -> None:
    left_behind(folder, ended_pid())
    (folder / "veskor-notes.sock").write_text("")
    with pytest.raises(veskor.PortError, match="Allow Scripts"):
        veskor.attach()
    with pytest.raises(veskor.PortError, match="cannot reach the window"):
        veskor.attach(str(folder / "veskor-1.sock"))


def test_a_folder_that_is_a_link_is_not_trusted(tmp_path: Path, window: Path,
                                                monkeypatch: pytest.MonkeyPatch) -> None:
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(window.parent, elsewhere / "veskor")
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(elsewhere))
    with pytest.raises(veskor.PortError, match="Allow Scripts"):
        veskor.attach()


def test_the_private_folder_without_xdg_runtime_dir(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    assert veskor.socket_folder() == f"/tmp/veskor-{os.getuid()}"
    monkeypatch.setenv("XDG_RUNTIME_DIR", "/run/user/7")
    assert veskor.socket_folder() == "/run/user/7/veskor"
