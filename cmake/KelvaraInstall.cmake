# Installed layout (cmake --install, and the .deb that CPack builds from it):
#   bin/                              KelvaraVR2207, Kelvara, kelvara-cli
#   share/kelvara/                    help.pdf, the alarm sounds, language/, the default
#                                     configuration files (Config.ini, general.ini)
#   share/applications/               one desktop entry per program
#   share/metainfo/                   AppStream metainfo per program
#   share/icons/hicolor/scalable/apps the program icon
#   lib/udev/rules.d/                 the meter's udev rules
# The programs themselves are installed by src/app and src/cli.
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

if("app" IN_LIST KELVARA_FOLDERS)
  install(FILES ${_pkg}/Config.ini ${_pkg}/general.ini DESTINATION ${KELVARA_INSTALL_DATADIR})
  foreach(_prog KelvaraVR2207 Kelvara)
    install(FILES ${_pkg}/org.kelvara.${_prog}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_pkg}/org.kelvara.${_prog}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/pictures/appicon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME org.kelvara.Kelvara.svg)
endif()

# udev reads /usr/lib/udev/rules.d (and /lib/udev/rules.d) but nothing under /usr/local: a
# local install that wants the rule active copies it to /etc/udev/rules.d (see README).
set(KELVARA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rules are installed (relative to the prefix)")
file(GLOB _udev_rules CONFIGURE_DEPENDS ${_pkg}/*.rules)
install(FILES ${_udev_rules} DESTINATION ${KELVARA_UDEV_RULES_DIR})

# scripts/package builds the .deb of both programs and kelvara-cli.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvara")
set(CPACK_PACKAGE_CONTACT "Kelvara support <support@kelvara.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion program of the Kelvara USB sound level meter")
set(CPACK_PACKAGE_DESCRIPTION
  "Watch the level of a Kelvara hand-held sound level meter live with alarm sounds, record it\n\
for days, download the readings the meter logged, compare recordings on one chart, save\n\
them, export them to spreadsheets and print reports. Contains both editions of the\n\
program (KelvaraVR2207 and Kelvara) and the command-line tool kelvara-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.kelvara.example.org/")
# Shared libraries are found by dpkg-shlibdeps; these are loaded at run time and so not seen:
# the alarm sounds play through GStreamer (wav parsing, audio sinks), the tray of Qt plug-ins
# (xcb platform, svg icons, multimedia backends) comes with the Qt library packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
