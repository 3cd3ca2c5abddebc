"""Stand-in HTTP proxy: CONNECT with an optional Basic challenge, scripted
refusals, a record of every byte before the tunnel, and a tunnel to the
stand-in service whatever host:port is asked.

    px = Proxy(target_port=svc.port).start()
    px.auth = ("user", "secret")       # 407 until the right Basic answer
    px.push(ProxyReply(403))           # or script the next answers
"""

import base64
import http
import select
import socket
import time
from dataclasses import dataclass, field

import pvhttp


@dataclass
class ProxyReply:
    """The proxy's answer to one CONNECT. 2xx opens the tunnel."""

    status: int = 200
    reason: str = None
    headers: list = field(default_factory=list)
    body: bytes = b""
    raw: bytes = None  # exact bytes instead (b"\r\n" is the empty first line)
    keep_open: bool = False  # after a non-2xx answer, wait for another CONNECT on this connection
    close_without_answer: bool = False

    def __post_init__(self):
        if isinstance(self.body, str):
            self.body = self.body.encode("utf-8")

    @classmethod
    def challenge(cls, scheme='Basic realm="pvproxy"', **kw):
        return cls(status=407, headers=[("Proxy-Authenticate", scheme)], body=b"auth needed", **kw)

    @property
    def opens(self):
        return self.raw is not None or 200 <= self.status < 300

    def bytes(self):
        if self.raw is not None:
            return self.raw
        reason = self.reason
        if reason is None:
            reason = "Connection established" if self.status == 200 else _phrase(self.status)
        lines = ["HTTP/1.0 %d %s" % (self.status, reason)]
        lines += ["%s: %s" % (n, v) for n, v in self.headers]
        if not (200 <= self.status < 300):
            lines.append("Content-Length: %d" % len(self.body))
            lines.append("Proxy-Connection: " + ("keep-alive" if self.keep_open else "close"))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        return head + (b"" if 200 <= self.status < 300 else self.body)


def _phrase(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


@dataclass
class ProxyConnection:
    id: int
    peer: tuple
    started: float
    raw: bytes = b""  # every byte received before the tunnel opened
    requests: list = field(default_factory=list)  # pvhttp.Request per CONNECT (or other) request
    answers: list = field(default_factory=list)  # status sent for each request
    tunnel_to: tuple = None
    up_bytes: int = 0  # client -> service through the tunnel
    down_bytes: int = 0  # service -> client
    error: str = None
    done: bool = False


class Proxy(pvhttp.Server):
    name = "pvproxy"
    where = "the proxy"
    connection = ProxyConnection

    def __init__(self, target_port=None, target_host="127.0.0.1", lifetime=600.0, read_timeout=60.0):
        super().__init__(lifetime, read_timeout)
        self.target = (target_host, target_port)
        self.auth = None  # (user, password): demand Basic until it is given
        self.challenge = 'Basic realm="pvproxy"'
        self.keep_open_on_407 = False
        self.default = None  # callable(Request) -> ProxyReply, or None for the built-in rule

    def refuse(self, status=403):
        """Answer every CONNECT from now on with `status`."""
        self.default = lambda req: ProxyReply(status, body=b"refused")
        return self

    @property
    def requests(self):
        return [r for c in self.conns.snapshot() for r in c.requests]

    def wait_requests(self, n=1, timeout=30.0):
        self.conns.wait(lambda cs: sum(len(c.requests) for c in cs) >= n, timeout,
                        "%d request(s) at the proxy" % n)
        return self.requests[:n]

    def basic(self, user, password):
        return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("latin-1")).decode()

    def _decide(self, req):
        with self._lock:
            if self._queue:
                r = self._queue.pop(0)
                return r(req) if callable(r) else r
        if self.default is not None:
            return self.default(req)
        if req.method != "CONNECT":
            return ProxyReply(501, body=b"only CONNECT")
        if self.auth is not None:
            if req.header("Proxy-Authorization") != self.basic(*self.auth):
                return ProxyReply(407, headers=[("Proxy-Authenticate", self.challenge)], body=b"auth needed",
                                  keep_open=self.keep_open_on_407)
        if self.target[1] is None:
            return ProxyReply(502, body=b"no target")
        return ProxyReply(200)

    def _serve(self, s, conn):
        deadline = time.monotonic() + self.read_timeout
        try:
            def recv():
                chunk = pvhttp.recv_until(s, deadline)
                conn.raw += chunk
                return chunk

            rest = b""
            while True:
                head, rest = pvhttp.read_head(recv, rest)
                if head is None:
                    return
                req = pvhttp.request_from_head(head)
                req.body_complete = True
                conn.requests.append(req)
                reply = self._decide(req)
                self.conns.changed()
                if reply.close_without_answer:
                    conn.answers.append(None)
                    return
                if reply.opens:
                    up = socket.create_connection(self.target, timeout=10)
                    conn.tunnel_to = self.target
                    conn.answers.append(reply.status)  # before the client can see it
                    self.conns.changed()
                    s.sendall(reply.bytes())
                    if rest:
                        up.sendall(rest)
                        conn.up_bytes += len(rest)
                    self._pump(s, up, conn)
                    return
                conn.answers.append(reply.status)
                self.conns.changed()
                s.sendall(reply.bytes())
                if not reply.keep_open:
                    return
        except (OSError, pvhttp.HeadTooLarge) as e:
            conn.error = "%s: %s" % (type(e).__name__, e)
        finally:
            conn.done = True
            try:
                s.close()
            except OSError:
                pass
            self.conns.changed()

    def _pump(self, a, b, conn):
        """Copies both ways until either side closes or the lifetime ends.
        Sends may wait long: a program can sit in a modal dialog mid-answer."""
        a.settimeout(120)
        b.settimeout(120)
        open_from = {a: True, b: True}
        try:
            while any(open_from.values()) and not self._stop.is_set() and time.monotonic() < self._deadline:
                ready, _, _ = select.select([x for x in (a, b) if open_from[x]], [], [], 0.5)
                for src in ready:
                    dst = b if src is a else a
                    data = src.recv(65536)
                    if not data:
                        open_from[src] = False
                        try:
                            dst.shutdown(socket.SHUT_WR)
                        except OSError:
                            pass
                        continue
                    dst.sendall(data)
                    if src is a:
                        conn.up_bytes += len(data)
                    else:
                        conn.down_bytes += len(data)
                # The service closing ends the tunnel even if the client keeps its side open.
                if not open_from[b]:
                    break
        except OSError as e:
            conn.error = "tunnel: %s" % e
        finally:
            b.close()
