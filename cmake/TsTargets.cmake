# Helpers that keep the per-subsystem CMake files short.
#
# ts_subsystem(<target> DIRS <dir>... [FILES <file>...] [EXCLUDE <regex>] [DEPS <target-or-lib>...])
#   One static library per subsystem, from the .cpp files directly in the given folders under sources/, plus
#   single FILES (paths under sources/), minus the files whose path under sources/ matches EXCLUDE.
#   The libraries are position-independent with hidden visibility and are all linked into libtessaly.so.
#   With TS_UNITY (the default) a library's files are compiled in batches of TS_UNITY_BATCH files, one
#   translation unit a batch, which span its folders (TS_UNITY_GROUPING); a file-local name (in an anonymous
#   namespace, static) is therefore named for its file where another file of the library has it too. Files that
#   cannot share a unit with others carry SKIP_UNITY_BUILD_INCLUSION
#   (sources/CMakeLists.txt lists them with the reason), and files with compile options of their own are
#   compiled alone anyway.
#
# ts_test(<source> LIBS <lib>... [LABELS <label>...])
#   One GoogleTest program per test file; tests whose file name ends in GLTest.cpp get the label "gl".

set(TS_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/sources)

# Unity builds: the headers a batch shares are parsed and their inline code compiled once. -DTS_UNITY=OFF
# compiles every file alone (e.g. to check that a new file includes what it uses).
option(TS_UNITY "Compile the files of a target in batches (unity build)" ON)
set(TS_UNITY_BATCH 16 CACHE STRING "Files per batch of a unity build")
set(TS_UNITY_GROUPING target CACHE STRING "Files that share a unity batch: folder (of the same folder) or target (any)")
# With TS_UNITY_GROUPING "target": folders (under sources/) whose files keep batches of their own folder, of 16 files
# whatever TS_UNITY_BATCH is, as with "folder". They are the folders other work is changing now, whose file-local
# names have not been made distinct from those of the rest of their target; a folder leaves the list once its
# names are its own.
set(TS_UNITY_OWN_FOLDERS
  Import/Readers/TIFF Import/Readers/DICOM Import/Conversion
  ProjectFileIO Import/Foreign Tables/MultivariateData
  Meshes/MeshManager Meshes/MeshSet Interface/VirtualDisplay)
set_property(GLOBAL PROPERTY TS_SUBSYSTEMS "")

# ts_unity_chunks(<prefix> <file>...): sets UNITY_GROUP on the files, in chunks of at most TS_UNITY_BATCH files
# filled evenly, named <prefix>_<n>.
function(ts_unity_chunks prefix)
  list(LENGTH ARGN count)
  math(EXPR chunks "(${count} + ${TS_UNITY_BATCH} - 1) / ${TS_UNITY_BATCH}")
  math(EXPR size "(${count} + ${chunks} - 1) / ${chunks}")
  set(i 0)
  foreach(file IN LISTS ARGN)
    math(EXPR chunk "${i} / ${size}")
    set_source_files_properties(${file} PROPERTIES UNITY_GROUP ${prefix}_${chunk})
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# ts_unity_folder_groups(<prefix> <file>...): batches of the files of one folder each; the files that are alone in
# their folder share batches with each other. A file added to a folder changes only that folder's batches.
function(ts_unity_folder_groups prefix)
  set(folders "")
  foreach(file IN LISTS ARGN)
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND folders ${dir})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(singles "")
  set(n 0)
  foreach(dir IN LISTS folders)
    set(inDir "")
    foreach(file IN LISTS ARGN)
      get_filename_component(fileDir ${file} DIRECTORY)
      if(fileDir STREQUAL dir)
        list(APPEND inDir ${file})
      endif()
    endforeach()
    list(LENGTH inDir count)
    if(count LESS 2)
      list(APPEND singles ${inDir})
    else()
      ts_unity_chunks(${prefix}_${n} ${inDir})
      math(EXPR n "${n} + 1")
    endif()
  endforeach()
  if(singles)
    ts_unity_chunks(${prefix}_singles ${singles})
  endif()
endfunction()

# ts_unity_groups(<target> <file>...): the unity batches of a target's files. With TS_UNITY_GROUPING "target" the
# files of all the target's folders share batches, folder after folder, except those under the folders of
# TS_UNITY_OWN_FOLDERS, which keep batches of their own folder; with "folder" every folder keeps its own.
function(ts_unity_groups target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${TS_UNITY} UNITY_BUILD_MODE GROUP)
  if(NOT TS_UNITY_GROUPING STREQUAL "target")
    ts_unity_folder_groups(${target} ${ARGN})
    return()
  endif()
  set(shared "")
  set(own "")
  foreach(file IN LISTS ARGN)
    file(RELATIVE_PATH rel ${TS_SOURCE_ROOT} ${file})
    get_filename_component(dir ${rel} DIRECTORY)
    if(dir IN_LIST TS_UNITY_OWN_FOLDERS)
      list(APPEND own ${file})
    else()
      list(APPEND shared ${file})
    endif()
  endforeach()
  if(shared)
    ts_unity_chunks(${target} ${shared})
  endif()
  if(own)
    set(TS_UNITY_BATCH 16)
    ts_unity_folder_groups(${target}_own ${own})
  endif()
endfunction()

