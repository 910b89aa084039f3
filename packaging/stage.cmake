# Run by cpack on the staged files before it packs them. Every mode becomes
# 755 or 644 whatever the umask of the build, and every date the time of the
# source (SOURCE_DATE_EPOCH); the manual pages and the changelog are
# compressed with no name or date in the gzip header, as Debian wants them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(GLOB_RECURSE pages LIST_DIRECTORIES false ${root}/*/share/man/*.[1-9] ${root}/*/share/doc/judgekit/changelog)
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND chmod -R u=rwX,go=rX ${root} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find ${root} -exec touch -h -d @${CPACK_KIT_SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
