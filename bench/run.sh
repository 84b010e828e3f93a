#!/usr/bin/env bash
# The benchmark against the common dump tools:
#   bench/run.sh [SCALE] [--memory | --compress] [--skewed]
# SCALE 1 (the default) is about a million rows and a few hundred MB of dump text; figures go to
# the terminal and to bench/results-<date>.md. --memory runs only Quorvane's backup and restore,
# once each, to see whether their peak memory depends on the size of the data. --compress runs
# only Quorvane's plain, zstd and gzip backups and their restores. --skewed puts most rows into
# one table (orders), where loading whole tables side by side does not help.
# Installs what is missing, builds into build-bench, and runs its own throwaway MariaDB on a
# loopback port, stopped again on exit. Run it on a quiet machine.
set -euo pipefail

scale=1
mode=full
skewed=()
for arg in "$@"; do
    case "$arg" in
    --memory) mode=memory ;;
    --compress) mode=compress ;;
    --skewed) skewed=(--skewed) ;;
    -h | --help)
        sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) scale=$arg ;;
    esac
done
if ! [[ "$scale" =~ ^[0-9]*\.?[0-9]+$ ]]; then
    echo "bench/run.sh: SCALE must be a positive number, not '$scale'" >&2
    exit 2
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
work="$build/bench-work"

# --- Tools
missing=()
command -v mydumper >/dev/null && command -v myloader >/dev/null || missing+=(mydumper)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$top/scripts/install-deps.sh"

# --- Build (optimised, with symbols for profiles)
echo "== Building into $build"
mkdir -p "$build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_BENCH=ON \
    -DQUORVANE_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
cmake --build "$build" -j"$(nproc)" --target quorvane-cli quorvane_stall_probe

# --- Server
rm -rf "$work"
mkdir -p "$work"
server="$work/server"
stop_server() { "$top/scripts/mariadb-sandbox.sh" stop "$server" || true; }
trap stop_server EXIT
trap 'exit 130' INT TERM
"$top/scripts/mariadb-sandbox.sh" start "$server"
port=$(cat "$server/port")
cat >"$work/client.cnf" <<EOF
[client]
host=127.0.0.1
port=$port
user=quorvane
password="pa;ss"
protocol=tcp
default-character-set=utf8mb4
EOF

# --- Data set: row counts per table at this scale
counts="300000, 400000, 20000, 280000"
[ ${#skewed[@]} -gt 0 ] && counts="30000, 940000, 2000, 28000"
read -r customers orders blobs wide < <(python3 -c "
s = float('$scale')
print(*(max(1, round(n * s)) for n in ($counts)))")
echo "== Generating the data set (scale $scale: $customers customers, $orders orders," \
    "$blobs attachments, $wide wide rows)"
start=$(date +%s.%N)
sed -e "s/@CUSTOMERS@/$customers/g; s/@ORDERS@/$orders/g; s/@BLOBS@/$blobs/g; s/@WIDE@/$wide/g" \
    "$top/bench/dataset.sql" | mariadb --defaults-file="$work/client.cnf"
echo "   done in $(python3 -c "import time; print(round(time.time() - $start, 1))") s"

# --- Measurements
date=$(date +%Y-%m-%d)
results="$top/bench/results-$date.md"
if [ "$mode" = memory ]; then
    results="$top/bench/results-$date-scale$scale-memory.md"
elif [ "$mode" = compress ]; then
    results="$top/bench/results-$date-scale$scale-compress.md"
elif [ "$scale" != 1 ]; then
    results="$top/bench/results-$date-scale$scale.md"
fi
[ ${#skewed[@]} -gt 0 ] && results="${results%.md}-skewed.md"
python3 "$top/bench/bench.py" --mode "$mode" --scale "$scale" --work "$work" \
    --client-cnf "$work/client.cnf" --port "$port" --server-pid "$(cat "$server/pid")" \
    --cli "$build/cli/quorvane-cli" --probe "$build/bench/quorvane_stall_probe" \
    --source "$top" --results "$results" "${skewed[@]}"
