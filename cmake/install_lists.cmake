# SPDX-License-Identifier: MIT
# Included by the install script twice: first, before anything is installed,
# to see which of the folders in zedarorav_install_folders the install will
# make; then, after everything, to write what it installed and made into
# install_files.txt and install_folders.txt (deepest first) in
# zedarorav_lists_folder, which the README's uninstall reads. cmake's own
# install_manifest.txt will not do: cpack writes it too, naming the .deb's
# files under /usr, which that uninstall would then remove.
#
# Only an install in place writes them, not a staged one under DESTDIR such
# as cpack's. What an earlier install into the same prefix listed is kept
# while that install is still there, so that after installing again (an
# upgrade) the uninstall still removes the folders that the first one made.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

# What the list `name` in the folder of the lists held of this prefix (the
# prefix itself included) and is still there; in `out`.
function(zedarorav_still_there name out)
  set(kept "")
  set(list_file "${zedarorav_lists_folder}/${name}")
  if(EXISTS "${list_file}")
    file(STRINGS "${list_file}" earlier)
    foreach(entry IN LISTS earlier)
      string(FIND "${entry}/" "${CMAKE_INSTALL_PREFIX}/" at)
      if(at EQUAL 0 AND (EXISTS "${entry}" OR IS_SYMLINK "${entry}"))
        list(APPEND kept "${entry}")
      endif()
    endforeach()
  endif()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# Writes `entries` into the list `name`, one a line, each once.
function(zedarorav_write_list name entries)
  list(REMOVE_DUPLICATES entries)
  set(text "")
  foreach(entry IN LISTS entries)
    string(APPEND text "${entry}\n")
  endforeach()
  file(WRITE "${zedarorav_lists_folder}/${name}" "${text}")
endfunction()

if(zedarorav_install_step STREQUAL "before")
  set(zedarorav_made_folders "")
  foreach(dir IN LISTS zedarorav_install_folders)
    set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
    # (No IN_LIST: an install script runs with the old policies.)
    list(FIND zedarorav_made_folders "${path}" at)
    while(NOT IS_DIRECTORY "${path}" AND NOT path STREQUAL "" AND at EQUAL -1)
      list(APPEND zedarorav_made_folders "${path}")
      get_filename_component(path "${path}" DIRECTORY)
      list(FIND zedarorav_made_folders "${path}" at)
    endwhile()
  endforeach()
  # An earlier install is still there where one of its files is: its folders
  # are still the ones it made. (After an uninstall, a folder of the same
  # name may be the user's own.)
  zedarorav_still_there(install_files.txt zedarorav_earlier_files)
  set(zedarorav_earlier_folders "")
  if(zedarorav_earlier_files)
    zedarorav_still_there(install_folders.txt zedarorav_earlier_folders)
  endif()
  return()
endif()

set(files ${zedarorav_earlier_files} ${CMAKE_INSTALL_MANIFEST_FILES})
zedarorav_write_list(install_files.txt "${files}")
set(folders ${zedarorav_earlier_folders} ${zedarorav_made_folders})
# A folder sorts after the folders it is in.
list(SORT folders)
list(REVERSE folders)
zedarorav_write_list(install_folders.txt "${folders}")
