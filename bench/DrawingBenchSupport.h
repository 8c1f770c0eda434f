// What every drawing benchmark does before its set-up: a GL context of its own, current, with the build's data
// archive mounted and the shader and texture folders of that archive in use.
#pragma once

#include <boost/filesystem.hpp>

#include "Render/GL/QVGLContext.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace BenchSupport
{
// False when there is no GL or no data archive: the benchmark then skips its rows.
inline bool StartDrawing(QV::GLContext& context)
{
    if (!context.Create())
        return false;
    context.MakeCurrent();
    if (!QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv"))
        return false;
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    return true;
}
}  // namespace BenchSupport
