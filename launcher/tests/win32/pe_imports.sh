# Sourced by the Windows tests that read what an executable imports, with MinGW's binutils:
#   pe_known_dlls, pe_system_folder_libraries   the lists of cmake/windows-system-libraries.txt
#   pe_static_imports EXE   "<library> <function>" for each entry of the import table
#   pe_delay_imports EXE    the same for each delay-loaded function
# Library names come in lower case. GNU ld lays out the delay-import descriptors without
# entering them in the PE header's delay-import directory, so they are found by their symbols
# (__DELAY_IMPORT_DESCRIPTOR_*): the executable must keep its symbol table.

# The libraries of cmake/windows-system-libraries.txt, the list the build links and loads by
# (lower case, without ".dll", separated by blanks):
#   pe_known_dlls                the KnownDLLs of every Windows from 7 on: Windows loads these
#                                from the system folder, their own dependencies too; any other
#                                library imported the plain way is looked for in the program's
#                                folder first
#   pe_system_folder_libraries   the system libraries that are no KnownDLL and that start-up
#                                loads from the system folder by full path
_pe_list="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/cmake/windows-system-libraries.txt"
_pe_kind() { awk -v kind="$1" '$1 == kind { printf " %s", $2 } END { print " " }' "$_pe_list"; }
pe_known_dlls="$(_pe_kind known)"
pe_system_folder_libraries="$(_pe_kind system-folder)"
[ -n "${pe_known_dlls// /}" ] && [ -n "${pe_system_folder_libraries// /}" ] || {
  echo "pe_imports.sh: cannot read $_pe_list" >&2
  return 1
}

pe_static_imports() {
  x86_64-w64-mingw32-objdump -p "$1" | awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF >= 3 { print dll, $3 }
  '
}

pe_delay_imports() {
  local exe="$1" base descriptors section_table
  base=$((16#$(x86_64-w64-mingw32-objdump -p "$exe" | awk '$1 == "ImageBase" { print $2 }')))
  descriptors="$(x86_64-w64-mingw32-nm "$exe" | awk '$3 ~ /^__DELAY_IMPORT_DESCRIPTOR_/ { print $1 }')"
  if [ -z "$descriptors" ]; then
    # No descriptor symbol: either nothing is delay-loaded, or the symbols are gone.
    if x86_64-w64-mingw32-nm "$exe" >/dev/null 2>&1; then return 0; fi
    echo "pe_delay_imports: $exe has no symbol table" >&2
    return 1
  fi
  # "<address> <size> <file offset>" of each section, in decimal.
  section_table="$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ { print $4, $3, $6 }' |
    while read -r vma size offset; do echo "$((16#$vma)) $((16#$size)) $((16#$offset))"; done)"

  # Prints N bytes at virtual address VA as two-digit hexadecimal words.
  _pe_bytes() {
    local va=$1 n=$2 vma size offset
    while read -r vma size offset; do
      if [ "$va" -ge "$vma" ] && [ "$va" -lt $((vma + size)) ]; then
        od -An -tx1 -v -j $((offset + va - vma)) -N "$n" "$exe" | tr -s ' \n' '  '
        return 0
      fi
    done <<<"$section_table"
    echo "pe_delay_imports: address $va lies in no section of $exe" >&2
    return 1
  }
  # The little-endian number in hexadecimal words $2.. starting at word $1 (count $3).
  _pe_number() {
    local -a words=($2)
    local at=$1 count=$3 value=0 i
    for ((i = at + count - 1; i >= at; i--)); do value=$(((value << 8) | 16#${words[i]})); done
    echo "$value"
  }
  # The NUL-terminated text at virtual address VA.
  _pe_text() {
    local word text=""
    for word in $(_pe_bytes "$1" 256); do
      [ "$word" = 00 ] && break
      text+="\\x$word"
    done
    printf '%b' "$text"
  }

  local address descriptor name_rva int_rva dll table entry at
  for address in $descriptors; do
    descriptor="$(_pe_bytes $((16#$address)) 32)" || return 1
    name_rva="$(_pe_number 4 "$descriptor" 4)"
    int_rva="$(_pe_number 16 "$descriptor" 4)"
    dll="$(_pe_text $((base + name_rva)) | tr '[:upper:]' '[:lower:]')"
    at=0
    while :; do
      table="$(_pe_bytes $((base + int_rva + at * 8)) 8)" || return 1
      entry="$(_pe_number 0 "$table" 8)"
      [ "$entry" -eq 0 ] && break
      if [ $((entry >> 63 & 1)) -eq 1 ]; then
        echo "$dll #$((entry & 0xffff))"
      else
        echo "$dll $(_pe_text $((base + entry + 2)))"
      fi
      at=$((at + 1))
    done
  done
}
