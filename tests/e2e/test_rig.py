"""Self-test of the end-to-end rig: stand-in service and proxy, the driver
under Wine, the test CA in the prefix."""

import base64
import json
import shutil
import socket
import ssl
import subprocess
import sys
import time

import pytest

import harness
from pvproxy import ProxyReply
from pvservice import Reply

BOUNDARY = "-----------031415926535897"


def multipart(name, filename, data):
    head = ("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            % (BOUNDARY, name, filename)).encode("latin-1")
    return head + data + ("\r\n--%s--\r\n" % BOUNDARY).encode()


def post_bytes(path, body, host):
    return ("POST %s HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n"
            "Host: %s\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0 Compatible"
            "\r\n\r\n" % (path, BOUNDARY, len(body), host)).encode() + body


def tls_exchange(certs, port, request, host="localhost", via_proxy=None, connect_lines=None, timeout=10):
    """Sends request over TLS (directly or through CONNECT); returns every
    answer byte until the server closes, or raises."""
    s = socket.create_connection(("127.0.0.1", via_proxy or port), timeout=timeout)
    if via_proxy:
        s.sendall(connect_lines or ("CONNECT %s:443 HTTP/1.0\r\n\r\n" % host).encode())
        head = b""
        while b"\r\n\r\n" not in head and head != b"\r\n":  # an empty first line stands for 200
            chunk = s.recv(1)
            if not chunk:
                raise ConnectionError("proxy closed: %r" % head)
            head += chunk
        if head != b"\r\n" and not head.split(b" ")[1].startswith(b"2"):
            raise ConnectionRefusedError(head.decode("latin-1"))
    ctx = ssl.create_default_context(cafile=str(certs.ca_pem))
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    t = ctx.wrap_socket(s, server_hostname=host)
    t.sendall(request)
    out = b""
    try:
        while True:
            chunk = t.recv(65536)
            if not chunk:
                break
            out += chunk
    except ssl.SSLError:
        pass  # a close without close_notify
    t.close()
    return out


# The service: each scripted answer arrives byte for byte.
ANSWERS = [
    (Reply.ok("https://x/1.png"),
     b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\n\r\nhttps://x/1.png"),
    (Reply.empty(), b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n"),
    (Reply.no_length("abc"), b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nabc"),
    (Reply.chunks("hello world", [3, 4]),
     b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"3\r\nhel\r\n4\r\nlo w\r\n4\r\norld\r\n0\r\n\r\n"),
    (Reply.redirect(302, "https://y/"),
     b"HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nContent-Length: 5\r\nLocation: https://y/\r\n\r\nmoved"),
    (Reply(status=500, content_type=None, body=b"oops"),
     b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops"),
    (Reply(raw=b"garbage\n"), b"garbage\n"),
    (Reply.drop(), b""),
    (Reply(body=b"0123456789", stop_after=69),
     b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\n01234"),
    (Reply(body=b"x", length=5), b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nx"),
]


def test_service_answers_as_scripted_and_records_the_request(service, certs):
    service.push(*[r for r, _ in ANSWERS])
    data = bytes(range(256)) * 10
    body = multipart("userfile", "my pic.png", data)
    for reply, want in ANSWERS:
        got = tls_exchange(certs, service.port, post_bytes("/pvgrab/scrip.php?f=png", body, "localhost"))
        assert got == want, reply
    long = Reply.long_header(20000)
    service.push(long)
    got = tls_exchange(certs, service.port, post_bytes("/app.php", body, "localhost"))
    assert b"X-Long: " + b"a" * 20000 + b"\r\n" in got

    reqs = service.wait_requests(len(ANSWERS) + 1)
    r = reqs[0]
    assert r.request_line == "POST /pvgrab/scrip.php?f=png HTTP/1.0"
    assert r.path == "/pvgrab/scrip.php" and r.query == "f=png"
    assert r.header_names == ["Content-Type", "Content-Length", "Host", "Accept", "Accept-Encoding", "User-Agent"]
    assert r.body == body and r.content_length == len(body)
    parts, err = r.multipart()
    assert err is None and len(parts) == 1
    assert parts[0].name == "userfile" and parts[0].filename == "my pic.png" and parts[0].data == data
    assert [n for n, _ in parts[0].headers] == ["Content-Disposition", "Content-Type", "Content-Transfer-Encoding"]
    c = service.connections[0]
    assert c.raw == post_bytes("/pvgrab/scrip.php?f=png", body, "localhost")
    assert c.tls_version == "TLSv1.2" and c.sni == "localhost"


def test_default_answer_and_delay(service, certs):
    body = multipart("uploadedfiles", "a.zip", b"PK")
    got = tls_exchange(certs, service.port, post_bytes("/app.php", body, "localhost"))
    assert got.endswith(("https://%s/i/0001.bin" % certs.service_host).encode())
    got = tls_exchange(certs, service.port, post_bytes("/nothing", body, "localhost"))
    assert got.startswith(b"HTTP/1.1 404 ")
    service.push(Reply.ok("late", delay=1.0))
    t = time.monotonic()
    assert tls_exchange(certs, service.port, post_bytes("/app.php", body, "localhost")).endswith(b"late")
    assert time.monotonic() - t >= 1.0


def test_rfc2047_file_name_is_decoded():
    import pvhttp
    koi = base64.b64encode("Снимок экрана.png".encode("koi8-r")).decode()
    part = pvhttp.Part(b"", [("Content-Disposition", 'form-data; name="userfile"; filename="=?KOI8-R?B?%s?="' % koi)],
                       b"")
    assert part.name == "userfile"
    assert part.filename == "=?KOI8-R?B?%s?=" % koi
    assert part.filename_decoded == "Снимок экрана.png"


def test_certificates_cover_the_service_host(certs):
    out = subprocess.run(["openssl", "x509", "-in", str(certs.leaf("server")[0]), "-noout", "-ext", "subjectAltName"],
                         capture_output=True, text=True, timeout=30).stdout
    assert "DNS:localhost" in out and "IP Address:127.0.0.1" in out and "DNS:" + certs.service_host in out
    for kind, host, ok in (("server", certs.service_host, True), ("otherhost", certs.service_host, False),
                           ("untrusted", certs.service_host, False), ("selfsigned", "localhost", False)):
        r = subprocess.run(["openssl", "verify", "-CAfile", str(certs.ca_pem), "-verify_hostname", host,
                            str(certs.leaf(kind)[0])], capture_output=True, text=True, timeout=30)
        assert (r.returncode == 0) == ok, (kind, r.stdout, r.stderr)


def test_proxy_tunnels_any_host_to_the_service(service, proxy, certs):
    body = multipart("userfile", "a.png", b"\x89PNG")
    got = tls_exchange(certs, service.port, post_bytes("/pvgrab/scrip.php?f=png", body, certs.service_host),
                       host=certs.service_host, via_proxy=proxy.port)
    assert got.startswith(b"HTTP/1.1 200 OK")
    assert proxy.requests[0].request_line == "CONNECT %s:443 HTTP/1.0" % certs.service_host
    assert service.wait_requests(1)[0].header("Host") == certs.service_host
    assert service.connections[0].sni == certs.service_host


def test_curl_posts_through_the_proxy(service, proxy, certs, tmp_path):
    if not shutil.which("curl"):
        pytest.skip("curl missing")
    f = tmp_path / "shot.jpg"
    f.write_bytes(b"\xff\xd8" + bytes(1000))
    r = subprocess.run(["curl", "-sS", "--cacert", str(certs.ca_pem), "-x", "http://127.0.0.1:%d" % proxy.port,
                        "-F", "userfile=@%s" % f, "https://%s/pvgrab/scrip.php?f=jpg" % certs.service_host],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "https://%s/i/0001.jpg" % certs.service_host
    assert service.wait_requests(1)[0].file.data == f.read_bytes()


def test_proxy_basic_challenge_refusal_and_script(service, proxy, certs):
    body = multipart("userfile", "a.png", b"x")
    req = post_bytes("/app.php", body, certs.service_host)
    proxy.auth = ("user", "pässword")
    with pytest.raises(ConnectionRefusedError, match="407"):
        tls_exchange(certs, service.port, req, host=certs.service_host, via_proxy=proxy.port)
    assert proxy.connections[0].answers == [407]
    auth = proxy.basic("user", "pässword")
    lines = ("CONNECT %s:443 HTTP/1.0\r\nProxy-Authorization: %s\r\n\r\n" % (certs.service_host, auth)).encode()
    assert tls_exchange(certs, service.port, req, host=certs.service_host, via_proxy=proxy.port,
                        connect_lines=lines).startswith(b"HTTP/1.1 200")
    assert proxy.requests[1].header("Proxy-Authorization") == auth
    assert service.wait_requests(1)[0].header("Proxy-Authorization") is None

    proxy.auth = None
    proxy.push(ProxyReply(raw=b"\r\n"), ProxyReply(403, body=b"no"))
    assert tls_exchange(certs, service.port, req, host=certs.service_host, via_proxy=proxy.port)
    with pytest.raises(ConnectionRefusedError, match="403"):
        tls_exchange(certs, service.port, req, host=certs.service_host, via_proxy=proxy.port)
    assert len(service.wait_requests(2)) == 2
    proxy.refuse(403)
    with pytest.raises(ConnectionRefusedError, match="403"):
        tls_exchange(certs, service.port, req, host=certs.service_host, via_proxy=proxy.port)
    time.sleep(0.3)
    assert len(service.connections) == 2


def test_servers_stop_by_themselves(certs):
    import pvproxy
    import pvservice
    svc = pvservice.Service(certs, lifetime=0.5).start()
    px = pvproxy.Proxy(target_port=svc.port, lifetime=0.5).start()
    time.sleep(1.5)
    for port in (svc.port, px.port):
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()


# Under Wine.
def test_driver_lists_windows_and_reads_a_pattern(driver, wine, screenshot):
    assert any(w["class"] == "Shell_TrayWnd" or w["class"] for w in driver.windows())
    with driver.pattern(100, 120, 300, 200, kind="coords") as pat:
        w = driver.texts(pat.hwnd)
        assert w["class"] == "PvDriverPattern" and w["visible"] and w["topmost"]
        assert w["rect"] == [100, 120, 400, 320]
        assert pat.hwnd in [x["hwnd"] for x in driver.windows(visible=True)]
        assert driver.find("PvDriverPattern", "pvdriver pattern") == pat.hwnd
        for x, y in ((100, 120), (399, 319), (357, 200)):
            assert driver.screen_pixel(x, y) == pat.rgb(x, y)
            assert harness.coords_of(driver.screen_pixel(x, y)) == (x - 100, y - 120)
        shot = screenshot("pattern")
        px = subprocess.run(["convert", str(shot), "-crop", "1x1+357+200", "-depth", "8", "txt:-"],
                            capture_output=True, text=True, timeout=30).stdout
        assert "(%d,%d,%d)" % pat.rgb(357, 200) in px.replace(" ", "")
    driver.wait_gone(pat.hwnd, timeout=5)


def test_driver_input_and_clipboard(driver, wine):
    assert driver.move(333, 444) == (333, 444)
    assert driver.screen_info()["cursor"] == [333, 444]
    driver.drag(10, 10, 200, 150, steps=5)
    assert driver.screen_info()["cursor"] == [200, 150]
    text = "Ссылка https://parvenza.net/i/1 ü"
    driver.set_clipboard(text)
    assert driver.clipboard() == text
    if shutil.which("xclip"):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=wine.env, capture_output=True, timeout=10)
        assert r.stdout.decode("utf-8") == text
    driver.set_clipboard(None)
    assert driver.clipboard() is None


def test_driver_reports_bad_usage_and_missing_windows(driver, wine):
    r = wine.run("pvdriver.exe", "no-such-command")
    assert r.returncode == 2 and "usage" in r.stderr
    assert driver.find("NoSuchClass", "-", timeout=0.2) is None
    with pytest.raises(TimeoutError):
        driver.wait_window("NoSuchClass", timeout=0.3)
    with pytest.raises(harness.DriverError):
        driver.texts(12345678)


def test_ca_is_in_the_prefix_root_store(ca_installed, driver):
    names = [r["name"] for r in driver.roots()]
    assert "Parvenza Test CA" in names
    assert "Parvenza Test CA" in [r["name"] for r in driver.roots(machine=True)]


def test_paths_and_workdir(wine, workdir, write_ini, proxy):
    win = wine.winpath(workdir.path)
    assert win[1:3] == ":\\" and wine.unixpath(win) == workdir.path
    ini = write_ini(picture={"Type": "PNG"})
    text = ini.read_bytes().decode(wine.codepage)
    assert "[Proxy]\r\nUseProxy=1\r\nIP=127.0.0.1\r\nPort=%d\r\n" % proxy.port in text
    assert text.startswith("[Picture]\r\nType=PNG\r\nCompression=30\r\n")


def test_tray_icon_click_and_callback_message(driver):
    before = len(driver.tray_icons())
    with driver.background("probe-tray", "--id", 9) as probe:
        _, hwnd, msg = probe.line(10).split()
        icons = driver.wait_tray_icons(before + 1)
        driver.tray_click(button="left")
        events = []
        while harness.WM_LBUTTONUP not in events:
            events.append(int(probe.line(5).split()[2]))
        assert [e for e in events if e != 0x0200] == [harness.WM_LBUTTONDOWN, harness.WM_LBUTTONUP]  # moves aside
        driver.tray_msg(int(hwnd), int(msg), 9, harness.WM_RBUTTONUP)
        assert probe.line(5) == "callback 9 %d" % harness.WM_RBUTTONUP
        assert len(icons) == before + 1


def test_message_box_read_and_answered(driver, screenshot):
    text = "Ошибка отправки файла на сервер. Открыть настройки?"
    with driver.background("probe-msgbox", text, "Confirm") as probe:
        box = driver.wait_window("#32770", "Confirm")
        t = driver.texts(box)
        assert text in [c["text"] for c in t["children"] if c["class"] == "Static"]
        assert {c["text"] for c in t["children"] if c["class"] == "Button"} >= {"&Yes", "&No"}
        screenshot("msgbox")
        driver.click_text("Yes", parent=box)
        assert probe.line(10) == "yes"
        driver.wait_gone(box, timeout=5)


def test_form_controls_driven_from_outside(driver, screenshot):
    with driver.background("probe-form") as probe:
        form = int(probe.line(10).split()[1])
        driver.wait_window("PvDriverFormProbe", "pvdriver form")
        edit = driver.control(form, cls="Edit")
        box = driver.control(form, text="Использовать прокси")
        assert box["checked"] == 0 and box["enabled"]

        driver.settext(edit["hwnd"], "прокси.local")
        assert probe.line(5) == "command 101 %d" % 0x300  # EN_CHANGE
        assert driver.control(form, cls="Edit")["text"] == "прокси.local"
        driver.check(box["hwnd"], True)
        assert probe.line(5) == "command 102 0"
        assert driver.control(form, id=102)["checked"] == 1

        driver.click_text("Save", parent=form)
        assert probe.line(5) == "command 103 0 check=1 text=прокси.local"

        driver.settext(edit["hwnd"], "")
        probe.line(5)
        driver.focus(form)
        r = edit["rect"]
        driver.lclick((r[0] + r[2]) // 2, (r[1] + r[3]) // 2)  # the click on Save moved the focus
        assert driver.texts(form)["focus"] == edit["hwnd"]
        driver.type("Ключ 1", to=form)
        harness.wait_until(lambda: driver.control(form, cls="Edit")["text"] == "Ключ 1", 5, "typed text")
        screenshot("form")
        driver.key("RETURN", to=form)  # the default button
        while True:
            line = probe.line(5)
            if not line.startswith("command 101"):
                break
        assert line in ("command 103 0 check=1 text=Ключ 1", "command 1 0 check=1 text=Ключ 1")
        driver.close(form)
        driver.wait_gone(form, timeout=5)


SERVE_CLIENT = r'''
import base64, http.client, json, os, socket, ssl
ctl = http.client.HTTPConnection("127.0.0.1", int(os.environ["PV_CONTROL_PORT"]), timeout=10)
def call(method, path, obj=None):
    ctl.request(method, path, body=json.dumps(obj) if obj is not None else None)
    r = ctl.getresponse()
    return r.status, json.loads(r.read())
assert call("POST", "/service/replies", [{"status": 201, "body": "made"}])[0] == 200
assert call("POST", "/service/replies", [{"bogus": 1}])[0] == 400
ctx = ssl.create_default_context(cafile=os.environ["PV_CA_PEM"])
s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(os.environ["PV_SERVICE_PORT"])), timeout=10),
                    server_hostname="localhost")
s.sendall(b"POST /app.php HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi")
answer = b""
while True:
    try:
        c = s.recv(4096)
    except ssl.SSLError:
        break
    if not c:
        break
    answer += c
assert answer.startswith(b"HTTP/1.1 201 Created") and answer.endswith(b"made"), answer
rec = call("GET", "/service/records")[1]
assert rec[0]["request"]["request_line"] == "POST /app.php HTTP/1.0"
assert base64.b64decode(rec[0]["request"]["body_b64"]) == b"hi"
print("client ok")
'''


def test_serve_process_for_other_languages(tmp_path, certs):
    client = tmp_path / "client.py"
    client.write_text(SERVE_CLIENT)
    r = subprocess.run([sys.executable, str(harness.SOURCE / "tests" / "service" / "serve.py"), "--certs",
                        str(certs.dir.parent), "--lifetime", "60", "--", sys.executable, str(client)],
                       capture_output=True, text=True, timeout=90)
    assert r.returncode == 0, r.stderr
    info = json.loads(r.stdout.splitlines()[0])
    assert {"service_port", "proxy_port", "control_port", "ca_pem", "ca_der"} <= set(info)
    assert r.stdout.splitlines()[-1] == "client ok"


def test_russian_locale_gives_code_page_1251(russian, wine):
    info = json.loads(wine.run("pvdriver.exe", "screen-info", env=russian).stdout)
    assert info["acp"] == 1251 and info["lang"] & 0x3FF == 0x19
