# Sourced by the build and test scripts: the Wine prefix of a build tree and one
# virtual display for a whole run. Never touches ~/.wine.
#   pv_wine_up [BUILD_DIR]   start Xvfb (+ compositor) when needed, make the prefix, start wineserver
#   pv_wine_down             stop what pv_wine_up started

_pv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PV_BUILD=${PV_BUILD:-$_pv_root/build/win}
export WINEPREFIX=${WINEPREFIX:-$PV_BUILD/wineprefix}
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono/Gecko prompts, and no menu entries written into the host's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Wine's own processes, and only they, get the send buffer Windows keeps on a
# slow link (tests/sndbuf); ld.so picks the 64- or 32-bit shim by $LIB. Not
# exported: the stand-in service, the proxy and the benchmark's peers keep
# the host's sockets.
_pv_wine() {
  local shim="$PV_BUILD/sndbuf/\$LIB/libpvsndbuf.so"
  if [ -f "$PV_BUILD/sndbuf/lib/i386-linux-gnu/libpvsndbuf.so" ]; then
    LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
  else
    "$@"
  fi
}

_pv_free_display() {
  local n
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

pv_wine_up() {
  if [ -n "${1:-}" ]; then
    export PV_BUILD=$1 WINEPREFIX=$1/wineprefix
  fi
  if [ -z "${DISPLAY:-}" ] || [ "${PV_OWN_DISPLAY:-0}" = 1 ]; then
    local n
    n=$(_pv_free_display) || { echo "no free X display" >&2; return 1; }
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    PV_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    # Without a compositor a layered window is drawn opaque and a screen copy
    # would see the overlay instead of what lies under it.
    xcompmgr >/dev/null 2>&1 &
    PV_XCOMPMGR_PID=$!
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making the Wine prefix $WINEPREFIX"
    _pv_wine timeout 300 wineboot -i >/dev/null 2>&1 || true
    _pv_wine timeout 120 wineserver -w || true
  fi
  # There is no window manager on the test display: Wine draws frames and captions
  # itself, and does not wait for a manager at every hide.
  if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    local v
    for v in Decorated Managed; do
      _pv_wine timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v $v /t REG_SZ /d N /f \
        >/dev/null 2>&1 </dev/null || true
    done
  fi
  _pv_wine wineserver -p >/dev/null 2>&1 || true
  # Start Wine's own services now, with their output going nowhere: started by
  # the first test instead, they would inherit CTest's pipe and hold it open.
  _pv_wine timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

pv_wine_down() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${PV_XCOMPMGR_PID:-}" ] && kill "$PV_XCOMPMGR_PID" 2>/dev/null
  [ -n "${PV_XVFB_PID:-}" ] && kill "$PV_XVFB_PID" 2>/dev/null
  unset PV_XVFB_PID PV_XCOMPMGR_PID
  return 0
}
