#!/usr/bin/env bash
# Saves a PNG of each screen of the main window (login, home, session with its states and toolbar
# menus, alerts, the send-files chooser, the drawing overlay, the chat and the account sheets; the
# detached monitor windows) into the folder given
# (default build/ui-screenshots), drawn by a real X server (Xvfb) with OpenGL, for a person to look
# at. Not part of ctest.
#   tests/ui/screenshots.sh [output-folder] [build-folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(realpath -m "${1:-$root/build/ui-screenshots}")"
build="${2:-$root/build/screenshots}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARLORVINE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j3 --target ui_screenshots

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
rm -rf "$out"
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$build/tests/ui/ui_screenshots" "$out"
echo "screenshots in $out"
