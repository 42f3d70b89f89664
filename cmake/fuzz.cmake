# The sanitizer build (-DORVO_FUZZ=ON, clang only): every library, test and fuzz target is
# compiled once with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# hooks, so the unit and end-to-end tests and the fuzz targets link the same libraries.
# ctest runs the tests, and each target registered with orvo_fuzzer (label "fuzz") for a
# fixed number of inputs from a fixed seed over its seed corpus.
option(ORVO_FUZZ "Build with ASan, UBSan and libFuzzer's coverage hooks, fuzz targets included (clang)" OFF)
if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVO_FUZZ needs clang")
  endif()
  if(NOT ORVO_TESTS)
    message(FATAL_ERROR "ORVO_FUZZ needs ORVO_TESTS (the fuzz targets use the test support)")
  endif()
  # -O1 with line tables: quick to build, quick enough to run, readable stack traces; asserts
  # stay on. The sanitizers themselves are added with ORVO_SANITIZE's. Test binaries (marked
  # ORVO_TEST_CODE by orvo_unity_test) are compiled at -O0 and without coverage hooks, which
  # builds them about three times faster: their own code is checked by the sanitizers all
  # the same, and nothing fuzzes it.
  set(test_code "$<BOOL:$<TARGET_PROPERTY:ORVO_TEST_CODE>>")
  add_compile_options(-gline-tables-only "$<IF:${test_code},-O0,-O1>"
                      "$<$<NOT:${test_code}>:-fsanitize=fuzzer-no-link>")
  add_custom_target(fuzzers)
endif()

# orvo_fuzzer(<name> SOURCE <file> DEPS <targets>... CORPUS <dirs>... [DICT <file>]
#             [RUNS <n>] [MAX_LEN <bytes>])
# Builds <name>_fuzzer from one source beside the package and registers the test
# fuzz_<name>: RUNS inputs (default 20000) no longer than MAX_LEN (default 4096) grown from
# the seed directories. Nothing happens outside the sanitizer build with ORVO_FUZZ.
function(orvo_fuzzer name)
  if(NOT ORVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FZ "" "SOURCE;DICT;RUNS;MAX_LEN" "DEPS;CORPUS" ${ARGN})
  if(NOT FZ_RUNS)
    set(FZ_RUNS 20000)
  endif()
  if(NOT FZ_MAX_LEN)
    set(FZ_MAX_LEN 4096)
  endif()
  set(target ${name}_fuzzer)
  add_executable(${target} ${FZ_SOURCE})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${FZ_DEPS})
  set_target_properties(${target} PROPERTIES ORVO_TEST_TARGET ON)
  add_dependencies(fuzzers ${target})
  set(flags -max_len=${FZ_MAX_LEN})
  if(FZ_DICT)
    get_filename_component(dict ${FZ_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND flags -dict=${dict})
  endif()
  set(corpus)
  foreach(dir IN LISTS FZ_CORPUS)
    list(APPEND corpus ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  add_test(NAME fuzz_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-check $<TARGET_FILE:${target}>
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz ${FZ_RUNS} ${flags} ${corpus})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz)
  # What a longer run by hand (scripts/fuzz) needs to know about the target.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets/${name}
       CONTENT "$<TARGET_FILE:${target}>\n${flags}\n${corpus}\n")
endfunction()
