#!/usr/bin/env bash
# GetModulePath of an executable whose path is longer than 260 characters: the
# child is copied into a deep folder and started from outside, because Wine's
# CreateProcess refuses such paths. Usage: long_path_test.sh CHILD_EXE WORK_DIR
set -euo pipefail
child=$1
work=$2/long-path-$$
wine_run=$(dirname "$0")/../../scripts/wine-run
trap 'rm -rf "$work"' EXIT

deep=$work
while [ ${#deep} -lt 320 ]; do deep=$deep/a-rather-long-folder-name-for-the-path; done
mkdir -p "$deep"
exe=$deep/tamsel-deep.exe
cp "$child" "$exe"

# winepath cuts at 260 characters, so the long name is made from the prefix's
# Z: drive (the Unix root), after checking with winepath that it maps so.
to_win() { printf 'Z:%s' "$1" | tr / '\\'; }
report_win=$(to_win "$work/report.txt")
if [ "$(timeout 60 winepath -w "$work/report.txt" 2>/dev/null)" != "$report_win" ]; then
  echo "the Wine prefix does not map Z: to /" >&2
  exit 1
fi
exe_win=$(to_win "$exe")
code=0
PV_CHILD_REPORT=$report_win timeout 60 "$wine_run" "$exe" || code=$?
if [ "$code" -ne 7 ]; then
  echo "the child ended with $code, not 7" >&2
  exit 1
fi
module=$(sed -n 's/^module=//p' "$work/report.txt" | tr -d '\r')
if [ "$module" != "$exe_win" ]; then
  echo "GetModulePath gave '$module'" >&2
  echo "expected          '$exe_win' (${#exe_win} characters)" >&2
  exit 1
fi
echo "GetModulePath gave the whole path of ${#module} characters"
