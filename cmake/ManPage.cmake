# Writes a manual page from a hand-written roff template and the program's own --help text, so that the
# page's usage section is always what the installed program prints.
#   cmake -DPROGRAM=<built program> -DNAME=<command name> -DTEMPLATE=<x.1.in> -DVERSION=<v>
#         -DSCRATCH=<folder> -DOUTPUT=<x.1> -P ManPage.cmake
# The template holds @HELP@ on a line of its own; @VERSION@ and @DATE@ are replaced as well.
cmake_minimum_required(VERSION 3.25)

foreach(var PROGRAM NAME TEMPLATE VERSION SCRATCH OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} is not set")
  endif()
endforeach()

# The programs write logs and settings below HOME even for --help: keep that out of the user's home and
# show the folder as ~ in the page.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env HOME=${SCRATCH} --unset=XDG_STATE_HOME --unset=XDG_CONFIG_HOME
          --unset=XDG_DATA_HOME --unset=XDG_CACHE_HOME --unset=PelldorsMap QT_QPA_PLATFORM=offscreen
          "${PROGRAM}" --help
  WORKING_DIRECTORY "${SCRATCH}"
  OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc)
# Some tools print their usage on stderr with status 2 when asked for help; the text is what counts.
if(help STREQUAL "")
  set(help "${help_err}")
endif()
if(help STREQUAL "")
  message(FATAL_ERROR "ManPage.cmake: ${PROGRAM} --help printed nothing (status ${rc})")
endif()
string(REPLACE "${SCRATCH}" "~" help "${help}")
string(REPLACE "${PROGRAM}" "${NAME}" help "${help}")
string(REGEX REPLACE "\n+$" "" help "${help}")

# roff: backslashes escaped first, minus signs are real minus signs (copy-paste of options), and a line
# must not start with a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
# Empty lines inside .nf would be kept, but lintian and man prefer an explicit blank-line request.
string(REGEX REPLACE "\n\n" "\n.sp\n" help "${help}")

file(READ "${TEMPLATE}" page)
string(TIMESTAMP date "%Y-%m-%d" UTC)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@DATE@" "${date}" page "${page}")
string(REPLACE "@HELP@" ".nf\n${help}\n.fi" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
file(REMOVE_RECURSE "${SCRATCH}")
