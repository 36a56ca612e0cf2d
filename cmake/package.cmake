# SPDX-License-Identifier: MIT
# Installing, and the packages: a .deb on Linux, a .zip on Windows. Both carry
# the license, take the project's version, and are reproducible: their
# timestamps come from SOURCE_DATE_EPOCH (set in CMakeLists.txt from the
# release's date), and the binaries are stripped. Neither the builder's user,
# umask, time zone, locale nor folder reaches their bytes.
include(GNUInstallDirs)

# The programs that are installed and packaged, each with its man page
# docs/<program>.1 on Linux. A new program joins this list (and .ci/run's).
set(ZEDARORAV_PROGRAMS zedarorav zedarorav-extract zedarorav-list zedarorav-pack)

# Folders made by installing are 0755: Debian wants that, and a umask of 0002
# would otherwise give 0775 in the .deb. (A umask that takes bits of 0755
# away, such as 027, still does so here; cmake/staged_modes.cmake sets the
# packages' folders right after cpack has staged them.)
set(ZEDARORAV_DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZEDARORAV_DIR_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ZEDARORAV_DIR_PERMISSIONS})

set(ZEDARORAV_COPYRIGHT "2026 the zedarorav authors")
set(doc_build ${CMAKE_CURRENT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_build})

# A file compressed as Debian wants it: at the highest level, with no name or
# time in the gzip header.
function(zedarorav_gzip in out)
  execute_process(COMMAND gzip -9n INPUT_FILE ${in} OUTPUT_FILE ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${in} failed")
  endif()
endfunction()

if(WIN32)
  install(TARGETS ${ZEDARORAV_PROGRAMS} RUNTIME DESTINATION .)
  # Windows users read text with "\r\n" line ends.
  configure_file(docs/README.txt ${doc_build}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${doc_build}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${doc_build}/README.txt ${doc_build}/LICENSE.txt DESTINATION .)
  # The version resource: Properties, Details in Explorer.
  set(description_zedarorav "zedarorav pack file unpacker")
  set(description_zedarorav-list "zedarorav pack file lister")
  set(description_zedarorav-pack "zedarorav pack file maker")
  set(description_zedarorav-extract "zedarorav pack file extractor")
  foreach(PROGRAM IN LISTS ZEDARORAV_PROGRAMS)
    set(PROGRAM_DESCRIPTION "${description_${PROGRAM}}")
    configure_file(cli/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version-${PROGRAM}.rc @ONLY)
    target_sources(${PROGRAM} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version-${PROGRAM}.rc)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Everything in one folder, zedarorav-<version>-win64, named as the zip.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/zedarorav)
  set(completions_dir ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
  # Before anything is installed, the folders that the install will make;
  # after everything, the lists of what it installed and made, for the
  # README's uninstall (cmake/install_lists.cmake).
  install(CODE "
    set(zedarorav_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${doc_dir}
      ${completions_dir})
    set(zedarorav_lists_folder \"${CMAKE_BINARY_DIR}\")
    set(zedarorav_install_step before)")
  install(SCRIPT cmake/install_lists.cmake)
  install(TARGETS ${ZEDARORAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cpack, cmake --install --strip) also drops what
  # Debian's dh_strip drops: the compilers' names in .comment, and .note.
  foreach(program IN LISTS ZEDARORAV_PROGRAMS)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
          RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"${CMAKE_STRIP} --remove-section=.comment failed\")
        endif()
      endif()")
  endforeach()

  # The man pages, with the project's version and the release's date in
  # their title line, which the sources leave empty ("" "zedarorav"), so that
  # man -l docs/<program>.1 shows no placeholder.
  string(TIMESTAMP MAN_DATE "%Y-%m-%d" UTC)
  foreach(program IN LISTS ZEDARORAV_PROGRAMS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/docs/${program}.1)
    file(READ docs/${program}.1 page)
    string(REGEX REPLACE "\n\\.TH ([^ \n]+) 1 \"\" \"zedarorav\" "
      "\n.TH \\1 1 \"${MAN_DATE}\" \"zedarorav ${PROJECT_VERSION}\" " dated "${page}")
    if(dated STREQUAL page)
      message(FATAL_ERROR "docs/${program}.1 has no title line .TH NAME 1 \"\" \"zedarorav\" ... "
        "for the build to put the date and the version in")
    endif()
    file(WRITE ${doc_build}/${program}.1 "${dated}")
    zedarorav_gzip(${doc_build}/${program}.1 ${doc_build}/${program}.1.gz)
    install(FILES ${doc_build}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()

  # bash completion, where bash-completion looks for it by the command's name:
  # /usr/share/bash-completion/completions in the .deb,
  # ~/.local/share/bash-completion/completions in a home install.
  foreach(program IN LISTS ZEDARORAV_PROGRAMS)
    install(FILES docs/completion/${program} DESTINATION ${completions_dir})
  endforeach()

  # Debian's machine-readable copyright file, with the license text of LICENSE.
  file(STRINGS LICENSE license_lines)
  set(license_text "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      string(APPEND license_text " .\n")
    else()
      string(APPEND license_text " ${line}\n")
    endif()
  endforeach()
  file(WRITE ${doc_build}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: zedarorav\n"
    "\n"
    "Files: *\n"
    "Copyright: ${ZEDARORAV_COPYRIGHT}\n"
    "License: MIT\n"
    "\n"
    "License: MIT\n"
    "${license_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

  # The changelog in Debian's format, as a native package carries it.
  string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(docs/changelog.in ${doc_build}/changelog @ONLY)
  zedarorav_gzip(${doc_build}/changelog ${doc_build}/changelog.gz)
  install(FILES ${doc_build}/copyright ${doc_build}/changelog.gz DESTINATION ${doc_dir})
  # Last of all.
  install(CODE "set(zedarorav_install_step after)")
  install(SCRIPT cmake/install_lists.cmake)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zedarorav authors <dev@zedarorav.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The dependencies come from the libraries the binary links and the symbols
  # it uses (dpkg-shlibdeps, package dpkg-dev). For a cross build it reads them
  # from the target's own packages, which need that architecture added to dpkg
  # (libc6:arm64 and the like, as .ci/run installs them).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # Debian's names for the processors that the cross toolchain files build for.
    set(debian_arch_aarch64 arm64)
    set(debian_arch_s390x s390x)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_arch_${CMAKE_SYSTEM_PROCESSOR}})
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
      message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: no .deb")
    endif()
  endif()
endif()

set(CPACK_PACKAGE_NAME zedarorav)
set(CPACK_PACKAGE_VENDOR "the zedarorav authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack, list and make pack files, also found behind other content")
# The .deb's extended description: lines of at most 80 columns, and an empty
# line between paragraphs (cpack writes it as " .").
set(CPACK_PACKAGE_DESCRIPTION
  "Four programs for pack files.

zedarorav unpacks a pack file into the current directory. It finds the pack
data at the start of the file or anywhere behind other content, such as an
executable stub, reports how many items the pack holds, and writes each item to
a file of its own, reporting each as it goes.
Each file is written whole under a temporary name and then renamed into place,
so that a failed or interrupted run never leaves a partial file. Names that are
absolute or climb out of the current directory are refused. The run stops with
one message at the first failure.

zedarorav-extract unpacks the same way into a folder of your choice, makes the
folders that the items need, never through a link, and takes only the items
that patterns name; it can keep existing files or write to the standard output.

zedarorav-list lists what a pack holds and whether zedarorav would unpack it in
the current directory, writing nothing: as text, as JSON Lines for scripts, or
as the folders to make first.

zedarorav-pack makes a pack of files and folders, also behind a stub; the same
tree gives the same pack on any machine.

Each program comes with its man page and bash completion.")
set(CPACK_PACKAGE_CONTACT "dev@zedarorav.invalid")
if(NOT WIN32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
set(CPACK_STRIP_FILES ON)
# Read by cpack: every timestamp in the packages is the release's time, also
# where cpack runs without SOURCE_DATE_EPOCH in its environment. A zip keeps
# local time, so cpack takes UTC, or the zip's bytes would follow the time
# zone of whoever builds it.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
set(cpack_config "set(ENV{TZ} UTC0)\n")
if(ZEDARORAV_SOURCE_DATE_EPOCH)
  string(APPEND cpack_config
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
    "  set(ENV{SOURCE_DATE_EPOCH} ${ZEDARORAV_SOURCE_DATE_EPOCH})\n"
    "endif()\n")
endif()
# Without dpkg-shlibdeps cpack would make a .deb that declares no
# dependencies at all, and say nothing: stop with the reason instead. (The
# same search as CPackDeb's, which then takes what it found; a program is one
# that may be run.) Read for
# each generator in turn, so only the .deb needs it.
string(APPEND cpack_config
  "if(CPACK_GENERATOR STREQUAL \"DEB\" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)\n"
  "  cmake_policy(PUSH)\n"
  "  cmake_policy(SET CMP0109 NEW)\n"
  "  find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)\n"
  "  cmake_policy(POP)\n"
  "  if(NOT SHLIBDEPS_EXECUTABLE)\n"
  "    message(FATAL_ERROR \"No dpkg-shlibdeps on the PATH: install dpkg-dev to make the .deb, \"\n"
  "      \"which takes its dependencies from it\")\n"
  "  endif()\n"
  "endif()\n")
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "${cpack_config}")
if(WIN32)
  # The zip written again with fixed entries, so that it holds nothing of its
  # builder: cpack's libarchive gives each entry the builder's uid and gid.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(CPACK_ZEDARORAV_PYTHON3 ${Python3_EXECUTABLE})
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/zip_entries.cmake)
  else()
    message(WARNING "No python3: the zip carries its builder's uid and gid, and differs "
                    "from one built by another user")
  endif()
else()
  # cpack writes the .deb's ar members with the modes its files got from the
  # umask; this sets them to 0644, as dpkg-deb writes them.
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_member_modes.cmake)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/staged_modes.cmake)
include(CPack)
