#!/bin/sh
# run-with-sway.sh CMD...: runs CMD beside a Wayland compositor of its own (sway on its headless
# backend, software rendering, no XWayland, no input devices) and returns CMD's exit code. CMD gets:
#   WAYLAND_DISPLAY  the compositor's socket, an absolute path
#   SWAYSOCK         its IPC socket, for swaymsg (windows, outputs, and clicks through
#                    `swaymsg seat seat0 cursor ...`)
#   QT_QPA_PLATFORM=wayland, QT_QUICK_BACKEND=software
# Two outputs side by side, HEADLESS-1 at 0,0 (focused at start) and HEADLESS-2 at 1280,0, each
# 1280 x 800. The seat has a pointer and a keyboard from the start (virtual devices the launcher
# holds, so that the windows bind both before any input): keys go in with wtype, clicks with
# `swaymsg seat seat0 cursor set X Y` and `... cursor press|release button1`, in the layout's
# coordinates. Sway is stopped when CMD ends.
# Sway refuses to run as root: then it runs as nobody, in a runtime folder of its own that
# only nobody reads, and root (the test) reaches its sockets by their paths.
set -e
here="$(cd "$(dirname "$0")" && pwd)"
run="$(mktemp -d)"
cat >"$run/config" <<EOF
xwayland disable
output HEADLESS-1 mode 1280x800 position 0 0
output HEADLESS-2 mode 1280x800 position 1280 0
focus output HEADLESS-1
exec sh -c 'printf "%s\\n%s\\n" "\$XDG_RUNTIME_DIR/\$WAYLAND_DISPLAY" "\$SWAYSOCK" >"$run/sockets.new" && mv "$run/sockets.new" "$run/sockets"'
EOF
as=""
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$run"
  as="setpriv --reuid=nobody --regid=nogroup --clear-groups"
fi
chmod 0700 "$run"
# Sway gets only what it needs from this environment: the test's sanitizer settings and runtime
# folder are not its own.
env -i PATH="$PATH" HOME="$run" XDG_RUNTIME_DIR="$run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2 $as sway --config "$run/config" >"$run/sway.log" 2>&1 &
sway=$!
pointer=""
keyboard=""
stop() {
  for pid in $pointer $keyboard; do kill "$pid" 2>/dev/null || true; done
  kill "$sway" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run"
}
# await WHAT TEST...: waits up to 10 s until TEST succeeds while sway runs.
await() {
  what="$1"
  shift
  i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i+1))
    if [ $i -ge 200 ] || ! kill -0 "$sway" 2>/dev/null; then
      echo "no $what within 10 s:" >&2; tail -n 40 "$run/sway.log" >&2; stop; exit 1
    fi
    sleep 0.05
  done
}
await "sockets named by sway" test -s "$run/sockets"
WAYLAND_DISPLAY="$(sed -n 1p "$run/sockets")"
SWAYSOCK="$(sed -n 2p "$run/sockets")"
export WAYLAND_DISPLAY SWAYSOCK
python3 "$here/virtual-pointer.py" 2>>"$run/sway.log" &
pointer=$!
# wtype holds its keyboard while it sleeps (a day).
wtype -s 86400000 2>>"$run/sway.log" &
keyboard=$!
# Capabilities 3: a pointer (1) and a keyboard (2).
await "pointer and keyboard on sway's seat" sh -c 'swaymsg -t get_seats | grep -q "\"capabilities\": 3"'
unset DISPLAY
export QT_QPA_PLATFORM=wayland
# No GPU here: Qt Quick draws with its software backend into shared memory.
export QT_QUICK_BACKEND=software
# Qt's Wayland platform leaves allocations at exit that the project's suppressions name; the build
# lists the tests (through this launcher) before ./test sets them. Only whole stacks reach into Qt's
# libraries, which are built without frame pointers.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
case "${LSAN_OPTIONS:-}" in
  *suppressions=*) ;;
  *) export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../../scripts/lsan.supp" ;;
esac
rc=0
"$@" || rc=$?
stop
exit $rc
