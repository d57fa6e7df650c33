# The steps of scripts/run that do not need a window, as functions so the
# tests can run them against a scratch program folder:
#   device_options MODEL           the device's channels and video standard from the environment
#   start_device BIN PORT MODEL [OPTION...]  start the simulated device, wait until it listens
#   stop_device                    stop it again
#   point_client_at FILE HOST PORT set "Server Name" and "ServerPort" in Setting.ini
#   have_desktop                   true when a window can be shown
#   run_client_headless BIN        the client on a virtual X server of its own

# The simulated device's models (SimDevice --model).
SIMULATED_MODELS=(ZK10 ZK20 ZK30 ZK40 ZK50 ZK60 ZK70 ZK80)

# Sets DEVICE_MODEL_CODE to the model MODEL names, in any case (zk40 is ZK40),
# and DEVICE_OPTIONS to SimDevice's options for it as the environment chooses:
#   DEVICE_MULTICH         1: a multi-channel device (the main window shows the
#                          channel buttons DVR, 1, 2, ...), 0: one channel;
#                          1 by default for the DVRs ZK10, ZK20 and ZK30, 0 for the others
#   DEVICE_VIDEO_STANDARD  NTSC (the default) or PAL
# A value it does not know: explains and returns 1.
device_options() {
  local model="${1^^}" multich="${DEVICE_MULTICH:-}" standard="${DEVICE_VIDEO_STANDARD:-NTSC}" known
  DEVICE_OPTIONS=()
  DEVICE_MODEL_CODE=""
  for known in "${SIMULATED_MODELS[@]}"; do
    [ "$model" = "$known" ] && DEVICE_MODEL_CODE="$known"
  done
  if [ -z "$DEVICE_MODEL_CODE" ]; then
    echo "error: DEVICE_MODEL must be one of ${SIMULATED_MODELS[*]} (in any case), not \"$1\"." >&2
    return 1
  fi
  if [ -z "$multich" ]; then
    case "$model" in ZK10 | ZK20 | ZK30) multich=1 ;; *) multich=0 ;; esac
  fi
  case "$multich" in
    1) DEVICE_OPTIONS+=(--multich) ;;
    0) ;;
    *)
      echo "error: DEVICE_MULTICH must be 1 (several channels) or 0 (one), not \"$multich\"." >&2
      return 1
      ;;
  esac
  case "${standard^^}" in
    NTSC) ;;
    PAL) DEVICE_OPTIONS+=(--pal) ;;
    *)
      echo "error: DEVICE_VIDEO_STANDARD must be NTSC or PAL, not \"$standard\"." >&2
      return 1
      ;;
  esac
}

