#!/usr/bin/env bash
# Sets up (Debian packages, cross-built libraries) and builds both trees:
#   build/win   the Windows programs and their tests (mingw-w64 i686)
#   build/host  the platform-neutral code natively, with the sanitizers
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "$(id -u)" -eq 0 ]; then
  scripts/setup-system.sh
elif ! command -v i686-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
  echo "missing packages: run 'sudo scripts/setup-system.sh' once" >&2
  exit 1
fi
scripts/setup-deps.sh "$root/build/deps"

cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build build/win -j "$(nproc)"

cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPV_SANITIZE=ON >/dev/null
cmake --build build/host -j "$(nproc)"
