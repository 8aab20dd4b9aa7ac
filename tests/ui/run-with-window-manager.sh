#!/bin/sh
# run-with-window-manager.sh CMD...: runs CMD on an X display of its own (Xvfb, 1280 x 800) managed
# by openbox with tests/ui/openbox-rc.xml, Qt on its X11 platform. Returns CMD's exit code.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
run="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
xvfb=$!
stop() {
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run"
}
# await_start NAME PID TEST FILE LOG: waits up to 10 s until `[ TEST FILE ]` holds while PID runs.
await_start() {
  i=0
  until [ "$3" "$4" ]; do
    i=$((i+1))
    if [ $i -ge 200 ] || ! kill -0 "$2" 2>/dev/null; then
      echo "$1 did not start:" >&2; cat "$5" >&2; stop; exit 1
    fi
    sleep 0.05
  done
}
await_start Xvfb "$xvfb" -s "$run/display" "$run/xvfb.log"
DISPLAY=":$(head -n1 "$run/display")"
export DISPLAY
wm=""
openbox --config-file "$here/openbox-rc.xml" --startup "touch $run/wm-ready" 2>"$run/openbox.log" &
wm=$!
await_start openbox "$wm" -e "$run/wm-ready" "$run/openbox.log"
export QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 copies atom names out of XCB replies with strndup and their exact length (the
# names are not NUL-terminated): the sanitizer's strict string checks read such a name to its NUL
# and report the reply's end as an overflow when Qt's X11 platform starts.
[ -z "${ASAN_OPTIONS+x}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
# The program draws with Qt Quick's software backend where there is no GPU (Xvfb has none).
export QT_QUICK_BACKEND=software
rc=0
"$@" || rc=$?
stop
exit $rc
