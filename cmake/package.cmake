# The Debian package (scripts/package; cpack -G DEB in a build configured
# with the prefix /usr). Its Depends come from dpkg-shlibdeps, plus passwd
# and the libraries the program opens on first use.

# The package's documentation: the Debian changelog (a native package's
# is changelog.gz), the copyright file, the README and the notes on Debian.
configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(wattwarden_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set(WW_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/wattwarden)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz packaging/debian/copyright
              packaging/debian/README.Debian README.md
        DESTINATION ${WW_DOCDIR})

# The status-bar scripts (waybar, i3blocks, polybar).
file(GLOB WW_STATUSBAR_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/statusbar/wattwarden-*)
file(GLOB WW_STATUSBAR_SNIPPETS ${PROJECT_SOURCE_DIR}/packaging/statusbar/*.json*
     ${PROJECT_SOURCE_DIR}/packaging/statusbar/*.conf ${PROJECT_SOURCE_DIR}/packaging/statusbar/*.ini)
install(PROGRAMS ${WW_STATUSBAR_SCRIPTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/wattwarden/statusbar)
install(FILES ${WW_STATUSBAR_SNIPPETS} DESTINATION ${CMAKE_INSTALL_DATADIR}/wattwarden/statusbar)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wattwarden)
set(CPACK_PACKAGE_VENDOR "The WattWarden developers")
set(CPACK_PACKAGE_CONTACT "WattWarden developers <maintainers@wattwarden.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "laptop power governor for chargers too weak for the load")
# The synopsis is the summary above; this is the extended description, whose
# lines CPack indents (an empty line becomes the paragraph mark).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"WattWarden shows where a laptop's power goes (battery, charger, CPU and GPU
energy, the heaviest processes, the display) and acts on it. Eco Mode keeps
background applications in a low-priority band with a CPU budget; Match
Charger duty-cycles the heaviest processes until the load fits what the
charger delivers.

It runs as a tray application on X11 and Wayland desktops, as a user
service without an icon, and as a command-line tool whose reports have a
JSON form for status bars (scripts for waybar, i3blocks and polybar are
included).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst creates the "wattwarden" group with groupadd, from passwd:
# Priority required but not Essential, so declared (dpkg-shlibdeps' list is
# appended to this one).
# The program opens libsystemd, the xcb libraries, PipeWire and SQLite on
# first use (src/platform/linux/base/lazy_*.cpp), so dpkg-shlibdeps does not see
# them: they are declared here by name, at the versions that have every
# function the program looks up (libsystemd 246: sd_bus_call_methodv).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "passwd, libsystemd0 (>= 246), libxcb1 (>= 1.8), libxcb-ewmh2 (>= 0.4.1), libxcb-res0 (>= 1.10), libpipewire-0.3-0 (>= 0.3.8), libsqlite3-0 (>= 3.7.14)")
# jq turns the JSON report into the status bars' lines; Qt's Wayland plugin
# shows the tray icon on Wayland desktops.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jq, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "waybar | i3blocks | polybar")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
