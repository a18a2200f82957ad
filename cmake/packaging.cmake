# SPDX-License-Identifier: Zlib
# What `cmake --install` puts in place and the .deb that CPack makes of it:
# the tool, its man page, the copyright notice and the changelog, laid out
# as Debian wants them (man page and changelog compressed with gzip -9n, so
# that their bytes do not depend on the time of the build).

# The changelog's newest entry must be this version's: the version lives in
# project() alone, the changelog says what it brought.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^sfxpack \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${_first}': add an entry for ${PROJECT_VERSION}")
endif()

function(sfx_gzip_file in out)
  add_custom_command(OUTPUT ${out}
                     COMMAND gzip -9n -c ${in} > ${out}
                     DEPENDS ${in} VERBATIM)
endfunction()
sfx_gzip_file(${CMAKE_BINARY_DIR}/sfxpack.1 ${CMAKE_BINARY_DIR}/sfxpack.1.gz)
sfx_gzip_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(sfxpack_install_files ALL
                  DEPENDS ${CMAKE_BINARY_DIR}/sfxpack.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)

install(FILES ${CMAKE_BINARY_DIR}/sfxpack.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian takes the zlib inside the embedded stub for a copy of the library.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sfxpack)

# The .deb (cpack -G DEB in this tree; ./run dist builds it in a tree of
# its own with Debian's hardening flags): sfxpack_VERSION_amd64.deb, its
# library dependencies computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sfxpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "sfxpack developers <dev@sfxpack.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build and inspect self-extracting packages for Windows")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "sfxpack builds self-extracting packages for Windows installers: a small
32-bit Windows program (sfxstub.exe, carried inside sfxpack) followed by the
files to install. Started on Windows, a package asks for confirmation and a
password when it has them, extracts its files to the TEMP folder with a
progress window, runs its SETUP program and removes what it extracted.
sfxpack also lists, inspects, verifies and extracts packages on Linux, and
signs them with osslsigncode.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "osslsigncode")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
