#!/usr/bin/env bash
# Renders the connection window and the splash headless into docs/images/.
# BUILD_DIR names the build folder to use (default: ./build); it is built first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target windows_tests -j"$(nproc)"
QT_QPA_PLATFORM=offscreen QUORVANE_SCREENSHOTS_DIR="$top/docs/images" \
    "$build/tests/windows/windows_tests" --gtest_filter='Screenshots.*'
ls -l "$top/docs/images"
