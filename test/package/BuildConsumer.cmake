# Builds and runs the consumer project (cmake -P). MODE "installed": installs
# BUILD_TREE into WORK/prefix, checks that no installed file names the source
# or build tree, runs an installed driver and (when JAVAC is given) checks
# the Java binding's documentation and runs the installed binding, builds the
# consumer with find_package and again with the compiler flags of
# pkg-config, and runs both. MODE "subdirectory":
# builds the consumer with SOURCE_TREE added as a subdirectory and runs it,
# then configures it once more as on a machine without a JDK.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    string(REPLACE ";" " " _line "${ARGN}")
    message(FATAL_ERROR "failed (${_status}): ${_line}")
  endif()
endfunction()

# Runs a program and checks its exit status and the last line it printed.
function(run_expecting last_line)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  string(STRIP "${_out}" _stripped)
  string(REGEX REPLACE ".*\n" "" _last "${_stripped}")
  message(STATUS "${ARGV1}: ${_last}")
  if(NOT _status EQUAL 0 OR NOT _last STREQUAL last_line)
    string(REPLACE ";" " " _line "${ARGN}")
    message(FATAL_ERROR "failed (${_status}): ${_line}\n${_out}\n${_err}")
  endif()
endfunction()

function(run_consumer program)
  run_expecting("consumer: reached 'done'" "${program}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(_configure ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/build"
  "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")

if(MODE STREQUAL "installed")
  set(_prefix "${WORK}/prefix")
  run(${CMAKE_COMMAND} --install "${BUILD_TREE}" --prefix "${_prefix}")

  # Nothing installed may point back into the trees it was built from.
  execute_process(COMMAND grep -rlF -e "${SOURCE_TREE}" -e "${BUILD_TREE}" "${_prefix}"
    OUTPUT_VARIABLE _leaks RESULT_VARIABLE _grep)
  if(_grep EQUAL 0)
    message(FATAL_ERROR "installed files name the source or build tree:\n${_leaks}")
  endif()

  # Installed programs find the V8 runtime inside the prefix.
  run_expecting("enter done: the run ends here"
    "${_prefix}/${BINDIR}/runonce" "${SOURCE_TREE}/samples/runonce.scxml")
  if(JAVAC)
    # The binding's API documentation comes with it.
    foreach(_page index.html org/tavrix/Interpreter.html org/tavrix/Event.html)
      if(NOT EXISTS "${_prefix}/${JAVADOCDIR}/${_page}")
        message(FATAL_ERROR "the Java binding's documentation lacks ${JAVADOCDIR}/${_page}")
      endif()
    endforeach()
    set(_jar "${_prefix}/${JAVADIR}/tavrix.jar")
    run("${JAVAC}" -d "${WORK}/java" -cp "${_jar}" "${CONSUMER}/java/InstalledBinding.java")
    run_expecting("binding: reached 'done'"
      "${JAVA}" -XX:-UsePerfData "-Djava.library.path=${_prefix}/${LIBDIR}"
      -cp "${_jar}:${WORK}/java" InstalledBinding "${CONSUMER}/java/waiting.scxml")
  endif()

  run(${_configure} "-DCMAKE_PREFIX_PATH=${_prefix}")
  run(${CMAKE_COMMAND} --build "${WORK}/build" -j ${JOBS})
  run_consumer("${WORK}/build/consumer")

  file(GLOB _pc "${_prefix}/lib*/pkgconfig/tavrix.pc" "${_prefix}/lib/*/pkgconfig/tavrix.pc")
  get_filename_component(_pcdir "${_pc}" DIRECTORY)
  run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${_pcdir}" sh -c
    "\"$0\" -std=c++17 -o \"$1\" \"$2\" $(pkg-config --cflags --libs tavrix)"
    "${CXX}" "${WORK}/consumer-pkgconfig" "${CONSUMER}/consumer.cpp")
  run_consumer("${WORK}/consumer-pkgconfig")
elseif(MODE STREQUAL "subdirectory")
  run(${_configure} "-DTAVRIX_SOURCE_TREE=${SOURCE_TREE}")
  # Inside another project tavrix builds neither its tests nor its binding.
  foreach(_dir test bench src/bindings/java)
    if(EXISTS "${WORK}/build/tavrix/${_dir}")
      message(FATAL_ERROR "tavrix/${_dir} is configured inside another project")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} --build "${WORK}/build" --target consumer -j ${JOBS})
  run_consumer("${WORK}/build/consumer")

  # Asked for the Java binding on a machine without a JDK, the configuration
  # still succeeds, without the binding, and says why in one message.
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/no-jdk"
      "-DTAVRIX_SOURCE_TREE=${SOURCE_TREE}" -DTAVRIX_BUILD_JAVA=ON
      -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  string(REGEX MATCHALL "no JDK 17" _notes "${_out}${_err}")
  list(LENGTH _notes _count)
  if(NOT _status EQUAL 0 OR NOT _count EQUAL 1 OR EXISTS "${WORK}/no-jdk/tavrix/src/bindings/java")
    message(FATAL_ERROR "configuring without a JDK (${_status}, ${_count} notes):\n${_out}\n${_err}")
  endif()
else()
  message(FATAL_ERROR "MODE must be installed or subdirectory")
endif()
