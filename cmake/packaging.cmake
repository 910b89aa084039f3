# Packages: `cpack` in build/ makes a Debian package of the Linux programs
# and their manual pages; in build-windows/ a zip of the .exe files.
set(CPACK_PACKAGE_NAME judgekit)
set(CPACK_PACKAGE_VENDOR judgekit)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console programs for running and judging solutions of programming tasks")
set(CPACK_PACKAGE_CONTACT "judgekit maintainers <maintainers@judgekit.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_KIT_OBJCOPY ${CMAKE_OBJCOPY})

# Reproducible packages: every date inside a package is SOURCE_DATE_EPOCH,
# by default the time of the commit built, so that two builds of one commit
# give the same bytes: packaging/cpack-env.cmake tells the tools that cpack
# runs the date, packaging/stage.cmake sets the dates, modes and
# compression of the staged files, packaging/repack.cmake packs them again
# in a fixed order with no date of the packing.
set(KIT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(DEFINED ENV{KIT_PACKING})
  # The date cpack gave the tools it runs (packaging/cpack-env.cmake).
  set(KIT_SOURCE_DATE_EPOCH "")
endif()
if(KIT_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  # A checkout: the commit's time, whoever owns the tree. git refuses a tree
  # owned by another user (a CI container running as root); naming this tree
  # safe for this one command lets it read the date. Should git still fail,
  # the build stops: another date would give other bytes from the same
  # commit.
  set(git git -c safe.directory=${PROJECT_SOURCE_DIR} -C ${PROJECT_SOURCE_DIR})
  execute_process(COMMAND ${git} log -1 --format=%ct
                  OUTPUT_VARIABLE KIT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE git_error RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT KIT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "Cannot read the time of the commit in ${PROJECT_SOURCE_DIR}, which the packages "
                        "are dated with (git: ${git_status} ${git_error}). Install git, or set SOURCE_DATE_EPOCH.")
  endif()
  # A new commit (or a checkout of another) configures again, so that a
  # tree built before it does not pack the older commit's date: HEAD and
  # the branch it names change with it (a worktree has a HEAD of its own,
  # and a reflog only where git keeps one).
  execute_process(COMMAND ${git} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(ref IN ITEMS HEAD logs/HEAD ${branch} packed-refs)
    execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path ${ref}
                    OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(ref_file AND EXISTS ${ref_file})
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ref_file})
    endif()
  endforeach()
elseif(KIT_SOURCE_DATE_EPOCH STREQUAL "")
  # Not a git checkout (an unpacked archive): the date of the newest
  # changelog entry.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/deb/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^.*>  " "" trailer "${trailer}")
  execute_process(COMMAND date -d "${trailer}" +%s OUTPUT_VARIABLE KIT_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_KIT_SOURCE_DATE_EPOCH ${KIT_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-env.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/repack.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # Files beside bin/ in the zip, one a line.
  install(FILES
    ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The Linux programs are linked statically, so the shared libraries found
  # here are none and the package depends on nothing; should a program ever
  # be linked dynamically, its libraries become dependencies again.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The batch runs GNU parallel, and over ssh rsync and an ssh client; the
  # four programs, the judge, the box and the adapters need none of them.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rsync, openssh-client")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "\
Four small programs for contest judges: termcalc, a reference solution that\n\
prints terms of a sequence in 100-digit decimal arithmetic; judgekit-hello,\n\
the simplest program to run; labelcheck, the checker of a graph-labelling\n\
task; and execlet, which runs a program and reports the signal that ended it.\n\
Beside them: labelcheck-validator and labelcheck-testlib, which call\n\
labelcheck as judge systems call a checker; judgekit-judge, which judges one\n\
solution's run in a box; judgekit-batch, which judges every solution on\n\
every task with GNU parallel, on this machine or on several over ssh, and\n\
judgekit-report, the page of its results for a browser; and judgekit-box,\n\
the throwaway box of namespaces and cgroups a run runs in.")

  # The programs carry the C library and GCC's runtime libraries, linked in
  # statically: Static-Built-Using names the source package of each, at the
  # version this toolchain holds (packaging/repack.cmake writes the field).
  # Each library's file tells the package it came from; a cross toolchain's
  # package is built from the library's own source, which it names in its
  # Built-Using. A library no package owns, or a source that cannot be told,
  # leaves the field unknown, and cpack refuses to make the package.
  set(KIT_STATIC_BUILT_USING)
  set(KIT_STATIC_BUILT_USING_ERROR)
  foreach(library_source IN ITEMS "libc.a=glibc" "libstdc++.a=gcc-[0-9]+" "libgcc.a=gcc-[0-9]+" "libgcc_eh.a=gcc-[0-9]+")
    string(REGEX MATCH "^[^=]+" library ${library_source})
    string(REGEX REPLACE "^[^=]+=" "" source_name ${library_source})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE library_file OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${library_file}" library_file)
    execute_process(COMMAND dpkg-query -S ${library_file} OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(NOT status EQUAL 0 OR owner STREQUAL "")
      string(APPEND KIT_STATIC_BUILT_USING_ERROR " ${library_file} belongs to no Debian package.")
      continue()
    endif()
    execute_process(COMMAND dpkg-query -W -f=\${source:Package}=\${source:Version}=\${Built-Using} ${owner}
                    OUTPUT_VARIABLE fields OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(used)
    if(fields MATCHES "^(${source_name})=([^=]+)=")
      set(used "${CMAKE_MATCH_1} (= ${CMAKE_MATCH_2})")
    elseif(fields MATCHES "=[^=]*=(.*, )?(${source_name}) \\(= ([^)]+)\\)")
      set(used "${CMAKE_MATCH_2} (= ${CMAKE_MATCH_3})")
    else()
      string(APPEND KIT_STATIC_BUILT_USING_ERROR " The source of ${library_file} (package ${owner}: ${fields}) is not ${source_name}.")
      continue()
    endif()
    list(APPEND KIT_STATIC_BUILT_USING "${used}")
    # A new version of the library configures again.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${library_file})
  endforeach()
  list(REMOVE_DUPLICATES KIT_STATIC_BUILT_USING)
  list(JOIN KIT_STATIC_BUILT_USING ", " CPACK_KIT_STATIC_BUILT_USING)
  set(CPACK_KIT_STATIC_BUILT_USING_ERROR "${KIT_STATIC_BUILT_USING_ERROR}")
  # The C library's version, for the copyright file.
  string(REGEX MATCH "glibc \\(= ([^)]+)\\)" glibc "${CPACK_KIT_STATIC_BUILT_USING}")
  set(KIT_GLIBC_VERSION "${CMAKE_MATCH_1}")
  string(REGEX MATCH "^[0-9]+" KIT_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")

  # The licence in the machine-readable copyright format: its text indented
  # by one space, an empty line written as " .".
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  list(FIND licence_lines "Permission is hereby granted, free of charge, to any person obtaining a copy" first)
  list(SUBLIST licence_lines ${first} -1 licence_lines)
  list(TRANSFORM licence_lines PREPEND " ")
  list(TRANSFORM licence_lines REPLACE "^ $" " .")
  list(JOIN licence_lines "\n" KIT_LICENSE_PARAGRAPH)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
  # stage.cmake compresses the changelog to changelog.gz.
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/judgekit)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/deb/changelog
          DESTINATION ${doc})
  # lintian takes a static-pie program for a shared library that names no
  # library it needs.
  if(KIT_STATIC_LINK STREQUAL "-static-pie")
    set(KIT_STATIC_TAG shared-library-lacks-prerequisites)
    set(KIT_STATIC_PIE_NOTE "\n# They are static-pie: position independent, still with no loader.")
  else()
    set(KIT_STATIC_TAG statically-linked-binary)
    set(KIT_STATIC_PIE_NOTE "")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides.in ${CMAKE_BINARY_DIR}/packaging/lintian-overrides @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides RENAME judgekit
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)
endif()
include(CPack)
