#!/usr/bin/env bash
# A throwaway MariaDB server in its own data directory, listening on 127.0.0.1 only.
#   mariadb-sandbox.sh start DIR   -> starts it, writes DIR/port, creates the test account
#   mariadb-sandbox.sh stop DIR    -> stops the server started in DIR (by its PID) and removes DIR
# Test account: user "quorvane", password "pa;ss", all privileges; root has password "rootpw".
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?directory}

free_port() {
    python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

start_once() {
    rm -rf "$dir"
    mkdir -p "$dir/data" "$dir/tmp"
    dir=$(cd "$dir" && pwd)
    local user port
    user=$(id -un)
    if ! mariadb-install-db --no-defaults --user="$user" --datadir="$dir/data" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        >"$dir/install.log" 2>&1; then
        echo "mariadb-install-db failed:" >&2
        tail -n 30 "$dir/install.log" >&2
        return 1
    fi
    port=$(free_port)
    echo "$port" >"$dir/port"
    mariadbd --no-defaults --user="$user" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --bind-address=127.0.0.1 --port="$port" --socket="$dir/mysqld.sock" \
        --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
        --skip-name-resolve --innodb-buffer-pool-size=256M --innodb-log-file-size=256M \
        --innodb-flush-log-at-trx-commit=2 --max-allowed-packet=64M \
        --event-scheduler=OFF >/dev/null 2>&1 &
    echo $! >"$dir/pid"
    local up=""
    for _ in $(seq 1 600); do
        if mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e 'select 1' >/dev/null 2>&1; then
            up=1
            break
        fi
        kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$up" ]; then
        echo "mariadbd did not start:" >&2
        tail -n 30 "$dir/error.log" >&2
        return 1
    fi
    mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" <<'SQL' || return 1
CREATE USER 'quorvane'@'%' IDENTIFIED BY 'pa;ss';
GRANT ALL PRIVILEGES ON *.* TO 'quorvane'@'%' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY 'rootpw';
FLUSH PRIVILEGES;
SQL
    echo "MariaDB sandbox on 127.0.0.1:$port ($dir)"
}

case "$cmd" in
start)
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        exit 0
    fi
    # A port taken between choosing and binding it, or a slow first start, gets another try.
    for attempt in 1 2 3; do
        if start_once; then
            exit 0
        fi
        echo "mariadb-sandbox: start attempt $attempt failed" >&2
        [ -f "$dir/pid" ] && kill -9 "$(cat "$dir/pid")" 2>/dev/null || true
        sleep 1
    done
    exit 1
    ;;
stop)
    if [ -f "$dir/pid" ]; then
        pid=$(cat "$dir/pid")
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid"
            for _ in $(seq 1 300); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
