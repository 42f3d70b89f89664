# The layer check. Its early warning, at configure time, on the spellings: the include half
# here, the link half orvo_check_layering (package.cmake). The judge, after every build:
# check_layers.py on the files the compiler opened and the libraries linked
# (orvo_layer_check_target, below), which sees what spellings hide (symbolic links, headers
# elsewhere, other endings, includes built by macros).
# Every #include is judged by the file it names, found as the compiler finds it: "x" beside
# the including file first, then in the include root src/; <x> in src/ only. A header found
# in neither is the system's or a library's. Three rules:
#  - a package's code may include only packages listed before it in ORVO_PACKAGES;
#  - test support (ORVO_TEST_ONLY) is included by tests and other test support only;
#  - a namespace named *_detail belongs to the one package that declares it; no other file
#    names it (qualified, in a using-directive or using-declaration, or in an alias).
# Tests (*_test.cc and their *_test.h), benchmarks and fuzz targets (fuzz/) may include any
# package and any test support; a package's testing/ directory stands at the package's level.
# A *_test.h file is test support wherever it stands.
# Runs at configure time and, through the target orvo_include_layers that every package
# library waits for, again whenever a source changes; in script mode:
#   cmake -DORVO_SOURCE_ROOT=<src> -DORVO_PACKAGE_DIRS=<a,b,...> -DORVO_STAMP=<file> -P layering.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the project's policies
endif()

# Where test support lives: an entry with a slash is that directory (from the project's top
# directory), one without is every directory of that name. Test support: the packages'
# fakes, the server that the driver's tests talk to, the end-to-end tests.
set(ORVO_TEST_ONLY testing src/kesh/testserver tests)

# The package of `rel`, a path from the top directory: the longest package directory under
# src/ that holds it; for a file outside every package, its own directory.
function(orvo_package_of rel packages out)
  get_filename_component(dir "${rel}" DIRECTORY)
  set(pkg "${dir}")
  while(dir MATCHES "^src/(.+)$")
    if(CMAKE_MATCH_1 IN_LIST packages)
      set(pkg "${CMAKE_MATCH_1}")
      break()
    endif()
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(${out} "${pkg}" PARENT_SCOPE)
endfunction()

