# Test services: a private X server with a window manager and a private PulseAudio server.
# Sourced by scripts/test. Each start_* exports what clients need; stop_services ends them by PID.

ZORVA_SERVICE_PIDS=()

# ZORVA_X_SCREEN sets the screen's size and depth (default 1280x720x24).
start_x_server() {
  local display=":$((90 + RANDOM % 400))"
  Xvfb "$display" -screen 0 "${ZORVA_X_SCREEN:-1280x720x24}" -nolisten tcp >"$ZORVA_RUN_DIR/xvfb.log" 2>&1 &
  ZORVA_SERVICE_PIDS+=($!)
  export DISPLAY="$display"
  local i
  for i in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "test: Xvfb did not start" >&2; return 1; }
  openbox >"$ZORVA_RUN_DIR/openbox.log" 2>&1 &
  ZORVA_SERVICE_PIDS+=($!)
  # Windows mapped before the window manager runs may never be managed (nor listed for sharing).
  for i in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}

start_pulseaudio() {
  export XDG_RUNTIME_DIR="$ZORVA_RUN_DIR/xdg"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  pulseaudio -n --exit-idle-time=-1 --disallow-exit --daemonize=no --use-pid-file=no \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
    -L "module-null-sink sink_name=zorva_speaker sink_properties=device.description=ZorvaSpeaker" \
    -L "module-null-sink sink_name=zorva_mic_feed sink_properties=device.description=ZorvaMicFeed" \
    -L "module-remap-source source_name=zorva_mic master=zorva_mic_feed.monitor source_properties=device.description=ZorvaMic" \
    -L "module-null-sink sink_name=zorva_mic2_feed sink_properties=device.description=ZorvaMic2Feed" \
    -L "module-remap-source source_name=zorva_mic2 master=zorva_mic2_feed.monitor source_properties=device.description=ZorvaMic2" \
    >"$ZORVA_RUN_DIR/pulseaudio.log" 2>&1 &
  ZORVA_SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "test: PulseAudio did not start" >&2; return 1; }
  pactl set-default-sink zorva_speaker
  pactl set-default-source zorva_mic
  # A fresh null sink renders in 2 s blocks until it was suspended once.
  local sink
  for sink in zorva_speaker zorva_mic_feed zorva_mic2_feed; do pactl suspend-sink "$sink" 1; pactl suspend-sink "$sink" 0; done
}

stop_services() {
  local pid
  for pid in "${ZORVA_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${ZORVA_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  ZORVA_SERVICE_PIDS=()
}
