#!/usr/bin/env bash
# The steps of scripts/run that need no window: pointing the client's
# Setting.ini at the device, starting the simulated device (also on a port
# that is taken) and the refusal without a desktop.
#   run_steps_test.sh SOURCE_DIR BIN_DIR   (BIN_DIR holds SimDevice)
set -uo pipefail
SOURCE_DIR="$1"
BIN="$2"
source "$SOURCE_DIR/scripts/run_steps.sh"

# Every file below is made in this new folder; without it nothing runs.
SCRATCH="$(mktemp -d)" && [ -d "$SCRATCH" ] || { echo "FAIL: no scratch folder can be made" >&2; exit 1; }
trap 'stop_device; [ -n "${HOLDER_PID:-}" ] && kill "$HOLDER_PID" 2>/dev/null; rm -rf "$SCRATCH"' EXIT
FAILURES=0
fail() { echo "FAIL: $*" >&2; FAILURES=$((FAILURES + 1)); }
# expect_file NAME FILE EXPECTED-BYTES (printf format without arguments)
expect_file() {
  local want
  want="$(printf "$3"; printf .)"
  want="${want%.}"
  if ! cmp -s "$2" <(printf '%s' "$want"); then
    fail "$1"
    echo "  got:    $(od -c "$2" | head -20)" >&2
    echo "  wanted: $(printf '%s' "$want" | od -c | head -20)" >&2
  fi
}
# How many SimDevice processes were started with --port PORT. Only the
# processes whose arguments hold "--port PORT" are looked at further (with
# many processes running, a program started for each one takes minutes).
devices_on() {
  local n=0 p i program
  local -a args
  program="$(readlink -f "$BIN/SimDevice")"
  for p in /proc/[0-9]*; do
    mapfile -d '' args <"$p/cmdline" 2>/dev/null || continue
    for ((i = 1; i + 1 < ${#args[@]}; i++)); do
      [ "${args[i]}" = --port ] && [ "${args[i + 1]}" = "$1" ] && break
    done
    ((i + 1 < ${#args[@]})) || continue
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ] && n=$((n + 1))
  done
  echo "$n"
}
# Connects to 127.0.0.1:PORT and hangs up; true when something listens.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- Setting.ini: the server address and port follow the device, nothing else moves.
INI="$SCRATCH/Setting.ini"
# name | file before | port | file after
while IFS='|' read -r name before port after; do
  [ -z "$name" ] && continue
  rm -f "$INI"
  [ "$before" != "(none)" ] && printf "$before" >"$INI"
  point_client_at "$INI" 127.0.0.1 "$port"
  expect_file "$name" "$INI" "$after"
done <<'CASES'
a missing file is created|(none)|8080|[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=8080\r\n
keys in any case and spacing are replaced, the rest stays|; my settings\r\n[Halvetra]\r\nUser=bob\r\n server name = 10.0.0.5 \r\n; ServerPort=1 stays a comment\r\nSERVERPORT=80\r\nDelay=3\r\n|8091|; my settings\r\n[Halvetra]\r\nUser=bob\r\nserver name=127.0.0.1\r\n; ServerPort=1 stays a comment\r\nSERVERPORT=8091\r\nDelay=3\r\n
a second run with another port moves the port|[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=8080\r\n|8092|[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=8092\r\n
missing keys go after the section's last key|[halvetra]\r\nUser=bob\r\n\r\n[Other]\r\nServerPort=1\r\n|8093|[halvetra]\r\nUser=bob\r\nServer Name=127.0.0.1\r\nServerPort=8093\r\n\r\n[Other]\r\nServerPort=1\r\n
only the first Halvetra section counts, other sections stay|[Other]\r\nServer Name=x\r\n[ Halvetra ]\r\nServerPort=1\r\n[Halvetra]\r\nServerPort=2\r\n|8094|[Other]\r\nServer Name=x\r\n[ Halvetra ]\r\nServerPort=8094\r\nServer Name=127.0.0.1\r\n[Halvetra]\r\nServerPort=2\r\n
a missing section is added at the end|[Other]\r\nA=1\r\n|8095|[Other]\r\nA=1\r\n[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=8095\r\n
a file with LF line ends keeps them|[Halvetra]\nServerPort=1\nZoom=2\n|8096|[Halvetra]\nServerPort=8096\nZoom=2\nServer Name=127.0.0.1\n
an empty file gets the section|%s|8097|[Halvetra]\r\nServer Name=127.0.0.1\r\nServerPort=8097\r\n
a last line without a line end|[Halvetra]\r\nServerPort=1|8098|[Halvetra]\r\nServerPort=8098\r\nServer Name=127.0.0.1\r\n
CASES

# Running it again changes nothing.
cp "$INI" "$SCRATCH/before"
point_client_at "$INI" 127.0.0.1 8098
cmp -s "$INI" "$SCRATCH/before" || fail "a second run with the same port changed the file"

# A UTF-16 file (as Windows saves it) keeps its encoding and byte order.
for order in LE BE; do
  rm -f "$INI"
  if [ "$order" = LE ]; then printf '\xff\xfe' >"$INI"; else printf '\xfe\xff' >"$INI"; fi
  printf '; \xc3\xa9t\xc3\xa9\r\n[Halvetra]\r\nUsername=b\xc3\xa9a\r\nServerPort=1\r\n' |
    iconv -f UTF-8 -t "UTF-16$order" >>"$INI"
  point_client_at "$INI" 127.0.0.1 8099
  if [ "$order" = LE ]; then printf '\xff\xfe' >"$SCRATCH/want"; else printf '\xfe\xff' >"$SCRATCH/want"; fi
  printf '; \xc3\xa9t\xc3\xa9\r\n[Halvetra]\r\nUsername=b\xc3\xa9a\r\nServerPort=8099\r\nServer Name=127.0.0.1\r\n' |
    iconv -f UTF-8 -t "UTF-16$order" >>"$SCRATCH/want"
  cmp -s "$INI" "$SCRATCH/want" || fail "a UTF-16$order file was not kept in its encoding: $(od -c "$INI" | head -5)"
done

# --- The simulated device.
if [ ! -x "$BIN/SimDevice" ]; then
  fail "no SimDevice in $BIN"
  exit 1
fi

# Started on a free port (0: one the system picks), it is listening when start_device returns.
if start_device "$BIN" 0 ZK10 2>"$SCRATCH/first.log"; then
  HELD="$DEVICE_PORT_BOUND"
  HOLDER_PID="$DEVICE_PID"
  DEVICE_PID=""  # kept running: it holds the port for the cases below
  [[ "$HELD" =~ ^[0-9]+$ ]] && [ "$HELD" -gt 0 ] || fail "no port reported: \"$HELD\""
  listening "$HELD" || fail "start_device returned before the device listened on $HELD"
else
  fail "the device did not start on a free port: $(cat "$SCRATCH/first.log")"
  exit 1
fi

# SimDevice itself fails with a non-zero status when its port is taken.
"$BIN/SimDevice" --address 127.0.0.1 --port "$HELD" --quiet >/dev/null 2>"$SCRATCH/direct.log" &
DIRECT=$!
STATUS=0
for _ in $(seq 100); do kill -0 "$DIRECT" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$DIRECT" 2>/dev/null; then
  kill "$DIRECT"
  fail "SimDevice kept running on a taken port"
fi
wait "$DIRECT" || STATUS=$?
[ "$STATUS" -ne 0 ] || fail "SimDevice exited with 0 on a taken port"
grep -q "cannot bind" "$SCRATCH/direct.log" || fail "SimDevice did not say why: $(cat "$SCRATCH/direct.log")"

# start_device on the taken port: a clear message, failure, nothing left running.
if start_device "$BIN" "$HELD" ZK10 2>"$SCRATCH/taken.log"; then
  fail "start_device succeeded on a taken port"
  stop_device
fi
grep -q "could not start on 127.0.0.1:$HELD" "$SCRATCH/taken.log" || fail "no clear message: $(cat "$SCRATCH/taken.log")"
grep -q "DEVICE_PORT=" "$SCRATCH/taken.log" || fail "the message does not say how to choose another port"
[ -z "$DEVICE_PID" ] || fail "a device id is left after a failed start"
[ "$(devices_on "$HELD")" = 0 ] || fail "the failed device is still running"

# Port text that is no port number is refused before anything starts.
start_device "$BIN" "80a" ZK10 2>"$SCRATCH/bad.log" && fail "start_device took the port 80a"
grep -q "DEVICE_PORT must be a port number" "$SCRATCH/bad.log" || fail "no message for the port 80a"

# --- The device's channels and video standard come from the environment.
# name | environment | model | SimDevice options wanted (or "refused")
while IFS='|' read -r name environment model want; do
  [ -z "$name" ] && continue
  [ "$environment" = - ] && environment=""
  got="$(env -u DEVICE_MULTICH -u DEVICE_VIDEO_STANDARD $environment bash -c \
    'source "$1/scripts/run_steps.sh" && device_options "$2" && echo "${DEVICE_OPTIONS[*]}"' \
    _ "$SOURCE_DIR" "$model" 2>"$SCRATCH/options.log")" || got=refused
  [ "$got" = "$want" ] || fail "$name: options \"$got\", wanted \"$want\" ($(cat "$SCRATCH/options.log"))"
  if [ "$want" = refused ]; then
    grep -q "error: DEVICE_" "$SCRATCH/options.log" || fail "$name: no message: $(cat "$SCRATCH/options.log")"
  fi
done <<'CASES'
the 16-channel DVR by default|-|ZK10|--multich
an 8-channel DVR|-|ZK20|--multich
a video server has one channel|-|ZK40|
the DVR with one channel|DEVICE_MULTICH=0|ZK10|
PAL|DEVICE_VIDEO_STANDARD=PAL|ZK10|--multich --pal
pal in small letters|DEVICE_VIDEO_STANDARD=pal|ZK40|--pal
NTSC named|DEVICE_VIDEO_STANDARD=NTSC DEVICE_MULTICH=1|ZK30|--multich
an unknown standard|DEVICE_VIDEO_STANDARD=SECAM|ZK10|refused
multi-channel neither 1 nor 0|DEVICE_MULTICH=yes|ZK10|refused
CASES

# --- The model: the simulated device's models in any case, checked before anything is built.
# name | model asked | model the device is started as (or "refused")
while IFS='|' read -r name model want; do
  [ -z "$name" ] && continue
  got="$(env -u DEVICE_MULTICH -u DEVICE_VIDEO_STANDARD bash -c \
    'source "$1/scripts/run_steps.sh" && device_options "$2" && echo "$DEVICE_MODEL_CODE ${DEVICE_OPTIONS[*]}"' \
    _ "$SOURCE_DIR" "$model" 2>"$SCRATCH/model.log")" || got=refused
  [ "$got" = "$want" ] || fail "$name: \"$got\", wanted \"$want\" ($(cat "$SCRATCH/model.log"))"
  if [ "$want" = refused ]; then
    grep -q "error: DEVICE_MODEL" "$SCRATCH/model.log" || fail "$name: no message: $(cat "$SCRATCH/model.log")"
    grep -q "ZK10" "$SCRATCH/model.log" || fail "$name: the message does not name the models"
  fi
done <<'CASES'
the usual name|ZK40|ZK40 
small letters|zk40|ZK40 
small letters, a DVR with its channels|zk10|ZK10 --multich
mixed|Zk20|ZK20 --multich
a model the device does not have|ZK99|refused
part of a name|ZK1|refused
CASES
# The models the script knows are the device program's own.
WANT_MODELS="$("$BIN/SimDevice" --help 2>&1 | sed -n 's/.*--model \([A-Z0-9|]*\).*/\1/p' | tr '|' ' ')"
GOT_MODELS="$(bash -c 'source "$1/scripts/run_steps.sh" && echo "${SIMULATED_MODELS[*]}"' _ "$SOURCE_DIR")"
[ -n "$WANT_MODELS" ] && [ "$GOT_MODELS" = "$WANT_MODELS" ] ||
  fail "the script's models \"$GOT_MODELS\" are not the device's \"$WANT_MODELS\""
# scripts/run refuses an unknown model before building anything.
OUT="$(env -u RUN_HEADLESS -u RUN_UNTIL DISPLAY=:none DEVICE_MODEL=ZK99 BUILD="$SCRATCH/no-build-model" \
  bash "$SOURCE_DIR/scripts/run" 2>&1)"
STATUS=$?
[ "$STATUS" -eq 1 ] || fail "scripts/run with DEVICE_MODEL=ZK99 exited with $STATUS"
grep -q "error: DEVICE_MODEL" <<<"$OUT" || fail "no model message from scripts/run: $OUT"
[ ! -e "$SCRATCH/no-build-model" ] || fail "scripts/run built before refusing the model"

# What they choose reaches the device program's arguments.
if DEVICE_VIDEO_STANDARD=PAL device_options ZK10 && start_device "$BIN" 0 ZK10 "${DEVICE_OPTIONS[@]}" 2>"$SCRATCH/pal.log"; then
  mapfile -d '' ARGS <"/proc/$DEVICE_PID/cmdline"
  [ "${ARGS[*]:1}" = "--address 127.0.0.1 --port 0 --model ZK10 --multich --pal" ] ||
    fail "SimDevice started with: ${ARGS[*]:1}"
  stop_device
else
  fail "the PAL multi-channel device did not start: $(cat "$SCRATCH/pal.log")"
fi

# stop_device ends the device and frees its port.
DEVICE_PID="$HOLDER_PID"
HOLDER_PID=""
stop_device
listening "$HELD" && fail "the port $HELD is still served after stop_device"

# The wait follows what the device says, in a program folder of stand-ins:
# name | stand-in's script | seconds to wait | start_device succeeds | port reported | message wanted
# (a start that succeeds ends the wait when the device listens: its time is
# generous, for a loaded machine)
FAKE="$SCRATCH/fake-bin"
mkdir -p "$FAKE"
while IFS='|' read -r name script wait_s ok port message; do
  [ -z "$name" ] && continue
  printf '#!/bin/sh\n%s\n' "$script" >"$FAKE/SimDevice"
  chmod +x "$FAKE/SimDevice"
  got=yes
  started_us=${EPOCHREALTIME//[!0-9]/}
  DEVICE_START_SECONDS=$wait_s start_device "$FAKE" 8080 ZK10 >"$SCRATCH/fake.out" 2>&1 || got=no
  waited_ms=$(((${EPOCHREALTIME//[!0-9]/} - started_us) / 1000))
  # A device that never listens is given the whole time, not a second less.
  if [[ "$message" == *within* ]] && [ "$waited_ms" -lt $((wait_s * 1000 - 50)) ]; then
    fail "$name: gave up after $waited_ms ms of $wait_s s"
  fi
  [ "$got" = "$ok" ] || fail "$name: start_device succeeded: $got"
  [ "$got" = no ] || [ "$DEVICE_PORT_BOUND" = "$port" ] || fail "$name: port \"$DEVICE_PORT_BOUND\""
  grep -q -- "$message" "$SCRATCH/fake.out" || fail "$name: no \"$message\" in: $(cat "$SCRATCH/fake.out")"
  stop_device
done <<'CASES'
listening after a while and a banner|echo banner; sleep 1; echo "listening on 127.0.0.1:4242"; exec sleep 30|20|yes|4242|banner
exits without listening|sleep 0.3; exit 3|20|no||exit status 3
never says it listens|exec sleep 30|2|no||did not start listening on 127.0.0.1:8080 within 2 s
says other things but never that it listens|while :; do echo waiting; sleep 0.3; done|2|no||did not start listening on 127.0.0.1:8080 within 2 s
CASES

# --- Without a desktop the client runs on a virtual X server of its own. A
# Ctrl+C in the terminal (SIGINT to the whole foreground group) ends the client
# as its close does (status 0), the X server only after it.
# The process ids of the group GROUP whose command name is NAME.
# (Read with the shell's own reads: a program started for each of many
# processes would take long.)
in_group() {
  local p stat rest pgid comm
  for p in /proc/[0-9]*; do
    read -r stat 2>/dev/null <"$p/stat" || continue
    rest="${stat##*) }"
    read -r _ _ pgid _ <<<"$rest"
    [ "$pgid" = "$1" ] || continue
    read -r comm 2>/dev/null <"$p/comm" && [ "$comm" = "$2" ] && echo "${p#/proc/}"
  done
}
if [ -x "$BIN/Halvetra" ] && command -v Xvfb >/dev/null && command -v setsid >/dev/null; then
  mkdir -p "$SCRATCH/bin"
  cp -r "$BIN/Halvetra" "$BIN/BMP" "$BIN/CtrlFile.ini" "$SCRATCH/bin/"
  setsid bash -c 'source "$1/scripts/run_steps.sh"; run_client_headless "$2"; echo "status $?"' _ \
    "$SOURCE_DIR" "$SCRATCH/bin" >"$SCRATCH/headless.log" 2>&1 &
  LEADER=$!
  # Until the client is connected to its X server (it then has a socket)
  # and a moment more (its handlers follow the connection at once).
  CLIENT=""
  for _ in $(seq 300); do
    CLIENT="$(in_group "$LEADER" Halvetra | head -1)"
    [ -n "$CLIENT" ] && ls -l "/proc/$CLIENT/fd" 2>/dev/null | grep -q socket && break
    sleep 0.1
  done
  sleep 2
  DISPLAY_NUMBER="$(sed -n 's/^The virtual X server is :\([0-9]*\)\.$/\1/p' "$SCRATCH/headless.log")"
  if [ -z "$CLIENT" ] || [ -z "$DISPLAY_NUMBER" ]; then
    fail "the client did not start on a virtual X server: $(cat "$SCRATCH/headless.log")"
    kill -KILL -- "-$LEADER" 2>/dev/null
  else
    kill -INT -- "-$LEADER"
    for _ in $(seq 300); do kill -0 "$LEADER" 2>/dev/null || break; sleep 0.1; done
    grep -q "^status 0$" "$SCRATCH/headless.log" ||
      fail "Ctrl+C did not end the client as a close: $(cat "$SCRATCH/headless.log")"
    grep -q "X11 connection broke" "$SCRATCH/headless.log" && fail "the X server ended under the client"
    [ ! -e "/tmp/.X$DISPLAY_NUMBER-lock" ] || fail "the virtual X server :$DISPLAY_NUMBER is still running"
    kill -KILL -- "-$LEADER" 2>/dev/null
  fi
  wait "$LEADER" 2>/dev/null
  # An X server left behind by a failed case ends here (its lock file names it).
  if [ -n "$DISPLAY_NUMBER" ] && [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; then
    XLEFT="$(tr -dc 0-9 <"/tmp/.X$DISPLAY_NUMBER-lock")"
    [ "$(cat "/proc/$XLEFT/comm" 2>/dev/null)" = Xvfb ] && kill "$XLEFT" 2>/dev/null
  fi
fi

# --- Without a desktop scripts/run refuses with a hint before building anything.
OUT="$(env -u DISPLAY -u RUN_HEADLESS -u RUN_UNTIL BUILD="$SCRATCH/no-build" \
  bash "$SOURCE_DIR/scripts/run" 2>&1)"
STATUS=$?
[ "$STATUS" -eq 1 ] || fail "scripts/run without a desktop exited with $STATUS"
grep -q "RUN_HEADLESS=1 scripts/run" <<<"$OUT" || fail "no hint without a desktop: $OUT"
[ ! -e "$SCRATCH/no-build" ] || fail "scripts/run built before refusing"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES failure(s)" >&2
  exit 1
fi
echo "all run-step cases passed"
