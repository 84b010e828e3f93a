#!/usr/bin/env bash
# End to end: the real windows under Xvfb against a throwaway MariaDB, in quorvane-e2e (the
# program's windows with a driver that presses the buttons; the program users run has none).
# The saved connection details take it past the connection window; then the main window's "Backup Now" writes a
# backup, the script changes the database, and "Restore" brings the backup back. Screenshots
# of the windows go to docs/images/ (main-window.png, e2e-connection-window.png,
# restore-done.png).
#   scripts/e2e.sh            (uses ./build, building it when the program is missing;
#                              QUORVANE_BUILD_DIR chooses another build folder)
set -euo pipefail
# The keychain notice would be the first message box; the end-to-end run keeps to the file.
export QUORVANE_KEYCHAIN="${QUORVANE_KEYCHAIN:-off}"
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-$top/build}
program=$build/tests/e2e/quorvane-e2e
[ -x "$program" ] || "$top/scripts/build.sh"
[ -x "$program" ] || cmake --build "$build" --target quorvane-e2e

work=$(mktemp -d /tmp/quorvane-e2e.XXXXXX)
db=$work/db
app_pid=""
cleanup() {
    # The program, Xvfb and xvfb-run share a process group of their own.
    [ -n "$app_pid" ] && kill -- -"$app_pid" 2>/dev/null || true
    "$top/scripts/mariadb-sandbox.sh" stop "$db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "e2e: FAILED: $*" >&2
    [ -f "$work/out/e2e.log" ] && sed 's/^/  | /' "$work/out/e2e.log" >&2
    exit 1
}

wait_for() { # file seconds
    for _ in $(seq 1 $(($2 * 10))); do
        [ -e "$1" ] && return 0
        kill -0 "$app_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

"$top/scripts/mariadb-sandbox.sh" start "$db" >/dev/null
port=$(cat "$db/port")
sql() { MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane "$@"; }

sql <<'SQL'
CREATE DATABASE e2e_shop CHARACTER SET utf8mb4;
USE e2e_shop;
CREATE TABLE customer (id INT PRIMARY KEY, name VARCHAR(60), city VARCHAR(40));
INSERT INTO customer VALUES (1, 'Ann O''Neill', 'Cork'), (2, 'Bo Li', 'Xi''an'),
    (3, 'Cleo Dubois', 'Lyon'), (4, 'Dara Nkemelu', NULL);
CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, total DECIMAL(10,2));
INSERT INTO orders VALUES (10, 1, 19.99), (11, 2, 5.00), (12, 1, 120.50);
SQL
checksums() { sql -N -e "CHECKSUM TABLE e2e_shop.customer, e2e_shop.orders EXTENDED"; }
before=$(checksums)

mkdir -p "$work/settings" "$work/backups" "$work/out" "$work/temp"
cat >"$work/settings/Quorvane.ini" <<EOF
[Quorvane]
MyServer=127.0.0.1
MyUser=quorvane
MyPassword="pa;ss"
MyDatabase=e2e_shop
MyPort=$port
Path=$work/backups/
ShowAgain=1
EOF

QUORVANE_SETTINGS_DIR=$work/settings QUORVANE_E2E_OUT=$work/out \
    TEMP=$work/temp XDG_CONFIG_HOME=$work/config \
    setsid xvfb-run -a -s "-screen 0 1024x768x24" "$program" >"$work/program.log" 2>&1 &
app_pid=$!

wait_for "$work/out/backup-done" 120 || fail "no backup from \"Backup Now\""
backup=$(ls "$work"/backups/*.sql 2>/dev/null | head -n 1)
[ -n "$backup" ] || fail "no .sql file in the backup folder"
grep -q "was backup saved at" "$work/temp/backups.log" || fail "no line in backups.log"

# Change what the backup holds, then let the program restore it.
sql -e "UPDATE e2e_shop.customer SET name = 'changed'; DELETE FROM e2e_shop.orders WHERE id > 10"
[ "$(checksums)" != "$before" ] || fail "the change did not change the tables"
touch "$work/out/go-restore"
wait_for "$work/out/restore-done" 120 || fail "the restore did not finish"
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""

grep -q "message \[Quorvane\] Done\." "$work/out/e2e.log" || fail "no \"Done.\" after the restore"
if grep -q "message \[Application Error\]" "$work/out/e2e.log"; then fail "an error report was shown"; fi
[ "$(checksums)" = "$before" ] || fail "the restore did not bring the tables back"

# QUORVANE_E2E_SHOTS sends the screenshots elsewhere (the test run keeps docs/ untouched).
shots=${QUORVANE_E2E_SHOTS:-$top/docs/images}
mkdir -p "$shots"
# The connection window as the running program had it (scripts/screenshots.sh renders the
# README's picture of it).
cp "$work/out/connection-window.png" "$shots/e2e-connection-window.png"
cp "$work/out/main-window.png" "$shots/main-window.png"
cp "$work/out/message-1.png" "$shots/restore-done.png"
echo "e2e: passed: backup $(basename "$backup"), restored; screenshots in $shots"
