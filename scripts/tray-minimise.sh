#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox) and a tray (trayer): minimising
# the main window leaves no window of the program mapped and no task-bar entry, and a click on
# the tray icon brings the window back, twice; a second start of the program ends at once and
# brings the running copy's window back from the tray; a copy killed with SIGKILL does not keep
# the next one out.
#   scripts/tray-minimise.sh   (uses ./build; QUORVANE_BUILD_DIR chooses another build folder,
#                               QUORVANE_TEST_SERVER_DIR a running test server)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/xsession.sh"
x_begin tray-minimise
fail() { x_fail "$@"; }
x_server

x_start 1024x768 tray
# No session bus or keychain is reached from here.
export DBUS_SESSION_BUS_ADDRESS=disabled: QUORVANE_KEYCHAIN=off

mkdir -p "$work/settings" "$work/backups"
cat >"$work/settings/Quorvane.ini" <<INI
[Quorvane]
MyServer=127.0.0.1
MyUser=quorvane
MyPassword="pa;ss"
MyDatabase=mysql
MyPort=$port
Path=$work/backups/
BackupSwitch=Off
ShowAgain=1
INI
export QUORVANE_SETTINGS_DIR=$work/settings

"$program" >"$work/program.log" 2>&1 &
app=$!
x_pids+=("$app")

# The program's windows that are mapped, but for its tray icon (which lives inside trayer).
mapped_windows() {
    local w
    for w in $(xdotool search --pid "$app" 2>/dev/null); do
        [ "$w" = "$icon" ] && continue
        xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$w"
    done
    return 0
}
is_icon() { # a small window of the program, embedded in trayer
    local geometry
    geometry=$(xwininfo -id "$1" 2>/dev/null | sed -n 's/.*-geometry \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    [ -n "$geometry" ] && [ "${geometry% *}" -le 64 ] && [ "${geometry#* }" -le 64 ]
}
find_icon() {
    local w
    kill -0 "$app" 2>/dev/null || fail "the program ended"
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
        is_icon "$w" && { icon=$w; return 0; }
    done
    return 1
}
find_main() {
    main=$(xdotool search --onlyvisible --pid "$app" --name '^Quorvane$' 2>/dev/null | head -n 1)
    [ -n "$main" ] && ! is_icon "$main"
}
no_window_mapped() { [ -z "$(mapped_windows)" ]; }
main_mapped() {
    xwininfo -id "$main" 2>/dev/null | grep -q "Map State: IsViewable" &&
        xprop -id "$main" WM_STATE 2>/dev/null | grep -q "window state: Normal"
}
in_task_bar() { xprop -root _NET_CLIENT_LIST | grep -qiw "$(printf '0x%x' "$main")"; }
not_in_task_bar() { ! in_task_bar; }

icon=""
until_ok 60 find_icon || fail "no tray icon of the program in trayer"
until_ok 60 find_main || fail "the main window did not open"
until_ok 10 main_mapped || fail "the main window is not mapped"

minimise() { # round
    xdotool windowminimize "$main"
    until_ok 10 no_window_mapped || fail "round $1: a window is still mapped after minimising: $(mapped_windows)"
    # The fault left a window mapped again a moment after the hiding; look once more.
    sleep 1
    no_window_mapped || fail "round $1: a window was mapped again after minimising: $(mapped_windows)"
    until_ok 10 not_in_task_bar || fail "round $1: the hidden window is still in the task bar"
}

for round in 1 2; do
    minimise "$round"
    xdotool mousemove --window "$icon" 8 8 click 1
    until_ok 10 main_mapped || fail "round $round: the tray icon did not bring the window back"
    until_ok 10 in_task_bar || fail "round $round: the window came back without its task-bar entry"
done

# A second start hands over to the running copy: it ends at once and the window comes back.
minimise 3
status=0
timeout 30 "$program" >"$work/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with status $status: $(cat "$work/second.log")"
until_ok 10 main_mapped || fail "the second start did not bring the running copy's window back"
kill -0 "$app" 2>/dev/null || fail "the running copy ended"

# A copy that was killed leaves a lock behind that does not keep the next start out.
kill -9 "$app"
wait "$app" 2>/dev/null || true
"$program" >"$work/program.log" 2>&1 &
app=$!
x_pids+=("$app")
until_ok 60 find_main || fail "a start after a killed copy did not open the main window"
until_ok 10 main_mapped || fail "a start after a killed copy left the main window unmapped"
echo "tray-minimise: passed: minimised into the tray and back twice; a second start raised the" \
    "first; a start after a killed copy opened"
