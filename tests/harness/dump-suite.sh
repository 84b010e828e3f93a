#!/usr/bin/env bash
# Round trips at points of MariaDB's own test files (Debian package mariadb-test): each test runs
# against server A; before each top-level DROP and each call of the stock dump tool, the database
# `test` is backed up with quorvane-cli, played into server B and compared (tables' structure and
# checksums, views, routines, triggers, events, the database's collation and comment), and the
# same is done with the stock mariadb-dump/mariadb pair.
#   QUORVANE_SUITE_HARNESS=1 dump-suite.sh BUILD_DIR [NAME-REGEX, e.g. "^main\.mysqldump$"]
# Takes about an hour, so it only runs when asked; exits 77 (skipped) otherwise. Exit 1 when our
# round trip changed something without a warning or a refusal.
set -uo pipefail
if [ -z "${QUORVANE_SUITE_HARNESS:-}" ]; then
    echo "dump-suite: set QUORVANE_SUITE_HARNESS=1 to run it"
    exit 77
fi
build=$(cd "${1:?build directory}" && pwd)
pattern=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
mt=/usr/share/mysql/mysql-test
if [ ! -d "$mt" ] || ! command -v mariadb-test >/dev/null; then
    echo "dump-suite: the Debian package mariadb-test is not installed" >&2
    exit 1
fi
cli=$build/cli/quorvane-cli
[ -x "$cli" ] || { echo "dump-suite: build quorvane-cli first" >&2; exit 1; }

work=$(mktemp -d /tmp/dump-suite.XXXXXX)
cleanup() {
    local p
    for f in "$work"/*/pid; do
        [ -f "$f" ] || continue
        p=$(cat "$f")
        kill "$p" 2>/dev/null
        for _ in $(seq 1 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    done
    [ -n "${QUORVANE_SUITE_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# launch NAME: starts the server of an initialised directory on its port, with the settings
# the server's own test runner gives its servers; root has no password on its socket.
launch() {
    local dir=$work/$1
    mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --bind-address=127.0.0.1 --port="$(cat "$dir/port")" --socket="$dir/sock" \
        --log-error="$dir/error.log" --skip-name-resolve --innodb-buffer-pool-size=128M \
        --max-allowed-packet=64M --lock-wait-timeout=10 --secure-file-priv="" --local-infile=1 \
        --event-scheduler=OFF --plugin-load-add=ha_archive --plugin-load-add=ha_federatedx \
        --plugin-load-add=test_versioning \
        --default-storage-engine=MyISAM --character-set-server=latin1 \
        --log-bin-trust-function-creators=1 --plugin-maturity=unknown \
        --log-bin="$dir/binlog" --server-id=1 >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 1 300); do
        alive "$1" && return 0
        sleep 0.1
    done
    return 1
}

alive() {
    mariadb --no-defaults -uroot --socket="$work/$1/sock" -e 'select 1' >/dev/null 2>&1
}

# start_server NAME: a new data directory, a free port, the harness's account.
start_server() {
    local dir=$work/$1
    mkdir -p "$dir/data" "$dir/tmp"
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
        tail "$dir/install.log" >&2
        return 1
    }
    free_port >"$dir/port"
    launch "$1" || return 1
    mariadb --no-defaults -uroot --socket="$dir/sock" -e "
        CREATE USER 'qharness'@'%' IDENTIFIED BY 'qharness';
        GRANT ALL ON *.* TO 'qharness'@'%' WITH GRANT OPTION;
        CREATE DATABASE mtr;
        CREATE TABLE mtr.test_suppressions (pattern VARCHAR(255));
        CREATE PROCEDURE mtr.add_suppression(pattern VARCHAR(255))
            INSERT INTO mtr.test_suppressions VALUES (pattern);" || return 1
}

start_server a || exit 1
start_server b || exit 1
results=$work/results.tsv
: >"$results"
asock=$work/a/sock
aport=$(cat "$work/a/port")
cat >"$work/state.json" <<JSON
{ "a": {"port": "$aport", "socket": "$asock"},
  "b": {"port": "$(cat "$work/b/port")", "socket": "$work/b/sock"},
  "cli": "$cli", "user": "qharness", "password": "qharness",
  "work": "$work", "results": "$results" }
JSON

tests=()
for f in "$mt"/main/mysqldump*.test; do tests+=("$f"); done
for s in versioning sql_sequence period innodb_gis gcol vcol archive roles; do
    for f in "$mt"/suite/$s/*.test "$mt"/suite/$s/t/*.test; do
        [ -f "$f" ] && tests+=("$f")
    done
done

mkdir -p "$work/t" "$work/var/tmp" "$work/var/log"
export MYSQL_TEST_DIR=$mt MYSQLTEST_VARDIR=$work/var MYSQL_TMP_DIR=$work/var/tmp
export MASTER_MYSOCK=$asock MASTER_MYPORT=$aport
export MYSQL="mariadb --no-defaults -uroot --socket=$asock"
export MYSQL_DUMP="mariadb-dump --no-defaults -uroot --socket=$asock"
export MYSQL_CLIENT_TEST=mariadb-client-test TEST_VERSIONING_SO=test_versioning.so
client_opts="--no-defaults -uroot --socket=$asock"
export MYSQL_MY_PRINT_DEFAULTS=my_print_defaults MYSQL_BINLOG="mariadb-binlog --no-defaults"
export MYSQL_CHECK="mariadb-check $client_opts" MYSQL_SHOW="mariadb-show $client_opts"
export MYSQL_IMPORT="mariadb-import $client_opts" MYSQLADMIN="mariadb-admin $client_opts"
export MYSQL_SLAP="mariadb-slap $client_opts" MYSQL_UPGRADE="mariadb-upgrade $client_opts"
export MYSQL_DUMP_SLAVE="mariadb-dump $client_opts" MYSQLD_DATADIR=$work/a/data/
for t in "${tests[@]}"; do
    suite=$(basename "$(dirname "$t")")
    [ "$suite" = t ] && suite=$(basename "$(dirname "$(dirname "$t")")")
    name=$suite.$(basename "$t" .test)
    [ -n "$pattern" ] && ! [[ $name =~ $pattern ]] && continue
    # A test may shut its server down or leave it crashed.
    for s in a b; do
        alive $s && continue
        kill "$(cat "$work/$s/pid")" 2>/dev/null
        sleep 1
        launch $s || { echo "dump-suite: server $s does not start again" >&2; exit 1; }
    done
    mariadb --no-defaults -uroot --socket="$asock" -N -e "SELECT SCHEMA_NAME FROM
        information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN ('mysql', 'information_schema', 'mtr',
        'performance_schema', 'sys')" | while read -r db; do
        mariadb --no-defaults -uroot --socket="$asock" -e "DROP DATABASE \`$db\`" 2>/dev/null
    done
    mariadb --no-defaults -uroot --socket="$asock" -e "CREATE DATABASE IF NOT EXISTS test"
    n=$(python3 "$here/harness.py" inject "$t" "$work/t/$name.test" \
        "python3 $here/harness.py point $work/state.json $name")
    (cd "$mt" && timeout 600 mariadb-test --no-defaults -uroot --socket="$asock" \
        --database=test --basedir="$mt" --tmpdir="$work/var/tmp" --logdir="$work/var/log" \
        --test-file="$work/t/$name.test" >"$work/var/log/$name.out" 2>&1)
    echo "$name: $n points, $(grep -c "^$name	" "$results") run"
done
python3 "$here/harness.py" summary "$results"
status=$?
cp "$results" "$build/dump-suite-results.tsv"
exit $status
