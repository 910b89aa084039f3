# Run by cpack on the staged files before it packs them. Every mode becomes
# 755 or 644 whatever the umask of the build, and every date the time of the
# source (SOURCE_DATE_EPOCH); the manual pages and the changelog are
# compressed with no name or date in the gzip header, as Debian wants them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB_RECURSE pages LIST_DIRECTORIES false ${root}/*/share/man/*.[1-9] ${root}/*/share/doc/judgekit/changelog)
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# strip leaves the compilers' version notes (.comment) in a Linux program,
# which it does not need.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB programs LIST_DIRECTORIES false ${root}/*/bin/*)
  foreach(program IN LISTS programs)
    # Scripts beside the programs are left as they are.
    file(READ ${program} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${CPACK_KIT_OBJCOPY} --remove-section=.comment ${program} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endif()
execute_process(COMMAND chmod -R u=rwX,go=rX ${root} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${root} -exec touch -h -d @${CPACK_KIT_SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
