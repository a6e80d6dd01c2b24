#!/usr/bin/env bash
# quillan.exe's resources and subsystem, read back from the executable with MinGW's windres
# and objdump: a GUI program; icon group 32512 with 16, 24, 32, 48, 64 and 256 pixel images
# of 32-bit colour; the manifest (runs as the invoking user, per-monitor DPI aware, common
# controls 6, the supported Windows versions); the version block (0.3.24, "Quillan").
# Usage: resources_test.sh [BIN_DIR] (default build-windows/bin).
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
exe="${1:-$here/build-windows/bin}/quillan.exe"
fail() { echo "resources_test: FAIL: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "no $exe"

headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a GUI program"

rc="$(x86_64-w64-mingw32-windres -i "$exe" -O rc)"

# The group: its header says six images; each entry is "width height colors pad", planes,
# bits (octal escapes: 020 = 16, 030 = 24, 040 = 32, 060 = 48, 0100 = 64, 0 = 256).
group="$(printf '%s\n' "$rc" | sed -n '/^32512 14 /,/^END/p')"
[ -n "$group" ] || fail "no icon group 32512"
grep -q '0, 1, 6,' <<<"$group" || fail "icon group 32512 does not hold six images: $group"
sizes="$(printf '%s\n' "$group" | sed -n 's/^ *"\\\([0-7]*\)\\\([0-7]*\)\\000\\000", 1, 32,.*/\1x\2/p' | tr '\n' ' ')"
[ "$sizes" = "020x020 030x030 040x040 060x060 100x100 000x000 " ] ||
  fail "icon group 32512 sizes (octal, 32-bit colour): $sizes"

# The manifest: its quoted lines joined, doubled quotes undone.
manifest="$(printf '%s\n' "$rc" | sed -n '/^1 24 /,/^END/p' | sed -n 's/^ *"\(.*\)"$/\1/p' | sed 's/""/"/g; s/\\n$//' | tr -d '\n')"
[ -n "$manifest" ] || fail "no application manifest (resource 1 of type 24)"
for needle in \
  '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  '>PerMonitorV2, PerMonitor</dpiAwareness>' \
  '>true/pm</dpiAware>' \
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>' \
  '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>' \
  '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>'; do
  case "$manifest" in *"$needle"*) ;; *) fail "the manifest lacks $needle" ;; esac
done
case "$manifest" in *requireAdministrator*|*highestAvailable*) fail "the manifest asks for more than the user's rights" ;; esac

version="$(printf '%s\n' "$rc" | sed -n '/^1 VERSIONINFO/,/^END/p')"
[ -n "$version" ] || fail "no version block"
for needle in ' FILEVERSION 0, 3, 24, 0' ' PRODUCTVERSION 0, 3, 24, 0' \
  'VALUE "ProductName", "Quillan"' 'VALUE "FileDescription", "Quillan"' \
  'VALUE "FileVersion", "0.3.24"' 'VALUE "ProductVersion", "0.3.24"'; do
  grep -qF -- "$needle" <<<"$version" || fail "the version block lacks $needle"
done

echo "resources_test: ok"
