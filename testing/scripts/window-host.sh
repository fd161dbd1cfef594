# Sourced by the window scripts: how a host program under Xvfb is ended and judged. Each
# function returns 1 with what went wrong in `host_failure`; call them in the shell that started
# the host (they wait for it), never inside $(…).

# Lines a sanitizer prints when it finds a fault (an ASan, LSan or TSan report, a UBSan runtime
# error, or a sanitizer that itself crashed).
sanitizer_lines() {  # FILE
  grep -E 'ERROR: (Address|Leak|Thread|Memory)Sanitizer|WARNING: ThreadSanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer|Sanitizer has encountered a fatal error' "$1" 2>/dev/null || true
}

no_sanitizer_lines() {  # ERR
  local found
  found=$(sanitizer_lines "$1")
  [ -z "$found" ] && return 0
  host_failure="the host's standard error holds sanitizer lines: $(printf '%s\n' "$found" | head -n 10)"
  return 1
}

# After a close was asked for: host PID ends within SECONDS (default 10, stretched by
# VELMORA_TIME_SCALE) with status 0 and no sanitizer line in its standard error ERR.
host_ended_cleanly() {  # PID ERR [SECONDS]
  local p=$1 err=$2 limit=${3:-10} tenths status=0
  host_failure=""
  tenths=$(awk -v s="$limit" -v k="${VELMORA_TIME_SCALE:-1}" 'BEGIN { printf "%d", s * k * 10 }')
  for _ in $(seq "$tenths"); do kill -0 "$p" 2>/dev/null || break; command sleep 0.1; done
  if kill -0 "$p" 2>/dev/null; then
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
    host_failure="the host was still running ${limit} s after the close (killed)"
    return 1
  fi
  wait "$p" || status=$?
  if [ "$status" -ne 0 ]; then
    host_failure="the host exited with status $status after the close: $(tail -n 20 "$err" 2>/dev/null)"
    return 1
  fi
  no_sanitizer_lines "$err"
}

# Asks window WID of host PID to close as a window manager would (WM_DELETE_WINDOW), then as
# host_ended_cleanly.
close_host() {  # PID WID ERR [SECONDS]
  host_failure=""
  "$(dirname "${BASH_SOURCE[0]}")/close-window" "$2" || { host_failure="the close request could not be sent"; return 1; }
  host_ended_cleanly "$1" "$3" "${4:-10}"
}

# Ends host PID on purpose with SIGNAL (default TERM): it dies of that signal (status 128 + its
# number) and printed no sanitizer line into ERR.
kill_host() {  # PID ERR [SIGNAL]
  local p=$1 err=$2 sig=${3:-TERM} status=0 number
  host_failure=""
  number=$(kill -l "$sig")
  kill "-$sig" "$p" 2>/dev/null || true
  wait "$p" || status=$?
  if [ "$status" -ne $((128 + number)) ]; then
    host_failure="the host killed with SIG$sig on purpose ended with status $status"
    return 1
  fi
  no_sanitizer_lines "$err"
}
