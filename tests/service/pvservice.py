"""Stand-in Parvenza service: a local HTTPS server that records every byte it
receives and answers as the test scripts it.

    svc = Service(certs).start()
    svc.push(Reply.ok("https://parvenza.net/x.png"), Reply(status=500))
    ... the program posts ...
    req = svc.wait_requests(1)[0]
    svc.stop()

Replies are taken from the queue in order, one per request; when the queue
is empty `default` answers (a 200 with a link for the two endpoints, 404 for
anything else). A reply may also be a callable taking the Request.
"""

import hashlib
import http
import itertools
import ssl
import time
from dataclasses import dataclass, field

import pvhttp

ENDPOINTS = ("/pvgrab/scrip.php", "/app.php")


@dataclass
class Reply:
    """What the service does with one request. Fields apply in this order:
    read_body, close_without_answer, delay, then the answer bytes (raw, or
    built from status/headers/body), cut at stop_after, then the close."""

    status: int = 200
    reason: str = None  # None: the standard phrase
    version: str = "HTTP/1.1"
    headers: list = field(default_factory=list)  # extra (name, value) after the built ones
    body: bytes = b""
    content_type: str = "text/html"  # None: no Content-Type
    length: object = "auto"  # "auto": Content-Length of the body; None: none (close ends it); int: that value
    chunked: object = False  # True: one chunk; list of ints: chunk sizes (rest in a last chunk)
    raw: bytes = None  # exact answer bytes instead of everything above
    delay: float = 0.0  # before the first answer byte
    pause_after_head: float = 0.0  # between the head and the body (separate writes)
    read_body: bool = True  # False: answer as soon as the head is in
    close_without_answer: bool = False  # close after reading the request, send nothing
    stop_after: int = None  # send only this many answer bytes, then close
    close_notify: bool = True  # send TLS close_notify before closing
    linger: float = 0.0  # keep the connection open this long after the answer

    def __post_init__(self):
        if isinstance(self.body, str):
            self.body = self.body.encode("utf-8")
        if isinstance(self.raw, str):
            self.raw = self.raw.encode("latin-1")

    # Common answers.
    @classmethod
    def ok(cls, text="https://parvenza.net/i/0001.png", **kw):
        return cls(status=200, body=text, **kw)

    @classmethod
    def status_only(cls, status, body=b"", **kw):
        return cls(status=status, body=body, **kw)

    @classmethod
    def redirect(cls, status=302, location="https://parvenza.net/elsewhere", **kw):
        return cls(status=status, headers=[("Location", location)], body=b"moved", **kw)

    @classmethod
    def empty(cls, **kw):
        """200 with Content-Length: 0."""
        return cls(status=200, body=b"", **kw)

    @classmethod
    def no_length(cls, text, **kw):
        """200 without a length, ended by the close."""
        return cls(status=200, body=text, length=None, version="HTTP/1.0", **kw)

    @classmethod
    def chunks(cls, text, sizes=None, **kw):
        return cls(status=200, body=text, chunked=sizes or True, length=None, **kw)

    @classmethod
    def long_header(cls, size=20000, status=200, **kw):
        return cls(status=status, headers=[("X-Long", "a" * size)], body=b"x", **kw)

    @classmethod
    def drop(cls, **kw):
        """Close without any answer."""
        return cls(close_without_answer=True, **kw)

    def bytes(self):
        if self.raw is not None:
            return self.raw, b""
        reason = self.reason
        if reason is None:
            try:
                reason = http.HTTPStatus(self.status).phrase
            except ValueError:
                reason = "Unknown"
        lines = ["%s %d %s" % (self.version, self.status, reason)]
        if self.content_type is not None:
            lines.append("Content-Type: " + self.content_type)
        body = self.body
        if self.chunked:
            lines.append("Transfer-Encoding: chunked")
            body = encode_chunked(body, self.chunked)
        elif self.length == "auto":
            lines.append("Content-Length: %d" % len(body))
        elif self.length is not None:
            lines.append("Content-Length: %d" % self.length)
        if self.length is None and not self.chunked:
            lines.append("Connection: close")
        for n, v in self.headers:
            lines.append("%s: %s" % (n, v))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        return head, body


def encode_chunked(body, sizes):
    out = b""
    pos = 0
    if sizes is True:
        sizes = [len(body)] if body else []
    for n in sizes:
        piece = body[pos:pos + n]
        if not piece:
            break
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
        pos += len(piece)
    if pos < len(body):
        out += b"%x\r\n" % (len(body) - pos) + body[pos:] + b"\r\n"
    return out + b"0\r\n\r\n"


@dataclass
class Connection:
    """One TCP connection to the service and everything seen on it."""

    id: int
    peer: tuple
    started: float
    sni: str = None  # server name from the ClientHello; None when none was sent
    tls_version: str = None
    cipher: tuple = None
    session_reused: bool = None
    handshake_error: str = None
    raw: bytes = b""  # every decrypted byte received, in order (up to the record limit)
    raw_len: int = 0  # all bytes received, also past the record limit
    request: pvhttp.Request = None
    reply: object = None  # the Reply used
    sent: bytes = b""  # answer bytes actually sent
    error: str = None  # read/write error after the handshake
    client_closed: bool = False  # the client closed before the request was complete
    done: bool = False


