#!/usr/bin/env bash
# The live client's CPU per picture against a raw decode of the same pictures,
# measured in one run: an invisible X server (Xvfb, 1280x1024x24), the
# simulated device streaming a folder of JPEGs at 25 frames/s, the client
# logged in by typing the password into its login window (xdotool), then the
# client's CPU time (its threads' schedstat in /proc) over SECONDS in the
# window and in full screen, each next to bench_decode (TurboJPEG alone, the
# same pictures) run for as long.
#
#   bench/live_cpu.sh [PROGRAM_FOLDER...]
#     PROGRAM_FOLDER  a folder holding Halvetra and its skin (default build/bin);
#                     several folders are measured in turn, ROUNDS times over
#   PICTURES=DIR      the pictures (default /work/shared/media/camera-704x240)
#   SECONDS_EACH=N    seconds measured per case (15)
#   ROUNDS=N          rounds over the folders (1)
#   MODEL=ZK10        the device's model
#   PERF=FILE         also records a profile of the client (perf record -g) of
#                     the window case into FILE
#   THREADS=1         also prints each case's CPU per picture by thread name,
#                     and the thread's context switches per picture
#   SCALE=S           the client at device pixel ratio S (QT_SCALE_FACTOR, as a
#                     desktop scaled to S x 100 % gives it; default 1), on a
#                     screen S times as large in each direction
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PICTURES="${PICTURES:-/work/shared/media/camera-704x240}"
SECONDS_EACH="${SECONDS_EACH:-15}"
ROUNDS="${ROUNDS:-1}"
MODEL="${MODEL:-ZK10}"
SCALE="${SCALE:-1}"
# A position in the client's window (its own coordinates) in the screen's pixels.
scaled() { awk -v s="$SCALE" -v x="$1" -v y="$2" 'BEGIN { printf "%d %d", x * s + 0.5, y * s + 0.5 }'; }
DECODE="${DECODE:-$ROOT/build/bench/bench_decode}"
FOLDERS=("$@")
[ ${#FOLDERS[@]} -eq 0 ] && FOLDERS=("$ROOT/build/bin")
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "error: $tool is needed (apt-get install xvfb xdotool)" >&2; exit 1; }
done

SCRATCH="$(mktemp -d /tmp/live_cpu.XXXXXX)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Each thread of a process: "TID NAME NS SWITCHES" lines, its processor time in
# nanoseconds (schedstat; the clock ticks of /proc/PID/stat are 10 ms apart,
# too coarse for a thread's share of a picture) and its context switches. The
# window's thread (the process's first) is called "gui"; threads the client
# did not name keep the program's name.
threadCpu() {
  local t tid name
  for t in /proc/"$1"/task/*; do
    [ -r "$t/schedstat" ] || continue
    tid="${t##*/}"
    name="$(tr ' ' _ <"$t/comm")"
    [ "$tid" = "$1" ] && name=gui
    printf '%s %s %s %s\n' "$tid" "$name" "$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null || echo 0)" \
      "$(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$t/status" 2>/dev/null || echo 0)"
  done
}

DISPLAY_NO=$((90 + RANDOM % 400))
SCREEN="$(scaled 1280 1024 | tr ' ' x)x24"
Xvfb ":$DISPLAY_NO" -screen 0 "$SCREEN" -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NO"
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

PORT=$((20000 + RANDOM % 20000))
exec {DEV}< <(exec "$ROOT/build/bin/SimDevice" --address 127.0.0.1 --port "$PORT" --model "$MODEL" \
  --pictures "$PICTURES" --fps 25 --quiet --discovery-port 0)
PIDS+=($!)
read -r -t 20 -u "$DEV" line
[[ "$line" == "listening on "* ]] || { echo "error: the simulated device did not start" >&2; exit 1; }

