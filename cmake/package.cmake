# What `cmake --install` puts in place and `cpack` packs: the program, the
# README and the sample image. A Windows archive is one folder to unpack and
# run from; a Linux one follows the usual prefix layout.
if(WIN32)
  install(TARGETS simdgray RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES samples/pattern.bmp DESTINATION samples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${SIMDGRAY_TARGET})
else()
  include(GNUInstallDirs)
  install(TARGETS simdgray RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES samples/pattern.bmp DESTINATION ${CMAKE_INSTALL_DATADIR}/simdgray/samples)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
