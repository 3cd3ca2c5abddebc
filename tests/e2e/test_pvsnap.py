"""PVSnap under Wine, checked from outside: its shortcuts and single copy, the
capture road from the tray message over a real drag to the bytes the stand-in
service received, the pictures decoded with zlib and djpeg, and the link in
the result window, the clipboard or a stand-in browser."""

import getpass
import json
import re
import shutil
import struct
import subprocess
import time
import zlib

import pytest

import harness
from harness import WM_LBUTTONUP, wait_until
from pvservice import Reply

TRAY_CALLBACK = harness.WM_APP + 0x100  # ui/TrayIcon.h
TRAY_ID = 1
NAME_RE = r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d"
QUESTION = "Ошибка отправки файла на сервер. Открыть настройки?"
# The overlay stays on the screen during the copy; its 5/255 tint may show.
TINT = 8


def find(driver, cls, timeout=0, visible=False):
    """First top-level window of class `cls` (hidden ones too unless visible), or None."""
    args = ["find", cls, "-", "--timeout", str(int(timeout * 1000))] + (["--visible"] if visible else [])
    # Under Wine the first query while the desktop process is still starting
    # can stall; a second one goes through.
    for attempt in range(3):
        try:
            out = driver(*args, timeout=timeout + 10, check=False).split()
            return int(out[0]) if out else None
        except TimeoutError:
            if attempt == 2:
                raise


def wait_window(driver, cls, timeout=10):
    hwnd = find(driver, cls, timeout=timeout, visible=True)
    if not hwnd:
        raise TimeoutError("no visible %s after %s s" % (cls, timeout))
    return hwnd


class Snap:
    """One running PVSnap and the windows the tests reach it by."""

    def __init__(self, workdir, driver, env=None):
        self.driver = driver
        self.proc = workdir.start("PVSnap.exe", env=env)
        self.tray = find(driver, "TPvTrayIcon", timeout=20)
        assert self.tray, "PVSnap made no tray window\n" + self.proc.output()
        self.main = find(driver, "TFormMain", timeout=5)
        self.overlay = find(driver, "TFormBackground", timeout=5)
        self.result = find(driver, "TFormSentRes", timeout=5)
        # The result window is created last: start-up is done.
        assert self.main and self.overlay and self.result

    def tray_click(self):
        self.driver.tray_msg(self.tray, TRAY_CALLBACK, TRAY_ID, WM_LBUTTONUP)

    def show_overlay(self):
        self.tray_click()
        wait_window(self.driver, "TFormBackground", timeout=10)

    def overlay_visible(self):
        return self.driver.texts(self.overlay)["visible"]

    def caption(self):
        return self.driver.texts(self.main)["text"]


def snap_drag(snap, x1, y1, x2, y2):
    snap.show_overlay()
    snap.driver.drag(x1, y1, x2, y2, steps=8, delay_ms=20)


