# `cmake --install`: the programs and both libraries together in lib/kavrol
# (the programs load the libraries from their own folder), links to the
# programs in bin, the skins and the help page in share/kavrol, a menu entry
# with its icons and AppStream data, the manuals, the shell completion and
# the copyright. The Debian package (packaging/deb.cmake) is this same tree.
include(GNUInstallDirs)
# A folder of the package's own, not the multiarch library folder: nothing
# else links these libraries.
set(kavrol_private_dir lib/kavrol)
set(kavrol_data_dir ${CMAKE_INSTALL_DATADIR}/kavrol)
set(kavrol_app_id io.github.kavrol.kavrol)
set(KAVROL_PACKAGE_MAINTAINER "Kavrol Video Convert developers <kavrol@example.org>"
  CACHE STRING "Maintainer of the Debian package, named in its changelog too")
# The release's date in the metainfo and the changelog (SOURCE_DATE_EPOCH, when
# set, makes it reproducible).
string(TIMESTAMP kavrol_release_date "%Y-%m-%d" UTC)
string(TIMESTAMP kavrol_release_time "%a, %d %b %Y %H:%M:%S +0000" UTC)

install(TARGETS CorvexaDll Lumaport kavrol-cli
  RUNTIME DESTINATION ${kavrol_private_dir}
  LIBRARY DESTINATION ${kavrol_private_dir})

set(kavrol_programs kavrol-cli)
if(TARGET kavrol)
  install(TARGETS kavrol RUNTIME DESTINATION ${kavrol_private_dir})
  list(APPEND kavrol_programs kavrol)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION ${kavrol_data_dir}
    FILES_MATCHING PATTERN "SKIN*/*" PATTERN "Corvexa.html" PATTERN "kavrol.png"
    PATTERN "CMakeFiles" EXCLUDE PATTERN "icons" EXCLUDE)
  install(FILES ${CMAKE_SOURCE_DIR}/frontend/desktop/kavrol.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # kavrol-skingen draws the icon at each size into bin/icons/hicolor.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  configure_file(${CMAKE_SOURCE_DIR}/frontend/desktop/kavrol.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/generated/${kavrol_app_id}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${kavrol_app_id}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Relative links, so the installed tree can be moved or staged with DESTDIR.
foreach(program ${kavrol_programs})
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${kavrol_private_dir}/${program}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link}\")")
endforeach()

# The manuals carry the project's version and are installed compressed, as
# man-db and Debian want them (gzip -n: the same bytes on every build).
set(kavrol_manuals kavrol-cli)
if(TARGET kavrol)
  list(APPEND kavrol_manuals kavrol)
endif()
set(kavrol_manual_files)
foreach(manual ${kavrol_manuals})
  set(source ${CMAKE_SOURCE_DIR}/doc/${manual}.1.in)
  set(page ${CMAKE_BINARY_DIR}/man/${manual}.1)
  configure_file(${source} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page} ${source}
    COMMENT "Compressing the manual ${manual}(1)")
  list(APPEND kavrol_manual_files ${page}.gz)
endforeach()
add_custom_target(kavrol_manuals ALL DEPENDS ${kavrol_manual_files})
install(FILES ${kavrol_manual_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/completion/kavrol-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kavrol-cli)
install(FILES ${CMAKE_SOURCE_DIR}/completion/_kavrol-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

# Debian's documentation folder: the copyright and the changelog.
set(kavrol_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kavrol)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/generated/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/generated/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/generated/changelog > ${CMAKE_BINARY_DIR}/generated/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/generated/changelog)
add_custom_target(kavrol_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/generated/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/generated/changelog.gz
  DESTINATION ${kavrol_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kavrol)

include(${CMAKE_SOURCE_DIR}/packaging/deb.cmake)
