# `make package` (the CMake target, or cpack): a Debian package of what
# `cmake --install` puts under /usr, as build/torvane_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console client for an iLO's boot order and power button")
set(CPACK_PACKAGE_DESCRIPTION
    "torvane logs in to an iLO management processor over its HTTPS JSON\n"
    "interface and does one thing per run: list the boot devices in boot\n"
    "order, move a device to the top of the persistent boot order or make it\n"
    "the one-time boot target, or press the power button once. Then it logs\n"
    "out.\n"
    "\n"
    "It works from a terminal, with dialogs, or from jobs and fleet tools,\n"
    "with JSON output, a check mode and a read-back of the change. TLS is\n"
    "always verified: by the CA store, a CA file, or a pinned key trusted on\n"
    "first use.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the CA bundle that libcurl verifies an iLO by (no library names
# it), and the shared libraries actually linked, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package of every component: what `cmake --install` puts under /usr,
# and what only the package holds (package_only: lintian's override).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

include(CPack)
