"""Running the Windows programs under Wine and driving them from outside.

Paths come from the environment that scripts/test.sh (through CTest) sets:
PV_BUILD (the build/win tree), PV_SOURCE, WINEPREFIX, DISPLAY, WINEDEBUG,
WINEDLLOVERRIDES, PV_SERVICE_HOST. See README.md beside this file.
"""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE = Path(os.environ.get("PV_SOURCE") or Path(__file__).resolve().parents[2])
BUILD = Path(os.environ.get("PV_BUILD") or SOURCE / "build" / "win")
BIN = Path(os.environ.get("PV_BIN") or BUILD / "bin")
OUTPUT = BUILD / "tests-output"
SERVICE_HOST = os.environ.get("PV_SERVICE_HOST") or "parvenza.net"

sys.path.insert(0, str(SOURCE / "tests" / "service"))

PROGRAMS = ("PVSnap.exe", "PVPost.exe", "pkzip25.exe")
# Processes of ours that a test's clean-up may end; Wine's own stay.
OWN_EXES = {"pvsnap.exe", "pvpost.exe", "pkzip25.exe", "pvdriver.exe"}

# Environment for a program run on a Russian system: ANSI code page 1251,
# language 0x0419 (wine.run(..., env=RUSSIAN)).
RUSSIAN = {"LC_ALL": "ru_RU.UTF-8"}


# Wine's server makes the programs' sockets and the programs use them: both
# get the send buffer Windows keeps on a slow link (tests/sndbuf), ld.so
# picking the 64- or 32-bit shim by $LIB. SNDBUF is that size as the shim
# sets it (PV_SNDBUF); Linux books twice that for the socket.
SNDBUF_SHIM = BUILD / "sndbuf" / "$LIB" / "libpvsndbuf.so"
SNDBUF = int(os.environ.get("PV_SNDBUF") or 65536)


def with_sndbuf(env):
    """`env` with the shim preloaded (once), for Wine's processes only."""
    shim = str(SNDBUF_SHIM)
    for arch in ("x86_64-linux-gnu", "i386-linux-gnu"):
        if not (BUILD / "sndbuf" / "lib" / arch / "libpvsndbuf.so").is_file():
            raise RuntimeError("the send-buffer shim is not built in %s" % (BUILD / "sndbuf"))
    have = [p for p in env.get("LD_PRELOAD", "").split(":") if p]
    if shim not in have:
        env = dict(env, LD_PRELOAD=":".join([shim] + have))
    return env


