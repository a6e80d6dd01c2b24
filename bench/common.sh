# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): a private X server, the launcher run
# once with its window probe, and order statistics.
#
# Set before sourcing: nothing. Honoured: BIN_DIR (default <repo>/build/bin).

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin_dir=${BIN_DIR:-$bench_repo/build/bin}
bench_tmp=$(mktemp -d)
source "$bench_repo/scripts/lib/xvfb.sh"
bench_xvfb_pid=

bench_cleanup() {
    if [[ -n $bench_xvfb_pid ]]; then
        kill -TERM "$bench_xvfb_pid" 2>/dev/null || true
        wait "$bench_xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$bench_tmp"
}
trap bench_cleanup EXIT

# Ends, by their pids, the programs a simulated machine runs for the benchmark: its services
# (pids in .sim/services/*.pid) and the windows stand-ins keep open (.sim/windows/NAME-PID.txt).
bench_end_machine_programs() {
    local machine=$1 file pid
    for file in "$machine"/.sim/services/*.pid "$machine"/.sim/windows/*-*.txt; do
        [[ -e $file ]] || continue
        if [[ $file == *.pid ]]; then
            pid=$(tr -dc '0-9' <"$file")
        else
            pid=${file##*-}
            pid=${pid%.txt}
        fi
        [[ $pid =~ ^[0-9]+$ ]] && kill -TERM "$pid" 2>/dev/null || true
    done
}

# Starts the stand-in API server with the demo account on a free port and points the machine
# MACHINE's launcher at it; sets `api` (its pid, for the caller to end) and `api_port`.
bench_start_api_server() {
    local machine=$1
    cp "$bench_repo/sim/api_server/demo-data.json" "$bench_tmp/api-data.json"
    "$bin_dir/sim/quillan-api-server" --data "$bench_tmp/api-data.json" --port 0 >"$bench_tmp/api.out" 2>/dev/null &
    api=$!
    until grep -q listening "$bench_tmp/api.out" 2>/dev/null; do
        kill -0 "$api" 2>/dev/null || bench_die "the stand-in API server did not start"
        sleep 0.05
    done
    api_port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$bench_tmp/api.out")
    printf '{"api_base":"http://127.0.0.1:%s"}' "$api_port" >"$machine/.sim/settings.json"
}

bench_die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# Starts Xvfb on a display it picks itself and exports DISPLAY.
bench_start_xvfb() {
    command -v Xvfb >/dev/null || bench_die "Xvfb is not installed"
    local xvfb_pid=
    start_xvfb "$bench_tmp" 30 || { bench_xvfb_pid=$xvfb_pid; bench_die "no virtual display"; }
    bench_xvfb_pid=$xvfb_pid
}

# Runs the launcher once with the window probe EXPRESSION (a function body) and prints
# the probe's line: `probe <ms to first paint> <json result>`. The launcher exits after
# the probe. On the simulated machine (scripts/sim-run) the launcher is started by a
# shell that stays its parent, so that its start time is its own and not the machine's
# set-up.
bench_run_launcher() {
    local expression=$1
    local launcher=$bin_dir/quillan
    [[ -x $launcher ]] || bench_die "no launcher at $launcher (build it first)"
    local out=$bench_tmp/probe.out
    rm -f "$out"
    local -a run
    if [[ -x $bench_repo/scripts/sim-run ]]; then
        export QUILLAN_SIM_BIN_DIR=${QUILLAN_SIM_BIN_DIR:-$bin_dir/sim}
        run=("$bench_repo/scripts/sim-run" "$bench_tmp/machine" sh -c '"$@"; exit $?' sh "$launcher")
    else
        mkdir -p "$bench_tmp/machine/Roaming" "$bench_tmp/machine/Local" "$bench_tmp/machine/Temp"
        run=(env APPDATA="$bench_tmp/machine/Roaming" LOCALAPPDATA="$bench_tmp/machine/Local"
             TEMP="$bench_tmp/machine/Temp" "$launcher")
    fi
    # In a process group of its own, led by the pid started here: what the launcher starts
    # (its elevated setup run, the web view's helpers) is ended with it.
    QUILLAN_WINDOW_PROBE=$expression QUILLAN_WINDOW_PROBE_EXIT=1 QUILLAN_WINDOW_PROBE_OUT=$out \
        setsid timeout 120 "${run[@]}" >"$bench_tmp/launcher.log" 2>&1 &
    local pid=$!
    wait "$pid" || true
    kill -TERM -- "-$pid" 2>/dev/null || true
    bench_end_machine_programs "$bench_tmp/machine"
    [[ -s $out ]] || { tail -n 20 "$bench_tmp/launcher.log" >&2; bench_die "the launcher wrote no probe line"; }
    head -n 1 "$out"
}

# Prepares the benchmark's simulated machine as the launcher's first start would: the page
# host answers prepare_rustdesk (RustDesk installed and set up, the setup recorded), then ends.
bench_prepare_machine() {
    local machine=$bench_tmp/machine
    export QUILLAN_SIM_BIN_DIR=${QUILLAN_SIM_BIN_DIR:-$bin_dir/sim}
    "$bench_repo/scripts/sim-run" "$machine" true
    "$bench_repo/scripts/sim-run" "$machine" "$bin_dir/quillan-page-host" --port 0 >"$bench_tmp/prepare-host.out" 2>&1 &
    local host=$!  # sim-run execs the page host
    until grep -q listening "$bench_tmp/prepare-host.out" 2>/dev/null; do
        kill -0 "$host" 2>/dev/null || bench_die "the page host did not start"
        sleep 0.05
    done
    local port answer
    port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$bench_tmp/prepare-host.out")
    answer=$(curl -s -X POST --data '{}' "http://127.0.0.1:$port/invoke/prepare_rustdesk")
    kill -TERM "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    [[ $answer == null ]] || bench_die "preparing the machine answered $answer"
}

# Reads numbers, one a line, and prints "median <m>  p90 <p>" (nearest rank).
bench_median_p90() {
    sort -n | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "no samples"; exit }
        p = int(0.9 * NR); if (p < 0.9 * NR) p++
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %g  p90 %g", m, v[p] }'
}
