# What `cmake --install` puts in place and `cpack` packs: one folder to unpack
# and run from, with the program, a README for whoever unpacked it, the
# licence and the sample image. On Linux the component `deb` (left out of a
# plain install) lays out the same for the Debian package instead, which
# `cpack -G DEB` makes.
set(SIMDGRAY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

# A text of the Windows archive, its @VARIABLES@ filled in. Notepad before
# Windows 10 1809 shows a text with bare line feeds as one line, and before
# 1903 reads UTF-8 as the ANSI code page unless a byte-order mark begins it.
function(simdgray_windows_text source name)
  string(ASCII 239 187 191 byte_order_mark)
  file(READ ${source} content)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(CONFIGURE OUTPUT ${name} CONTENT "${byte_order_mark}${content}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
endfunction()

install(TARGETS simdgray RUNTIME DESTINATION .)
install(FILES samples/pattern.bmp DESTINATION samples)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SIMDGRAY_BITS 32)
  else()
    set(SIMDGRAY_BITS 64)
  endif()
  simdgray_windows_text(${SIMDGRAY_PACKAGING}/README-windows.txt README.txt)
  simdgray_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${SIMDGRAY_TARGET})
else()
  # One README and one manual page for both, each true where it is read: in
  # the unpacked folder, where the program is on no PATH and man finds no
  # page by its name, or installed, where the licence is Debian's copyright
  # file.
  set(SIMDGRAY_PROGRAM ./simdgray)
  set(SIMDGRAY_SAMPLE_FILE samples/pattern.bmp)
  set(SIMDGRAY_RUN_SAMPLE "${SIMDGRAY_PROGRAM} ${SIMDGRAY_SAMPLE_FILE}")
  set(SIMDGRAY_SAMPLE_WHERE "from the folder this file was unpacked with")
  set(SIMDGRAY_LICENCE_FILE LICENSE)
  set(SIMDGRAY_README_FILE README)
  set(SIMDGRAY_SHOW_MANUAL "man ./simdgray.1 in this folder")
  configure_file(${SIMDGRAY_PACKAGING}/README-linux README @ONLY)
  configure_file(${SIMDGRAY_PACKAGING}/simdgray.1 archive/simdgray.1 @ONLY)
  set(SIMDGRAY_PROGRAM simdgray)
  set(SIMDGRAY_SAMPLE_FILE /usr/share/simdgray/samples/pattern.bmp)
  set(SIMDGRAY_RUN_SAMPLE "${SIMDGRAY_PROGRAM} ${SIMDGRAY_SAMPLE_FILE}")
  set(SIMDGRAY_SAMPLE_WHERE "that the package installs")
  set(SIMDGRAY_LICENCE_FILE /usr/share/doc/simdgray/copyright)
  set(SIMDGRAY_README_FILE /usr/share/doc/simdgray/README)
  set(SIMDGRAY_SHOW_MANUAL "man simdgray")
  configure_file(${SIMDGRAY_PACKAGING}/README-linux deb/README @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README LICENSE ${PROJECT_BINARY_DIR}/archive/simdgray.1 DESTINATION .)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})

  # Debian wants the manual page and the changelog compressed, reproducibly.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  foreach(file simdgray.1 changelog)
    configure_file(${SIMDGRAY_PACKAGING}/${file} ${file} @ONLY)
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${file} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                    RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip of ${file} failed: ${gzip_status}")
    endif()
  endforeach()
  set(deb COMPONENT deb EXCLUDE_FROM_ALL)
  install(TARGETS simdgray RUNTIME DESTINATION bin ${deb})
  install(FILES ${PROJECT_BINARY_DIR}/simdgray.1.gz DESTINATION share/man/man1 ${deb})
  install(FILES ${PROJECT_BINARY_DIR}/deb/README ${SIMDGRAY_PACKAGING}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION share/doc/simdgray ${deb})
  install(FILES samples/pattern.bmp DESTINATION share/simdgray/samples ${deb})

  set(CPACK_PACKAGE_CONTACT "the simdgray authors <simdgray@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "times an SSE grayscale conversion of BMP images
simdgray loads a 32-bit BMP image, converts it to gray 100 times with a
four-pixel SSE2/SSE3 kernel, prints the time-stamp-counter ticks that took,
and shows the gray image in an X window until a key is pressed in the
terminal or the window is closed.")
  # libc6 comes from the program's own references; the window needs an X
  # display and no X library, as the program speaks the protocol itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The Open dialog on an X display; without it the terminal asks.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS zenity)
  set(CPACK_SIMDGRAY_BINARY_DIR ${PROJECT_BINARY_DIR})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generator.cmake)
endif()
# A download carries no symbols or debug sections, whatever the build's type.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
