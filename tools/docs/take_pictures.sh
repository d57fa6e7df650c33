#!/usr/bin/env bash
# Takes the README's pictures from real runs: for each one the simulated
# device starts as scripts/run starts it (DEVICE_MODEL, DEVICE_MULTICH,
# DEVICE_VIDEO_STANDARD as given), the client runs from a copy of the program
# folder with fresh settings pointed at it, on a virtual X server (Xvfb) of
# its own with openbox; the password is typed into the login window and the
# main window is taken once its pictures have come for a few seconds.
# Needs the programs built (build/bin), xdotool and netpbm (Debian packages).
#   tools/docs/take_pictures.sh [OUT_DIR]   (docs by default)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:-$ROOT/docs}"
BIN="${BUILD:-$ROOT/build}/bin"
source "$ROOT/scripts/run_steps.sh"
for tool in xdotool xwdtopnm pamcut pnmtopng Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing" >&2; exit 1; }
done

SCRATCH="$(mktemp -d)"
XPID="" WMPID="" CPID=""
cleanup() {
  [ -n "$CPID" ] && kill -INT "$CPID" 2>/dev/null && wait "$CPID" 2>/dev/null || true
  stop_device
  [ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# crop FILE WINDOW...: the rectangle of the screen that holds the windows, as a PNG.
crop() {
  local out="$1" x=100000 y=100000 r=0 b=0 X Y WIDTH HEIGHT WINDOW SCREEN
  shift
  for window in "$@"; do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    ((X < x)) && x=$X
    ((Y < y)) && y=$Y
    ((X + WIDTH > r)) && r=$((X + WIDTH))
    ((Y + HEIGHT > b)) && b=$((Y + HEIGHT))
  done
  local w=$((r - x)) h=$((b - y))
  set -- "$out" "$out"
  xwdtopnm "$SCRATCH/fb/Xvfb_screen0" 2>/dev/null | pamcut -left "$x" -top "$y" -width "$w" -height "$h" |
    pnmtopng >"$2"
}

# shot NAME LOGIN_PICTURE|- MODEL [VAR=VALUE...]
shot() {
  local name="$1" login="$2" model="$3"
  shift 3
  mkdir -p "$SCRATCH/fb"
  Xvfb :87 -screen 0 1280x1024x24 -fbdir "$SCRATCH/fb" -nolisten tcp >/dev/null 2>&1 &
  XPID=$!
  sleep 1
  DISPLAY=:87 openbox >/dev/null 2>&1 &
  WMPID=$!
  rm -rf "$SCRATCH/bin"
  cp -r "$BIN" "$SCRATCH/bin"
  rm -f "$SCRATCH/bin/Setting.ini"
  (for v in "$@"; do export "${v?}"; done; device_options "$model" && start_device "$SCRATCH/bin" 0 "$DEVICE_MODEL_CODE" "${DEVICE_OPTIONS[@]}" \
    && echo "$DEVICE_PID $DEVICE_PORT_BOUND" >"$SCRATCH/device") 2>/dev/null &
  local waited=0
  while [ ! -s "$SCRATCH/device" ] && [ $waited -lt 100 ]; do sleep 0.2; waited=$((waited + 1)); done
  read -r DEVICE_PID port <"$SCRATCH/device"
  point_client_at "$SCRATCH/bin/Setting.ini" 127.0.0.1 "$port"
  (cd "$SCRATCH/bin" && DISPLAY=:87 exec ./Halvetra >/dev/null 2>&1) &
  CPID=$!
  local win=""
  for _ in $(seq 50); do
    win="$(DISPLAY=:87 xdotool search --onlyvisible --name '^Login$' 2>/dev/null | head -1)" && [ -n "$win" ] && break
    sleep 0.2
  done
  [ -n "$win" ] || { echo "error: no login window" >&2; exit 1; }
  DISPLAY=:87 xdotool mousemove 5 5
  sleep 1
  if [ "$login" != - ]; then DISPLAY=:87 crop "$OUT/$login" "$win"; fi
  # The password field, then Enter (Connect).
  DISPLAY=:87 xdotool mousemove --window "$win" 180 150 click 1
  DISPLAY=:87 xdotool type --delay 50 "${SIMDEVICE_PASSWORD:-1234}"
  DISPLAY=:87 xdotool key Return
  local main=""
  for _ in $(seq 100); do
    main="$(DISPLAY=:87 xdotool search --onlyvisible --name '^Halvetra : ' 2>/dev/null | head -1)" && [ -n "$main" ] && break
    sleep 0.2
  done
  [ -n "$main" ] || { echo "error: no main window" >&2; exit 1; }
  sleep 6  # pictures come, the status line shows their rate
  DISPLAY=:87 xdotool mousemove 5 5
  sleep 1
  # The main window with the client's other windows beside it (the sensor toolbar).
  DISPLAY=:87 crop "$OUT/$name" $(DISPLAY=:87 xdotool search --onlyvisible --pid "$CPID" 2>/dev/null)
  kill -INT "$CPID"
  wait "$CPID" || true
  CPID=""
  stop_device
  kill "$WMPID" "$XPID" 2>/dev/null || true
  wait "$WMPID" "$XPID" 2>/dev/null || true
  WMPID="" XPID=""
  rm -rf "$SCRATCH/fb" "$SCRATCH/device"
  echo "$OUT/$name"
}

mkdir -p "$OUT"
shot main-window-dvr.png login-window.png ZK10                       # scripts/run
shot main-window-video-server.png - ZK40 DEVICE_VIDEO_STANDARD=PAL    # DEVICE_MODEL=ZK40 DEVICE_VIDEO_STANDARD=PAL scripts/run
shot main-window-zk50.png - ZK50                                      # DEVICE_MODEL=ZK50 scripts/run
