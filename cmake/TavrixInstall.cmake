# Where `cmake --install` puts tavrix (the GNUInstallDirs layout), how the
# installed programs find the V8 runtime, and which headers are installed.

set(TAVRIX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tavrix")
set(TAVRIX_INSTALL_JAVADIR "${CMAKE_INSTALL_DATADIR}/java")
# libnode goes into a folder of its own, so that it never stands in for a
# libnode of the system in the common library folder.
set(TAVRIX_INSTALL_RUNTIMEDIR "${CMAKE_INSTALL_LIBDIR}/tavrix")

# An installed binary in DIR (relative to the prefix) finds the runtime
# folder relative to its own place, so the prefix can move.
function(tavrix_set_install_rpath target dir)
  file(RELATIVE_PATH _up "${CMAKE_INSTALL_PREFIX}/${dir}"
       "${CMAKE_INSTALL_PREFIX}/${TAVRIX_INSTALL_RUNTIMEDIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_up}")
endfunction()

# Installs the given headers of src/tavrix and every tavrix header they
# include, directly or not, each under include/tavrix/ at its place in the
# tree. The list follows the sources: a header that gains an include of
# another tavrix header takes it along.
function(tavrix_install_headers)
  set(_base "${PROJECT_SOURCE_DIR}/src")
  set(_todo ${ARGN})
  list(TRANSFORM _todo PREPEND "tavrix/")
  set(_done "")
  while(_todo)
    list(POP_FRONT _todo _header)
    if(_header IN_LIST _done)
      continue()
    endif()
    if(NOT EXISTS "${_base}/${_header}")
      message(FATAL_ERROR "tavrix: public header ${_header} does not exist")
    endif()
    list(APPEND _done "${_header}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_base}/${_header}")
    file(STRINGS "${_base}/${_header}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"tavrix/")
    foreach(_line IN LISTS _includes)
      string(REGEX REPLACE ".*\"(tavrix/[^\"]+)\".*" "\\1" _included "${_line}")
      list(APPEND _todo "${_included}")
    endforeach()
  endwhile()
  foreach(_header IN LISTS _done)
    get_filename_component(_dir "${_header}" DIRECTORY)
    install(FILES "${_base}/${_header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${_dir}")
  endforeach()
endfunction()

# The V8 runtime (Debian's libnode, unpacked into the tree rather than
# installed system-wide): the library under its soname, and the link that a
# linker looks for.
function(tavrix_install_libnode)
  file(REAL_PATH "${LIBNODE_LIBRARY}" _file)
  set(_soname "${LIBNODE_SONAME}")
  set(_link "${PROJECT_BINARY_DIR}/libnode/libnode.so")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/libnode")
  file(CREATE_LINK "${_soname}" "${_link}" SYMBOLIC)
  install(FILES "${_file}" DESTINATION "${TAVRIX_INSTALL_RUNTIMEDIR}" RENAME "${_soname}")
  install(FILES "${_link}" DESTINATION "${TAVRIX_INSTALL_RUNTIMEDIR}")
endfunction()
