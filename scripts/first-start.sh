#!/usr/bin/env bash
# A first start typed key by key, as a new user does it, in the real program under Xvfb with a
# window manager and no Secret Service: no keystroke opens a window (the password is kept in the
# settings file, and the notice that says so waits for the main window and does not take the
# keyboard), "Next >" reaches the main window, and the settings hold the whole password.
#   scripts/first-start.sh   (uses ./build; QUORVANE_BUILD_DIR chooses another build folder,
#                             QUORVANE_TEST_SERVER_DIR a running test server,
#                             QUORVANE_SCREENSHOTS_DIR a folder for the screenshot)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/xsession.sh"
x_begin first-start
database=first_start_$$
x_before_end() {
    [ -n "${port:-}" ] && sql -e "DROP DATABASE IF EXISTS $database; DROP USER IF EXISTS typist_$$" \
        >/dev/null 2>&1
}
x_server
sql() { MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane "$@"; }
password='p@ss=w0rd'
sql -e "CREATE DATABASE $database; CREATE USER typist_$$@'%' IDENTIFIED BY '$password';
        GRANT ALL ON $database.* TO typist_$$@'%'"

x_start 1280x800
# A session bus that leads nowhere: no keychain answers, so the password goes to the file.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus QUORVANE_KEYCHAIN=on
export QUORVANE_SETTINGS_DIR=$work/settings TEMP=$work
mkdir -p "$QUORVANE_SETTINGS_DIR"

"$program" >"$work/program.log" 2>&1 &
app=$!
x_pids+=("$app")

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
mapped_windows() {
    local w
    for w in $(xdotool search --pid "$app" 2>/dev/null); do
        viewable "$w" && echo "$w"
    done
    return 0
}
one_window() { [ "$(mapped_windows | wc -l)" -eq 1 ]; }
find_connection() {
    kill -0 "$app" 2>/dev/null || x_fail "the program ended"
    connection=$(xdotool search --onlyvisible --pid "$app" --name '^Quorvane$' 2>/dev/null | head -n 1)
    [ -n "$connection" ]
}
until_ok 60 find_connection || x_fail "the connection window did not open"
xdotool windowactivate --sync "$connection"
# The server field has the keyboard and its default selected; field by field with Tab.

type_field() { # text [slowly]: one key at a time, checking after each that no window came up
    local text=$1 i
    for ((i = 0; i < ${#text}; i++)); do
        xdotool type --delay 0 -- "${text:i:1}"
        if [ -n "${2:-}" ]; then
            sleep 0.2
            one_window || x_fail "typing '${text:0:i+1}' opened a window: $(mapped_windows)"
        fi
    done
    xdotool key Tab
}
type_field 127.0.0.1
type_field "$port"
type_field "typist_$$"
type_field "$password" slowly
sleep 0.5
one_window || x_fail "leaving the password field opened a window: $(mapped_windows)"
type_field "$database"
# Past "Test Connection" and "Help" to "Next >".
xdotool key Tab Tab space

find_main() {
    kill -0 "$app" 2>/dev/null || x_fail "the program ended"
    ! viewable "$connection" || return 1
    main=$(xdotool search --onlyvisible --pid "$app" --name '^Quorvane$' 2>/dev/null | head -n 1)
    [ -n "$main" ]
}
until_ok 30 find_main || x_fail "\"Next >\" did not reach the main window"
# The settings file may quote the value.
grep -qxF -e "MyPassword=$password" -e "MyPassword=\"$password\"" \
    "$QUORVANE_SETTINGS_DIR/Quorvane.ini" ||
    x_fail "the settings do not hold the whole password: $(grep MyPassword "$QUORVANE_SETTINGS_DIR/Quorvane.ini")"
# The notice comes now, beside the main window, which keeps the keyboard.
two_windows() { [ "$(mapped_windows | wc -l)" -eq 2 ]; }
until_ok 10 two_windows || x_fail "no notice after the main window opened: $(mapped_windows)"
# A key pressed now goes to the main window; in the notice, Enter would close it.
sleep 0.5
xdotool key Return
sleep 0.5
two_windows || x_fail "a key pressed after the notice came went to the notice: $(mapped_windows)"
if [ -n "${QUORVANE_SCREENSHOTS_DIR:-}" ]; then
    import -window root "$QUORVANE_SCREENSHOTS_DIR/first-start-notice.png"
fi
echo "first-start: passed: typed key by key with no window opening, reached the main window," \
    "the whole password kept, the notice shown without taking the keyboard"
