/*
 * Answers questions about the current OpenGL context, namely its version, extensions and pending
 * errors, so a context must be current on the calling thread for all but the error-name lookup.
 */
#include "Render/GL/QVGLUtils.h"

#include <cstring>

#include "Framework/QVAssert.h"

namespace QV
{

const char* GLErrorName(GLenum error)
{
    switch (error)
    {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    default: return "GL_UNKNOWN_ERROR";
    }
}

bool GLVersionAtLeast(int major, int minor)
{
    // libepoxy encodes the version as ten times major plus minor: 4.3 is 43, so a 3.3 context, 33,
    // fails a test for 4.3.
    return epoxy_gl_version() >= major * 10 + minor;
}

bool GLHasCompute()
{
    return GLVersionAtLeast(4, 3);
}

} // namespace QV

bool CheckExtension(const char* name)
{
    if (!name)
        return false;
    // Stays 0 if the query fails, and the search then ends with false.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (extension && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

int CheckGLError(bool log)
{
    // Stops at 64, so that result can mean errors are still queued.
    int drained = 0;
    // A lost context reports its error forever; the bound keeps the loop finite.
    for (GLenum error = glGetError(); error != GL_NO_ERROR && drained < 64; error = glGetError())
    {
        ++drained;
        if (log)
            Print(3, "%s", QV::GLErrorName(error));
    }
    return drained;
}
