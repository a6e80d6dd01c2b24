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

# Functions of those libraries that Windows 7 lacks, each with the Windows that brought it.
later_functions="
GetDpiForWindow 10-1607
GetDpiForSystem 10-1607
AdjustWindowRectExForDpi 10-1607
GetSystemMetricsForDpi 10-1607
SystemParametersInfoForDpi 10-1607
EnableNonClientDpiScaling 10-1607
SetThreadDpiAwarenessContext 10-1607
GetWindowDpiAwarenessContext 10-1607
SetProcessDpiAwarenessContext 10-1703
GetDpiForMonitor 8.1
SetProcessDpiAwareness 8.1
SetThreadDescription 10-1607
GetThreadDescription 10-1607
GetSystemTimePreciseAsFileTime 8
CreateFile2 8
WaitOnAddress 8
WakeByAddressSingle 8
WakeByAddressAll 8
GetCurrentThreadStackLimits 8
GetOverlappedResultEx 8
SetProcessMitigationPolicy 8
GetProcessMitigationPolicy 8
GetProcessInformation 8
SetThreadInformation 8
EnumDynamicTimeZoneInformation 8
PrefetchVirtualMemory 8
CreateFileMappingFromApp 8
MapViewOfFileFromApp 8
GetCurrentPackageId 8
GetPackageFamilyName 8
SetCoalescableTimer 8
EnableMouseInPointer 8
GetPointerType 8
DiscardVirtualMemory 8.1
OfferVirtualMemory 8.1
VirtualAlloc2 10-1803
BCryptHash 10
SetDefaultDllDirectories 7-with-KB2533623
AddDllDirectory 7-with-KB2533623
RemoveDllDirectory 7-with-KB2533623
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

problems=""
while read -r dll function; do
  case "$windows7_libraries" in
    *" $dll "*) ;;
    *) problems+="  $function from $dll, a library Windows 7 does not have"$'\n' ;;
  esac
  since="$(awk -v f="$function" '$1 == f { print $2 }' <<<"$later_functions")"
  [ -z "$since" ] || problems+="  $dll $function, which came with Windows $since"$'\n'
done <<<"$imports"
[ -z "$problems" ] || fail "quillan.exe does not load on Windows 7: it imports
$problems"
echo "imports_test: ok"
