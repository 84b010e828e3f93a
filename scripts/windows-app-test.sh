#!/usr/bin/env bash
# The Windows program as a user gets it, under Wine on a display of its own (Xvfb with openbox),
# in a throwaway Wine prefix, against a throwaway MariaDB:
#   - the setup installs silently (/S) per user, with a Start-menu shortcut and an uninstall entry;
#   - the installed quorvane.exe shows the connection window; the details typed key by key and
#     "Next >" reach the main window; the settings are in the registry, not in a file;
#   - "Backup Now" writes a backup whose text equals the Linux tool's backup of the database, and
#     the installed quorvane-cli.exe restores it to identical tables;
#   - "Load this software on Windows startup" creates and removes the Run value;
#   - a second start brings the running copy's window back from the tray and ends;
#   - the silent uninstall removes the program files, the shortcut and the Run value, and keeps
#     the backups, the settings and backups.log.
# Screenshots of the connection and main windows go to docs/images/ (QUORVANE_WIN_SHOTS chooses
# another folder).
#   scripts/windows-app-test.sh SETUP.exe [LINUX_CLI]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
setup=$(realpath "${1:?the setup program}")
linux_cli=$(realpath "${2:-$top/build/cli/quorvane-cli}")
shots=${QUORVANE_WIN_SHOTS:-$top/docs/images}
wine=${QUORVANE_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
for tool in Xvfb openbox xdotool xwininfo wmctrl import mariadb; do
    command -v "$tool" >/dev/null || { echo "windows-app-test: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine-app.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine links the user's folders to the home folder's: a home of its own keeps them here.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pids=() # started here, stopped in reverse order
failures=0 checks=0
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    "$top/scripts/mariadb-sandbox.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows-app-test: FAILED: $*" >&2
    local log
    for log in xvfb openbox setup program second uninstall; do
        [ -s "$work/$log.log" ] && sed "s/^/  $log | /" "$work/$log.log" >&2
    done
    exit 1
}
check() { # name, then a command that succeeds when the check holds
    local name=$1
    shift
    checks=$((checks + 1))
    if "$@"; then
        echo "ok: $name"
    else
        echo "FAILED: $name"
        failures=$((failures + 1))
    fi
}
# until_ok SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
. "$top/scripts/xsession.sh"

# --- The server and the database
"$top/scripts/mariadb-sandbox.sh" start "$work/db" >/dev/null
port=$(cat "$work/db/port")
sql() { MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane "$@"; }
db=shop
sql <<SQL
CREATE DATABASE $db CHARACTER SET utf8mb4;
USE $db;
CREATE TABLE customer (id INT PRIMARY KEY, name VARCHAR(60), city VARCHAR(40), born DATE);
INSERT INTO customer VALUES (1, 'Ann O''Neill', 'Cork', '1980-02-29'), (2, 'Bo Li', 'Xi''an', NULL),
    (3, 'Cléo Dubois', 'Lyon', '1999-12-31'), (4, 'Dara \\\\ Nkemelu', NULL, '2000-01-01');
CREATE TABLE orders (id BIGINT PRIMARY KEY, customer_id INT, total DECIMAL(10,2), note TEXT,
                     photo BLOB);
INSERT INTO orders VALUES (10, 1, 19.99, 'first\nline', UNHEX('00FF0D0A1A')),
    (11, 2, 5.00, NULL, NULL), (12, 1, 120.50, 'été', '');
CREATE VIEW big_orders AS SELECT id, total FROM orders WHERE total > 10;
SQL
checksums() { sql -N -e "CHECKSUM TABLE $db.customer, $db.orders EXTENDED"; }
before=$(checksums)

# --- The display: Xvfb picks a free number; openbox manages the windows as a desktop would.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
until_ok 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
until_ok 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "openbox did not start"

start=$SECONDS
"$wine" wineboot -i >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s ($("$wine" --version 2>/dev/null || true))"

reg() { "$wine" reg "$@" 2>/dev/null | tr -d '\r'; }
# reg_value KEY NAME: the data of a REG_SZ value, or failure.
reg_value() { reg query "$1" /v "$2" | sed -n "s/^ *$2 *REG_SZ *//p" | grep .; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { echo "Z:${1//\//\\}"; }
# Windows has Arial, which the windows ask for; Wine takes the metric twin the host has.
reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d 'Liberation Sans' /f >/dev/null
settings_key='HKCU\Software\Meltrand\Quorvane'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane'

# --- Silent install
"$wine" "$(windows_path "$setup")" /S >"$work/setup.log" 2>&1 || fail "the setup failed"
instdir=$(reg_value "$uninstall_key" InstallLocation) || fail "no uninstall entry under HKCU"
local_appdata=$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' 'Local AppData')
check "installed into the user's programs folder ($instdir)" \
    test "${instdir,,}" = "${local_appdata,,}\\programs\\quorvane"
inst=$(unix_path "$instdir")
check "quorvane.exe, quorvane-cli.exe, the platform plugin and the licences are installed" \
    test -f "$inst/quorvane.exe" -a -f "$inst/quorvane-cli.exe" -a -f "$inst/platforms/qwindows.dll" \
    -a -f "$inst/styles/qwindowsvistastyle.dll" -a -d "$inst/licenses/qtbase"
programs=$(unix_path "$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' Programs)")
check "a Start-menu shortcut" test -f "$programs/Quorvane.lnk"
uninstaller_registered() { [ -f "$inst/uninstall.exe" ] && reg_value "$uninstall_key" UninstallString >/dev/null; }
check "the uninstaller is registered for the user" uninstaller_registered

# --- The program: the connection window, typed into key by key
backups=$work/home/Backups
mkdir -p "$backups"
# The backup folder is the one setting given beforehand: through the registry.
reg add "$settings_key" /v Path /t REG_SZ /d "$(windows_path "$backups")\\" /f >/dev/null
mkdir -p "$shots"

"$wine" "$instdir\\quorvane.exe" >"$work/program.log" 2>&1 &
app=$!
pids+=("$app")

# window_of WIDTH HEIGHT: the visible window of the program with that client size.
window_of() {
    local w size
    kill -0 "$app" 2>/dev/null || fail "the program ended"
    for w in $(xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null); do
        size=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
        [ "$size" = "$1x$2" ] && { echo "$w"; return 0; }
    done
    return 1
}
found() { # variable WIDTH HEIGHT
    local w
    w=$(window_of "$2" "$3") || return 1
    printf -v "$1" '%s' "$w"
}
# click WINDOW X Y: a click at a point of the window's client area, in pixels.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
shot() { import -window "$1" "$2"; }

form1=""
until_ok 120 found form1 536 241 || fail "the connection window did not appear"
xdotool windowactivate --sync "$form1" 2>/dev/null || true
click "$form1" 150 30 # into the server field
for text in 127.0.0.1 "$port" quorvane 'pa;ss' "$db"; do
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 30 "$text"
    xdotool key Tab
done
typed() { [ "$(reg_value "$settings_key" MyDatabase)" = "$db" ]; }
until_ok 10 typed ||
    fail "the typed details did not reach the registry"
shot "$form1" "$shots/windows-connection-window.png"
xdotool key Tab Tab space # past "Test Connection" and "Help" to "Next >"

form2=""
until_ok 60 found form2 512 530 || fail "the main window did not appear after \"Next >\""
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
unmapped() { ! mapped "$1"; }
check "the connection window is hidden" unmapped "$form1"
for key in MyServer:127.0.0.1 MyPort:"$port" MyUser:quorvane MyDatabase:"$db"; do
    check "setting ${key%%:*} is in the registry" test "$(reg_value "$settings_key" "${key%%:*}")" = "${key#*:}"
done
no_value() { ! reg query "$1" /v "$2" >/dev/null; }
check "the password is not in the settings (the Credential Manager keeps it)" \
    no_value "$settings_key" MyPassword
check "no settings file was written" \
    test -z "$(find "$HOME" "$WINEPREFIX/drive_c" -iname 'Quorvane.ini' 2>/dev/null)"

# --- "Backup Now"
click "$form2" 256 479
backup=""
newest_backup() { backup=$(find "$backups" -maxdepth 1 -name '*.sql' | head -n 1); [ -n "$backup" ]; }
until_ok 120 newest_backup || fail "\"Backup Now\" wrote no backup"
temp=$(unix_path "$("$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")
until_ok 20 grep -qs "was backup saved at" "$temp/backups.log" ||
    fail "no line in backups.log in %TEMP% ($temp)"
mkdir -p "$work/linux"
QUORVANE_PASSWORD='pa;ss' QUORVANE_KEYCHAIN=off "$linux_cli" backup --host 127.0.0.1 \
    --port "$port" --user quorvane --database "$db" --folder "$work/linux" >/dev/null
linux_backup=$(find "$work/linux" -name '*.sql' | head -n 1)
# The header's date and time lines are all that may differ.
body() { sed -E '1,12{/[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]+:[0-9]{2}/d}' "$1"; }
check "the backup's text equals the Linux tool's backup" cmp -s <(body "$backup") <(body "$linux_backup")
sql -e "DROP DATABASE $db"
win_restore() {
    "$wine" "$instdir\\quorvane-cli.exe" restore --file "$(windows_path "$backup")" \
        --no-safety-backup >"$work/restore.log" 2>&1 || { cat "$work/restore.log"; return 1; }
}
check "the installed quorvane-cli.exe restores it (server, user, password from the settings)" \
    win_restore
check "... to identical tables" test "$(checksums)" = "$before"

# --- Start with Windows
run_value() { reg_value "$run_key" quorvane.exe; }
has_run_value() { run_value >/dev/null; }
no_run_value() { ! has_run_value; }
click "$form2" 32 403
check "ticking the box creates the Run value" until_ok 20 has_run_value
check "... holding the installed program's path" \
    test "$(run_value)" = "\"$instdir\\quorvane.exe\"" -o "$(run_value)" = "$instdir\\quorvane.exe"
check "... and the setting \"Windows Startup\" is On" test "$(reg_value "$settings_key" 'Windows Startup')" = On
click "$form2" 32 403
check "unticking it removes the Run value" until_ok 20 no_run_value
check "... and the setting is Off" test "$(reg_value "$settings_key" 'Windows Startup')" = Off
click "$form2" 32 403 # on again, for the uninstall to take away
until_ok 20 has_run_value || fail "the Run value did not come back"
shot "$form2" "$shots/windows-main-window.png"

# --- A second start
xdotool windowminimize "$form2"
until_ok 20 unmapped "$form2" || fail "minimising did not hide the main window"
second_start() { timeout 60 "$wine" "$instdir\\quorvane.exe" >"$work/second.log" 2>&1; }
check "a second start ends" second_start
check "... and brings the running copy's main window back" until_ok 30 mapped "$form2"
check "... which still runs" kill -0 "$app"

# --- Uninstall
wmctrl -i -c "$form2"
ended() { ! kill -0 "$app" 2>/dev/null; }
until_ok 30 ended || fail "the program did not end when its window was closed"
"$wine" "$instdir\\uninstall.exe" /S >"$work/uninstall.log" 2>&1
# The uninstaller runs from a copy of itself, which this waits for, with every Wine process.
"$wineserver" -w
check "the uninstall leaves no program file" test -z "$(find "$inst" -type f 2>/dev/null)"
check "... removes the shortcut" test ! -e "$programs/Quorvane.lnk"
no_key() { ! reg query "$1" >/dev/null; }
check "... the uninstall entry" no_key "$uninstall_key"
check "... and the Run value" no_run_value
check "... and keeps the backups" test -f "$backup"
check "... the settings" test "$(reg_value "$settings_key" MyDatabase)" = "$db"
check "... and backups.log" test -f "$temp/backups.log"

echo "windows-app-test: $((checks - failures)) passed, $failures failed; screenshots in $shots"
[ "$failures" -eq 0 ]
