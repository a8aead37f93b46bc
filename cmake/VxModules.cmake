# Small helpers so that each folder's CMakeLists.txt stays a few lines long.

set(VX_SOURCE_ROOT "${CMAKE_SOURCE_DIR}/src")

function(vx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(VX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vx_add_library(<name> [DEPS <targets...>])
# One static library per folder, made of every .cpp/.h in that folder (not its subfolders).
# Include paths are rooted at src/, so "bits/vxBits.h" style includes work everywhere.
function(vx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${VX_SOURCE_ROOT}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  vx_warnings(${name})
endfunction()

# vx_add_test(<name> SOURCES <files...> [DEPS <targets...>] [ENV <VAR=value...>] [OWN_MAIN])
# One GoogleTest executable per test file; each case is registered with CTest.
# OWN_MAIN: the sources define main() themselves (for a QCoreApplication/QApplication).
# Window tests run under the offscreen platform unless ENV says otherwise.
function(vx_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${VX_SOURCE_ROOT}" "${CMAKE_SOURCE_DIR}/tests")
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
