// The flip menu over the wrist: how it grows as the palm turns up, when its items can be grabbed, and what each
// item's grab does (and refuses to do in mirror mode and demo mode), with a real Core and a test headset; the
// Podium item shows and flips the podium's visibility.

#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/PrimativeMeshRenderer.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DeviceSelector/VRSelector.h"
#include "GLTestSupport.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Framework/VRWorldTransform.h"
#include "Platform/VRRuntimes.h"
#include "Media/Presentations/Podium.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ShippedRendering.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/FlipMenu.h"

namespace
{
class FlipMenuHeadset final : public TestSupport::StubDevice
{
public:
    bool Init(int32_t, int32_t) override { return true; }
    int32_t CreateEyeBuffers() override { return 0; }
};

// A wrist pose at `position` whose palm faces up by `facing` (the cosine to the world's up axis).
glm::mat4 WristFacing(float facing, const glm::vec3& position = glm::vec3(0.2f, 1.1f, -0.3f))
{
    // The flipped frame's second axis is the wrist's -x: turning about y by asin(c) lifts it to c.
    glm::mat4 wrist = glm::rotate(glm::mat4(1.0f), std::asin(facing), glm::vec3(0, 1, 0));
    wrist[3] = glm::vec4(position, 1.0f);
    return wrist;
}

class FlipMenuGLTest : public TestSupport::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("FlipMenuGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The instanced spheres come from the shipped sphere model.
        ASSERT_TRUE(TestSupport::MountShippedData());
        // The private home's configuration file, so that saved settings can be read back.
        ConfigManager::LoadConfig();
        Platform::VRRuntimes::SetKind(Platform::VRRuntimes::Kind::NotAvailable);
        ConfigManager::SetBoolVariable("childWindow", false);
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("cutMesh", false);
        TestSupport::RecordSceneObjects();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), true);
        m_selector = m_core->GetVRSelector();
        ASSERT_NE(m_selector, nullptr);
        m_toolchain = std::make_shared<Toolchain>(m_core.get());
        m_selector->Init(m_core->GetEventManager(), m_core->GetMenuStateMachine(), m_toolchain);
        VRSelector::SetDeviceFactory(3, [](std::string&) { return std::make_shared<FlipMenuHeadset>(); });
        ASSERT_TRUE(m_selector->TrySetState(3));
        ASSERT_TRUE(m_selector->ShouldUseVirtualDisplay());
        // The room upright and unturned: the palm faces up along world z.
        m_core->GetVRWorldTransform()->SetRotation(glm::mat4(1.0f));
        m_core->GetVRWorldTransform()->SetAngle(0.0f);
        m_menu = std::make_unique<FlipMenu>(m_core.get());
        m_menu->RefreshGrabMove();
    }

    void TearDown() override
    {
        m_menu.reset();
        VRSelector::SetDeviceFactory(3, {});
        m_core.reset();
        Platform::VRRuntimes::ResetKind();
        TestSupport::GLTest::TearDown();
    }

    // Two frames: the grab points follow the facing flag of the frame before.
    void Hold(float facing)
    {
        m_menu->SetTransform(WristFacing(facing));
        m_menu->Update();
        m_menu->Update();
    }

    void Grab(const char* key) { m_menu->GetItem(key)->GetGrabPoint()->m_grabCallback(); }

    std::unique_ptr<Core> m_core;
    VRSelector* m_selector = nullptr;
    std::shared_ptr<Toolchain> m_toolchain;
    std::unique_ptr<FlipMenu> m_menu;
};

TEST_F(FlipMenuGLTest, ItemsGrowAsThePalmTurnsUp)
{
    struct Case
    {
        float facing;
        bool shown;
        float scale;
    };
    const Case cases[] = {{0.5f, false, 0}, {0.79f, false, 0}, {0.85f, true, 0.5f}, {0.9f, true, 1.0f}, {0.99f, true, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "facing " << c.facing);
        Hold(c.facing);
        EXPECT_NEAR(FlipMenu::FacingAmount(WristFacing(c.facing), glm::mat4(1.0f)), c.facing, 1e-5f);
        EXPECT_EQ(m_menu->IsFacing(), c.shown);
        for (const char* key : {"GrabMove", "Podium", "CutSurfaces", "Mute"})
        {
            FlipMenuItem* item = m_menu->GetItem(key);
            EXPECT_EQ(item->GetGrabPoint()->m_enabled, c.shown) << key;
            if (c.shown)
            {
                EXPECT_NEAR(glm::length(glm::vec3(item->GetRenderMatrix()[0])), c.scale, 1e-4f) << key;
            }
        }
    }
}

