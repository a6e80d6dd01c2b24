# The Windows system libraries the build links, and how. Windows looks for a library the
# executable imports in the executable's own folder before the system folder, unless the
# library is one of its KnownDLLs (kept in the system folder and loaded from there, their own
# dependencies too). quillan.exe is handed out alone and started from a Downloads folder, where
# a web page can drop files beside it, so:
#   - a KnownDLL is linked the plain way;
#   - every other system library is linked delay-loaded, through a delay-import library made
#     here from MinGW-w64's import library (dlltool --output-delaylib), and loaded at its first
#     call from the system folder by its full path (platform/system_libraries_win32.cpp).
# The KnownDLLs counted are those of every Windows the manifest names: Windows 7's list, less
# the five that later versions dropped from it (iertutil, lpk, urlmon, usp10, wininet).
# launcher/tests/win32/pe_imports.sh holds the same list for the tests (imports_test.sh).
set(QUILLAN_KNOWN_DLLS
  advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi
  ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32)

find_program(QUILLAN_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
find_program(QUILLAN_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)

# The target quillan_delay_<name>: <name>.dll delay-loaded. Whatever links it also links the
# hook that loads it from the system folder (in quillan_platform), named undefined from the
# start so that the linker takes it before the runtime's default hook, which loads by bare name.
function(_quillan_delay_library name)
  if(TARGET quillan_delay_${name})
    return()
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${name}.a
                  OUTPUT_VARIABLE _import OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_import}" OR NOT EXISTS "${_import}")
    message(FATAL_ERROR "no MinGW-w64 import library for ${name}.dll")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_import}")
  # The functions the import library names (each has its call stub, " T <name>").
  execute_process(COMMAND ${QUILLAN_MINGW_NM} "${_import}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _nm_result)
  if(NOT _nm_result EQUAL 0)
    message(FATAL_ERROR "cannot read ${_import}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ T [^\n]+" _stubs "${_symbols}")
  set(_def "LIBRARY ${name}.dll\nEXPORTS\n")
  foreach(_stub ${_stubs})
    string(REGEX REPLACE "^[0-9a-f]+ T " "" _function "${_stub}")
    string(APPEND _def "${_function}\n")
  endforeach()
  set(_dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${_dir})
  file(WRITE ${_dir}/${name}.def "${_def}")
  set(_library ${_dir}/lib${name}_delay.a)
  execute_process(COMMAND ${QUILLAN_MINGW_DLLTOOL} --input-def ${_dir}/${name}.def --dllname ${name}.dll
                          --output-delaylib ${_library}
                  RESULT_VARIABLE _dlltool_result)
  if(NOT _dlltool_result EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the delay-import library for ${name}.dll")
  endif()
  add_library(quillan_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(quillan_delay_${name} PROPERTIES
    IMPORTED_LOCATION ${_library}
    INTERFACE_LINK_LIBRARIES quillan_platform
    INTERFACE_LINK_OPTIONS "-Wl,-u,__pfnDliNotifyHook2")
endfunction()

# Sets `out` to the link items for the given system libraries (names without ".dll").
function(quillan_system_libraries out)
  set(_items)
  foreach(name ${ARGN})
    string(TOLOWER ${name} name)
    if(name IN_LIST QUILLAN_KNOWN_DLLS)
      list(APPEND _items ${name})
    else()
      _quillan_delay_library(${name})
      list(APPEND _items quillan_delay_${name})
    endif()
  endforeach()
  set(${out} ${_items} PARENT_SCOPE)
endfunction()
