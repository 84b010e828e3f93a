#!/usr/bin/env bash
# The Windows quorvane-cli.exe (under wine64) and the Linux quorvane-cli against one throwaway
# MariaDB: backups of the same database are the same bytes apart from the header's date and time
# lines; each build restores the other's backup (plain, zstd, gzip) to identical tables
# (CHECKSUM TABLE ... EXTENDED); a backup of a database named café into a folder named
# "Sauvegardes données" lands there and restores.
#   scripts/windows-crosscheck.sh BUILD_WINDOWS_DIR [BUILD_LINUX_DIR]
# Expects WINEPREFIX to name a ready prefix (scripts/windows-test.sh makes one).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
winexe=$(cd "${1:?Windows build dir}" && pwd)/cli/quorvane-cli.exe
linux=$(cd "${2:-$top/build}" && pwd)/cli/quorvane-cli
wine=${QUORVANE_WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-crosscheck.XXXXXX")
server=$work/server
cleanup() {
    "$top/scripts/mariadb-sandbox.sh" stop "$server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$top/scripts/mariadb-sandbox.sh" start "$server" >/dev/null
port=$(cat "$server/port")
export QUORVANE_PASSWORD='pa;ss'
client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uquorvane -p"pa;ss")
conn=(--host 127.0.0.1 --port "$port" --user quorvane)
failures=0 checks=0
quiet() { "$@" >/dev/null; }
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

# The sample database under a non-ASCII name, and a few values of every kind besides.
db="café"
sed -e '/^--/!s/\bworld\b/café/g' "$top/tests/data/world/world.sql" | "${client[@]}"
"${client[@]}" "$db" <<'SQL'
CREATE TABLE kinds (id INT PRIMARY KEY, t TEXT, b BLOB, d DECIMAL(12,3), dt DATETIME(6), j JSON,
                    e ENUM('a','b'), n INT NULL);
INSERT INTO kinds VALUES
  (1, 'été\nligne\r\n''quote'' \\ back', UNHEX('00FF0D0A1A'), -12.5, '2024-02-29 23:59:59.5', '{"k": [1, "ü"]}', 'b', NULL),
  (2, '', '', 0, '1000-01-01 00:00:00', 'null', 'a', 7);
CREATE VIEW v_kinds AS SELECT id, t FROM kinds;
CREATE TRIGGER kinds_bi BEFORE INSERT ON kinds FOR EACH ROW SET NEW.n = COALESCE(NEW.n, 0);
SQL

checksums() { # database -> one "table checksum" line per base table
    local tables
    tables=$("${client[@]}" -N -e "SELECT GROUP_CONCAT(CONCAT('\`', TABLE_NAME, '\`')) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '$1' AND TABLE_TYPE = 'BASE TABLE'")
    "${client[@]}" -N "$1" -e "CHECKSUM TABLE $tables EXTENDED" | sed 's/^[^.]*\.//'
}
before=$(checksums "$db")

winfolder="$work/Sauvegardes données"
mkdir -p "$work/linux" "$winfolder"
windows_path() { echo "Z:${1//\//\\}"; }
host_path() { # Z:\x\y -> /x/y
    local p=${1#Z:}
    echo "${p//\\//}"
}
win_cli() { "$wine" "$winexe" "$@"; }

for compress in none zstd gzip; do
    w=$(win_cli backup "${conn[@]}" --database "$db" --folder "$(windows_path "$winfolder")" \
        --compress "$compress" | tail -n 1 | tr -d '\r')
    l=$("$linux" backup "${conn[@]}" --database "$db" --folder "$work/linux" --compress "$compress" |
        tail -n 1)
    wh=$(host_path "$w")
    check "$compress: the Windows backup lands in \"Sauvegardes données\"" \
        test -f "$wh" -a "$(dirname "$wh")" = "$winfolder"
    plain() { # the text of a backup, whatever its compression
        case "$1" in
        *.zst) zstd -dc -q "$1" ;;
        *.gz) gzip -dc "$1" ;;
        *) cat "$1" ;;
        esac
    }
    # The header's date and time lines, where there are any, are all that may differ.
    check "$compress: the Windows and Linux backups hold the same text" \
        cmp -s <(plain "$wh" | sed -E '1,12{/[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]+:[0-9]{2}/d}') \
        <(plain "$l" | sed -E '1,12{/[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]+:[0-9]{2}/d}')
    [ "$compress" = none ] && check "plain: the two files are the same bytes" cmp -s "$wh" "$l"
    check "$compress: the Linux tool verifies the Windows backup" quiet "$linux" verify --file "$wh"
    check "$compress: the Windows tool verifies the Linux backup" \
        quiet win_cli verify --file "$(windows_path "$l")"

    "${client[@]}" -e "DROP DATABASE \`$db\`"
    check "$compress: the Linux tool restores the Windows backup" \
        quiet "$linux" restore "${conn[@]}" --database "$db" --file "$wh" --no-safety-backup
    check "$compress: ... to identical tables" test "$(checksums "$db")" = "$before"

    "${client[@]}" -e "DROP DATABASE \`$db\`"
    check "$compress: the Windows tool restores the Linux backup" \
        quiet win_cli restore "${conn[@]}" --database "$db" --file "$(windows_path "$l")" \
        --no-safety-backup
    check "$compress: ... to identical tables" test "$(checksums "$db")" = "$before"

    "${client[@]}" -e "DROP DATABASE \`$db\`"
    check "$compress: the Windows tool restores its own backup from \"Sauvegardes données\"" \
        quiet win_cli restore "${conn[@]}" --database "$db" --file "$w" --no-safety-backup
    check "$compress: ... to identical tables" test "$(checksums "$db")" = "$before"
    rm -f "$wh" "$l"
done

echo "crosscheck: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
