# SPDX-License-Identifier: MIT
# Run by cpack after it has made the zip (CPACK_POST_BUILD_SCRIPTS): writes it
# again with entries of fixed form (cmake/zip_entries.py), in place of those
# of cpack's libarchive, which carry the builder's uid and gid.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  if(NOT zip MATCHES "\\.zip$")
    continue()
  endif()
  execute_process(COMMAND ${CPACK_ZEDARORAV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/zip_entries.py ${zip}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write the entries of ${zip} afresh")
  endif()
endforeach()
