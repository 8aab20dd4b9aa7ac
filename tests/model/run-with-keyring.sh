#!/bin/sh
# Runs the command given as arguments on a private D-Bus session with gnome-keyring's Secret
# Service and an unlocked, password-less "login" keyring in a fresh HOME, then stops the keyring
# and returns the command's exit code. The keyring file is plain text: for tests only.
set -e
HOME="$(mktemp -d)"
export HOME
unset XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
# gnome-keyring puts its control socket in the runtime folder: keyring tests running side by side
# must not find each other's daemon there.
XDG_RUNTIME_DIR="$HOME/runtime"
export XDG_RUNTIME_DIR
mkdir -m 700 "$XDG_RUNTIME_DIR"
keyrings="$HOME/.local/share/keyrings"
mkdir -p "$keyrings"
printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' > "$keyrings/login.keyring"
printf 'login' > "$keyrings/default"
chmod 700 "$HOME/.local/share/keyrings"
chmod 600 "$keyrings/login.keyring" "$keyrings/default"
# A session bus without service activation: a Secret Service that a test stops must stay
# stopped, not be started again by the bus behind the test's back.
cat > "$HOME/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
rc=0
dbus-run-session --config-file="$HOME/session.conf" -- sh -c '
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
  kr=$!
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    i=$((i+1))
    if ! kill -0 $kr 2>/dev/null; then echo "gnome-keyring-daemon exited as it started" >&2; exit 1; fi
    if [ $i -ge 200 ]; then echo "Secret Service did not start" >&2; kill $kr; exit 1; fi
    sleep 0.05
  done
  rc=0; "$@" || rc=$?
  kill $kr; wait $kr 2>/dev/null || true
  exit $rc' sh "$@" || rc=$?
rm -rf "$HOME"
exit $rc
