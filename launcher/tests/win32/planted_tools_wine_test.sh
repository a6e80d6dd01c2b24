#!/usr/bin/env bash
# quillan.exe under Wine runs only Windows' own tools and loads only the system's libraries:
# programs named reg.exe, sc.exe, schtasks.exe, taskkill.exe, cmd.exe and ping.exe, and
# libraries under the names of the system libraries it delay-loads (those that are no
# KnownDLLs: crypt32.dll, bcrypt.dll, ...), lie beside a copy of quillan.exe and in the current
# folder. Each program leaves "<name>.ran" beside itself when run, each library
# "<name>.loaded" when loaded, and Wine is told to prefer a library found beside the program
# to its own, as Windows does for these names. Then
#   1. a program linked with the same delay-loaded libraries, in a process that never calls
#      SetDefaultDllDirectories (as on Windows 7 without its update), loads each of them from
#      the system folder;
#   2. a start-up (the WebView2 step with a stale per-user record and the carried stand-in
#      bootstrapper, then the window without its web view, closed by itself), the cleanup
#      mode and the setup mode run with their usual exit codes;
#   3. the page host's cleanup_all (its elevated cleanup run, then the delayed cmd line that
#      pings and removes the web view's data folder once the launcher has ended) completes;
# and none of the planted programs runs, none of the planted libraries loads.
# Usage: planted_tools_wine_test.sh [BIN_DIR] (default build-windows/bin). Uses WINEPREFIX
# when it is set, else makes its own and removes it. Needs a display: runs itself under
# xvfb-run when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
bin="$(cd "${1:-$here/build-windows/bin}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin"
fi

source "$here/launcher/tests/win32/wine_prefix.sh" planted
source "$here/launcher/tests/win32/pe_imports.sh"
work="$(mktemp -d /tmp/quillan-planted-test.XXXXXX)"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then
    # A page host that did not end (a failed test): end it and whatever it started.
    kill "$host_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
  fi
  wineserver -w 2>/dev/null || true
  wine_prefix_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "planted_tools_wine_test: FAIL: $*" >&2; exit 1; }

tools="reg sc schtasks taskkill cmd ping"
mkdir -p "$work/app" "$work/current"
cp "$bin/quillan.exe" "$bin/quillan-page-host.exe" "$bin/system_libraries_probe.exe" "$work/app/"
for tool in $tools; do
  cp "$bin/planted_tool.exe" "$work/app/$tool.exe"
  cp "$bin/planted_tool.exe" "$work/current/$tool.exe"
done

# The libraries: every one that quillan.exe or the page host delay-loads or imports without
# its being a KnownDLL (imports_test.sh holds quillan.exe to importing none such).
libraries="$(for exe in "$bin/quillan.exe" "$bin/quillan-page-host.exe"; do
  pe_static_imports "$exe"
  pe_delay_imports "$exe"
done | awk -v known="$pe_known_dlls" '
  BEGIN { n = split(known, k, /[[:space:]]+/); for (i = 1; i <= n; i++) if (k[i] != "") is_known[k[i]] = 1 }
  { sub(/\.dll$/, "", $1); if (!($1 in is_known)) print $1 }
' | sort -u)"
[ -n "$libraries" ] || fail "no delay-loaded library found in quillan.exe"
echo "planted_tools_wine_test: libraries planted:" $libraries
for library in $libraries; do
  cp "$bin/planted_library.dll" "$work/app/$library.dll"
  cp "$bin/planted_library.dll" "$work/current/$library.dll"
done
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$(tr '\n' ',' <<<"$libraries" | sed 's/,$//')=n,b"

# A program that crashes (a planted library in place of a system one has none of its
# functions) ends with its exception's code instead of waiting on Wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wineserver -w

# Runs a copy from the folder of planted files; sets `code` and `err`.
run_copy() {
  local program="$1"
  shift
  code=0
  (cd "$work/current" && timeout 600 wine "$work/app/$program" "$@") >"$work/out" 2>"$work/err" || code=$?
  wineserver -w
  err="$(tr -d '\r' <"$work/err")"
}