# The entry of ORVO_TEST_ONLY that holds `rel` (a path from the top directory); empty when
# it is not test support.
function(orvo_test_only_place rel out)
  foreach(place IN LISTS ORVO_TEST_ONLY)
    if(place MATCHES "/")
      set(pattern "^${place}/")
    else()
      set(pattern "(^|/)${place}/")
    endif()
    if(rel MATCHES "${pattern}")
      set(${out} "${place}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The file that an include of `name` in `file` names, searched as the compiler does: a
# quoted name beside `file` first, then in `root`; empty when the project holds none.
function(orvo_resolve_include file name quoted root out)
  set(dirs "${root}")
  if(quoted)
    get_filename_component(here "${file}" DIRECTORY)
    list(PREPEND dirs "${here}")
  endif()
  foreach(dir IN LISTS dirs)
    get_filename_component(path "${name}" ABSOLUTE BASE_DIR "${dir}")
    if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      set(${out} "${path}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# "<shown>:<line>": where `text` first stands in `file`.
function(orvo_where file shown text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  set(line 1)
  if(at GREATER 0)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)
    math(EXPR line "${line} + 1")
  endif()
  set(${out} "${shown}:${line}" PARENT_SCOPE)
endfunction()

# The *_detail names that `line` mentions outside a // comment.
function(orvo_detail_names line out)
  string(REGEX REPLACE "//.*$" "" code "${line}")
  string(REGEX REPLACE "/\\*.*\\*/" "" code "${code}")
  string(REGEX MATCHALL "[A-Za-z0-9_]+_detail[A-Za-z0-9_]*" words "${code}")
  list(FILTER words INCLUDE REGEX "_detail$")
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# Fails (FATAL_ERROR) with one line per fault, each naming the file and line.
function(orvo_check_include_layers root)
  set(packages ${ARGN})
  get_filename_component(top "${root}" DIRECTORY)
  file(GLOB_RECURSE files "${root}/*.cc" "${root}/*.h" "${top}/tests/*.cc" "${top}/tests/*.h")
  set(faults "")

  # Each file's package (for a file outside every package, its directory).
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${top}" "${file}")
    orvo_package_of("${rel}" "${packages}" pkg_of_${rel})
  endforeach()

  # Who declares each *_detail namespace: the package listed first among those that do; a
  # later one that declares it too reaches into the first one's internals.
  set(declaration "namespace[ \t]+([A-Za-z0-9_]+::)*([A-Za-z0-9_]+_detail)[ \t]*({|$)")
  set(names "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${top}" "${file}")
    file(STRINGS "${file}" lines REGEX "${declaration}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "//.*$" "" code "${line}")
      if(code MATCHES "${declaration}")
        set(name "${CMAKE_MATCH_2}")
        list(APPEND names ${name})
        list(APPEND declared_${name} "${pkg_of_${rel}}")
        list(APPEND declared_where_${name} "${file}|${line}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    set(owner "")
    set(owner_level 1000000)
    foreach(pkg IN LISTS declared_${name})
      list(FIND packages "${pkg}" level)
      if(level GREATER_EQUAL 0 AND level LESS owner_level)
        set(owner "${pkg}")
        set(owner_level ${level})
      endif()
    endforeach()
    if(NOT owner)
      list(GET declared_${name} 0 owner)  # declared outside every package only
    endif()
    set(detail_owner_${name} "${owner}")
    foreach(pkg at IN ZIP_LISTS declared_${name} declared_where_${name})
      if(NOT pkg STREQUAL owner)
        string(REGEX REPLACE "^([^|]*)[|](.*)$" "\\1" file "${at}")
        string(REGEX REPLACE "^([^|]*)[|](.*)$" "\\2" line "${at}")
        file(RELATIVE_PATH rel "${top}" "${file}")
        orvo_where("${file}" "${rel}" "${line}" where)
        string(APPEND faults "\n  ${where}: declares ${name}, internal to ${owner}")
      endif()
    endforeach()
  endforeach()

  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${top}" "${file}")
    set(pkg "${pkg_of_${rel}}")
    list(FIND packages "${pkg}" level)
    orvo_test_only_place("${rel}" support)
    if(rel MATCHES "(_test|_bench)\\.(cc|h)$" OR rel MATCHES "/fuzz/" OR rel MATCHES "^tests/")
      set(test_code TRUE)
    else()
      set(test_code FALSE)
    endif()

    file(STRINGS "${file}" uses REGEX "_detail")
    foreach(line IN LISTS uses)
      if(line MATCHES "${declaration}")
        continue()  # judged above
      endif()
      orvo_detail_names("${line}" names)
      foreach(name IN LISTS names)
        if(DEFINED detail_owner_${name} AND NOT detail_owner_${name} STREQUAL pkg)
          orvo_where("${file}" "${rel}" "${line}" where)
          string(APPEND faults "\n  ${where}: uses ${name}, internal to ${detail_owner_${name}}")
        endif()
      endforeach()
    endforeach()

    if(test_code)
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*$" "\\1" form "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">].*$" "\\2" name "${line}")
      if(form STREQUAL "\"")
        orvo_resolve_include("${file}" "${name}" TRUE "${root}" path)
        set(written "\"${name}\"")
      else()
        orvo_resolve_include("${file}" "${name}" FALSE "${root}" path)
        set(written "<${name}>")
      endif()
      if(NOT path)
        continue()  # the system's or a library's header
      endif()
      file(RELATIVE_PATH target "${top}" "${path}")
      if(target MATCHES "^\\.\\./")
        continue()  # outside the project
      endif()
      orvo_test_only_place("${target}" target_support)
      if(NOT target_support AND target MATCHES "_test\\.h$")
        set(target_support "a *_test.h file")
      endif()
      if(target_support AND NOT support)
        orvo_where("${file}" "${rel}" "${line}" where)
        if(NOT target_support MATCHES "/|[*]")
          set(target_support "a ${target_support} directory")
        endif()
        string(APPEND faults "\n  ${where}: includes ${written} (${target}), test support (${target_support}) "
                             "that only tests and other test support may include")
        continue()
      endif()
      orvo_package_of("${target}" "${packages}" owner)
      list(FIND packages "${owner}" owner_level)
      if(level GREATER_EQUAL 0 AND owner_level GREATER level)
        orvo_where("${file}" "${rel}" "${line}" where)
        string(APPEND faults "\n  ${where}: includes ${written} (${target}): ${pkg} (position ${level}) may include "
                             "only packages listed before it, and ${owner} is at position ${owner_level}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "Packages reach above their level, into test support or into another's internals "
                        "(positions in ORVO_PACKAGES of CMakeLists.txt, from 0):${faults}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "," ";" dirs "${ORVO_PACKAGE_DIRS}")
  orvo_check_include_layers("${ORVO_SOURCE_ROOT}" ${dirs})
  file(TOUCH "${ORVO_STAMP}")
  return()
endif()

# At configure time, and as a build step that every package library waits for.
function(orvo_include_layers_target root)
  set(packages ${ARGN})
  orvo_check_include_layers("${root}" ${packages})
  get_filename_component(top "${root}" DIRECTORY)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cc" "${root}/*.h" "${top}/tests/*.cc" "${top}/tests/*.h")
  string(REPLACE ";" "," dirs "${packages}")
  set(stamp ${CMAKE_BINARY_DIR}/include_layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DORVO_SOURCE_ROOT=${root} -DORVO_PACKAGE_DIRS=${dirs} -DORVO_STAMP=${stamp}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${all} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking that sources include only packages below them and no test support"
    VERBATIM)
  add_custom_target(orvo_include_layers DEPENDS ${stamp})
endfunction()

# Every target defined in `dir` and the directories below it.
function(orvo_targets_below dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    orvo_targets_below("${sub}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The other half, after the build: check_layers.py judges the files the compiler opened and
# the libraries each target links. Its target waits for every other target and is part of
# every full build; the check runs again whenever a library or program was made anew. Call
# once, after every target is defined. Tests are targets marked ORVO_TEST_TARGET.
function(orvo_layer_check_target)
  if(NOT CMAKE_GENERATOR STREQUAL "Ninja")
    message(FATAL_ERROR "The layer check reads Ninja's dependency log: configure with -G Ninja")
  endif()
  if(ORVO_TESTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  else()
    # A build without the test packages (scripts/install-deps without --tests) may lack it.
    find_package(Python3 COMPONENTS Interpreter)
    if(NOT Python3_Interpreter_FOUND)
      message(STATUS "No python3: the layer check after the build is left out")
      return()
    endif()
  endif()
  get_filename_component(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.py" ABSOLUTE)
  set(manifest "${CMAKE_BINARY_DIR}/layers.manifest")
  set(text "top\t${PROJECT_SOURCE_DIR}\n")
  foreach(pkg IN LISTS ORVO_PACKAGES)
    string(APPEND text "package\t${pkg}\n")
  endforeach()
  foreach(place IN LISTS ORVO_TEST_ONLY)
    string(APPEND text "test-only\t${place}\n")
  endforeach()
  orvo_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(built "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} ORVO_TEST_TARGET)
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH source_dir "${PROJECT_SOURCE_DIR}" "${source_dir}")
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(entries ${target} ${property})
      if(entries)
        list(APPEND links ${entries})
      endif()
    endforeach()
    list(JOIN links "\t" links)
    if(test)
      set(kind test)
    else()
      set(kind code)
    endif()
    string(APPEND text "target\t${target}\t${kind}\t${source_dir}\t${links}\n")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND built ${target})
    endif()
  endforeach()
  file(WRITE "${manifest}.new" "${text}")
  file(COPY_FILE "${manifest}.new" "${manifest}" ONLY_IF_DIFFERENT)
  file(REMOVE "${manifest}.new")

  set(stamp "${CMAKE_BINARY_DIR}/layers.stamp")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${script} --manifest ${manifest} --build-dir ${CMAKE_BINARY_DIR}
            --ninja ${CMAKE_MAKE_PROGRAM} --stamp ${stamp}
    DEPENDS ${script} ${manifest} ${built}
    COMMENT "Checking the files the compiler opened and the libraries linked against the package order"
    VERBATIM)
  add_custom_target(orvo_layers ALL DEPENDS ${stamp})
  if(ORVO_TESTS)
    add_test(NAME check_layers_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers_test.py)
  endif()
endfunction()
