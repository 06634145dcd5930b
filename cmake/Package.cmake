# The Debian package (scripts/package: `cpack -G DEB` in a release build). Its dependencies come
# from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME tessline)
set(CPACK_PACKAGE_VENDOR "Harbor Lanterns")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share an X display or one window with the Tessline viewer")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessline shares one X display, or one window, with the Tessline viewer on
a phone, over TLS 1.2 with a pre-shared key. It pairs through a QR code over
the local network, a USB Personal Hotspot, Tailscale or a relay, and passes
the viewer's input, sound and clipboard.
.
The package holds the host (with its sharing window and a headless mode), a
reference viewer for trying it without a phone, and the relay with its
systemd unit.")
set(CPACK_PACKAGE_CONTACT "Tessline developers <tessline@harborlanterns.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://harborlanterns.com/tessline")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

include(CPack)
