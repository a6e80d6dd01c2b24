#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Benchmarks never fail on a time; a non-zero
# exit means one could not run at all.
#
# usage: bench/run.sh        BIN_DIR selects the build's bin folder (default build/bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

status=0
for bench in startup bridge prepare connect manifest mobile_qr update pool exe_size; do
    echo "== $bench"
    bash "$here/$bench/run.sh" || status=1
done
exit $status
