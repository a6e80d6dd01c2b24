#!/usr/bin/env bash
# quillan.exe loads on the oldest Windows its manifest names, Windows 7, and loads no library
# from its own folder: lists the functions the executable imports and delay-loads (read back
# with MinGW's binutils) and fails
#   - when it imports a library the plain way that is no KnownDLL on every Windows from 7 on:
#     Windows would look for that library beside the program first, where anything may lie
#     (a Downloads folder); such a library is delay-loaded instead, and the delay-load hook
#     that loads it from the system folder must be the one linked;
#   - when it delay-loads a library that start-up does not load from the system folder first
#     (cmake/windows-system-libraries.txt);
#   - when a function comes from a library Windows 7 does not have, or is a function that came
#     later (the deny list below: the later functions a program like this one could reach
#     for; a function used from a newer Windows is looked up when the program runs instead).
# The elevated modes are the same executable, so this holds for them too.
# Usage: imports_test.sh [BIN_DIR] (default build-windows/bin).
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
exe="${1:-$here/build-windows/bin}/quillan.exe"
fail() { echo "imports_test: FAIL: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "no $exe"
source "$here/launcher/tests/win32/pe_imports.sh"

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
imports="$(pe_static_imports "$exe")"
[ -n "$imports" ] || fail "no imports read from $exe"
delayed="$(pe_delay_imports "$exe")" || fail "cannot read the delay-loaded functions of $exe"
echo "imports_test: quillan.exe imports:"
awk '{ n[$1]++ } END { for (d in n) printf "  %-16s %d functions\n", d, n[d] }' <<<"$imports" | sort
echo "imports_test: quillan.exe delay-loads:"
[ -z "$delayed" ] || awk '{ n[$1]++ } END { for (d in n) printf "  %-16s %d functions\n", d, n[d] }' <<<"$delayed" | sort

plain="$(awk -v known="$pe_known_dlls" '
  BEGIN { n = split(known, k, /[[:space:]]+/); for (i = 1; i <= n; i++) if (k[i] != "") is_known[k[i] ".dll"] = 1 }
  !($1 in is_known) && !seen[$1]++ { print "  " $1 }
' <<<"$imports")"
[ -z "$plain" ] || fail "quillan.exe imports libraries that are no KnownDLLs the plain way, so Windows looks
for them in the program's folder first; delay-load them (quillan_system_libraries):
$plain"
if [ -n "$delayed" ]; then
  # The hook that loads them from the system folder, not the runtime's default (a null hook in
  # zeroed data, which leaves the load to a search by bare name).
  hook="$(x86_64-w64-mingw32-nm "$exe" | awk '$2 == "D" && $3 == "__pfnDliNotifyHook2"')"
  [ -n "$hook" ] || fail "quillan.exe delay-loads libraries without the hook that loads them from the system folder"
  unlisted="$(awk -v listed="$pe_system_folder_libraries" '
    BEGIN { n = split(listed, l, /[[:space:]]+/); for (i = 1; i <= n; i++) if (l[i] != "") is_listed[l[i] ".dll"] = 1 }
    !($1 in is_listed) && !seen[$1]++ { print "  " $1 }
  ' <<<"$delayed")"
  [ -z "$unlisted" ] || fail "quillan.exe delay-loads libraries that start-up does not load from the system folder
(cmake/windows-system-libraries.txt):
$unlisted"
fi

problems="$(awk -v libraries="$windows7_libraries" -v later="$later_functions" '
  BEGIN {
    n = split(libraries, l, /[[:space:]]+/); for (i = 1; i <= n; i++) if (l[i] != "") known[l[i]] = 1
    n = split(later, f, /\n/); for (i = 1; i <= n; i++) if (match(f[i], / /)) since[substr(f[i], 1, RSTART - 1)] = substr(f[i], RSTART + 1)
  }
  NF == 0 { next }
  !($1 in known) { print "  " $2 " from " $1 ", a library Windows 7 does not have" }
  $2 in since { print "  " $1 " " $2 ", which came with " since[$2] }
' <<<"$imports
$delayed")"
[ -z "$problems" ] || fail "quillan.exe does not load on Windows 7: it imports
$problems"
echo "imports_test: ok"
