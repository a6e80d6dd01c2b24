#!/usr/bin/env bash
# The bridge's round trip beside its floor, in one run: the page calls
# window.quillan.invoke('app_info') a few thousand times, one after the other, each
# awaited, in the launcher's window; and the same loop posts the same messages to a bare
# WebKitGTK window whose reply-handler answers at once with the same text (bare_bridge).
# The launcher runs on a prepared simulated machine (RustDesk already set up, so its start
# does no installation beside the loop). performance.now() is clamped to whole
# milliseconds in WebKitGTK, so each sample is the mean of a batch of calls and the figures
# are taken over those batch means. The two alternate for ROUNDS rounds; the medians of the
# rounds are printed with their ratio. Prints figures; never fails on a time.
#
# usage: bench/bridge/run.sh [CALLS] [BATCH] [ROUNDS]   (default 6000 calls, batches of 100, 5 rounds)
# BIN_DIR selects the build's bin folder (default build/bin).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/../common.sh"

calls=${1:-6000}
batch=${2:-100}
rounds=${3:-5}
bare=$bin_dir/bare_bridge
[[ -x $bare ]] || bench_die "no $bare (build the target bare_bridge)"

loop="
const calls = $calls, batch = $batch, samples = [];
for (let i = 0; i < 100; i++) await invoke('app_info', {});
for (let done = 0; done < calls; done += batch) {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await invoke('app_info', {});
  samples.push((performance.now() - start) / batch);
}
samples.sort((a, b) => a - b);
const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
return { p50_us: Math.round(samples[Math.floor(samples.length / 2)] * 1000), mean_us: Math.round(mean * 1000),
         answer: JSON.stringify(await invoke('app_info', {})) };"

bench_start_xvfb
bench_prepare_machine

field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$2"; }
ours_p50=() ours_mean=() bare_p50=() bare_mean=()
for ((r = 0; r < rounds; r++)); do
    line=$(bench_run_launcher "const invoke = window.quillan.invoke; $loop")
    ours=${line#probe * }
    # The bare handler answers with the text the launcher's bridge answers for app_info.
    answer=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["answer"])' "$ours")
    [[ -n $answer ]] || bench_die "unexpected probe result: $ours"
    line=$(timeout 120 "$bare" "$loop" "1$answer") || bench_die "bare_bridge failed"
    theirs=${line#probe * }
    ours_p50+=("$(field p50_us "$ours")") ours_mean+=("$(field mean_us "$ours")")
    bare_p50+=("$(field p50_us "$theirs")") bare_mean+=("$(field mean_us "$theirs")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
op=$(median "${ours_p50[@]}") om=$(median "${ours_mean[@]}")
bp=$(median "${bare_p50[@]}") bm=$(median "${bare_mean[@]}")
echo "bridge round trip, app_info, $calls calls in batches of $batch, median of $rounds rounds (prepared machine)"
echo "  launcher's bridge         p50 $op us  mean $om us"
echo "  bare reply-handler page   p50 $bp us  mean $bm us"
awk -v op="$op" -v om="$om" -v bp="$bp" -v bm="$bm" \
    'BEGIN { printf "  ratio                     p50 %.2f  mean %.2f\n", op / bp, om / bm }'
