# Finds the V8 engine shipped inside Debian's libnode (Node 18, V8 10.x).
# Searches only LIBNODE_ROOT: other V8 headers on the machine (Node 20's under
# /usr/include/node) do not match libnode.so.108.
# Provides the imported target LibNodeV8::v8, LIBNODE_LIBRARY_DIR and
# LIBNODE_SONAME.

get_filename_component(_tavrix_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(LIBNODE_ROOT "${_tavrix_root}/third_party/libnode" CACHE PATH
    "Folder holding the unpacked libnode packages (usr/include, usr/lib)")
set(LIBNODE_SONAME libnode.so.108)

find_path(LIBNODE_V8_INCLUDE_DIR v8-version.h
  PATHS "${LIBNODE_ROOT}/usr/include/nodejs/deps/v8/include"
  NO_DEFAULT_PATH)
find_library(LIBNODE_LIBRARY NAMES ${LIBNODE_SONAME} node
  PATHS "${LIBNODE_ROOT}/usr/lib/x86_64-linux-gnu"
  NO_DEFAULT_PATH)

if(LIBNODE_V8_INCLUDE_DIR)
  file(STRINGS "${LIBNODE_V8_INCLUDE_DIR}/v8-version.h" _v8_major
       REGEX "^#define V8_MAJOR_VERSION [0-9]+")
  file(STRINGS "${LIBNODE_V8_INCLUDE_DIR}/v8-version.h" _v8_minor
       REGEX "^#define V8_MINOR_VERSION [0-9]+")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" LIBNODE_V8_VERSION_MAJOR "${_v8_major}")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" LIBNODE_V8_VERSION_MINOR "${_v8_minor}")
  set(LIBNODE_V8_VERSION "${LIBNODE_V8_VERSION_MAJOR}.${LIBNODE_V8_VERSION_MINOR}")
endif()

# A clone where the packages were never unpacked: say what to run, rather
# than which cache variables are unset.
if(NOT LIBNODE_LIBRARY OR NOT LIBNODE_V8_INCLUDE_DIR)
  set(LibNodeV8_FOUND FALSE)
  set(_libnode_missing "V8 (Debian's libnode 18) is not unpacked in ${LIBNODE_ROOT}: "
                       "run scripts/install-deps.sh from the top of the tavrix tree, "
                       "then configure again")
  if(LibNodeV8_FIND_REQUIRED)
    message(FATAL_ERROR ${_libnode_missing})
  elseif(NOT LibNodeV8_FIND_QUIETLY)
    message(STATUS ${_libnode_missing})
  endif()
  return()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibNodeV8
  REQUIRED_VARS LIBNODE_LIBRARY LIBNODE_V8_INCLUDE_DIR
  VERSION_VAR LIBNODE_V8_VERSION)

if(LibNodeV8_FOUND AND NOT LIBNODE_V8_VERSION_MAJOR STREQUAL "10")
  message(FATAL_ERROR "libnode's V8 is ${LIBNODE_V8_VERSION}; tavrix needs V8 10 "
                      "(run scripts/install-deps.sh)")
endif()

if(LibNodeV8_FOUND AND NOT TARGET LibNodeV8::v8)
  get_filename_component(LIBNODE_LIBRARY_DIR "${LIBNODE_LIBRARY}" DIRECTORY)
  add_library(LibNodeV8::v8 SHARED IMPORTED)
  # No compile definitions: Debian builds V8 without pointer compression.
  set_target_properties(LibNodeV8::v8 PROPERTIES
    IMPORTED_LOCATION "${LIBNODE_LIBRARY}"
    IMPORTED_NO_SONAME FALSE
    INTERFACE_INCLUDE_DIRECTORIES "${LIBNODE_V8_INCLUDE_DIR}")
endif()