# The standard and library headers most of the engine's files include are precompiled once (ts_lib_pch) for every
# subsystem library: parsing them was about a tenth of each library batch's compile time. Every library compiles
# with what the precompiled header needs (ts_lib_common), so that GCC can use it everywhere; a file with compile
# options of its own (the -O3 voxel loops) parses the headers itself. -DTS_LIB_PCH=OFF leaves it out.
option(TS_LIB_PCH "Precompile the common headers of the subsystem libraries" ON)
add_library(ts_lib_common INTERFACE)
target_link_libraries(ts_lib_common INTERFACE glm::glm Boost::filesystem PkgConfig::JSONCPP ts_graphics)
if(TS_LIB_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # In a precompiled header g++ 12 no longer treats the standard headers as system headers, and then shows its
  # false out-of-bounds reports from inside std::string (fixed in g++ 13).
  target_compile_options(ts_lib_common INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(TS_LIB_PCH)
  add_library(ts_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(ts_lib_pch PRIVATE ts_lib_common)
  target_precompile_headers(ts_lib_pch PRIVATE
    <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <unordered_map> <vector>
    <glm/glm.hpp> <glm/gtc/matrix_transform.hpp> <glm/gtc/quaternion.hpp> <glm/gtc/type_ptr.hpp>
    <boost/filesystem.hpp> <json/json.h> <epoxy/gl.h>)
endif()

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
  ts_unity_groups(${target} ${srcs})
  target_include_directories(${target} PUBLIC ${TS_SOURCE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_link_libraries(${target} PRIVATE ts_lib_common)
  if(TS_LIB_PCH)
    target_precompile_headers(${target} REUSE_FROM ts_lib_pch)
  endif()
  set_property(GLOBAL APPEND PROPERTY TS_SUBSYSTEMS ${target})
endfunction()

# The reader folders (sources/Import/Readers/<Folder>/) in `out` and in the global property
# TS_READER_DIRS, relative to sources/. A folder whose
# <Folder>Format.h declares a function Register...(ReaderRegistry& registry) and the constant k_<Folder>Rank
# registers a format: the list of those headers, functions and ranks is written to
# <build>/generated/Import/Readers/ReaderFolders.inc, which the registry includes. Ranks must differ.
set(TS_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
function(ts_reader_folders out)
  set(root ${TS_SOURCE_ROOT}/Import/Readers)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
  file(GLOB headers CONFIGURE_DEPENDS ${root}/*/*Format.h)
  set(dirs "")
  set(includes "")
  set(rows "")
  set(ranks "")
  foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY ${entry})
      continue()
    endif()
    get_filename_component(folder ${entry} NAME)
    list(APPEND dirs Import/Readers/${folder})
    set(header ${entry}/${folder}Format.h)
    if(NOT EXISTS ${header})
      continue()
    endif()
    file(READ ${header} text)
    string(REGEX MATCH "void (Register[A-Za-z0-9_]+)\\(ReaderRegistry& registry\\);" found "${text}")
    set(function ${CMAKE_MATCH_1})
    string(REGEX MATCH "inline constexpr int k_${folder}Rank = ([0-9]+);" found "${text}")
    set(rank ${CMAKE_MATCH_1})
    if(NOT function OR NOT rank)
      message(FATAL_ERROR "${header}: a reader folder's format header declares its Register function and k_${folder}Rank")
    endif()
    if(rank IN_LIST ranks)
      message(FATAL_ERROR "${header}: rank ${rank} is taken by another reader folder")
    endif()
    list(APPEND ranks ${rank})
    string(APPEND includes "#include \"Import/Readers/${folder}/${folder}Format.h\"\n")
    string(APPEND rows "    {k_${folder}Rank, &${function}},\n")
  endforeach()
  set(text "// Made by the build from the reader folders; edit the folders, not this file.\n${includes}\n")
  string(APPEND text "static const ReaderFolder k_readerFolders[] = {\n${rows}};\n")
  file(CONFIGURE OUTPUT ${TS_GENERATED_DIR}/Import/Readers/ReaderFolders.inc CONTENT "${text}" @ONLY)
  set(${out} ${dirs} PARENT_SCOPE)
  set_property(GLOBAL PROPERTY TS_READER_DIRS ${dirs})
endfunction()

# ts_module(<target> FILES <file>... LIBS <lib>...)
#   An engine module: lib<target>.so beside libtessaly.so, holding the calls of a heavy outside library (LIBS),
#   which the engine opens on first use (Platform/EngineModule.h) instead of linking that library. FILES are
#   paths under sources/. It is built with the engine's flags (sanitizers included) and is a dependency of every
#   subsystem that names it in TS_MODULES, so that whatever links that subsystem finds it built.
function(ts_module target)
  cmake_parse_arguments(ARG "" "" "FILES;LIBS" ${ARGN})
  set(srcs "")
  foreach(file IN LISTS ARG_FILES)
    list(APPEND srcs ${TS_SOURCE_ROOT}/${file})
  endforeach()
  add_library(${target} MODULE ${srcs})
  target_include_directories(${target} PRIVATE ${TS_SOURCE_ROOT})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # A fuzz build's module leaves the sanitizer runtime to the program that loads it (clang links none into
  # modules).
  if(NOT TS_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY TS_MODULES ${target})
endfunction()

# ts_headers_of(<name> <imported target>): an interface target <name> with only the include folders and
# definitions of the imported target, for the engine's files that use a module's library through its table.
function(ts_headers_of name imported)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_COMPILE_OPTIONS>)
endfunction()
