# Third-party headers that nearly every file includes, precompiled once per library instead of parsed in each of its
# files. Only libraries (and test programs) of zorvane_pch_min_files files or more get them: below that the header's
# own compile costs more than it saves. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without, e.g. to check includes.
set(zorvane_pch_common <algorithm> <array> <chrono> <cstdint> <functional> <map> <memory> <optional> <span> <string>
                       <string_view> <utility> <variant> <vector> <fmt/format.h>)
set(zorvane_pch_min_files 6)
# For the libraries whose files run Asio's coroutines.
set(zorvane_pch_asio <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
                     <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp> <boost/asio/steady_timer.hpp>
                     <boost/asio/use_awaitable.hpp>)
# For the media libraries, whose files build and drive GStreamer pipelines.
set(zorvane_pch_gst <gst/gst.h> <gst/app/gstappsink.h> <gst/app/gstappsrc.h> <gst/video/video.h>)

# zorvane_precompile(TARGET HEADERS...): adds HEADERS to TARGET's precompiled headers when it has enough files (and
# takes no other's, see zorvane_share_pch).
function(zorvane_precompile target)
  get_property(donor GLOBAL PROPERTY zorvane_pch_donor_${target})
  if(NOT TARGET ${target} OR donor)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources n)
  if(n GREATER_EQUAL zorvane_pch_min_files)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zorvane_library(NAME [DIR d] [LIBS ...] [TEST_LIBS ...]): a static library of every .cpp under DIR (default:
# the current folder) except tests and main.cpp,
# and, when tests are on, NAME_tests of every *_test.cpp under DIR, registered with the label "unit".
function(zorvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  set(sources "")
  set(tests "")
  foreach(f ${all_sources})
    get_filename_component(base ${f} NAME)
    if(base MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(NOT base STREQUAL "main.cpp")
      list(APPEND sources ${f})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  zorvane_precompile(${name} ${zorvane_pch_common})
  if(ZORVANE_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    # The shared test support is reached as "tests/support/...".
    target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    zorvane_precompile(${name}_tests ${zorvane_pch_common} <gtest/gtest.h>)
    gtest_discover_tests(${name}_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zorvane_fuzzer(NAME SOURCE LIBS...): a libFuzzer target, only in a clang build with ZORVANE_FUZZ on.
function(zorvane_fuzzer name source)
  if(NOT ZORVANE_FUZZ)
    return()
  endif()
  if(NOT IS_ABSOLUTE ${source})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endif()
  if(NOT EXISTS ${source})
    message(WARNING "fuzz target ${name}: ${source} does not exist yet")
    return()
  endif()
  if(NOT TARGET zorvane_fuzzers)
    add_custom_target(zorvane_fuzzers)
  endif()
  add_executable(${name} ${source})
  add_dependencies(zorvane_fuzzers ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# zorvane_fuzz_slice(TARGET SOURCES files... [LIBS ...]): in the fuzz build, TARGET_fuzz, a static library of the
# files of TARGET that the fuzz targets reach, compiled as TARGET compiles them, so that the fuzz build compiles
# nothing else of TARGET. It links what TARGET links except our own libraries, which LIBS names instead (whole, or
# their own slices). Called beside TARGET, where the packages TARGET links are found.
function(zorvane_fuzz_slice target)
  if(NOT ZORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target}_fuzz STATIC ${ARG_SOURCES})
  target_include_directories(${target}_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target}_fuzz PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${target}_fuzz PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  get_target_property(libs ${target} LINK_LIBRARIES)
  list(FILTER libs EXCLUDE REGEX "^zorvane_")
  target_link_libraries(${target}_fuzz PUBLIC ${libs} ${ARG_LIBS})
endfunction()

# zorvane_quick_test_programs(DIR): every test program under DIR (an executable whose name ends in _tests) compiles
# its own files with -Og, without debug information, a batch of files at a time. Test programs and benchmarks each
# carry a copy of the libraries' debug information, nine tenths of their size: it is written compressed (a third of
# the size, half a second more per link).
set(zorvane_test_unity_batch 8 CACHE STRING "Files of a test program compiled together (0: all of them)")
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" ZORVANE_LINK_COMPRESS_DEBUG)
function(zorvane_quick_test_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" AND t MATCHES "_tests$")
      target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
      # Without debug information of their own (a seventh less time per file): a failing assertion names its file
      # and line by itself, and the libraries under test keep theirs. A sanitizer build keeps it for its reports.
      if(NOT ZORVANE_SANITIZE)
        target_compile_options(${t} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-g0>)
      endif()
      # Compiled a few files at a time: each file of a test program spends most of its time on the headers of the
      # code it tests, which a batch parses once.
      # A program merged from files that were programs of their own (ZORVANE_UNITY_WHOLE) is one batch: their
      # helpers were never checked against each other, and in one batch a clash of names stops the compiler instead
      # of letting the linker keep one of two different definitions.
      get_target_property(whole ${t} ZORVANE_UNITY_WHOLE)
      if(whole)
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      else()
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${zorvane_test_unity_batch})
      endif()
    endif()
    if(type STREQUAL "EXECUTABLE" AND ZORVANE_LINK_COMPRESS_DEBUG AND t MATCHES "(_tests$|^bench_)")
      target_link_options(${t} PRIVATE -Wl,--compress-debug-sections=zlib)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    zorvane_quick_test_programs(${d})
  endforeach()
endfunction()

# zorvane_reuse_pch(DONOR): every test program of the current folder that has no precompiled header of its own
# takes DONOR's. Most of them are one file, for which a header of their own would cost more than it saves, yet they
# parse the same library headers as DONOR. DONOR must be a test program too (same flags).
function(zorvane_reuse_pch donor)
  if(NOT TARGET ${donor} OR CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  get_target_property(donor_headers ${donor} PRECOMPILE_HEADERS)
  if(NOT donor_headers)
    return()
  endif()
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(type STREQUAL "EXECUTABLE" AND t MATCHES "_tests$" AND NOT own AND NOT reused)
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    endif()
  endforeach()
endfunction()

# zorvane_share_pch(DONOR TARGETS...): TARGETS get no precompiled header of their own but DONOR's, so that one copy
# (about 100 MB each) serves every target of the same flags and headers. Called before the targets are made;
# zorvane_apply_shared_pch() after all of them. GCC takes a header only when every -D macro it was made with is
# defined alike (the target may define more, unless the headers test them, as -pthread's _REENTRANT) and the debug
# information is of the same kind; the optimisation level may differ. So DONOR is the target of the fewest macros
# (those come with the libraries linked), first in the dependency order. -Winvalid-pch reports a target that does
# not fit.
function(zorvane_share_pch donor)
  foreach(t ${ARGN})
    set_property(GLOBAL PROPERTY zorvane_pch_donor_${t} ${donor})
    set_property(GLOBAL APPEND PROPERTY zorvane_pch_sharers ${t})
  endforeach()
endfunction()

function(zorvane_apply_shared_pch)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  get_property(sharers GLOBAL PROPERTY zorvane_pch_sharers)
  foreach(t ${sharers})
    get_property(donor GLOBAL PROPERTY zorvane_pch_donor_${t})
    if(NOT TARGET ${t} OR NOT TARGET ${donor})
      continue()
    endif()
    get_target_property(donor_headers ${donor} PRECOMPILE_HEADERS)
    if(NOT donor_headers)
      continue()
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_target_properties(${t} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${donor})
    else()
      # Clang refuses a header made with other -D macros, and each target has its own: a copy of its own.
      get_target_property(sources ${t} SOURCES)
      list(LENGTH sources n)
      if(n GREATER_EQUAL zorvane_pch_min_files)
        target_precompile_headers(${t} PRIVATE ${donor_headers})
      endif()
    endif()
  endforeach()
endfunction()
