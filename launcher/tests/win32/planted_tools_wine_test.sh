#!/usr/bin/env bash
# quillan.exe under Wine runs only Windows' own tools: programs named reg.exe, sc.exe,
# schtasks.exe, taskkill.exe and cmd.exe lie beside a copy of quillan.exe and in the current
# folder (each leaves "<name>.ran" beside itself when run); a start-up (the WebView2 step with
# a stale per-user record and the carried stand-in bootstrapper, then the window without its
# web view, closed by itself), the cleanup mode and the setup mode run, and none of the
# planted programs does. Usage: planted_tools_wine_test.sh [BIN_DIR] (default
# build-windows/bin). Uses WINEPREFIX when it is set, else makes its own and removes it.
# Needs a display: runs itself under xvfb-run when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
bin="$(cd "${1:-$here/build-windows/bin}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin"
fi

source "$here/launcher/tests/win32/wine_prefix.sh" planted
work="$(mktemp -d /tmp/quillan-planted-test.XXXXXX)"
cleanup() {
  wineserver -w 2>/dev/null || true
  wine_prefix_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "planted_tools_wine_test: FAIL: $*" >&2; exit 1; }

tools="reg sc schtasks taskkill cmd"
mkdir -p "$work/app" "$work/current"
cp "$bin/quillan.exe" "$work/app/"
for tool in $tools; do
  cp "$bin/planted_tool.exe" "$work/app/$tool.exe"
  cp "$bin/planted_tool.exe" "$work/current/$tool.exe"
done

# Runs the copy of quillan.exe from the folder of planted programs; sets `code` and `err`.
run_launcher() {
  code=0
  (cd "$work/current" && wine "$work/app/quillan.exe" "$@") >"$work/out" 2>"$work/err" || code=$?
  wineserver -w
  err="$(tr -d '\r' <"$work/err")"
}

expect_none_ran() {
  local ran
  ran="$(cd "$work" && ls app/*.ran current/*.ran 2>/dev/null || true)"
  [ -z "$ran" ] || fail "$1 ran planted programs: $ran
$(cat "$work"/app/*.ran "$work"/current/*.ran 2>/dev/null | tr -d '\r')"
}

# The WebView2 step's state: no runtime, and a stale per-user record, so that it queries,
# deletes the stale record and installs the runtime with the carried stand-in bootstrapper.
temp_unix="$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp ! -path '*/Public/*' | head -n 1)"
[ -d "$temp_unix" ] || fail "no temporary folder in $WINEPREFIX"
log="$temp_unix/VornRemoteSetup/webview2.log"
client_id='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
rm -f "$log"
for key in "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate" "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate" \
           "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate"; do
  wine reg delete "$key" /f >/dev/null 2>&1 || true
done
rm -rf "$(winepath -u 'C:\Program Files (x86)\Microsoft\EdgeWebView')"
wine reg add "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\$client_id" /v pv /d 118.0.2088.76 /f >/dev/null 2>&1
wineserver -w

# 1. Start-up: the WebView2 step's registry runs went to the system's reg (its log shows what
#    reg read), then the window closes itself.
probe="$work/probe.json"
QUILLAN_WINDOW_WITHOUT_WEBVIEW=1 QUILLAN_WINDOW_PROBE_OUT="$(winepath -w "$probe")" QUILLAN_WINDOW_PROBE_EXIT=1 \
  run_launcher
expect_none_ran "start-up"
[ "$code" -eq 0 ] || fail "start-up: exit $code: $err"
grep -q "^deleted stale HKCU.*: 0" "$log" || fail "start-up did not delete the stale record: $(cat "$log")"
grep -q 'registry versions: \[("HKLM-WOW", "131.0.2903.112")\]' "$log" ||
  fail "start-up did not read the installed runtime's record: $(cat "$log")"

# 2. The cleanup mode (tasks, service, processes) and the setup mode (service, registry; it
#    fails with this build's placeholder RustDesk, after its tool runs).
run_launcher --cleanup-rustdesk uninstall
expect_none_ran "the cleanup mode"
[ "$code" -eq 0 ] || fail "cleanup mode: exit $code: $err"
run_launcher --setup-rustdesk
expect_none_ran "the setup mode"
[ "$code" -ge 2 ] && [ "$code" -le 6 ] || fail "setup mode: exit $code, expected one of its failure codes: $err"

echo "planted_tools_wine_test: ok"
