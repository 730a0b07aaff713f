# One static library per subsystem folder, its unit tests (NAME_test.cpp beside the code)
# in one test program registered with CTest, and its fuzz targets (NAME_fuzz.cpp) when
# the tree is configured for fuzzing.
#
# A fuzz target passes libFuzzer options of its own in lines of the form
#   // fuzz-option: -detect_leaks=0
# Targets whose inputs leave threads running (servers, sessions) use that one: a leak check
# after each input races with those threads and reports memory they still hold as lost.
# Leaks are then checked once, as the process ends.
#
#   agent_subsystem(<name> [SUBDIRS dir...] [DEPS target...] [TEST_LIBS target...])
#
# Sources are picked up by pattern so that adding a file needs no edit here. A fuzz target
# NAME_fuzz.cpp runs on the seed corpus in fuzz/NAME/ beside it.
function(agent_subsystem name)
  cmake_parse_arguments(A "" "" "SUBDIRS;DEPS;TEST_LIBS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(d IN LISTS A_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${d})
  endforeach()
  set(srcs)
  set(tests)
  set(fuzzers)
  foreach(d IN LISTS dirs)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  set(all ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(fuzzers ${all})
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")
  set(benches ${all})
  list(FILTER benches INCLUDE REGEX "_bench\\.cpp$")

  if(AGENT_FUZZ)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})

  if(AGENT_FUZZ)
    foreach(f IN LISTS fuzzers)
      get_filename_component(stem ${f} NAME_WE)
      get_filename_component(fdir ${f} DIRECTORY)
      string(REGEX REPLACE "_fuzz$" "" base ${stem})
      add_executable(fuzz_${base} ${f})
      target_link_libraries(fuzz_${base} PRIVATE ${name} ${A_TEST_LIBS})
      target_link_options(fuzz_${base} PRIVATE -fsanitize=fuzzer)
      set(corpus ${fdir}/fuzz/${base})
      set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${base}_corpus)
      file(STRINGS ${f} own REGEX "^// fuzz-option: ")
      list(TRANSFORM own REPLACE "^// fuzz-option: " "")
      add_test(NAME fuzz_${base}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
          $<TARGET_FILE:fuzz_${base}> -max_total_time=${AGENT_FUZZ_SECONDS}
          -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -print_final_stats=0
          ${own} ${work} ${corpus})
      set_tests_properties(fuzz_${base} PROPERTIES TIMEOUT 300
        FIXTURES_REQUIRED fuzz_${base}_dir)
      add_test(NAME fuzz_${base}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
      set_tests_properties(fuzz_${base}_mkdir PROPERTIES FIXTURES_SETUP fuzz_${base}_dir)
    endforeach()
    return()
  endif()

  if(tests)
    if(AGENT_TESTS)
      add_executable(${name}_tests ${tests})
    else()
      add_executable(${name}_tests EXCLUDE_FROM_ALL ${tests})
    endif()
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_TEST_LIBS} GTest::gmock GTest::gtest_main)
    # The tests' PAM services (platform/CMakeLists.txt), for those that check passwords.
    if(TARGET test_pam_service)
      add_dependencies(${name}_tests test_pam_service)
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES TIMEOUT 120 ENVIRONMENT "AGENT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  foreach(b IN LISTS benches)
    find_package(benchmark QUIET)
    if(benchmark_FOUND)
      get_filename_component(stem ${b} NAME_WE)
      add_executable(${stem} EXCLUDE_FROM_ALL ${b})
      target_link_libraries(${stem} PRIVATE ${name} ${A_TEST_LIBS} benchmark::benchmark)
    endif()
  endforeach()
endfunction()

# Under ThreadSanitizer, CTest sets the sanitizer's options for the tests of the calling
# directory and those below it, before any of them runs (cmake/tsan_environment.cmake: the
# tree's suppressions of the C library's false positives among them). The root directory
# calls it here; a directory whose tests are also run on their own (ctest --test-dir) calls
# it again.
function(agent_tsan_test_environment)
  if(AGENT_TSAN)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/tsan_environment.cmake)
  endif()
endfunction()
agent_tsan_test_environment()
