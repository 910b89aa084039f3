# Read by cpack before it installs the files to pack: the tools it runs on
# them (strip, which dates a Windows program's header) take the source's
# time in place of the time of packing.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KIT_SOURCE_DATE_EPOCH})
# Should cpack's install step configure the tree again (a commit since the
# last build), the date is read afresh rather than taken from this.
set(ENV{KIT_PACKING} 1)
# A Debian package names the sources of the libraries linked into its
# programs; without them it is not made.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KIT_STATIC_BUILT_USING_ERROR STREQUAL "")
  message(FATAL_ERROR "Cannot tell the sources of the statically linked libraries "
                      "(Static-Built-Using):${CPACK_KIT_STATIC_BUILT_USING_ERROR}")
endif()
