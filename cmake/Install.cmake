# What `make install` puts under the prefix besides the programs (their rule
# is in tools/): the manual pages from doc/ and the README as documentation.
include(GNUInstallDirs)

set(VELLOX_MANUAL_PAGES
  doc/vellox.1 doc/isamtool.1 doc/msgtool.1 doc/vellox-sample.1
  doc/vellox.cfg.5)
foreach(page ${VELLOX_MANUAL_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_SOURCE_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vellox)
