# The eight hex digits of the source revision, shown in the version texts.
execute_process(
  COMMAND git rev-parse --short=8 HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE ORDERLENS_REVISION
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE revision_status)
if(NOT revision_status EQUAL 0 OR NOT ORDERLENS_REVISION MATCHES "^[0-9a-f]+$")
  set(ORDERLENS_REVISION "00000000")
endif()
string(SUBSTRING "${ORDERLENS_REVISION}00000000" 0 8 ORDERLENS_REVISION)
configure_file(${CMAKE_SOURCE_DIR}/cmake/source_revision.hpp.in
               ${CMAKE_BINARY_DIR}/generated/source_revision.hpp @ONLY)
add_library(orderlens_revision INTERFACE)
target_include_directories(orderlens_revision INTERFACE ${CMAKE_BINARY_DIR}/generated)
