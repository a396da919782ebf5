# Test suites: one executable for each folder under tests/unit and tests/integration,
# sharing the helpers of tests/support.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(vantrel_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(vantrel_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vantrel_test_support PUBLIC vantrel_core GTest::gtest GTest::gmock)
target_compile_definitions(vantrel_test_support PUBLIC
  VANTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")

foreach(kind IN ITEMS unit integration)
  file(GLOB suite_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/${kind}/*)
  foreach(suite_dir IN LISTS suite_dirs)
    if(NOT IS_DIRECTORY ${suite_dir})
      continue()
    endif()
    get_filename_component(suite ${suite_dir} NAME)
    file(GLOB_RECURSE suite_sources CONFIGURE_DEPENDS ${suite_dir}/*.cpp)
    if(NOT suite_sources)
      continue()
    endif()
    # The shell's tests need its parts, left out of a build without the window and the page.
    if(suite STREQUAL "shell" AND NOT TARGET vantrel_shell_core)
      continue()
    endif()
    set(target ${kind}_${suite})
    # Each test's time limit; a suite.cmake may raise it for its own tests.
    set(suite_timeout 120)
    add_executable(${target} ${suite_sources})
    target_link_libraries(${target} PRIVATE vantrel_test_support GTest::gtest_main)
    if(EXISTS ${suite_dir}/suite.cmake)
      include(${suite_dir}/suite.cmake)
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${kind}.${suite}." DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${kind} TIMEOUT ${suite_timeout})
  endforeach()
endforeach()

# The layers: every source file compiles against its row's view of src/, and each view finds
# exactly the rows its row reaches by the map's arrows (cmake/layers.cmake).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers.IncludesFollowTheMap
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.py
          ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER})
set_tests_properties(layers.IncludesFollowTheMap PROPERTIES LABELS unit TIMEOUT 120)
