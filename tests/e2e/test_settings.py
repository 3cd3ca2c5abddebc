"""The settings file and both settings windows, driven from outside.

The windows are hosted by small test programs (tests/ui/SettingsHost.cpp):
SnapSettingsHost.exe holds PVSnap's window, PostSettingsHost.exe PVPost's
(owned by the host's main form, as PVPost's main form owns it). A host's
main window "TFormHost" has a button "Open" that shows the settings window
modally and then shows "host N yes|cancel" in its caption.
"""

import shutil
import subprocess
from pathlib import Path

import pytest

import harness
from harness import wait_until

SNAP, POST = "SnapSettingsHost.exe", "PostSettingsHost.exe"

# The windows' controls in declaration order; the framework numbers a form's
# controls from 100 in that order.
SNAP_CONTROLS = [
    "StatusBar1", "GroupBox1", "RadioButtonPNG", "RadioButtonJPG", "Label1", "GroupBox2",
    "CheckBoxSaveToDir", "SpeedButton1", "CheckBoxUseProxy", "Label2", "Label3", "Label4", "Label5",
    "RzTrackBar", "Panel1", "BitBtnSave", "BitBtnCancel", "RzEditProxyIP", "RzEditProxyLogin",
    "RzEditProxyPort", "RzEditProxyPassword", "RzEditDirectory", "CheckBoxOpenBrowser",
    "RzEditBrowserPathName", "SpeedButtonBrowserPathName"]
POST_CONTROLS = [
    "StatusBar1", "GroupBox2", "CheckBoxUseProxy", "Label2", "Label3", "Label4", "Label5", "Panel1",
    "BitBtnSave", "BitBtnCancel", "RzEditProxyIP", "RzEditProxyLogin", "RzEditProxyPort",
    "RzEditProxyPassword"]

CAPTIONS = {
    "GroupBox1": "Изображение", "RadioButtonPNG": "PNG", "RadioButtonJPG": "JPG", "Label1": "Качество",
    "GroupBox2": "Параметры прокси", "CheckBoxSaveToDir": "Сохранять в папку",
    "CheckBoxUseProxy": "Использовать прокси", "Label2": "IP адрес", "Label3": "Порт",
    "Label4": "Логин", "Label5": "Пароль", "BitBtnSave": "&Сохранить", "BitBtnCancel": "Отменить",
    "CheckBoxOpenBrowser": "Открывать в браузере"}

PROXY_EDITS = ["RzEditProxyIP", "RzEditProxyPort", "RzEditProxyLogin", "RzEditProxyPassword"]

DEFAULTS = ("[Picture]\r\nType=JPG\r\nCompression=30\r\nSaveFile=\r\nSaveToDir=\r\nOpenBrowser=1\r\n"
            "BrowserName=\r\n[Proxy]\r\nUseProxy=\r\nIP=\r\nPort=\r\nLogin=\r\nPassword=\r\n")


class Host:
    """One running host program and its settings window."""

    def __init__(self, wine, folder, exe, cwd):
        self.wine, self.driver, self.exe = wine, wine.driver, exe
        before = set(self.driver.pids_of(exe))
        self.proc = wine.start(Path(folder) / exe, cwd=cwd)
        self.pid = wait_until(lambda: (set(self.driver.pids_of(exe)) - before or {None}).pop(), 20,
                              "%s to start" % exe)
        self.names = SNAP_CONTROLS if exe == SNAP else POST_CONTROLS

    def main(self, timeout=20):
        return self.driver.wait_window("TFormHost", pid=self.pid, timeout=timeout)

    def form(self):
        return wait_until(lambda: self.driver.find("TFormSettings", pid=self.pid), 10, "the settings form")

    def controls(self):
        """name -> the driver's record of that control (text, checked, enabled, pos ...)."""
        by_id = {c["id"]: c for c in self.driver.texts(self.form())["children"]}
        out = {name: by_id[100 + i] for i, name in enumerate(self.names)}
        for name, caption in CAPTIONS.items():
            if name in out:
                assert out[name]["text"] == caption, name
        return out

    def open(self):
        """Clicks the host's Open button; returns the shown settings window."""
        self.driver.click_text("Open", parent=self.main())
        return self.driver.wait_window("TFormSettings", pid=self.pid, timeout=10)

    def closed_with(self, result, openings):
        want = "host %d %s" % (openings, result)
        wait_until(lambda: self.driver.texts(self.main())["text"] == want, 10, want)

    def set(self, name, text):
        self.driver.settext(self.controls()[name]["hwnd"], text)

    def check(self, name, state):
        self.driver.check(self.controls()[name]["hwnd"], state)

    def click(self, name):
        self.driver.click(self.controls()[name]["hwnd"])


