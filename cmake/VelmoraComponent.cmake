# Shared build rules: one library per component, one test executable per component,
# benchmarks and fuzz targets that only exist in their own builds.

function(velmora_common_flags)
  add_compile_options(-ffp-contract=off -fno-fast-math)
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused
                      -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers)
  if(VELMORA_WERROR AND NOT VELMORA_FUZZ)
    add_compile_options(-Werror)
  endif()
  if(VELMORA_SANITIZE)
    add_compile_options(-fsanitize=${VELMORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VELMORA_SANITIZE})
  endif()
  if(VELMORA_FUZZ)
    # libstdc++ 12's <expected> checks a concepts level that clang 16 does not announce.
    # Undefined behaviour stops the run like a crash does, so that no finding prints and passes.
    add_compile_options(-Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L
                        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
endfunction()

# A sanitizer build runs several times slower: tests stretch their waits (never their checks)
# by this factor. The window scripts get it as the environment variable VELMORA_TIME_SCALE,
# the C++ tests through velmora::testing::time_scale().
set(VELMORA_TIME_SCALE 1)
if(VELMORA_SANITIZE)
  set(VELMORA_TIME_SCALE 4)
endif()
# A test entry's limit is the plain run's 600 s (`make test`); a scaled build gives each test
# suite's entry that limit times the scale.
set(VELMORA_SUITE_TIMEOUT "")
if(VELMORA_TIME_SCALE GREATER 1)
  math(EXPR VELMORA_SUITE_TIMEOUT "600 * ${VELMORA_TIME_SCALE}")
endif()

# velmora_component(<target> [SOURCES ...] [DEPENDS ...] [PRIVATE_DEPENDS ...] [TEST_DEPENDS ...]
#                   [TEST_FILTER gtest-filter] [TEST_OWN_PCH] [OWN_FUZZERS])
# The public headers live in include/, everything else in src/. Without SOURCES every .cpp
# under src/ is compiled; every tests/*.cpp goes into one test executable <target>_tests and
# every fuzz/*.cpp becomes a fuzz target fuzz_<file name>. A component with no sources is an
# interface library. With OWN_FUZZERS the component declares its fuzz targets itself, each
# with only the sources it needs.
function(velmora_component name)
  cmake_parse_arguments(C "TEST_OWN_PCH;OWN_FUZZERS" "TEST_FILTER" "SOURCES;DEPENDS;PRIVATE_DEPENDS;TEST_DEPENDS" ${ARGN})
  if(NOT C_SOURCES)
    file(GLOB_RECURSE C_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  endif()
  if(NOT C_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${C_DEPENDS})
  else()
    add_library(${name} STATIC ${C_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${C_DEPENDS} PRIVATE ${C_PRIVATE_DEPENDS})
    # Sources compile in batches that share one parse of the headers they have in common;
    # SourceBatches.cmake lists them, and a source it does not list compiles alone.
    if(VELMORA_UNITY_SOURCES AND NOT VELMORA_FUZZ)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      # In a batch every source is an included file, so a class defined in one with a member
      # of its own unnamed-namespace type draws the warning meant for headers.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(tests)
    set(own_pch)
    if(C_TEST_OWN_PCH)
      set(own_pch OWN_PCH)
    endif()
    velmora_test(${name}_tests SOURCES ${tests} DEPENDS ${name} ${C_TEST_DEPENDS} FILTER "${C_TEST_FILTER}" ${own_pch})
  endif()
  set(fuzzers)
  if(NOT C_OWN_FUZZERS)
    file(GLOB fuzzers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp")
  endif()
  foreach(f IN LISTS fuzzers)
    get_filename_component(stem "${f}" NAME_WE)
    velmora_fuzz(fuzz_${stem} SOURCES ${f} DEPENDS ${name})
  endforeach()
endfunction()

# Every test file includes gtest and a handful of standard headers; one precompiled copy,
# shared by all test executables, saves their parse in each of some four hundred files.
set(VELMORA_TEST_OPTIMIZE $<$<CONFIG:Release>:-O1>)

# Headers a component generates at build time from one of its data tables: the build tool
# TOOL, built from SOURCE (it may include velmora/base/table_text.hpp), runs as
# `TOOL <TABLE> <OUTPUTS...>`, and the outputs become sources of `target`.
function(velmora_table_headers target)
  cmake_parse_arguments(T "" "TOOL;SOURCE;TABLE;COMMENT" "OUTPUTS" ${ARGN})
  add_executable(${T_TOOL} ${T_SOURCE})
  target_include_directories(${T_TOOL} PRIVATE ${PROJECT_SOURCE_DIR}/platform/base/include)
  set(folders)
  foreach(output IN LISTS T_OUTPUTS)
    get_filename_component(folder ${output} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  add_custom_command(
    OUTPUT ${T_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folders}
    COMMAND ${T_TOOL} ${T_TABLE} ${T_OUTPUTS}
    DEPENDS ${T_TOOL} ${T_TABLE}
    COMMENT "${T_COMMENT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${T_OUTPUTS})
endfunction()

function(velmora_test_pch)
  if(TARGET velmora_test_pch)
    return()
  endif()
  # An executable, so the header is compiled with the -fPIE the test executables use.
  add_executable(velmora_test_pch ${PROJECT_SOURCE_DIR}/testing/src/test_pch.cpp)
  target_link_libraries(velmora_test_pch PRIVATE velmora_testing GTest::gmock GTest::gtest_main)
  target_compile_options(velmora_test_pch PRIVATE -Wno-array-bounds ${VELMORA_TEST_OPTIMIZE})
  target_precompile_headers(velmora_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <cmath> <cstdint> <expected> <functional> <limits>
    <memory> <optional> <span> <string> <string_view> <vector>)
endfunction()

# velmora_test(<target> SOURCES ... DEPENDS ... [LABELS ...] [FILTER gtest-filter] [OWN_PCH])
# One gtest executable, with one ctest entry per test suite.
function(velmora_test name)
  if(NOT VELMORA_TESTS OR VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "OWN_PCH" "FILTER" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPENDS} velmora_testing GTest::gmock GTest::gtest_main)
  # g++ 12 reports bounds faults inside std::string copies at -O3 that are not there
  # (its bug 105651); the precompiled header's inlining makes them common in tests.
  # The test files themselves need no more than -O1: the code they test is built at the
  # build's own level, and -O3 on assertion-heavy files costs a fifth of their compile time.
  target_compile_options(${name} PRIVATE -Wno-array-bounds ${VELMORA_TEST_OPTIMIZE})
  # A target whose dependencies add defines (SDL's _REENTRANT) cannot load the shared copy.
  velmora_test_pch()
  if(T_OWN_PCH)
    get_target_property(headers velmora_test_pch PRECOMPILE_HEADERS)
    target_precompile_headers(${name} PRIVATE ${headers})
  else()
    target_precompile_headers(${name} REUSE_FROM velmora_test_pch)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Test files compile in batches: each file alone pays the precompiled header's load and the
  # test framework's own code again, which is most of a small file's time.
  # Which files share a batch is listed in TestBatches.cmake; the others compile alone.
  if(VELMORA_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  # One ctest entry per test suite, listed when ctest starts (no build-time discovery). FILTER
  # leaves out cases that another ctest entry runs in their own environment.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(exe \"$<TARGET_FILE:${name}>\")
if(EXISTS \"\${exe}\")
  if(NOT EXISTS \"${tests_file}\" OR \"\${exe}\" IS_NEWER_THAN \"${tests_file}\"
     OR \"${include_file}\" IS_NEWER_THAN \"${tests_file}\"
     OR [==[${PROJECT_SOURCE_DIR}/cmake/VelmoraSuites.cmake]==] IS_NEWER_THAN \"${tests_file}\")
    set(SUITES_EXE \"\${exe}\")
    set(SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(SUITES_FILTER [==[${T_FILTER}]==])
    set(SUITES_ENVIRONMENT [==[VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}]==])
    set(SUITES_LABELS [==[${T_LABELS}]==])
    set(SUITES_TIMEOUT [==[${VELMORA_SUITE_TIMEOUT}]==])
    set(SUITES_OUT \"${tests_file}\")
    include([==[${PROJECT_SOURCE_DIR}/cmake/VelmoraSuites.cmake]==])
  endif()
  include(\"${tests_file}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# velmora_bench(<target> SOURCES ... DEPENDS ...), built by `make bench` only.
function(velmora_bench name)
  if(NOT VELMORA_BENCH OR VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPENDS} velmora_bench_support benchmark::benchmark_main)
  # Every benchmark counts the CPU of all the process's threads (see the header).
  target_compile_options(${name} PRIVATE -include
                         ${PROJECT_SOURCE_DIR}/testing/include/velmora/testing/counted_benchmark.hpp)
  set_property(GLOBAL APPEND PROPERTY VELMORA_BENCHES ${name})
endfunction()

# velmora_fuzz(<target> SOURCES ... DEPENDS ...), built by `make fuzz` only.
function(velmora_fuzz name)
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPENDS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/include)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZERS ${name})
endfunction()

# velmora_source_batches / velmora_test_batches(<folder> "<file> <file> ..." ...), one quoted
# list per batch; the folder is relative to the project and the part before /src or /tests
# names the component whose target compiles the files.
function(velmora_batches folder part)
  string(REGEX REPLACE "/${part}(/.*)?$" "" component "${folder}")
  set(n 0)
  foreach(group IN LISTS ARGN)
    math(EXPR n "${n} + 1")
    string(REPLACE " " ";" files "${group}")
    list(TRANSFORM files PREPEND "${PROJECT_SOURCE_DIR}/${folder}/")
    string(MAKE_C_IDENTIFIER "${folder}_${n}" id)
    set_source_files_properties(${files} DIRECTORY "${PROJECT_SOURCE_DIR}/${component}"
                                PROPERTIES UNITY_GROUP "${id}")
  endforeach()
endfunction()

function(velmora_source_batches folder)
  velmora_batches(${folder} src ${ARGN})
endfunction()

function(velmora_test_batches folder)
  velmora_batches(${folder} tests ${ARGN})
endfunction()
