# The packages a user installs, made by CPack from this build's install
# rules (scripts/package.sh builds and runs it): a .deb on Linux, a .zip of
# the Windows build. Included by the top CMakeLists.txt after every other
# install rule.

# Where the page, the licence and the notices of what the programs and the
# page carry go: Debian's places on Linux, the top of the zip on Windows,
# beside the programs and the README.
if(WIN32)
  set(TONVEX_PAGE_DIR .)
  set(TONVEX_LICENCE_DIR .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
  set(TONVEX_PAGE_DIR ${CMAKE_INSTALL_DATADIR}/tonvex)
  set(TONVEX_LICENCE_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES DESTINATION ${TONVEX_LICENCE_DIR})

# The page, from the web build in TONVEX_WEB_DIR. Taken when installing, not
# when configuring, so a page built after this configure is packaged too;
# without one (or with TONVEX_WEB_DIR empty) the package has none.
if(TONVEX_WEB_DIR)
  install(FILES ${TONVEX_WEB_DIR}/tonvex.html DESTINATION ${TONVEX_PAGE_DIR} OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME tonvex)
set(CPACK_PACKAGE_VENDOR "the Tonvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Standard MIDI File to music driver song converter")
set(CPACK_PACKAGE_DESCRIPTION "Tonvex converts Standard MIDI Files into the song files of the Tonvex \
music drivers for the PC, the SNES and the SEGA, and reports what each target drops or changes, in bars \
and beats. With tvxdump, parlok, a CMake package for game builds and tonvex.html, the converter in one page.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # tonvex-VERSION-windows-x86_64.zip, its files in a folder of that name.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tonvex-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # tonvex_VERSION_ARCH.deb, as Debian names its packages.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the Tonvex developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # The libraries the programs link, as dpkg-shlibdeps (dpkg-dev) finds
  # them; CPack picks the programs out with file(1).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # FluidSynth and the SoundFont are opened only by a run that makes sound,
  # so they are no link of the programs: recommended, not required.
  if(TONVEX_AUDIO)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${TONVEX_FLUIDSYNTH_PACKAGE}, timgm6mb-soundfont")
  endif()
endif()

include(CPack)
