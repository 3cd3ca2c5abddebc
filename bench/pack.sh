#!/usr/bin/env bash
# Packing benchmark: pkzip25.exe under Wine against zip -5 -r natively and
# against the floor (bench_floor.exe only reading the same files under Wine), in
# the build tree's own Wine prefix (not while tests use it: this stops its
# wineserver at the end). Usage: bench/pack.sh [--runs N] [--trees T,...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
pv_wine_up "$root/build/win"
trap pv_wine_down EXIT
/usr/bin/python3 "$root/bench/pack.py" "$@"
