#!/usr/bin/env bash
# The demo of scripts/run (scripts/demo) on a fresh simulated machine and a private X server
# (Xvfb), three times: the window's update button reads "已是最新" from the stand-in update
# site, whose latest.json the machine's settings lead to, a key the developer put into those
# settings is kept, and the launcher runs from a copy of the build. The first run ends with its
# window taken off the screen, the second with TERM to the demo; the third installs an update
# offered by the site, which replaces the copy (not the build) and restarts the launcher while
# the demo goes on, then ends with TERM. After each no process of the machine is left: neither
# RustDesk's service and a session window (stand-ins) nor the stand-in servers.
#
# usage: demo_run_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin_dir=$(cd "$1" && pwd -P)
source_dir=$2

tmp=$(mktemp -d)
machine=$tmp/machine
xvfb_pid=
demo_pid=

fail() {
    echo "demo_run_test: FAIL: $*" >&2
    for log in "$tmp/demo.log" "$machine/.sim/update-site.log" "$tmp/xvfb.log"; do
        if [[ -s $log ]]; then
            echo "---- $(basename "$log") ----" >&2
            tail -n 30 "$log" >&2
        fi
    done
    exit 1
}

# The pids of the processes running inside the machine (its SystemRoot in their environment).
machine_pids() {
    grep -lzxF "SystemRoot=$machine/Windows" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}