expect_nothing_planted_ran() {
  local marks
  marks="$(cd "$work" && find app current -maxdepth 1 -type f \( -iname '*.ran' -o -iname '*.loaded' \) | sort)"
  [ -z "$marks" ] || fail "$1 ran planted programs or loaded planted libraries: $marks
$(cd "$work" && for mark in $marks; do echo "$mark: $(tr -d '\r' <"$mark")"; done)"
}

# 1. The delay-load hook on its own.
run_copy system_libraries_probe.exe
expect_nothing_planted_ran "the delay-loaded libraries' probe"
[ "$code" -eq 0 ] || fail "the probe did not load every library from the system folder (exit $code):
$(tr -d '\r' <"$work/out")$err"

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

# 2. Start-up: the WebView2 step's registry runs went to the system's reg (its log shows what
#    reg read), then the window closes itself.
probe="$work/probe.json"
QUILLAN_WINDOW_WITHOUT_WEBVIEW=1 QUILLAN_WINDOW_PROBE_OUT="$(winepath -w "$probe")" QUILLAN_WINDOW_PROBE_EXIT=1 \
  run_copy quillan.exe
expect_nothing_planted_ran "start-up"
[ "$code" -eq 0 ] || fail "start-up: exit $code: $err"
grep -q "^deleted stale HKCU.*: 0" "$log" || fail "start-up did not delete the stale record: $(cat "$log")"
grep -q 'registry versions: \[("HKLM-WOW", "131.0.2903.112")\]' "$log" ||
  fail "start-up did not read the installed runtime's record: $(cat "$log")"

#    The cleanup mode (tasks, service, processes) and the setup mode (service, registry; it
#    fails with this build's placeholder RustDesk, after its tool runs).
run_copy quillan.exe --cleanup-rustdesk uninstall
expect_nothing_planted_ran "the cleanup mode"
[ "$code" -eq 0 ] || fail "cleanup mode: exit $code: $err"
run_copy quillan.exe --setup-rustdesk
expect_nothing_planted_ran "the setup mode"
[ "$code" -ge 2 ] && [ "$code" -le 6 ] || fail "setup mode: exit $code, expected one of its failure codes: $err"

# 3. cleanup_all through the page host, started from the folder of planted files. The web
#    view's data folder goes only through the delayed cmd line, after the host has ended.
local_unix="$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' ! -path '*/Public/*' | head -n 1)"
[ -d "$local_unix" ] || fail "no local application-data folder in $WINEPREFIX"
webview_data="$local_unix/vorn.remote.launcher"
mkdir -p "$webview_data/EBWebView"
echo data >"$webview_data/EBWebView/Local State"
(cd "$work/current" && exec wine "$work/app/quillan-page-host.exe" --port 0) >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/host.out" | head -n 1)"
  [ -n "$port" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the page host ended before listening: $(tr -d '\r' <"$work/host.err")"
  sleep 0.5
done
[ -n "$port" ] || fail "the page host did not report its address"
status="$(curl -sS --max-time 600 -o "$work/answer" -w '%{http_code}' -X POST --data '{}' \
  "http://127.0.0.1:$port/invoke/cleanup_all")" || fail "cleanup_all: no answer"
[ "$status" = 200 ] && [ "$(cat "$work/answer")" = '"已清理完成，启动器即将关闭。下次打开会重新安装和设置。"' ] ||
  fail "cleanup_all answered $status: $(cat "$work/answer")"
# The host ends by itself shortly after its answer, with exit code 0.
for _ in $(seq 1 600); do
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$host_pid" 2>/dev/null && fail "the page host did not end after cleanup_all"
host_code=0
wait "$host_pid" || host_code=$?
host_pid=""
[ "$host_code" -eq 0 ] || fail "the page host ended with $host_code after cleanup_all"
# The delayed cmd line outlives the host: its processes end within the prefix.
timeout 600 wineserver -w || fail "the delayed cmd line did not end"
expect_nothing_planted_ran "cleanup_all"
[ ! -e "$webview_data" ] || fail "the delayed cmd line did not remove the web view's data folder $webview_data:
$(ls -la "$webview_data")
the page host's output: $(tr -d '\r' <"$work/host.err")"

echo "planted_tools_wine_test: ok"
