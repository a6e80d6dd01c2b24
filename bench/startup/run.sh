#!/usr/bin/env bash
# Start to first paint: the launcher against a bare GTK + WebKitGTK window showing the same
# page. Both take the same point (load finished, then two animation frames) measured from
# the process's own start (kernel start time, 10 ms ticks). Prints figures; never fails on
# a time.
#
# usage: bench/startup/run.sh [RUNS]     (RUNS of each, alternating; default 10)
# BIN_DIR selects the build's bin folder (default build/bin).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/../common.sh"

runs=${1:-10}
bare=$bin_dir/bare_window
[[ -x $bare ]] || bench_die "no $bare (build the target bare_window)"
# The page as the build packs it (index.html with the build's settings filled in).
page=$bin_dir/../launcher/generated/page/index.html

bench_start_xvfb
run_bare() {
    timeout 120 "$bare" "$page" 2>"$bench_tmp/bare.log" | head -n 1 ||
        bench_die "bare_window failed: $(tail -n 5 "$bench_tmp/bare.log")"
}
ms_of() { awk '{ print $2 }'; }

# One run of each first, not counted: it fills the file cache and the web view's profile.
bench_run_launcher 'return null' >/dev/null
run_bare >/dev/null

: >"$bench_tmp/launcher.ms"
: >"$bench_tmp/bare.ms"
for ((i = 0; i < runs; i++)); do
    bench_run_launcher 'return null' | ms_of >>"$bench_tmp/launcher.ms"
    run_bare | ms_of >>"$bench_tmp/bare.ms"
done

launcher_stats=$(bench_median_p90 <"$bench_tmp/launcher.ms")
bare_stats=$(bench_median_p90 <"$bench_tmp/bare.ms")
echo "start to first paint, ms ($runs runs each, alternating)"
printf '  %-12s %s\n' launcher "$launcher_stats" bare_window "$bare_stats"
awk -v a="${launcher_stats#median }" -v b="${bare_stats#median }" 'BEGIN {
    a += 0; b += 0
    if (b > 0) printf "  launcher / bare_window (medians): %.2f\n", a / b }'
