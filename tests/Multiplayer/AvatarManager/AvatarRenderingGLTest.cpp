// Avatars drawn under Mesa: models written by the glTF library's writer, loaded through the cache, drawn with
// every emotion for each of the three kinds, compared with a reference picture; and what the drawing leaves
// of the GL state.

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "Multiplayer/AvatarManager/AvatarCache.h"
#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Render/GL/QVFBO.h"
#include "Framework/QVDataArchive.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/AvatarFixtures.h"

namespace fs = boost::filesystem;
using TestSupport::Picture;

namespace
{
const fs::path s_home = LoopbackTest::UseScratchHome();
constexpr const char* k_mark = "Marked Avatar Service";
constexpr int k_size = 64;

class AvatarRenderingGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        static const bool mounted = QV::DataArchive::Mount(fs::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        ConfigManager::SetStringVariable("avatarCopyrightMark", k_mark);
        ASSERT_EQ(m_target.Init(k_size, k_size, true, false, true, true), 0);
        m_camera.SetPerspective(40.0f, 1.0f);
        // In front of the head (its forward axis is -z), looking back at it.
        m_camera.m_position = glm::vec3(0.0f, 0.1f, -1.1f);
        m_camera.m_direction = glm::vec3(0.0f, 0.0f, 1.0f);
        m_camera.Update();
        m_manager = std::make_unique<AvatarManager>(
            AvatarHost{[] { return 1; }, [] { return 0xFFFFFFFEu; }, [] { return false; }, &m_world});
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_manager.reset();
            m_target.Release();
            glDisable(GL_DEPTH_TEST);
        }
        GLTest::TearDown();
    }

    // Caches the model as `name` and loads it for `slot`.
    void Load(int slot, const std::string& name, const TestSupport::AvatarFixture& fixture)
    {
        ASSERT_TRUE(AvatarCache::Write(name, TestSupport::MakeAvatarGlb(fixture)));
        m_manager->AddModel(slot, name);
        m_manager->WaitForBackgroundWork();
        m_manager->Update(0.0f);
        ASSERT_TRUE(m_manager->HasUserAvatar(slot));
    }
    Picture Draw(int slot, int emotion, float mouth)
    {
        m_target.Bind();
        glViewport(0, 0, k_size, k_size);
        // The background is cleared without encoding, like the avatar is drawn.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        m_manager->Draw(&m_camera, slot, glm::mat4(1.0f), mouth, Avatar::Emotion(emotion));
        m_target.BindForRead();
        return TestSupport::ReadPixels(k_size, k_size);
    }

    StateSync::WorldState m_world;
    std::unique_ptr<AvatarManager> m_manager;
    QV::FBO m_target;
    QV::Camera m_camera;
};

void Place(Picture& sheet, const Picture& tile, int column, int row)
{
    for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x)
            std::copy(tile.At(x, y), tile.At(x, y) + 4, sheet.At(column * tile.width + x, row * tile.height + y));
}
} // namespace

TEST_F(AvatarRenderingGLTest, EveryEmotionOfEveryKindMatchesTheReferenceFaces)
{
    TestSupport::AvatarFixture other;
    other.targets = 52;
    TestSupport::AvatarFixture seven;
    seven.targets = 7;
    seven.copyright = std::string("(c) ") + k_mark;
    TestSupport::AvatarFixture many = seven;
    many.targets = 52;
    Load(1, "other.1.glb", other);
    Load(2, "seven.1.glb", seven);
    Load(3, "many.1.glb", many);
    EXPECT_EQ(m_manager->GetModelKind("other.1.glb"), "2.1");
    EXPECT_EQ(m_manager->GetModelKind("seven.1.glb"), "2.0");
    EXPECT_EQ(m_manager->GetModelKind("many.1.glb"), "1.8");

    Picture sheet{6 * k_size, 3 * k_size, std::vector<unsigned char>(size_t(6 * k_size * 3 * k_size * 4), 0)};
    for (int kind = 0; kind < 3; ++kind)
        for (int emotion = 0; emotion <= 5; ++emotion)
        {
            SCOPED_TRACE(testing::Message() << "kind row " << kind << ", emotion " << emotion);
            const Picture face = Draw(1 + kind, emotion, 0.25f);
            // The drawing leaves sRGB writes on, whatever they were.
            EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
            Place(sheet, face, emotion, kind);
            // Party moves the face as happy; out-of-range emotions as neutral.
            if (emotion == Avatar::Party)
            {
                EXPECT_TRUE(face.rgba == Draw(1 + kind, Avatar::Happy, 0.25f).rgba);
            }
            if (emotion == Avatar::Neutral)
            {
                EXPECT_TRUE(face.rgba == Draw(1 + kind, 9, 0.25f).rgba);
                EXPECT_TRUE(face.rgba == Draw(1 + kind, -1, 0.25f).rgba);
            }
            // The hands quad (green, in front of the face) is never drawn.
            size_t green = 0;
            for (int p = 0; p < k_size * k_size; ++p)
                green += face.rgba[size_t(p) * 4 + 1] > 200 && face.rgba[size_t(p) * 4] < 60 ? 1 : 0;
            EXPECT_EQ(green, 0u);
        }
    EXPECT_TRUE(TestSupport::MatchesGolden(sheet, "avatar_emotions"));
}

