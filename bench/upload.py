#!/usr/bin/env python3
"""PVPost.exe under Wine against curl -F, in one run on one machine.

Both post the same file through the same CONNECT proxy on 127.0.0.1 to the
same TLS sink, which reads the whole body and times it from the end of the
request head to the last body byte. Rounds alternate between the two; the
figures are the best and the median of the rounds, and their ratios. The peak
memory of PVPost is the peak resident set (VmHWM) of its Wine process, taken
for a small and the large file to show that it does not grow with the file.

Run through bench/programs.sh, which starts the display and the wineserver of
the build tree's own prefix. Options: --mib SIZE (1024), --small-mib (100),
--rounds N (3).
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402  (puts tests/service on sys.path)
import pvcerts  # noqa: E402

WORK = ROOT / "build" / "bench"
URL = "https://%s/app.php" % harness.SERVICE_HOST


def build_natives():
    WORK.mkdir(parents=True, exist_ok=True)
    for name, libs in (("BenchServer", ["-lssl", "-lcrypto"]), ("BenchProxy", ["-pthread"])):
        out = WORK / ("bench_" + name[5:].lower())
        src = ROOT / "bench" / (name + ".cpp")
        if not out.exists() or out.stat().st_mtime < src.stat().st_mtime:
            subprocess.run(["c++", "-std=c++20", "-O2", str(src), *libs, "-o", str(out)], check=True)
    return WORK / "bench_server", WORK / "bench_proxy"


def install_ca(wine, certs):
    """The test CA into the build tree's own prefix, as the end-to-end tests do."""
    out = subprocess.run(["openssl", "x509", "-in", str(certs.ca_pem), "-noout", "-fingerprint", "-sha1"],
                         capture_output=True, text=True, check=True).stdout
    sha1 = "".join(c for c in out.split("=", 1)[1].lower() if c in "0123456789abcdef")
    if not any(r["sha1"] == sha1 for r in wine.driver.roots()):
        wine.driver.addroot(certs.ca_der)


def test_file(mib):
    path = WORK / ("upload-%dm.bin" % mib)
    if not path.exists() or path.stat().st_size != mib << 20:
        with open("/dev/urandom", "rb") as src, open(path, "wb") as out:
            for _ in range(mib):
                out.write(src.read(1 << 20))
    with open(path, "rb") as f:  # into the page cache for both
        while f.read(1 << 24):
            pass
    return path


def wait_port(path, what):
    harness.wait_until(lambda: path.exists() and path.read_text().strip(), 20, what)
    return int(path.read_text())


class Sink:
    """bench_server in the background; .next_body() is the next connection's
    (length, seconds)."""

    def __init__(self, exe, cert, key):
        port_file = WORK / "sink.port"
        port_file.unlink(missing_ok=True)
        self.popen = subprocess.Popen([str(exe), str(cert), str(key), str(port_file), "0"],
                                      stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.port = wait_port(port_file, "the sink")
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.popen.stdout:
            with self.cond:
                self.lines.append(line.split())
                self.cond.notify_all()

    def next_body(self, timeout):
        with self.cond:
            if not self.cond.wait_for(lambda: self.lines, timeout):
                raise TimeoutError("no upload reached the sink in %d s" % timeout)
            fields = self.lines.pop(0)
        if len(fields) != 3:
            raise RuntimeError("the body was cut short: %s" % " ".join(fields))
        return int(fields[1]), float(fields[2])

    def stop(self):
        self.popen.kill()


def wine_pids(exe_name):
    """Linux processes of the Wine program exe_name."""
    pids = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if exe_name.encode() in (d / "cmdline").read_bytes():
                    pids.append(int(d.name))
            except OSError:
                pass
    return pids


def peak_mib(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return 0.0


def run_pvpost(wine, app, path, sink):
    proc = wine.start(app / "PVPost.exe", wine.winpath(path), cwd=app)
    try:
        length, secs = sink.next_body(timeout=900)
        pids = wine_pids("PVPost.exe")
        peak = max((peak_mib(p) for p in pids), default=0.0)
    finally:
        proc.kill()
        for p in wine_pids("PVPost.exe"):
            os.kill(p, 9)
    return length, secs, peak


def run_curl(ca, proxy_port, path, sink):
    timing = WORK / "curl.time"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(timing), "curl", "-sS", "-o", "/dev/null",
                    "--cacert", str(ca), "-x", "http://127.0.0.1:%d" % proxy_port,
                    "-F", "uploadedfiles=@%s;type=application/octet-stream" % path, URL],
                   check=True, timeout=900)
    length, secs = sink.next_body(timeout=60)
    return length, secs, int(timing.read_text().split()[-1]) / 1024


