# The Windows system libraries the build links, and how. Windows looks for a library the
# executable imports in the executable's own folder before the system folder, unless the
# library is one of its KnownDLLs (kept in the system folder and loaded from there, their own
# dependencies too). quillan.exe is handed out alone and started from a Downloads folder, where
# a web page can drop files beside it, so:
#   - a KnownDLL is linked the plain way;
#   - every other system library is linked delay-loaded, through a delay-import library made
#     here from MinGW-w64's import library (dlltool --output-delaylib). Whatever links one also
#     links platform/system_libraries_win32.cpp: before any other static initializer runs, it
#     loads every library of the list below that is no KnownDLL from the system folder by its
#     full path (those the build links, and those that the HTTPS path loads by name), and its
#     hook loads a delay-loaded library from there too at its first call.
# The lists are in cmake/windows-system-libraries.txt, which the Windows tests read as well:
# QUILLAN_KNOWN_DLLS and QUILLAN_SYSTEM_FOLDER_LIBRARIES. A library that is neither stops the
# build.
set(_list_file ${CMAKE_CURRENT_LIST_DIR}/windows-system-libraries.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_list_file})
file(STRINGS ${_list_file} _known REGEX "^known ")
file(STRINGS ${_list_file} _system_folder REGEX "^system-folder ")
list(TRANSFORM _known REPLACE "^known +" "")
list(TRANSFORM _system_folder REPLACE "^system-folder +" "")
set(QUILLAN_KNOWN_DLLS ${_known})
set(QUILLAN_SYSTEM_FOLDER_LIBRARIES ${_system_folder})

find_program(QUILLAN_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
find_program(QUILLAN_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)

# The target quillan_delay_<name>: <name>.dll delay-loaded. Whatever links it also links the
# hook that loads it from the system folder (in quillan_platform), named undefined from the
# start so that the linker takes it before the runtime's default hook, which loads by bare name;
# the start-up loads of the list come with it, from the same file.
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
    elseif(NOT name IN_LIST QUILLAN_SYSTEM_FOLDER_LIBRARIES)
      message(FATAL_ERROR "${name}.dll is no KnownDLL and is not loaded from the system folder at start-up: "
                          "add it to cmake/windows-system-libraries.txt")
    else()
      _quillan_delay_library(${name})
      list(APPEND _items quillan_delay_${name})
    endif()
  endforeach()
  set(${out} ${_items} PARENT_SCOPE)
endfunction()
