#!/usr/bin/env bash
# get_manifest's time on a prepared simulated machine beside the time of the child
# processes it must start (four short tool runs; the floor is four runs of one stand-in
# `reg query`, timed in the same process). The function the bridge calls is timed
# directly: the bridge's own round trip is bench/bridge's figure.
#
# usage: bench/manifest/run.sh [CALLS]      (default 400) BIN_DIR selects the build's bin folder.
set -euo pipefail
source "$(dirname "$0")/../common.sh"
calls=${1:-400}
machine=$bench_tmp/machine
sim() { "$bench_repo/scripts/sim-run" "$machine" "$@"; }
[[ -x $bin_dir/manifest_bench ]] || bench_die "no manifest_bench in $bin_dir (build it first)"

# A prepared machine: RustDesk installed by the elevated setup (service running, settings
# and password in the service profile, Remote Desktop on with its marker, the tasks set),
# the session record and the user's two files as a preparation and a login leave them.
sim true
echo 0 >"$machine/.sim/install-delay-ms"
# The elevated setup, as the launcher's elevated run would start it.
QUILLAN_SIM_ELEVATED=1 sim "$bin_dir/quillan-page-host" --setup-rustdesk >/dev/null || bench_die "setup failed"
service_pid=$(cat "$machine/.sim/services/rustdesk.pid" 2>/dev/null || true)
end_service() { [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true; }
trap 'end_service; bench_cleanup' EXIT
roaming=$machine/Users/member/AppData/Roaming
mkdir -p "$roaming/vorn-remote-launcher" "$roaming/RustDesk/config"
printf '{"username":"demo","token":"t0123456789","bound":true,"setup":3,"installed_by_us":true}' \
    >"$roaming/vorn-remote-launcher/state.json"
printf "[options]\ncustom-rendezvous-server = '127.0.0.1'\nrelay-server = '127.0.0.1'\napi-server = 'http://127.0.0.1:21114'\nkey = 'k'\n" \
    >"$roaming/RustDesk/config/RustDesk2.toml"
: >"$roaming/RustDesk/config/RustDesk2.toml.vorn-absent"
printf "[options]\naccess_token = 't0123456789'\nenable-check-update = 'N'\n" >"$roaming/RustDesk/config/RustDesk_local.toml"

sim "$bin_dir/manifest_bench" "$calls"
