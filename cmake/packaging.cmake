# Packages: `cpack` in build/ makes a Debian package of the Linux programs
# and their manual pages; in build-windows/ a zip of the .exe files.
set(CPACK_PACKAGE_NAME judgekit)
set(CPACK_PACKAGE_VENDOR judgekit)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console programs for running and judging solutions of programming tasks")
set(CPACK_PACKAGE_CONTACT "judgekit maintainers <maintainers@judgekit.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Reproducible packages: every date inside a package is SOURCE_DATE_EPOCH,
# by default the time of the commit built, so that two builds of one commit
# give the same bytes: packaging/cpack-env.cmake tells the tools that cpack
# runs the date, packaging/stage.cmake sets the dates, modes and
# compression of the staged files, packaging/repack.cmake packs them again
# in a fixed order with no date of the packing.
set(KIT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KIT_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE KIT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_status)
  # A new commit (or a checkout of another) configures again, so that a
  # tree built before it does not pack the older commit's date.
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_dir AND EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
  endif()
  if(NOT git_status EQUAL 0 OR KIT_SOURCE_DATE_EPOCH STREQUAL "")
    # Not a git checkout: the date of the newest changelog entry.
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/deb/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    string(REGEX REPLACE "^.*>  " "" trailer "${trailer}")
    execute_process(COMMAND date -d "${trailer}" +%s OUTPUT_VARIABLE KIT_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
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
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The Linux programs are linked statically, so the shared libraries found
  # here are none and the package depends on nothing; should a program ever
  # be linked dynamically, its libraries become dependencies again.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "\
Four small programs for contest judges: termcalc, a reference solution that\n\
prints terms of a sequence in 100-digit decimal arithmetic; hello, the\n\
simplest program to run; labelcheck, the checker of a graph-labelling task;\n\
and execlet, which runs a program and reports the signal that ended it.")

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
