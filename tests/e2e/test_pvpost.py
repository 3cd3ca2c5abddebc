"""PVPost under Wine, checked from outside: the Send To link it writes, what
reaches the stand-in service for each road of its command line (archives read
with Python's zipfile), which files are left behind, its window's texts, the
clipboard and the question after a failed upload."""

import getpass
import io
import os
import re
import shutil
import struct
import time
import zipfile
from pathlib import Path

import pytest

import harness
import pvproxy
import pvservice
from harness import wait_until
from pvservice import Reply

HOST = harness.SERVICE_HOST
LINK = "https://%s/f/Ab3dE" % HOST
QUESTION = "Ошибка отправки. Открыть настройки?"
COPY = "Копировать в буфер"
WS_MINIMIZE = 0x20000000
ZIP_NAME = re.compile(r"^(\d{1,6})\.zip$")


def send_to_link(wine):
    return (wine.prefix / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming" / "Microsoft"
            / "Windows" / "SendTo" / ("%s.lnk" % HOST))


def read_lnk(path):
    """Target (from LinkInfo's local base path) and working folder (from the
    string data) of a shell link, by the published .LNK layout."""
    data = path.read_bytes()
    assert data[:4] == b"\x4c\x00\x00\x00", "no shell link header"
    flags, = struct.unpack("<I", data[20:24])
    at = 76
    if flags & 0x1:  # HasLinkTargetIDList
        size, = struct.unpack("<H", data[at:at + 2])
        at += 2 + size
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header, info_flags, _vol, base = struct.unpack("<IIIII", data[at:at + 20])
        if info_flags & 1:
            if header >= 0x24:
                ubase, = struct.unpack("<I", data[at + 28:at + 32])
                end = data.index(b"\0\0", at + ubase)
                end += (end - (at + ubase)) % 2
                target = data[at + ubase:end].decode("utf-16-le")
            else:
                target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
        at += size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack("<H", data[at:at + 2])
            at += 2
            width = 2 if unicode else 1
            raw = data[at:at + count * width]
            # Wine counts the terminating zero too.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += count * width
    return target, strings


class Post:
    """One PVPost run and its main window."""

    def __init__(self, workdir, driver, *args, cwd=None, env=None, timeout=30):
        self.driver = driver
        known = set(driver.find_all("TFormMain"))
        self.proc = workdir.start("PVPost.exe", *args, cwd=cwd or workdir.path, env=env)

        def new_main():
            found = [h for h in driver.find_all("TFormMain") if h not in known]
            return found[0] if found else None

        self.main = wait_until(new_main, timeout, "PVPost's main window")
        self.pid = self._pid()

    def _pid(self):
        for w in self.driver.windows():
            if w["hwnd"] == self.main:
                return w["pid"]
        return None

    def texts(self):
        return self.driver.texts(self.main)

    def caption(self):
        return self.texts()["text"]

    def controls(self):
        t = self.texts()
        by = {}
        for c in t["children"]:
            if c["class"].lower() == "edit":
                by["edit"] = c
            elif "progress" in c["class"].lower():
                by["bar"] = c
            elif c["class"].lower() == "button":
                by["button"] = c
        return t, by

    def window(self):
        for w in self.driver.windows(pid=self.pid):
            if w["hwnd"] == self.main:
                return w
        return None

    def app_title(self):
        for w in self.driver.windows(pid=self.pid):
            if w["class"] == "TApplication":
                return w["text"]
        return None

    def wait_caption(self, text, timeout=60):
        return wait_until(lambda: self.caption() == text, timeout, "caption %r (is %r)" % (text, self.caption()))

    def question(self, timeout=60):
        """The failure question's window, once it shows."""
        box = self.driver.wait_window("TMessageForm", timeout=timeout, pid=self.pid)
        t = self.driver.texts(box)
        assert t["text"] == "Confirm"
        assert [c["text"] for c in t["children"] if c["class"].lower() == "static" and c["text"]] == [QUESTION]
        assert sorted(c["text"] for c in t["children"] if c["class"].lower() == "button") == ["&No", "&Yes"]
        return box

    def wait_success(self, link, percent=100, timeout=60):
        try:
            wait_until(lambda: self.controls()[1]["edit"]["text"] == link and self.window()["visible"]
                       and not self.window()["style"] & WS_MINIMIZE, timeout, "the link in the restored window")
        except TimeoutError as e:
            raise TimeoutError("%s; windows: %s" % (e, self.driver.windows(pid=self.pid))) from None
        self.wait_caption("%d%% PVPost " % percent, timeout=10)


