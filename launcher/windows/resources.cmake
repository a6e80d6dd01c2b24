# The Windows executable's resources, compiled with windres: icon group 32512 from
# icons/icon.ico (16, 24, 32, 48, 64 and 256 pixels), the application manifest (runs as
# the invoking user, per-monitor DPI aware, common controls 6, the supported Windows
# versions) and the version block (file and product version, product name).
# Sets QUILLAN_RESOURCE_FILE to the generated .rc file for the executable's sources.
set(QUILLAN_PRODUCT_NAME "Quillan")
set(QUILLAN_ICON_FILE ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(QUILLAN_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/quillan.manifest)
set(QUILLAN_RESOURCE_FILE ${CMAKE_CURRENT_BINARY_DIR}/generated/quillan.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillan.rc.in ${QUILLAN_RESOURCE_FILE} @ONLY)
set_property(SOURCE ${QUILLAN_RESOURCE_FILE} APPEND PROPERTY OBJECT_DEPENDS
             ${QUILLAN_ICON_FILE} ${QUILLAN_MANIFEST_FILE})
