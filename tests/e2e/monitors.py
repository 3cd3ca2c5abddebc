"""A display with two monitors for Wine: Xorg with the dummy video driver on
one X screen, two RandR outputs laid out with xrandr, and xcompmgr.

Windows programs see the primary 1280x1024 at (0,0) and a 1024x768 monitor
left of it at (-1024,128). Xorg runs as root (as in CI) with its config, log
and configuration folder in the build tree, so nothing of the host's own X
configuration or hardware is used.

    with TwoMonitors(BUILD / "xorg-monitors") as display:
        env["DISPLAY"] = display.name
"""

import os
import re
import select
import subprocess
import time
from pathlib import Path

PRIMARY = (0, 0, 1280, 1024)  # left, top, right, bottom for Windows programs
LEFT = (-1024, 128, 0, 896)
VIRTUAL = (-1024, 0, 2304, 1024)  # left, top, width, height

# The outputs of the dummy driver as X sees them: the virtual screen's
# top-left corner is the root window's origin.
LAYOUT = [
    ["--fb", "2304x1024", "--output", "DUMMY0", "--mode", "1280x1024"],
    ["--addmode", "DUMMY1", "1024x768"],
    ["--output", "DUMMY1", "--mode", "1024x768"],
    ["--output", "DUMMY0", "--pos", "1024x0", "--primary"],
    ["--output", "DUMMY1", "--pos", "0x128"],
]
WANT = {"DUMMY0": "1280x1024+1024+0", "DUMMY1": "1024x768+0+128"}

XORG_CONF = """\
# Written by the test rig: a display without hardware or input devices.
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection

Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 32768
EndSection

Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection

Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2400 1200
  EndSubSection
EndSection
"""

XORG = "/usr/lib/xorg/Xorg"


class DisplayError(RuntimeError):
    pass


def outputs(text):
    """{output: "WxH+X+Y"} of the connected, enabled outputs in xrandr's answer."""
    return dict(re.findall(r"^(\S+) connected (?:primary )?(\d+x\d+\+\d+\+\d+)", text, re.M))


class TwoMonitors:
    """Starts the Xorg display and lays out its two monitors; stop() (or the
    end of the with block) ends what it started. DisplayError, with the end
    of Xorg's log, when the display cannot be had."""

    def __init__(self, folder, timeout=30):
        self.folder = Path(folder)
        self.timeout = timeout
        self.name = None
        self._xorg = None
        self._xcompmgr = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def log(self):
        return self.folder / "Xorg.log"

    def _fail(self, what):
        try:
            tail = self.log.read_text(errors="replace").splitlines()[-15:]
        except OSError:
            tail = []
        raise DisplayError("%s (Xorg log %s):\n%s" % (what, self.log, "\n".join(tail)))

    def start(self):
        if os.geteuid() != 0:
            raise DisplayError("the two-monitor display needs Xorg run as root")
        if not os.access(XORG, os.X_OK):
            raise DisplayError("%s is missing (scripts/setup-system.sh installs xserver-xorg-core)" % XORG)
        conf_d = self.folder / "xorg.conf.d"
        conf_d.mkdir(parents=True, exist_ok=True)
        conf = self.folder / "xorg.conf"
        conf.write_text(XORG_CONF)
        # Xorg picks a free display number itself and writes it to this pipe.
        read_end, write_end = os.pipe()
        try:
            self._xorg = subprocess.Popen(
                [XORG, "-config", str(conf), "-configdir", str(conf_d), "-logfile", str(self.log),
                 "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end)],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(write_end)
            write_end = None
            number = self._read_display(read_end)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = ":%s" % number
        self._lay_out()
        env = dict(os.environ, DISPLAY=self.name)
        self._xcompmgr = subprocess.Popen(["xcompmgr"], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _read_display(self, fd):
        deadline = time.monotonic() + self.timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("Xorg gave no display number within %s s" % self.timeout)
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    self._fail("Xorg ended before its display was up (exit %s)" % self._xorg.poll())
                data += chunk
        return int(data.strip())

    def xrandr(self, *args):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(["xrandr"] + list(args), env=env, capture_output=True, text=True, timeout=30)

    def _lay_out(self):
        # Calls made while the server is still starting can be lost: the
        # layout counts only once xrandr reads it back.
        deadline = time.monotonic() + self.timeout
        while True:
            for step in LAYOUT:
                self.xrandr(*step)
            got = outputs(self.xrandr().stdout)
            if got == WANT:
                return
            if time.monotonic() >= deadline:
                self._fail("xrandr shows %s instead of %s" % (got, WANT))
            time.sleep(0.5)

    def stop(self):
        for p in (self._xcompmgr, self._xorg):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=10)
        self._xcompmgr = self._xorg = None
