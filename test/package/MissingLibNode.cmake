# Configures a small project that looks for libnode in an empty folder, as on
# a clone where scripts/install-deps.sh never ran (cmake -P, with MODULES the
# project's cmake folder and WORK a scratch folder): the configuration must
# fail with a message that says to run the script, not which cache variables
# are unset.
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/project")
file(WRITE "${WORK}/project/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.20)\n"
  "project(probe LANGUAGES NONE)\n"
  "list(APPEND CMAKE_MODULE_PATH \"${MODULES}\")\n"
  "find_package(LibNodeV8 REQUIRED)\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${WORK}/project" -B "${WORK}/build"
    "-DLIBNODE_ROOT=${WORK}/empty"
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
# CMake wraps long messages: compare the text with its line breaks as spaces.
string(REGEX REPLACE "[ \n]+" " " _said "${_err}")
if(_status EQUAL 0)
  message(FATAL_ERROR "configured without libnode:\n${_out}\n${_err}")
endif()
if(NOT _said MATCHES "run scripts/install-deps\\.sh")
  message(FATAL_ERROR "the error does not say to run scripts/install-deps.sh:\n${_err}")
endif()
if(_said MATCHES "LIBNODE_LIBRARY|LIBNODE_V8_INCLUDE_DIR")
  message(FATAL_ERROR "the error names internal variables:\n${_err}")
endif()
file(REMOVE_RECURSE "${WORK}")
