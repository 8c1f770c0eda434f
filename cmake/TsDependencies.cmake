# Every third-party library comes from a Debian package listed in scripts/packages.txt.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem regex)
find_package(glm REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
find_package(leveldb REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
find_package(DCMTK REQUIRED CONFIG)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(BLOSC REQUIRED IMPORTED_TARGET blosc)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(CURL 7.88 REQUIRED)
# nifticlib (libnifti2-dev): Debian's NIFTIConfig.cmake names /usr/lib/libnifti2.so.2.1.0, which the package
# installs under the multiarch folder, so find_package(NIFTI) fails; the library is found directly.
find_path(NIFTI_INCLUDE_DIR nifti2_io.h PATH_SUFFIXES nifti REQUIRED)
find_library(NIFTI2_LIBRARY nifti2 REQUIRED)
find_library(NIFTI_ZNZ_LIBRARY znz REQUIRED)
if(NOT TARGET NIFTI::nifti2)
  add_library(NIFTI::nifti2 UNKNOWN IMPORTED)
  set_target_properties(NIFTI::nifti2 PROPERTIES
    IMPORTED_LOCATION "${NIFTI2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NIFTI_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${NIFTI_ZNZ_LIBRARY};ZLIB::ZLIB;m")
endif()
# The GL layer (ts_render): GLFW for the context, libepoxy for every entry point, stb for pictures, tinygltf
# (Debian's shared build, which brings its own JSON and image code) for models.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
# The start-up splash window of the application shell draws with Xlib on its own connection.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(TINYOBJ REQUIRED IMPORTED_TARGET tinyobjloader)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_library(TINYGLTF_LIBRARY tinygltf REQUIRED)
find_path(TINYGLTF_INCLUDE_DIR tiny_gltf.h REQUIRED)
if(NOT TARGET TinyGLTF::tinygltf)
  add_library(TinyGLTF::tinygltf UNKNOWN IMPORTED)
  # The header includes its JSON library only for the implementation, which the shared library holds.
  set_target_properties(TinyGLTF::tinygltf PROPERTIES
    IMPORTED_LOCATION "${TINYGLTF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TINYGLTF_INCLUDE_DIR}"
    INTERFACE_COMPILE_DEFINITIONS "TINYGLTF_NO_INCLUDE_JSON;TINYGLTF_NO_INCLUDE_STB_IMAGE;TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE")
endif()
# HDF5 1.10 (the serial build): the Imaris-layout and TCF readers read from several threads at once and rely on
# the library serialising its calls, which only its thread-safe configuration does.
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${HDF5_INCLUDE_DIRS})
check_symbol_exists(H5_HAVE_THREADSAFE "H5pubconf.h" TS_HDF5_THREADSAFE)
unset(CMAKE_REQUIRED_INCLUDES)
if(NOT TS_HDF5_THREADSAFE)
  message(FATAL_ERROR "The HDF5 library is not built thread-safe (H5_HAVE_THREADSAFE); the HDF5 readers need it")
endif()
find_package(Freetype REQUIRED)
# Eigen 3.4 (libeigen3-dev, header-only): the singular value decomposition of the landmark fit.
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
# utfcpp is header-only (libutfcpp-dev).
find_path(UTFCPP_INCLUDE_DIR utf8.h REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# FFmpeg 5.1 (send/receive codec API): audio and video decoding, encoding, resampling, filter graphs and scaling.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale libavfilter)
# The engine's targets use ts_ffmpeg: on x86-64 the headers only, the libraries being loaded on first use
# (sources/Capture/VideoLibraries.cpp); elsewhere the libraries are linked as usual.
add_library(ts_ffmpeg INTERFACE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_include_directories(ts_ffmpeg INTERFACE ${FFMPEG_INCLUDE_DIRS})
  target_compile_options(ts_ffmpeg INTERFACE ${FFMPEG_CFLAGS_OTHER})
  target_link_libraries(ts_ffmpeg INTERFACE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(ts_ffmpeg INTERFACE PkgConfig::FFMPEG)
endif()
# The engine's targets use ts_graphics for GLFW, Xlib and libepoxy: on x86-64 the headers only, the libraries
# being loaded on first use through the module libtessaly_gl.so (sources/Platform/GraphicsLibraries.cpp);
# elsewhere the libraries are linked as usual. ts_graphics_libraries links them, for the programs (tests,
# benchmarks) whose own code calls them.
add_library(ts_graphics_libraries INTERFACE)
target_link_libraries(ts_graphics_libraries INTERFACE PkgConfig::GLFW PkgConfig::EPOXY PkgConfig::X11)
add_library(ts_graphics INTERFACE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_include_directories(ts_graphics INTERFACE ${GLFW_INCLUDE_DIRS} ${EPOXY_INCLUDE_DIRS} ${X11_INCLUDE_DIRS})
  target_compile_options(ts_graphics INTERFACE ${GLFW_CFLAGS_OTHER} ${EPOXY_CFLAGS_OTHER} ${X11_CFLAGS_OTHER})
  target_link_libraries(ts_graphics INTERFACE ${CMAKE_DL_LIBS})
else()
  target_link_libraries(ts_graphics INTERFACE ts_graphics_libraries)
endif()
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
# Speech to text and the voice-activity front end: only the module libtessaly_speech.so links it.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
# Debian's pocketsphinx.pc names /usr/include/sphinxbase, which no package holds (the headers are under the
# architecture's folder): the target takes only the folders that exist.
set(ts_pocketsphinx_includes "")
foreach(folder IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(EXISTS "${folder}")
    list(APPEND ts_pocketsphinx_includes "${folder}")
  endif()
endforeach()
add_library(ts_pocketsphinx INTERFACE)
target_include_directories(ts_pocketsphinx SYSTEM INTERFACE ${ts_pocketsphinx_includes})
target_link_libraries(ts_pocketsphinx INTERFACE ${POCKETSPHINX_LINK_LIBRARIES})
# NNG 1.5 (libnng-dev): the pair socket of the local control channel, over a Unix domain socket.
find_package(nng CONFIG REQUIRED)
# Open CASCADE 7.6 (libocct-*-dev): STEP files become meshes. Debian's OpenCASCADEConfig.cmake names the
# visualisation and application-framework toolkits, which those packages do not install, so it reports the
# package as not found; the toolkits used are found directly. Its headers (found by their bare names, one of
# them a "glext.h", and with a `Handle` macro) are given only to the files that use them, never to the
# subsystems' include paths.
find_path(OCCT_INCLUDE_DIR STEPControl_Reader.hxx PATH_SUFFIXES opencascade REQUIRED)
foreach(toolkit IN ITEMS TKernel TKMath TKG3d TKBRep TKTopAlgo TKMesh TKXSBase TKSTEP TKPrim)
  find_library(OCCT_${toolkit}_LIBRARY ${toolkit} REQUIRED)
  if(NOT TARGET OCCT::${toolkit})
    add_library(OCCT::${toolkit} UNKNOWN IMPORTED)
    set_target_properties(OCCT::${toolkit} PROPERTIES
      IMPORTED_LOCATION "${OCCT_${toolkit}_LIBRARY}")
  endif()
endforeach()
# Python 3.11 (python3-dev) and NumPy (python3-numpy): the embedded interpreter (the module libtessaly_python.so)
# and the script module built by SWIG 4.1 with its array conversions. Debian's Python packages belong to
# /usr/bin/python3, not to whichever python3 comes first on PATH.
if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter Development.Embed Development.Module NumPy)
# The script bindings: SWIG (swig) for Python and C#, the C# compiler and runtime (mono-mcs, mono-runtime) for
# their test program.
find_package(SWIG 4.1 COMPONENTS python csharp)
find_program(TS_MCS mcs)
find_program(TS_MONO mono)
