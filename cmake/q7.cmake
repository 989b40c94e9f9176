# Helpers shared by every folder's CMakeLists.txt.

# q7_library(name SOURCES a.cpp ... DEPS lib ...)
# One static library per subsystem folder; headers are included as
# "folder/file.h" from src/.
function(q7_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# q7_tests(name [OPENGL] [TIMEOUT seconds] SOURCES a_test.cpp ... DEPS lib ...)
# One test binary per folder; every GoogleTest case becomes a CTest test.
# OPENGL marks a binary that loads the system's GL driver: the leak check at
# its exit is left out (src/platform/opengl_test_options.cpp says why).
# TIMEOUT replaces the test presets' limit for each of its cases.
function(q7_tests name)
  if(NOT Q7_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "OPENGL" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OPENGL)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/opengl_test_options.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    Q7_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
  set(properties ENVIRONMENT "Q7_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-config")
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()

# q7_fuzzer(name DEPS lib ...)
# The libFuzzer target fuzz/<name>.cpp, declared by the folder whose reader
# it exercises; does nothing unless Q7_FUZZ is on. CTest runs it briefly
# over the seeds in fuzz/seeds/<name>/, writing what it finds into the
# build tree only.
function(q7_fuzzer name)
  if(NOT Q7_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64
            sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${Q7_FUZZ_SECONDS} -timeout=30 -rss_limit_mb=2048 '${corpus}' '${PROJECT_SOURCE_DIR}/fuzz/seeds/${name}'")
endfunction()
