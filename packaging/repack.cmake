# Run by cpack on each package it made. cpack's own archives carry the time
# of packing and the order in which the folder was read; the packages are
# packed again with the source's time throughout and the files in name order,
# so that two builds of one commit give the same bytes.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    # dpkg-deb takes its dates from SOURCE_DATE_EPOCH and sorts the files.
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod -R u=rwX,go=rX ${tree} COMMAND_ERROR_IS_FATAL ANY)
    # The sources of the libraries linked into the programs, which cpack
    # cannot write, go in before the description: Static-Built-Using lists
    # each, so that a fix to one is known to need a rebuild; Built-Using
    # lists the C library, whose licence (LGPL) asks that its source stay at
    # hand beside the programs that carry it.
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX MATCH "glibc \\(= [^)]+\\)" glibc "${CPACK_KIT_STATIC_BUILT_USING}")
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${glibc}\nStatic-Built-Using: ${CPACK_KIT_STATIC_BUILT_USING}\nDescription:"
           control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_KIT_SOURCE_DATE_EPOCH}
                            dpkg-deb --root-owner-group -Zgzip -z9 --build ${tree} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${tree})
  elseif(package MATCHES "\\.zip$")
    execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/repack_zip.py ${package} ${CPACK_KIT_SOURCE_DATE_EPOCH}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
