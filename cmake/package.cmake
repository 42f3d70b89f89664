# orvo_package(<target> [DEPS <targets/libs>...] [TEST_DEPS <targets/libs>...])
# Builds the library from every *.cc of the current directory that is not a test, a
# benchmark or a program's main.cc, and one test binary from its *_test.cc files.
function(orvo_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ORVO_PACKAGE_ORDER ${name})
  set_property(GLOBAL PROPERTY ORVO_PACKAGE_DEPS_${name} ${PKG_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cc)
  list(REMOVE_ITEM srcs ${tests} ${benches} ${CMAKE_CURRENT_SOURCE_DIR}/main.cc "")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    # Our names must not shadow system libraries on a link line (crypto, say).
    set_target_properties(${name} PROPERTIES OUTPUT_NAME orvo_${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${PKG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${PKG_DEPS})
  endif()
  add_dependencies(${name} orvo_include_layers)
  if(tests AND ORVO_TESTS)
    add_executable(${name}_test ${tests})
    orvo_unity_test(${name}_test)
    target_link_libraries(${name}_test PRIVATE ${name} ${PKG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Test data is found through ORVO_SOURCE_DIR (ctest sets it) or, run by hand, here.
    target_compile_definitions(${name}_test PRIVATE ORVO_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
  if(benches AND ORVO_BENCH)
    find_package(benchmark REQUIRED)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} benchmark::benchmark_main)
    set_target_properties(${name}_bench PROPERTIES ORVO_TEST_TARGET ON)
  endif()
endfunction()

# Fails configuration when a package's library uses a package defined after it: the link
# graph then points down only and has no cycle. Test binaries may use any package. The
# same order holds for includes (layering.cmake).
function(orvo_check_layering)
  get_property(order GLOBAL PROPERTY ORVO_PACKAGE_ORDER)
  foreach(pkg IN LISTS order)
    list(FIND order ${pkg} at)
    get_property(deps GLOBAL PROPERTY ORVO_PACKAGE_DEPS_${pkg})
    foreach(dep IN LISTS deps)
      list(FIND order "${dep}" dep_at)
      if(dep_at GREATER_EQUAL at)
        message(FATAL_ERROR "package ${pkg} uses ${dep}, which is not below it in the package "
                            "order of CMakeLists.txt; a library may use only packages listed before it")
      endif()
    endforeach()
  endforeach()
endfunction()

# Test binaries compile their files several to a translation unit: about half the compile
# time of a test file is GoogleTest's and the project's headers, paid once per batch. Each
# test file keeps its file-local names in a namespace named after the file, so files of one
# batch never clash. The product keeps one translation unit per file. ORVO_TEST_CODE marks
# the target as test code for the sanitizer build's flags (cmake/fuzz.cmake), ORVO_TEST_TARGET
# as a test for the layer check (check_layers.py).
function(orvo_unity_test target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH ORVO_TEST_CODE ON
                                             ORVO_TEST_TARGET ON)
endfunction()
