#!/usr/bin/env bash
# End-to-end tests of the launcher's page: headless Chromium drives the page served by the
# page test host, which runs inside fresh simulated machines against the stand-in API
# server (tests/page, node's own test runner with playwright-core).
#
# usage: page_e2e_test.sh BIN_DIR SOURCE_DIR
# Installs the test folder's npm packages (npm ci) when they are missing.
# Screenshots: ${QUILLAN_ARTIFACTS:-BIN_DIR/../artifacts}/page-*.png
set -euo pipefail

bin_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
tests=$source_dir/tests/page

fail() {
    echo "page_e2e_test: FAIL: $*" >&2
    exit 1
}

for tool in node npm; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh installs it)"
done
[[ -x ${QUILLAN_CHROMIUM:-/usr/bin/chromium} ]] || fail "no Chromium at ${QUILLAN_CHROMIUM:-/usr/bin/chromium} (scripts/deps.sh installs it)"
for program in quillan-page-host sim/quillan-api-server; do
    [[ -x $bin_dir/$program ]] || fail "no $program in $bin_dir"
done

if [[ ! -d $tests/node_modules/playwright-core ]]; then
    npm ci --prefix "$tests" --no-audit --no-fund --loglevel=error || fail "npm ci in $tests failed"
fi

cd "$tests"
QUILLAN_BIN_DIR=$bin_dir exec node --test
