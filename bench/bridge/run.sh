#!/usr/bin/env bash
# The bridge's round trip: the page calls window.quillan.invoke('app_info') a few thousand
# times, one after the other, each awaited, and the launcher's window probe answers the
# figures. performance.now() is clamped to whole milliseconds in WebKitGTK, so each sample
# is the mean of a batch of calls (long enough for the clamping not to matter) and the
# figures are percentiles of those batch means. Prints figures; never fails on a time.
#
# usage: bench/bridge/run.sh [CALLS] [BATCH]   (default 4000 calls in batches of 20)
# BIN_DIR selects the build's bin folder (default build/bin).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/../common.sh"

calls=${1:-4000}
batch=${2:-20}

bench_start_xvfb
line=$(bench_run_launcher "
const calls = $calls, batch = $batch, samples = [];
for (let i = 0; i < 100; i++) await window.quillan.invoke('app_info');
for (let done = 0; done < calls; done += batch) {
  const start = performance.now();
  for (let i = 0; i < batch; i++) await window.quillan.invoke('app_info');
  samples.push((performance.now() - start) / batch);
}
samples.sort((a, b) => a - b);
const at = (p) => Math.round(samples[Math.min(samples.length - 1, Math.ceil(p * samples.length) - 1)] * 1000);
return { calls, batch, p50_us: at(0.5), p99_us: at(0.99) };")

result=${line#probe * }
field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$result"; }
echo "bridge round trip, app_info: p50 $(field p50_us) us  p99 $(field p99_us) us" \
     "($(field calls) calls; each sample the mean of a batch of $(field batch))"
