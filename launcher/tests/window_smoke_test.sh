#!/usr/bin/env bash
# Opens the real launcher window on a private X server (Xvfb) on a fresh simulated
# machine, waits until the page has asked the native side for its version line and shows
# it, checks that line, the window's title and its icon, and keeps a screenshot of the screen;
# then opens each tab with a mouse click and keeps a screenshot of the window on each.
#
# usage: window_smoke_test.sh BIN_DIR SOURCE_DIR
# Screenshots: ${QUILLAN_ARTIFACTS:-BIN_DIR/../artifacts}/window-smoke.png and
# window-tab-{mobile,manifest,log,main}.png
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

for tool in Xvfb xdpyinfo xwininfo xprop import convert compare xdotool zbarimg; do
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

source "$source_dir/scripts/lib/xvfb.sh"
start_xvfb "$tmp" 60 || fail "no virtual display"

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
const centre = (id) => {
  const box = el(id).getBoundingClientRect();
  return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2), Math.floor(box.bottom) - 1];
};
return { ver: el("ver").textContent, peers: el("peers").children.length, rejected, deep: refused, again,
  scale: window.devicePixelRatio,
  tabs: { main: centre("tab-main"), mobile: centre("tab-mobile"), manifest: centre("tab-manifest"), log: centre("tab-log") } };'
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

# Each tab, opened like a member would: a mouse click on its button in the tab bar. The tab
# counts as shown once the accent underline sits under its button and under no other; its
# screenshot is kept once two shots in a row are the same (the tab has finished loading).
[[ $result =~ \"scale\":([0-9.]+) ]] || fail "no scale in the probe's answer: $result"
scale=${BASH_REMATCH[1]}
geometry=$(xwininfo -id "$window_id")
window_x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$geometry")
window_y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$geometry")
tab_names=(main mobile manifest log)
declare -A tab_x tab_y tab_line
for tab in "${tab_names[@]}"; do
    [[ $result =~ \"$tab\":\[([0-9]+),([0-9]+),([0-9]+)\] ]] || fail "no position of the $tab tab: $result"
    tab_x[$tab]=$(awk -v v="${BASH_REMATCH[1]}" -v s="$scale" 'BEGIN { printf "%d", v * s }')
    tab_y[$tab]=$(awk -v v="${BASH_REMATCH[2]}" -v s="$scale" 'BEGIN { printf "%d", v * s }')
    tab_line[$tab]=$(awk -v v="${BASH_REMATCH[3]}" -v s="$scale" 'BEGIN { printf "%d", v * s }')
done

# The colour of one pixel of a window screenshot, as six upper-case hex digits.
pixel() {
    convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6
}
is_accent() {
    [[ $1 == C96442 || $1 == D97757 ]]  # the light and the dark palette's accent
}
marked_tabs() {
    local shot=$1 tab marked=()
    for tab in "${tab_names[@]}"; do
        if is_accent "$(pixel "$shot" "${tab_x[$tab]}" "${tab_line[$tab]}")"; then marked+=("$tab"); fi
    done
    echo "${marked[*]}"
}

for tab in mobile manifest log main; do
    xdotool mousemove --sync $((window_x + tab_x[$tab])) $((window_y + tab_y[$tab])) click 1 ||
        fail "could not click the $tab tab"
    tab_deadline=$((SECONDS + 20))
    until import -window "$window_id" "$tmp/tab.png" 2>/dev/null && [[ $(marked_tabs "$tmp/tab.png") == "$tab" ]]; do
        ((SECONDS < tab_deadline)) || fail "after a click on the $tab tab the bar marks: $(marked_tabs "$tmp/tab.png")"
        sleep 0.2
    done
    mv "$tmp/tab.png" "$tmp/previous.png"
    until sleep 0.5 && import -window "$window_id" "$tmp/tab.png" &&
        [[ $(compare -metric AE "$tmp/previous.png" "$tmp/tab.png" null: 2>&1) == 0 ]]; do
        ((SECONDS < tab_deadline)) || break  # still changing: keep the last shot
        mv "$tmp/tab.png" "$tmp/previous.png"
    done
    [[ $(marked_tabs "$tmp/tab.png") == "$tab" ]] || fail "the $tab tab lost its mark: $(marked_tabs "$tmp/tab.png")"
    mv "$tmp/tab.png" "$artifacts/window-tab-$tab.png"
done

# The setup code on the mobile tab, read back from the window's own pixels: its text is
# the server settings as JSON, in URL-safe base64, reversed, after "config=".
code=$(zbarimg --quiet --raw "$artifacts/window-tab-mobile.png" 2>/dev/null) || fail "no QR code readable on the mobile tab"
[[ $code == config=* ]] || fail "the setup code reads: $code"
settings_json=$(printf '%s' "${code#config=}" | rev | tr -- '-_' '+/' | base64 -d) || fail "the setup code is not base64: $code"
if [[ -n ${api_port:-} ]]; then
    [[ $settings_json == '{"api":"http://127.0.0.1:'"$api_port"'","host":'* ]] || fail "the setup code carries: $settings_json"
fi

echo "window_smoke_test: ok ($line; screenshots $artifacts/window-smoke.png, $artifacts/window-tab-*.png)"
