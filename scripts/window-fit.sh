#!/usr/bin/env bash
# Every window at 1.0, 1.25, 1.5 and 2.0 scaling on a 1280x800 screen with a window manager and
# a tray: each control lies inside the free area of the screen (tests/windows/WindowFitTest).
#   scripts/window-fit.sh   (uses ./build; QUORVANE_BUILD_DIR chooses another build folder,
#                            QUORVANE_SCREENSHOTS_DIR a folder for the windows that scroll)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/xsession.sh"
x_begin window-fit "${QUORVANE_BUILD_DIR:-$top/build}/tests/windows/windows_tests"

x_start 1280x800 tray
export DBUS_SESSION_BUS_ADDRESS=disabled: QUORVANE_KEYCHAIN=off
for scale in 1 1.25 1.5 2; do
    shots=""
    if [ -n "${QUORVANE_SCREENSHOTS_DIR:-}" ]; then
        shots=$work/shots-$scale
        mkdir -p "$shots"
    fi
    QT_SCALE_FACTOR=$scale QUORVANE_FIT_SHOTS=$shots \
        "$program" --gtest_filter='WindowFit.*' >"$work/scale-$scale.log" 2>&1 ||
        x_fail "at scale $scale"
    for f in "${shots:-/nonexistent}"/*.png; do
        [ -f "$f" ] && cp "$f" "$QUORVANE_SCREENSHOTS_DIR/fit-$scale-$(basename "$f")"
    done
    rm -f "$work/scale-$scale.log"
done
echo "window-fit: passed: every control of every window reachable at 1.0, 1.25, 1.5 and 2.0"