TEST_F(FlipMenuGLTest, DrawsOneSpherePerItemOnlyWhileShown)
{
    PrimativeMeshRenderer* spheres = m_core->GetInstancedMeshRenderer();
    ASSERT_NE(spheres, nullptr);
    const struct
    {
        float facing;
        bool enabled;
        size_t spheres;
    } cases[] = {{0.5f, true, 0}, {1.0f, false, 0}, {1.0f, true, 4}};
    for (const auto& c : cases)
    {
        m_menu->SetEnabled(c.enabled);
        Hold(c.facing);
        spheres->Clear();
        m_menu->Draw(nullptr);
        EXPECT_EQ(spheres->GetInstanceCount(), c.spheres) << c.facing << " " << c.enabled;
    }
    spheres->Clear();
}

TEST_F(FlipMenuGLTest, ItemsSitInACrossAroundTheWrist)
{
    const glm::vec3 wristAt(0.2f, 1.1f, -0.3f);
    m_menu->SetTransform(WristFacing(1.0f, wristAt));
    m_menu->Update();
    // Palm straight up: the offsets turn with the flipped wrist frame (r) and the cross is lifted 0.031 above
    // the wrist, along the world's up axis.
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 1, 0)) *
                        glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1)) *
                        glm::rotate(glm::mat4(1.0f), glm::pi<float>(), glm::vec3(0, 1, 0));
    const struct
    {
        const char* key;
        glm::vec3 offset;
    } cases[] = {{"GrabMove", {0, 0, -0.1f}}, {"Podium", {0, 0, 0.1f}}, {"CutSurfaces", {0.1f, 0, 0}},
                 {"Mute", {-0.1f, 0, 0}}};
    for (const auto& c : cases)
    {
        const glm::vec3 expected = glm::vec3(r * glm::vec4(c.offset, 0)) + wristAt + glm::vec3(0, 0, 0.031f);
        const glm::vec3 at = m_menu->GetItem(c.key)->GetGrabPoint()->m_position;
        EXPECT_NEAR(glm::distance(at, expected), 0.0f, 1e-5f) << c.key;
        EXPECT_NEAR(at.z, wristAt.z + 0.031f, 1e-5f) << c.key; // all on the plane above the palm
    }
    EXPECT_FLOAT_EQ(m_menu->GetItem("Mute")->GetGrabPoint()->GetRadius(), 0.045f);
}

TEST_F(FlipMenuGLTest, HiddenWhenDisabledOrWithoutAHeadset)
{
    Hold(1.0f);
    ASSERT_TRUE(m_menu->IsFacing());
    m_menu->SetEnabled(false);
    Hold(1.0f);
    EXPECT_FALSE(m_menu->IsFacing());
    EXPECT_FALSE(m_menu->GetItem("Mute")->GetGrabPoint()->m_enabled);

    m_menu->SetEnabled(true);
    Hold(1.0f);
    ASSERT_TRUE(m_menu->IsFacing());
    ASSERT_TRUE(m_selector->TrySetState(0));
    Hold(1.0f);
    EXPECT_FALSE(m_menu->IsFacing());
    EXPECT_FALSE(m_menu->GetItem("GrabMove")->GetGrabPoint()->m_enabled);
}

