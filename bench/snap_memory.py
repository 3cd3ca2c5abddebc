"""PVSnap's memory over many uploads in one process under Wine.

One PVSnap runs through the end-to-end rig (stand-in service and proxy on
127.0.0.1) and captures a small rectangle again and again; after each batch
the resident set (VmRSS) of its Wine process is read. Each upload runs on a
worker thread of its own, so state that a thread leaves behind shows as
growth per upload.

Run through bench/programs.sh (or by hand with the rig's display and
wineserver up): python3 -m pytest -q -s bench/snap_memory.py
with tests/e2e on PYTHONPATH. PV_BENCH_SNAP_UPLOADS sets the count (100);
PV_BENCH_SNAP_EXE measures another PVSnap.exe instead of the built one.
"""

import os
import shutil
from pathlib import Path

import harness  # noqa: F401  (puts tests/service on sys.path)
from conftest import *  # noqa: F401,F403  (the rig's fixtures)
from harness import wait_until
from test_pvsnap import Snap, snap_drag, snap_ini, wait_window  # noqa: F401
from upload import wine_pids

UPLOADS = int(os.environ.get("PV_BENCH_SNAP_UPLOADS", "100"))
BATCH = 10


def rss_kib(exe_name):
    """The largest resident set among the Linux processes of exe_name."""
    best = 0
    for pid in wine_pids(exe_name):
        try:
            for line in Path("/proc/%d/status" % pid).read_text().splitlines():
                if line.startswith("VmRSS:"):
                    best = max(best, int(line.split()[1]))
        except OSError:
            pass  # ended meanwhile
    return best


def test_memory_over_many_uploads(workdir, wine, driver, snap_ini, service):
    other = os.environ.get("PV_BENCH_SNAP_EXE")
    if other:
        shutil.copy2(other, workdir.path / "PVSnap.exe")
    snap_ini(picture={"Type": "PNG"})
    snap = Snap(workdir, driver)
    samples = []
    for n in range(1, UPLOADS + 1):
        snap_drag(snap, 200, 200, 260, 240)
        service.wait_requests(n, timeout=60)
        res = wait_window(driver, "TFormSentRes", timeout=30)
        driver.close(res)
        driver.wait_gone(res, timeout=10)
        wait_until(lambda: not snap.overlay_visible(), 10, "the overlay to hide")
        if n % BATCH == 0:
            samples.append((n, rss_kib("PVSnap.exe")))
            print("after %3d uploads: %7.1f MiB resident" % (n, samples[-1][1] / 1024), flush=True)
    (first_n, first), (last_n, last) = samples[0], samples[-1]
    print("PVSnap.exe under Wine, %d uploads in one process: %.1f MiB after %d, %.1f MiB after %d, "
          "%+.1f KiB per upload in between" % (UPLOADS, first / 1024, first_n, last / 1024, last_n,
                                              (last - first) / (last_n - first_n)))
