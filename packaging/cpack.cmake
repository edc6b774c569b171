# The Debian package: `cpack -G DEB` in the build directory (or `cmake --build
# . --target package`) writes vintrelle-flash_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vintrelle-flash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vintrelle Flash Utility developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware flash utility for Tarrowline Vintrelle modems")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Shipped without debug information, as `cmake --install --strip` installs.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vintrelle-flash)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vintrelle Flash Utility developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The body under the summary; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Finds Tarrowline Vintrelle modems on the serial ports COM1 to COM4 with AT
commands, switches one into its boot loader, sends it a firmware file (*.hex)
and restarts it. COMn is /dev/ttyS<n-1> unless $VINTRELLE_COMn names another
device, such as a USB serial adapter.

Also contains vintrelle-modem-sim, a simulator of the modems on
pseudo-terminals for demonstrations and trials without hardware.")
# Depends is worked out by dpkg-shlibdeps from the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
