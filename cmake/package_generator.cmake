# Read by cpack for each generator: the Debian package is made from the
# install component laid out for it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_SIMDGRAY_BINARY_DIR};simdgray;deb;/")
endif()