def wine_environment(base, prefix=None):
    """`base` with what every Wine command of the rig needs: the build tree's
    prefix (or `prefix`), quiet and without Mono/Gecko prompts, 32-bit, and
    the send-buffer shim."""
    env = with_sndbuf(dict(base))
    if prefix is not None:
        env["WINEPREFIX"] = str(prefix)
    env.setdefault("WINEPREFIX", str(BUILD / "wineprefix"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    env["WINEARCH"] = "win32"
    return env


def has_locale(name):
    """Whether the host has the Unix locale `name` (e.g. "ru_RU.UTF-8")."""
    r = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=30)
    norm = lambda n: n.lower().replace("-", "")
    return norm(name) in {norm(x) for x in r.stdout.split()}


# Window messages the tests use by number.
WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK = 0x0201, 0x0202, 0x0203
WM_RBUTTONDOWN, WM_RBUTTONUP = 0x0204, 0x0205
WM_CLOSE, WM_COMMAND, WM_USER, WM_APP = 0x0010, 0x0111, 0x0400, 0x8000


def run_to_files(cmd, env, cwd=None, timeout=60, stdin=None):
    """Runs cmd and waits for that process only: output goes through files,
    not pipes, because Wine's helper processes (wineserver, services,
    explorer) that the first call starts inherit them and never close them.
    Returns (returncode, stdout bytes, stderr bytes); TimeoutError after
    timeout seconds, with the process killed."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=out, stderr=err,
                             stdin=subprocess.DEVNULL if stdin is None else stdin, start_new_session=True)
        try:
            rc = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(timeout=10)
            raise TimeoutError("%s ran longer than %s s" % (" ".join(map(str, cmd[:4])), timeout)) from None
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read()


X11_KEY = r"HKCU\Software\Wine\X11 Driver"


def prepare_prefix(env):
    """Makes the Wine prefix of env["WINEPREFIX"] when it is missing, and
    sets the X11 driver options for a display without a window manager:
    Wine draws captions and frames itself and waits for no manager."""
    prefix = Path(env["WINEPREFIX"])
    if not (prefix / "system.reg").is_file():
        prefix.parent.mkdir(parents=True, exist_ok=True)
        run_to_files(["wineboot", "-i"], env, timeout=300)
        run_to_files(["wineserver", "-w"], env, timeout=120)
    user = prefix / "user.reg"
    text = user.read_text(errors="replace") if user.is_file() else ""
    for name in ("Decorated", "Managed"):
        if '"%s"="N"' % name not in text:
            run_to_files(["wine", "reg", "add", X11_KEY, "/v", name, "/t", "REG_SZ", "/d", "N", "/f"], env,
                         timeout=60)


class DriverError(RuntimeError):
    def __init__(self, args, rc, out, err):
        super().__init__("pvdriver %s: exit %d: %s" % (" ".join(map(str, args)), rc, (err or out).strip()))
        self.rc, self.out, self.err = rc, out, err


def wait_until(pred, timeout, what="condition", interval=0.1):
    """Calls pred() until it returns something true; returns that value.
    TimeoutError naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def _arg_text(s):
    """Text for a driver argument: anything beyond printable ASCII goes as
    hex UTF-8, which the driver decodes ("u8hex:...")."""
    s = str(s)
    if s != "" and all(32 <= ord(c) < 127 for c in s):
        return s  # "u8hex:..." from _text() passes unchanged too
    return "u8hex:" + s.encode("utf-8").hex()


def free_port():
    """A loopback port that nothing listens on (for a refused connection)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Relay:
    """A relay on 127.0.0.1 in front of `target_port` that passes a program's
    bytes on at `rate` bytes a second at most (None: as they come) and the
    answers back at once. With `hold_after` it stops reading once it has
    passed that many bytes, until release(), and with `urgent` it sends the
    program one byte of TCP urgent data as it stops. Its receive window is small, so
    the program's bytes wait in the program's own socket, not here. `passed`
    counts the bytes passed on; `holding` is set once it has stopped."""

    def __init__(self, target_port, rate=None, hold_after=None, urgent=False, piece=4096):
        self.target_port, self.rate, self.hold_after, self.piece = target_port, rate, hold_after, piece
        self.urgent = urgent
        self.passed = 0
        self.holding = threading.Event()
        self._released = threading.Event()
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4)
        self.port = self._listener.getsockname()[1]
        self._open = [self._listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def release(self):
        self._released.set()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
                upstream = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                return
            self._open += [client, upstream]
            threading.Thread(target=self._pump_up, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self._pump_down, args=(upstream, client), daemon=True).start()

    def _room(self, client):
        """How much the next read may take: held back at hold_after."""
        if self.hold_after is None or self._released.is_set():
            return self.piece
        if self.passed >= self.hold_after:
            if self.urgent and not self.holding.is_set():
                client.send(b"!", socket.MSG_OOB)
            self.holding.set()
            self._released.wait()
            return self.piece
        return min(self.piece, self.hold_after - self.passed)

    def _pump_up(self, src, dst):
        start = None
        try:
            while True:
                data = src.recv(self._room(src))
                if not data:
                    break
                start = start or time.monotonic()
                dst.sendall(data)
                self.passed += len(data)
                if self.rate:
                    time.sleep(max(0.0, start + self.passed / self.rate - time.monotonic()))
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _pump_down(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self._released.set()
        for s in self._open:
            try:
                s.shutdown(socket.SHUT_RDWR)  # wakes the thread that waits on it
            except OSError:
                pass
            s.close()


def _text(s):
    """User text for a driver argument, always hex: it may start with "-"."""
    return "u8hex:" + str(s).encode("utf-8").hex()


def pattern_rgb(kind, x, y):
    """The colour the driver's pattern window paints at (x, y) of itself."""
    if kind == "blocks":
        palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
                   (0, 255, 255), (255, 0, 255), (255, 255, 255), (0, 0, 0)]
        return palette[((x // 32) + 3 * (y // 32)) % 8]
    if kind.startswith("solid:"):
        v = int(kind[6:], 16)
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255)
    return (x & 255, y & 255, 128 + 8 * ((x >> 8) & 7) + ((y >> 8) & 7))


def coords_of(rgb):
    """Inverse of the "coords" pattern: (x, y) within the pattern."""
    r, g, b = rgb
    return (((b - 128) >> 3 & 7) << 8 | r, ((b - 128) & 7) << 8 | g)


class WineProcess:
    """A program started in the background under Wine."""

    def __init__(self, popen, exe, args, log):
        self.popen, self.exe, self.args, self.log = popen, Path(exe), list(args), log

    @property
    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout=30):
        """Exit code; TimeoutError when still running after timeout seconds."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("%s still running after %.1f s" % (self.exe.name, timeout)) from None

    def kill(self):
        if self.running:
            self.popen.send_signal(signal.SIGKILL)
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def output(self):
        """What the program wrote to stdout and stderr so far."""
        try:
            return Path(self.log).read_text(encoding="utf-8", errors="replace")
        except OSError:
            return ""


class Wine:
    """The build tree's Wine prefix on the run's display."""

    def __init__(self, env=None):
        self.env = wine_environment(os.environ if env is None else env)
        self.prefix = Path(self.env["WINEPREFIX"])
        self.bin = BIN
        self.logs = OUTPUT / "logs"
        self.logs.mkdir(parents=True, exist_ok=True)
        self.started = []
        self.driver = Driver(self)
        self._info = None

    def exe(self, name):
        """A program in the build's bin folder; an absolute path as is; any
        other name is left to Wine (its own programs: "reg", "cmd" ...)."""
        p = Path(name)
        if p.is_absolute():
            return p
        return self.bin / name if (self.bin / name).is_file() else name

    def _cmd(self, exe, args):
        return ["wine", str(self.exe(exe))] + [str(a) for a in args]

    def run(self, exe, *args, cwd=None, timeout=60, env=None, check=False, stdin=None):
        """Runs exe to its end. CompletedProcess with str stdout/stderr (UTF-8).
        TimeoutError after timeout seconds (the process is killed)."""
        cmd = self._cmd(exe, args)
        rc, out, err = run_to_files(cmd, dict(self.env, **(env or {})), cwd, timeout, stdin)
        r = subprocess.CompletedProcess(cmd, rc, out.decode("utf-8", errors="replace"),
                                        err.decode("utf-8", errors="replace"))
        if check and r.returncode != 0:
            raise RuntimeError("%s exited %d: %s" % (exe, r.returncode, r.stderr.strip()))
        return r

    def start(self, exe, *args, cwd=None, env=None):
        """Starts exe in the background; stdout+stderr go to a log file."""
        e = dict(self.env, **(env or {}))
        log = self.logs / ("%s-%d.log" % (Path(exe).stem, time.monotonic_ns()))
        with open(log, "wb") as f:
            p = subprocess.Popen(self._cmd(exe, args), cwd=cwd, env=e, stdout=f, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
        wp = WineProcess(p, exe, args, log)
        self.started.append(wp)
        return wp

    def kill_started(self):
        """Ends every program this object started that still runs (the
        `wine` fixture also ends our programs that those started in turn)."""
        for wp in self.started:
            wp.kill()
        self.started.clear()

    def winpath(self, path):
        """Unix path -> Windows path (winepath -w)."""
        return run_to_files(["winepath", "-w", str(path)], self.env, timeout=30)[1].decode("utf-8").strip()

    def unixpath(self, winpath):
        """Windows path -> Unix Path (winepath -u)."""
        return Path(run_to_files(["winepath", "-u", str(winpath)], self.env, timeout=30)[1].decode("utf-8").strip())

    @property
    def info(self):
        """Screen size, ANSI code page ("acp") and UI language of the prefix."""
        if self._info is None:
            self._info = self.driver.screen_info()
        return self._info

    @property
    def codepage(self):
        """Python codec of the system's 8-bit code page, e.g. "cp1252"."""
        return "cp%d" % self.info["acp"]

    def codepage_of(self, env):
        """The same for programs run with extra `env` (e.g. RUSSIAN)."""
        r = self.run("pvdriver.exe", "screen-info", env=env, timeout=30)
        return "cp%d" % json.loads(r.stdout)["acp"]

    def screenshot(self, name):
        """The whole display as OUTPUT/screens/NAME.png; returns the path."""
        d = OUTPUT / "screens"
        d.mkdir(parents=True, exist_ok=True)
        out = d / (name if name.endswith(".png") else name + ".png")
        subprocess.run(["import", "-window", "root", str(out)], env=self.env, capture_output=True,
                       timeout=60, check=True)
        return out


class LineProcess:
    """A background program whose stdout is read line by line."""

    def __init__(self, cmd, env):
        self.popen = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL, start_new_session=True)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.popen.stdout:
            self._lines.put(raw.decode("utf-8", errors="replace").rstrip("\r\n"))
        self._lines.put(None)

    def line(self, timeout=10):
        """The next line; TimeoutError when none comes in time, EOFError at the end."""
        try:
            v = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no output line in %s s" % timeout) from None
        if v is None:
            self._lines.put(None)
            raise EOFError("the program ended")
        return v

    def close(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGKILL)
            try:
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Pattern(LineProcess):
    """A topmost window painted with a known pattern (driver "pattern")."""

    def rgb(self, sx, sy):
        """Expected colour at screen point (sx, sy)."""
        return pattern_rgb(self.kind, sx - self.x, sy - self.y)


