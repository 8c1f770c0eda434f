#pragma once

// The set-up the volume-drawing GL tests share: the data archive the build makes (shaders, textures, render
// schemes) mounted once per process, the shader and texture managers pointed at it and the scheme file opened;
// FreeShippedRendering (from a suite's TearDownTestSuite) lets them go, so that the next suite loads afresh.

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace TestSupport
{

inline ::testing::AssertionResult MountShippedData()
{
    static bool s_mounted = false;
    if (!s_mounted)
    {
        const boost::filesystem::path archive = boost::filesystem::path(TS_BINARY_DIR) / "data.qv";
        if (!QV::DataArchive::Mount(archive))
            return ::testing::AssertionFailure() << "cannot mount " << archive;
        s_mounted = true;
    }
    return ::testing::AssertionSuccess();
}

namespace ShippedRenderingDetail
{
inline bool s_loaded = false;
}

inline ::testing::AssertionResult LoadShippedRendering()
{
    if (ShippedRenderingDetail::s_loaded)
        return ::testing::AssertionSuccess();
    if (::testing::AssertionResult mounted = MountShippedData(); !mounted)
        return mounted;
    QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
    QV::TextureManager::GetInstance().SetResourcePath("Textures/");
    RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
    ShippedRenderingDetail::s_loaded = true;
    return ::testing::AssertionSuccess();
}

inline void FreeShippedRendering()
{
    RenderSchemes::Free();
    QV::ShaderManager::GetInstance().Release();
    QV::TextureManager::GetInstance().Clear();
    ShippedRenderingDetail::s_loaded = false;
}

} // namespace TestSupport