TEST_F(FlipMenuGLTest, GrabsToggleAndTheirGuardsHold)
{
    const glm::vec3 off(0.235f), on(0.87f, 0.70f, 0.34f), red(1, 0, 0);
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    ASSERT_NE(client, nullptr);

    // Grab-to-move toggles, but not while mirror mode is on.
    Grab("GrabMove");
    EXPECT_TRUE(m_menu->IsGrabToMove());
    EXPECT_EQ(m_menu->GetItem("GrabMove")->GetColor(), on);
    client->UpdateIsMirrorModeEnabled(true);
    ASSERT_TRUE(m_core->GetWorldState()->IsMirrorModeEnabled());
    Grab("GrabMove");
    EXPECT_TRUE(m_menu->IsGrabToMove());
    m_menu->RefreshGrabMove();
    EXPECT_FALSE(m_menu->GetItem("GrabMove")->GetState()); // shown off while mirroring
    client->UpdateIsMirrorModeEnabled(false);
    Grab("GrabMove");
    EXPECT_FALSE(m_menu->IsGrabToMove());
    EXPECT_EQ(m_menu->GetItem("GrabMove")->GetColor(), off);

    // Mute toggles the client's microphone, not in demo mode; its colour follows the client every frame.
    ConfigManager::SetBoolVariable("demoMode", true);
    Grab("Mute");
    EXPECT_FALSE(client->GetIsMuted());
    ConfigManager::SetBoolVariable("demoMode", false);
    Grab("Mute");
    EXPECT_TRUE(client->GetIsMuted());
    EXPECT_TRUE(m_menu->GetItem("Mute")->GetState());
    EXPECT_EQ(m_menu->GetItem("Mute")->GetColor(), red);
    client->SetIsMuted(false);
    m_menu->Update();
    EXPECT_EQ(m_menu->GetItem("Mute")->GetColor(), off);
    EXPECT_TRUE(m_menu->GetItem("Mute")->GetState()); // the flag only moves with the item's own grab

    // Cut surfaces writes and saves the setting outside a room too.
    Grab("CutSurfaces");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("cutMesh"));
    EXPECT_EQ(m_menu->GetItem("CutSurfaces")->GetColor(), on);
    ConfigManager::LoadConfig();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("cutMesh"));
    ConfigManager::SetBoolVariable("cutMesh", false);
    m_menu->Update();
    EXPECT_FALSE(m_menu->GetItem("CutSurfaces")->GetState());

    // The podium's own button sets its item; unknown keys change nothing.
    m_menu->SetItemState("Podium", true);
    EXPECT_EQ(m_menu->GetItem("Podium")->GetColor(), on);
    m_menu->SetItemState("Nothing", true);
    EXPECT_EQ(m_menu->GetItem("Nothing"), nullptr);
}

// The Podium item shows the podium's visibility: as it is when the menu is made, after the item's own grab (which
// flips the podium), and each frame after whoever else changed it; without a podium it shows hidden.
TEST_F(FlipMenuGLTest, ThePodiumItemShowsAndTogglesThePodium)
{
    const glm::vec3 off(0.235f), on(0.87f, 0.70f, 0.34f);
    Podium* podium = m_core->GetPodium();
    ASSERT_NE(podium, nullptr);
    ASSERT_FALSE(podium->GetIsVisible()); // hidden at start

    for (bool visible : {true, false})
    {
        podium->SetIsVisible(visible);
        FlipMenu made(m_core.get());
        EXPECT_EQ(made.GetItem("Podium")->GetState(), visible);
        EXPECT_EQ(made.GetItem("Podium")->GetColor(), visible ? on : off);
    }

    enum class Step
    {
        Grab,          // the item's own grab
        ShowElsewhere, // the voice command or the podium's button, then a frame
        HideElsewhere,
        ItemOnly,      // the item set on while the podium stays hidden, then a frame
    };
    const struct
    {
        Step step;
        bool visible; // the podium and the item after the step
    } steps[] = {{Step::Grab, true},          {Step::Grab, false},           {Step::ShowElsewhere, true},
                 {Step::Grab, false},         {Step::ItemOnly, false},       {Step::Grab, true},
                 {Step::HideElsewhere, false}};
    podium->SetIsVisible(false);
    m_menu->Update();
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        switch (s.step)
        {
        case Step::Grab:
            Grab("Podium");
            break;
        case Step::ShowElsewhere:
        case Step::HideElsewhere:
            podium->SetIsVisible(s.step == Step::ShowElsewhere);
            m_menu->Update();
            break;
        case Step::ItemOnly:
            m_menu->SetItemState("Podium", true);
            m_menu->Update();
            break;
        }
        EXPECT_EQ(podium->GetIsVisible(), s.visible);
        EXPECT_EQ(m_menu->GetItem("Podium")->GetState(), s.visible);
        EXPECT_EQ(m_menu->GetItem("Podium")->GetColor(), s.visible ? on : off);
    }

    // A Core without graphics has no podium: the item stays hidden whatever is grabbed or set. (The test's own
    // Core goes first: the two would share the libraries' stores.)
    m_menu.reset();
    m_core.reset();
    Core bare(glm::tvec2<int>(96, 96), false);
    ASSERT_EQ(bare.GetPodium(), nullptr);
    FlipMenu menu(&bare);
    EXPECT_FALSE(menu.GetItem("Podium")->GetState());
    menu.GetItem("Podium")->GetGrabPoint()->m_grabCallback();
    EXPECT_FALSE(menu.GetItem("Podium")->GetState());
    EXPECT_EQ(menu.GetItem("Podium")->GetColor(), off);
    menu.SetItemState("Podium", true);
    menu.Update();
    EXPECT_FALSE(menu.GetItem("Podium")->GetState());
    EXPECT_EQ(menu.GetItem("Podium")->GetColor(), off);
}
} // namespace
