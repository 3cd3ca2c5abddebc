"""Hand-written HTTP/1.x parsing and the records the stand-in servers keep.

Everything is kept as bytes as it came off the wire; the parsed views are
conveniences on top of the raw bytes, never a replacement for them.
"""

import email.header
import re
import socket
import threading
import time
from dataclasses import dataclass, field

MAX_HEAD = 256 * 1024  # a request head larger than this is recorded and dropped


class HeadTooLarge(Exception):
    pass


def read_head(recv, data=b""):
    """Reads through recv() (one chunk, b"" on close) until the empty line
    that ends a head. Returns (head, rest), or (None, data) when the peer
    closed first. `data` holds bytes read earlier."""
    while True:
        end = _head_end(data)
        if end is not None:
            return data[:end], data[end:]
        if len(data) > MAX_HEAD:
            raise HeadTooLarge()
        chunk = recv()
        if not chunk:
            return None, data
        data += chunk


def _head_end(data):
    i = data.find(b"\r\n\r\n")
    j = data.find(b"\n\n")
    ends = [k + 4 for k in [i] if k >= 0] + [k + 2 for k in [j] if k >= 0]
    return min(ends) if ends else None


def recv_until(sock, deadline, size=65536):
    """One recv bounded by an absolute deadline; b"" on close, raises
    socket.timeout when the deadline passes."""
    left = deadline - time.monotonic()
    if left <= 0:
        raise socket.timeout("deadline passed")
    sock.settimeout(min(left, 1.0))
    while True:
        try:
            return sock.recv(size)
        except socket.timeout:
            left = deadline - time.monotonic()
            if left <= 0:
                raise
            sock.settimeout(min(left, 1.0))


def split_lines(head):
    """Head bytes -> list of str lines (latin-1, so every byte survives)."""
    text = head.decode("latin-1")
    lines = text.split("\n")
    out = [ln[:-1] if ln.endswith("\r") else ln for ln in lines]
    while out and out[-1] == "":
        out.pop()
    return out


def parse_headers(lines):
    """List of (name, value) in order; a line without a colon keeps the whole
    line as name and None as value so that nothing is lost."""
    headers = []
    for ln in lines:
        if ":" in ln:
            name, value = ln.split(":", 1)
            headers.append((name, value.strip(" \t")))
        else:
            headers.append((ln, None))
    return headers


def header_of(headers, name, default=None):
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return default


def header_values(headers, name):
    return [v for n, v in headers if n.lower() == name.lower()]


@dataclass
class Part:
    """One multipart part: its header lines, as raw bytes and parsed."""

    head_raw: bytes
    headers: list
    data: bytes

    def header(self, name, default=None):
        return header_of(self.headers, name, default)

    @property
    def disposition(self):
        return self.header("Content-Disposition", "")

    @property
    def name(self):
        m = re.search(r'\bname="(.*?)"(;|$)', self.disposition)
        return m.group(1) if m else None

    @property
    def filename(self):
        """The filename parameter exactly as sent (encoded words not decoded).
        Names are sent unescaped, so take everything up to the last quote."""
        d = self.disposition
        i = d.find('filename="')
        if i < 0:
            return None
        j = d.rfind('"')
        return d[i + len('filename="'):j] if j >= i + len('filename="') else None

    @property
    def filename_decoded(self):
        return decode_rfc2047(self.filename) if self.filename is not None else None


def decode_rfc2047(text):
    """Decodes RFC 2047 encoded words (stdlib email.header)."""
    out = []
    for chunk, charset in email.header.decode_header(text):
        if isinstance(chunk, bytes):
            out.append(chunk.decode(charset or "latin-1", errors="replace"))
        else:
            out.append(chunk)
    return "".join(out)


def parse_multipart(body, content_type):
    """Returns (parts, error). error is None when the body is a well-formed
    multipart body ending with the closing delimiter and CR LF."""
    m = re.search(r"boundary=(\"?)([^\";]+)\1", content_type or "")
    if not m:
        return [], "no boundary in Content-Type"
    delim = b"--" + m.group(2).encode("latin-1")
    if not body.startswith(delim + b"\r\n"):
        return [], "body does not start with the boundary line"
    parts = []
    pos = len(delim) + 2
    sep = b"\r\n" + delim
    while True:
        end = body.find(sep, pos)
        if end < 0:
            return parts, "no closing boundary"
        chunk = body[pos:end]
        he = chunk.find(b"\r\n\r\n")
        if he < 0:
            return parts, "part without an empty line after its headers"
        head_raw = chunk[: he + 4]
        parts.append(Part(head_raw, parse_headers(split_lines(head_raw)), chunk[he + 4:]))
        pos = end + len(sep)
        tail = body[pos:]
        if tail.startswith(b"--"):
            if tail != b"--\r\n":
                return parts, "bytes after the closing boundary: %r" % tail[:40]
            return parts, None
        if not tail.startswith(b"\r\n"):
            return parts, "boundary not followed by CR LF"
        pos += 2