def read_png(data):
    """(chunks, width, height, rows of (filter, RGB bytes)) without any PNG library."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert zlib.crc32(kind + body) == crc, kind
        chunks.append((kind.decode(), body))
        at += 12 + length
    width, height, depth, colour, comp, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, comp, filt, interlace) == (8, 2, 0, 0, 0)
    stream = b"".join(b for k, b in chunks if k == "IDAT")
    raw = zlib.decompress(stream)
    stride = width * 3
    assert len(raw) == height * (stride + 1)
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        rows.append((line[0], line[1:]))
    return chunks, width, height, rows, stream


def unfilter_sub(line):
    out = bytearray(line)
    for i in range(3, len(out)):
        out[i] = (out[i] + out[i - 3]) & 255
    return bytes(out)


def close_to(got, want, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(got, want))


def lnk_points_at(link, exe_win):
    """A shell link names its target in its LinkInfo (8-bit) or its string data (UTF-16)."""
    data = link.read_bytes()
    assert data[:4] == b"\x4c\x00\x00\x00", "no shell link header"
    low = data.lower()
    want = exe_win.lower()
    return want.encode("latin-1", "ignore") in low or want.encode("utf-16-le") in low


def wait_for_link(link, exe_win, timeout=10):
    """Waits until the link exists and names exe_win: the shell writes a link
    in several steps, so a link that has just appeared may not be whole yet."""
    def written():
        try:
            return link.is_file() and lnk_points_at(link, exe_win)
        except (OSError, AssertionError):
            return False

    wait_until(written, timeout, "%s naming %s" % (link, exe_win))


def user_folders(wine):
    base = wine.prefix / "drive_c" / "users" / getpass.getuser()
    programs = base / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    return [base / "Desktop" / "PVSnap.lnk", programs / "PVSnap" / "PVSnap.lnk", programs / "StartUp" / "PVSnap.lnk"]


@pytest.fixture
def snap_ini(write_ini, ca_installed, proxy):
    """parvenza.ini through the stand-in proxy; returns write_ini for overrides."""
    return write_ini


def test_start_creates_the_three_shortcuts_and_never_replaces_them(workdir, wine, driver, write_ini, tmp_path):
    links = user_folders(wine)
    for link in links:
        if link.exists():
            link.unlink()
    if links[1].parent.exists():
        links[1].parent.rmdir()
    write_ini()
    snap = Snap(workdir, driver)
    for link in links:
        wait_for_link(link, workdir.win + "\\PVSnap.exe")
    before = [link.read_bytes() for link in links]
    snap.proc.kill()

    # Another copy in another folder finds them and leaves them as they are.
    other = harness.Workdir(tmp_path / "other", wine)
    shutil.copy2(workdir.ini, other.ini)
    Snap(other, driver)
    time.sleep(1)
    assert [link.read_bytes() for link in links] == before

    # A deleted one comes back, pointing at the copy that made it.
    links[2].unlink()
    for pid in driver.pids_of("PVSnap.exe"):
        driver.terminate(pid)
    Snap(other, driver)
    wait_for_link(links[2], other.win + "\\PVSnap.exe")


def test_a_second_copy_ends_the_first(workdir, wine, driver, write_ini):
    write_ini()
    first = Snap(workdir, driver)
    [old] = driver.pids_of("PVSnap.exe")
    second = Snap(workdir, driver)
    wait_until(lambda: not first.proc.running, 10, "the first copy to end")
    assert second.proc.running
    assert [p for p in driver.pids_of("PVSnap.exe") if p != old] == driver.pids_of("PVSnap.exe")
    assert len(driver.pids_of("PVSnap.exe")) == 1



def test_a_copy_that_cannot_end_the_other_gives_way(workdir, wine, driver, tmp_path):
    # Two other copies: the first that the new one finds is ended by force,
    # the second is still there after the last wait, so the new copy ends.
    others = []
    for name in ("a", "b"):
        exe = tmp_path / name / "PVSnap.exe"
        exe.parent.mkdir()
        shutil.copy2(wine.bin / "pvsleeper.exe", exe)
        others.append(wine.start(exe, cwd=exe.parent))
    wait_until(lambda: len(driver.pids_of("PVSnap.exe")) == 2, 20, "the two other copies")
    desktop = user_folders(wine)[0]
    if desktop.exists():
        desktop.unlink()
    assert not workdir.ini.exists()

    started = time.monotonic()
    proc = workdir.start("PVSnap.exe")
    proc.wait(timeout=20)
    assert time.monotonic() - started >= 0.9  # ten waits of 100 ms
    assert sorted(o.running for o in others) == [False, True]
    assert len(driver.pids_of("PVSnap.exe")) == 1
    assert find(driver, "TMessageForm", visible=True) is None
    # It still made the missing link, and the settings file with its defaults.
    assert desktop.is_file()
    text = workdir.ini.read_text(encoding="latin-1")
    assert "[Picture]" in text and "[Proxy]" in text

def test_png_capture_reaches_the_service_and_the_result_window(workdir, wine, driver, snap_ini, service,
                                                                screenshot):
    snap_ini(picture={"Type": "PNG"})
    link = "https://%s/i/png-result" % harness.SERVICE_HOST
    service.push(Reply.ok(link))
    snap = Snap(workdir, driver)
    driver("set-clipboard", "before")
    with driver.pattern(100, 100, 400, 300, kind="coords") as pat:
        # A rubber band beside the pattern (which is topmost) to look at.
        snap.show_overlay()
        driver.input("move:700,500", "ldown", "move:760,540", "move:900,640", "wait:300")
        screenshot("overlay-rubber-band")
        band = find(driver, "TFormClip", visible=True)
        assert band and driver.texts(band)["rect"] == [700, 500, 900, 640]
        driver.input("rdown", "rup", "lup", "wait:200")  # cancelled: nothing is sent
        assert find(driver, "TFormClip", visible=True) is None
        assert snap.overlay_visible()

        driver.drag(150, 140, 330, 260, steps=8, delay_ms=20)
        req = service.wait_requests(1, timeout=30)[0]
        assert req.method == "POST" and req.path == "/pvgrab/scrip.php" and req.query == "f=png"
        parts, error = req.multipart()
        assert error is None
        assert [p.name for p in parts] == ["userfile"]
        assert re.fullmatch(NAME_RE + r"\.png", req.file.filename), req.file.filename
        assert req.file.header("Content-Type") == "application/octet-stream"

        chunks, width, height, rows, stream = read_png(req.file.data)
        assert (width, height) == (180, 120)
        kinds = [k for k, _ in chunks]
        assert kinds[0] == "IHDR" and kinds[-1] == "IEND" and set(kinds[1:-1]) == {"IDAT"}
        assert all(len(b) == 65535 for k, b in chunks[1:-2])
        assert stream[1] >> 6 == 3  # zlib FLEVEL of levels 7 to 9
        assert {f for f, _ in rows} == {1}
        for y, (_, line) in enumerate(rows):
            pixels = unfilter_sub(line)
            for x in range(width):
                got = tuple(pixels[3 * x:3 * x + 3])
                want = pat.rgb(150 + x, 140 + y)
                assert close_to(got, want, TINT), ((x, y), got, want)

    res = wait_window(driver, "TFormSentRes", timeout=30)
    screenshot("result-window")
    w = driver.texts(res)
    assert w["text"] == "PVSnap - файл успешно отправлен" and w["topmost"]
    edit = driver.control(res, cls="Edit")
    assert edit["text"] == link and edit["readonly"]
    assert driver.clipboard() == "before"
    assert snap.caption() == "100% PVSnap"
    # The worker waits in the done event while the window is open; the file
    # that is not kept goes only afterwards.
    assert [f.name for f in workdir.path.glob("*.png")] == [req.file.filename]

    driver.click(driver.control(res, text="Копировать в буфер")["hwnd"])
    driver.wait_gone(res, timeout=10)
    wait_until(lambda: driver.clipboard() == link, 10, "the link on the clipboard")
    wait_until(lambda: not list(workdir.path.glob("*.png")), 10, "the capture file to go")


# The tables of the JPEG standard (ITU T.81 Annex K), natural order, and the zigzag order of DQT.
LUMA = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
        14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + [24, 26, 56] + [99] * 5 + \
         [47, 66] + [99] * 38
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
          7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
          39, 46, 53, 60, 61, 54, 47, 55, 62, 63]


def scaled_table(base, quality):
    quality = max(quality, 1)
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (base[ZIGZAG[k]] * scale + 50) // 100)) for k in range(64)]


def jpeg_markers(data):
    assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"
    markers, at = [], 2
    while True:
        assert data[at] == 0xFF
        code = data[at + 1]
        length, = struct.unpack(">H", data[at + 2:at + 4])
        markers.append((code, data[at + 4:at + 2 + length]))
        if code == 0xDA:
            return markers
        at += 2 + length


def decode_ppm(data, tmp_path):
    src = tmp_path / "got.jpg"
    src.write_bytes(data)
    ppm = subprocess.run(["djpeg", "-ppm", str(src)], capture_output=True, timeout=30, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    return int(header.group(1)), int(header.group(2)), ppm[header.end():]


def test_jpeg_capture_at_the_track_bar_quality_is_kept_in_the_save_folder(workdir, wine, driver, snap_ini,
                                                                          service, tmp_path):
    shots = workdir.path / "shots"
    shots.mkdir()
    snap_ini(picture={"Type": "JPG", "Compression": "55", "SaveFile": "1", "SaveToDir": wine.winpath(shots)})
    snap = Snap(workdir, driver)
    with driver.pattern(64, 64, 512, 384, kind="blocks") as pat:
        snap_drag(snap, 128, 96, 448, 352)
        req = service.wait_requests(1, timeout=30)[0]
    assert req.path == "/pvgrab/scrip.php" and req.query == "f=jpg" and req.file.name == "userfile"
    assert re.fullmatch(NAME_RE + r"\.jpg", req.file.filename)
    data = req.file.data

    markers = jpeg_markers(data)
    codes = [c for c, _ in markers]
    assert codes[0] == 0xE0 and 0xC0 in codes
    assert not set(codes) & ({0xC1, 0xC2, 0xC3, 0xC9, 0xCA, 0xCB, 0xDD})  # baseline, Huffman, no restarts
    app0 = dict(markers)[0xE0]
    assert app0 == b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    sof = dict(markers)[0xC0]
    assert sof == bytes([8, 1, 0, 1, 64, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1])  # 320 x 256, 4:2:0
    tables = b"".join(b for c, b in markers if c == 0xDB)
    assert len(tables) == 2 * 65
    assert list(tables[1:65]) == scaled_table(LUMA, 55) and tables[0] == 0
    assert list(tables[66:130]) == scaled_table(CHROMA, 55) and tables[65] == 1

    width, height, pixels = decode_ppm(data, tmp_path)
    assert (width, height) == (320, 256)
    # Block centres, away from JPEG's smearing at the block edges.
    for sy in range(96 + 16, 352, 32):
        for sx in range(128 + 16, 448, 32):
            x, y = sx - 128, sy - 96
            got = tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])
            assert close_to(got, pat.rgb(sx, sy), 40), ((sx, sy), got, pat.rgb(sx, sy))

    # Kept: the same bytes stay in the save folder.
    wait_until(lambda: snap.caption() == "100% PVSnap", 20, "the upload to end")
    kept = list(shots.glob("*.jpg"))
    assert [k.name for k in kept] == [req.file.filename]
    assert kept[0].read_bytes() == data


@pytest.mark.own_exes("pv browser.exe")
def test_the_browser_gets_the_link_as_its_one_argument(workdir, wine, driver, snap_ini, service):
    folder = workdir.path / "My Browser"
    folder.mkdir()
    browser = folder / "pv browser.exe"
    shutil.copy2(wine.bin / "pvbrowser.exe", browser)
    record = folder / "browser-args.json"
    snap_ini(picture={"Type": "PNG", "OpenBrowser": "1", "BrowserName": wine.winpath(browser)})
    link = "https://%s/i/abc%%20d.png?x=1&y=2" % harness.SERVICE_HOST
    not_a_link = 'C:\\windows\\notepad.exe" --evil "x'
    service.push(Reply.ok(link), Reply.ok(not_a_link))
    snap = Snap(workdir, driver)
    driver("set-clipboard", "before")

    snap_drag(snap, 300, 300, 340, 330)
    wait_until(record.is_file, 30, "the browser to start")
    got = json.loads(record.read_text(encoding="utf-8"))
    assert got["argv"][1:] == [link]
    assert got["cwd"].rstrip("\\").lower() == wine.winpath(folder).rstrip("\\").lower()
    wait_until(lambda: driver.clipboard() == link, 10, "the link on the clipboard")
    assert find(driver, "TFormSentRes", visible=True) is None

    # An answer that is no web address never reaches the browser: it is shown.
    record.unlink()
    wait_until(lambda: snap.caption() == "100% PVSnap" and not snap.overlay_visible(), 10, "idle")
    snap.show_overlay()
    driver.drag(300, 300, 340, 330, steps=8, delay_ms=20)
    res = wait_window(driver, "TFormSentRes", timeout=30)
    assert driver.control(res, cls="Edit")["text"] == not_a_link
    time.sleep(1)
    assert not record.exists()
    assert driver.clipboard() == link


@pytest.mark.parametrize("reply", [Reply(status=500), Reply.drop()], ids=["500", "no-answer"])
def test_a_failed_upload_asks_to_open_the_settings(workdir, wine, driver, snap_ini, service, reply):
    snap_ini(picture={"Type": "PNG"})
    service.push(reply, reply)
    snap = Snap(workdir, driver)

    snap_drag(snap, 200, 200, 260, 240)
    box = wait_window(driver, "TMessageForm", timeout=30)
    texts = driver.texts(box)
    assert texts["text"] == "Confirm"
    assert QUESTION in [c["text"] for c in texts["children"]]
    assert snap.caption() == "100% PVSnap"
    # Busy while the question is open: the tray shows no overlay.
    snap.tray_click()
    time.sleep(1)
    assert not snap.overlay_visible()
    driver.click(driver.control(box, text="&Yes")["hwnd"])
    settings = wait_window(driver, "TFormSettings", timeout=10)
    driver.click(driver.control(settings, text="Отменить")["hwnd"])
    driver.wait_gone(settings, timeout=10)

    # Once the question is done the program is free again; No does nothing more.
    snap_drag(snap, 200, 200, 260, 240)
    box = wait_window(driver, "TMessageForm", timeout=30)
    driver.click(driver.control(box, text="&No")["hwnd"])
    driver.wait_gone(box, timeout=10)
    time.sleep(0.5)
    assert find(driver, "TFormSettings", visible=True) is None
    snap.show_overlay()


def test_no_capture_while_the_result_window_is_open(workdir, wine, driver, snap_ini, service):
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    snap_drag(snap, 200, 200, 260, 240)
    res = wait_window(driver, "TFormSentRes", timeout=30)
    for _ in range(2):
        snap.tray_click()
        time.sleep(0.7)
        assert not snap.overlay_visible()
    driver.close(res)
    driver.wait_gone(res, timeout=10)
    snap.show_overlay()
    assert len(service.requests) == 1


def test_selections_that_capture_nothing(workdir, wine, driver, snap_ini, service):
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    cases = [
        ("press and release at one point", ["move:300,300", "ldown", "lup"]),
        ("9 x 9", ["move:300,300", "ldown", "move:305,305", "move:309,309", "lup"]),
        ("100 wide, 0 high", ["move:300,300", "ldown", "move:350,300", "move:400,300", "lup"]),
        ("0 wide, 100 high", ["move:300,300", "ldown", "move:300,350", "move:300,400", "lup"]),
    ]
    for name, tokens in cases:
        snap.show_overlay()
        driver.input(*tokens)
        wait_until(lambda: not snap.overlay_visible(), 5, "the overlay to hide after " + name)
        assert find(driver, "TFormClip") is None, name

    # A right press cancels a drag; the overlay stays and the releases do nothing.
    snap.show_overlay()
    driver.input("move:300,300", "ldown", "move:400,380", "rdown", "rup", "lup", "wait:300")
    assert find(driver, "TFormClip") is None and snap.overlay_visible()
    # Esc hides the overlay.
    driver.key("ESCAPE", to=snap.overlay)
    wait_until(lambda: not snap.overlay_visible(), 5, "Esc to hide the overlay")

    time.sleep(1.5)
    assert service.requests == []
    assert not list(workdir.path.glob("*.png"))
    # Nothing left the program busy: a real selection still goes out.
    snap_drag(snap, 300, 300, 340, 330)
    assert service.wait_requests(1, timeout=30)[0].query == "f=png"


def test_one_side_of_ten_is_enough(workdir, wine, driver, snap_ini, service):
    # Nothing happens only when both sides are below 10.
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    cases = [
        ("5 x 200", ["move:300,300", "ldown", "move:302,350", "move:305,500", "lup"], (5, 200)),
        ("9 x 9", ["move:300,300", "ldown", "move:305,305", "move:309,309", "lup"], None),
        ("10 x 1", ["move:300,300", "ldown", "move:305,300", "move:310,301", "lup"], (10, 1)),
    ]
    sent = 0
    for name, tokens, size in cases:
        snap.show_overlay()
        driver.input(*tokens)
        wait_until(lambda: not snap.overlay_visible(), 5, "the overlay to hide after " + name)
        if size is None:
            time.sleep(1.5)
            assert len(service.requests) == sent, name
            assert find(driver, "TFormSentRes", visible=True) is None, name
            continue
        sent += 1
        req = service.wait_requests(sent, timeout=30)[-1]
        _, width, height, _, _ = read_png(req.file.data)
        assert (width, height) == size, name
        res = wait_window(driver, "TFormSentRes", timeout=30)
        driver.close(res)
        driver.wait_gone(res, timeout=10)
    assert len(service.requests) == 2


# Where the capture file goes and whether it stays: the folder text counts
# only while "save to folder" is ticked, and an empty one means the current
# folder.
KEEP_CASES = [
    ("ticked with an empty folder text", "1", False, True),
    ("not ticked with a folder in the text", "0", True, False),
]


@pytest.mark.parametrize("name,save_file,folder_text,kept", KEEP_CASES, ids=[c[0] for c in KEEP_CASES])
def test_keep_or_delete_the_capture_file(workdir, wine, driver, snap_ini, service, name, save_file, folder_text,
                                         kept):
    shots = workdir.path / "shots"
    shots.mkdir()
    snap_ini(picture={"Type": "PNG", "SaveFile": save_file, "SaveToDir": wine.winpath(shots) if folder_text else ""})
    snap = Snap(workdir, driver)
    snap_drag(snap, 200, 200, 260, 240)
    req = service.wait_requests(1, timeout=30)[0]
    res = wait_window(driver, "TFormSentRes", timeout=30)
    # The worker waits in the done event while the window is open: the file
    # is there, under its bare name in the current folder.
    bare = workdir.path / req.file.filename
    assert [f.name for f in workdir.path.glob("*.png")] == [bare.name]
    assert bare.read_bytes() == req.file.data
    driver.close(res)
    driver.wait_gone(res, timeout=10)
    if kept:
        time.sleep(2)
        assert bare.read_bytes() == req.file.data
    else:
        wait_until(lambda: not bare.exists(), 10, "the capture file to go")
    assert list(shots.iterdir()) == []


def test_tray_icon_clicks_menu_and_a_new_taskbar(workdir, wine, driver, write_ini):
    write_ini()
    before = len(driver.tray_icons())
    snap = Snap(workdir, driver)
    driver.wait_tray_icons(before + 1)

    # Explorer restarted: the icon is added again, once.
    driver.post(snap.tray, "reg:TaskbarCreated", 0, 0)
    time.sleep(1)
    assert len(driver.wait_tray_icons(before + 1)) == before + 1

    # A real left click on the icon starts a capture.
    driver.tray_click()
    wait_window(driver, "TFormBackground", timeout=10)
    driver.key("ESCAPE", to=snap.overlay)
    wait_until(lambda: not snap.overlay_visible(), 5, "Esc to hide the overlay")

    # The right button opens the menu at the pointer; its second item opens
    # the settings window.
    driver.tray_click(button="right")
    menu = wait_window(driver, "#32768", timeout=10)
    rect = driver.texts(menu)["rect"]
    cursor = driver.screen_info()["cursor"]
    assert abs(rect[0] - cursor[0]) <= 2 or abs(rect[2] - cursor[0]) <= 2, (rect, cursor)
    driver.key("DOWN")
    driver.key("DOWN")
    driver.key("RETURN")
    settings = wait_window(driver, "TFormSettings", timeout=10)
    # Asked again while it is open (the menu works during the modal loop): it
    # stays as it is, without an error box.
    driver.tray_click(button="right")
    wait_window(driver, "#32768", timeout=10)
    driver.key("DOWN")
    driver.key("DOWN")
    driver.key("RETURN")
    time.sleep(1)
    assert find(driver, "TMessageForm", visible=True) is None
    assert driver.texts(settings)["visible"]
    driver.click(driver.control(settings, text="Отменить")["hwnd"])
    driver.wait_gone(settings, timeout=10)


ADVANCED = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced"


def reg_value(wine):
    r = wine.run("reg", "query", ADVANCED, "/v", "EnableBalloonTips", timeout=30)
    m = re.search(r"EnableBalloonTips\s+(REG_\w+)\s+(\S*)", r.stdout)
    return (m.group(1), m.group(2)) if m else None


def test_balloon_tips_are_switched_on_only_from_a_number_0(workdir, wine, driver, write_ini):
    write_ini()
    cases = [
        (("REG_DWORD", "0"), ("REG_DWORD", "0x1")),
        (("REG_DWORD", "1"), ("REG_DWORD", "0x1")),
        (("REG_SZ", "0"), ("REG_SZ", "0")),
        (None, None),
    ]
    try:
        for stored, want in cases:
            wine.run("reg", "delete", ADVANCED, "/v", "EnableBalloonTips", "/f", timeout=30)
            if stored:
                wine.run("reg", "add", ADVANCED, "/v", "EnableBalloonTips", "/t", stored[0], "/d", stored[1], "/f",
                         timeout=30, check=True)
            snap = Snap(workdir, driver)
            assert reg_value(wine) == want, stored
            snap.proc.kill()
    finally:
        wine.run("reg", "delete", ADVANCED, "/v", "EnableBalloonTips", "/f", timeout=30)


def test_a_missing_save_folder_ends_in_the_error_box(workdir, wine, driver, snap_ini, service):
    missing = wine.winpath(workdir.path) + "\\no such folder"
    snap_ini(picture={"Type": "PNG", "SaveFile": "1", "SaveToDir": missing})
    snap = Snap(workdir, driver)
    snap_drag(snap, 200, 200, 260, 240)
    box = wait_window(driver, "TMessageForm", timeout=20)
    texts = driver.texts(box)
    assert texts["text"] == "Error"
    message = [c["text"] for c in texts["children"] if c["class"] == "Static" and c["text"]]
    want = re.escape('Cannot create file "%s\\' % missing) + NAME_RE + r'\.png"\. \S'
    assert any(re.match(want, m) for m in message), message
    # The box stands over the overlay, which is still shown.
    assert snap.overlay_visible()
    driver.click(driver.control(box, text="OK")["hwnd"])
    wait_until(lambda: not snap.overlay_visible(), 10, "the overlay to hide")
    time.sleep(1)
    assert service.requests == []
    # Not busy any more: the next capture request shows the overlay.
    snap.show_overlay()


def test_a_worker_that_cannot_start_ends_in_the_error_box(workdir, wine, driver, snap_ini, service):
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver, env={"PV_TEST_NO_THREADS": "1"})
    for _ in range(2):
        snap_drag(snap, 200, 200, 260, 240)
        box = wait_window(driver, "TMessageForm", timeout=20)
        texts = driver.texts(box)
        assert texts["text"] == "Error"
        message = [c["text"] for c in texts["children"] if c["class"] == "Static" and c["text"]]
        assert any(re.match(r"Cannot create a thread: \S", m) for m in message), message
        driver.click(driver.control(box, text="OK")["hwnd"])
        wait_until(lambda: not snap.overlay_visible(), 10, "the overlay to hide")
        # Not left busy: the next capture request shows the overlay again.
    time.sleep(1)
    assert service.requests == []


def test_esc_during_a_drag_leaves_the_selection_behind(workdir, wine, driver, snap_ini, service):
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    snap.show_overlay()
    driver.input("move:300,300", "ldown", "move:360,340", "move:420,400", "wait:200")
    # Esc with the button still down: only the overlay goes; the rubber band
    # stays where it was and the selection stays in progress.
    driver.key("ESCAPE", to=snap.overlay)
    wait_until(lambda: not snap.overlay_visible(), 5, "Esc to hide the overlay")
    band = find(driver, "TFormClip", visible=True)
    assert band and driver.texts(band)["rect"] == [300, 300, 420, 400]
    time.sleep(0.5)
    assert service.requests == []

    # The tray brings the overlay back with that selection: moves go on
    # shaping it and the release hands it over.
    snap.tray_click()
    wait_window(driver, "TFormBackground", timeout=10)
    driver.input("move:430,410", "move:440,420", "wait:200", "lup")
    req = service.wait_requests(1, timeout=30)[0]
    _, width, height, _, _ = read_png(req.file.data)
    assert (width, height) == (140, 120)
    wait_until(lambda: find(driver, "TFormClip") is None and not snap.overlay_visible(), 10,
               "the rubber band to go and the overlay to hide")


def menu(driver, downs):
    """Chooses the tray menu's item `downs` places down from the top."""
    driver.tray_click(button="right")
    wait_window(driver, "#32768", timeout=10)
    for _ in range(downs):
        driver.key("DOWN")
    driver.key("RETURN")


