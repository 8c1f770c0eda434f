// Linked into every test program: settings of the test process made before any test runs.
#include <cstdlib>

namespace
{
// Mesa keeps the programs it compiled for llvmpipe in one folder of the build, shared by all test processes and
// the programs they start. The tests' private home folders would otherwise give every process an empty cache,
// and compiling the engine's programs is most of the time of a test that starts the application. A folder set by
// the caller is kept.
const bool s_sharedShaderCache = ::setenv("MESA_SHADER_CACHE_DIR", TS_BINARY_DIR "/mesa-shader-cache", 0) == 0;
}
