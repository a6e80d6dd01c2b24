#!/usr/bin/env bash
# Size of the launcher's executable, stripped: the Windows quillan.exe (build-windows/, from
# scripts/build-windows) beside the Linux quillan (build/), with the carried programs (the
# payloads: RustDesk and the WebView2 bootstrapper, or their stand-ins and placeholders)
# counted apart, and the ratio of the two without payloads.
#
# Honoured: BIN_DIR (default <repo>/build/bin), WINDOWS_BIN_DIR (default <repo>/build-windows/bin).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
linux_bin=${BIN_DIR:-$repo/build/bin}
windows_bin=${WINDOWS_BIN_DIR:-$repo/build-windows/bin}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for f in "$linux_bin/quillan" "$windows_bin/quillan.exe"; do
    if [[ ! -f $f ]]; then
        echo "exe_size: no $f (build it with scripts/build.sh and scripts/build-windows); skipped"
        exit 0
    fi
done

# The payload files a build carries, from the comments of its generated payload sources (the
# two it builds now: a build folder may keep sources of older builds).
payload_bytes() {
    local generated=$1/launcher/generated total=0 file
    for src in "$generated"/payload_rustdesk_executable.cpp "$generated"/payload_webview2_bootstrapper.cpp; do
        file=$(sed -n '2s|^// ||p' "$src")
        total=$((total + $(stat -c %s "$file")))
    done
    echo "$total"
}

cp "$linux_bin/quillan" "$tmp/quillan"
strip "$tmp/quillan"
cp "$windows_bin/quillan.exe" "$tmp/quillan.exe"
x86_64-w64-mingw32-strip "$tmp/quillan.exe"

lin_all=$(stat -c %s "$tmp/quillan")
win_all=$(stat -c %s "$tmp/quillan.exe")
lin_pay=$(payload_bytes "$(dirname "$linux_bin")")
win_pay=$(payload_bytes "$(dirname "$windows_bin")")
lin_own=$((lin_all - lin_pay))
win_own=$((win_all - win_pay))

kib() { awk -v b="$1" 'BEGIN { printf "%10.1f KiB", b / 1024 }'; }
printf '%-28s %16s %16s %8s\n' "stripped executable" "quillan.exe" "quillan (Linux)" "ratio"
printf '%-28s %16s %16s %8s\n' "whole" "$(kib "$win_all")" "$(kib "$lin_all")" "$(awk -v a="$win_all" -v b="$lin_all" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s %16s %16s\n' "payloads carried" "$(kib "$win_pay")" "$(kib "$lin_pay")"
printf '%-28s %16s %16s %8s\n' "without payloads" "$(kib "$win_own")" "$(kib "$lin_own")" "$(awk -v a="$win_own" -v b="$lin_own" 'BEGIN { printf "%.2f", a / b }')"
