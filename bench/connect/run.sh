#!/usr/bin/env bash
# The time of one connect on a prepared simulated machine, through the page's connect
# command, split into the launcher's own work (CPU time of the process answering the
# command) and what the connect waits for: the user-info request to the API server and the
# RustDesk runs it starts (timed on their own beside it).
#
# usage: bench/connect/run.sh [CONNECTS]      BIN_DIR selects the build's bin folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
connects=${1:-20}
hz=$(getconf CLK_TCK)
machine=$bench_tmp/machine
sim() { "$bench_repo/scripts/sim-run" "$machine" "$@"; }
self_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_us() { echo $(($(date +%s%N) / 1000)); }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# A prepared machine: RustDesk set up by the elevated setup, the stand-in API server running.
sim true
# The elevated setup, as the launcher's elevated run would start it.
QUILLAN_SIM_ELEVATED=1 sim "$bin_dir/quillan-page-host" --setup-rustdesk >/dev/null || bench_die "setup failed"
bench_start_api_server "$machine"

# Started without the sim function (a function in the background is a subshell of its own):
# sim-run execs the command, so $! is the page host itself.
"$bench_repo/scripts/sim-run" "$machine" "$bin_dir/quillan-page-host" --port 0 >"$bench_tmp/host.out" 2>/dev/null &
host_pid=$!
end_started() {
    kill -TERM "$host_pid" "$api" 2>/dev/null || true
    wait "$host_pid" "$api" 2>/dev/null || true
    bench_end_machine_programs "$machine"
    bench_cleanup
}
trap end_started EXIT
until grep -q listening "$bench_tmp/host.out" 2>/dev/null; do sleep 0.05; done
port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$bench_tmp/host.out")
invoke() { curl -s -X POST --data "$2" "http://127.0.0.1:$port/invoke/$1"; }
invoke login '{"username":"demo","password":"demo1234"}' >/dev/null
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' \
    "$machine/Users/member/AppData/Roaming/vorn-remote-launcher/state.json")
args='{"id":"123456789","relay":false,"stretch":true,"rdp":false,"privacy":true,"split":true}'

walls=() cpus=() infos=() starts=()
for ((i = 0; i < connects; i++)); do
    before=$(self_cpu_ticks "$host_pid")
    t0=$(now_us)
    answer=$(invoke connect "$args")
    t1=$(now_us)
    after=$(self_cpu_ticks "$host_pid")
    [[ $answer == null ]] || bench_die "connect answered $answer"
    walls+=("$((t1 - t0))")
    cpus+=("$(((after - before) * 1000000 / hz))")
    # What the connect waits for, timed on its own: the user-info request and one RustDesk start.
    t0=$(now_us)
    curl -s -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$api_port/api/user/info"
    t1=$(now_us)
    sim "$machine/Program Files/RustDesk/rustdesk.exe" --version >/dev/null
    t2=$(now_us)
    infos+=("$((t1 - t0))")
    starts+=("$((t2 - t1))")
done

echo "connect on a prepared machine, median of $connects"
echo "  wall time of the command              $(median "${walls[@]}") us"
total_cpu=0
for c in "${cpus[@]}"; do total_cpu=$((total_cpu + c)); done
echo "  launcher's own CPU while answering     $((total_cpu / connects)) us (mean; the clock ticks every $((1000000 / hz)) us)"
echo "  user-info request alone (curl)         $(median "${infos[@]}") us (a new curl process, an upper bound)"
echo "  starting the stand-in RustDesk alone   $(median "${starts[@]}") us (through sim-run, an upper bound)"
