#!/usr/bin/env bash
# Builds the Release launcher into build-release/ (no test hooks) and checks that it has no
# door for overrides: neither executable carries the settings-file or window-probe hooks,
# and a Release page host on a simulated machine whose .sim/settings.json points at a
# stand-in API server does not use it (the test build, given the same file, logs in).
# Needs the test build in build/ (for the stand-ins). Prints "release check: ok".
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$here/build-release"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLAN_TEST_HOOKS=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target quillan quillan-page-host >/dev/null

fail() { echo "release check: FAIL: $*" >&2; exit 1; }

for exe in quillan quillan-page-host; do
  for hook in settings.json QUILLAN_WINDOW_PROBE; do
    if grep -q -a -F "$hook" "$out/bin/$exe"; then fail "$exe carries the test hook \"$hook\""; fi
  done
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export QUILLAN_SIM_BIN_DIR="$here/build/bin/sim"

# Starts a program that prints "listening on http://127.0.0.1:PORT...", remembers its pid
# and sets `port` (empty when it did not start listening).
start_listening() {
  local log=$1; shift
  "$@" >"$log" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q listening "$log" 2>/dev/null && break
    sleep 0.05
  done
  port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
}

cp "$here/sim/api_server/demo-data.json" "$tmp/api-data.json"
start_listening "$tmp/api.out" "$here/build/bin/sim/quillan-api-server" --data "$tmp/api-data.json" --port 0
api_port=$port
[ -n "$api_port" ] || fail "the stand-in API server did not start"

# Logs in as the demo account through the page host of BUILD, on a machine of its own that
# points at the stand-in server; sets `answer` to the host's answer.
login_through() {
  local build=$1 machine=$tmp/machine-$2
  "$here/scripts/sim-run" "$machine" true
  printf '{"api_base":"http://127.0.0.1:%s"}\n' "$api_port" >"$machine/.sim/settings.json"
  start_listening "$tmp/host-$2.out" "$here/scripts/sim-run" "$machine" "$build/bin/quillan-page-host" --port 0
  [ -n "$port" ] || fail "the $2 page host did not start"
  answer=$(curl -s -X POST --data '{"username":"demo","password":"demo1234"}' "http://127.0.0.1:$port/invoke/login")
}

login_through "$here/build" test
test_answer=$answer
[[ $test_answer == '"demo"' ]] || fail "the test build did not log in through the settings file: $test_answer"
login_through "$out" release
release_answer=$answer
[[ $release_answer != '"demo"' ]] || fail "the Release build followed the settings file: $release_answer"
echo "release check: ok"