@pytest.fixture
def post_ini(write_ini, ca_installed, proxy):
    """parvenza.ini through the stand-in proxy; returns write_ini for overrides."""
    write_ini()
    return write_ini


@pytest.fixture
def data(tmp_path):
    """Files and folders to send, outside the program's folder."""
    d = tmp_path / "data"
    (d / "Photos" / "2011" / "May").mkdir(parents=True)
    (d / "Photos" / "a.jpg").write_bytes(bytes(range(256)) * 40)
    (d / "Photos" / "2011" / "b.txt").write_bytes(b"second level\r\n")
    (d / "Photos" / "2011" / "May" / "c.bin").write_bytes(os.urandom(70000))
    (d / "note.txt").write_bytes("заметка\r\n".encode("utf-8"))
    (d / "other.txt").write_bytes(b"other")
    (d / "My Folder").mkdir()
    (d / "My Folder" / "inner file.txt").write_bytes(b"inside blanks")
    (d / "my note.txt").write_bytes(b"a file with blanks")
    return d


def entry_name(path):
    """The name the archiver gives a file outside its current folder: the full
    path without its drive (Z: is the Unix root under Wine)."""
    return str(path).lstrip("/")


def files_under(root):
    return {p: p.read_bytes() for p in Path(root).rglob("*") if p.is_file()}


def zips_in(folder):
    return sorted(p.name for p in Path(folder).iterdir() if p.name.lower().endswith(".zip"))


# --- start-up and the Send To link -----------------------------------------------------------


def test_no_argument_writes_the_send_to_link_and_ends(workdir, wine, driver, service, tmp_path):
    link = send_to_link(wine)
    if link.exists():
        link.unlink()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    r = wine.run(workdir.exe("PVPost.exe"), cwd=elsewhere, timeout=60)
    assert r.returncode == 0
    target, strings = read_lnk(link)
    assert target.lower() == (workdir.win + "\\PVPost.exe").lower()
    assert strings["workdir"].lower() == (workdir.win + "\\").lower()
    assert "args" not in strings
    assert workdir.ini.is_file(), "the settings file's defaults were not written"
    assert service.connections == []
    assert not driver.find_all("TFormMain")

    # Moved elsewhere, the next run points the same link at the new place.
    moved = harness.Workdir(tmp_path / "moved app", wine)
    r = wine.run(moved.exe("PVPost.exe"), cwd=elsewhere, timeout=60)
    assert r.returncode == 0
    target, strings = read_lnk(link)
    assert target.lower() == (moved.win + "\\PVPost.exe").lower()
    assert strings["workdir"].lower() == (moved.win + "\\").lower()


# --- one file ---------------------------------------------------------------------------------


