#include "Interface/VirtualDisplay/Wristwatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/Clock.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Scene/QVRenderProxy.h"
#include "Render/Scene/QVSceneNode.h"
#include "Support/ScratchFolder.h"

namespace
{
// A watch whose model is four bare digit nodes and two body nodes, with ten distinct textures, read at a wall
// time set on a manual clock (in UTC).
class WristwatchTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ::setenv("HOME", m_home.Path().c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (m_home / variable).c_str(), 1);
        QV::FileSystem::AddResourcesSearchPath(TS_SOURCE_DIR "/data");
        ConfigManager::LoadConfig();
        Platform::SetManualClockSource(&m_clock);
        m_watch = std::make_unique<Wristwatch>(nullptr);
        auto root = std::make_unique<QV::SceneNode>("root");
        for (const char* name : {"WatchBody", "WatchBody2", "segDisplay_0", "segDisplay_1", "segDisplay_2",
                                 "segDisplay_3"})
        {
            auto* node = new QV::SceneNode(name);
            node->m_renderProxies.push_back(std::make_shared<QV::RenderProxy>());
            root->AddChild(node);
        }
        for (int i = 0; i < 10; ++i)
            m_digits.push_back(std::make_shared<QV::Texture>());
        m_watch->Init(std::move(root), m_digits);
    }

    void TearDown() override { Platform::SetManualClockSource(nullptr); }

    void SetTime(int hour, int minute) { m_clock.SetWallOrigin(int64_t(hour) * 3600 + int64_t(minute) * 60); }

    // The digit each display node shows, -1 for the model's own texture.
    std::vector<int> Shown()
    {
        std::vector<int> shown;
        for (int n = 0; n < 4; ++n)
        {
            const QV::TexturePtr& texture =
                m_watch->GetModel()->FindNode("segDisplay_" + std::to_string(n))->m_renderProxies.front()->GetTexture();
            int digit = -1;
            for (int d = 0; d < 10; ++d)
                if (texture == m_digits[size_t(d)])
                    digit = d;
            shown.push_back(digit);
        }
        return shown;
    }

    // Clears the nodes' textures so that the next update shows which nodes it touched.
    void Forget()
    {
        for (int n = 0; n < 4; ++n)
            m_watch->GetModel()->FindNode("segDisplay_" + std::to_string(n))->m_renderProxies.front()->SetTexture(nullptr);
    }

    TestSupport::ScratchFolder m_home{"WristwatchTest"};
    Platform::ManualClockSource m_clock;
    std::vector<QV::TexturePtr> m_digits;
    std::unique_ptr<Wristwatch> m_watch;
};

TEST_F(WristwatchTest, DigitsFollowTheLocalTimeAndChangeOnlyWhenTheirDigitDoes)
{
    struct Step
    {
        int hour, minute;
        std::vector<int> touched; // after Forget: the digits the update wrote, -1 where it left the node
    };
    // Each step runs after the one before it; the nodes are cleared before every step but the first.
    const Step steps[] = {
        {9, 5, {0, 9, 0, 5}},     // first update: all four
        {9, 5, {-1, -1, -1, -1}}, // same minute: nothing
        {9, 59, {-1, -1, 5, 9}},  // minute tens and units
        {10, 0, {1, 0, 0, 0}},    // every node
        {10, 1, {-1, -1, -1, 1}}, // only the minute's units
        {11, 1, {-1, 1, -1, -1}}, // hour units only
        {0, 0, {0, 0, -1, 0}},    // midnight after 11:01: the minute's tens stay 0
        {23, 40, {2, 3, 4, 0}},
    };
    bool first = true;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.hour << ":" << step.minute);
        if (!first)
            Forget();
        first = false;
        SetTime(step.hour, step.minute);
        m_watch->Update();
        EXPECT_EQ(Shown(), step.touched);
    }
}

TEST_F(WristwatchTest, StartedAtMidnightShowsZerosAtOnce)
{
    SetTime(0, 0);
    m_watch->Update();
    EXPECT_EQ(Shown(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(WristwatchTest, BodyColoursAreSetOnInit)
{
    const glm::vec4 grey = m_watch->GetModel()->FindNode("WatchBody")->m_renderProxies.front()->GetColor();
    EXPECT_NEAR(grey.r, std::pow(0.3f, 2.2f), 1e-5f);
    EXPECT_EQ(grey.a, 1.0f);
    EXPECT_EQ(m_watch->GetModel()->FindNode("WatchBody2")->m_renderProxies.front()->GetColor(),
              glm::vec4(0, 0, 0, 1));
}

TEST_F(WristwatchTest, PlacementOffsetsPerDeviceAndWristHand)
{
    struct Case
    {
        int32_t device;
        bool primary;
        glm::vec3 offset;
    };
    const Case cases[] = {
        {0, true, {-0.03f, -0.02f, -0.01f}}, {0, false, {-0.03f, 0.02f, -0.01f}},
        {2, true, {-0.03f, -0.15f, 0.0f}},   {2, false, {-0.03f, 0.15f, -0.03f}},
        {3, true, {-0.03f, -0.05f, 0.0f}},   {3, false, {-0.03f, 0.05f, 0.0f}},
        {1, true, {-0.02f, -0.06f, 0.0f}},   {5, false, {-0.02f, 0.06f, 0.0f}},
        {-1, true, {-0.02f, -0.06f, 0.0f}}, // before any device is chosen
    };
    // A wrist turned a quarter about z and moved: the offset is taken in the wrist's own frame.
    const glm::mat4 wrist = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::radians(90.0f),
                                        glm::vec3(0, 0, 1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "device " << c.device << (c.primary ? " primary" : " secondary"));
        ConfigManager::SetBoolVariable("isPrimaryWristHand", c.primary);
        m_watch->SetDeviceType(c.device);
        m_watch->SetTransform(wrist);
        const glm::mat4 placed = m_watch->GetTransform();
        const glm::vec3 expected = glm::vec3(1, 2, 3) + glm::vec3(-c.offset.y, c.offset.x, c.offset.z);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(placed[3][k], expected[k], 1e-6f);
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(placed[k][r], wrist[k][r], 1e-6f); // rotation kept
        }
        EXPECT_EQ(placed, m_watch->GetModel()->GetWorldMatrix());
    }
}

TEST_F(WristwatchTest, UpdatesAndPlacesWithoutAModel)
{
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    Wristwatch watch(nullptr);
    watch.Init(nullptr, {});
    watch.Update();
    watch.Draw();
    watch.SetDeviceType(5);
    watch.SetTransform(glm::mat4(1.0f));
    EXPECT_EQ(watch.GetModel(), nullptr);
    EXPECT_EQ(watch.GetTransform()[3], glm::vec4(Wristwatch::GetWristOffset(5, false), 1.0f));
}
} // namespace
