# Installed layout (cmake --install, and the .deb that CPack builds from it):
#   bin/                              KelvaraVR2207, Kelvara, kelvara-cli
#   share/kelvara/                    help.pdf, the alarm sounds, language/, the default
#                                     configuration files (Config.ini, general.ini)
#   share/applications/               one desktop entry per program
#   share/metainfo/                   AppStream metainfo per program
#   share/icons/hicolor/scalable/apps the program icon
#   lib/udev/rules.d/                 the meter's udev rule for the user at the seat
#   share/doc/kelvara/                copyright, changelog.gz, examples/ (the group rule)
#   share/man/man1/                   the manual pages of the three programs
#   lib/systemd/system/               the recorder service (kelvara-record@.service)
#   /etc/kelvara/record.conf          its settings (a conffile of the package)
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
# Only the seat rule (uaccess) is active; the group rule is an example in the documentation
# folder, whose comment says how to put it in place of the seat rule.
set(KELVARA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rules are installed (relative to the prefix)")
set(KELVARA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kelvara)
install(FILES ${_pkg}/70-kelvara-meter.rules DESTINATION ${KELVARA_UDEV_RULES_DIR})
install(FILES ${_pkg}/70-kelvara-meter-group.rules DESTINATION ${KELVARA_INSTALL_DOCDIR}/examples)
install(FILES ${_pkg}/copyright DESTINATION ${KELVARA_INSTALL_DOCDIR})
# The recorder service: a template unit per meter, disabled until enabled, its settings in one
# file under /etc (/etc itself even for a prefix of /usr).
install(FILES ${_pkg}/kelvara-record@.service DESTINATION lib/systemd/system)
install(FILES ${_pkg}/record.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kelvara)

# The Debian changelog and the manual pages, compressed as Debian wants them (gzip -9n: no
# name or time stamp inside, so the package builds the same twice). The version in them is the
# project version. The pages of the two programs come from one template; kelvara-cli's page is
# made from its own usage text whenever it changes, so it lists every command.
find_program(KELVARA_GZIP gzip)
if(UNIX AND NOT APPLE AND KELVARA_GZIP)
  set(_docs ${PROJECT_BINARY_DIR}/packaging)
  set(_doc_outputs)
  configure_file(${_pkg}/changelog.in ${_docs}/changelog @ONLY)
  set(_compress ${_docs}/changelog)
  if("app" IN_LIST KELVARA_FOLDERS)
    foreach(_prog KelvaraVR2207 Kelvara)
      set(PROGRAM ${_prog})
      if(_prog STREQUAL "KelvaraVR2207")
        set(EDITION "later edition")
        set(CONFIG Config.ini)
        set(OTHER Kelvara)
        set(DIFFERENCE "The later edition watches for the meter being plugged in and unplugged, has a built-in support address and exports to .xlsx unless the file name says .xls.")
      else()
        set(EDITION "earlier edition")
        set(CONFIG general.ini)
        set(OTHER KelvaraVR2207)
        set(DIFFERENCE "The earlier edition shows the meter as connected while the window in front reports it, and exports to .xls unless the file name says .xlsx.")
      endif()
      configure_file(${_pkg}/man/program.1.in ${_docs}/${_prog}.1 @ONLY)
      list(APPEND _compress ${_docs}/${_prog}.1)
    endforeach()
  endif()
  foreach(_f IN LISTS _compress)
    add_custom_command(OUTPUT ${_f}.gz
      COMMAND ${KELVARA_GZIP} -9nkf ${_f}
      DEPENDS ${_f} VERBATIM)
    list(APPEND _doc_outputs ${_f}.gz)
  endforeach()
  add_custom_target(kelvara_package_docs ALL DEPENDS ${_doc_outputs})
  if(TARGET kelvara_program_files)
    add_dependencies(kelvara_program_files kelvara_package_docs)
  endif()
  install(FILES ${_docs}/changelog.gz DESTINATION ${KELVARA_INSTALL_DOCDIR})
  if("app" IN_LIST KELVARA_FOLDERS)
    install(FILES ${_docs}/KelvaraVR2207.1.gz ${_docs}/Kelvara.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(TARGET kelvara-cli)
    add_custom_command(OUTPUT ${_docs}/kelvara-cli.1.gz
      COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:kelvara-cli> -DVERSION=${PROJECT_VERSION}
              -DOUT=${_docs}/kelvara-cli.1 -P ${PROJECT_SOURCE_DIR}/cmake/KelvaraManPages.cmake
      COMMAND ${KELVARA_GZIP} -9nkf ${_docs}/kelvara-cli.1
      DEPENDS kelvara-cli ${PROJECT_SOURCE_DIR}/cmake/KelvaraManPages.cmake VERBATIM)
    add_custom_target(kelvara_cli_manpage ALL DEPENDS ${_docs}/kelvara-cli.1.gz)
    install(FILES ${_docs}/kelvara-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# scripts/package builds the .deb of both programs and kelvara-cli.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvara")
set(CPACK_PACKAGE_CONTACT "Kelvara support <support@kelvara.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion program of the Kelvara USB sound level meter")
set(CPACK_PACKAGE_DESCRIPTION
  "Watch the level of a Kelvara hand-held sound level meter live with alarm\n\
sounds, record it for days, download the readings the meter logged, compare\n\
recordings on one chart, save them, export them to spreadsheets and print\n\
reports. Contains both editions of the program (KelvaraVR2207 and Kelvara)\n\
and the command-line tool kelvara-cli.")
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
# Qt's own buttons and dialogs in the chosen language come from Debian's Qt translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# purge removes what versions before the chosen portable layout left in /usr/bin.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postrm)
# The recorder's system user (postinst, which needs adduser) and its settings file as a conffile.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/kelvara/record.conf\n")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst ${PROJECT_BINARY_DIR}/packaging/conffiles)
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adduser")
include(CPack)
