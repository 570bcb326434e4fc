"""Scripts that drive a VT-5120 or VT-5340 gateway through Veskor.

    import veskor
    with veskor.open("sim", model="VT-5340") as gw:      # veskor-cli serve, headless
        gw.command("cmdSetDdrB", 0xFF)
        gw.command("cmdSetPortB", 0x5A)
        assert gw.command("cmdReadPinB") == 0x5A
    with veskor.attach() as gw:                          # the running window's session
        print(gw.send("1B"))

Standard library only; the pytest plugin is veskor.pytest_plugin.
"""

from .client import EVENT_TYPES, Event, Frame, Gateway, attach, find_cli, open, socket_folder
from .errors import Error, PortError, ProtocolError, ScriptError, Timeout

__all__ = [
    "EVENT_TYPES",
    "Error",
    "Event",
    "Frame",
    "Gateway",
    "PortError",
    "ProtocolError",
    "ScriptError",
    "Timeout",
    "attach",
    "find_cli",
    "open",
    "socket_folder",
]
