# Compiles and runs the Java example of the README's "Java binding" section
# exactly as written, from the source tree, against the build's jar and
# libraries; it must end with status 0 and print the line EXPECT.
# Usage: cmake -DREADME=... -DJAVAC=... -DJAVA=... -DJAR=... -DLIBDIR=...
#   -DWORKDIR=... -DSCRATCH=... -DEXPECT=... -P RunReadmeExample.cmake
file(READ "${README}" _readme)
string(FIND "${_readme}" "## Java binding" _section)
if(_section EQUAL -1)
  message(FATAL_ERROR "README has no Java binding section")
endif()
string(SUBSTRING "${_readme}" ${_section} -1 _rest)
string(FIND "${_rest}" "```java\n" _start)
if(_start EQUAL -1)
  message(FATAL_ERROR "the Java binding section holds no java code block")
endif()
math(EXPR _start "${_start} + 8")
string(SUBSTRING "${_rest}" ${_start} -1 _rest)
string(FIND "${_rest}" "```" _end)
string(SUBSTRING "${_rest}" 0 ${_end} _code)
if(NOT _code MATCHES "public class ([A-Za-z0-9_]+)")
  message(FATAL_ERROR "the example declares no public class")
endif()
set(_class "${CMAKE_MATCH_1}")

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(WRITE "${SCRATCH}/${_class}.java" "${_code}")
execute_process(COMMAND "${JAVAC}" -Xlint:all -Werror -cp "${JAR}" -d "${SCRATCH}" "${SCRATCH}/${_class}.java"
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "javac failed on the README example")
endif()
execute_process(COMMAND "${JAVA}" "-Djava.library.path=${LIBDIR}" -cp "${JAR}:${SCRATCH}" "${_class}"
  WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out)
message("${_out}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the README example ended with status ${_rc}")
endif()
string(FIND "${_out}" "${EXPECT}\n" _found)
if(_found EQUAL -1)
  message(FATAL_ERROR "the README example did not print \"${EXPECT}\"")
endif()