def local(wine, cyrillic, latin):
    """A text the system code page can hold (the file stays in it)."""
    return cyrillic if wine.codepage == "cp1251" else latin


def read_ini(path, wine):
    return Path(path).read_bytes().decode(wine.codepage)


@pytest.fixture
def app(wine, tmp_path):
    """A folder with both hosts; they are started from another current folder."""
    folder = tmp_path / "app"
    folder.mkdir()
    for exe in (SNAP, POST):
        src = wine.bin / exe
        if not src.is_file():
            pytest.fail("%s is not built in %s" % (exe, wine.bin))
        shutil.copy2(src, folder / exe)
    (tmp_path / "elsewhere").mkdir()
    yield folder
    subprocess.run(["chattr", "-R", "-i", str(tmp_path)], capture_output=True, timeout=30)


@pytest.fixture
def start(wine, app, tmp_path):
    hosts = []

    def run(exe):
        h = Host(wine, app, exe, cwd=tmp_path / "elsewhere")
        hosts.append(h)
        return h

    yield run
    for h in hosts:
        h.proc.kill()
        wine.driver("terminate", h.pid, check=False)


def message_box(driver, pid):
    """(hwnd, caption, text, buttons) of our message dialog shown by pid."""
    box = driver.wait_window("TMessageForm", pid=pid, timeout=15)
    t = driver.texts(box)
    texts = [c["text"] for c in t["children"] if c["class"] == "Static" and c["text"]]
    buttons = [c["text"] for c in t["children"] if c["class"] == "Button"]
    return box, t["text"], texts[0] if texts else "", buttons


@pytest.mark.parametrize("exe", [SNAP, POST])
def test_defaults_written_beside_the_program(start, app, wine, tmp_path, exe):
    h = start(exe)
    h.main()
    assert read_ini(app / "parvenza.ini", wine) == DEFAULTS
    assert not (tmp_path / "elsewhere" / "parvenza.ini").exists()
    c = h.controls()
    assert c["CheckBoxUseProxy"]["checked"] == 0
    for name in PROXY_EDITS:
        assert c[name]["text"] == "" and not c[name]["enabled"]
    assert c["RzEditProxyPassword"]["password"]
    if exe == SNAP:
        assert c["RadioButtonJPG"]["checked"] == 1 and c["RadioButtonPNG"]["checked"] == 0
        assert c["RzTrackBar"]["pos"] == 30 and c["RzTrackBar"]["enabled"]
        assert (c["RzTrackBar"]["min"], c["RzTrackBar"]["max"]) == (0, 100)
        assert c["CheckBoxOpenBrowser"]["checked"] == 1 and c["CheckBoxSaveToDir"]["checked"] == 0
        assert c["RzEditDirectory"]["readonly"] and not c["RzEditDirectory"]["enabled"]
        assert c["RzEditBrowserPathName"]["enabled"]


# One file per case; what PVSnap's window shows after loading it.
LOAD_CASES = [
    ("exact JPG", {"Type": "JPG", "Compression": "0x1E", "OpenBrowser": "2"},
     {"jpg": 1, "quality": 30, "browser": 1}),
    ("lower-case jpg", {"Type": "jpg", "Compression": "$1E", "OpenBrowser": "yes"},
     {"jpg": 0, "quality": 30, "browser": 1}),
    ("PNG keeps its quality", {"Type": "PNG", "Compression": "55", "OpenBrowser": "0"},
     {"jpg": 0, "quality": 55, "browser": 0}),
    ("empty type", {"Type": "", "Compression": "abc"}, {"jpg": 0, "quality": 30}),
    ("missing type", {"Type": None, "Compression": ""}, {"jpg": 1, "quality": 30}),
    ("quality above the range", {"Compression": "250"}, {"jpg": 1, "quality": 100}),
    ("negative quality", {"Compression": "-5"}, {"jpg": 1, "quality": 0}),
]


