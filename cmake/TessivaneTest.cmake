# tessivane_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [THREADED])
# THREADED tests also run under ThreadSanitizer in CI (ctest -L threaded).
function(tessivane_gtest name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set(labels cpp)
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
  if(TESSIVANE_SANITIZE STREQUAL "thread")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1 suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp")
  elseif(TESSIVANE_SANITIZE STREQUAL "address")
    tessivane_leak_check(${name})
  endif()
endfunction()

# Under AddressSanitizer: leak detection on, with the third-party
# suppressions of cmake/lsan.supp.
function(tessivane_leak_check test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp print_suppressions=0")
endfunction()
