#!/usr/bin/env python3
"""The stand-in service and proxy as a process, for tests not written in
Python. Prints one JSON line with the ports and CA paths, then serves until
its lifetime ends; with `-- CMD ...` runs CMD (env PV_SERVICE_PORT,
PV_PROXY_PORT, PV_CONTROL_PORT, PV_CA_PEM, PV_CA_DER) and exits with its code.

Control (plain HTTP on 127.0.0.1:control_port, JSON bodies):
  POST /service/replies  [reply, ...]   queue answers (fields of pvservice.Reply;
                                        bytes as "body"/"raw" text or "body_b64"/"raw_b64")
  POST /proxy/replies    [reply, ...]   queue CONNECT answers (pvproxy.ProxyReply)
  POST /proxy/auth       {"user": u, "password": p} or {}  demand Basic, or stop
  POST /proxy/refuse     {"status": 403}
  POST /clear                           drop queues and records
  GET  /service/records  GET /proxy/records   what was received (bytes as base64)
"""

import argparse
import base64
import json
import os
import subprocess
import sys
import threading
import time
from dataclasses import fields
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import pvcerts  # noqa: E402
import pvproxy  # noqa: E402
import pvservice  # noqa: E402


def _from_json(cls, d):
    d = dict(d)
    for k in ("body", "raw"):
        if k + "_b64" in d:
            d[k] = base64.b64decode(d.pop(k + "_b64"))
    names = {f.name for f in fields(cls)}
    unknown = set(d) - names
    if unknown:
        raise ValueError("unknown fields: %s" % ", ".join(sorted(unknown)))
    if "headers" in d:
        d["headers"] = [tuple(h) for h in d["headers"]]
    return cls(**d)


def _b64(b):
    return base64.b64encode(b or b"").decode()


def _request_json(r):
    if r is None:
        return None
    return {"request_line": r.request_line, "headers": [list(h) for h in r.headers],
            "body_b64": _b64(r.body), "body_complete": r.body_complete}


def service_records(svc):
    return [{"id": c.id, "sni": c.sni, "tls_version": c.tls_version, "handshake_error": c.handshake_error,
             "error": c.error, "client_closed": c.client_closed, "done": c.done, "raw_b64": _b64(c.raw),
             "sent_b64": _b64(c.sent), "request": _request_json(c.request)} for c in svc.connections]


def proxy_records(px):
    return [{"id": c.id, "raw_b64": _b64(c.raw), "answers": c.answers, "tunnel": c.tunnel_to is not None,
             "up_bytes": c.up_bytes, "down_bytes": c.down_bytes, "done": c.done,
             "requests": [_request_json(r) for r in c.requests]} for c in px.connections]


def make_handler(svc, px):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def _reply(self, status, obj):
            data = json.dumps(obj).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/service/records":
                return self._reply(200, service_records(svc))
            if self.path == "/proxy/records":
                return self._reply(200, proxy_records(px))
            self._reply(404, {"error": "no such path"})

        def do_POST(self):
            n = int(self.headers.get("Content-Length") or 0)
            try:
                body = json.loads(self.rfile.read(n) or b"null")
                if self.path == "/service/replies":
                    svc.push(*[_from_json(pvservice.Reply, r) for r in body])
                elif self.path == "/proxy/replies":
                    px.push(*[_from_json(pvproxy.ProxyReply, r) for r in body])
                elif self.path == "/proxy/auth":
                    px.auth = (body["user"], body["password"]) if body else None
                elif self.path == "/proxy/refuse":
                    px.refuse(int(body.get("status", 403)))
                elif self.path == "/clear":
                    svc.clear()
                    px.clear()
                    px.auth, px.default = None, None
                else:
                    return self._reply(404, {"error": "no such path"})
            except (ValueError, KeyError, TypeError) as e:
                return self._reply(400, {"error": str(e)})
            self._reply(200, {"ok": True})

    return Handler


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--certs", default=os.path.join(os.environ.get("PV_BUILD", "build/win"), "test-certs"))
    ap.add_argument("--cert", default="server", help="server, otherhost, untrusted, selfsigned")
    ap.add_argument("--lifetime", type=float, default=600.0)
    ap.add_argument("--info", help="also write the JSON line to this file")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    certs = pvcerts.make_certs(a.certs)
    svc = pvservice.Service(certs, cert=a.cert, lifetime=a.lifetime).start()
    px = pvproxy.Proxy(target_port=svc.port, lifetime=a.lifetime).start()
    ctl = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(svc, px))
    ctl.daemon_threads = True
    threading.Thread(target=ctl.serve_forever, daemon=True).start()
    info = {"service_port": svc.port, "proxy_port": px.port, "control_port": ctl.server_address[1],
            "ca_pem": str(certs.ca_pem), "ca_der": str(certs.ca_der), "service_host": certs.service_host}
    line = json.dumps(info)
    print(line, flush=True)
    if a.info:
        Path(a.info).write_text(line + "\n")
    cmd = a.cmd[1:] if a.cmd[:1] == ["--"] else a.cmd
    rc = 0
    try:
        if cmd:
            env = dict(os.environ, PV_SERVICE_PORT=str(svc.port), PV_PROXY_PORT=str(px.port),
                       PV_CONTROL_PORT=str(info["control_port"]), PV_CA_PEM=info["ca_pem"], PV_CA_DER=info["ca_der"])
            try:
                rc = subprocess.run(cmd, env=env, timeout=a.lifetime).returncode
            except subprocess.TimeoutExpired:
                print("serve.py: command ran longer than the lifetime", file=sys.stderr)
                rc = 124
        else:
            time.sleep(a.lifetime)
    except KeyboardInterrupt:
        pass
    finally:
        ctl.shutdown()
        px.stop()
        svc.stop()
    return rc


if __name__ == "__main__":
    sys.exit(main())