def default_reply(service_host):
    """200 with a new link per upload to the two endpoints: .../i/0001.png, 0002 ..."""
    count = itertools.count(1)

    def answer(req):
        if req.method == "POST" and req.path in ENDPOINTS:
            ext = "png" if "f=png" in req.query else "jpg" if "f=jpg" in req.query else "bin"
            return Reply.ok("https://%s/i/%04d.%s" % (service_host, next(count), ext))
        return Reply(status=404, body=b"not found")

    return answer


class Service(pvhttp.Server):
    """The HTTPS stand-in. cert: "server" (valid), "otherhost", "untrusted",
    "selfsigned". tls_max/tls_min: ssl.TLSVersion limits of the server."""

    name = "pvservice"
    where = "the service"
    connection = Connection

    def __init__(self, certs, cert="server", lifetime=600.0, read_timeout=60.0,
                 tls_min=None, tls_max=None, default=None, record_limit=None):
        """record_limit: keep at most this many bytes of each connection's
        raw stream and request body (for huge uploads); the totals and the
        body's SHA-256 are always kept."""
        super().__init__(lifetime, read_timeout)
        self.certs = certs
        self.record_limit = record_limit
        self.default = default or default_reply(certs.service_host)
        self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        crt, key = certs.leaf(cert)
        self._ctx.load_cert_chain(str(crt), str(key))
        if tls_min:
            self._ctx.minimum_version = tls_min
        if tls_max:
            self._ctx.maximum_version = tls_max
        self._ctx.sni_callback = self._on_sni
        self._sni = {}

    # Scripting.
    def pending(self):
        with self._lock:
            return len(self._queue)

    def url(self, path="/app.php", host="localhost"):
        return "https://%s:%d%s" % (host, self.port, path)

    # Records.
    @property
    def requests(self):
        return [c.request for c in self.conns.snapshot() if c.request is not None and c.request.body_complete]

    def wait_requests(self, n=1, timeout=30.0):
        """The first n complete requests (head and body read)."""
        self.conns.wait(lambda cs: sum(1 for c in cs if c.request and c.request.body_complete) >= n,
                        timeout, "%d request(s) at the service" % n)
        return self.requests[:n]

    def _on_sni(self, sslsock, name, ctx):
        self._sni[id(sslsock)] = name

    def _take_reply(self, req):
        with self._lock:
            r = self._queue.pop(0) if self._queue else self.default
        return r(req) if callable(r) else r

    def _serve(self, raw_sock, conn):
        deadline = time.monotonic() + self.read_timeout
        s = None
        try:
            raw_sock.settimeout(self.read_timeout)
            s = self._ctx.wrap_socket(raw_sock, server_side=True, do_handshake_on_connect=False)
            try:
                s.do_handshake()
            except (ssl.SSLError, OSError) as e:
                conn.handshake_error = str(e) or type(e).__name__
                return
            conn.sni = self._sni.pop(id(s), None)
            conn.tls_version = s.version()
            conn.cipher = s.cipher()
            conn.session_reused = s.session_reused
            self.conns.changed()

            limit = self.record_limit
            raw = conn.raw = bytearray()  # made bytes when the connection ends

            def recv():
                chunk = pvhttp.recv_until(s, deadline, 262144)
                conn.raw_len += len(chunk)
                if limit is None or len(raw) < limit:
                    raw.extend(chunk if limit is None else chunk[: limit - len(raw)])
                return chunk

            head, rest = pvhttp.read_head(recv)
            if head is None:
                conn.client_closed = True
                return
            req = pvhttp.request_from_head(head)
            conn.request = req
            reply = self._take_reply(req)
            conn.reply = reply
            length = req.content_length or 0
            if reply.read_body and (req.header("Expect") or "").lower() == "100-continue":
                s.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            body = bytearray(rest[:length] if limit is None else rest[: min(length, limit)])
            digest = hashlib.sha256(rest[:length])
            got = min(len(rest), length)
            if reply.read_body:
                while got < length:
                    chunk = recv()
                    if not chunk:
                        conn.client_closed = True
                        break
                    piece = chunk[: length - got]
                    got += len(piece)
                    digest.update(piece)
                    if limit is None or len(body) < limit:
                        body.extend(piece if limit is None else piece[: limit - len(body)])
            else:
                body = bytearray(rest)
            req.body = bytes(body)
            req.body_len = got if reply.read_body else len(rest)
            req.body_sha256 = digest.hexdigest()
            req.body_complete = got >= length
            self.conns.changed()
            self._answer(s, conn, reply)
        except (OSError, pvhttp.HeadTooLarge, ValueError) as e:
            conn.error = "%s: %s" % (type(e).__name__, e)
        finally:
            conn.raw = bytes(conn.raw)
            conn.done = True
            if s is not None and conn.reply is not None and conn.reply.close_notify and not conn.error:
                try:
                    s.settimeout(2)
                    s.unwrap()
                except (OSError, ValueError, ssl.SSLError):
                    pass
            try:
                (s or raw_sock).close()
            except OSError:
                pass
            self.conns.changed()

    def _answer(self, s, conn, reply):
        if reply.close_without_answer:
            return
        if reply.delay:
            time.sleep(reply.delay)
        head, body = reply.bytes()
        limit = reply.stop_after
        for piece, pause in ((head, reply.pause_after_head), (body, 0)):
            if limit is not None:
                piece = piece[: max(0, limit - len(conn.sent))]
            if piece:
                s.sendall(piece)
                conn.sent += piece
            if pause:
                time.sleep(pause)
        if reply.linger:
            time.sleep(reply.linger)
