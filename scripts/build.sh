#!/usr/bin/env bash
# Configures and builds the test build (with test hooks) into build/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAN_TEST_HOOKS=ON >/dev/null
cmake --build "$here/build" -j "$(nproc)"
