#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a private D-Bus session bus and a GNOME
# Keyring whose login keyring is unlocked with a known password, in a temporary home. Both
# are stopped, and the home removed, when the command ends; its exit status is passed on.
#   scripts/keychain-session.sh COMMAND [ARGS...]
# The command sees QUORVANE_TEST_KEYRING_PID, the keyring daemon's PID (a test may stop it
# with SIGSTOP to play a keychain that does not answer).
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
    for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
        command -v "$tool" >/dev/null || { echo "keychain-session: $tool is missing" >&2; exit 1; }
    done
    home=$(mktemp -d /tmp/quorvane-keyring.XXXXXX)
    trap 'rm -rf "$home"' EXIT
    mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
    chmod 700 "$home/run"
    # Everything the bus and the keyring start sees this home, never the user's own; no
    # display, so that no unlock prompt can appear.
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY QUORVANE_KEYCHAIN=on HOME="$home" \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/run" \
        dbus-run-session -- "$0" --inside "$@" || status=$?
    exit "$status"
fi
shift

printf '%s' "quorvane-test-keyring" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
keyring=$!
stop_keyring() {
    kill -CONT "$keyring" 2>/dev/null || true
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
}
trap stop_keyring EXIT

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"
}
for _ in $(seq 1 100); do
    owned && break
    kill -0 "$keyring" 2>/dev/null || break
    sleep 0.1
done
if ! owned; then
    echo "keychain-session: the keyring did not start" >&2
    cat "$HOME/keyring.log" >&2
    exit 1
fi

export QUORVANE_TEST_KEYRING_PID=$keyring
status=0
"$@" || status=$?
exit "$status"
