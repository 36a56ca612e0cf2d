# SPDX-License-Identifier: MIT
# Read by cpack for each package: the release's time for every timestamp in the
# archives, whatever the environment that runs cpack holds.
if(ZEDARORAV_SOURCE_DATE_EPOCH AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${ZEDARORAV_SOURCE_DATE_EPOCH})
endif()
