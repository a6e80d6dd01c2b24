#!/usr/bin/env bash
# quillan.exe under Wine: the elevated modes never reach the WebView2 step; the windowed
# start runs the WebView2 step (its exact log lines against registries we arrange: a stale
# per-user record with a failing bootstrapper, no runtime with the carried stand-in
# bootstrapper) and then ends with start-up's message when the window cannot be built; with
# the runtime present the window is built and its message loop runs (headless, without the
# web view: test builds only), and, started through the runtime's own library (the stand-in,
# sim/webview2_loader_win32), serves the page at https://quillan.invalid/ and answers its
# calls on a runtime of today and on 109 (the last for Windows 7, 8 and 8.1, which knows no
# schemes of an application's own), while a WebView2Loader.dll planted beside it is never
# loaded; a runtime library that cannot start the runtime ends start-up with its message.
# Usage: window_wine_test.sh [BIN_DIR] (default build-windows/bin). Uses WINEPREFIX when it is
# set (a prefix made for the Windows tests), else makes its own and removes it. Needs a
# display: runs itself under xvfb-run when DISPLAY is unset.
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
bin="$(cd "${1:-$here/build-windows/bin}" && pwd)"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$bin"
fi

source "$here/launcher/tests/win32/wine_prefix.sh" window
work="$(mktemp -d /tmp/quillan-window-test.XXXXXX)"
cleanup() {
  wine_prefix_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "window_wine_test: FAIL: $*" >&2; exit 1; }

# The user's temporary folder in the prefix (found on disk: cmd's echo of %TEMP% comes in
# the console's code page, which mangles a Chinese user name).
temp_unix="$(find "$WINEPREFIX/drive_c/users" -maxdepth 4 -type d -name Temp ! -path '*/Public/*' | head -n 1)"
[ -d "$temp_unix" ] || fail "no temporary folder in $WINEPREFIX"
log="$temp_unix/VornRemoteSetup/webview2.log"
runs="$temp_unix/webview2-setup-runs.log"
client_id='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
runtime_win='C:\Program Files (x86)\Microsoft\EdgeWebView\Application\131.0.2903.112'

reset_machine() {
  rm -f "$log" "$runs"
  for key in "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate" "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate" \
             "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate"; do
    wine reg delete "$key" /f >/dev/null 2>&1 || true
  done
  rm -rf "$(winepath -u 'C:\Program Files (x86)\Microsoft\EdgeWebView')"
  wineserver -w
}

# Runs quillan.exe with the given arguments; sets `code`, `err` (its standard error).
run_launcher() {
  code=0
  (cd "$bin" && wine ./quillan.exe "$@") >"$work/out" 2>"$work/err" || code=$?
  err="$(tr -d '\r' <"$work/err")"
}

expect_log() {
  local expected="$1"
  local got
  got="$(cat "$log" 2>/dev/null || true)"
  [ "$got" = "$expected" ] || fail "webview2.log:
--- expected
$expected
--- got
$got"
}

# 1. The elevated modes come first: no WebView2 step, no window, the mode's own exit code.
#    The cleanup mode ends with 0 here; given both options the setup mode runs (not the
#    cleanup), and with this build's placeholder RustDesk it fails with one of its own codes.
reset_machine
run_launcher --cleanup-rustdesk uninstall
[ "$code" -eq 0 ] || fail "cleanup mode: exit $code: $err"
run_launcher --cleanup-rustdesk --setup-rustdesk
[ "$code" -ge 2 ] && [ "$code" -le 6 ] || fail "setup mode: exit $code, expected one of its failure codes: $err"
[ ! -e "$log" ] || fail "an elevated mode reached the WebView2 step: $(cat "$log")"
[ ! -e "$runs" ] || fail "an elevated mode ran the bootstrapper"

# 2. A stale per-user record, no runtime, a bootstrapper that fails as the user and elevated:
#    both per-user keys go, the runtime stays missing, start-up ends with its message.
reset_machine
for sub in Clients ClientState; do
  wine reg add "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\$sub\\$client_id" /v pv /d 118.0.2088.76 /f >/dev/null 2>&1
done
QUILLAN_SIM_WEBVIEW2_SETUP_FAULT=fails run_launcher
failure=-2147012867  # 0x80072EFD
expect_log "registry versions: [(\"HKCU\", \"118.0.2088.76\")]
webview2 missing; registry may hold a stale record
deleted stale HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\$client_id: 0
deleted stale HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\$client_id: 0
bootstrapper (user) exit: $failure
registry versions: []
bootstrapper (admin) exit: $failure
registry versions: []
after install, installed = false"
[ "$code" -eq 101 ] || fail "no runtime: exit $code, expected 101"
[ "$err" = "failed to start the launcher: the WebView2 runtime was not found: no version that the registry lists has its files on disk" ] ||
  fail "no runtime: stderr was: $err"
if wine reg query "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\$client_id" >/dev/null 2>&1; then
  fail "the stale per-user record is still there"
