#!/usr/bin/env bash
# Self-update's downloads against a bare libcurl fetch of the same files through the same
# proxy: the stand-in HTTPS update site with a test authority, tinyproxy on a free port as
# the simulated user's proxy, and quillan-bench-update timing both in one process.
#
# usage: bench/update/run.sh [ROUNDS]      BIN_DIR selects the build's bin folder.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/../common.sh"
rounds=${1:-30}
machine=$bench_tmp/machine
sim() { "$bench_repo/scripts/sim-run" "$machine" "$@"; }
site_pid= proxy_pid=
stop_servers() {
    [[ -n $site_pid ]] && kill "$site_pid" 2>/dev/null || true
    [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null || true
    bench_cleanup
}
trap stop_servers EXIT
[[ -x $bin_dir/quillan-bench-update ]] || bench_die "no $bin_dir/quillan-bench-update (build it first)"
tinyproxy=$(command -v tinyproxy || echo /usr/sbin/tinyproxy)
[[ -x $tinyproxy ]] || bench_die "tinyproxy is not installed"

# The site: an 8 MiB package (a program that ends at once, padded with a comment) and the
# manifest offering it, signed with a key pair made for this run.
"$bin_dir/sim/quillan-update-site" certs "$bench_tmp/certs"
mkdir -p "$bench_tmp/site/d"
package=$bench_tmp/site/d/quillan-bench.exe
{ printf '#!/bin/sh\nexit 0\n'; head -c $((7 << 20)) /dev/urandom | base64 -w 76 | sed 's/^/#/'; } |
    head -c $((8 << 20)) >"$package" || true
public_key=$("$bin_dir/quillan-update-maker" keygen "$bench_tmp/update-secret.key")
"$bin_dir/quillan-update-maker" sign "$bench_tmp/update-secret.key" "$package" 0.3.25 "$bench_tmp/site/latest.json"
"$bin_dir/sim/quillan-update-site" serve --root "$bench_tmp/site" --cert "$bench_tmp/certs/server.pem" \
    --key "$bench_tmp/certs/server.key" >"$bench_tmp/site.out" 2>/dev/null &
site_pid=$!
until grep -q listening "$bench_tmp/site.out" 2>/dev/null; do sleep 0.05; done
site_port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$bench_tmp/site.out")

# tinyproxy on a port that was free a moment ago.
proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'Port %s\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Connect\nLogFile "%s"\n' \
    "$proxy_port" "$bench_tmp/tinyproxy.log" >"$bench_tmp/tinyproxy.conf"
"$tinyproxy" -d -c "$bench_tmp/tinyproxy.conf" >/dev/null 2>&1 &
proxy_pid=$!
until (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null; do
    kill -0 "$proxy_pid" 2>/dev/null || bench_die "tinyproxy did not start"
    sleep 0.05
done

# The machine: the launcher pointed at the site, the user's proxy switched on.
sim true
printf '{"update_base":"https://127.0.0.1:%s","update_ca_file":"%s","update_public_key":"%s"}' "$site_port" \
    "$bench_tmp/certs/ca.pem" "$public_key" >"$machine/.sim/settings.json"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
sim reg add "$key" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null
sim reg add "$key" /v ProxyServer /t REG_SZ /d "127.0.0.1:$proxy_port" /f >/dev/null

# The floor trusts what the launcher's test build trusts: the system's bundle and the test authority.
system_bundle=$(curl-config --ca 2>/dev/null || true)
cat ${system_bundle:+"$system_bundle"} "$bench_tmp/certs/ca.pem" >"$bench_tmp/bundle.pem"

sim "$bin_dir/quillan-bench-update" --proxy "http://127.0.0.1:$proxy_port" --ca-bundle "$bench_tmp/bundle.pem" \
    --package "$package" --work "$bench_tmp/app" --rounds "$rounds"
tunnels=$(grep -c "CONNECT 127.0.0.1:$site_port " "$bench_tmp/tinyproxy.log" || true)
echo "  (tinyproxy carried $tunnels tunnels to the site)"
