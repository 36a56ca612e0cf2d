# SPDX-License-Identifier: MIT
# Run by cpack once it has installed the files into its staging folder, before
# it packs them (CPACK_PRE_BUILD_SCRIPTS). The folders it made there got 0755
# less the umask, so 0750 under umask 027: each is set to 0755, so that the
# packages' bytes do not follow the umask.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
