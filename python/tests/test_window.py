"""attach() to the window's own session: the window drawn offscreen, "Allow Scripts" checked
for the test by --allow-scripts, on a vtsim gateway."""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path
from typing import Iterator

import pytest

import veskor

from conftest import BUILD, WAIT_S, Vtsim, program


@pytest.fixture
def window(tmp_path: Path) -> Iterator[Path]:
    """A window that allows scripts; yields the folder its socket is in."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(runtime),
               HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
    app = subprocess.Popen(
        [program("VESKOR_APP", BUILD / "src" / "app" / "veskor"), "--allow-scripts"], env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = runtime / "veskor" / f"veskor-{app.pid}.sock"
    deadline = time.monotonic() + WAIT_S
    while not sock.exists():
        assert app.poll() is None, "the window ended"
        assert time.monotonic() < deadline, f"no {sock} in {WAIT_S} s"
        time.sleep(0.05)
    yield runtime
    app.terminate()
    app.wait(timeout=WAIT_S)


def test_a_script_drives_the_window_session(window: Path, vtsim: Vtsim,
                                            monkeypatch: pytest.MonkeyPatch) -> None:
    folder = window / "veskor"
    assert folder.stat().st_mode & 0o777 == 0o700
    sock = next(folder.glob("veskor-*.sock"))
    assert sock.stat().st_mode & 0o777 == 0o600
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(window))
    with veskor.attach() as gw:
        info = gw.describe()
        assert info["server"] == "window"
        gw.connect(vtsim.path, "VT-5340")
        gw.subscribe(["frame"])
        gw.command("cmdSetDdrB", 0xFF)
        gw.command("cmdSetPortB", 0x5A)
        assert gw.command("cmdReadPinB") == 0x5A
        assert gw.send("1B") == b"\x01\x00"
        frames = [e["bytes"] for e in gw.events(timeout_s=1.0)]
        assert frames[:4] == ["0B FF", "0D 5A", "17", "1B"]
    # The window's session outlives a script: a second one finds it as it was left.
    with veskor.attach(str(sock)) as gw:
        assert gw.describe()["connected"] is True
        assert gw.command("cmdReadPinB") == 0x5A
