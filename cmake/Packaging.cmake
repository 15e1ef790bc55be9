# `make package`: a Debian package of what `make install` installs, under
# /usr. Built with CPack's DEB generator from the configured build tree.
#
# Installing and packaging do not build the whole tree first (the tests and
# benchmarks are not installed): the top Makefile builds the programs and the
# compressed manual pages (manual_pages) before
# `make install` and `make package`, and the package test runs cpack on the
# tree that ctest is testing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# The default names no mailbox (.invalid): a packager who hands the package
# on sets their own. The earlier default, a host without a domain, is no
# mail address for Debian's tools: a build tree that still holds it takes
# the new one.
if(VELLOX_PACKAGE_MAINTAINER STREQUAL "Vellox maintainers <vellox@localhost>")
  unset(VELLOX_PACKAGE_MAINTAINER CACHE)
endif()
set(VELLOX_PACKAGE_MAINTAINER "Vellox maintainers <maintainers@vellox.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 2.61)  # the version the programs report
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellox)
set(CPACK_PACKAGE_VENDOR "Vellox")
set(CPACK_PACKAGE_CONTACT "${VELLOX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "nightly maintenance of the message bases of a WildCat! 3.x BBS")
set(CPACK_PACKAGE_DESCRIPTION
  "Vellox works in place on the B-tree ISAM message bases of a WildCat! 3.x
bulletin board, beside a BBS running under a DOS emulator. Started from a
nightly job, it purges messages marked deleted, removes messages from blocked
names, deletes or marks duplicate messages, removes old messages and trims
conferences over their limit, logging everything it does. The package also
holds isamtool and msgtool, which check and list the BBS's database files,
and vellox-sample, which writes a sample installation to try it on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELLOX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies (libc, libstdc++, ncurses) from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

include(CPack)