class Driver:
    """Typed access to pvdriver.exe; see README.md for the commands."""

    def __init__(self, wine):
        self.wine = wine

    def __call__(self, *args, timeout=30, check=True):
        """Runs one driver command; returns its stdout. DriverError on a
        non-zero exit when check is set."""
        r = self.wine.run("pvdriver.exe", *[_arg_text(a) if isinstance(a, str) else a for a in args],
                          timeout=timeout)
        if check and r.returncode != 0:
            raise DriverError(args, r.returncode, r.stdout, r.stderr)
        return r.stdout

    def _json(self, *args, **kw):
        return json.loads(self(*args, **kw))

    @staticmethod
    def _ms(seconds):
        return str(int(seconds * 1000))

    # Windows.
    def find_all(self, cls=None, title=None, pid=None, parent=None, contains=False, visible=False, timeout=0):
        args = ["find", _text(cls) if cls else "-", _text(title) if title is not None else "-", "--all",
                "--timeout", self._ms(timeout)]
        if pid:
            args += ["--pid", str(pid)]
        if parent:
            args += ["--parent", str(parent)]
        if contains:
            args.append("--contains")
        if visible:
            args.append("--visible")
        r = self.wine.run("pvdriver.exe", *[_arg_text(a) for a in args], timeout=timeout + 30)
        if r.returncode == 1:
            return []
        if r.returncode != 0:
            raise DriverError(args, r.returncode, r.stdout, r.stderr)
        return [int(x) for x in r.stdout.split()]

    def find(self, cls=None, title=None, **kw):
        """First matching top-level window (or child with parent=), or None."""
        found = self.find_all(cls, title, **kw)
        return found[0] if found else None

    def wait_window(self, cls=None, title=None, timeout=10, **kw):
        """First matching visible window; TimeoutError when none shows."""
        kw["visible"] = True
        found = self.find_all(cls, title, timeout=timeout, **kw)
        if not found:
            raise TimeoutError("no visible window class=%r title=%r after %s s" % (cls, title, timeout))
        return found[0]

    def wait_gone(self, hwnd, timeout=10):
        """Waits until the window is hidden or destroyed: "hidden" or "gone"."""
        r = self.wine.run("pvdriver.exe", "wait-gone", hwnd, "--timeout", self._ms(timeout), timeout=timeout + 30)
        if r.returncode != 0:
            raise TimeoutError("window %s still shown after %s s" % (hwnd, timeout))
        return r.stdout.strip()

    def windows(self, pid=None, visible=False):
        args = ["window-list"] + (["--pid", str(pid)] if pid else []) + (["--visible"] if visible else [])
        return self._json(*args)

    def texts(self, hwnd):
        """The window and all its descendants: class, id, text, enabled,
        visible, checked, rect, style (+ pos/min/max for track and progress bars)."""
        return self._json("texts", hwnd)

    def control(self, hwnd, cls=None, text=None, id=None):
        """First descendant of hwnd matching class / text (ignoring "&") / id."""
        for c in self.texts(hwnd)["children"]:
            if cls is not None and c["class"].lower() != cls.lower():
                continue
            if text is not None and c["text"].replace("&", "") != text.replace("&", ""):
                continue
            if id is not None and c["id"] != id:
                continue
            return c
        return None

    def click(self, hwnd, mouse=False):
        return self("click", hwnd, *(["--mouse"] if mouse else []))

    def click_text(self, caption, parent=None, pid=None, timeout=5, mouse=False):
        """Clicks the visible button with that caption ("&" ignored)."""
        args = ["click", "--text", _text(caption), "--timeout", self._ms(timeout)]
        if parent:
            args += ["--parent", str(parent)]
        if pid:
            args += ["--pid", str(pid)]
        if mouse:
            args.append("--mouse")
        return int(self(*args, timeout=timeout + 30))

    def settext(self, hwnd, text):
        self("settext", hwnd, _text(text))

    def check(self, hwnd, state, timeout=5):
        self("check", hwnd, "1" if state else "0", "--timeout", self._ms(timeout), timeout=timeout + 30)

    def close(self, hwnd):
        self("close", hwnd)

    def post(self, hwnd, msg, wparam=0, lparam=0):
        self("post", hwnd, msg, wparam, lparam)

    def send(self, hwnd, msg, wparam=0, lparam=0, timeout=5):
        return int(self("send", hwnd, msg, wparam, lparam, "--timeout", self._ms(timeout), timeout=timeout + 30))

    def tray_msg(self, hwnd, callback_msg, icon_id, event=WM_LBUTTONUP, v4=False):
        self("tray-msg", hwnd, callback_msg, icon_id, event, *(["--v4"] if v4 else []))

    def focus(self, hwnd):
        return int(self("focus", hwnd))

    def foreground(self):
        return self._json("foreground")

    # Input.
    def key(self, keys, to=None, post=False):
        """keys: "RETURN", "ESCAPE", "ALT+F4", "CTRL+C", "A", "0x41" ..."""
        self("key", keys, *(["--to", str(to)] if to else []), *(["--post"] if post else []))

    def type(self, text, to=None):
        self("type", _text(text), *(["--to", str(to)] if to else []))

    def move(self, x, y):
        return tuple(int(v) for v in self("move", x, y).split())

    def lclick(self, x, y):
        self("lclick", x, y)

    def rclick(self, x, y):
        self("rclick", x, y)

    def drag(self, x1, y1, x2, y2, steps=10, delay_ms=20, button="left"):
        self("drag", x1, y1, x2, y2, "--steps", steps, "--delay", delay_ms, "--button", button,
             timeout=30 + steps * delay_ms / 1000)

    def input(self, *tokens):
        """Low-level sequence: "move:X,Y", "ldown", "lup", "rdown", "rup",
        "wait:MS", "key:K", "keydown:K", "keyup:K"."""
        self("input", *tokens)

    # Clipboard.
    def clipboard_info(self):
        """{"text": CF_UNICODETEXT or None, "ansi_hex": CF_TEXT bytes as hex or None, "formats": [...]}"""
        return self._json("clipboard")

    def clipboard(self):
        return self.clipboard_info()["text"]

    def set_clipboard(self, text):
        """Puts text on the clipboard as CF_UNICODETEXT; None empties it."""
        if text is None:
            self("set-clipboard", "--empty")
        else:
            self("set-clipboard", _text(text))

    # System.
    def addroot(self, path):
        self("addroot", self.wine.winpath(path))

    def roots(self, machine=False):
        return self._json("roots", *(["--machine"] if machine else []))

    def procs(self):
        return self._json("procs")

    def pids_of(self, exe):
        return [p["pid"] for p in self.procs() if p["exe"].lower() == exe.lower()]

    def wait_exit(self, pid, timeout=10):
        r = self.wine.run("pvdriver.exe", "wait-exit", pid, "--timeout", self._ms(timeout), timeout=timeout + 30)
        if r.returncode != 0:
            raise TimeoutError("process %s still running after %s s" % (pid, timeout))
        return int(r.stdout)

    def terminate(self, pid, code=1):
        self("terminate", pid, code)

    # Screen.
    def background(self, *args, cls=LineProcess):
        """Starts a driver command that keeps running (pattern, probe-tray,
        probe-msgbox); read its output with .line(timeout), end it with .close()."""
        cmd = self.wine._cmd("pvdriver.exe", [_arg_text(a) if isinstance(a, str) else a for a in args])
        return cls(cmd, self.wine.env)

    def pattern(self, x, y, w, h, kind="coords", lifetime=300, timeout=20):
        """Shows the pattern window and returns a Pattern once it is painted:
        .hwnd, .rgb(sx, sy), .close() (or use it as a context manager)."""
        pat = self.background("pattern", x, y, w, h, "--kind", kind, "--lifetime", lifetime, cls=Pattern)
        pat.x, pat.y, pat.w, pat.h, pat.kind = x, y, w, h, kind
        try:
            pat.hwnd = int(pat.line(timeout))
            # Painted once it reads back from the screen.
            wait_until(lambda: self.screen_pixel(x + w // 2, y + h // 2) == pat.rgb(x + w // 2, y + h // 2),
                       timeout, "the pattern on the screen")
        except Exception:
            pat.close()
            raise
        return pat

    # Wine's own tray window (no tray manager on the display): one child per icon.
    def tray_icons(self):
        """Visible icons in Wine's tray window: texts() dicts with "rect"."""
        tray = self.find("__winex11_standalone_tray")
        if not tray:
            return []
        return [c for c in self.texts(tray)["children"] if c["class"] == "__winex11_tray_icon" and c["visible"]]

    def wait_tray_icons(self, n=1, timeout=10):
        return wait_until(lambda: (lambda icons: icons if len(icons) >= n else None)(self.tray_icons()),
                          timeout, "%d tray icon(s)" % n, interval=0.2)

    def tray_click(self, index=-1, button="left"):
        """Clicks a tray icon with real input (default: the newest one). The
        icon's program receives its callback message with WM_LBUTTONDOWN/UP
        (or the right-button pair)."""
        r = self.wait_tray_icons(1)[index]["rect"]
        x, y = (r[0] + r[2]) // 2, (r[1] + r[3]) // 2
        (self.rclick if button == "right" else self.lclick)(x, y)

    def screen_pixel(self, x, y):
        return tuple(int(v) for v in self("screen-pixel", x, y).split())

    def screen_info(self):
        return self._json("screen-info")


class Workdir:
    """A fresh folder holding copies of the programs, so that each test has
    its own parvenza.ini beside the executables."""

    def __init__(self, path, wine, programs=PROGRAMS):
        self.path = Path(path)
        self.path.mkdir(parents=True, exist_ok=True)
        self.wine = wine
        for name in programs:
            src = wine.bin / name
            if src.is_file():
                shutil.copy2(src, self.path / name)

    def exe(self, name):
        p = self.path / name
        if not p.is_file():
            raise FileNotFoundError("%s was not built (looked in %s)" % (name, self.wine.bin))
        return p

    @property
    def ini(self):
        return self.path / "parvenza.ini"

    @property
    def win(self):
        """The folder as a Windows path."""
        return self.wine.winpath(self.path)

    def run(self, name, *args, **kw):
        kw.setdefault("cwd", self.path)
        return self.wine.run(self.exe(name), *args, **kw)

    def start(self, name, *args, **kw):
        kw.setdefault("cwd", self.path)
        return self.wine.start(self.exe(name), *args, **kw)


INI_PICTURE = [("Type", "JPG"), ("Compression", "30"), ("SaveFile", "0"), ("SaveToDir", ""),
               ("OpenBrowser", "0"), ("BrowserName", "")]
INI_PROXY = [("UseProxy", "1"), ("IP", "127.0.0.1"), ("Port", ""), ("Login", ""), ("Password", "")]


def ini_text(picture=None, proxy=None, extra=""):
    """parvenza.ini text: all eleven keys in their order; the dicts override
    values (a value of None leaves the key out). OpenBrowser defaults to 0 so
    that no test opens a real browser."""
    out = []
    for section, keys, over in (("Picture", INI_PICTURE, picture or {}), ("Proxy", INI_PROXY, proxy or {})):
        out.append("[%s]" % section)
        for k, v in keys:
            v = over.get(k, v)
            if v is not None:
                out.append("%s=%s" % (k, v))
        for k, v in over.items():
            if k not in dict(keys) and v is not None:
                out.append("%s=%s" % (k, v))
        out.append("")
    return "\r\n".join(out) + extra
