#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build and the tests need.
# Safe to run again: apt skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-system.sh must run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# Source packages for the cross-built libraries come from the same suites as
# the binary ones.
src_list=/etc/apt/sources.list.d/parvenza-src.sources
if [ ! -f "$src_list" ]; then
  sed -n '/^Types:/,$p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    sed 's/^Types: deb$/Types: deb-src/' >"$src_list"
  if ! grep -q deb-src "$src_list"; then
    cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
fi

# Wine's 32-bit X11 driver loads libXrandr itself: without the i386 one it sees
# a single monitor the size of the whole X screen. Xorg with the dummy driver
# gives the tests a display with two monitors.
packages=(
  build-essential gcc-multilib cmake ninja-build pkg-config dpkg-dev clang-format
  g++-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev
  wine wine32:i386 fonts-wine xvfb xcompmgr x11-utils xclip imagemagick
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils libxrandr2:i386
  python3 python3-pytest openssl curl zip pngcheck libjpeg-turbo-progs
  libssl-dev libpng-dev libjpeg-dev zlib1g-dev libminizip-dev
  googletest clang libclang-rt-14-dev locales p7zip-full unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing+=(wine32:i386)
fi
if [ ${#missing[@]} -gt 0 ] || [ ! -d /var/lib/apt/lists ] || [ -z "$(ls /var/lib/apt/lists | grep -i source || true)" ]; then
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Russian locale lets the tests run the programs with code page 1251.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi
