#!/usr/bin/env bash
# scripts/demo as a user runs it, under the caller's X server, in the network namespace this test
# runs in (so the demo's default address, port 6016, is its own). For each way it ends (the
# window closed, the demo killed, the script itself stopped): the window opens, the test types a
# room id and a user id and presses the join action, the room server's log shows the join, the
# demo ends, and the room server has stopped with it. The machine is set up and the demo built
# already (the demo_build fixture): scripts/demo runs that demo and keeps its certificates and
# log in a folder of this test.
set -euo pipefail
ip link set lo up
root="$ZORVA_SOURCE_DIR"
out="$(mktemp -d)"
script= demo_pid=
# A failed or stopped case leaves nothing behind: scripts/demo stops its demo and room server
# itself; when it does not end in time it is killed, and so is a demo window still open.
cleanup() {
  if [ -n "$script" ]; then
    kill -TERM "$script" 2>/dev/null || true
    wait_until "$step_timeout_s" ended "$script" || kill -KILL "$script" 2>/dev/null || true
    wait "$script" 2>/dev/null || true
  fi
  [ -z "$demo_pid" ] || kill -KILL "$demo_pid" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
# A command that fails outside a check ends the test (set -e): say which, so that it never fails
# without a word.
trap 'echo "scripts_demo_test: line $LINENO failed: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export ZORVA_BUILD_DIR="$out/build"
export ZORVA_DEMO_BINARY="$ZORVA_BINARY_DIR/demo-tests/build/zorva-qt-demo"
log="$ZORVA_BUILD_DIR/demo/room-server.log"
start_timeout_s=300
step_timeout_s=30

fail() { echo "scripts_demo_test: $*" >&2; echo "--- scripts/demo output:" >&2; cat "$out/demo.out" >&2 || true; exit 1; }

wait_until() { # seconds, command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.2; done
}
# The first line of the input. sed reads to the end: with pipefail, a writer that head left
# behind could die of SIGPIPE and fail the pipeline.
first_line() { sed -n 1p; }
# The demo that scripts/demo ($1) started, and its window (not one of another test's); the window
# and the process are kept in demo_pid and window once both are there.
find_demo_window() {
  demo_pid="$(pgrep -P "$1" -x zorva-qt-demo | first_line)" || return 1
  [ -n "$demo_pid" ] || return 1
  window="$(xdotool search --all --pid "$demo_pid" --name '^ZORVA Qt Demo$' 2>/dev/null | first_line)" || return 1
  [ -n "$window" ]
}
joined_in_log() { grep -q "request join .* ok room=$1 peer=$2" "$log" 2>/dev/null; }
server_listening() { (exec 3<>/dev/tcp/127.0.0.1/6016) 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Types into the window as a user would: a click into the room-id field and the user-id field
# (right of the address, at the top of the 786 x 478 window) and on the first tool-bar action,
# "加入房间".
join_from_window() { # window room user
  xdotool windowactivate --sync "$1"
  xdotool mousemove --window "$1" 556 56 click 1 type "$2"
  xdotool mousemove --window "$1" 719 56 click 1 type "$3"
  xdotool mousemove --window "$1" 47 16 click 1
}

run_case() { # how the demo ends: close | kill | stop
  local how="$1" room="room-$1" user="tester"
  # Should this test be killed outright, scripts/demo is told to stop (parent-death signal).
  setpriv --pdeathsig TERM "$root/scripts/demo" >"$out/demo.out" 2>&1 &
  script=$!
  local window=
  wait_until "$start_timeout_s" find_demo_window "$script" || fail "$how: no demo window"
  wait_until "$step_timeout_s" server_listening || fail "$how: no room server on 6016"
  join_from_window "$window" "$room" "$user"
  wait_until "$step_timeout_s" joined_in_log "$room" "$user" || fail "$how: the window did not join"
  case "$how" in
    close) xdotool windowactivate --sync "$window" key alt+F4 ;;
    kill) kill -KILL "$demo_pid" ;;
    stop) kill -TERM "$script" ;;
  esac
  wait_until "$step_timeout_s" ended "$script" || fail "$how: scripts/demo did not end"
  local status=0; wait "$script" || status=$?
  script=
  case "$how" in
    close) [ "$status" -eq 0 ] || fail "close: scripts/demo exited with $status" ;;
    kill | stop) [ "$status" -ne 0 ] || fail "$how: scripts/demo reported success" ;;
  esac
  ! server_listening || fail "$how: the room server still listens"
  ! kill -0 "$demo_pid" 2>/dev/null || fail "$how: the demo still runs"
  demo_pid=
  echo "scripts_demo_test: $how: joined, ended with $status, room server stopped"
}

run_case close
run_case kill
run_case stop
