#!/usr/bin/env bash
# The README's pictures: runs the tests that take them (the windows headless, a first start,
# the windows at four scalings and the end-to-end run under Xvfb) and copies them into
# docs/images/. BUILD_DIR names the build folder to use (default: ./build); it is built first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure \
    -R '^(mariadb_start|windows_tests|first_start|window_fit|e2e|mariadb_stop)$')
for f in connection-window splash main-window e2e-connection-window restore-done \
    main-window-warning last-backup-box report-backups-work-again main-window-restore-progress \
    first-start-notice fit-1.5-main-window; do
    cp "$build/e2e-shots/$f.png" "$top/docs/images/"
done
ls -l "$top/docs/images"