cleanup() {
    if [[ -n $demo_pid ]]; then
        kill -TERM "$demo_pid" 2>/dev/null || true
        wait "$demo_pid" 2>/dev/null || true
    fi
    "$source_dir/sim/shutdown" "$machine" 2>/dev/null || true
    if [[ -n $xvfb_pid ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

for tool in Xvfb xdpyinfo xdotool curl jq; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

deadline=$((SECONDS + 250))
source "$source_dir/scripts/lib/xvfb.sh"
start_xvfb "$tmp" 60 || fail "no virtual display"

# A machine whose settings already hold a key of the developer's.
QUILLAN_SIM_BIN_DIR=$bin_dir/sim "$source_dir/scripts/sim-run" "$machine" true
# Settings that are not a JSON object are refused and left as they are, before anything starts.
printf '{"developer_note":' >"$machine/.sim/settings.json"
if "$source_dir/scripts/demo" "$machine" "$bin_dir" >"$tmp/demo.log" 2>&1; then
    fail "the demo ran with settings that are not JSON"
fi
grep -q 'does not hold a JSON object' "$tmp/demo.log" || fail "the demo did not say what is wrong with its settings"
[[ $(cat "$machine/.sim/settings.json") == '{"developer_note":' ]] || fail "the broken settings were changed"
[[ -z $(machine_pids) ]] || fail "the refused demo left processes of the machine"
printf '{"developer_note":"kept"}' >"$machine/.sim/settings.json"

# The page, once painted, waits for the first update check's answer and reports the button.
export QUILLAN_WINDOW_PROBE='
const button = document.getElementById("update");
const start = Date.now();
const answered = (t) => t === "已是最新" || t === "检查失败，点此重试" || t.startsWith("更新到");
while (!answered(button.textContent.trim()) || button.disabled) {
  if (Date.now() - start > 90000) break;
  await new Promise(r => setTimeout(r, 100));
}
return { update: button.textContent.trim(), tip: button.title };'
# For the run that installs an update: until a newer version is offered the button is clicked
# (a new check) every half second, then once more to install it. The launcher the update starts
# runs this probe too and only reports.
update_probe='
const button = document.getElementById("update");
if (localStorage.getItem("demo-test-updated")) return { restarted: true };
while (!button.textContent.startsWith("更新到")) {
  if (button.textContent === "已是最新" && !button.disabled) button.click();
  await new Promise(r => setTimeout(r, 500));
}
localStorage.setItem("demo-test-updated", "1");
const offered = button.textContent;
button.click();
return { update: offered };'
unset QUILLAN_WINDOW_PROBE_EXIT

version=$(sed -n 's/.*APP_VERSION = "\([0-9.]*\)".*/\1/p' "$source_dir/launcher/src/base/settings.h")

copy=$machine/Users/member/Desktop/quillan
build_file=$(stat -c %i:%Y "$bin_dir/quillan")
for ending in window term update; do
    export QUILLAN_WINDOW_PROBE_OUT=$tmp/probe-$ending.txt
    [[ $ending != update ]] || QUILLAN_WINDOW_PROBE=$update_probe
    rm -f "$machine/.sim/update-site.log"  # the previous run's
    setsid "$source_dir/scripts/demo" "$machine" "$bin_dir" >"$tmp/demo.log" 2>&1 &
    demo_pid=$!
    if [[ $ending == update ]]; then
        # Once the window has checked, the site offers a newer version of the same build.
        until grep -q 'GET /latest.json 200' "$machine/.sim/update-site.log" 2>/dev/null; do
            kill -0 "$demo_pid" 2>/dev/null || fail "(update) the demo ended before the window checked for updates"
            ((SECONDS < deadline)) || fail "(update) the window did not check for updates"
            sleep 0.2
        done
        first_copy=$(stat -c %i "$copy")
        site=$machine/.sim/update-site
        "$bin_dir/quillan-update-maker" sign "$site/signing.key" "$site/www/d/quillan" 99.0 "$site/www/latest.json"
        # The update is installed and its launcher started: the probe answers a second time.
        until (($(grep -s '^probe' "$QUILLAN_WINDOW_PROBE_OUT" | wc -l) >= 2)); do
            kill -0 "$demo_pid" 2>/dev/null || fail "(update) the demo ended with the update"
            ((SECONDS < deadline)) || fail "(update) the update was not installed: $(cat "$QUILLAN_WINDOW_PROBE_OUT" 2>/dev/null)"
            sleep 0.2
        done
        [[ $(head -n 1 "$QUILLAN_WINDOW_PROBE_OUT") == *'"update":"更新到 99.0"'* ]] ||
            fail "(update) the button offered: $(head -n 1 "$QUILLAN_WINDOW_PROBE_OUT")"
        [[ $(sed -n 2p "$QUILLAN_WINDOW_PROBE_OUT") == *'"restarted":true'* ]] ||
            fail "(update) the restarted launcher answered: $(sed -n 2p "$QUILLAN_WINDOW_PROBE_OUT")"
        [[ $(stat -c %i "$copy") != "$first_copy" ]] || fail "(update) the desktop copy was not replaced"
        [[ $(stat -c %i:%Y "$bin_dir/quillan") == "$build_file" ]] || fail "(update) the build's launcher was changed"
        kill -0 "$demo_pid" 2>/dev/null || fail "(update) the demo ended with the launcher the update replaced"
    else
        until [[ -s $QUILLAN_WINDOW_PROBE_OUT ]]; do
            kill -0 "$demo_pid" 2>/dev/null || fail "($ending) the demo ended before its page was shown"
            ((SECONDS < deadline)) || fail "($ending) the page did not answer the probe"
            sleep 0.2
        done
        result=$(head -n 1 "$QUILLAN_WINDOW_PROBE_OUT")
        [[ $result == *'"update":"已是最新"'* ]] || fail "($ending) the update button does not read 已是最新: $result"
    fi

    settings=$machine/.sim/settings.json
    [[ $(jq -r .developer_note "$settings") == kept ]] || fail "($ending) the developer's key is gone: $(cat "$settings")"
    base=$(jq -r .update_base "$settings")
    ca=$(jq -r .update_ca_file "$settings")
    latest=$(curl -sS --fail --cacert "$ca" "$base/latest.json") || fail "($ending) no latest.json at $base"
    offered=$version
    [[ $ending != update ]] || offered=99.0
    [[ $(jq -r .payload <<<"$latest" | jq -r .version) == "$offered" ]] ||
        fail "($ending) latest.json does not offer $offered: $latest"

    launcher=$(pgrep -f -x "$copy" | head -n 1 || true)
    [[ -n $launcher ]] || fail "($ending) the launcher does not run from the copy on the simulated desktop"
    cmp -s "$copy" "$bin_dir/quillan" || fail "($ending) the desktop copy is not the build"

    # The window has prepared RustDesk: its service runs. A session as the window opens one
    # (its own session of processes, the access password on its command line) runs beside it.
    until pgrep -f -x "$machine/Program Files/RustDesk/rustdesk.exe --service" >/dev/null; do
        kill -0 "$demo_pid" 2>/dev/null || fail "($ending) the demo ended before RustDesk's service ran"
        ((SECONDS < deadline)) || fail "($ending) RustDesk's service did not start"
        sleep 0.2
    done
    setsid "$source_dir/scripts/sim-run" "$machine" rustdesk.exe --connect 123456789 --password demo-secret \
        >/dev/null 2>&1 </dev/null &
    session_pid=$!
    until [[ -f $machine/.sim/windows/rustdesk-$session_pid.txt ]]; do
        ((SECONDS < deadline)) || fail "($ending) the session window did not open"
        sleep 0.1
    done

    if [[ $ending == window ]]; then
        # The window leaves the screen (its X connection is closed); the demo ends by itself.
        window=$(xdotool search --pid "$launcher" --name '^Quillan$' | head -n 1 || true)
        [[ -n $window ]] || fail "no window of the launcher on the screen"
        xdotool windowkill "$window"
    else
        kill -TERM "$demo_pid"
    fi
    until ! kill -0 "$demo_pid" 2>/dev/null; do
        ((SECONDS < deadline)) || fail "($ending) the demo did not end"
        sleep 0.2
    done
    wait "$demo_pid" || true
    demo_pid=
    left=$(machine_pids)
    [[ -z $left ]] || fail "($ending) processes of the machine are left: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
    wait "$session_pid" || true
done

echo "demo_run_test: ok"
