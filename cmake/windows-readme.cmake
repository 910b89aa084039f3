# The Windows zip's README.txt: docs/windows.md, the page on the Windows programs,
# between its two marks, so that the two cannot drift apart, with the CR LF
# line ends of Windows text.
set(readme_begin "<!-- The Windows zip's README.txt is made from here to the end mark. -->\n")
set(readme_end "<!-- End of the Windows zip's README.txt. -->")
file(READ ${CMAKE_SOURCE_DIR}/docs/windows.md readme)
string(FIND "${readme}" "${readme_begin}" begin)
string(FIND "${readme}" "${readme_end}" end)
if(begin EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "docs/windows.md has lost the marks of the Windows zip's README.txt")
endif()
string(LENGTH "${readme_begin}" length)
math(EXPR begin "${begin} + ${length}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/windows.md)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
