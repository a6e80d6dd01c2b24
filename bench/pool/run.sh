#!/usr/bin/env bash
# A burst of slow commands on a small PC: 32 list_peers started at once through the command
# bridge while the API server answers each computer list after 1 second, with the runtime
# limited to 4 workers (and the process to 4 processors where taskset is there). The floor
# is one reply time: every call waits for the server side by side.
#
# usage: bench/pool/run.sh [COUNT] [ROUNDS]      BIN_DIR selects the build's bin folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
count=${1:-32}
rounds=${2:-5}
reply=1
machine=$bench_tmp/machine
api=

stop_api() {
    if [[ -n $api ]]; then
        kill "$api" 2>/dev/null || true
        wait "$api" 2>/dev/null || true
    fi
}
trap 'stop_api; bench_cleanup' EXIT

[[ -x $bin_dir/quillan-pool-bench ]] || bench_die "no quillan-pool-bench in $bin_dir (build it first)"
"$bench_repo/scripts/sim-run" "$machine" true
bench_start_api_server "$machine"
curl -s -o /dev/null -X POST --data "{\"mode\":\"slow\",\"seconds\":$reply,\"paths\":[\"/api/peers\"]}" \
    "http://127.0.0.1:$api_port/__faults"

pin=()
if command -v taskset >/dev/null && (($(nproc) >= 4)); then pin=(taskset -c 0-3); fi
"$bench_repo/scripts/sim-run" "$machine" "${pin[@]}" "$bin_dir/quillan-pool-bench" 4 "$count" "$rounds" "$reply"
[[ ${#pin[@]} -gt 0 ]] && echo "  (pinned to processors 0-3)" || echo "  (not pinned: taskset missing or fewer than 4 processors)"
