#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/windows.sh builds them) under wine64, in a throwaway
# Wine prefix, against the throwaway MariaDB that the CTest fixture starts; then the cross-check
# of the Windows and Linux tools (scripts/windows-crosscheck.sh).
#   scripts/windows-test.sh BUILD_DIR [ctest options]
# The tests' shell commands (the stock mariadb client, zstd, the CLI) run on the host through a
# bridge folder, since a Windows program under Wine cannot wait for a Linux one
# (tests/support/HostShell.h).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build dir}" && pwd)
shift
wine=${QUORVANE_WINE:-/usr/lib/wine/wine64}
export QUORVANE_WINE=$wine

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export QUORVANE_HOST_BRIDGE=$scratch/bridge QUORVANE_HOST_TMP=$scratch/tmp
mkdir -p "$QUORVANE_HOST_BRIDGE" "$QUORVANE_HOST_TMP"
bridge_pid=""

cleanup() {
    [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null || true
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# Answers the requests of tests/support/HostShell.cpp: <name>.cmd holds a shell command; its
# standard output and error go to <name>.out and .err, its exit status to <name>.rc.
bridge() {
    shopt -s nullglob
    while :; do
        for req in "$QUORVANE_HOST_BRIDGE"/*.cmd; do
            base=${req%.cmd}
            mv "$req" "$base.run" 2>/dev/null || continue
            (
                set +e
                bash "$base.run" >"$base.out" 2>"$base.err"
                echo $? >"$base.rc.tmp"
                mv "$base.rc.tmp" "$base.rc"
                rm -f "$base.run"
            ) </dev/null &
        done
        sleep 0.01
    done
}

start=$SECONDS
"$wine" wineboot -i >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s ($($wine --version 2>/dev/null || true))"
bridge &
bridge_pid=$!

cd "$build"
ctest --output-on-failure -j2 -E '^(engine_include_direction|dump_suite_harness)$' "$@"
"$top/scripts/windows-crosscheck.sh" "$build"
