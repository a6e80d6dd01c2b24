#!/usr/bin/env bash
# quillan.exe under Wine runs only Windows' own tools and loads only the system's libraries:
# programs named reg.exe, sc.exe, schtasks.exe, taskkill.exe, cmd.exe and ping.exe, and
# libraries under the name of every system library that is no KnownDLL and that the launcher
# or its HTTPS path loads (cmake/windows-system-libraries.txt: crypt32.dll, bcrypt.dll,
# secur32.dll, schannel.dll, ...), lie beside a copy of quillan.exe and in the current folder.
# Each program leaves "<name>.ran" beside itself when run, each library "<name>.loaded" when
# loaded, and Wine is told to prefer a library found beside the program to its own, as Windows
# does for these names. Then
#   1. a program linked with the same delay-loaded libraries, in a process that never calls
#      SetDefaultDllDirectories (as on Windows 7 without its update), loads each of them from
#      the system folder;
#   2. a start-up (the WebView2 step with a stale per-user record and the carried stand-in
#      bootstrapper, then the window without its web view, closed by itself), the cleanup
#      mode and the setup mode run with their usual exit codes;
#   3. the page host's cleanup_all (its elevated cleanup run, then the delayed cmd line that
#      pings and removes the web view's data folder once the launcher has ended) completes;
#   4. the page host's check_update finds the offer of the stand-in update site over HTTPS
#      through tinyproxy, set as the proxy of the user's Internet Settings, and its
#      install_update downloads and starts the new version and ends the host;
# and none of the planted programs runs, none of the planted libraries loads.
# Usage: planted_tools_wine_test.sh [BIN_DIR] (default build-windows/bin). Uses WINEPREFIX
# when it is set, else makes its own and removes it. Needs a display: runs itself under
# xvfb-run when DISPLAY is unset. Needs the Linux test build's stand-in update site and
# update maker (QUILLAN_BIN_DIR, default build/bin), tinyproxy and node.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
bin="$(cd "${1:-$here/build-windows/bin}" && pwd)"
linux_bin="$(cd "${QUILLAN_BIN_DIR:-$here/build/bin}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin"
fi

