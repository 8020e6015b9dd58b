# Where `cmake --install` and `cpack -G DEB` put the app.
#
# The two executables live in a tree of their own per version, and everything else reaches them
# through the `current` link beside it:
#   bin/pelko-hub                        -> ../libexec/pelko-hub/current/pelko-hub
#   libexec/pelko-hub/current            -> 1.2.0
#   libexec/pelko-hub/1.2.0/pelko-hub, pelko-hub-webhost, pelko-hub-inspect, web-process/pelko-hub-web-process.so, version
# so the self-updater can unpack a new tree beside the running one and switch to it with one
# rename of a link: at every moment `current` names a whole tree. The `version` file names the
# tree's version from inside a release archive, whose signature covers it, so a feed cannot pass
# an older release off as a newer one.

set(PELKO_TREES ${CMAKE_INSTALL_LIBEXECDIR}/pelko-hub)

install(TARGETS pelko-hub pelko-hub-webhost pelko-hub-inspect RUNTIME DESTINATION ${PELKO_TREES}/${PELKO_VERSION})
# WebKit loads the web host's part in its web process from this folder (named by the web host).
install(TARGETS pelko-hub-web-process LIBRARY DESTINATION ${PELKO_TREES}/${PELKO_VERSION}/web-process)
# Not in generated/, which is on the include path: a file named "version" there stands in for
# C++'s own <version> header (nlohmann/json.hpp includes it). One an older configure left there
# is removed.
file(REMOVE ${CMAKE_BINARY_DIR}/generated/version)
file(WRITE ${CMAKE_BINARY_DIR}/tree/version "${PELKO_VERSION}\n")
install(FILES ${CMAKE_BINARY_DIR}/tree/version DESTINATION ${PELKO_TREES}/${PELKO_VERSION})
install(CODE "set(pelko_version \"${PELKO_VERSION}\")
              set(pelko_trees \"${PELKO_TREES}\")
              set(pelko_bin \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    message(STATUS "Linking: ${root}/${pelko_trees}/current -> ${pelko_version}")
    file(CREATE_LINK "${pelko_version}" "${root}/${pelko_trees}/current" SYMBOLIC)
    file(MAKE_DIRECTORY "${root}/${pelko_bin}")
    file(RELATIVE_PATH up "/${pelko_bin}" "/${pelko_trees}")
    message(STATUS "Linking: ${root}/${pelko_bin}/pelko-hub -> ${up}/current/pelko-hub")
    file(CREATE_LINK "${up}/current/pelko-hub" "${root}/${pelko_bin}/pelko-hub" SYMBOLIC)
]])

# pelko, the command line, straight in bin/ (it finds the inspect helper in libexec/pelko-hub/current),
# with its bash completion and manual page.
install(TARGETS pelko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES cli/share/pelko.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pelko)
configure_file(cli/share/pelko.1.in ${CMAKE_BINARY_DIR}/generated/pelko.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/pelko.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The launcher entry, which also makes the app the handler of pelkohub:// links.
install(FILES resources/com.pelkoaudio.hub.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(resources/com.pelkoaudio.hub.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/com.pelkoaudio.hub.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/com.pelkoaudio.hub.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The crown, drawn by scripts/make-icons.py, with the one-colour variant panels recolour.
install(FILES resources/icons/scalable/com.pelkoaudio.hub.svg resources/icons/scalable/com.pelkoaudio.hub-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES resources/icons/${size}/com.pelkoaudio.hub.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# --- the Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelko-hub)
set(CPACK_PACKAGE_VERSION ${PELKO_VERSION})
set(CPACK_PACKAGE_VENDOR "Brindlework Ltd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Install and update Pelko Audio plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "Pelko Hub signs in to a Pelko Audio account, shows its plug-ins, the store and news, and installs, updates and removes LV2 and VST3 plug-ins. The pelko command does the same from a terminal or a script.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelko Audio <${PELKO_SUPPORT_ADDRESS}>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PELKO_SITE_URL}")
# Libraries come from dpkg-shlibdeps on the executables (libseccomp2 through the inspect helper)
# and the web process module; the tools the app runs do not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bubblewrap and xdg-dbus-proxy: WebKit's sandbox of the page's web process.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, bubblewrap, xdg-dbus-proxy")
# The session is kept in the Secret Service; without one the app works but forgets the sign-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-dbus-session-bus | dbus-session-bus, gnome-keyring | keepassxc | kwalletmanager")
include(CPack)
