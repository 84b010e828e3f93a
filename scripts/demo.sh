#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB holding the "world" sample
# database and backs it up with quorvane-cli into ./demo-backups. The server is stopped after.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
sandbox="$top/build/demo-mariadb"
trap '"$top/scripts/mariadb-sandbox.sh" stop "$sandbox"' EXIT
"$top/scripts/mariadb-sandbox.sh" start "$sandbox"
port=$(cat "$sandbox/port")
sample="$top/../shared/testdata/world/world.sql"
[ -f "$sample" ] || sample="$top/tests/data/small.sql"
MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane <"$sample"
mkdir -p "$top/demo-backups"
export QUORVANE_PASSWORD='pa;ss' QUORVANE_SETTINGS_DIR="$top/build/demo-settings"
file=$("$top/build/cli/quorvane-cli" backup --host 127.0.0.1 --port "$port" --user quorvane \
       --database world --folder "$top/demo-backups" | tail -n 1)
echo "Backup written: $file"
head -n 30 "$file"