@pytest.mark.parametrize("name,picture,want", LOAD_CASES, ids=[c[0] for c in LOAD_CASES])
def test_load_rules(start, app, wine, name, picture, want):
    (app / "parvenza.ini").write_bytes(harness.ini_text(picture, {"UseProxy": "", "IP": "h"}).encode(wine.codepage))
    h = start(SNAP)
    h.main()
    c = h.controls()
    assert c["RadioButtonJPG"]["checked"] == want["jpg"]
    assert c["RadioButtonPNG"]["checked"] == 1 - want["jpg"]
    assert c["RzTrackBar"]["pos"] == want["quality"]
    assert c["RzTrackBar"]["enabled"] == bool(want["jpg"])
    if "browser" in want:
        assert c["CheckBoxOpenBrowser"]["checked"] == want["browser"]
    assert c["CheckBoxUseProxy"]["checked"] == 0  # UseProxy as the defaults write it
    assert c["RzEditProxyIP"]["text"] == "h" and not c["RzEditProxyIP"]["enabled"]


def test_interlocks_and_a_save_with_enter(start, app, wine, screenshot):
    folder, login = local(wine, "C:\\Снимки", "C:\\Bilder"), local(wine, "Иван", "Jörg")
    (app / "parvenza.ini").write_bytes(harness.ini_text(
        {"Type": "PNG", "Compression": "250", "SaveFile": "0", "SaveToDir": folder},
        {"UseProxy": "0", "IP": "proxy.local", "Port": "3128", "Login": login}).encode(wine.codepage))
    h = start(SNAP)
    form = h.open()
    c = h.controls()
    assert not c["RzTrackBar"]["enabled"] and c["RzTrackBar"]["pos"] == 100
    assert c["RzEditDirectory"]["text"] == folder and not c["RzEditDirectory"]["enabled"]
    assert [c[n]["enabled"] for n in PROXY_EDITS] == [False] * 4
    assert c["RzEditProxyLogin"]["text"] == login

    h.check("RadioButtonJPG", True)
    wait_until(lambda: h.controls()["RzTrackBar"]["enabled"], 5, "track bar enabled")
    assert h.controls()["RadioButtonPNG"]["checked"] == 0
    h.check("RadioButtonPNG", True)
    wait_until(lambda: not h.controls()["RzTrackBar"]["enabled"], 5, "track bar disabled")

    h.check("CheckBoxUseProxy", True)
    wait_until(lambda: all(h.controls()[n]["enabled"] for n in PROXY_EDITS), 5, "proxy boxes enabled")
    h.set("RzEditProxyPassword", "Секрет 1")
    h.check("CheckBoxUseProxy", False)
    wait_until(lambda: not any(h.controls()[n]["enabled"] for n in PROXY_EDITS), 5, "proxy boxes disabled")

    h.check("CheckBoxSaveToDir", True)
    wait_until(lambda: h.controls()["RzEditDirectory"]["enabled"], 5, "folder box enabled")
    assert h.controls()["SpeedButton1"]["enabled"]
    h.check("CheckBoxSaveToDir", False)
    wait_until(lambda: not h.controls()["RzEditDirectory"]["enabled"], 5, "folder box disabled")
    h.check("CheckBoxOpenBrowser", False)
    c = h.controls()
    assert c["RzEditBrowserPathName"]["enabled"] and c["SpeedButtonBrowserPathName"]["enabled"]
    h.set("RzEditBrowserPathName", "C:\\Program Files\\b.exe")
    screenshot("snap-settings")

    h.driver.key("RETURN", to=form)
    h.closed_with("yes", 1)
    text = read_ini(app / "parvenza.ini", wine)
    assert "Секрет" not in text
    assert text.startswith(
        "[Picture]\r\nType=PNG\r\nCompression=100\r\nSaveFile=0\r\nSaveToDir=%s\r\nOpenBrowser=0\r\n"
        "BrowserName=C:\\Program Files\\b.exe\r\n[Proxy]\r\nUseProxy=0\r\nIP=proxy.local\r\nPort=3128\r\n"
        "Login=%s\r\nPassword=" % (folder, login))
    stored = text.split("Password=")[1].split("\r\n")[0]
    assert stored and all(ch in "0123456789ABCDEF" for ch in stored)


