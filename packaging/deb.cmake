# `cpack -G DEB` (scripts/build-deb.sh runs it): the installed tree of
# cmake/Install.cmake as kavrol_<version>_<arch>.deb. Its dependencies are the
# libraries the programs and the engine link (dpkg-shlibdeps) and the disc
# authoring programs `kavrol-cli disc` runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrol)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kavrol Video Convert developers")
set(CPACK_PACKAGE_CONTACT ${KAVROL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAVROL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video converter for MPEG, VideoCD, SuperVCD and DVD")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kavrol Video Convert turns AVI files and any other video FFmpeg plays into
MPEG program streams: MPEG-1, VideoCD, MPEG-2, SuperVCD and DVD. It codes
the pictures, the sound and the program stream with its own MPEG-1/2 video
encoder, layer II audio encoder and multiplexer, converts media to AVI and
reports what a media file holds.
.
This package holds the skinned desktop program kavrol and the command line
tool kavrol-cli, which also makes DVD-Video and VideoCD/SuperVCD images.")

set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The engine and the QuickTime library live in the package's private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dvdauthor, xorriso, vcdimager")

include(CPack)
