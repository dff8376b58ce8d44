# Install rules, manual pages and the packages made by cpack. Included at the
# end of the top CMakeLists.txt, once every command's target exists. The
# version comes from project() alone.
include(GNUInstallDirs)

# The version, for scripts that look at a build (.ci/run).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/version CONTENT "@PROJECT_VERSION@\n" @ONLY)

# The newest entry of the changelog names the version being built, and its
# date is the date the manual pages show: the same sources give the same pages
# whenever they are built.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelogtitle LIMIT_COUNT 1)
if(NOT changelogtitle MATCHES "^kolvatra \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog}: the first line is no changelog entry: ${changelogtitle}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the newest entry is for ${CMAKE_MATCH_1}, the project is "
    "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} at the top")
endif()
file(STRINGS ${changelog} changelogtrailers REGEX "^ -- ")
list(GET changelogtrailers 0 changelogtrailer)
if(NOT changelogtrailer MATCHES ", [ 0-9]?[0-9] ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog}: the newest entry has no date: ${changelogtrailer}")
endif()
set(year ${CMAKE_MATCH_2})
foreach(month January February March April May June July August September October November December)
  string(SUBSTRING ${month} 0 3 abbreviation)
  if(abbreviation STREQUAL CMAKE_MATCH_1)
    set(KOLVATRA_DATE "${month} ${year}")
  endif()
endforeach()

# Commands: the extractor and the packer, and each companion once it is built.
set(commands kolvatra kolvatra-pack)
foreach(companion kolvatra-list kolvatra-tar kolvatra-mount)
  if(TARGET ${companion})
    list(APPEND commands ${companion})
  endif()
endforeach()
install(TARGETS ${commands} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) also drops the compiler's
# notes, which nothing at run time reads.
foreach(command ${commands})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${command}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

# Manual pages: every man/*.1.in, configured with the version and date, then
# compressed as Debian wants them (gzip -9n: no name, no time stamp).
find_program(GZIP gzip REQUIRED)
file(GLOB manpages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1.in)
set(compressedpages)
foreach(template ${manpages})
  get_filename_component(page ${template} NAME_WLE)
  set(page ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${template} ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${GZIP} -9nkf ${page}
    DEPENDS ${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND compressedpages ${page}.gz)
endforeach()
install(FILES ${compressedpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The page, kolvatra.html, where the web preset has built it beside this
# build: the release and PowerPC builds never need emscripten themselves.
set(KOLVATRA_WEB_PAGE ${PROJECT_SOURCE_DIR}/build/web/kolvatra.html CACHE FILEPATH
  "The page of the web preset, installed when it is there")
if(EXISTS ${KOLVATRA_WEB_PAGE})
  install(FILES ${KOLVATRA_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
endif()

# The type of .qvr files, for the desktop's shared MIME database, which
# shared-mime-info's trigger brings up to date when the package is installed.
install(FILES packaging/kolvatra.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# What Debian asks of every package: the copyright and the changelog.
set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
set(packagedchangelog ${PROJECT_BINARY_DIR}/doc/changelog)
configure_file(${changelog} ${packagedchangelog} COPYONLY)
add_custom_command(OUTPUT ${packagedchangelog}.gz
  COMMAND ${GZIP} -9nkf ${packagedchangelog}
  DEPENDS ${packagedchangelog}
  COMMENT "Compressing the changelog"
  VERBATIM)
install(FILES packaging/copyright ${packagedchangelog}.gz DESTINATION ${docdir})
add_custom_target(documentation ALL DEPENDS ${compressedpages} ${packagedchangelog}.gz)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kolvatra developers")
set(CPACK_PACKAGE_CONTACT "kolvatra developers <developers@kolvatra.org>")
if(TARGET kolvatra-list AND TARGET kolvatra-tar AND TARGET kolvatra-mount)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract, make, list, convert and mount .qvr archives")
elseif(TARGET kolvatra-list AND TARGET kolvatra-tar)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract, make, list and convert .qvr archives")
else()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract and make .qvr archives")
endif()
set(CPACK_PACKAGE_DESCRIPTION "\
kolvatra re-creates the directories and files of a .qvr archive below the
current directory, in one pass from front to back, so the archive may also
come from a pipe. It lists every entry and the total size of the files, and
never writes outside the current directory: absolute names, names with a ..
component and paths through symbolic links are refused.

kolvatra-pack makes .qvr archives from files and directories, with the same
bytes for the same tree.")
if(TARGET kolvatra-list)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

kolvatra-list shows what an archive holds, and what extracting it would
meet, without writing anything.")
endif()
if(EXISTS ${KOLVATRA_WEB_PAGE})
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

/usr/share/kolvatra/kolvatra.html is a page for any web browser that
lists an archive as kolvatra-list does, makes a zip of what kolvatra
extracts and makes archives as kolvatra-pack does, with their own code
compiled to WebAssembly, and sends nothing anywhere.")
endif()
if(TARGET kolvatra-tar)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

kolvatra-tar writes an archive as a POSIX tar stream, for tar, bsdtar and
the rest of the system.")
endif()
if(TARGET kolvatra-mount)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

kolvatra-mount shows an archive as a read-only directory tree through FUSE,
so that any program reads its files without extracting them.")
endif()
set(CPACK_GENERATOR TGZ DEB)
# The .tar.gz says which machine its commands run on, as the .deb does:
# kolvatra-0.1-linux-x86_64.tar.gz.
string(TOLOWER "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}"
  CPACK_PACKAGE_FILE_NAME)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Besides the libraries dpkg-shlibdeps finds: fusermount3, through which a
# user other than root mounts and unmounts.
if(TARGET kolvatra-mount)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fuse3)
endif()
include(CPack)