@dataclass
class Request:
    """An HTTP request as received: head bytes, parsed lines, body bytes."""

    head_raw: bytes = b""
    request_line: str = ""
    headers: list = field(default_factory=list)
    body: bytes = b""
    body_complete: bool = False
    body_len: int = 0  # bytes of body received (also past a record limit)
    body_sha256: str = ""  # of the whole body as received
    received_at: float = 0.0

    @property
    def method(self):
        return self.request_line.split(" ")[0] if self.request_line else ""

    @property
    def target(self):
        p = self.request_line.split(" ")
        return p[1] if len(p) > 1 else ""

    @property
    def version(self):
        p = self.request_line.split(" ")
        return p[2] if len(p) > 2 else ""

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    @property
    def query(self):
        t = self.target
        return t.split("?", 1)[1] if "?" in t else ""

    @property
    def header_names(self):
        return [n for n, _ in self.headers]

    def header(self, name, default=None):
        return header_of(self.headers, name, default)

    @property
    def content_length(self):
        v = self.header("Content-Length")
        try:
            return int(v) if v is not None else None
        except ValueError:
            return None

    def multipart(self):
        """(parts, error) of the body."""
        return parse_multipart(self.body, self.header("Content-Type", ""))

    @property
    def parts(self):
        return self.multipart()[0]

    @property
    def file(self):
        """The first part that has a filename, or None."""
        for p in self.parts:
            if p.filename is not None:
                return p
        return None


def request_from_head(head):
    lines = split_lines(head)
    r = Request(head_raw=head, received_at=time.time())
    if lines:
        r.request_line = lines[0]
        r.headers = parse_headers(lines[1:])
    return r


class Recorder:
    """Thread-safe list of records with waits bounded in time."""

    def __init__(self):
        self._items = []
        self._cond = threading.Condition()

    def add(self, item):
        with self._cond:
            self._items.append(item)
            self._cond.notify_all()

    def changed(self):
        with self._cond:
            self._cond.notify_all()

    def snapshot(self):
        with self._cond:
            return list(self._items)

    def clear(self):
        with self._cond:
            self._items.clear()

    def wait(self, pred, timeout, what):
        """Waits until pred(list) is true; returns the list. TimeoutError after
        `timeout` seconds with `what` in the message."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                items = list(self._items)
                if pred(items):
                    return items
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("timed out after %.1f s waiting for %s (have %d)" % (timeout, what, len(items)))
                self._cond.wait(min(left, 0.5))


class Server:
    """The life both stand-in servers share: a loopback listener, a queue of
    scripted replies, and one recorded connection served on its own thread per
    accept until stop() or the end of `lifetime`. A server names itself
    (`name`, `where`), its record type (`connection`) and gives _serve()."""

    name = "server"
    where = "the server"
    connection = None  # dataclass taking id, peer, started

    def __init__(self, lifetime, read_timeout):
        self.lifetime = lifetime
        self.read_timeout = read_timeout
        self._queue = []
        self._lock = threading.Lock()
        self.conns = Recorder()
        self._next_id = 1
        self._stop = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]
        self._thread = None

    def push(self, *replies):
        with self._lock:
            self._queue.extend(replies)
        return self

    def clear(self):
        with self._lock:
            self._queue.clear()
        self.conns.clear()

    @property
    def connections(self):
        return self.conns.snapshot()

    def wait_connections(self, n=1, timeout=30.0, done=True):
        """The first n connections, finished (answered and closed) when done."""
        cs = self.conns.wait(lambda cs: sum(1 for c in cs if c.done or not done) >= n,
                             timeout, "%d connection(s) at %s" % (n, self.where))
        return cs[:n]

    def start(self):
        self._sock.listen(64)
        self._sock.settimeout(0.2)
        self._deadline = time.monotonic() + self.lifetime
        self._thread = threading.Thread(target=self._accept_loop, name=self.name, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=5)
        try:
            self._sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self.start() if self._thread is None else self

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        while not self._stop.is_set() and time.monotonic() < self._deadline:
            try:
                s, peer = self._sock.accept()
            except (socket.timeout, BlockingIOError):
                continue
            except OSError:
                break
            with self._lock:
                cid = self._next_id
                self._next_id += 1
            conn = self.connection(id=cid, peer=peer, started=time.time())
            self.conns.add(conn)
            threading.Thread(target=self._serve, args=(s, conn), name="%s-%d" % (self.name, cid),
                             daemon=True).start()
        try:
            self._sock.close()
        except OSError:
            pass
