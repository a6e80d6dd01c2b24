#!/usr/bin/env bash
# A reset of the demo's machine while a demo runs: the demo (scripts/demo) is killed outright
# (SIGKILL) with its window open and RustDesk's service running, its machine is removed, and a
# new demo starts on the same path at once. The old machine's stand-in servers and RustDesk's
# stand-ins end while the new demo runs; closing the new window ends the new demo; then no
# process of either machine is left (launchers, servers, RustDesk's stand-ins, the demos'
# virtual displays), each looked for by its pid. Two cases: the demos share a display, as on a
# desktop, so the old launcher's window stays open; and each demo opens a virtual display of
# its own (no display given) and names it, and the killed demo's ending takes it away.
#
# usage: demo_reset_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin_dir=$(cd "$1" && pwd -P)
source_dir=$2

tmp=$(mktemp -d)
machine=$tmp/machine
copy=$machine/Users/member/Desktop/quillan
demo_pid=      # the demo this test runs now and has not reaped
xvfb_pid=      # this test's display
watched=()     # "pid:start time" of every process that must be gone at the end
case_name=

fail() {
    echo "demo_reset_test: FAIL: ($case_name) $*" >&2
    for log in "$tmp"/*.log; do
        if [[ -s $log ]]; then
            echo "---- $(basename "$log") ----" >&2
            tail -n 30 "$log" >&2
        fi
    done
    exit 1
}

# The start time of a live process (field 22 of /proc/PID/stat), which tells it from a later
# process given the same pid; nothing for a process that is gone or a zombie.
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }  # the fields after the program's name, from the state (field 3) on
    read -r -a fields <<<"$stat"
    [[ ${fields[0]} != Z ]] && echo "${fields[19]}"
    return 0
}
watch_pid() {
    local started
    started=$(start_time "$1")
    [[ -z $started ]] || watched+=("$1:$started")
}
alive() { [[ -n $(start_time "${1%%:*}") && $(start_time "${1%%:*}") == "${1#*:}" ]]; }
command_line() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" || true; }
# The pids of the processes running inside a machine at the path (its SystemRoot in their
# environment): those of the old machine and of the new one alike.
machine_pids() {
    grep -lzxF "SystemRoot=$machine/Windows" /proc/[0-9]*/environ 2>/dev/null |
        sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
# The machine's processes whose command line is exactly $1 (its words separated by single
# blanks), leaving out the pids given after.
machine_pids_running() {
    local line=$1 pid
    shift
    for pid in $(machine_pids); do
        [[ " $* " != *" $pid "* && $(command_line "$pid") == "$line " ]] && echo "$pid"
    done
    return 0
}

cleanup() {
    if [[ -n $demo_pid ]]; then
        kill -TERM "$demo_pid" 2>/dev/null || true
        wait "$demo_pid" 2>/dev/null || true
    fi
    "$source_dir/sim/shutdown" "$machine" 2>/dev/null || true
    local entry
    for entry in "${watched[@]}"; do
        if alive "$entry"; then kill -KILL "${entry%%:*}" 2>/dev/null || true; fi
    done
    if [[ -n $xvfb_pid ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

for tool in Xvfb xdpyinfo xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

deadline=$((SECONDS + 480))
source "$source_dir/scripts/lib/xvfb.sh"
start_xvfb "$tmp" 60 || fail "no virtual display"
shared_display=$DISPLAY
unset QUILLAN_WINDOW_PROBE_EXIT
export QUILLAN_WINDOW_PROBE='return "shown";'

# Starts a demo on the machine's path (the shared display or none), and waits until its
# page is shown and the launcher has prepared RustDesk: its service runs (one not in $2).
start_demo() {
    local name=$1 old_service=${2:-}
    export QUILLAN_WINDOW_PROBE_OUT=$tmp/$name.probe
    if [[ $case_name == shared-display ]]; then
        "$source_dir/scripts/demo" "$machine" "$bin_dir" >"$tmp/$name.log" 2>&1 &
    else
        env -u DISPLAY -u WAYLAND_DISPLAY "$source_dir/scripts/demo" "$machine" "$bin_dir" >"$tmp/$name.log" 2>&1 &
    fi
    demo_pid=$!
    watch_pid "$demo_pid"
    until [[ -s $QUILLAN_WINDOW_PROBE_OUT ]]; do
        kill -0 "$demo_pid" 2>/dev/null || fail "the $name demo ended before its page was shown"
        ((SECONDS < deadline)) || fail "the $name demo's page was not shown"
        sleep 0.2
    done
    service="$machine/Program Files/RustDesk/rustdesk.exe --service"
    until [[ -n $(machine_pids_running "$service" $old_service) ]]; do
        kill -0 "$demo_pid" 2>/dev/null || fail "the $name demo ended before RustDesk's service ran"
        ((SECONDS < deadline)) || fail "RustDesk's service did not start in the $name demo"
        sleep 0.2
    done
}

for case_name in shared-display own-display; do
    rm -rf "$machine"
    start_demo old
    old_demo=$demo_pid
    old_pids=$(machine_pids)
    for pid in $old_pids; do watch_pid "$pid"; done
    old_display=$(pgrep -P "$old_demo" -x Xvfb || true)
    [[ -n $old_display || $case_name == shared-display ]] || fail "the old demo opened no display of its own"
    [[ -z $old_display ]] || watch_pid "$old_display"
    old_service=$(machine_pids_running "$machine/Program Files/RustDesk/rustdesk.exe --service")
    old_servers=()
    for pid in $old_pids; do
        [[ $(command_line "$pid") != *sim/quillan-api-server* && $(command_line "$pid") != *sim/quillan-update-site* ]] ||
            old_servers+=("$pid")
    done
    ((${#old_servers[@]} == 2)) || fail "the old demo does not run the two stand-in servers: ${old_servers[*]}"
    old_launcher=$(machine_pids_running "$copy")
    [[ -n $old_launcher ]] || fail "no launcher runs from the old machine's desktop"

    # The reset: the demo killed outright, its machine removed (again while a program still
    # running in it writes there), a new demo at once.
    kill -KILL "$old_demo"
    wait "$old_demo" 2>/dev/null || true
    demo_pid=
    until rm -rf "$machine" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "the old machine could not be removed"
        sleep 0.2
    done
    start_demo new "$old_service $old_pids"
    new_demo=$demo_pid
    [[ $case_name == shared-display ]] || watch_pid "$(pgrep -P "$new_demo" -x Xvfb || true)"

    # While the new demo runs, what the old one started ends: its servers and RustDesk's
    # service (they notice their machine was replaced), its display with the demo.
    for pid in "${old_servers[@]}" $old_service $old_display; do
        entry=$(printf '%s\n' "${watched[@]}" | grep "^$pid:" || true)
        [[ -n $entry ]] || continue  # gone before it was watched
        while alive "$entry"; do
            ((SECONDS < deadline)) || fail "a program of the old machine runs on beside the new one: $(command_line "$pid")"
            sleep 0.2
        done
    done

    # The new window closes (its X connection is cut); the new demo ends by itself.
    new_launcher=$(machine_pids_running "$copy" $old_launcher)
    [[ -n $new_launcher ]] || fail "no launcher of the new demo runs from the desktop"
    new_pids=$(machine_pids)
    for pid in $new_pids; do watch_pid "$pid"; done
    display=$shared_display
    if [[ $case_name != shared-display ]]; then
        display=:$(tr -d '[:space:]' <"$machine/.sim/display")
        # The demo names the virtual display it opened.
        grep -qF "Virtual display: DISPLAY=$display " "$tmp/new.log" || fail "the demo did not name its display $display"
    fi
    window=$(DISPLAY=$display xdotool search --all --pid "$new_launcher" --name '^Quillan$' | head -n 1 || true)
    [[ -n $window ]] || fail "no window of the new launcher on the screen"
    DISPLAY=$display xdotool windowkill "$window"
    while kill -0 "$new_demo" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "the new demo did not end when its window closed"
        sleep 0.2
    done
    wait "$new_demo" || true
    demo_pid=

    for entry in "${watched[@]}"; do
        while alive "$entry"; do
            ((SECONDS < deadline)) || fail "left running after the new demo ended: $(command_line "${entry%%:*}")"
            sleep 0.2
        done
    done
    left=$(machine_pids)
    [[ -z $left ]] || fail "processes of a machine are left: $(for p in $left; do command_line "$p"; echo; done)"
done

echo "demo_reset_test: ok"
