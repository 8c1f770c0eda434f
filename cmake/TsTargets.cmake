# Helpers that keep the per-subsystem CMake files short.
#
# ts_subsystem(<target> DIRS <dir>... [FILES <file>...] [EXCLUDE <regex>] [DEPS <target-or-lib>...])
#   One static library per subsystem, from the .cpp files directly in the given folders under sources/, plus
#   single FILES (paths under sources/), minus the files whose path under sources/ matches EXCLUDE.
#   The libraries are position-independent with hidden visibility and are all linked into libtessaly.so.
#
# ts_test(<source> LIBS <lib>... [LABELS <label>...])
#   One GoogleTest program per test file; tests whose file name ends in GLTest.cpp get the label "gl".

set(TS_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/sources)
set_property(GLOBAL PROPERTY TS_SUBSYSTEMS "")

function(ts_subsystem target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS;DEPS;FILES" ${ARGN})
  set(srcs "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${TS_SOURCE_ROOT}/${dir}/*.cpp ${TS_SOURCE_ROOT}/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${TS_SOURCE_ROOT}/${ARG_EXCLUDE}")
  endif()
  foreach(file IN LISTS ARG_FILES)
    list(APPEND srcs ${TS_SOURCE_ROOT}/${file})
  endforeach()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${TS_SOURCE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TS_SUBSYSTEMS ${target})
endfunction()
