# The include half of the layer check: a package's own sources (its directory's *.cc and
# *.h, tests, benchmarks and fuzz targets aside) may include only packages listed before it
# in ORVO_PACKAGES, and no test support (a testing/ directory) unless it is test support
# itself; nor may they use another package's internal helpers (a namespace named *_detail).
# The link half is orvo_check_layering (package.cmake). Runs at configure time
# and, through the target orvo_include_layers that every package library waits for, again
# whenever a source changes; in script mode:
#   cmake -DORVO_SOURCE_ROOT=<src> -DORVO_PACKAGE_DIRS=<a,b,...> -DORVO_STAMP=<file> -P layering.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the project's policies
endif()

# The package (a directory of `packages`) that owns the path `inc`, relative to src/: the
# longest package directory that holds it; empty when none does.
function(orvo_owning_package inc packages out)
  set(owner "")
  get_filename_component(dir "${inc}" DIRECTORY)
  while(dir AND NOT owner)
    if(dir IN_LIST packages)
      set(owner "${dir}")
    else()
      get_filename_component(dir "${dir}" DIRECTORY)
    endif()
  endwhile()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# The library sources of the package directory `pkg`.
function(orvo_package_sources root pkg out)
  file(GLOB files ${root}/${pkg}/*.cc ${root}/${pkg}/*.h)
  list(FILTER files EXCLUDE REGEX "(_test|_bench)\\.(cc|h)$")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Fails (FATAL_ERROR) with one line per upward include or use of another's internals.
function(orvo_check_include_layers root)
  set(packages ${ARGN})
  set(faults "")
  foreach(pkg IN LISTS packages)  # which package declares each *_detail namespace
    orvo_package_sources("${root}" "${pkg}" files)
    foreach(file IN LISTS files)
      file(STRINGS "${file}" lines REGEX "namespace [A-Za-z0-9_]+_detail")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE ".*namespace ([A-Za-z0-9_]+_detail).*" "\\1" name "${line}")
        set(detail_owner_${name} "${pkg}")
      endforeach()
    endforeach()
  endforeach()
  foreach(pkg IN LISTS packages)
    list(FIND packages "${pkg}" level)
    orvo_package_sources("${root}" "${pkg}" files)
    foreach(file IN LISTS files)
      # Both forms: src is on the include path, so <pkg/x.h> finds a package's header too.
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      file(RELATIVE_PATH shown "${root}/.." "${file}")
      file(STRINGS "${file}" uses REGEX "[A-Za-z0-9_]+_detail::")
      string(REGEX MATCHALL "[A-Za-z0-9_]+_detail::" uses "${uses}")
      list(REMOVE_DUPLICATES uses)
      foreach(use IN LISTS uses)
        string(REPLACE "::" "" name "${use}")
        if(DEFINED detail_owner_${name} AND NOT detail_owner_${name} STREQUAL pkg)
          string(APPEND faults "\n  ${shown} uses ${name}::, internal to ${detail_owner_${name}}")
        endif()
      endforeach()
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" inc "${line}")
        if(inc MATCHES "(^|/)testing/" AND NOT pkg MATCHES "(^|/)testing$")
          string(APPEND faults "\n  ${shown} includes \"${inc}\": test support is for tests only")
          continue()
        endif()
        orvo_owning_package("${inc}" "${packages}" owner)
        if(NOT owner)
          continue()  # not a package's header (a system or library header in quotes)
        endif()
        list(FIND packages "${owner}" owner_level)
        if(owner_level GREATER level)
          string(APPEND faults "\n  ${shown} includes \"${inc}\": ${pkg} (position ${level}) may include only "
                               "packages listed before it, and ${owner} is at position ${owner_level}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "Packages reach above their level or into another's internals (positions "
                        "in ORVO_PACKAGES of CMakeLists.txt, from 0):${faults}")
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
  set(all "")
  foreach(pkg IN LISTS packages)
    file(GLOB files CONFIGURE_DEPENDS ${root}/${pkg}/*.cc ${root}/${pkg}/*.h)
    list(APPEND all ${files})
  endforeach()
  string(REPLACE ";" "," dirs "${packages}")
  set(stamp ${CMAKE_BINARY_DIR}/include_layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DORVO_SOURCE_ROOT=${root} -DORVO_PACKAGE_DIRS=${dirs} -DORVO_STAMP=${stamp}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${all} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking that packages include only packages below them"
    VERBATIM)
  add_custom_target(orvo_include_layers DEPENDS ${stamp})
endfunction()
