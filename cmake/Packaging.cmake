# What `cmake --install` puts where, and the packages that cpack makes of it:
# a .deb and a .tar.gz of the same files on Linux, a .zip on Windows.
# Installed: the two programs, the ParaView plugin and the documents; the
# tests, their helpers and make_case stay in the build.

if(WIN32)
  # A folder to unpack anywhere: the programs at its top, where a double
  # click finds them, the documents beside them as in the repository.
  set(FGRID2REH_INSTALL_BINDIR .)
  set(FGRID2REH_INSTALL_DOCDIR .)
  set(FGRID2REH_INSTALL_PARAVIEWDIR paraview)
else()
  include(GNUInstallDirs)
  set(FGRID2REH_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(FGRID2REH_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(FGRID2REH_INSTALL_PARAVIEWDIR ${CMAKE_INSTALL_DATADIR}/fgrid2reh/paraview)
endif()

install(TARGETS fgrid2reh reh-inspect RUNTIME DESTINATION ${FGRID2REH_INSTALL_BINDIR})
install(FILES README.md CHANGELOG.md DESTINATION ${FGRID2REH_INSTALL_DOCDIR})
# Under docs/, where the README's links look for it.
install(FILES docs/format.md DESTINATION ${FGRID2REH_INSTALL_DOCDIR}/docs)

# The plugin's Python files, whichever there are: the glob is taken again at
# every build, so files added later are installed without a fresh configure.
file(GLOB FGRID2REH_PARAVIEW_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/paraview/*.py)
if(FGRID2REH_PARAVIEW_FILES)
  install(FILES ${FGRID2REH_PARAVIEW_FILES} DESTINATION ${FGRID2REH_INSTALL_PARAVIEWDIR})
endif()

set(FGRID2REH_PACKAGE_MAINTAINER
    "fgrid2reh maintainers <maintainers@users.noreply.c-seed-feb5e3af.example>"
    CACHE STRING "Name and address that the packages give as their maintainer")

set(CPACK_PACKAGE_NAME fgrid2reh)
set(CPACK_PACKAGE_VENDOR "fgrid2reh project")
set(CPACK_PACKAGE_CONTACT "${FGRID2REH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines as Debian's control file wants them, short enough for a terminal.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "fgrid2reh asks for the directory of a case, reads its grid (city.fgrid)\n"
       "and flow solution (city.fflow), and writes one surface-<id>.reh file per\n"
       "surface id and a volume.reh file with the tetrahedra sorted into cell\n"
       "blocks. reh-inspect checks those files, summarises them and writes them\n"
       "as .vtu files. A ParaView plugin opens them directly.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})

# NAME_VERSION_ARCH.deb, as Debian names its packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# Depends is what the programs link, as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only the plugin needs ParaView; the programs run without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS paraview)

include(CPack)
