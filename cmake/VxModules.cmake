# Small helpers so that each folder's CMakeLists.txt stays a few lines long.

set(VX_SOURCE_ROOT "${CMAKE_SOURCE_DIR}/src")
# Where each module's include surfaces are generated (see vx_add_library).
set(VX_INCLUDE_ROOT "${CMAKE_BINARY_DIR}/vx-include")

function(vx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(VX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Writes "<surface>/<module folder>/<header>" for each header, a one-line file that includes the real one, so
# that "dac/X.h" resolves through <surface> only for the headers listed. A file is rewritten only when its
# text changes, so editing a header rebuilds what includes it and nothing more.
function(vx_write_include_surface surface module_folder)
  file(GLOB existing RELATIVE "${surface}/${module_folder}" "${surface}/${module_folder}/*.h")
  foreach(header IN LISTS existing)
    if(NOT header IN_LIST ARGN)
      file(REMOVE "${surface}/${module_folder}/${header}")
    endif()
  endforeach()
  foreach(header IN LISTS ARGN)
    file(CONFIGURE OUTPUT "${surface}/${module_folder}/${header}"
      CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n" @ONLY)
  endforeach()
endfunction()

# vx_add_library(<name> PUBLIC_HEADERS <headers...> [DEPS <targets...>] [INTERNALS_FOR <targets...>])
# One static library per folder, made of every .cpp/.h in that folder (not its subfolders).
# Headers are included by their path below src/ ("dac/Connection.h"). Only PUBLIC_HEADERS resolve that way
# for the targets that link the library; every other header of the folder is internal and resolves only
# for the library itself and for the targets named by INTERNALS_FOR (tests, benchmarks and fuzzers that
# drive an internal piece directly). A public header may include only public headers of its own folder.
function(vx_add_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_HEADERS;DEPS;INTERNALS_FOR" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${name} STATIC ${sources})

  file(GLOB headers RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    if(NOT header IN_LIST headers)
      message(FATAL_ERROR "${name}: public header ${header} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  set(internal_headers ${headers})
  if(ARG_PUBLIC_HEADERS)
    list(REMOVE_ITEM internal_headers ${ARG_PUBLIC_HEADERS})
  endif()

  file(RELATIVE_PATH module_folder "${VX_SOURCE_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(public_surface "${VX_INCLUDE_ROOT}/${name}/public")
  set(internal_surface "${VX_INCLUDE_ROOT}/${name}/internal")
  vx_write_include_surface("${public_surface}" "${module_folder}" ${ARG_PUBLIC_HEADERS})
  vx_write_include_surface("${internal_surface}" "${module_folder}" ${internal_headers})
  target_include_directories(${name} PUBLIC "${public_surface}" PRIVATE "${internal_surface}")
  set_property(GLOBAL APPEND PROPERTY VX_MODULE_TARGETS ${name})
  foreach(user IN LISTS ARG_INTERNALS_FOR)
    set_property(GLOBAL APPEND PROPERTY VX_INTERNAL_GRANTS "${user}=${internal_surface}")
  endforeach()

  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vx_warnings(${name})
endfunction()

# Gives the targets that INTERNALS_FOR names their modules' internal headers. Runs once every folder is
# read, since tests, benchmarks and fuzzers are made after the libraries; a target of a part that is not
# built in this configuration (benchmarks, fuzzers) is skipped.
function(vx_apply_internal_grants)
  get_property(grants GLOBAL PROPERTY VX_INTERNAL_GRANTS)
  foreach(grant IN LISTS grants)
    string(REPLACE "=" ";" grant "${grant}")
    list(GET grant 0 user)
    list(GET grant 1 surface)
    if(TARGET ${user})
      target_include_directories(${user} PRIVATE "${surface}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vx_apply_internal_grants)

# Writes which module libraries each module library links, one "<target>: <targets...>" line each, for the
# check that docs/ARCHITECTURE.md draws the dependencies the build has.
function(vx_write_module_links)
  get_property(modules GLOBAL PROPERTY VX_MODULE_TARGETS)
  set(lines "")
  foreach(module IN LISTS modules)
    get_target_property(links ${module} LINK_LIBRARIES)
    set(module_links "")
    foreach(link IN LISTS links)
      if(link IN_LIST modules)
        list(APPEND module_links ${link})
      endif()
    endforeach()
    list(SORT module_links)
    list(JOIN module_links " " module_links)
    string(APPEND lines "${module}: ${module_links}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/vx-module-links.txt" CONTENT "${lines}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL vx_write_module_links)

# vx_add_test(<name> SOURCES <files...> [DEPS <targets...>] [ENV <VAR=value...>] [OWN_MAIN])
# One GoogleTest executable per test file; each case is registered with CTest.
# OWN_MAIN: the sources define main() themselves (for a QCoreApplication/QApplication).
# Window tests run under the offscreen platform unless ENV says otherwise.
# A test sees the public headers of what it links; a module's internals only when the module grants them.
function(vx_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  vx_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VX_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENV}"
               TIMEOUT 600)
endfunction()
