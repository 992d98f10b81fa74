# What `cmake --install` puts where, and the packages made from it: on Linux the program, its
# desktop entry, icons and notices in their XDG places and a .deb (cpack); on Windows a flat
# folder (lumivane.exe beside the notices) that scripts/package-windows turns into the ZIP and
# the installer.

if(LUMIVANE_UNIT_TESTS_ONLY)
  return()
endif()

if(WIN32)
  install(TARGETS lumivane RUNTIME DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES THIRD-PARTY-NOTICES DESTINATION . RENAME THIRD-PARTY-NOTICES.txt)
  return()
endif()

# Packaging builds the program itself; installing must not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(GNUInstallDirs)
set(LUMIVANE_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/lumivane")
install(TARGETS lumivane RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES packaging/linux/lumivane.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES src/console/icon.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" RENAME lumivane.png)
install(FILES src/console/icon-48.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps" RENAME lumivane.png)
install(FILES LICENSE THIRD-PARTY-NOTICES DESTINATION "${LUMIVANE_DOC_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "The Lumivane developers")
set(CPACK_PACKAGE_CONTACT "The Lumivane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Projection mapping and screen warping")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumivane shapes what each projector shows: a warp mesh, a source crop, edge-blend fades and polygon masks, over calibration patterns, image files or a live capture of the desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The shared libraries the program links name the packages it depends on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The console's proportional font; without it the built-in bitmap font serves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
