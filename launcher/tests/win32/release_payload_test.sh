#!/usr/bin/env bash
# A Windows Release build is not made without the real carried programs: configuring one
# without QUILLAN_RUSTDESK_PAYLOAD or QUILLAN_WEBVIEW2_BOOTSTRAPPER stops with the reason,
# and with both named it configures. Reads the toolchain settings of the Windows test build.
# Usage: release_payload_test.sh [BUILD_DIR] (default build-windows).
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${1:-$here/build-windows}"
fail() { echo "release_payload_test: FAIL: $*" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libs="$(cache_value QUILLAN_WINDOWS_LIBS)"
pack="$(cache_value QUILLAN_HOST_PACK_FILES)"
[ -n "$libs" ] && [ -n "$pack" ] || fail "no Windows test build in $build"

work="$(mktemp -d /tmp/quillan-release-payload.XXXXXX)"
trap 'rm -rf "$work"' EXIT
printf 'MZ stand-in\n' >"$work/rustdesk.exe"
printf 'MZ stand-in\n' >"$work/MicrosoftEdgeWebview2Setup.exe"

configure() {
  cmake -S "$here" -B "$work/build-$1" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUILLAN_TEST_HOOKS=OFF \
    -DQUILLAN_WINDOWS_LIBS="$libs" -DQUILLAN_HOST_PACK_FILES="$pack" "${@:2}" >"$work/$1.log" 2>&1
}

message="A Windows Release build carries the real programs"
for case in none rustdesk-only bootstrapper-only; do
  args=()
  [ "$case" = rustdesk-only ] && args=(-DQUILLAN_RUSTDESK_PAYLOAD="$work/rustdesk.exe")
  [ "$case" = bootstrapper-only ] && args=(-DQUILLAN_WEBVIEW2_BOOTSTRAPPER="$work/MicrosoftEdgeWebview2Setup.exe")
  if configure "$case" "${args[@]}"; then fail "a Release build was configured with $case"; fi
  grep -q "$message" "$work/$case.log" || fail "$case: $(tail -5 "$work/$case.log")"
done
configure both -DQUILLAN_RUSTDESK_PAYLOAD="$work/rustdesk.exe" \
  -DQUILLAN_WEBVIEW2_BOOTSTRAPPER="$work/MicrosoftEdgeWebview2Setup.exe" ||
  fail "a Release build with both programs did not configure: $(tail -5 "$work/both.log")"

echo "release_payload_test: ok"