def main():
    args = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    args.add_argument("--mib", type=int, default=1024)
    args.add_argument("--small-mib", type=int, default=100)
    args.add_argument("--rounds", type=int, default=3)
    opts = args.parse_args()

    server_exe, proxy_exe = build_natives()
    certs = pvcerts.make_certs(harness.BUILD / "test-certs", harness.SERVICE_HOST)
    wine = harness.Wine()
    harness.wait_until(lambda: wine.run("pvdriver.exe", "window-list", timeout=20).returncode == 0,
                       120, "Wine's desktop process", interval=1)
    install_ca(wine, certs)

    cert, key = certs.leaf("server")
    sink = Sink(server_exe, cert, key)
    proxy_file = WORK / "proxy.port"
    proxy_file.unlink(missing_ok=True)
    proxy = subprocess.Popen([str(proxy_exe), str(proxy_file), str(sink.port)], start_new_session=True)
    try:
        proxy_port = wait_port(proxy_file, "the proxy")
        app = WORK / "wine-app"
        app.mkdir(exist_ok=True)
        harness.shutil.copy2(wine.bin / "PVPost.exe", app / "PVPost.exe")
        (app / "parvenza.ini").write_bytes(
            harness.ini_text(proxy={"Port": str(proxy_port)}).encode("ascii"))

        small, large = test_file(opts.small_mib), test_file(opts.mib)
        _, _, small_peak = run_pvpost(wine, app, small, sink)
        results = {"PVPost.exe": [], "curl -F": []}
        for n in range(opts.rounds):
            for name, run in (("PVPost.exe", lambda: run_pvpost(wine, app, large, sink)),
                              ("curl -F", lambda: run_curl(certs.ca_pem, proxy_port, large, sink))):
                length, secs, peak = run()
                mibs = length / secs / (1 << 20)
                results[name].append((mibs, peak))
                print("round %d  %-10s %8.1f MiB/s  %6.1f MiB peak" % (n + 1, name, mibs, peak), flush=True)
    finally:
        proxy.kill()
        sink.stop()

    ours = [m for m, _ in results["PVPost.exe"]]
    peer = [m for m, _ in results["curl -F"]]
    print("upload of %d MiB through a CONNECT proxy, %d rounds" % (opts.mib, opts.rounds))
    print("  PVPost.exe under Wine: best %.1f MiB/s, median %.1f MiB/s" % (max(ours), statistics.median(ours)))
    print("  curl -F (native):      best %.1f MiB/s, median %.1f MiB/s" % (max(peer), statistics.median(peer)))
    print("  ratio PVPost/curl:     best %.2f, median %.2f" % (max(ours) / max(peer),
                                                              statistics.median(ours) / statistics.median(peer)))
    print("  peak memory of PVPost.exe: %.1f MiB (%d MiB file), %.1f MiB (%d MiB file); curl %.1f MiB" %
          (small_peak, opts.small_mib, max(p for _, p in results["PVPost.exe"]), opts.mib,
           max(p for _, p in results["curl -F"])))


if __name__ == "__main__":
    main()
