#!/usr/bin/env bash
# Opens the real launcher window on a private X server (Xvfb) on a fresh simulated
# machine, waits until the page has asked the native side for its version line and shows
# it, checks that line, the window's title and its icon, and keeps a screenshot of the screen.
#
# usage: window_smoke_test.sh BIN_DIR SOURCE_DIR
# Screenshot: ${QUILLAN_ARTIFACTS:-BIN_DIR/../artifacts}/window-smoke.png
set -euo pipefail

bin_dir=$1
source_dir=$2
launcher=$bin_dir/quillan
artifacts=${QUILLAN_ARTIFACTS:-$bin_dir/../artifacts}
expected_version='"v0.3.24 · 编译于 2026-12-14 13:15"'
expected_title='Quillan'

fail() {
    echo "window_smoke_test: FAIL: $*" >&2
    for log in "$tmp/launcher.log" "$tmp/xvfb.log"; do
        if [[ -s $log ]]; then
            echo "---- $(basename "$log") ----" >&2
            tail -n 40 "$log" >&2
        fi
    done
    exit 1
}

for tool in Xvfb xdpyinfo xwininfo xprop import; do
    command -v "$tool" >/dev/null || { echo "window_smoke_test: FAIL: $tool is not installed" >&2; exit 1; }
done
[[ -x $launcher ]] || { echo "window_smoke_test: FAIL: no launcher at $launcher" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb_pid=
launcher_pid=
api_pid=
cleanup() {
    [[ -n $api_pid ]] && kill -TERM "$api_pid" 2>/dev/null || true
    # The launcher runs in a process group of its own, together with the web view's
    # helper processes; end the whole group, then the X server.
    if [[ -n $launcher_pid ]]; then
        kill -TERM -- "-$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

deadline=$((SECONDS + 150))

# Xvfb picks a free display itself and writes its number to -displayfd.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
until [[ -s $tmp/display ]]; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start"
    ((SECONDS < deadline)) || fail "Xvfb did not report a display within 60 s"
    sleep 0.1
done
DISPLAY=:$(tr -d '[:space:]' <"$tmp/display")
export DISPLAY
until xdpyinfo >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "display $DISPLAY did not answer within 60 s"
    sleep 0.1
done

# Software rendering under Xvfb shows a blank page unless WebKit's compositing is off.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# The page starts, prepares RustDesk on the simulated machine, and shows the login form;
# the probe then logs in with the demo account like a member would and waits for the list
# of computers. It answers the version line and the number of computers listed.
export QUILLAN_WINDOW_PROBE='
const el = (id) => document.getElementById(id);
const until = async (ok, ms) => {
  const start = Date.now();
  while (!ok()) {
    if (Date.now() - start > ms) return false;
    await new Promise(r => setTimeout(r, 100));
  }
  return true;
};
await until(() => el("ver").textContent, 20000);
const rejected = await window.quillan.invoke("no_such_command").then(() => "resolved", (e) => typeof e + ":" + e);
if (!await until(() => !el("login-view").hidden && !el("login-form").classList.contains("wait"), 90000))
  return { ver: el("ver").textContent, failed: "no login form: " + (el("prep-text").textContent || "") };
el("username").value = "demo";
el("password").value = "demo1234";
el("login-btn").click();
if (!await until(() => !el("list-view").hidden && el("peers").children.length > 0, 30000))
  return { ver: el("ver").textContent, failed: "no list: " + el("login-error").textContent };
await new Promise(r => setTimeout(r, 300));
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
// Arguments nested far too deep are refused, and the window answers on. The script
// engine cannot write such a value itself, so the one argument text is written by hand.
const stringify = JSON.stringify;
JSON.stringify = () => {
  JSON.stringify = stringify;
  return "{\"extra\":" + "[".repeat(100000) + "]".repeat(100000) + "}";
};
let refused = "answered";
try { await window.quillan.invoke("get_log", {}); } catch (e) { refused = String(e); }
const again = await window.quillan.invoke("app_info");
return { ver: el("ver").textContent, peers: el("peers").children.length, rejected, deep: refused, again };'
export QUILLAN_WINDOW_PROBE_OUT=$tmp/probe.txt
unset QUILLAN_WINDOW_PROBE_EXIT

if [[ -x $source_dir/scripts/sim-run ]]; then
    export QUILLAN_SIM_BIN_DIR=${QUILLAN_SIM_BIN_DIR:-$bin_dir/sim}
    # The stand-in API server with the demo account, found through the machine's settings.
    "$source_dir/scripts/sim-run" "$tmp/machine" true
    cp "$source_dir/sim/api_server/demo-data.json" "$tmp/api-data.json"
    "$bin_dir/sim/quillan-api-server" --data "$tmp/api-data.json" --port 0 >"$tmp/api.out" 2>/dev/null &
    api_pid=$!
    until grep -q listening "$tmp/api.out" 2>/dev/null; do
        kill -0 "$api_pid" 2>/dev/null || fail "the stand-in API server did not start"
        sleep 0.05
    done
    api_port=$(sed -n 's/.*127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/api.out")
    printf '{"api_base":"http://127.0.0.1:%s"}' "$api_port" >"$tmp/machine/.sim/settings.json"
    setsid "$source_dir/scripts/sim-run" "$tmp/machine" "$launcher" >"$tmp/launcher.log" 2>&1 &
else
    # Without the simulated machine: just the folders the window needs.
    mkdir -p "$tmp/machine/Roaming" "$tmp/machine/Local" "$tmp/machine/Temp"
    APPDATA=$tmp/machine/Roaming LOCALAPPDATA=$tmp/machine/Local TEMP=$tmp/machine/Temp \
        setsid "$launcher" >"$tmp/launcher.log" 2>&1 &
fi
launcher_pid=$!

until [[ -s $tmp/probe.txt ]]; do
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended before its page was shown"
    ((SECONDS < deadline)) || fail "the page did not reach the list within 150 s"
    sleep 0.2
done
line=$(head -n 1 "$tmp/probe.txt")
[[ $line =~ ^probe\ [0-9]+\ (.*)$ ]] || fail "unexpected probe line: $line"
result=${BASH_REMATCH[1]}
[[ $result == *'"ver":'"$expected_version"* ]] ||
    fail "version line on the page is not $expected_version: $result"
[[ $result == *'"rejected":"string:command no_such_command not found"'* ]] ||
    fail "a call of an unknown command did not reject with its text as a string: $result"
[[ $result =~ \"peers\":([0-9]+) ]] && ((BASH_REMATCH[1] > 0)) ||
    fail "the window did not log in and show the computers: $result"
[[ $result == *'"deep":"invalid args for command `get_log`: nested more than 64 levels deep"'* ]] ||
    fail "deeply nested arguments were not refused: $result"
[[ $result == *'"again":'"$expected_version"* ]] ||
    fail "the window did not answer after refusing deep arguments: $result"

mkdir -p "$artifacts"
import -window root "$artifacts/window-smoke.png" || fail "could not take the screenshot"

# The launcher's top-level window, by its title, and the title as the window manager reads it.
window_id=$(xwininfo -root -tree | awk -v t="\"$expected_title\":" '$2 == t { print $1; exit }')
[[ -n $window_id ]] || fail "no window titled \"$expected_title\" on the screen: $(xwininfo -root -tree | grep -E '^ +0x' | head -n 5)"
wm_name=$(xprop -id "$window_id" _NET_WM_NAME)
[[ $wm_name == "_NET_WM_NAME(UTF8_STRING) = \"$expected_title\"" ]] ||
    fail "window title reads: $wm_name"

# The window's icon: the launcher's 128-pixel image (width and height lead the property).
icon=$(xprop -id "$window_id" -notype 32c _NET_WM_ICON)
icon=${icon:0:200}
[[ $icon =~ ^_NET_WM_ICON\ =\ 128,\ 128, ]] || fail "the window shows no 128-pixel icon: $icon"

echo "window_smoke_test: ok ($line; screenshot $artifacts/window-smoke.png)"
