# What `make install` puts under the prefix besides the programs (their rule
# is in tools/): the manual pages from doc/, compressed with gzip -9n as
# Debian's policy asks (no name, no time stamp: the same bytes on every
# build), and under share/doc/vellox the README, the copyright file
# (doc/copyright, in the machine-readable format of debian/copyright) and the
# changelog (doc/changelog, compressed). The target manual_pages makes the
# compressed files; it is part of the default build, and `make install` and
# `make package` build it.
include(GNUInstallDirs)

find_program(VELLOX_GZIP gzip REQUIRED)

set(VELLOX_MANUAL_PAGES
  doc/vellox.1 doc/isamtool.1 doc/msgtool.1 doc/vellox-sample.1
  doc/vellox.cfg.5)

set(compressed_docs)
foreach(file ${VELLOX_MANUAL_PAGES} doc/changelog)
  get_filename_component(name ${file} NAME)
  set(copy ${CMAKE_BINARY_DIR}/doc/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${copy}
    COMMAND ${VELLOX_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND compressed_docs ${copy}.gz)
  if(file MATCHES "\\.([0-9])$")
    install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${compressed_docs})

set(VELLOX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellox)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/doc/copyright DESTINATION ${VELLOX_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${VELLOX_DOC_DIR})
