#!/usr/bin/env bash
# quillan.exe loads on the oldest Windows its manifest names, Windows 7: lists the functions
# the executable imports (read back with MinGW's objdump) and fails when one comes from a
# library Windows 7 does not have, or is a function that came later (the deny list below:
# the later functions a program like this one could reach for; a function used from a newer
# Windows is looked up when the program runs instead). The elevated modes are the same
# executable, so this holds for them too.
# Usage: imports_test.sh [BIN_DIR] (default build-windows/bin).
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
exe="${1:-$here/build-windows/bin}/quillan.exe"
fail() { echo "imports_test: FAIL: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "no $exe"

# Windows 7's own libraries that a program like this one imports from (lower case). Any other
# library (api-ms-win-*, shcore, combase, the universal C runtime ...) fails until judged.
windows7_libraries=" advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
  normaliz.dll ole32.dll oleaut32.dll secur32.dll shell32.dll shlwapi.dll user32.dll userenv.dll version.dll
  wldap32.dll ws2_32.dll "

# Functions of those libraries that Windows 7 lacks, each with what brought it.
later_functions="
GetDpiForWindow Windows 10 version 1607
GetDpiForSystem Windows 10 version 1607
AdjustWindowRectExForDpi Windows 10 version 1607
GetSystemMetricsForDpi Windows 10 version 1607
SystemParametersInfoForDpi Windows 10 version 1607
EnableNonClientDpiScaling Windows 10 version 1607
SetThreadDpiAwarenessContext Windows 10 version 1607
GetWindowDpiAwarenessContext Windows 10 version 1607
SetProcessDpiAwarenessContext Windows 10 version 1703
GetDpiForMonitor Windows 8.1
SetProcessDpiAwareness Windows 8.1
SetThreadDescription Windows 10 version 1607
GetThreadDescription Windows 10 version 1607
GetSystemTimePreciseAsFileTime Windows 8
CreateFile2 Windows 8
WaitOnAddress Windows 8
WakeByAddressSingle Windows 8
WakeByAddressAll Windows 8
GetCurrentThreadStackLimits Windows 8
GetOverlappedResultEx Windows 8
SetProcessMitigationPolicy Windows 8
GetProcessMitigationPolicy Windows 8
GetProcessInformation Windows 8
SetThreadInformation Windows 8
EnumDynamicTimeZoneInformation Windows 8
PrefetchVirtualMemory Windows 8
CreateFileMappingFromApp Windows 8
MapViewOfFileFromApp Windows 8
GetCurrentPackageId Windows 8
GetPackageFamilyName Windows 8
SetCoalescableTimer Windows 8
EnableMouseInPointer Windows 8
GetPointerType Windows 8
DiscardVirtualMemory Windows 8.1
OfferVirtualMemory Windows 8.1
VirtualAlloc2 Windows 10 version 1803
BCryptHash Windows 10
SetDefaultDllDirectories a Windows 7 update (KB2533623)
AddDllDirectory a Windows 7 update (KB2533623)
RemoveDllDirectory a Windows 7 update (KB2533623)
"

# "<library> <function>" for every import, the library's name in lower case.
imports="$(x86_64-w64-mingw32-objdump -p "$exe" | awk '
  /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
  /^[[:space:]]*$/ { dll = ""; next }
  dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print dll, $3 }
')"
[ -n "$imports" ] || fail "no imports read from $exe"
echo "imports_test: quillan.exe imports:"
awk '{ n[$1]++ } END { for (d in n) printf "  %-16s %d functions\n", d, n[d] }' <<<"$imports" | sort

problems="$(awk -v libraries="$windows7_libraries" -v later="$later_functions" '
  BEGIN {
    n = split(libraries, l, /[[:space:]]+/); for (i = 1; i <= n; i++) if (l[i] != "") known[l[i]] = 1
    n = split(later, f, /\n/); for (i = 1; i <= n; i++) if (match(f[i], / /)) since[substr(f[i], 1, RSTART - 1)] = substr(f[i], RSTART + 1)
  }
  !($1 in known) { print "  " $2 " from " $1 ", a library Windows 7 does not have" }
  $2 in since { print "  " $1 " " $2 ", which came with " since[$2] }
' <<<"$imports")"
[ -z "$problems" ] || fail "quillan.exe does not load on Windows 7: it imports
$problems"
echo "imports_test: ok"
