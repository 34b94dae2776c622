# What `cmake --install` puts where, and the packages that cpack makes of it:
# a .deb and a .tar.gz of the same files on Linux, a .zip on Windows.
# Installed: the two programs, their manual pages, the ParaView plugin, the
# Python package rehio that it reads with, and the documents; on Linux also
# reh-paraview (ParaView with the plugin) with its desktop entry and the .reh
# file type; the tests, their helpers and make_case stay in the build.

if(WIN32)
  # A folder to unpack anywhere: the programs at its top, where a double
  # click finds them, the documents beside them as in the repository.
  set(FGRID2REH_INSTALL_BINDIR .)
  set(FGRID2REH_INSTALL_DOCDIR .)
  set(FGRID2REH_INSTALL_PARAVIEWDIR paraview)
  # Beside the plugin's folder, where the plugin looks for it; pyproject.toml
  # with it, so that pip installs it from there for any Python.
  set(FGRID2REH_INSTALL_PYTHONDIR python)
else()
  include(GNUInstallDirs)
  set(FGRID2REH_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(FGRID2REH_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(FGRID2REH_INSTALL_PARAVIEWDIR ${CMAKE_INSTALL_DATADIR}/fgrid2reh/paraview)
  # Where Debian's python3 and pvpython find modules of packages (not
  # CMAKE_INSTALL_LIBDIR, which holds the architecture on Debian).
  set(FGRID2REH_INSTALL_PYTHONDIR lib/python3/dist-packages)
endif()

set(FGRID2REH_PACKAGE_MAINTAINER
    "fgrid2reh maintainers <maintainers@users.noreply.c-seed-feb5e3af.example>"
    CACHE STRING "Name and address that the packages give as their maintainer")

install(TARGETS fgrid2reh reh-inspect RUNTIME DESTINATION ${FGRID2REH_INSTALL_BINDIR})
# The documents, each where the README's links look for it, as in the
# repository: every file that the README links to is here, so that its links
# resolve in the installed folder too.
set(FGRID2REH_DOCUMENTS README.md CHANGELOG.md LICENSE CONTRIBUTING.md docs/format.md docs/case-files.md
    docs/city-block.png)
foreach(document IN LISTS FGRID2REH_DOCUMENTS)
  get_filename_component(folder ${document} DIRECTORY)
  install(FILES ${document} DESTINATION ${FGRID2REH_INSTALL_DOCDIR}/${folder})
endforeach()

# The plugin's files by name, so that nothing lying beside them in tools/paraview
# is shipped by chance: a module added to the plugin is added here.
set(FGRID2REH_PARAVIEW_FILES
    tools/paraview/reh_reader.py
    tools/paraview/usercustomize.py)
install(FILES ${FGRID2REH_PARAVIEW_FILES} DESTINATION ${FGRID2REH_INSTALL_PARAVIEWDIR})
# rehio's modules, by name as well.
set(FGRID2REH_PYTHON_FILES
    python/rehio/__init__.py python/rehio/__main__.py python/rehio/block_list.py python/rehio/boxes.py
    python/rehio/case_numbers.py python/rehio/case_text.py python/rehio/cases.py python/rehio/files.py
    python/rehio/layouts.py python/rehio/memory.py python/rehio/meshio_case.py python/rehio/meshio_format.py
    python/rehio/pieces.py python/rehio/positioned.py python/rehio/tiling.py python/rehio/unlisted.py)
install(FILES ${FGRID2REH_PYTHON_FILES} DESTINATION ${FGRID2REH_INSTALL_PYTHONDIR}/rehio)
if(WIN32)
  install(FILES python/pyproject.toml python/README.md DESTINATION ${FGRID2REH_INSTALL_PYTHONDIR})
else()
  # ParaView with the plugin, from a terminal or the desktop's menu, and the
  # .reh type that lets a file manager offer it; dpkg's triggers update the
  # menus and the type database.
  install(PROGRAMS tools/paraview/reh-paraview DESTINATION ${FGRID2REH_INSTALL_BINDIR})
  install(FILES tools/paraview/reh-paraview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES tools/paraview/fgrid2reh-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME fgrid2reh.xml)
endif()

# The manual pages, each as SOURCE:NAME: the file under docs/ and the name of
# the page it is installed as, the program's own.
set(FGRID2REH_MAN_PAGES docs/fgrid2reh.1:fgrid2reh.1 docs/rehcheck.1:reh-inspect.1)
if(NOT WIN32)
  list(APPEND FGRID2REH_MAN_PAGES docs/reh-paraview.1:reh-paraview.1)
endif()
set(man_sources "")
foreach(page IN LISTS FGRID2REH_MAN_PAGES)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 source)
  list(APPEND man_sources ${source})
endforeach()
if(WIN32)
  # Windows has no man: the pages travel as text beside the other documents.
  foreach(page IN LISTS FGRID2REH_MAN_PAGES)
    string(REPLACE ":" ";" page ${page})
    list(GET page 0 source)
    list(GET page 1 name)
    install(FILES ${source} DESTINATION ${FGRID2REH_INSTALL_DOCDIR}/docs RENAME ${name})
  endforeach()
else()
  include(cmake/DebianDocs.cmake)
  set(debian_docs ${CMAKE_BINARY_DIR}/debian-docs)
  file(MAKE_DIRECTORY ${debian_docs})
  # Made when CMake configures, and again whenever a source of theirs changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${man_sources} CHANGELOG.md LICENSE)

  # Where man looks for them, compressed as Debian's policy asks.
  set(man_gz "")
  foreach(page IN LISTS FGRID2REH_MAN_PAGES)
    string(REPLACE ":" ";" page ${page})
    list(GET page 0 source)
    list(GET page 1 name)
    fgrid2reh_gzip(${PROJECT_SOURCE_DIR}/${source} ${debian_docs}/${name}.gz)
    list(APPEND man_gz ${debian_docs}/${name}.gz)
  endforeach()
  install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The copyright file and changelog that Debian expects in every package's
  # documents; the package is native (its version has no Debian revision), so
  # the changelog is changelog.gz, in Debian's format.
  fgrid2reh_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE "${FGRID2REH_PACKAGE_MAINTAINER}" ${debian_docs}/copyright)
  fgrid2reh_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md "${FGRID2REH_PACKAGE_MAINTAINER}"
                             ${PROJECT_VERSION} ${debian_docs}/changelog)
  fgrid2reh_gzip(${debian_docs}/changelog ${debian_docs}/changelog.gz)
  install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.gz DESTINATION ${FGRID2REH_INSTALL_DOCDIR})
endif()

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
# Only the plugin needs ParaView; the programs run without it. rehio lies
# where python3 looks for modules, as Debian's packages of modules depend on
# it; it needs numpy, which apt installs with the package unless told to leave
# recommendations out; meshio reads .reh files through rehio where it is.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3-numpy)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "paraview, python3-meshio")
# Removes the byte code Python writes beside rehio and the plugin, which no
# package file names.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