def exit_from_menu(snap):
    """"Выход", the fourth item (past the settings and the web site): the
    program ends at once, and cleanly: code 0 and no crash report from Wine."""
    menu(snap.driver, 4)
    try:
        code = snap.proc.wait(timeout=20)
    except TimeoutError:
        # After a crash Wine's debugger holds the process.
        pytest.fail("PVSnap still runs after the exit\n" + snap.proc.output())
    out = snap.proc.output()
    assert code == 0, out
    assert not re.search(r"(?i)unhandled|backtrace|starting debugger", out), out
    assert snap.driver.pids_of("PVSnap.exe") == []


def test_menu_items_capture_and_exit_during_an_upload(workdir, wine, driver, snap_ini, service):
    snap_ini(picture={"Type": "PNG"})
    service.push(Reply.ok(delay=20))
    snap = Snap(workdir, driver)

    # The first item, the default one, starts a capture.
    menu(driver, 1)
    wait_window(driver, "TFormBackground", timeout=10)
    driver.drag(300, 300, 340, 330, steps=8, delay_ms=20)
    service.wait_requests(1, timeout=30)
    wait_until(lambda: snap.caption().endswith("% PVSnap"), 10, "the upload to start")
    # The worker waits for the answer; the program does not wait for it.
    exit_from_menu(snap)


