# The executables the launcher carries inside its own executable (deploy/payload.h).
#
# Cache variable QUILLAN_RUSTDESK_PAYLOAD: the RustDesk executable to carry. Empty (the
# default) carries the stand-in RustDesk built from sim/rustdesk (target sim_rustdesk); set it
# to the path of a real RustDesk 1.5.3 rustdesk.exe to carry that one instead.
#
# Cache variable QUILLAN_WEBVIEW2_BOOTSTRAPPER: the WebView2 bootstrapper to carry. Empty (the
# default) carries the stand-in built from sim/webview2_setup (target sim_webview2_setup; in
# the Windows build sim/webview2_setup_win32); set it to the path of Microsoft's
# MicrosoftEdgeWebview2Setup.exe to carry that one instead.
#
# The Windows build: RustDesk's default is a placeholder program that says it is not carried,
# and a Release build stops at configure time unless both file options name the real files.
#
# The bytes are linked in with the assembler's .incbin directive from a small generated C++
# file, so a multi-megabyte executable costs no code generation and no compile time. The
# file is written again whenever the executable changes, which rebuilds its object (the
# compiler's dependency scan does not see .incbin files). Needs GCC or Clang (MinGW included).
#
# Included from launcher/CMakeLists.txt after the target quillan_core exists. The same file is
# also the script that writes the generated source (run with cmake -P at build time).

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: PAYLOAD_FILE (the executable), PAYLOAD_NAME (the stem of its symbols and of
  # the function in namespace payload that answers its bytes) and PAYLOAD_SOURCE (the C++ file
  # to write). Inside the assembler's string a backslash and a double quote need a backslash.
  string(REPLACE "\\" "\\\\" incbin_path "${PAYLOAD_FILE}")
  string(REPLACE "\"" "\\\"" incbin_path "${incbin_path}")
  set(sym "quillan_payload_${PAYLOAD_NAME}")
  file(WRITE "${PAYLOAD_SOURCE}" "// Written by launcher/payload.cmake: the executable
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
        \"${sym}_begin:\\n\"
        \".incbin \" R\"incbin(\"${incbin_path}\")incbin\" \"\\n\"
        \"${sym}_end:\\n\"
        \".balign 8\\n\"
        \"${sym}_size:\\n\"
        \".quad ${sym}_end - ${sym}_begin\\n\"
        \".text\\n\");

extern const unsigned char ${sym}_begin[] __asm__(\"${sym}_begin\");
extern const std::uint64_t ${sym}_size __asm__(\"${sym}_size\");

namespace payload {

std::string_view ${PAYLOAD_NAME}() {
    return {reinterpret_cast<const char*>(${sym}_begin), static_cast<std::size_t>(${sym}_size)};
}

}  // namespace payload
")
  return()
endif()

# Carries `file` (a path or $<TARGET_FILE:...>) as payload::<name>(); `depends` is the file or
# the target that makes it. The test that compares the carried bytes with the file finds its
# path in the compile definition `definition`.
function(quillan_carry_payload name file depends definition)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/generated/payload_${name}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} "-DPAYLOAD_FILE=${file}" "-DPAYLOAD_NAME=${name}"
            "-DPAYLOAD_SOURCE=${source}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${depends} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(quillan_core PRIVATE ${source})
  target_compile_definitions(quillan_core PUBLIC ${definition}="${file}")
endfunction()

set(QUILLAN_RUSTDESK_PAYLOAD "" CACHE FILEPATH
    "RustDesk executable the launcher carries; empty carries the stand-in built from sim/rustdesk")
set(QUILLAN_WEBVIEW2_BOOTSTRAPPER "" CACHE FILEPATH
    "WebView2 bootstrapper the launcher carries; empty carries the stand-in built from sim/webview2_setup")

# A Windows Release build carries the real programs or is not made.
if(WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release" AND (NOT QUILLAN_RUSTDESK_PAYLOAD OR NOT QUILLAN_WEBVIEW2_BOOTSTRAPPER))
  message(FATAL_ERROR "A Windows Release build carries the real programs: set QUILLAN_RUSTDESK_PAYLOAD to "
                      "RustDesk 1.5.3's rustdesk.exe and QUILLAN_WEBVIEW2_BOOTSTRAPPER to "
                      "MicrosoftEdgeWebview2Setup.exe")
endif()

# The Windows test build's defaults: the WebView2 bootstrapper stand-in built for Windows
# (sim/webview2_setup_win32, which lays out a runtime in the real registry and folders), and
# for RustDesk a placeholder that says this build does not carry it (the RustDesk stand-in
# works on the simulated machine only).
if(WIN32 AND NOT QUILLAN_RUSTDESK_PAYLOAD)
  add_executable(payload_placeholder ${CMAKE_CURRENT_SOURCE_DIR}/payload_placeholder.c)
  quillan_carry_payload(rustdesk_executable "$<TARGET_FILE:payload_placeholder>" payload_placeholder
                        QUILLAN_RUSTDESK_PAYLOAD_FILE)
endif()
if(WIN32 AND NOT QUILLAN_WEBVIEW2_BOOTSTRAPPER)
  add_executable(sim_webview2_setup_win32 ${CMAKE_SOURCE_DIR}/sim/webview2_setup_win32/webview2_setup_win32.cpp)
  target_link_options(sim_webview2_setup_win32 PRIVATE -municode)
  target_link_libraries(sim_webview2_setup_win32 PRIVATE shell32 ole32 advapi32)
  set_target_properties(sim_webview2_setup_win32 PROPERTIES OUTPUT_NAME MicrosoftEdgeWebview2Setup)
  quillan_carry_payload(webview2_bootstrapper "$<TARGET_FILE:sim_webview2_setup_win32>" sim_webview2_setup_win32
                        QUILLAN_WEBVIEW2_PAYLOAD_FILE)
endif()

# Naming a target makes the command wait for it and run again whenever it is relinked.
if(QUILLAN_RUSTDESK_PAYLOAD)
  quillan_carry_payload(rustdesk_executable "${QUILLAN_RUSTDESK_PAYLOAD}" "${QUILLAN_RUSTDESK_PAYLOAD}"
                        QUILLAN_RUSTDESK_PAYLOAD_FILE)
elseif(NOT WIN32)
  quillan_carry_payload(rustdesk_executable "$<TARGET_FILE:sim_rustdesk>" sim_rustdesk
                        QUILLAN_RUSTDESK_PAYLOAD_FILE)
endif()

if(QUILLAN_WEBVIEW2_BOOTSTRAPPER)
  quillan_carry_payload(webview2_bootstrapper "${QUILLAN_WEBVIEW2_BOOTSTRAPPER}" "${QUILLAN_WEBVIEW2_BOOTSTRAPPER}"
                        QUILLAN_WEBVIEW2_PAYLOAD_FILE)
elseif(NOT WIN32)
  quillan_carry_payload(webview2_bootstrapper "$<TARGET_FILE:sim_webview2_setup>" sim_webview2_setup
                        QUILLAN_WEBVIEW2_PAYLOAD_FILE)
endif()