source "$here/launcher/tests/win32/wine_prefix.sh" planted
source "$here/launcher/tests/win32/pe_imports.sh"
work="$(mktemp -d /tmp/quillan-planted-test.XXXXXX)"
host_pid="" site_pid="" proxy_pid="" proxy_set=""
internet_settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
cleanup() {
  if [ -n "$host_pid" ]; then
    # A page host that did not end (a failed test): end it and whatever it started.
    kill "$host_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
  fi
  for pid in $site_pid $proxy_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$proxy_set" ]; then
    wine reg add "$internet_settings" /v ProxyEnable /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    wine reg delete "$internet_settings" /v ProxyServer /f >/dev/null 2>&1 || true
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

# The libraries: every system library that is no KnownDLL and that the launcher or its HTTPS
# path loads (imports_test.sh holds quillan.exe to linking none that is not on this list).
libraries="$(tr ' ' '\n' <<<"$pe_system_folder_libraries" | sed '/^$/d')"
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

# The marks of planted files, less the new version's own mark (section 4).
expect_nothing_planted_ran() {
  local marks
  marks="$(cd "$work" && find app current -maxdepth 1 -type f \( -iname '*.ran' -o -iname '*.loaded' \) \
    ! -name quillan-page-host.exe.ran | sort)"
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

# Prints the port that a server started in the background (pid $1) reports in its output
# file $2 on a line "listening on <scheme>://127.0.0.1:<port>"; fails naming it ($3) with its
# error file ($4) when it ends first or reports none within five minutes.
reported_port() {
  local found=""
  for _ in $(seq 1 600); do
    found="$(sed -n 's|^listening on https\{0,1\}://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$2" | head -n 1)"
    [ -n "$found" ] && break
    kill -0 "$1" 2>/dev/null || fail "$3 ended before listening: $(tr -d '\r' <"$4")"
    sleep 0.5
  done
  [ -n "$found" ] || fail "$3 did not report its address"
  echo "$found"
}

# Starts the page host from the folder of planted files; sets `host_pid` and `port`.
start_host() {
  : >"$work/host.out"
  (cd "$work/current" && exec wine "$work/app/quillan-page-host.exe" --port 0) >"$work/host.out" 2>>"$work/host.err" &
  host_pid=$!
  port="$(reported_port "$host_pid" "$work/host.out" "the page host" "$work/host.err")"
}

# Waits until the page host has ended by itself and checks its exit code 0.
expect_host_ended() {
  for _ in $(seq 1 600); do
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -0 "$host_pid" 2>/dev/null && fail "the page host did not end after $1"
  local host_code=0
  wait "$host_pid" || host_code=$?
  host_pid=""
  [ "$host_code" -eq 0 ] || fail "the page host ended with $host_code after $1"
}

# 3. cleanup_all through the page host, started from the folder of planted files. The web
#    view's data folder goes only through the delayed cmd line, after the host has ended.
local_unix="$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' ! -path '*/Public/*' | head -n 1)"
[ -d "$local_unix" ] || fail "no local application-data folder in $WINEPREFIX"
webview_data="$local_unix/vorn.remote.launcher"
mkdir -p "$webview_data/EBWebView"
echo data >"$webview_data/EBWebView/Local State"
start_host
status="$(curl -sS --max-time 600 -o "$work/answer" -w '%{http_code}' -X POST --data '{}' \
  "http://127.0.0.1:$port/invoke/cleanup_all")" || fail "cleanup_all: no answer"
[ "$status" = 200 ] && [ "$(cat "$work/answer")" = '"已清理完成，启动器即将关闭。下次打开会重新安装和设置。"' ] ||
  fail "cleanup_all answered $status: $(cat "$work/answer")"
# The host ends by itself shortly after its answer, with exit code 0.
expect_host_ended cleanup_all
# The delayed cmd line outlives the host: its processes end within the prefix.
timeout 600 wineserver -w || fail "the delayed cmd line did not end"
expect_nothing_planted_ran "cleanup_all"
[ ! -e "$webview_data" ] || fail "the delayed cmd line did not remove the web view's data folder $webview_data:
$(ls -la "$webview_data")
the page host's output: $(tr -d '\r' <"$work/host.err")"

# 4. The update through the proxy: the stand-in update site (this machine's build) at
#    https://localhost with a test authority, a manifest signed with a key made here offering
#    the test helper program as version 0.3.25, and tinyproxy as the user's proxy.
mkdir -p "$work/site/d" "$work/state" "$work/proxy"
"$linux_bin/sim/quillan-update-site" certs "$work/certs" >/dev/null
public_key="$("$linux_bin/quillan-update-maker" keygen "$work/signing.key")"
cp "$bin/win32_probe.exe" "$work/site/d/quillan-0.3.25.exe"
"$linux_bin/quillan-update-maker" sign "$work/signing.key" "$work/site/d/quillan-0.3.25.exe" 0.3.25 \
  "$work/site/latest.json" >/dev/null
"$linux_bin/sim/quillan-update-site" serve --root "$work/site" --cert "$work/certs/server.pem" \
  --key "$work/certs/server.key" --port 0 >"$work/site.out" 2>"$work/site.log" &
site_pid=$!
site_port="$(reported_port "$site_pid" "$work/site.out" "the update site" "$work/site.log")"
# tinyproxy takes no port 0: a free port is picked, and another one when it cannot bind that.
proxy_port=""
for _ in 1 2 3 4 5; do
  candidate="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
  printf 'Port %s\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nLogLevel Connect\nLogFile "%s"\n' \
    "$candidate" "$work/proxy/tinyproxy.log" >"$work/proxy/tinyproxy.conf"
  tinyproxy -d -c "$work/proxy/tinyproxy.conf" >/dev/null 2>&1 &
  proxy_pid=$!
  for _ in $(seq 1 300); do
    kill -0 "$proxy_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then proxy_port="$candidate"; break; fi
    sleep 0.1
  done
  [ -n "$proxy_port" ] && break
  kill "$proxy_pid" 2>/dev/null || true
  wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
done
[ -n "$proxy_port" ] || fail "tinyproxy did not start"
proxy_set=1
wine reg add "$internet_settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add "$internet_settings" /v ProxyServer /t REG_SZ /d "127.0.0.1:$proxy_port" /f >/dev/null 2>&1
wineserver -w
# Wine sees this machine's folders on drive Z:.
cat >"$work/state/settings.json" <<SETTINGS
{"update_base": "https://localhost:$site_port", "update_public_key": "$public_key",
 "update_ca_file": "Z:$work/certs/ca.pem"}
SETTINGS
tunnels() { grep -c "CONNECT localhost:$site_port " "$work/proxy/tinyproxy.log" || true; }

# The check answers the offer, through the proxy.
export QUILLAN_TEST_STATE_DIR="Z:$work/state"
start_host
status="$(curl -sS --max-time 600 -o "$work/answer" -w '%{http_code}' -X POST --data '{}' \
  "http://127.0.0.1:$port/invoke/check_update")" || fail "check_update: no answer
$(tr -d '\r' <"$work/host.err")"
[ "$status" = 200 ] && [ "$(cat "$work/answer")" = '{"version":"0.3.25","newer":true}' ] ||
  fail "check_update answered $status: $(cat "$work/answer")"
[ "$(tunnels)" -eq 1 ] || fail "check_update did not go through the proxy: $(cat "$work/proxy/tinyproxy.log")"
expect_nothing_planted_ran "check_update"

# The installation downloads the package through the proxy, starts the new version (the
# helper leaves "<its path>.ran" beside itself) and ends the host before it answers.
curl -sS --max-time 600 -o /dev/null -X POST --data '{}' "http://127.0.0.1:$port/invoke/install_update" 2>/dev/null || true
expect_host_ended install_update
for _ in $(seq 1 600); do
  [ -e "$work/app/quillan-page-host.exe.ran" ] && break
  sleep 0.5
done
[ -e "$work/app/quillan-page-host.exe.ran" ] || fail "install_update did not start the new version"
cmp -s "$work/app/quillan-page-host.exe" "$bin/win32_probe.exe" || fail "install_update did not put the new version in place"
[ "$(tunnels)" -eq 3 ] || fail "install_update did not download through the proxy: $(cat "$work/proxy/tinyproxy.log")"
wineserver -w
expect_nothing_planted_ran "install_update"

echo "planted_tools_wine_test: ok"
