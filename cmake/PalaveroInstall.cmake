# What `cmake --install` places and what the Debian package holds: the
# program, the shared platform library beside the plug-ins, the plug-ins in
# the folder the plug-in host searches, the contacts add-in, the first-run
# helpers, the resources a fresh device folder is filled from, and the
# desktop entry that makes the program the handler of xmpp: links.
include(GNUInstallDirs)

set(PALAVERO_INSTALL_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/palavero)
set(PALAVERO_INSTALL_PLUGIN_DIR ${PALAVERO_INSTALL_LIB_DIR}/plugins)

# Installed files find our own libraries relative to themselves, so a
# package unpacked under any prefix runs as it is.
if(TARGET palavero)
  set_target_properties(palavero PROPERTIES INSTALL_RPATH "$ORIGIN/../${PALAVERO_INSTALL_LIB_DIR}")
  install(TARGETS palavero RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET palavero_platform)
  install(TARGETS palavero_platform LIBRARY DESTINATION ${PALAVERO_INSTALL_LIB_DIR})
endif()
foreach(plugin ombrel vardel pexil tessim dovrik sulvan)
  if(TARGET ${plugin})
    set_target_properties(${plugin} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${plugin} LIBRARY DESTINATION ${PALAVERO_INSTALL_PLUGIN_DIR})
  endif()
endforeach()
# The contacts add-in: the library beside the platform library, the card
# command beside the program, and the entry that opens contact cards with it.
if(TARGET lumisk)
  set_target_properties(lumisk PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS lumisk LIBRARY DESTINATION ${PALAVERO_INSTALL_LIB_DIR})
endif()
if(TARGET palavero-contact)
  set_target_properties(palavero-contact PROPERTIES INSTALL_RPATH "$ORIGIN/../${PALAVERO_INSTALL_LIB_DIR}")
  install(TARGETS palavero-contact RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES resources/palavero-contact.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
foreach(tool palavero-echo palavero-account)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${tool} RUNTIME DESTINATION ${PALAVERO_INSTALL_LIB_DIR})
  endif()
endforeach()

# The filling of a fresh device folder looks for share/palavero/device.
install(FILES resources/device/registry.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/palavero/device)
install(DIRECTORY resources/device/files DESTINATION ${CMAKE_INSTALL_DATADIR}/palavero/device)
install(FILES resources/desktop/palavero.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/ui/icons/101.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
  RENAME palavero.png)
install(FILES resources/ui/icons/102.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps
  RENAME palavero.png)

# The Debian package: `cpack -G DEB` in the build folder. The paths compiled
# into the program (plug-ins, resources) are those of the install prefix, so
# the package uses the same prefix; configure with -DCMAKE_INSTALL_PREFIX=/usr
# for a package that installs under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palavero)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Palavero developers <palavero@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Jabber instant-messaging client for Linux desktops")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6, libstdc++6, libqt6core6, libqt6gui6, libqt6widgets6, libexpat1, libssl3, libsqlite3-0, libcanberra0, fonts-dejavu-core")
# The first run's private server and the echo contact need it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "prosody")
include(CPack)