fi
[ ! -e "$temp_unix/VornRemoteSetup/MicrosoftEdgeWebview2Setup.exe" ] || fail "the bootstrapper file was left behind"

# 3. No runtime: the carried bootstrapper lays it out on its first run (Wine runs every
#    process with an elevated token, so the stand-in installs machine-wide and says "admin");
#    the window then finds the runtime's folder and, with no WebView2Loader.dll beside it,
#    ends at the runtime's library (the stand-in bootstrapper's is a text file), naming it.
reset_machine
run_launcher
expect_log "registry versions: []
webview2 missing; registry may hold a stale record
bootstrapper (user) exit: 0
registry versions: [(\"HKLM-WOW\", \"131.0.2903.112\")]
registry versions: [(\"HKLM-WOW\", \"131.0.2903.112\")]
after install, installed = true"
[ "$(tr -d '\r' <"$runs")" = "admin /silent /install" ] || fail "bootstrapper runs: $(cat "$runs")"
[ "$code" -eq 101 ] || fail "runtime library that is no program: exit $code, expected 101"
case "$err" in
  "failed to start the launcher: the WebView2 runtime's library $runtime_win\\EBWebView\\x64\\EmbeddedBrowserWebView.dll cannot be loaded: "*) ;;
  *) fail "runtime library that is no program: stderr was: $err" ;;
esac

# 4. The runtime present: "webview2 ok", then the window of 940 by 660 with its minimum size,
#    title and icon, its message loop running, closed by itself (test hook), exit code 0.
rm -f "$log"
probe="$work/probe.json"
QUILLAN_WINDOW_WITHOUT_WEBVIEW=1 QUILLAN_WINDOW_PROBE_OUT="$(winepath -w "$probe")" QUILLAN_WINDOW_PROBE_EXIT=1 run_launcher
expect_log "registry versions: [(\"HKLM-WOW\", \"131.0.2903.112\")]
webview2 ok"
[ "$code" -eq 0 ] || fail "window: exit $code: $err"
[ -s "$probe" ] || fail "the window wrote no probe line: $err"
node -e '
  const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").pop());
  const frame = [p.outer[0] - p.client[0], p.outer[1] - p.client[1]];
  const ok = p.dpi === 96 && p.client[0] === 940 && p.client[1] === 660 &&
             p.min_track[0] - frame[0] === 760 && p.min_track[1] - frame[1] === 520 &&
             p.title === "Quillan" && p.icon === true && p.visible === true && p.loop === true;
  if (!ok) { console.error("window probe: " + JSON.stringify(p)); process.exit(1); }
' "$probe" || fail "the window is not as built"

# 5. The window with the web view: quillan.exe alone in a folder, as it is handed out, or with
#    a WebView2Loader.dll planted beside it (the stand-in's, unsigned, which logs whenever a
#    process loads it); the runtime of today (131) or 109, the last for Windows 7, 8 and 8.1.
#    The runtime is started through its own library in the version folder (the stand-in put
#    there), loaded by its full path and given the installed runtime's type and the
#    launcher's user-data folder; a runtime from 110 on is offered no scheme registrations,
#    109 asks for none. Then, on both: the page's files served at https://quillan.invalid/
#    through WebResourceRequested (a missing file 404, the host over plain http left alone
#    and unresolvable), the page's calls answered (a task command's from another thread),
#    calls from elsewhere ignored, navigation elsewhere and new windows refused; closed by the
#    stand-in, exit 0. The planted loader is never loaded, and the launcher's log (the page's
#    get_log answer) says that it was ignored.
visit="$work/visit.log"
application='C:\Program Files (x86)\Microsoft\EdgeWebView\Application'
# Puts the stand-in runtime library ($2, default EmbeddedBrowserWebView.dll) into the version
# folder $1 beside a browser program and makes that version the one the registry lists; sets
# `runtime_library_win`.
install_runtime() {
  runtime_library_win="$application\\$1\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
  local library
  library="$(winepath -u "$runtime_library_win")"
  mkdir -p "$(dirname "$library")"
  echo "Microsoft Edge WebView2 Runtime (stand-in)" >"$(winepath -u "$application\\$1")/msedgewebview2.exe"
  cp "$bin/sim/${2:-EmbeddedBrowserWebView.dll}" "$library"
  wine reg add "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\$client_id" /v pv /d "$1" /f \
    >/dev/null 2>&1
}
# Runs quillan.exe from the folder $1 with the stand-in's log in $visit; sets `code`, `err`,
# `raw` (the log) and `got` (the log with sizes, the user's name and the launcher's log left
# out).
run_visit() {
  rm -f "$visit"
  code=0
  (cd "$1" && QUILLAN_SIM_WEBVIEW2_LOG="$(winepath -w "$visit")" timeout 120 wine ./quillan.exe) \
    >"$work/out" 2>"$work/err" || code=$?
  err="$(tr -d '\r' <"$work/err")"
  raw="$(cat "$visit" 2>/dev/null || true)"
  got="$(sed -E 's/\] [0-9]+ bytes/] N bytes/
                 s/^(user data folder C:\\users\\)[^\\]+(\\AppData\\Local\\vorn.remote.launcher)$/\1USER\2/
                 s/^answer \{"id":5,"ok":true,"value":".*"\}$/answer {"id":5,"ok":true,"value":LOG}/' \
    "$visit" 2>/dev/null || true)"
}
expect_visit() {
  [ "$got" = "$2" ] || fail "$1:
--- expected
$2
--- got
$got"
}
# The visit from the environment's creation on.
visit_after_options='environment created
controller created
filter https://quillan.invalid/* context 0
script added, defines window.quillan: yes
bounds 940x660
visible true
navigate https://quillan.invalid/index.html
navigation https://quillan.invalid/index.html allowed
request https://quillan.invalid/index.html 200 OK [Content-Type: text/html; charset=utf-8] N bytes html
request https://quillan.invalid/main.js 200 OK [Content-Type: text/javascript; charset=utf-8] N bytes
request https://quillan.invalid/style.css 200 OK [Content-Type: text/css; charset=utf-8] N bytes
request https://quillan.invalid/avatar.png 200 OK [Content-Type: image/png] N bytes
request https://quillan.invalid/missing.js 404 Not Found [Content-Type: text/plain] N bytes
request http://quillan.invalid/index.html not answered: it goes to the network, where quillan.invalid does not resolve
answer {"id":1,"ok":true,"value":"v0.3.24 · 编译于 2026-12-14 13:15"}
answer {"id":2,"ok":true,"value":null}
answer {"error":"command no_such_command not found","id":3,"ok":false}
answer {"error":"invalid args for command login: the arguments are not JSON","id":4,"ok":false}
answer {"id":5,"ok":true,"value":LOG}
navigation https://example.com/ cancelled
navigation file:///C:/Windows/win.ini cancelled
new window refused
closing'
ignored_line='WebView2Loader.dll：启动器从不载入它，WebView2 运行时由运行时自己的库启动'

mkdir -p "$work/alone" "$work/planted"
cp "$bin/quillan.exe" "$work/alone/"
cp "$bin/quillan.exe" "$bin/sim/WebView2Loader.dll" "$work/planted/"
while IFS='|' read -r version folder scheme_line; do
  install_runtime "$version"
  run_visit "$work/$folder"
  [ "$code" -eq 0 ] || fail "window with web view (runtime $version, $folder): exit $code: $err"
  expect_visit "the visit (runtime $version, $folder)" "runtime library $runtime_library_win
first argument 1, runtime type 0
runtime version $version
user data folder C:\\users\\USER\\AppData\\Local\\vorn.remote.launcher
target version 86.0.616.0
${scheme_line:+$scheme_line
}$visit_after_options"
  if [ "$folder" = planted ]; then
    grep -qF "忽略程序旁边的 " <<<"$raw" && grep -qF "$ignored_line" <<<"$raw" ||
      fail "runtime $version: the launcher's log does not say that the planted WebView2Loader.dll was ignored: $raw"
  elif grep -qF "WebView2Loader.dll" <<<"$raw"; then
    fail "runtime $version, quillan.exe alone: a WebView2Loader.dll is mentioned: $raw"
  fi
done <<'ROWS'
131.0.2903.112|planted|no scheme registrations
131.0.2903.112|alone|no scheme registrations
109.0.1518.140|planted|
ROWS

# 6. A runtime library that cannot start the runtime ends start-up with its message (exit 101)
#    instead of a window that never shows: one without the entry point (the loader stand-in in
#    its place), one that refuses at once, one that never calls back (the build's time limit:
#    3 seconds in a test build).
# The library's name as a pattern: its backslashes quoted.
library_pattern="${application//\\/\\\\}\\\\131.0.2903.112\\\\EBWebView\\\\x64\\\\EmbeddedBrowserWebView.dll"
while IFS='|' read -r library fault expected; do
  install_runtime 131.0.2903.112 "$library"
  QUILLAN_SIM_WEBVIEW2_FAULT="$fault" run_visit "$work/alone"
  [ "$code" -eq 101 ] || fail "failing runtime ($library, fault '$fault'): exit $code, expected 101: $err"
  # shellcheck disable=SC2254
  case "$err" in
    $expected) ;;
    *) fail "failing runtime ($library, fault '$fault'): stderr was: $err" ;;
  esac
done <<ROWS
WebView2Loader.dll||failed to start the launcher: the WebView2 runtime's library $library_pattern has no CreateWebViewEnvironmentWithOptionsInternal
EmbeddedBrowserWebView.dll|fails|failed to start the launcher: the WebView2 environment could not be created: *(0x80004005)
EmbeddedBrowserWebView.dll|never-completes|failed to start the launcher: the WebView2 runtime did not build the web view within 3 seconds
ROWS

echo "window_wine_test: ok"
