#!/bin/sh
# run-with-pulse.sh CMD...: runs CMD against a PulseAudio server of its own, with
#   test_sink          a 48 kHz stereo null sink, the default output;
#   test_sink_monitor  that sink's monitor remapped as an ordinary source (Qt lists no monitors);
#   test_mic           a 48 kHz mono source fed from the FIFO $PARLORVINE_TEST_MIC_FIFO
#                      (float32le), the default input.
# Returns CMD's exit code. Nothing is shared with another run: a fresh runtime folder each time.
set -e
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
export PULSE_STATE_PATH="$XDG_RUNTIME_DIR/state"
export PARLORVINE_TEST_MIC_FIFO="$XDG_RUNTIME_DIR/mic.fifo"
unset PULSE_SERVER
pulseaudio --daemonize=no --system=false --exit-idle-time=-1 -n --use-pid-file=no \
  --log-target=stderr --log-level=error \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=test_sink format=float32le rate=48000 channels=2" \
  --load="module-remap-source master=test_sink.monitor source_name=test_sink_monitor channels=2 rate=48000" \
  --load="module-pipe-source source_name=test_mic file=$PARLORVINE_TEST_MIC_FIFO format=float32le rate=48000 channels=1" \
  2>"$XDG_RUNTIME_DIR/pulse.log" &
pulse=$!
i=0
until pactl info >/dev/null 2>&1; do
  i=$((i+1))
  if [ $i -ge 200 ]; then
    echo "PulseAudio did not start:" >&2; cat "$XDG_RUNTIME_DIR/pulse.log" >&2
    kill $pulse 2>/dev/null; exit 1
  fi
  sleep 0.05
done
pactl set-default-sink test_sink
pactl set-default-source test_mic
rc=0
"$@" || rc=$?
kill $pulse 2>/dev/null || true
wait $pulse 2>/dev/null || true
rm -rf "$XDG_RUNTIME_DIR"
exit $rc