# Starts BIN/SimDevice on 127.0.0.1:PORT as the model MODEL, with the further
# OPTIONs (see device_options), and waits until it says it listens (or exits,
# or DEVICE_START_SECONDS, 20, pass). On success sets DEVICE_PID and DEVICE_PORT_BOUND
# (the port it listens on) and returns 0; otherwise explains and returns 1.
start_device() {
  local bin="$1" port="$2" model="$3"
  shift 3
  DEVICE_PID=""
  DEVICE_PORT_BOUND=""
  if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -gt 65535 ]; then
    echo "error: DEVICE_PORT must be a port number (1-65535), not \"$port\"." >&2
    return 1
  fi
  # Its standard output carries one line, "listening on ADDRESS:PORT", once
  # it accepts connections; its log goes to standard error (the terminal).
  local out
  exec {out}< <(exec "$bin/SimDevice" --address 127.0.0.1 --port "$port" --model "$model" "$@")
  DEVICE_PID=$!
  local wait_s="${DEVICE_START_SECONDS:-20}"
  # The time is kept in microseconds: whole seconds (SECONDS) would cut the
  # wait short by up to one of them.
  local line="" got=0 left_us fraction
  local deadline_us=$((${EPOCHREALTIME//[!0-9]/} + wait_s * 1000000))
  while left_us=$((deadline_us - ${EPOCHREALTIME//[!0-9]/})); [ "$left_us" -gt 0 ]; do
    got=0
    printf -v fraction '%06d' $((left_us % 1000000))
    read -r -t "$((left_us / 1000000)).$fraction" -u "$out" line || got=$?
    [ "$got" -eq 0 ] || break
    if [[ "$line" == "listening on "* ]]; then
      DEVICE_PORT_BOUND="${line##*:}"
      DEVICE_OUT_FD=$out
      return 0
    fi
    echo "$line"  # anything else it says on the way
  done
  exec {out}<&-
  local status=0
  if [ "$got" -eq 0 ] || [ "$got" -gt 128 ]; then
    # Still running but not listening within the time.
    kill "$DEVICE_PID" 2>/dev/null || true
    wait "$DEVICE_PID" 2>/dev/null || true
    echo "error: the simulated device did not start listening on 127.0.0.1:$port within $wait_s s." >&2
  else
    # It closed its output: it has exited (or is about to).
    wait "$DEVICE_PID" 2>/dev/null || status=$?
    echo "error: the simulated device could not start on 127.0.0.1:$port (exit status $status; its message is above)." >&2
    echo "       If another program uses that port (see: ss -ltnp 'sport = :$port')," >&2
    echo "       stop it or choose another port, e.g.: DEVICE_PORT=8091 scripts/run" >&2
  fi
  DEVICE_PID=""
  return 1
}

stop_device() {
  if [ -n "${DEVICE_PID:-}" ]; then
    kill "$DEVICE_PID" 2>/dev/null || true
    wait "$DEVICE_PID" 2>/dev/null || true
    DEVICE_PID=""
  fi
  if [ -n "${DEVICE_OUT_FD:-}" ]; then
    exec {DEVICE_OUT_FD}<&-
    DEVICE_OUT_FD=""
  fi
}

# Points the client at HOST:PORT: sets "Server Name" and "ServerPort" in the
# [Halvetra] section of FILE, read the way the client reads it (section and
# key names in any case, blanks around them, ';' comments). Every other line
# stays as it is, in its place; a missing key goes after the section's last
# key, a missing section at the end. Line ends stay CR LF (LF when the file
# had only LF). A missing file is created. A UTF-16 file (with its byte-order
# mark, as Windows saves "Unicode" text) stays UTF-16 of the same byte order.
point_client_at() {
  local file="$1" host="$2" port="$3"
  if [ ! -e "$file" ]; then
    printf '[Halvetra]\r\nServer Name=%s\r\nServerPort=%s\r\n' "$host" "$port" >"$file"
    return
  fi
  local mark order="" source="$file"
  mark="$(head -c 2 "$file" | od -An -tx1 | tr -d ' \n')"
  case "$mark" in
    fffe) order=LE ;;
    feff) order=BE ;;
  esac
  if [ -n "$order" ]; then
    source="$(mktemp)" || return 1
    if ! tail -c +3 "$file" | iconv -f "UTF-16$order" -t UTF-8 >"$source"; then
      rm -f "$source"
      return 1
    fi
  fi
  local updated
  updated="$(LC_ALL=C awk -v host="$host" -v port="$port" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    { line[++n] = $0 }
    END {
      crlf = 0; lf = 0
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /\r$/) { crlf = 1; sub(/\r$/, "", line[i]) } else lf = 1
      }
      eol = (lf && !crlf) ? "\n" : "\r\n"
      # The first [Halvetra] section, its first entry of each key and its last entry.
      head = 0; last = 0; at["server name"] = 0; at["serverport"] = 0
      for (i = 1; i <= n; i++) {
        t = trim(line[i])
        if (substr(t, 1, 1) == "[") {
          if (head) break
          name = substr(t, 2); c = index(name, "]"); if (c) name = substr(name, 1, c - 1)
          if (tolower(trim(name)) == "halvetra") { head = i; last = i }
          continue
        }
        if (!head || t == "" || substr(t, 1, 1) == ";" || !index(t, "=")) continue
        key = tolower(trim(substr(t, 1, index(t, "=") - 1)))
        if ((key in at) && !at[key]) at[key] = i
        last = i
      }
      value["server name"] = host; value["serverport"] = port
      spelt["server name"] = "Server Name"; spelt["serverport"] = "ServerPort"
      for (k in at) if (at[k]) {
        t = trim(line[at[k]])
        line[at[k]] = trim(substr(t, 1, index(t, "=") - 1)) "=" value[k]
      }
      add = ""
      if (!at["server name"]) add = add spelt["server name"] "=" host eol
      if (!at["serverport"]) add = add spelt["serverport"] "=" port eol
      for (i = 1; i <= n; i++) {
        printf "%s%s", line[i], eol
        if (head && i == last) printf "%s", add
      }
      if (!head) printf "[Halvetra]%s%s", eol, add
      printf "."   # keeps the last line end through the shell substitution
    }' "$source")" || { [ -n "$order" ] && rm -f "$source"; return 1; }
  # Written in place, so the file keeps its owner and permissions.
  if [ -n "$order" ]; then
    rm -f "$source"
    local encoded
    encoded="$(mktemp)" || return 1
    if [ "$order" = LE ]; then printf '\xff\xfe' >"$encoded"; else printf '\xfe\xff' >"$encoded"; fi
    if ! printf '%s' "${updated%.}" | iconv -f UTF-8 -t "UTF-16$order" >>"$encoded"; then
      rm -f "$encoded"
      return 1
    fi
    cat "$encoded" >"$file"
    rm -f "$encoded"
    return
  fi
  printf '%s' "${updated%.}" >"$file"
}

# Runs BIN/Halvetra on an invisible virtual X server (Xvfb) of its own and
# returns the client's status. The X server runs in a session of its own: a
# Ctrl+C in the terminal reaches the client (which then closes as a close
# does, saving its settings) and never the X server under it, which ends
# only after the client.
run_client_headless() {
  local bin="$1" xfd display xpid status=0
  exec {xfd}< <(exec setsid Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
  xpid=$!
  if ! read -r -t 20 -u "$xfd" display || ! [[ "$display" =~ ^[0-9]+$ ]]; then
    echo "error: the virtual X server (Xvfb) did not start." >&2
    kill "$xpid" 2>/dev/null || true
    exec {xfd}<&-
    return 1
  fi
  echo "The virtual X server is :$display."
  (cd "$bin" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb exec ./Halvetra) || status=$?
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  exec {xfd}<&-
  return "$status"
}

# The client draws through X (on a Wayland desktop through its X server).
have_desktop() {
  [ -n "${DISPLAY:-}" ]
}
