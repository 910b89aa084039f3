# Packages: `cpack` in build/ makes a Debian package of the Linux programs
# and their manual pages; in build-windows/ a zip of the .exe files.
set(CPACK_PACKAGE_NAME judgekit)
set(CPACK_PACKAGE_VENDOR judgekit)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console programs for running and judging solutions of programming tasks")
set(CPACK_PACKAGE_CONTACT "judgekit maintainers <maintainers@judgekit.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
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
endif()
include(CPack)
