#!/usr/bin/env bash
# scripts/demo as a user runs it, under the caller's X server, in the network namespace this test
# runs in (so the demo's default address, port 6016, is its own). For each way it ends (the
# window closed, the window closed while the share picker is open, the demo killed, the script
# itself stopped): the window opens, the test types a room id and a user id and presses the join
# action, the room server's log shows the join, the demo ends, and the room server has stopped
# with it. Stopped with SIGTERM or SIGINT (Ctrl+C) during a recording, the script leaves a
# finished recording as long as the recording ran; the share picker opened during that recording
# stays above the main window. The machine is set up and the demo built already (the demo_build
# fixture): scripts/demo runs that demo and keeps its certificates and log in a folder of this
# test.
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
# How long a recording runs before the script is stopped, and how far the finished file's
# duration may be from the time it ran.
recording_s=4
duration_tolerance_s=0.5

fail() {
  echo "scripts_demo_test: $*" >&2
  echo "--- scripts/demo output:" >&2; cat "$out/demo.out" >&2 || true
  echo "--- room server log (last lines):" >&2; tail -n 30 "$log" >&2 || true
  exit 1
}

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
# A window of the demo by its title: the share picker, the directory dialog.
find_demo_dialog() { # title; kept in dialog
  dialog="$(xdotool search --all --pid "$demo_pid" --name "^$1\$" 2>/dev/null | first_line)" || return 1
  [ -n "$dialog" ]
}
dialog_gone() { ! xdotool search --all --pid "$demo_pid" --name "^$1\$" >/dev/null 2>&1; }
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

# The tool-bar actions "分享屏幕" and "开始录制", at their places in the window.
click_share() { xdotool mousemove --window "$1" 336 16 click 1; }
click_record() { xdotool mousemove --window "$1" 474 16 click 1; }

# Opens the share picker from the window and waits for it (kept in dialog).
open_picker() { # window
  click_share "$1"
  wait_until "$step_timeout_s" find_demo_dialog "选择要分享的内容"
}

# Whether window $1 is above window $2 in the window manager's stacking order (bottom first).
stacked_above() {
  local order
  order="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*# //; s/, /\n/g' |
    while read -r id; do printf '%d\n' "$id"; done)"
  local upper lower
  upper="$(grep -nx "$1" <<<"$order" | cut -d: -f1)"
  lower="$(grep -nx "$2" <<<"$order" | cut -d: -f1)"
  [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -gt "$lower" ]
}

recording_file() { recording="$(ls "$out/rec"/zorva_*.webm 2>/dev/null | first_line)"; [ -n "$recording" ]; }

# Starts a recording into $out/rec from the window, answering the directory dialog as a user
# would (the folder typed into its name field); the file is kept in recording.
start_recording() { # window
  mkdir -p "$out/rec"
  click_record "$1"
  wait_until "$step_timeout_s" find_demo_dialog "选择录像存储目录" || return 1
  xdotool windowactivate --sync "$dialog"
  xdotool key --window "$dialog" ctrl+a
  xdotool type --window "$dialog" "$out/rec/"
  # The name field's completion may take the first Return.
  local tries
  for tries in 1 2 3; do
    xdotool key --window "$dialog" Return
    wait_until 2 dialog_gone "选择录像存储目录" && break
  done
  wait_until "$step_timeout_s" recording_file
}

run_case() { # how the demo ends: close | close-picker | kill | stop | record-term | record-int
  local how="$1" room="room-$1" user="tester"
  # Should this test be killed outright, scripts/demo is told to stop (parent-death signal). It
  # runs as a job of its own (a process group, SIGINT as a terminal leaves it), as from a shell.
  set -m
  setpriv --pdeathsig TERM "$root/scripts/demo" >"$out/demo.out" 2>&1 &
  script=$!
  set +m
  local window=
  wait_until "$start_timeout_s" find_demo_window "$script" || fail "$how: no demo window"
  wait_until "$step_timeout_s" server_listening || fail "$how: no room server on 6016"
  join_from_window "$window" "$room" "$user"
  wait_until "$step_timeout_s" joined_in_log "$room" "$user" || fail "$how: the window did not join"
  local dialog= recording= started_ms= stopped_ms=
  case "$how" in
    record-*)
      start_recording "$window" || fail "$how: no recording started"
      started_ms="${recording##*/zorva_}"; started_ms="${started_ms%.webm}"
      # The recording keeps the main window on top; the picker still opens above it.
      open_picker "$window" || fail "$how: no share picker"
      wait_until "$step_timeout_s" stacked_above "$dialog" "$window" ||
        fail "$how: the share picker ($dialog) is not above the recording main window ($window):" \
          "$(xprop -root _NET_CLIENT_LIST_STACKING)"
      sleep "$recording_s"
      ;;
  esac
  case "$how" in
    close) xdotool windowactivate --sync "$window" key alt+F4 ;;
    close-picker)
      open_picker "$window" || fail "$how: no share picker"
      xdotool windowactivate --sync "$window" key alt+F4
      ;;
    kill) kill -KILL "$demo_pid" ;;
    stop) kill -TERM "$script" ;;
    record-term) stopped_ms="$(date +%s%3N)"; kill -TERM "$script" ;;
    # Ctrl+C in the terminal: SIGINT to the script's whole process group, the demo included.
    record-int) stopped_ms="$(date +%s%3N)"; kill -INT -- "-$script" ;;
  esac
  wait_until "$step_timeout_s" ended "$script" || fail "$how: scripts/demo did not end"
  local status=0; wait "$script" || status=$?
  script=
  case "$how" in
    close | close-picker) [ "$status" -eq 0 ] || fail "$how: scripts/demo exited with $status" ;;
    kill | stop | record-*) [ "$status" -ne 0 ] || fail "$how: scripts/demo reported success" ;;
  esac
  ! server_listening || fail "$how: the room server still listens"
  ! kill -0 "$demo_pid" 2>/dev/null || fail "$how: the demo still runs"
  demo_pid=
  if [ -n "$recording" ]; then
    local duration
    duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$recording")" ||
      fail "$how: ffprobe cannot read the recording"
    awk -v d="$duration" -v ran="$(( stopped_ms - started_ms ))" -v tol="$duration_tolerance_s" \
      'BEGIN { diff = d - ran / 1000; if (diff < 0) diff = -diff; exit !(d != "N/A" && diff <= tol) }' ||
      fail "$how: the recording lasts ${duration} s, it ran $(( stopped_ms - started_ms )) ms"
    echo "scripts_demo_test: $how: recording of ${duration} s, ran $(( stopped_ms - started_ms )) ms"
    rm -rf "$out/rec"
  fi
  echo "scripts_demo_test: $how: joined, ended with $status, room server stopped"
}

run_case close
run_case close-picker
run_case kill
run_case stop
run_case record-term
run_case record-int
