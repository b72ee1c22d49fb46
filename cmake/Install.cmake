# Installation (GNUInstallDirs) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

# The documentation folder is named after the package, as Debian expects.
set(QUORVIK_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quorvik-buddy)

install(TARGETS quorvik-buddy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorvik-supervise RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorvik-buddy)
# A stripped install (cmake --install --strip, and the Debian package) also
# drops the compiler's notes, as Debian's own packages do.
find_program(QUORVIK_OBJCOPY NAMES objcopy)
if(QUORVIK_OBJCOPY)
    foreach(_program ${CMAKE_INSTALL_BINDIR}/quorvik-buddy
                     ${CMAKE_INSTALL_LIBEXECDIR}/quorvik-buddy/quorvik-supervise)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${QUORVIK_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()")
    endforeach()
endif()
# The supervisor is linked statically, and says why to lintian.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quorvik-buddy)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.wendral.quorvikbuddy.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${PROJECT_SOURCE_DIR}/resources/com.wendral.quorvikbuddy.metainfo.xml
               ${PROJECT_BINARY_DIR}/com.wendral.quorvikbuddy.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/com.wendral.quorvikbuddy.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(_icons ${PROJECT_SOURCE_DIR}/resources/icons)
install(FILES ${_icons}/com.wendral.quorvikbuddy.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_icons}/com.wendral.quorvikbuddy-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
# The tray's state icons, looked up by name so the panel can recolour them.
foreach(_state idle converting attention off)
    install(FILES ${_icons}/com.wendral.quorvikbuddy-${_state}-symbolic.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)
endforeach()
foreach(_size 16 22 24 32 48 64 128 256)
    install(FILES ${_icons}/com.wendral.quorvikbuddy-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME com.wendral.quorvikbuddy.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/sample-converter.sh
        DESTINATION ${QUORVIK_DOCDIR}/examples
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page and the changelog, compressed the way Debian wants them:
# gzip -9, without a name or time stamp inside, so that builds are repeatable.
configure_file(${PROJECT_SOURCE_DIR}/docs/quorvik-buddy.1 ${PROJECT_BINARY_DIR}/quorvik-buddy.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(_compressed)
foreach(_file quorvik-buddy.1 changelog)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${_file}.gz
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_BINARY_DIR}/${_file} ${PROJECT_BINARY_DIR}/${_file}.gz
        DEPENDS ${PROJECT_BINARY_DIR}/${_file}
        VERBATIM)
    list(APPEND _compressed ${PROJECT_BINARY_DIR}/${_file}.gz)
endforeach()
add_custom_target(quorvik_compressed_docs ALL DEPENDS ${_compressed})
install(FILES ${PROJECT_BINARY_DIR}/quorvik-buddy.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${QUORVIK_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvik-buddy)
set(CPACK_PACKAGE_VENDOR Wendral)
set(CPACK_PACKAGE_CONTACT "Wendral support <support@wendral.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The extended description; CPack puts the summary line in front of it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvik Buddy sits in the system tray and watches one folder for DJI flight
records (DJIFlightRecord*.txt). Each one it finds is converted into a CSV file
beside it by the user's own DJIParseTxt converter, one at a time. A CSV only
appears once it is complete, and a flight record is moved to the Trash (when
asked for) only after its CSV is in place.
.
It is the companion of the Quorvik desktop application, keeps working with no
tray or no display, and can be asked for its status, a check or to quit from
the command line.")
# The libraries come from dpkg-shlibdeps, as tight as the symbols the program
# uses; the Qt platform plugins are loaded at run time, so no library names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins (>= 6.4)")
# Trays that draw icons by theme name get the symbolic SVG icons only when Qt
# can read SVG; without it the icon still shows, sent as pixels.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6")
# Only the popover's web links use xdg-open, and desktops have it already;
# as a recommendation it would pull in some twenty Perl packages on its own.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
# The program is installed stripped; no separate debugging symbols are shipped.
set(CPACK_STRIP_FILES ON)
include(CPack)
