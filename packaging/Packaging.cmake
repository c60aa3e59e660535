# The Debian package: `cpack -G DEB` in a build configured without NELVO_TEST_HOOKS makes
# nelvo_<version>_amd64.deb with both programs, their icons, menu entries and man pages.
# The version is the project's (project() in the top CMakeLists.txt).
include(GNUInstallDirs)

if(NELVO_TEST_HOOKS)
  message(STATUS "This build obeys the test switches: do not install or package it")
endif()

# Man pages and the package's documents, compressed as Debian wants them (gzip -9n: no name
# or time stamp, so the same text gives the same bytes).
set(NELVO_VERSION ${PROJECT_VERSION})
set(packaging_files)
foreach(page NelvoDisk NelvoNet nelvo-sign nelvo-update)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/packaging/${page}.1 @ONLY)
  list(APPEND packaging_files ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
list(APPEND packaging_files ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
foreach(gz ${packaging_files})
  string(REGEX REPLACE "\\.gz$" "" plain ${gz})
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9n -c ${plain} > ${gz}
    DEPENDS ${plain}
    COMMENT "Compressing ${plain}")
endforeach()
add_custom_target(nelvo_packaging_files ALL DEPENDS ${packaging_files})

install(FILES ${CMAKE_BINARY_DIR}/packaging/NelvoDisk.1.gz ${CMAKE_BINARY_DIR}/packaging/NelvoNet.1.gz
              ${CMAKE_BINARY_DIR}/packaging/nelvo-sign.1.gz ${CMAKE_BINARY_DIR}/packaging/nelvo-update.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nelvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Nelvo")
set(CPACK_PACKAGE_CONTACT "Nelvo developers <packages@nelvo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "updaters of a Hebrew invoicing product under Wine")
set(CPACK_PACKAGE_DESCRIPTION
"NelvoDisk applies an update package, and NelvoNet an update downloaded from the
vendor's web site, to a Hebrew invoicing and bookkeeping product installed in a
Wine prefix. They replace the program file, copy the update's files and rebuild
every database of the product on the new structure, carrying every row over and
keeping the previous file beside it.
.
Both programs find the prefix that holds the product in ~/.wine and in the
prefixes of winetricks, Bottles, Lutris and PlayOnLinux.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The product runs under Wine; the Hebrew words of Qt's own dialogs come from Qt's translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