# One measurement of a program folder: prints "window CPU_MS RAW_MS" and
# "full CPU_MS RAW_MS" per picture.
measure() {
  local src="$1" prog="$SCRATCH/prog"
  rm -rf "$prog"
  cp -r "$src" "$prog"
  rm -f "$prog"/*.ini.bak
  printf '[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=%s\r\nUsername=admin\r\nImage Resolution=0\r\n' "$PORT" >"$prog/Setting.ini"
  (cd "$prog" && QT_SCALE_FACTOR="$SCALE" exec ./Halvetra >"$SCRATCH/client.log" 2>&1) &
  local client=$!
  PIDS+=($client)
  local win=""
  for _ in $(seq 100); do
    win="$(xdotool search --pid "$client" --onlyvisible 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "error: no login window" >&2; return 1; }
  sleep 0.5
  # No window manager: the keys go to the window under the pointer.
  xdotool mousemove --window "$win" $(scaled 150 60)
  xdotool windowfocus --sync "$win" || true
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 30 admin
  xdotool key Tab
  xdotool type --delay 30 1234
  xdotool key Return
  sleep 6  # login, the main window, the first pictures
  local one
  for one in window full; do
    if [ "$one" = full ]; then
      local main
      main="$(xdotool search --pid "$client" --onlyvisible 2>/dev/null | tail -1)"
      # The title bar's full-screen button (the middle one, 704x480 layout).
      xdotool mousemove --window "$main" $(scaled 685 14) click 1
      sleep 3
    fi
    local perfPid=""
    if [ -n "${PERF:-}" ] && [ "$one" = window ]; then
      perf record -g -o "$PERF" -p "$client" -- sleep "$SECONDS_EACH" >/dev/null 2>&1 &
      perfPid=$!
    fi
    local t0 t1
    threadCpu "$client" >"$SCRATCH/threads0.txt"
    t0=$(date +%s.%N)
    "$DECODE" "$PICTURES" "$SECONDS_EACH" >"$SCRATCH/decode.txt"
    t1=$(date +%s.%N)
    threadCpu "$client" >"$SCRATCH/threads1.txt"
    [ -n "$perfPid" ] && wait "$perfPid"
    local raw
    raw="$(awk '/ms CPU per picture/ { print $1 }' "$SCRATCH/decode.txt")"
    # The client's time: its threads' (a thread that ended meanwhile is not counted).
    awk -v name="$one" -v t0="$t0" -v t1="$t1" -v raw="$raw" 'FNR == NR { before[$1] = $3; next }
      { ns += $3 - before[$1] }
      END { pictures = (t1 - t0) * 25; ms = ns / 1e6 / pictures;
            printf "%-7s client %.3f ms CPU per picture (%.2f %% of a core), raw decode %.3f ms: ratio %.2f\n",
                   name, ms, ms * 2.5, raw, ms / raw }' "$SCRATCH/threads0.txt" "$SCRATCH/threads1.txt"
    if [ -n "${THREADS:-}" ]; then
      # Threads by name (those of one name summed), ms CPU per picture,
      # and how often each was switched off its processor per picture.
      awk -v t0="$t0" -v t1="$t1" 'FNR == NR { before[$1] = $3; switches[$1] = $4; next }
        { cpu[$2] += $3 - before[$1]; sw[$2] += $4 - switches[$1] }
        END { pictures = (t1 - t0) * 25; line = "        by thread:"; line2 = "        switches:";
              for (n in cpu) if (cpu[n] > 0) line = line sprintf(" %s %.3f", n, cpu[n] / 1e6 / pictures);
              for (n in sw) if (sw[n] > 0) line2 = line2 sprintf(" %s %.1f", n, sw[n] / pictures);
              print line; print line2 }' "$SCRATCH/threads0.txt" "$SCRATCH/threads1.txt"
    fi
  done
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}

for r in $(seq "$ROUNDS"); do
  for f in "${FOLDERS[@]}"; do
    echo "== round $r: $f (device pixel ratio $SCALE)"
    measure "$f"
  done
done
