#!/usr/bin/env bash
# Sets up, builds and runs every test: the host tests under the sanitizers, the
# fuzzers for a bounded time, and the Windows tests and end-to-end tests under
# Wine on a virtual display of their own.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/build.sh || exit 1

status=0
echo "== host tests (ASan + UBSan)"
ctest --test-dir build/host --output-on-failure --timeout 600 || status=1

echo "== fuzzers"
fuzz_seconds=${PV_FUZZ_SECONDS:-30}
for f in build/host/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/host/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=tests/fuzz/seeds/${name#fuzz_}
  [ -d "$seeds" ] || seeds=
  echo "-- $name for ${fuzz_seconds}s"
  if ! timeout $((fuzz_seconds + 60)) "$f" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=0 "$corpus" $seeds >"build/host/$name.log" 2>&1; then
    tail -40 "build/host/$name.log"
    echo "$name found a fault" >&2
    status=1
  fi
done

echo "== Windows tests under Wine"
export PV_OWN_DISPLAY=1
source scripts/wine-env.sh
pv_wine_up "$root/build/win" || exit 1
trap pv_wine_down EXIT
ctest --test-dir build/win --output-on-failure --timeout 900 || status=1

if [ $status -eq 0 ]; then echo "all tests passed"; else echo "some tests failed" >&2; fi
exit $status
