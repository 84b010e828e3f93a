#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB holding the "world" sample
# database and backs it up with quorvane-cli into ./demo-backups, then proves the backup by
# restoring it into the emptied server. Where a display is available (DISPLAY set), the
# windows are opened on the same server afterwards, with the details filled in, until closed.
# The server is stopped at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
sandbox="$top/build/demo-mariadb"
trap '"$top/scripts/mariadb-sandbox.sh" stop "$sandbox"' EXIT
"$top/scripts/mariadb-sandbox.sh" start "$sandbox"
port=$(cat "$sandbox/port")
sql() { MYSQL_PWD='pa;ss' mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane "$@"; }
sample="$top/tests/data/world/world.sql"
sql <"$sample"

settings="$top/build/demo-settings"
mkdir -p "$top/demo-backups" "$settings"
export QUORVANE_PASSWORD='pa;ss' QUORVANE_SETTINGS_DIR="$settings"
cli="$top/build/cli/quorvane-cli"
file=$("$cli" backup --host 127.0.0.1 --port "$port" --user quorvane --database world \
       --folder "$top/demo-backups" | tail -n 1)
echo "Backup written: $file"
head -n 40 "$file"

before=$(sql -N -e "CHECKSUM TABLE world.city, world.country, world.countrylanguage EXTENDED")
sql -e "DROP DATABASE world"
"$cli" restore --host 127.0.0.1 --port "$port" --user quorvane --database world --file "$file"
after=$(sql -N -e "CHECKSUM TABLE world.city, world.country, world.countrylanguage EXTENDED")
if [ "$before" = "$after" ]; then
    echo "Restored from the backup: every table identical."
else
    echo "Restore differs from the original!" >&2
    exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
    cat >"$settings/Quorvane.ini" <<INI
[Quorvane]
MyServer=127.0.0.1
MyPort=$port
MyUser=quorvane
MyPassword="pa;ss"
MyDatabase=world
Path=$top/demo-backups/
INI
    chmod 600 "$settings/Quorvane.ini"
    echo "Opening Quorvane on the demo server; close its window to finish."
    "$top/build/app/quorvane"
fi
