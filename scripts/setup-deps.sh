#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link statically, from Debian's
# source packages, into DEPS (default: build/deps). A finished library is kept
# and not built again, so a second run takes seconds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$root/build/deps}
prefix=$deps/i686
src=$deps/src
jobs=$(nproc)
mkdir -p "$prefix" "$src"
toolchain=$root/cmake/mingw-i686.cmake
mingw_root=/usr/i686-w64-mingw32

# Downloads the newest source version of PACKAGE that the mirror still serves and
# unpacks its upstream tarball into $src/PACKAGE; prints that folder.
fetch_source() {
  local pkg=$1 dir=$src/$1
  if [ -f "$dir/.unpacked" ]; then echo "$dir"; return; fi
  rm -rf "$dir" "$src/dl-$pkg" && mkdir -p "$src/dl-$pkg"
  local v ok=
  for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -V -r -u); do
    if (cd "$src/dl-$pkg" && apt-get source --download-only -q "$pkg=$v" >/dev/null 2>&1); then
      ok=$v
      break
    fi
  done
  if [ -z "$ok" ]; then
    echo "no source of $pkg could be downloaded (is a deb-src entry present?)" >&2
    exit 1
  fi
  local upstream=${ok#*:}
  upstream=${upstream%-*}
  local tarball
  tarball=$(ls "$src/dl-$pkg"/"${pkg}_${upstream}".orig.tar.* | grep -v '\.asc$' | head -n 1)
  mkdir -p "$dir"
  tar -xf "$tarball" -C "$dir" --strip-components=1
  touch "$dir/.unpacked"
  echo "$dir"
}

cmake_lib() {  # NAME SOURCE-DIR CMAKE-ARGS...
  local name=$1 dir=$2
  shift 2
  local log=$deps/build-$name.log
  {
    cmake -S "$dir" -B "$deps/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
      cmake --build "$deps/build-$name" -j "$jobs" &&
      cmake --install "$deps/build-$name"
  } >"$log" 2>&1 || { tail -30 "$log" >&2; exit 1; }
}

if [ ! -f "$prefix/lib/libssl.a" ]; then
  echo "building OpenSSL for i686-w64-mingw32"
  dir=$(fetch_source openssl)
  (cd "$dir" &&
    ./Configure mingw no-shared no-tests no-module \
      --cross-compile-prefix=i686-w64-mingw32- --prefix="$prefix" --libdir=lib \
      >"$deps/openssl.log" 2>&1 &&
    make -j "$jobs" build_libs >>"$deps/openssl.log" 2>&1 &&
    make install_dev >>"$deps/openssl.log" 2>&1) || { tail -30 "$deps/openssl.log" >&2; exit 1; }
fi

if [ ! -f "$prefix/lib/libpng.a" ] && [ ! -f "$prefix/lib/libpng16.a" ]; then
  echo "building libpng for i686-w64-mingw32"
  dir=$(fetch_source libpng1.6)
  cmake_lib libpng "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include"
fi

if [ ! -f "$prefix/lib/libjpeg.a" ]; then
  echo "building libjpeg-turbo for i686-w64-mingw32"
  dir=$(fetch_source libjpeg-turbo)
  cmake_lib libjpeg "$dir" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  echo "building GoogleTest for i686-w64-mingw32"
  cmake_lib gtest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
   
fi

# minizip is compiled into the archiver stand-in straight from zlib's sources.
if [ ! -f "$src/zlib/contrib/minizip/zip.c" ]; then
  fetch_source zlib >/dev/null
fi
echo "dependencies ready in $prefix"
