# Shared build helpers: warnings, and libraries/tests made from the sources found in their folder (so adding a
# file needs no CMake edit). There is no shared precompiled header: each unit includes what it uses, so a small
# unit stays cheap (one header of every heavy Boost library, loaded into every unit, cost more than it saved).

set(KESTRION_WARNINGS -Wall -Wextra)

# Batches the target's sources when the unity build is on; a source whose file-local names clash with another's
# carries SKIP_UNITY_BUILD_INCLUSION (set where the target is made, from the UNITY_SKIP regex).
function(kestrion_unity target skip)
  if(NOT KESTRION_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRION_UNITY_BATCH})
  # A batch includes its sources, so GCC takes their file-local types for a header's (clang has no such warning).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(skip)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "${skip}")
    if(sources)
      set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# kestrion_add_library(<name> DIR <folder> [EXCLUDE <regex>] DEPS <targets...>)
# Builds a static library from every .cpp below DIR.
function(kestrion_add_library name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE;UNITY_SKIP" "DEPS" ${ARGN})
  if(NOT IS_DIRECTORY ${ARG_DIR})
    message(FATAL_ERROR "kestrion_add_library(${name}): the folder ${ARG_DIR} does not exist")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    message(FATAL_ERROR "kestrion_add_library(${name}): no sources in ${ARG_DIR}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KESTRION_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  kestrion_unity(${name} "${ARG_UNITY_SKIP}")
endfunction()

# kestrion_add_test(<subsystem> DEPS <targets...> [COST <seconds>])
# One GoogleTest executable per subsystem from tests/<subsystem>/*.cpp; each test case runs under CTest. COST is
# about how long one of its tests takes: CTest starts the costlier tests first, so that a run of many tests at once
# does not end on long ones started last (a fresh build has no timings of its own to order them by).
function(kestrion_add_test subsystem)
  cmake_parse_arguments(ARG "" "UNITY_SKIP;COST" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${KESTRION_WARNINGS})
  # A debug build's -O0 stays.
  if(KESTRION_TEST_OPTIMIZATION AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE ${KESTRION_TEST_OPTIMIZATION})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kestrion_testing GTest::gtest GTest::gmock GTest::gtest_main)
  kestrion_unity(${target} "${ARG_UNITY_SKIP}")
  # A test's CTest name is its GoogleTest name alone: a parameterised suite names its cases (the fourth argument
  # of INSTANTIATE_TEST_SUITE_P), and no printed parameter value, which may be a byte dump that changes from run
  # to run, becomes part of the name (.ci/check-test-names holds it to that). Each test carries its subsystem as
  # its label (ctest -L system). Every property takes one value: the discovered tests' script would split a list
  # into further properties.
  set(cost "")
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES NO_PRETTY_TYPES
    PROPERTIES ENVIRONMENT "KESTRION_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ENVIRONMENT_MODIFICATION "TZ=set:UTC"
               LABELS ${subsystem} ${cost})
endfunction()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
