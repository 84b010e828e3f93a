# Sourced by the scripts that drive the real program under X: a display of their own (Xvfb),
# a window manager (openbox) and, when asked, a tray (trayer); everything started here is
# stopped on exit, by PID, in reverse order.
#   x_begin NAME [PROGRAM]          $work, $build, $program (checked to exist), the exit trap
#   x_server                        $port: the test run's server, else a throwaway one
#   x_start WIDTHxHEIGHT [tray]     sets DISPLAY
#   until_ok SECONDS COMMAND...     true once COMMAND succeeds, false when the time is up
#   x_fail MESSAGE                  prints the logs under $work and exits 1
# The caller may add PIDs to x_pids and define x_before_end for clean-up of its own.
x_pids=()
own_db=""

x_begin() {
    x_name=$1
    build=${QUORVANE_BUILD_DIR:-$top/build}
    program=${2:-$build/app/quorvane}
    [ -x "$program" ] || { echo "$x_name: $program is missing (build first)" >&2; exit 1; }
    work=$(mktemp -d "/tmp/quorvane-$x_name.XXXXXX")
    trap x_end EXIT
}

x_end() {
    if declare -F x_before_end >/dev/null; then x_before_end || true; fi
    x_stop
    if [ -n "$own_db" ]; then "$top/scripts/mariadb-sandbox.sh" stop "$own_db" >/dev/null 2>&1; fi
    rm -rf "$work"
}

x_server() {
    if [ -n "${QUORVANE_TEST_SERVER_DIR:-}" ] && [ -f "$QUORVANE_TEST_SERVER_DIR/port" ]; then
        port=$(cat "$QUORVANE_TEST_SERVER_DIR/port")
    else
        own_db=$work/db
        "$top/scripts/mariadb-sandbox.sh" start "$own_db" >/dev/null
        port=$(cat "$own_db/port")
    fi
}

x_stop() {
    for ((i = ${#x_pids[@]} - 1; i >= 0; i--)); do
        kill "${x_pids[i]}" 2>/dev/null || true
        wait "${x_pids[i]}" 2>/dev/null || true
    done
}

until_ok() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

x_fail() {
    echo "$x_name: FAILED: $*" >&2
    if [ -n "${DISPLAY:-}" ] && [ -n "${QUORVANE_SCREENSHOTS_DIR:-}" ]; then
        import -window root "$QUORVANE_SCREENSHOTS_DIR/$x_name-failed.png" 2>/dev/null &&
            echo "  the screen: $QUORVANE_SCREENSHOTS_DIR/$x_name-failed.png" >&2
    fi
    local log
    for log in "$work"/*.log; do
        [ -s "$log" ] && sed "s/^/  $(basename "$log" .log) | /" "$log" >&2
    done
    exit 1
}

x_start() {
    local tool
    for tool in Xvfb openbox trayer xdotool xwininfo xprop; do
        command -v "$tool" >/dev/null || x_fail "$tool is missing"
    done
    # Xvfb picks a free display number and writes it to the file.
    Xvfb -displayfd 5 -screen 0 "$1x24" -nolisten tcp -noreset 5>"$work/display" \
        2>"$work/xvfb.log" &
    x_pids+=($!)
    until_ok 20 test -s "$work/display" || x_fail "Xvfb did not start"
    export DISPLAY=:$(cat "$work/display")
    # The real X11 platform, whatever the test run chose for the headless tests.
    export QT_QPA_PLATFORM=xcb
    export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run HOME=$work/home
    mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
    openbox >"$work/openbox.log" 2>&1 &
    x_pids+=($!)
    until_ok 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        x_fail "openbox did not start"
    [ "${2:-}" = tray ] || return 0
    trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
        --SetPartialStrut true >"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    x_pids+=("$trayer_pid")
    until_ok 20 sh -c "xdotool search --onlyvisible --pid $trayer_pid >/dev/null" ||
        x_fail "trayer did not start"
}