def test_cancel_keeps_the_edits_for_the_next_opening(start, app, wine):
    (app / "parvenza.ini").write_bytes(harness.ini_text({}, {"UseProxy": "1", "IP": "old.host"}).encode(wine.codepage))
    before = (app / "parvenza.ini").read_bytes()
    h = start(SNAP)
    form = h.open()
    h.set("RzEditProxyIP", "edited.host")
    h.click("BitBtnCancel")
    h.closed_with("cancel", 1)
    assert (app / "parvenza.ini").read_bytes() == before
    assert h.controls()["RzEditProxyIP"]["text"] == "edited.host"  # the live setting

    form = h.open()
    assert h.controls()["RzEditProxyIP"]["text"] == "edited.host"
    h.check("RadioButtonPNG", True)
    h.driver.key("ESCAPE", to=form)
    h.closed_with("cancel", 2)
    assert (app / "parvenza.ini").read_bytes() == before

    form = h.open()
    assert h.controls()["RadioButtonPNG"]["checked"] == 1
    h.driver.close(form)  # the close box cancels too
    h.closed_with("cancel", 3)
    assert (app / "parvenza.ini").read_bytes() == before

    h.open()
    h.click("BitBtnSave")
    h.closed_with("yes", 4)
    text = read_ini(app / "parvenza.ini", wine)
    assert "IP=edited.host\r\n" in text and "Type=PNG\r\n" in text


def test_password_is_stored_protected_and_shared(start, app, wine, screenshot):
    ini = app / "parvenza.ini"
    ini.write_bytes(harness.ini_text({"Type": "PNG"}, {"Password": "by-hand pw"}).encode(wine.codepage))
    snap = start(SNAP)
    snap.open()
    assert snap.controls()["RzEditProxyPassword"]["text"] == "by-hand pw"  # a plain value is read
    snap.click("BitBtnSave")
    snap.closed_with("yes", 1)
    first = read_ini(ini, wine).split("Password=")[1].split("\r\n")[0]
    assert first and "by-hand" not in first and first != "by-hand pw".encode().hex().upper()

    post = start(POST)
    form = post.open()
    c = post.controls()
    assert c["RzEditProxyPassword"]["text"] == "by-hand pw"  # read back by the other program
    assert c["CheckBoxUseProxy"]["checked"] == 1 and c["RzEditProxyIP"]["text"] == "127.0.0.1"
    screenshot("post-settings")
    post.set("RzEditProxyPassword", "новый пароль")
    post.driver.key("RETURN", to=form)
    post.closed_with("yes", 1)
    text = read_ini(ini, wine)
    assert "новый" not in text and "Type=PNG\r\n" in text

    snap.proc.kill()
    again = start(SNAP)
    again.main()
    assert again.controls()["RzEditProxyPassword"]["text"] == "новый пароль"


def test_save_in_pvpost_leaves_the_picture_section(start, app, wine):
    ini = app / "parvenza.ini"
    ini.write_bytes(("; kept\r\n[Picture]\r\nType=jpg\r\nCompression=0x1E\r\nodd line\r\nSaveFile=1\r\n"
                     "[Proxy]\r\nUseProxy=\r\nIP=a\r\n[Other]\r\nX=1\r\n").encode(wine.codepage))
    h = start(POST)
    h.open()
    h.check("CheckBoxUseProxy", True)
    h.set("RzEditProxyIP", "b")
    h.set("RzEditProxyPort", "8080")
    h.click("BitBtnSave")
    h.closed_with("yes", 1)
    text = read_ini(ini, wine)
    assert text.startswith("; kept\r\n[Picture]\r\nType=jpg\r\nCompression=0x1E\r\nodd line\r\nSaveFile=1\r\n"
                           "[Proxy]\r\nUseProxy=1\r\nIP=b\r\nPort=8080\r\nLogin=\r\nPassword=\r\n[Other]\r\nX=1\r\n")


@pytest.mark.parametrize("exe", [SNAP, POST])
def test_defaults_that_cannot_be_written(start, app, wine, screenshot, exe):
    (app / "parvenza.ini").mkdir()  # a folder in the file's place: every write fails
    h = start(exe)
    box, caption, text, buttons = message_box(h.driver, h.pid)
    assert caption == Path(exe).stem  # the application's title
    assert text == "Unable to write to %s\\parvenza.ini." % wine.winpath(app)
    assert buttons == ["OK"]
    screenshot("error-box")
    h.driver.click_text("OK", parent=box)
    h.main()
    c = h.controls()  # the design values
    assert c["CheckBoxUseProxy"]["checked"] == 0
    for name in PROXY_EDITS:
        assert c[name]["text"] == "" and c[name]["enabled"]
    if exe == SNAP:
        assert c["RadioButtonJPG"]["checked"] == 0 and c["RadioButtonPNG"]["checked"] == 0
        assert c["RzTrackBar"]["pos"] == 30 and c["RzTrackBar"]["enabled"]
        assert c["CheckBoxOpenBrowser"]["checked"] == 0 and c["CheckBoxSaveToDir"]["checked"] == 0
        for name in ("RzEditDirectory", "RzEditBrowserPathName"):
            assert c[name]["text"] == "" and c[name]["enabled"]


