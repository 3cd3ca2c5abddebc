#!/usr/bin/env bash
# Sets up, builds and starts PVSnap under Wine: on the current display, or on a
# virtual one when there is none (then a screenshot shows its tray icon).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh
source scripts/wine-env.sh
pv_wine_up "$root/build/win"
app=$root/build/win/run
mkdir -p "$app"
cp build/win/bin/PVSnap.exe build/win/bin/PVPost.exe "$app"/
[ -f build/win/bin/pkzip25.exe ] && cp build/win/bin/pkzip25.exe "$app"/
cd "$app"
echo "PVSnap runs on display $DISPLAY; stop it with Ctrl+C"
trap pv_wine_down EXIT
wine ./PVSnap.exe
