# Helpers shared by the project's CMakeLists.

# varnex_test(NAME GROUP SOURCES... [LIBS libs...] [LABELS labels...])
# One GoogleTest program, registered with CTest under its group label.
# A test group that the build leaves out (see VARNEX_TEST_GROUPS) is skipped.
function(varnex_test name group)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT group IN_LIST VARNEX_TEST_GROUPS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${group};${T_LABELS}" TIMEOUT 600)
endfunction()

# True when the test group is part of this build.
function(varnex_group_enabled group out)
  if(group IN_LIST VARNEX_TEST_GROUPS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/version_stamp.cmake)