@pytest.mark.parametrize("exe", [SNAP, POST])
def test_failed_save_shows_the_path_and_closes(start, app, wine, exe):
    ini = app / "parvenza.ini"
    ini.write_bytes(harness.ini_text({}, {"IP": "old"}).encode(wine.codepage))
    before = ini.read_bytes()
    h = start(exe)
    h.open()
    h.set("RzEditProxyIP", "new")
    # The system refuses every change of the file from now on (also to root).
    subprocess.run(["chattr", "+i", str(ini)], check=True, timeout=30)
    h.click("BitBtnSave")
    box, caption, text, _ = message_box(h.driver, h.pid)
    assert text == "Unable to write to %s\\parvenza.ini." % wine.winpath(app)
    h.driver.click_text("OK", parent=box)
    h.closed_with("yes", 1)  # the modal result was set before the handler ran
    assert ini.read_bytes() == before
    assert h.controls()["RzEditProxyIP"]["text"] == "new"


def test_second_modal_request_is_refused(start, app, wine):
    h = start(SNAP)
    form = h.open()
    h.set("RzEditProxyLogin", "typed")
    h.driver.click_text("Open", parent=h.main())  # as the tray menu can while the window is open
    box, caption, text, _ = message_box(h.driver, h.pid)
    assert (caption, text) == ("SnapSettingsHost", "Cannot make a visible window modal.")
    h.driver.click_text("OK", parent=box)
    h.driver.wait_gone(box)
    assert h.driver.texts(form)["visible"]
    assert h.controls()["RzEditProxyLogin"]["text"] == "typed"
    h.click("BitBtnCancel")
    h.closed_with("cancel", 1)


