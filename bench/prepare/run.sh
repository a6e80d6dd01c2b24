#!/usr/bin/env bash
# How long a full preparation of a fresh simulated machine takes through the page's
# prepare_rustdesk command, and how much of that is the launcher's own work: the CPU time of
# the launcher's two processes (the page host answering the command and its elevated setup
# run), set beside the fixed pauses the preparation makes on purpose (8 s after an install,
# 4 s before the last service probe) and the time of the tools and the installer it waits for.
#
# usage: bench/prepare/run.sh [RUNS]      BIN_DIR selects the build's bin folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
runs=${1:-3}
hz=$(getconf CLK_TCK)

# user+system CPU seconds of one process itself (not its children), from /proc.
self_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

walls=() own=() setup_own=()
for ((i = 1; i <= runs; i++)); do
    machine=$bench_tmp/machine-$i
    "$bench_repo/scripts/sim-run" "$machine" true
    "$bench_repo/scripts/sim-run" "$machine" "$bin_dir/quillan-page-host" --port 0 >"$bench_tmp/host-$i.out" &
    host=$!  # sim-run execs the command: this is the page host itself
    until grep -q listening "$bench_tmp/host-$i.out" 2>/dev/null; do sleep 0.05; done
    port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$bench_tmp/host-$i.out")
    host_pid=$host

    # The elevated run's own CPU: sampled while it runs, the last sample kept.
    (
        last=0
        while kill -0 "$host_pid" 2>/dev/null; do
            pid=$(pgrep -P "$host_pid" -f -- '--setup-rustdesk' | head -n 1 || true)
            if [[ -n $pid ]]; then
                t=$(self_cpu_ticks "$pid")
                ((t > last)) && last=$t && echo "$last" >"$bench_tmp/setup-$i.ticks"
            fi
            sleep 0.02
        done
    ) &
    sampler=$!

    start=$(date +%s%N)
    answer=$(curl -s -X POST --data '{}' "http://127.0.0.1:$port/invoke/prepare_rustdesk")
    end=$(date +%s%N)
    [[ $answer == null ]] || echo "run $i: prepare_rustdesk answered $answer" >&2
    host_ticks=$(self_cpu_ticks "$host_pid")
    kill "$host_pid" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    bench_end_machine_programs "$machine"
    walls+=("$(((end - start) / 1000000))")
    own+=("$((host_ticks * 1000 / hz))")
    setup_own+=("$(($(cat "$bench_tmp/setup-$i.ticks" 2>/dev/null || echo 0) * 1000 / hz))")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
wall=$(median "${walls[@]}")
host_cpu=$(median "${own[@]}")
setup_cpu=$(median "${setup_own[@]}")
# The two fixed pauses as this build has them (a test build shortens the real 8 s and 4 s).
setting_ms() { sed -n "s/^#define $1 \([0-9]*\)$/\1/p" "$bin_dir/../launcher/generated/base/build_settings.h"; }
install_settle=$(setting_ms QUILLAN_INSTALL_SETTLE_MS)
service_settle=$(setting_ms QUILLAN_SERVICE_SETTLE_MS)
fixed=$((install_settle + service_settle))
echo "full preparation of a fresh machine, median of $runs runs"
echo "  wall time                          ${wall} ms"
echo "  launcher's own CPU (user process)  ${host_cpu} ms"
echo "  launcher's own CPU (elevated run)  ${setup_cpu} ms"
echo "  fixed pauses the preparation makes ${fixed} ms (${install_settle} ms after the install, ${service_settle} ms before the last probe)"
echo "  tools, installer and their polling $((wall - fixed - host_cpu - setup_cpu)) ms"
