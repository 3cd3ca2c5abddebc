#!/usr/bin/env bash
# The real programs under Wine side by side with the tools users would pick
# instead, in one run: PVPost.exe against curl -F (bench/upload.py) and
# pkzip25.exe against zip -5 -r and the floor of only reading the same files
# (bench/pack.py), and PVSnap's memory over many uploads in one process
# (bench/snap_memory.py). Uses the build tree's own Wine prefix on a display of
# its own. Usage: bench/programs.sh [upload|pack|snap]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ -x build/win/bin/PVPost.exe ] || scripts/build.sh

export PV_OWN_DISPLAY=1
# A fast link: there Windows grows a socket's send buffer as Linux does, so
# the rig's 64 KiB one (tests/sndbuf) stays off unless PV_SNDBUF asks for it.
export PV_SNDBUF=${PV_SNDBUF:-0}
source scripts/wine-env.sh
pv_wine_up "$root/build/win"
trap pv_wine_down EXIT

what=${1:-all}
if [ "$what" = all ] || [ "$what" = upload ]; then
  /usr/bin/python3 bench/upload.py ${PV_BENCH_UPLOAD_ARGS:-}
fi
if [ "$what" = all ] || [ "$what" = pack ]; then
  /usr/bin/python3 bench/pack.py ${PV_BENCH_PACK_ARGS:-}
fi
if [ "$what" = all ] || [ "$what" = snap ]; then
  PYTHONPATH=tests/e2e /usr/bin/python3 -m pytest -q -s -p no:cacheprovider \
    -W ignore::pytest.PytestUnknownMarkWarning bench/snap_memory.py
fi