def test_one_file_is_uploaded_unchanged_then_the_link_is_copied(workdir, driver, service, post_ini, data,
                                                                screenshot, wine):
    service.push(Reply.ok(LINK, delay=4))
    driver.set_clipboard("before")
    sent = data / "note.txt"
    post = Post(workdir, driver, wine.winpath(sent))

    # While the service holds its answer back, the whole body is out: 99 % in
    # the minimised window's caption, its bar and the taskbar title.
    post.wait_caption("99% PVPost ", timeout=60)
    t, c = post.controls()
    assert c["bar"]["pos"] == 99 and c["bar"]["max"] == 100
    assert c["edit"]["text"] == "" and not c["button"]["enabled"]
    assert post.window()["style"] & WS_MINIMIZE
    assert post.app_title() == "99% PVPost "

    req = service.wait_requests(1, timeout=60)[0]
    assert (req.method, req.path) == ("POST", "/app.php")
    parts, error = req.multipart()
    assert error is None
    [part] = parts
    assert part.name == "uploadedfiles"
    assert part.filename_decoded == "note.txt"
    assert part.header("Content-Type") == "application/octet-stream"
    assert part.data == sent.read_bytes()

    post.wait_success(LINK)
    t, c = post.controls()
    assert c["bar"]["pos"] == 100
    assert c["button"]["enabled"] and c["button"]["text"] == COPY
    assert c["edit"]["readonly"]
    assert post.window()["topmost"]
    assert post.app_title() == "100% PVPost "
    shot = screenshot("success")
    assert shot.is_file()

    driver.click(c["button"]["hwnd"])
    wait_until(lambda: driver.clipboard() == LINK, 10, "the link on the clipboard")
    assert post.proc.wait(timeout=20) == 0
    assert sent.read_bytes() == "заметка\r\n".encode("utf-8")
    assert zips_in(workdir.path) == []


def test_closing_the_window_copies_nothing(workdir, driver, service, post_ini, data, wine):
    service.push(Reply.ok(LINK))
    driver.set_clipboard("untouched")
    post = Post(workdir, driver, wine.winpath(data / "other.txt"))
    post.wait_success(LINK)
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0
    assert driver.clipboard() == "untouched"


def test_empty_answer_counts_as_success_at_99(workdir, driver, service, post_ini, data, wine):
    service.push(Reply.empty())
    driver.set_clipboard("before")
    post = Post(workdir, driver, wine.winpath(data / "other.txt"))
    post.wait_success("", percent=99)
    t, c = post.controls()
    assert c["bar"]["pos"] == 99 and c["button"]["enabled"]
    driver.click(c["button"]["hwnd"])
    assert post.proc.wait(timeout=20) == 0
    assert driver.clipboard() in ("", None)


# --- failures ---------------------------------------------------------------------------------


FAILURES = [
    ("file, server error", "file", Reply(status=500, body="oops")),
    ("file, dropped", "file", Reply.drop()),
    ("folder, server error", "folder", Reply(status=500, body="oops")),
    ("two files, redirect", "two", Reply.redirect(302, "https://%s/elsewhere" % HOST)),
]


