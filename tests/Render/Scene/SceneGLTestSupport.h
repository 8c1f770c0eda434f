#pragma once

// Scene GL tests: the data archive of the build mounted once per process, test-owned managers reading from it,
// and a small off-screen target (sRGB colour with depth) to draw into.

#include <boost/filesystem.hpp>

#include "GLTestSupport.h"
#include "Render/Materials/MaterialFactory.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"

namespace TestSupport
{

class SceneGLTest : public GLTest
{
protected:
    static constexpr int k_size = 64;

    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        static const bool mounted =
            QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        m_shaders.SetResourcePath("shaders/");
        m_textures.SetResourcePath("Textures/");
        ASSERT_EQ(m_target.Init(k_size, k_size, true, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, k_size, k_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
    }

    void TearDown() override
    {
        if (!IsSkipped())
        {
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            m_target.Release();
            m_textures.Clear();
            m_shaders.Release();
        }
        GLTest::TearDown();
    }

    Picture Read()
    {
        m_target.BindForRead();
        return ReadPixels(k_size, k_size);
    }

    QV::ShaderManager m_shaders;
    QV::TextureManager m_textures;
    QV::MaterialManager m_materials;
    QV::FBO m_target;
};

} // namespace TestSupport
