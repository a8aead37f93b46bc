# Install layout and the Debian package. Only the programs users run, their manual pages, completion
# and documents are installed; tests, fuzzers and benchmarks never are.
include(GNUInstallDirs)

set(VX_PACKAGE_NAME vxcresetsampledata)
set(VX_PACKAGE_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${VX_PACKAGE_NAME}")
set(VX_INSTALLED_PROGRAMS VxcResetSampleData fdmem gensample VxcInitConfig pelldorsmap wordsindex)
set(VX_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# Who answers for the package: the control file's Maintainer, the copyright file's Upstream-Contact and the
# changelog's trailer all name it.
set(VX_PACKAGE_MAINTAINER "Zentrolab Verlox maintainers <verlox-maintainers@zentrolab.example>"
    CACHE STRING "Name and address of the package's maintainer")
configure_file("${VX_PACKAGING_DIR}/copyright" "${PROJECT_BINARY_DIR}/package-doc/copyright" @ONLY)
configure_file("${VX_PACKAGING_DIR}/changelog" "${PROJECT_BINARY_DIR}/package-doc/changelog.in" @ONLY)

# Directories the install creates get the usual mode whatever the umask of the one who builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ${VX_INSTALLED_PROGRAMS} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# Manual pages: a hand-written template per program around its own --help text, gzipped as Debian
# wants them. They are made from the built program, so they follow its command line.
find_program(VX_GZIP gzip REQUIRED)
set(man_pages "")
foreach(program IN LISTS VX_INSTALLED_PROGRAMS)
  set(template "${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in")
  set(page "${PROJECT_BINARY_DIR}/man/${program}.1")
  add_custom_command(
    OUTPUT "${page}.gz"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${program}>" "-DNAME=${program}"
            "-DTEMPLATE=${template}" "-DVERSION=${PROJECT_VERSION}"
            "-DSCRATCH=${PROJECT_BINARY_DIR}/man/home-${program}" "-DOUTPUT=${page}"
            -P "${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake"
    COMMAND "${VX_GZIP}" -9nf "${page}"
    DEPENDS "${program}" "${template}" "${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake"
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND man_pages "${page}.gz")
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${VX_PACKAGING_DIR}/completion/${program}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
endforeach()

set(changelog "${PROJECT_BINARY_DIR}/package-doc/changelog")
add_custom_command(
  OUTPUT "${changelog}.gz"
  COMMAND "${CMAKE_COMMAND}" -E copy "${changelog}.in" "${changelog}"
  COMMAND "${VX_GZIP}" -9nf "${changelog}"
  DEPENDS "${changelog}.in"
  VERBATIM)
add_custom_target(package_files ALL DEPENDS ${man_pages} "${changelog}.gz")

install(FILES
  README.md docs/ARCHITECTURE.md docs/dac-type-mapping.md docs/master-file-format.md
  "${PROJECT_BINARY_DIR}/package-doc/copyright" "${changelog}.gz"
  DESTINATION "${VX_PACKAGE_DOCDIR}")

# The window's desktop entry and icon, where desktop environments look for them. The icon's folder names
# its size, read from the PNG header (width and height follow the signature and the IHDR chunk head).
set(desktop_entry "${PROJECT_SOURCE_DIR}/data/VxcResetSampleData.desktop")
set(icon "${PROJECT_SOURCE_DIR}/data/VxcResetSampleData.png")
if(EXISTS "${desktop_entry}")
  install(FILES "${desktop_entry}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
endif()
if(EXISTS "${icon}")
  file(READ "${icon}" icon_size HEX OFFSET 16 LIMIT 8)
  string(SUBSTRING "${icon_size}" 0 8 icon_width)
  string(SUBSTRING "${icon_size}" 8 8 icon_height)
  math(EXPR icon_width "0x${icon_width}")
  math(EXPR icon_height "0x${icon_height}")
  install(FILES "${icon}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_width}x${icon_height}/apps")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reset the sample databases of the Verlox demo projects")
set(CPACK_PACKAGE_DESCRIPTION
  "VxcResetSampleData erases what an earlier reset of a Verlox demonstration\n"
  "project left in a database, creates the database with its tables, keys and\n"
  "indices, and loads the project's master data. Embedded SQLite is the\n"
  "default, and PostgreSQL, MySQL or MariaDB, Firebird, InterBase, SQL Server,\n"
  "Oracle and Access are supported. It runs in a window or unattended in the\n"
  "console.\n"
  "\n"
  "The package also holds the tools gensample (sample master files), fdmem\n"
  "(master files from and to CSV), VxcInitConfig (default INI files),\n"
  "pelldorsmap (configuration map) and wordsindex (words table of a sample\n"
  "table).")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link are found by dpkg-shlibdeps. What Qt loads at run time cannot be
# computed: the SQL driver plugins of every server kind, and the CA bundle of the HTTPS downloads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, libqt6sql6-psql, libqt6sql6-mysql, libqt6sql6-ibase, libqt6sql6-odbc, ca-certificates")
# Embedded Firebird databases need the engine plugin that the Firebird client loads; the completion files
# are loaded by bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "firebird3.0-server-core, bash-completion")
include(CPack)
