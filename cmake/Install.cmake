# Installation and the Debian package: the binary, its manual page (made by
# the build from the option table and the error catalogue), shell
# completions and the user documentation.
include(GNUInstallDirs)

add_executable(korvel_manpage tools/manpage_main.cpp)
target_link_libraries(korvel_manpage PRIVATE korvel_engine)
set(KORVEL_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/korvel.1)
add_custom_command(OUTPUT ${KORVEL_MANPAGE}
                   COMMAND korvel_manpage ${KORVEL_MANPAGE}
                   DEPENDS korvel_manpage
                   COMMENT "Writing the manual page korvel.1")
add_custom_target(korvel_manual ALL DEPENDS ${KORVEL_MANPAGE})

install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KORVEL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/korvel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvel)
install(FILES completions/_korvel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.json")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvel developers <korvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line data-integration engine")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs packages of variables, connections, jobs and workflows that move rows between databases and files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The run-time libraries come from dpkg-shlibdeps, never from a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
