#!/usr/bin/env bash
# mobile_qr's time per call (through the bridge's handler, as the page calls it) beside
# the QR encoder alone on the same text, and the ratio. Prints figures; never fails on a
# time. Runs outside any simulated machine, so the settings are the build's own.
#
# usage: bench/mobile_qr/run.sh [ROUNDS] [CALLS_PER_ROUND]   BIN_DIR selects the build's bin folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=${BIN_DIR:-$here/../../build/bin}
[[ -x $bin_dir/bench_mobile_qr ]] || { echo "no $bin_dir/bench_mobile_qr (build it first)" >&2; exit 1; }
exec "$bin_dir/bench_mobile_qr" "$@"
