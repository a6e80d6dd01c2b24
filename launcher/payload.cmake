# The RustDesk executable the launcher carries inside its own executable (deploy/payload.h).
#
# Cache variable QUILLAN_RUSTDESK_PAYLOAD: the RustDesk executable to carry. Empty (the
# default) carries the stand-in RustDesk built from sim/rustdesk (target sim_rustdesk); set it
# to the path of a real RustDesk 1.5.3 rustdesk.exe to carry that one instead.
#
# The bytes are linked in with the assembler's .incbin directive from a small generated C++
# file, so a multi-megabyte executable costs no code generation and no compile time. The
# file is written again whenever the executable changes, which rebuilds its object (the
# compiler's dependency scan does not see .incbin files). Needs GCC or Clang (MinGW included).
#
# Included from launcher/CMakeLists.txt after the target quillan_core exists. The same file is
# also the script that writes the generated source (run with cmake -P at build time).

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: PAYLOAD_FILE (the executable) and PAYLOAD_SOURCE (the C++ file to write).
  # Inside the assembler's string a backslash and a double quote need a backslash.
  string(REPLACE "\\" "\\\\" incbin_path "${PAYLOAD_FILE}")
  string(REPLACE "\"" "\\\"" incbin_path "${incbin_path}")
  file(WRITE "${PAYLOAD_SOURCE}" "// Written by launcher/payload.cmake: the RustDesk executable
// ${PAYLOAD_FILE}
// linked in as read-only data.
#include \"deploy/payload.h\"

#include <cstdint>

#if defined(_WIN32)
#define QUILLAN_PAYLOAD_SECTION \".section .rdata,\\\"dr\\\"\\n\"
#else
#define QUILLAN_PAYLOAD_SECTION \".section .rodata\\n\"
#endif

__asm__(QUILLAN_PAYLOAD_SECTION
        \".balign 16\\n\"
        \"quillan_payload_rustdesk_begin:\\n\"
        \".incbin \" R\"incbin(\"${incbin_path}\")incbin\" \"\\n\"
        \"quillan_payload_rustdesk_end:\\n\"
        \".balign 8\\n\"
        \"quillan_payload_rustdesk_size:\\n\"
        \".quad quillan_payload_rustdesk_end - quillan_payload_rustdesk_begin\\n\"
        \".text\\n\");

extern const unsigned char payload_begin[] __asm__(\"quillan_payload_rustdesk_begin\");
extern const std::uint64_t payload_size __asm__(\"quillan_payload_rustdesk_size\");

namespace payload {

std::string_view rustdesk_executable() {
    return {reinterpret_cast<const char*>(payload_begin), static_cast<std::size_t>(payload_size)};
}

}  // namespace payload
")
  return()
endif()

set(QUILLAN_RUSTDESK_PAYLOAD "" CACHE FILEPATH
    "RustDesk executable the launcher carries; empty carries the stand-in built from sim/rustdesk")

if(QUILLAN_RUSTDESK_PAYLOAD)
  set(_quillan_payload_file "${QUILLAN_RUSTDESK_PAYLOAD}")
  set(_quillan_payload_depends "${QUILLAN_RUSTDESK_PAYLOAD}")
else()
  set(_quillan_payload_file "$<TARGET_FILE:sim_rustdesk>")
  # Naming the target makes the command wait for it and run again whenever it is relinked.
  set(_quillan_payload_depends sim_rustdesk)
endif()

set(_quillan_payload_source ${CMAKE_CURRENT_BINARY_DIR}/generated/payload_rustdesk.cpp)
add_custom_command(
  OUTPUT ${_quillan_payload_source}
  COMMAND ${CMAKE_COMMAND} "-DPAYLOAD_FILE=${_quillan_payload_file}"
          "-DPAYLOAD_SOURCE=${_quillan_payload_source}" -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_quillan_payload_depends} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the RustDesk executable"
  VERBATIM)
target_sources(quillan_core PRIVATE ${_quillan_payload_source})
# The embedded file's path, for the test that compares the carried bytes with it.
target_compile_definitions(quillan_core PUBLIC QUILLAN_RUSTDESK_PAYLOAD_FILE="${_quillan_payload_file}")
