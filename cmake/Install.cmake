# Installation (GNUInstallDirs) and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS quorvik-buddy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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
# The libraries the program links, and the Qt platform plugins it loads at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), qt6-qpa-plugins (>= 6.4)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