TEST_F(AvatarRenderingGLTest, WithoutAModelNothingIsDrawnAndTheSrgbStateIsLeftAlone)
{
    const Picture empty = Draw(7, Avatar::Happy, 0.0f);
    EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    glEnable(GL_FRAMEBUFFER_SRGB);
    for (int p = 0; p < k_size * k_size; ++p)
        ASSERT_EQ(empty.At(p % k_size, p / k_size)[2], empty.At(0, 0)[2]);
    EXPECT_FALSE(m_manager->HasUserAvatar(-1));
    m_manager->Draw(&m_camera, -1, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
    EXPECT_FALSE(m_manager->HasUserAvatar(-1));
}

TEST_F(AvatarRenderingGLTest, AMaterialColourBecomesOneTexelInTheDisplayEncoding)
{
    // A pure red skin gives (255, 0, 0) and a mid-grey factor 0.5 gives 186 before the light; with sRGB off
    // the texel reaches the picture as it is, scaled by the light of a face seen head-on (1.0).
    TestSupport::AvatarFixture red;
    red.targets = 0;
    red.glasses = false;
    red.skin[0] = 1.0;
    red.skin[1] = 0.5;
    red.skin[2] = 0.0;
    Load(4, "red.1.glb", red);
    const Picture face = Draw(4, Avatar::Neutral, 0.0f);
    const unsigned char* cheek = face.At(k_size / 2 - 12, k_size / 2 + 4);
    EXPECT_NEAR(cheek[0], 255, 2);
    EXPECT_NEAR(cheek[1], 186, 2);
    EXPECT_NEAR(cheek[2], 0, 2);
}

TEST_F(AvatarRenderingGLTest, ABlinkClosesTheEyesAsTheInactiveFaceDoes)
{
    // The count-downs come from rand(): the manager draws one for the local user, the first draw of a slot the
    // next, so the same seed tells when the slot's first blink peaks.
    std::srand(11);
    m_manager = std::make_unique<AvatarManager>(
        AvatarHost{[] { return 1; }, [] { return 0xFFFFFFFEu; }, [] { return false; }, &m_world});
    std::srand(11);
    std::rand();
    const float start = float(std::rand()) * (1.0f / 32767.0f) + 5.0f;
    std::srand(11);
    std::rand();
    TestSupport::AvatarFixture seven;
    seven.targets = 7;
    seven.copyright = k_mark;
    Load(5, "blink.1.glb", seven);
    const Picture open = Draw(5, Avatar::Neutral, 0.0f);
    const Picture inactive = Draw(5, Avatar::Inactive, 0.0f);
    EXPECT_FALSE(open.rgba == inactive.rgba);
    // 0.2 s before the count-down ends the eyes are shut: neutral with closed eyes is the inactive face.
    m_manager->Update(start - 0.2f);
    EXPECT_TRUE(Draw(5, Avatar::Neutral, 0.0f).rgba == inactive.rgba);
    // After the blink the eyes are open again.
    m_manager->Update(0.25f);
    EXPECT_TRUE(Draw(5, Avatar::Neutral, 0.0f).rgba == open.rgba);
}

TEST_F(AvatarRenderingGLTest, OfTwoBlendedMeshesOnlyTheLastOneMetIsDrawnAfterTheOpaqueOnes)
{
    TestSupport::AvatarFixture both;
    both.targets = 0;
    both.visor = true;
    Load(6, "visor.1.glb", both);
    TestSupport::AvatarFixture glassesOnly = both;
    glassesOnly.visor = false;
    Load(7, "glasses.1.glb", glassesOnly);
    const Picture withVisor = Draw(6, Avatar::Neutral, 0.0f);
    const Picture withGlasses = Draw(7, Avatar::Neutral, 0.0f);
    // Rows of the glasses band (model y 0.72) and of the visor over the mouth (model y 0.58).
    const int glassesRow = k_size / 2 + 2;
    const int visorRow = k_size / 2 + 13;
    const unsigned char* band = withGlasses.At(k_size / 2 + 10, glassesRow);
    EXPECT_GT(int(band[2]), int(band[0])) << "the glasses are drawn when they are the only blended mesh";
    const unsigned char* skin = withVisor.At(k_size / 2 + 10, glassesRow);
    EXPECT_GT(int(skin[0]), int(skin[2])) << "the glasses, met first, are not drawn beside the visor";
    const unsigned char* visor = withVisor.At(k_size / 2 + 10, visorRow);
    EXPECT_GT(int(visor[2]), 100) << "the visor is drawn over the mouth";
}

TEST_F(AvatarRenderingGLTest, SparseTargetsMoveTheFaceAsDenseOnesAndIndicesOutsideAreSkipped)
{
    TestSupport::AvatarFixture dense;
    dense.targets = 7;
    dense.copyright = k_mark;
    TestSupport::AvatarFixture sparse = dense;
    sparse.sparse = true;
    TestSupport::AvatarFixture hostile = sparse;
    hostile.hostileIndex = 4000000; // far past the 20 vertices: written nowhere
    Load(1, "dense.1.glb", dense);
    Load(2, "sparse.1.glb", sparse);
    Load(3, "hostile.1.glb", hostile);
    for (int emotion = 0; emotion <= 5; ++emotion)
    {
        SCOPED_TRACE(emotion);
        const Picture expected = Draw(1, emotion, 0.5f);
        EXPECT_TRUE(Draw(2, emotion, 0.5f).rgba == expected.rgba);
        EXPECT_TRUE(Draw(3, emotion, 0.5f).rgba == expected.rgba);
    }
}