@pytest.fixture
def slow_link(proxy):
    """A relay in front of the stand-in proxy that passes the program's bytes
    on at 20 KiB/s: an upload through it lasts long enough to end the program
    while the worker sends."""
    link = harness.Relay(proxy.port, rate=20 * 1024, piece=2048)
    yield link
    link.close()


def test_exit_while_the_worker_sends(workdir, wine, driver, snap_ini, service, slow_link):
    # The worker is sending the body through TLS when the program ends:
    # nothing may be torn down under it.
    snap_ini(picture={"Type": "JPG", "Compression": "100"}, proxy={"Port": str(slow_link.port)})
    snap = Snap(workdir, driver)
    with driver.pattern(0, 0, 1280, 1024, kind="coords"):
        snap_drag(snap, 10, 10, 1270, 1010)
        wait_until(lambda: slow_link.passed > 65536, 60, "the body to be under way")
    percent = re.fullmatch(r"(\d+)% PVSnap", snap.caption())
    assert percent and int(percent.group(1)) < 100, snap.caption()
    exit_from_menu(snap)
    assert service.requests == [], "the upload had ended already"


def test_exit_while_the_result_window_is_open(workdir, wine, driver, snap_ini, service):
    # The worker waits in its done event; when the window closes it releases
    # its TLS objects while the process ends.
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    snap_drag(snap, 200, 200, 260, 240)
    wait_window(driver, "TFormSentRes", timeout=30)
    exit_from_menu(snap)
