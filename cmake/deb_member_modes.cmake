# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS). The
# members of a .deb's ar archive carry the modes that their files got from
# cpack's umask: 0664 under umask 0002, 0644 under 022. Each is set to 0644, as
# dpkg-deb writes them, so that the .deb's bytes do not follow the umask. The
# .deb is changed in a copy that then takes its name.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(copy "${deb}.modes")
  file(COPY_FILE "${deb}" "${copy}")
  set(mode_file "${deb}.mode")
  file(WRITE "${mode_file}" "100644  ")
  file(SIZE "${deb}" size)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is no ar archive")
  endif()
  # Each member: a header of 60 bytes (name 16, date 12, owner 6, group 6,
  # mode 8, size 10, "`\n"), its data, and a pad byte after an odd size.
  set(at 8)
  while(at LESS size)
    file(READ "${deb}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no member header at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd if=${mode_file} of=${copy} bs=1 seek=${mode_at} count=8
      conv=notrunc status=none RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot set the mode of a member of ${deb}")
    endif()
    math(EXPR at "${at} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE "${mode_file}")
  file(RENAME "${copy}" "${deb}")
endforeach()
