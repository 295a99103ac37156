# Per-generator choices, read by cpack when it runs: the Debian package holds the system
# layout (/usr/bin, the menu entry and the icon), the portable archive one folder with the
# executable and the marker listing the package's files at its top, which runs from wherever it
# is unpacked and whose listed files the updater replaces.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL system)
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_COMPONENTS_ALL portable)
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
