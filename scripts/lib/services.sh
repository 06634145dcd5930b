# Starts and stops the services the tests and the host need: an X display (Xvfb) and a session
# D-Bus. Source this file, call start_services, and stop_services on the way out (trap).

_started_pids=()

# Picks a display number whose socket and lock are free.
_free_display() {
  local n
  for n in $(seq 90 190); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { echo "$n"; return; }
  done
  return 1
}

start_xvfb() {
  local size=${1:-1920x1080x24}
  local n
  n=$(_free_display)
  # In a session of its own, so that Ctrl-C in the terminal reaches the program using the
  # display and not the display itself.
  setsid Xvfb ":$n" -screen 0 "$size" -nolisten tcp -noreset +extension RANDR +extension Composite \
    +extension DAMAGE +extension XFIXES +extension XTEST >/tmp/tessline-xvfb-$n.log 2>&1 &
  _started_pids+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "Xvfb on :$n did not start" >&2
  return 1
}

# Starts a program in the background in a session of its own (out of reach of the terminal's
# Ctrl-C), its output discarded; stop_services ends it.
start_detached() {
  setsid "$@" >/dev/null 2>&1 &
  _started_pids+=($!)
}

start_session_bus() {
  local output
  output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$output")
  _started_pids+=("$(sed -n 2p <<<"$output")")
}

start_services() {
  start_xvfb "$@"
  start_session_bus
}

stop_services() {
  local pid
  for pid in "${_started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${_started_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  _started_pids=()
}
