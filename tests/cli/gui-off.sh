#!/usr/bin/env bash
# A build without the windows still gives a quorvane-cli that reads the saved settings: it
# reaches the test server through the settings file alone.
set -euo pipefail
src=$1 build=$2 serverDir=$3
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build" -DQUORVANE_BUILD_GUI=OFF -DQUORVANE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target quorvane-cli >/dev/null
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
printf '[Quorvane]\nMyServer=127.0.0.1\nMyPort=%s\nMyUser=quorvane\nMyDatabase=mysql\n' \
    "$(cat "$serverDir/port")" >"$settings/Quorvane.ini"
out=$(QUORVANE_PASSWORD='pa;ss' QUORVANE_SETTINGS_DIR=$settings "$build/cli/quorvane-cli" test 2>&1)
echo "$out"
[ "$out" = "Connection successful." ]
