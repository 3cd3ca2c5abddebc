"""pytest fixtures of the end-to-end rig; README.md beside this file lists them."""

import os
import re
import subprocess
import time
from pathlib import Path

import pytest

import harness
from harness import BUILD, OUTPUT, Wine, Workdir, ini_text

import pvcerts  # noqa: E402  (tests/service, put on sys.path by harness)
import pvproxy
import pvservice


def _free_display():
    for n in range(120, 220):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise RuntimeError("no free X display")


@pytest.fixture(scope="session")
def wine_env():
    """The environment for Wine. Normally scripts/test.sh has started the
    display and the wineserver; run by hand without DISPLAY, the rig starts
    its own Xvfb + xcompmgr. The prefix is made when it is missing."""
    env = harness.wine_environment(os.environ)
    own = []
    if not env.get("DISPLAY"):
        n = _free_display()
        own.append(subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        harness.wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), 10, "Xvfb")
        env["DISPLAY"] = ":%d" % n
        own.append(subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    harness.prepare_prefix(env)
    if own:
        harness.run_to_files(["wineserver", "-p"], env, timeout=60)
    yield env
    if own:
        harness.run_to_files(["wineserver", "-k"], env, timeout=60)
        for p in reversed(own):
            p.terminate()
            p.wait(timeout=10)


@pytest.fixture(scope="session")
def wine_session(wine_env):
    w = Wine(wine_env)
    if not (w.bin / "pvdriver.exe").is_file():
        pytest.fail("pvdriver.exe is not built in %s" % w.bin)
    # The first window program in a fresh wineserver starts Wine's desktop
    # process, and calls made until it runs can fail or hang: wait for it once.
    def desktop_ready():
        try:
            return w.run("pvdriver.exe", "window-list", timeout=20).returncode == 0
        except TimeoutError:
            return False

    harness.wait_until(desktop_ready, 120, "Wine's desktop process", interval=1)
    return w


@pytest.fixture
def wine(wine_session, request):
    """The Wine object of this test: run/start programs, `wine.driver`.
    Programs started through it, and our own programs (PVSnap, PVPost,
    pkzip25, pvdriver) that appeared during the test, are ended afterwards."""
    w = wine_session
    before = {p["pid"] for p in w.driver.procs()}
    yield w
    w.kill_started()
    for p in w.driver.procs():
        if p["pid"] not in before and p["exe"].lower() in harness.OWN_EXES | _extra_exes(request):
            w.driver("terminate", p["pid"], check=False)


def _extra_exes(request):
    m = request.node.get_closest_marker("own_exes")
    return {e.lower() for e in m.args} if m else set()


def pytest_configure(config):
    config.addinivalue_line("markers", "own_exes(*names): more .exe names a test's clean-up may end")


@pytest.fixture
def driver(wine):
    """Shortcut for wine.driver."""
    return wine.driver


@pytest.fixture(scope="session")
def certs():
    """The test CA and server certificates (made once per build tree)."""
    return pvcerts.make_certs(BUILD / "test-certs", harness.SERVICE_HOST)


@pytest.fixture(scope="session")
def ca_installed(wine_session, certs):
    """Adds the test CA to the prefix's local-machine ROOT store (once) and
    checks that the store the programs open shows it."""
    want = subprocess.run(["openssl", "x509", "-in", str(certs.ca_pem), "-noout", "-fingerprint", "-sha1"],
                          capture_output=True, text=True, timeout=30, check=True).stdout
    sha1 = re.sub(r"[^0-9a-f]", "", want.split("=", 1)[1].lower())
    d = wine_session.driver
    if not any(r["sha1"] == sha1 for r in d.roots()):
        d.addroot(certs.ca_der)
        if not any(r["sha1"] == sha1 for r in d.roots()):
            pytest.fail("the test CA does not show in the prefix's ROOT store")
    return certs


@pytest.fixture
def service(certs, request):
    """The stand-in service (pvservice.Service), started, stopped after the test.
    On a failed test its records go to tests-output/records/."""
    with pvservice.Service(certs) as svc:
        yield svc
        _dump_on_failure(request, "service", svc.connections)


@pytest.fixture
def proxy(service, request):
    """The stand-in proxy (pvproxy.Proxy), tunnelling to `service`."""
    with pvproxy.Proxy(target_port=service.port) as px:
        yield px
        _dump_on_failure(request, "proxy", px.connections)


@pytest.fixture
def workdir(wine, tmp_path):
    """A fresh folder with copies of PVSnap.exe, PVPost.exe, pkzip25.exe."""
    return Workdir(tmp_path / "app", wine)


@pytest.fixture(scope="session")
def russian(wine_session):
    """Extra environment for a program run on a Russian system (code page
    1251, language 0x0419): wine.run(exe, env=russian). Checked once."""
    if not harness.has_locale("ru_RU.UTF-8"):
        pytest.fail("the ru_RU.UTF-8 locale is missing on this host (scripts/setup-system.sh makes it)")
    if wine_session.codepage_of(harness.RUSSIAN) != "cp1251":
        pytest.fail("LC_ALL=ru_RU.UTF-8 does not give Wine code page 1251")
    return dict(harness.RUSSIAN)


@pytest.fixture
def write_ini(workdir, wine, request):
    """write_ini(picture={...}, proxy={...}, path=None, text=None,
    codepage=None) writes parvenza.ini (system code page, or `codepage` such
    as "cp1251" for a Russian run, CR LF) beside the programs of `workdir`,
    with UseProxy=1, IP=127.0.0.1, Port=<proxy port> unless overridden.
    Returns the path."""

    def write(picture=None, proxy=None, path=None, text=None, extra="", codepage=None):
        target = Path(path) if path else workdir.ini
        if text is None:
            px = dict(proxy or {})
            if "Port" not in px:
                px["Port"] = str(request.getfixturevalue("proxy").port)
            text = ini_text(picture, px, extra)
        target.write_bytes(text.encode(codepage or wine.codepage))
        return target

    return write


@pytest.fixture
def screenshot(wine, request):
    """screenshot(name) saves the display as tests-output/screens/<test>-<name>.png."""
    base = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)

    def shot(name="screen"):
        return wine.screenshot("%s-%s" % (base, name))

    return shot


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def _dump_on_failure(request, what, conns):
    rep = getattr(request.node, "rep_call", None)
    if rep is None or not rep.failed:
        return
    d = OUTPUT / "records"
    d.mkdir(parents=True, exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)
    with open(d / ("%s-%s.txt" % (name, what)), "w") as f:
        for c in conns:
            f.write("== connection %d at %s\n" % (c.id, time.strftime("%H:%M:%S", time.localtime(c.started))))
            for k, v in vars(c).items():
                if k != "raw":
                    f.write("  %s: %r\n" % (k, v if not isinstance(v, bytes) else v[:2000]))
            f.write("  raw (%d bytes): %r\n" % (len(c.raw), c.raw[:4000]))