@pytest.mark.parametrize("what,reply", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failed_upload_asks_and_leaves_only_the_users_files(workdir, driver, service, post_ini, data, wine,
                                                           what, reply):
    before = files_under(data)
    service.push(reply)
    args = {"file": [data / "note.txt"], "folder": [data / "Photos"],
            "two": [data / "note.txt", data / "other.txt"]}[what]
    post = Post(workdir, driver, *[wine.winpath(a) for a in args])
    box = post.question()
    assert service.requests, "nothing was sent"
    driver.click_text("&No", parent=box)
    driver.wait_gone(box, timeout=10)
    time.sleep(0.5)
    w = post.window()
    assert w["style"] & WS_MINIMIZE
    assert not driver.find_all("TFormSettings", visible=True)
    t, c = post.controls()
    assert c["edit"]["text"] == "" and not c["button"]["enabled"]
    assert re.fullmatch(r"\d+% PVPost ", t["text"])
    assert post.proc.running
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0
    assert files_under(data) == before
    assert zips_in(workdir.path) == [], "the archive was left behind"


def test_a_refused_certificate_is_told_to_the_service(workdir, driver, write_ini, ca_installed, data, wine):
    # The right names, signed by a CA that nobody installed: the handshake
    # fails with a fatal alert, which the service's TLS layer must hear
    # before the connection closes.
    with pvservice.Service(ca_installed, cert="untrusted") as service, \
            pvproxy.Proxy(target_port=service.port) as proxy:
        write_ini(proxy={"Port": str(proxy.port)})
        post = Post(workdir, driver, wine.winpath(data / "note.txt"))
        post.question()
        [conn] = service.wait_connections(1, timeout=30)
        assert "TLSV1_ALERT_UNKNOWN_CA" in (conn.handshake_error or ""), conn.handshake_error
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0


def test_an_endless_success_answer_is_a_failed_upload(workdir, driver, service, post_ini, data, wine):
    # 40 MiB ended by the close: no link is that long, so the worker stops
    # reading and the upload fails instead of counting as a success.
    service.push(Reply.no_length(b"x" * (40 << 20)))
    post = Post(workdir, driver, wine.winpath(data / "note.txt"))
    box = post.question()
    [conn] = service.wait_connections(1, timeout=60)
    assert conn.error, "the whole answer went out"
    driver.click_text("&No", parent=box)
    driver.wait_gone(box, timeout=10)
    assert post.controls()[1]["edit"]["text"] == ""
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0


# --- a slow uplink (the rig gives the programs' sockets Windows' small send buffer) ----------------


SLOW_SIZE = 1 << 20
# What may sit between the window's count and the wire, in points of the
# file: the socket's send buffer, and two blocks held in the program or in
# the relay's small window.
WIRE_SLACK = 100 * (harness.SNDBUF + 2 * 32768) / SLOW_SIZE


@pytest.fixture
def relay_ini(post_ini, proxy):
    """A harness.Relay(**options) in front of the stand-in proxy, in the INI."""
    made = []

    def make(**options):
        made.append(harness.Relay(proxy.port, **options))
        post_ini(proxy={"Port": str(made[-1].port)})
        return made[-1]

    yield make
    for r in made:
        r.close()


def body_prefix(raw):
    """The file bytes of a recorded request: what follows the part's head."""
    head_end = raw.index(b"\r\n\r\n") + 4
    return raw[raw.index(b"\r\n\r\n", head_end) + 4:]


def assert_no_tls_fault(service):
    for conn in service.connections:
        assert not conn.handshake_error and "SSL" not in (conn.error or ""), conn.error


def test_a_slow_link_carries_the_file_once_and_the_title_follows_the_wire(workdir, driver, service,
                                                                          relay_ini, wine, tmp_path):
    # 24 KiB/s: a megabyte takes longer than one time-out to pass, so a
    # write that waited for all of it would time out and go again.
    relay = relay_ini(rate=24 * 1024)
    sent = tmp_path / "slow.bin"
    sent.write_bytes(os.urandom(SLOW_SIZE))
    service.push(Reply.ok(LINK))
    post = Post(workdir, driver, wine.winpath(sent))

    samples = []  # (percent in the title, percent of the file the relay has passed on)
    deadline = time.monotonic() + 150
    while time.monotonic() < deadline:
        m = re.fullmatch(r"(\d+)% PVPost ", post.caption())
        passed = 100 * relay.passed / SLOW_SIZE
        if not m or int(m.group(1)) == 100:
            break
        samples.append((int(m.group(1)), round(passed, 1)))
        if samples[-1][0] > samples[-1][1] + WIRE_SLACK:
            pytest.fail("the title ran ahead of the wire: %s" % samples)
    assert len(samples) > 20 and samples[-1][0] >= 99, samples

    [req] = service.wait_requests(1, timeout=30)
    assert req.file.data == sent.read_bytes()
    assert_no_tls_fault(service)
    post.wait_success(LINK)


def cpu_seconds(pid):
    """User and system time that a Linux process has used so far."""
    fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The relay stops reading mid-body, with or without first sending the program
# one byte of TCP urgent data: Winsock reports that byte in select's exception
# set, and nothing the peer sends may shorten the waits or make them spin.
STOPS = [("stop", False), ("urgent byte, then stop", True)]


@pytest.mark.parametrize("urgent", [s[1] for s in STOPS], ids=[s[0] for s in STOPS])
def test_a_link_that_stops_moving_fails_after_one_time_out(workdir, driver, service, relay_ini, wine,
                                                           tmp_path, urgent):
    relay = relay_ini(hold_after=256 * 1024, urgent=urgent)
    sent = tmp_path / "stalled.bin"
    sent.write_bytes(os.urandom(SLOW_SIZE))
    post = Post(workdir, driver, wine.winpath(sent))
    assert relay.holding.wait(60), "the body never got under way"
    stopped, cpu_before = time.monotonic(), cpu_seconds(post.proc.popen.pid)
    box = post.question(timeout=120)
    # The program's socket fills within a moment of the stop, then the 30 s
    # time-out runs once; a write sent again would wait for a second one.
    waited = time.monotonic() - stopped
    busy = cpu_seconds(post.proc.popen.pid) - cpu_before
    assert 20 < waited < 45, waited
    assert busy < 0.1 * waited, "%.1f s of CPU time in %.1f s of waiting" % (busy, waited)

    driver.click_text("&No", parent=box)
    driver.wait_gone(box, timeout=10)

    # What the program sent before it gave up reaches the service now: the
    # start of the body, each record once.
    relay.release()
    [conn] = service.wait_connections(1, timeout=60)
    assert_no_tls_fault(service)
    got = body_prefix(conn.raw)
    assert len(got) > 128 * 1024 and sent.read_bytes().startswith(got), len(got)
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0


def test_a_path_that_names_nothing_takes_the_single_file_road(workdir, driver, service, proxy, post_ini,
                                                              data, wine):
    post = Post(workdir, driver, wine.winpath(data / "missing"))
    post.question()
    assert service.connections == [] and proxy.connections == []
    assert zips_in(workdir.path) == []


def test_a_worker_that_cannot_start_ends_in_the_error_box(workdir, driver, service, proxy, post_ini, data,
                                                          wine):
    post = Post(workdir, driver, wine.winpath(data / "note.txt"), env={"PV_TEST_NO_THREADS": "1"})
    box = driver.wait_window("TMessageForm", timeout=30, pid=post.pid)
    t = driver.texts(box)
    assert t["text"] == "Error"
    message = [c["text"] for c in t["children"] if c["class"].lower() == "static" and c["text"]]
    assert any(re.match(r"Cannot create a thread: \S", m) for m in message), message
    driver.click_text("OK", parent=box)
    driver.wait_gone(box, timeout=10)
    assert post.caption() == "0% PVPost "
    assert post.window()["style"] & WS_MINIMIZE
    assert service.connections == [] and proxy.connections == []
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0


def test_yes_opens_the_settings_and_a_save_changes_the_next_run(workdir, driver, service, proxy, write_ini,
                                                                ca_installed, data, wine):
    # A proxy port where nobody listens: the upload fails without a status.
    write_ini(proxy={"Port": "1"})
    post = Post(workdir, driver, wine.winpath(data / "note.txt"))
    box = post.question()
    driver.click_text("&Yes", parent=box)
    settings = driver.wait_window("TFormSettings", timeout=10, pid=post.pid)
    port = [c for c in driver.texts(settings)["children"] if c["class"].lower() == "edit" and c["text"] == "1"]
    assert len(port) == 1
    driver.settext(port[0]["hwnd"], str(proxy.port))
    driver.click_text("&Сохранить", parent=settings)
    driver.wait_gone(settings, timeout=10)
    # No second upload in this run.
    time.sleep(1)
    assert service.requests == []
    text = workdir.ini.read_bytes().decode(wine.codepage)
    assert re.search(r"(?m)^Port=%d\r?$" % proxy.port, text)
    driver.close(post.main)
    post.proc.wait(timeout=20)

    service.push(Reply.ok(LINK))
    again = Post(workdir, driver, wine.winpath(data / "note.txt"))
    again.wait_success(LINK)
    assert len(proxy.requests) == 1


# --- packing ----------------------------------------------------------------------------------


PACKS = [
    ("one folder", ["Photos"], ["Photos/a.jpg", "Photos/2011/b.txt", "Photos/2011/May/c.bin"]),
    ("file and folder", ["note.txt", "Photos"],
     ["note.txt", "Photos/a.jpg", "Photos/2011/b.txt", "Photos/2011/May/c.bin"]),
    ("two files", ["note.txt", "other.txt"], ["note.txt", "other.txt"]),
    ("blanks", ["My Folder", "my note.txt"], ["My Folder/inner file.txt", "my note.txt"]),
]


@pytest.mark.parametrize("items,files", [p[1:] for p in PACKS], ids=[p[0] for p in PACKS])
def test_items_are_packed_into_one_archive_that_is_gone_afterwards(workdir, driver, service, post_ini, data,
                                                                   wine, items, files):
    before = files_under(data)
    service.push(Reply.ok(LINK))
    post = Post(workdir, driver, *[wine.winpath(data / i) for i in items])
    post.wait_success(LINK)
    [req] = service.requests
    assert req.path == "/app.php"
    part = req.file
    assert part.name == "uploadedfiles"
    assert ZIP_NAME.match(part.filename_decoded), part.filename_decoded
    check_zip(part.data, {entry_name(data / f): (data / f).read_bytes() for f in files})
    wait_until(lambda: zips_in(workdir.path) == [], 10, "the archive to be deleted")
    assert files_under(data) == before


def check_zip(blob, expected):
    with zipfile.ZipFile(io.BytesIO(blob)) as z:
        assert z.testzip() is None
        assert sorted(z.namelist()) == sorted(expected)
        for info in z.infolist():
            assert info.compress_type == zipfile.ZIP_DEFLATED
            assert z.read(info) == expected[info.filename]


def test_blanks_in_the_current_folder(driver, service, post_ini, data, wine, workdir, tmp_path):
    spaced = harness.Workdir(tmp_path / "Program Files" / "PV Post", wine)
    (spaced.path / "parvenza.ini").write_bytes(workdir.ini.read_bytes())
    service.push(Reply.ok(LINK))
    post = Post(spaced, driver, wine.winpath(data / "note.txt"), wine.winpath(data / "My Folder"))
    post.wait_success(LINK)
    check_zip(service.requests[0].file.data, {
        entry_name(data / "note.txt"): (data / "note.txt").read_bytes(),
        entry_name(data / "My Folder" / "inner file.txt"): b"inside blanks"})
    wait_until(lambda: zips_in(spaced.path) == [], 10, "the archive to be deleted")


def test_no_archiver_in_the_current_folder(workdir, driver, service, proxy, post_ini, data, wine, tmp_path):
    elsewhere = tmp_path / "no archiver"
    elsewhere.mkdir()
    post = Post(workdir, driver, wine.winpath(data / "Photos"), cwd=elsewhere)
    time.sleep(3)
    assert post.caption() == "0% PVPost "
    assert post.controls()[1]["bar"]["pos"] == 0
    assert post.window()["visible"] and post.window()["style"] & WS_MINIMIZE
    assert not driver.find_all("TMessageForm", pid=post.pid)
    assert service.connections == [] and proxy.connections == []
    assert list(elsewhere.iterdir()) == [] and zips_in(workdir.path) == []
    driver.close(post.main)
    assert post.proc.wait(timeout=20) == 0


# The stand-in archiver's run: whether it leaves an archive, and its exit code.
ARCHIVER_RUNS = [
    ("archive after warnings", "1", "1"),
    ("error, no archive", "0", "1"),
    ("success, no archive", "0", "0"),
]


@pytest.mark.parametrize("write,code", [r[1:] for r in ARCHIVER_RUNS], ids=[r[0] for r in ARCHIVER_RUNS])
def test_only_an_archive_at_the_path_decides_whatever_the_exit_code(workdir, driver, service, proxy, post_ini,
                                                                    data, wine, write, code):
    shutil.copy2(Path(os.environ["PV_BUILD"]) / "bin" / "fake_archiver.exe", workdir.path / "pkzip25.exe")
    service.push(Reply.ok(LINK))
    post = Post(workdir, driver, wine.winpath(data / "note.txt"), wine.winpath(data / "other.txt"),
                env={"FAKE_ARCHIVER_WRITE": write, "FAKE_ARCHIVER_EXIT": code})
    if write == "1":
        post.wait_success(LINK)
        [req] = service.requests
        assert ZIP_NAME.match(req.file.filename_decoded), req.file.filename_decoded
        assert req.file.data == b"PK\x05\x06" + bytes(18)
        wait_until(lambda: zips_in(workdir.path) == [], 10, "the archive to be deleted")
    else:
        time.sleep(3)
        assert service.connections == [] and proxy.connections == []
        assert post.caption() == "0% PVPost "
        assert not driver.find_all("TMessageForm", pid=post.pid)
        assert zips_in(workdir.path) == []
        driver.close(post.main)
        assert post.proc.wait(timeout=20) == 0


def test_taken_names_are_never_used_also_by_two_runs_at_once(workdir, driver, service, post_ini, data, wine,
                                                             tmp_path):
    """99 of every 100 archive names in the current folder are taken by hard
    links to a few seed files, so a run that added to, replaced or deleted a
    taken name would change a seed's content or link count. Two runs pack at
    once in that folder, each its own archive."""
    # PVPost itself stays outside the crowded folder: Wine looks for every
    # DLL beside the executable, which is slow among a million names.
    crowded = tmp_path / "crowded"
    crowded.mkdir()
    shutil.copy2(workdir.exe("pkzip25.exe"), crowded)
    seeds = tmp_path / "seeds"
    seeds.mkdir()
    taken = [n for n in range(1000000) if n % 100 != 37]
    per_seed = 60000  # below ext4's link limit
    seed_files = []
    for i in range(0, len(taken), per_seed):
        seed = seeds / ("seed%02d" % len(seed_files))
        seed.write_bytes(b"seed %d" % len(seed_files))
        seed_files.append(seed)
        for n in taken[i:i + per_seed]:
            os.link(seed, crowded / ("%d.zip" % n))
    links_before = sum(os.stat(s).st_nlink for s in seed_files)
    entries_before = len(os.listdir(crowded))
    try:
        (data / "one.bin").write_bytes(os.urandom(4 << 20))
        (data / "two.bin").write_bytes(os.urandom(4 << 20))
        service.push(Reply.ok(LINK + "1"), Reply.ok(LINK + "2"))
        # The window comes once the archive is packed, which among a million
        # names takes a while on a loaded machine.
        runs = [Post(workdir, driver, wine.winpath(data / f), wine.winpath(data / "note.txt"), cwd=crowded,
                     timeout=120) for f in ("one.bin", "two.bin")]
        for run in runs:
            wait_until(lambda: run.controls()[1]["button"]["enabled"], 120, "both uploads")
        archives = {}
        for r in service.requests:
            m = ZIP_NAME.match(r.file.filename_decoded)
            assert m and int(m.group(1)) % 100 == 37, r.file.filename_decoded
            with zipfile.ZipFile(io.BytesIO(r.file.data)) as z:
                archives[tuple(sorted(z.namelist()))] = {n: z.read(n) for n in z.namelist()}
        note = (entry_name(data / "note.txt"), (data / "note.txt").read_bytes())
        want = {}
        for f in ("one.bin", "two.bin"):
            files = dict([note, (entry_name(data / f), (data / f).read_bytes())])
            want[tuple(sorted(files))] = files
        assert archives == want
        wait_until(lambda: len(os.listdir(crowded)) == entries_before, 30, "both archives deleted", interval=1)
        assert sum(os.stat(s).st_nlink for s in seed_files) == links_before
        assert [s.read_bytes() for s in seed_files] == [b"seed %d" % i for i in range(len(seed_files))]
    finally:
        shutil.rmtree(crowded)
