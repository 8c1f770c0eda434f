# How the programs are linked. Each of the test and benchmark programs links most of the engine's static
# libraries, so without the settings below they took 13 GB of the build folder, and their links a seventh of a
# cold build's time.
#
# TS_LINKER: the linker passed as -fuse-ld=; empty (the default) takes lld, else mold, when the compiler can use
# it, and the compiler's default linker otherwise. lld and mold link these programs in a third of the default
# linker's CPU time.
#
# TS_SPLIT_DWARF: the debug information of every object stays in a .dwo file beside it (-gsplit-dwarf); the
# objects, libraries and programs keep the line tables and symbols, so backtraces, gdb and llvm-symbolizer still
# show files and lines (binutils' addr2line does not read split units; gdb reads the rest from the .dwo files of
# the build folder), but the links no longer copy the debug information of the whole engine into every
# program. Sanitizer and fuzz builds keep it in the objects, for the sanitizers' own symbolisation.

include(CheckLinkerFlag)
option(TS_SPLIT_DWARF "Keep debug information in .dwo files beside the objects" ON)

set(TS_LINKER "" CACHE STRING "Linker for -fuse-ld= (mold, lld, gold, bfd); empty: lld or mold when usable")
if(TS_LINKER)
  set(linker ${TS_LINKER})
else()
  set(linker "")
  foreach(candidate lld mold)
    check_linker_flag(CXX -fuse-ld=${candidate} TS_HAVE_LINKER_${candidate})
    if(TS_HAVE_LINKER_${candidate})
      set(linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(linker)
  add_link_options(-fuse-ld=${linker})
  message(STATUS "Linker: ${linker}")
endif()
if(linker STREQUAL "lld" AND TS_SPLIT_DWARF AND NOT TS_SANITIZE AND NOT TS_FUZZ)
  # An index of the names in the .dwo files: a debugger starts in a second instead of reading every .dwo file
  # first, and the name tables it replaces are dropped (a third smaller programs, for a fifth more link time).
  add_link_options(-Wl,--gdb-index)
endif()

if(TS_SPLIT_DWARF AND NOT TS_SANITIZE AND NOT TS_FUZZ)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>)
endif()

# The engine's modules (libtessaly_cad.so, beside libtessaly.so) are loaded by name from programs that link the
# engine's archives (the tests, the fuzz and benchmark programs): their run path in the build folder names that
# folder.
list(APPEND CMAKE_BUILD_RPATH ${PROJECT_BINARY_DIR}/sources)
