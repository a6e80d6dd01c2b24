# The Windows build's libraries, from the prefix scripts/windows-libs.sh lays out
# (QUILLAN_WINDOWS_LIBS), as the imported targets the rest of the build links.
if(NOT QUILLAN_WINDOWS_LIBS OR NOT EXISTS ${QUILLAN_WINDOWS_LIBS}/.complete)
  message(FATAL_ERROR "QUILLAN_WINDOWS_LIBS must name a prefix built by scripts/windows-libs.sh")
endif()
set(_libs ${QUILLAN_WINDOWS_LIBS}/lib)
set(_inc ${QUILLAN_WINDOWS_LIBS}/include)

include(${CMAKE_CURRENT_LIST_DIR}/windows-system-libraries.cmake)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# Each library file becomes a target of its own that depends on the next file, the last one
# on the system libraries: the link line keeps that order, so a system library named by several
# of these (crypt32 by cpp-httplib and libcurl) comes after every file that uses it.
function(quillan_windows_lib name)
  cmake_parse_arguments(L "" "" "LIBS;DEFS;SYSTEM" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  quillan_system_libraries(_next ${L_SYSTEM})
  string(MAKE_C_IDENTIFIER "${name}" _id)
  list(REVERSE L_LIBS)
  foreach(l ${L_LIBS})
    add_library(quillan_lib_${_id}_${l} STATIC IMPORTED GLOBAL)
    set_target_properties(quillan_lib_${_id}_${l} PROPERTIES
      IMPORTED_LOCATION ${_libs}/lib${l}.a
      INTERFACE_LINK_LIBRARIES "${_next}")
    set(_next quillan_lib_${_id}_${l})
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_inc}
    INTERFACE_LINK_LIBRARIES "${_next}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFS}")
endfunction()

quillan_windows_lib(nlohmann_json::nlohmann_json)
quillan_windows_lib(PkgConfig::TOMLPP DEFS TOML_HEADER_ONLY=1)
quillan_windows_lib(PkgConfig::BROTLI LIBS brotlidec brotlienc brotlicommon)
# The page test host takes bursts of calls: the largest listen backlog, not the header's 5.
quillan_windows_lib(PkgConfig::HTTPLIB DEFS CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN SYSTEM ws2_32 crypt32)
quillan_windows_lib(PkgConfig::CURL LIBS curl DEFS CURL_STATICLIB SYSTEM ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi)
quillan_windows_lib(PkgConfig::QRCODEGEN LIBS qrcodegencpp)
quillan_windows_lib(PkgConfig::SODIUM LIBS sodium DEFS SODIUM_STATIC)
quillan_windows_lib(GTest::gtest LIBS gtest)
quillan_windows_lib(GTest::gtest_main LIBS gtest_main gtest)

# No GTK window here; the WebView2 window comes later.
set(QUILLAN_WITH_WINDOW OFF CACHE BOOL "" FORCE)
