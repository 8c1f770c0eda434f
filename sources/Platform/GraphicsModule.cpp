// The engine module libtessaly_gl.so: the addresses of the window-system and GL functions the engine calls, and
// of libepoxy's GL entry-point variables, in the order of GraphicsLibraryFunctions.inc (GraphicsLibraries.h).
// Nothing else of the engine is linked here.

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's native-access header needs the XRandR headers for this one declaration (a Window is an XID).
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include "Platform/EngineModule.h"
#include "Platform/GraphicsModuleTable.h"

namespace
{
const GraphicsModuleTable k_graphicsTable = {{
#define TS_GRAPHICS_DATA(name) reinterpret_cast<const void*>(&name),
#define TS_GRAPHICS_FUNCTION(name) reinterpret_cast<const void*>(&name),
#include "Platform/GraphicsLibraryFunctions.inc"
#undef TS_GRAPHICS_FUNCTION
#undef TS_GRAPHICS_DATA
}};
}

TS_ENGINE_MODULE_ENTRY(ts_module_gl, GraphicsModuleTable, k_graphicsTable)
