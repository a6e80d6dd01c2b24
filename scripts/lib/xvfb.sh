# Sourced by the scripts that open the launcher's window headless (the demo without a
# display, the window tests, the benchmarks).
#
# start_xvfb FOLDER SECONDS: starts Xvfb on a display it picks itself (its number written to
# FOLDER/display, its output to FOLDER/xvfb.log), waits up to SECONDS for the display to
# answer, and exports DISPLAY and WEBKIT_DISABLE_COMPOSITING_MODE=1 (software rendering under
# Xvfb shows a blank page unless WebKit's compositing is off). Sets xvfb_pid as soon as Xvfb
# runs, for the caller to end it. Answers 1, with the reason on standard error, when the
# display does not come up in time. The display does not reset when its last window closes
# (-noreset): a launcher started by an update connects while the one it replaces goes away,
# and a server in the middle of a reset refuses it. The display ends with the shell that
# started it (a parent-death signal, TERM; so call it in the script's own shell, not in a
# subshell): a script killed outright (SIGKILL), which can end nothing itself, leaves no
# display behind, nor windows living on it.
start_xvfb() {
    local folder=$1 deadline=$((SECONDS + $2))
    rm -f "$folder/display"
    setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
    xvfb_pid=$!
    until [[ -s $folder/display ]]; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$folder/xvfb.log" >&2
            return 1
        fi
        if ((SECONDS >= deadline)); then
            echo "Xvfb did not report a display within $2 s" >&2
            return 1
        fi
        sleep 0.1
    done
    DISPLAY=:$(tr -d '[:space:]' <"$folder/display")
    export DISPLAY
    until xdpyinfo >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "display $DISPLAY did not answer within $2 s" >&2
            return 1
        fi
        sleep 0.1
    done
    export WEBKIT_DISABLE_COMPOSITING_MODE=1
}
