# Read by cpack before it installs the files to pack: the tools it runs on
# them (strip, which dates a Windows program's header) take the source's
# time in place of the time of packing.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KIT_SOURCE_DATE_EPOCH})
