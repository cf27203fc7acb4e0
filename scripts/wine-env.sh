# Sourced by the Windows lane: a private Wine prefix and an Xvfb display for the .exe files.
# After sourcing, DISPLAY, WINEPREFIX and friends are set and a persistent wineserver runs;
# wine_env_stop ends both.
BC_ROOT=${BC_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX="${WINEPREFIX:-$BC_ROOT/build/wine-prefix}" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

wine_env_start() {
  local fifo="$BC_ROOT/build/xvfb-display.$$"
  rm -f "$fifo"
  exec 5>"$fifo"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  BC_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$fifo" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$fifo")"
  exec 5>&-
  rm -f "$fifo"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wineboot -u </dev/null >/dev/null 2>&1 || true
    wineserver -w
    # No window manager: managed windows would cost seconds at every hide and destroy.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    wine winecfg /v win10 </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  # A persistent server, and a warm-up so helper processes don't hold the test runner's pipes.
  wineserver -p >/dev/null 2>&1 || true
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_env_stop() {
  wineserver -k 2>/dev/null || true
  [ -n "${BC_XVFB_PID:-}" ] && kill "$BC_XVFB_PID" 2>/dev/null || true
}