def test_hints(start, app, wine, screenshot):
    h = start(SNAP)
    h.open()
    c = h.controls()
    for name, hint in (("CheckBoxUseProxy", "Включить использовать  Прокси-сервера для  подключения к Интернет"),
                       ("RadioButtonJPG", "Формат изображения")):
        r = c[name]["rect"]
        h.driver.move(r[0] + 5, (r[1] + r[3]) // 2)
        wait_until(lambda: any(w["class"] == "tooltips_class32" and w["visible"] and w["text"] == hint
                               for w in h.driver.windows(pid=h.pid)), 10, "hint of " + name)
    screenshot("hint")
    h.driver.move(5, 1000)


def test_pickers(start, app, wine, tmp_path, screenshot):
    h = start(SNAP)
    form = h.open()
    h.set("RzEditDirectory", "C:\\kept")
    h.click("SpeedButton1")
    dlg = h.driver.wait_window("#32770", pid=h.pid, timeout=10)
    assert "Укажите папку для сохранения файлов снимков" in [c["text"] for c in h.driver.texts(dlg)["children"]]
    screenshot("folder-picker")
    h.driver.close(dlg)  # cancelled: nothing changes
    h.driver.wait_gone(dlg)
    assert h.controls()["RzEditDirectory"]["text"] == "C:\\kept"

    browser = tmp_path / "elsewhere" / "браузер.exe"
    browser.write_bytes(b"MZ")
    h.click("SpeedButtonBrowserPathName")
    dlg = h.driver.wait_window("#32770", pid=h.pid, timeout=10)
    edit = [c for c in h.driver.texts(dlg)["children"] if c["class"] == "Edit" and c["visible"]][0]
    h.driver.settext(edit["hwnd"], wine.winpath(browser))
    h.driver.key("RETURN", to=dlg)
    h.driver.wait_gone(dlg)
    wait_until(lambda: h.controls()["RzEditBrowserPathName"]["text"] == wine.winpath(browser), 10,
               "the picked browser")
    h.driver.close(form)
    h.closed_with("cancel", 1)


PICKERS = ["SpeedButton1", "SpeedButtonBrowserPathName"]


def test_enter_saves_after_a_picker(start, app, wine):
    # The pickers never keep the focus: after either one Enter is the save,
    # not another picker.
    h = start(SNAP)
    for n, picker in enumerate(PICKERS, 1):
        form = h.open()
        h.set("RzEditProxyLogin", "after-%d" % n)
        h.driver.click(h.controls()[picker]["hwnd"], mouse=True)
        dlg = h.driver.wait_window("#32770", pid=h.pid, timeout=10)
        h.driver.close(dlg)
        h.driver.wait_gone(dlg)
        h.driver.key("RETURN", to=form)
        h.closed_with("yes", n)
        assert "Login=after-%d\r\n" % n in read_ini(app / "parvenza.ini", wine)


def test_tab_passes_over_the_pickers(start, app, wine):
    h = start(SNAP)
    form = h.open()
    c = h.controls()
    name_of = {v["hwnd"]: k for k, v in c.items()}
    seen = []
    for _ in range(len(c)):
        h.driver.key("TAB", to=form)
        seen.append(name_of.get(h.driver.texts(form)["focus"]))
    assert not set(PICKERS) & set(seen), seen
    assert {"RzEditBrowserPathName", "CheckBoxUseProxy", "BitBtnSave", "BitBtnCancel"} <= set(seen), seen
    # From a check box Enter goes to the save button.
    wait_until(lambda: h.driver.key("TAB", to=form) or
               name_of.get(h.driver.texts(form)["focus"]) == "CheckBoxOpenBrowser", 20, "the check box")
    h.driver.key("RETURN", to=form)
    h.closed_with("yes", 1)


def test_pvpost_interlock_cancel_and_save(start, app, wine):
    ini = app / "parvenza.ini"
    login = local(wine, "Иван", "Jörg")
    ini.write_bytes(harness.ini_text(
        {"Type": "PNG", "Compression": "77"},
        {"UseProxy": "0", "IP": "old.host", "Port": "3128", "Login": "", "Password": ""}).encode(wine.codepage))
    before = ini.read_bytes()
    h = start(POST)
    form = h.open()
    c = h.controls()
    assert c["CheckBoxUseProxy"]["checked"] == 0
    assert [c[n]["enabled"] for n in PROXY_EDITS] == [False] * 4
    assert c["RzEditProxyIP"]["text"] == "old.host" and c["RzEditProxyPort"]["text"] == "3128"

    h.check("CheckBoxUseProxy", True)
    wait_until(lambda: all(h.controls()[n]["enabled"] for n in PROXY_EDITS), 5, "proxy boxes enabled")
    c = h.controls()
    assert all(c[n]["enabled"] for n in ("CheckBoxUseProxy", "Label2", "Label3", "Label4", "Label5"))
    h.set("RzEditProxyIP", "new.host")
    h.set("RzEditProxyPort", "8080")
    h.set("RzEditProxyLogin", login)
    h.set("RzEditProxyPassword", "пароль 2")
    h.driver.key("ESCAPE", to=form)
    h.closed_with("cancel", 1)
    assert ini.read_bytes() == before

    # The cancelled edits are still the window's; off keeps the texts, and
    # a save writes them from the disabled boxes.
    form = h.open()
    assert h.controls()["RzEditProxyIP"]["text"] == "new.host"
    h.check("CheckBoxUseProxy", False)
    wait_until(lambda: not any(h.controls()[n]["enabled"] for n in PROXY_EDITS), 5, "proxy boxes disabled")
    c = h.controls()
    assert [c[n]["text"] for n in PROXY_EDITS] == ["new.host", "8080", login, "пароль 2"]
    h.driver.key("RETURN", to=form)
    h.closed_with("yes", 2)
    text = read_ini(ini, wine)
    picture, proxy = text.split("[Proxy]\r\n")
    assert picture.strip() == before.decode(wine.codepage).split("[Proxy]")[0].strip()
    assert proxy.startswith("UseProxy=0\r\nIP=new.host\r\nPort=8080\r\nLogin=%s\r\nPassword=" % login)
    assert "пароль" not in text

    h.proc.kill()
    again = start(POST)
    again.main()
    c = again.controls()
    assert c["CheckBoxUseProxy"]["checked"] == 0
    assert [c[n]["text"] for n in PROXY_EDITS] == ["new.host", "8080", login, "пароль 2"]
    assert not any(c[n]["enabled"] for n in PROXY_EDITS)
