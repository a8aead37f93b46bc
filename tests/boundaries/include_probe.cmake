cmake_minimum_required(VERSION 3.25)

# Compiles one line, `#include "<HEADER>"`, the way the build compiles the sources of TARGET (its compile
# command from compile_commands.json, syntax check only), and checks that the build lets it through
# (EXPECT=reachable) or stops it because the header is not on TARGET's include path (EXPECT=unreachable:
# internal to its module, or of a module TARGET does not link).
#   cmake -DBUILD_DIR=... -DTARGET=vxcatalog -DHEADER=dac/BatchMoveWriter.h -DEXPECT=unreachable -P include_probe.cmake

file(READ "${BUILD_DIR}/compile_commands.json" database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
set(command "")
foreach(i RANGE ${last})
  string(JSON entry_command GET "${database}" ${i} command)
  if(entry_command MATCHES " -o [^ ]*CMakeFiles/${TARGET}\\.dir/" AND NOT entry_command MATCHES " -o [^ ]*_autogen/")
    set(command "${entry_command}")
    string(JSON directory GET "${database}" ${i} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "no compile command of target ${TARGET} in ${BUILD_DIR}/compile_commands.json")
endif()

# Keep the compiler and its flags; drop the object file and the source, and check the probe instead.
separate_arguments(arguments UNIX_COMMAND "${command}")
set(flags "")
set(skip_next FALSE)
foreach(argument IN LISTS arguments)
  if(skip_next)
    set(skip_next FALSE)
  elseif(argument STREQUAL "-o" OR argument STREQUAL "-c" OR argument STREQUAL "-MF" OR argument STREQUAL "-MT")
    set(skip_next TRUE)
  elseif(NOT argument MATCHES "^-MD$|^-MMD$")
    list(APPEND flags "${argument}")
  endif()
endforeach()

string(MAKE_C_IDENTIFIER "${TARGET}_${HEADER}" probe_name)
set(probe "${BUILD_DIR}/include-probes/${probe_name}.cpp")
file(WRITE "${probe}" "#include \"${HEADER}\"\n")
execute_process(COMMAND ${flags} -fsyntax-only "${probe}"
  WORKING_DIRECTORY "${directory}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(EXPECT STREQUAL "reachable")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} cannot include ${HEADER}:\n${output}")
  endif()
elseif(EXPECT STREQUAL "unreachable")
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET} includes ${HEADER}, which is internal to its module or of a module it does not link")
  endif()
  string(REGEX REPLACE "([.+])" "\\\\\\1" header_pattern "${HEADER}")
  if(NOT output MATCHES "${header_pattern}: No such file or directory")
    message(FATAL_ERROR "${TARGET} including ${HEADER} failed, but not for want of the header:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be reachable or unreachable, not '${EXPECT}'")
endif()
message(STATUS "${TARGET} + ${HEADER}: ${EXPECT}, as expected")
