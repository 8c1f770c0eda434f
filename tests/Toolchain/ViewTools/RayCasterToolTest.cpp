// The ray-caster tool over the tool kit with a project without files: the width snap, the distance limits, the
// anatomical lock and its flip, the cast, reset and save by the room's client state, and the menu page's
// readouts, switches and cross-hand refresh.

#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIDoubleSlider.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/ClientRecording.h"
#include "Support/RecordingTransport.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolLogic.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolMenuHandler.h"

namespace RayCasterToolTestLocal
{
using Button = QV::VR::IController::Button;

const char* const k_rayTools = R"(<tools>
  <tool name="None" order="0"><component class="DefaultToolScene"/></tool>
  <tool name="RayCasterTool" order="1">
    <component class="RayCasterToolLogic" inputmode="queue" priority="20"/>
    <component class="RayCasterToolMenuHandler" inputmode="queue" priority="15"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
  </tool>
</tools>)";

class RayCasterToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("RayCasterToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "RayCasterTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(k_rayTools);
        m_kit->AssignControllers();
        m_kit->Project();
    }
    RayCasterToolLogic& Logic(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<RayCasterToolLogic>();
    }
    RayCasterToolMenuHandler& Page(bool right = true)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<RayCasterToolMenuHandler>();
    }
    RayCaster& Caster() { return *m_kit->Project().GetRayCaster(); }
    void Trigger()
    {
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    template <class T>
    static T* Element(std::unique_ptr<QV::GUIElement>& root, const char* name)
    {
        auto* element = dynamic_cast<T*>(root ? root->GetElement(name) : nullptr);
        EXPECT_TRUE(element) << name;
        return element;
    }
    static std::string Text(std::unique_ptr<QV::GUIElement>& root, const char* name)
    {
        const auto* label = Element<QV::GUILabel>(root, name);
        return label ? label->GetText() : std::string();
    }
    static QV::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        action.adjusting = false;
        return action;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
};

TEST_F(RayCasterToolTest, TheWidthSnapsToTheNearestWholeVoxelAndNeverBelowOne)
{
    struct Case
    {
        float requested;
        double voxel;
        float snapped;
    };
    for (const Case& c : {Case{0.024f, 0.01, 0.02f}, Case{0.026f, 0.01, 0.03f}, Case{0.004f, 0.01, 0.01f},
                          Case{0.01f, 0.01, 0.01f}, Case{0.05f, 0.015625, 0.046875f},
                          // A volume without a voxel size has nothing to snap to: the width stays.
                          Case{0.024f, 0.0, 0.024f}, Case{0.024f, -1.0, 0.024f}})
    {
        SCOPED_TRACE(testing::Message() << c.requested << " over " << c.voxel);
        EXPECT_NEAR(RayCasterToolLogic::SnapToVoxels(c.requested, c.voxel), c.snapped, 1e-6f);
    }
    // The project without files has no extent: the menu's width is kept as asked; without a project nothing
    // changes.
    Logic().SetBoxScale(0.024f);
    EXPECT_FLOAT_EQ(Logic().GetBoxScale(), 0.024f);
    Logic().SetBoxScale(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(Logic().GetBoxScale(), 0.024f) << "a width that is no number is refused";
    m_kit->CloseProject();
    Logic().SetBoxScale(0.05f);
    EXPECT_FLOAT_EQ(Logic().GetBoxScale(), 0.024f);
}

TEST_F(RayCasterToolTest, TheDistanceChangesEveryFrameWithinItsLimitsAndStopsAtOnce)
{
    RayCasterToolLogic& logic = Logic();
    m_kit->Frame();
    EXPECT_FLOAT_EQ(logic.GetMaxDistance(), 0.08f);
    logic.StartIncreasing();
    for (int frame = 0; frame < 200; ++frame)
        m_kit->Frame();
    EXPECT_FLOAT_EQ(logic.GetMaxDistance(), 0.5f) << "held at the upper limit";
    logic.StartDecreasing();
    m_kit->Frame();
    EXPECT_NEAR(logic.GetMaxDistance(), 0.4975f, 1e-6f);
    logic.StartIncreasing();
    m_kit->Frame();
    EXPECT_FLOAT_EQ(logic.GetMaxDistance(), 0.5f) << "0.4975 reaches the limit in one frame";
    logic.StartDecreasing();
    for (int frame = 0; frame < 300; ++frame)
        m_kit->Frame();
    EXPECT_NEAR(logic.GetMaxDistance(), 0.0025f, 1e-6f) << "held at the lower limit";
    logic.StopChanging();
    logic.StartIncreasing();
    m_kit->Frame();
    logic.StopChanging();
    const float stopped = logic.GetMaxDistance();
    m_kit->Frame();
    EXPECT_FLOAT_EQ(logic.GetMaxDistance(), stopped);

    // The radial buttons carry the actions: Up and Down start on entering and stop on leaving and on a click.
    RadialMenuComponent* radial = m_kit->GetActiveTool(true)->GetRadialMenu();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetButtonLabel(RadialUp), "Increase Max Distance");
    EXPECT_EQ(radial->GetButtonLabel(RadialDown), "Decrease Max Distance");
    EXPECT_EQ(radial->GetButtonLabel(RadialLeft), "Reset Ray Caster");
    EXPECT_EQ(radial->GetButtonLabel(RadialRight), "Save Active Site");
    for (int32_t direction : {int32_t(RadialUp), int32_t(RadialDown)})
        for (int32_t kind : {int32_t(RadialEnter), int32_t(RadialLeave), int32_t(RadialActivate)})
            EXPECT_TRUE(radial->HasCallback(direction, kind)) << direction << " " << kind;
    EXPECT_FALSE(radial->HasCallback(RadialLeft, RadialEnter));
    EXPECT_TRUE(radial->HasCallback(RadialLeft, RadialActivate));
    EXPECT_TRUE(radial->HasCallback(RadialRight, RadialActivate));
}

TEST_F(RayCasterToolTest, TheBoxHangsUnderTheControllerAndALockedBoxTurnsOverAgainstItsAxis)
{
    RayCasterToolLogic& logic = Logic();
    TestSupport::ScriptedController& hand = m_kit->Controller(true);
    hand.SetPose({0.1f, 0.2f, -0.3f});
    m_kit->Frame();
    // Unlocked, in a project whose object space is the room's: the box is the local box at the controller, scaled
    // by the project's scale over its default scale.
    const ITransformation& placement = *m_kit->Project().GetTransformation();
    ASSERT_EQ(placement.GetCorrectedITransform(), glm::mat4(1.0f));
    const float k = placement.GetScale() / placement.GetDefaultScaleFactor();
    const glm::mat4 box = logic.GetBoxTransform();
    const glm::vec3 top(box * glm::vec4(0.0f, 1.0f, 1.0f, 1.0f));
    const glm::vec3 farEnd(box * glm::vec4(0.0f, -1.0f, 1.0f, 1.0f));
    const glm::vec3 forward(box * glm::vec4(0.0f, 1.0f, -1.0f, 1.0f));
    EXPECT_LT(glm::distance(top, glm::vec3(0.1f, 0.2f, -0.3f)), 1e-5f) << "the rays start at the controller";
    EXPECT_LT(glm::distance(farEnd, glm::vec3(0.1f, 0.2f - 0.16f * k, -0.3f)), 1e-5f) << "2 x 0.08 down";
    EXPECT_LT(glm::distance(forward, glm::vec3(0.1f, 0.2f, -0.3f - 0.03f * k)), 1e-5f) << "2 x 0.015 forward";
    EXPECT_NEAR(glm::length(glm::vec3(box[0])), 0.015f * k, 1e-6f);

    // Coronal: the lock axis is minus the project's y; the controller's down axis decides.
    logic.SetRayLockMode(RayCasterToolLogic::Coronal);
    struct Case
    {
        const char* name;
        glm::mat4 rotation;
        bool flipped;
    };
    const glm::vec3 x(1.0f, 0.0f, 0.0f);
    for (const Case& c : {Case{"upright", glm::mat4(1.0f), false},
                          Case{"upside down", glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), x), true},
                          // Exactly at right angles (a dot product of 0) the box is not turned.
                          Case{"at right angles", glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0),
                                                            glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1)),
                               false}})
    {
        SCOPED_TRACE(c.name);
        hand.SetPose({0.1f, 0.2f, -0.3f}, c.rotation);
        m_kit->Frame();
        EXPECT_EQ(logic.IsFlipped(), c.flipped);
        // The locked box keeps the volume's orientation, whatever the hand's: turned over when flipped.
        const glm::mat4 b = logic.GetBoxTransform();
        const float sign = c.flipped ? -1.0f : 1.0f;
        EXPECT_NEAR(b[1][1], sign * 0.08f * k, 1e-6f);
        EXPECT_NEAR(b[0][0], 0.015f * k, 1e-6f);
        EXPECT_LT(glm::distance(glm::vec3(b * glm::vec4(0, 1, 1, 1)), glm::vec3(0.1f, 0.2f, -0.3f)), 1e-5f);
    }
    // The ray frame itself stays unflipped.
    EXPECT_EQ(glm::mat3(logic.GetRayFrame()), glm::mat3(1.0f));

    // Axial and sagittal turn the box a quarter about x and z.
    EXPECT_EQ(glm::vec3(RayCasterToolLogic::LockRotation(RayCasterToolLogic::Axial) * glm::vec3(0, 1, 0)),
              glm::vec3(0, 0, 1));
    EXPECT_EQ(glm::vec3(RayCasterToolLogic::LockRotation(RayCasterToolLogic::Sagittal) * glm::vec3(1, 0, 0)),
              glm::vec3(0, 1, 0));
    // A mode beyond the table never flips.
    logic.SetRayLockMode(7);
    hand.SetPose({0.1f, 0.2f, -0.3f}, glm::rotate(glm::mat4(1.0f), glm::radians(180.0f), x));
    m_kit->Frame();
    EXPECT_FALSE(logic.IsFlipped());
}

TEST_F(RayCasterToolTest, CastResetAndSaveFollowTheRoomsClientState)
{
    Core& core = m_kit->GetCore();
    auto sent = std::make_shared<TestSupport::TransportLog>();
    CoreTestAccess::ReplaceMultiplayerClient(
        core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(sent)));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    RayCaster& caster = Caster();
    caster.SetSkipPreview(false);
    m_kit->Controller(true).SetPose({0.0f, 0.1f, 0.0f});

    // Offline: the box is cast here.
    m_kit->Frame();
    const glm::mat4 box = Logic().GetBoxTransform();
    caster.SetFlags(false, false);
    Trigger();
    EXPECT_EQ(caster.GetTransform(), box);
    EXPECT_TRUE(caster.GetPendingSite());
    EXPECT_EQ(caster.GetFlags(), (std::array<bool, 2>{true, true}));
    // Reset: the pulse, the cast discarded, the dimensions of construction.
    Logic().SetBoxScale(0.05f);
    m_kit->Controller(true).ClearPulses();
    Logic().ResetRayCaster();
    ASSERT_EQ(m_kit->Controller(true).GetPulses().size(), 1u);
    EXPECT_FLOAT_EQ(m_kit->Controller(true).GetPulses()[0].strength, 2.0f);
    EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
    EXPECT_FALSE(caster.GetPendingSite()) << "a save after a reset stores nothing";
    EXPECT_EQ(Logic().GetSavedDimensions(), glm::vec3(0.015f, 0.08f, 0.015f));
    EXPECT_FLOAT_EQ(Logic().GetBoxScale(), 0.015f);
    Logic().SaveActiveSite();
    EXPECT_TRUE(caster.GetSites().empty());

    // Cast again and save: a site, its label, both menus dirty, the dimensions kept for the next reset.
    Trigger();
    Logic().SaveActiveSite();
    EXPECT_EQ(caster.GetSites().size(), 1u);
    EXPECT_EQ(caster.GetSiteMarkers().size(), 1u);
    EXPECT_FALSE(caster.GetPendingSite());

    // Recording: the same local cast, and the box and the saved flag go into the recording too.
    {
        TestSupport::ClientRecording recording(client);
        recording.Clear();
        Trigger();
        EXPECT_TRUE(caster.GetPendingSite());
        EXPECT_EQ((recording.TakeIds()),
                  (std::vector<uint32_t>{IStateProcessor::IsRayCasterSaved, IStateProcessor::RayCasterTransform}));
        Logic().SaveActiveSite();
        EXPECT_EQ(caster.GetSites().size(), 2u);
        EXPECT_EQ(recording.TakeIds(), std::vector<uint32_t>{IStateProcessor::IsRayCasterSaved});
    }

    // Connected: nothing changes here; the box goes to the room, saved at once with skip-preview.
    TestSupport::EnterClientStateKeepingWorld(client, *core.GetWorldState(), MultiplayerClient::Connected);
    client.Update(0.0f);
    caster.SetSkipPreview(true);
    const size_t before = sent->datagrams.size();
    const glm::mat4 transformBefore = caster.GetTransform();
    Trigger();
    client.Update(0.0f);
    std::vector<uint32_t> ids;
    for (const TestSupport::RecordedUpdate& record : sent->Records(before))
        if (record.id == IStateProcessor::IsRayCasterSaved || record.id == IStateProcessor::RayCasterTransform)
            ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{IStateProcessor::IsRayCasterSaved, IStateProcessor::RayCasterTransform,
                                          IStateProcessor::IsRayCasterSaved}));
    EXPECT_EQ(caster.GetTransform(), transformBefore) << "nothing applied locally";
    EXPECT_EQ(caster.GetSites().size(), 2u);

    // Reset and save in the room: only the shared state changes; the room's answer does the rest.
    const auto sharedIds = [&](size_t from) {
        client.Update(0.0f);
        std::vector<uint32_t> found;
        for (const TestSupport::RecordedUpdate& record : sent->Records(from))
            if (record.id == IStateProcessor::IsRayCasterSaved || record.id == IStateProcessor::RayCasterTransform)
                found.push_back(record.id);
        return found;
    };
    size_t mark = sent->datagrams.size();
    caster.SetPendingSite(true);
    Logic().ResetRayCaster();
    EXPECT_EQ(sharedIds(mark), std::vector<uint32_t>{IStateProcessor::RayCasterTransform});
    EXPECT_TRUE(caster.GetPendingSite()) << "the room's identity box clears the cast";
    mark = sent->datagrams.size();
    Logic().SaveActiveSite();
    EXPECT_EQ(sharedIds(mark), std::vector<uint32_t>{IStateProcessor::IsRayCasterSaved});
    EXPECT_EQ(caster.GetSites().size(), 2u) << "saved when the room says so";
}

TEST_F(RayCasterToolTest, AReleaseWhileAResultIsHeldOrWithoutAProjectIsNotConsumed)
{
    RayCasterToolLogic& logic = Logic();
    RayCaster& caster = Caster();
    caster.SetRayResults({std::vector<float>(256, 1.0f)}, {std::vector<float>(256, 0.0f)},
                         {std::vector<float>(256, 1.0f)});
    ASSERT_TRUE(caster.HasResults());
    EXPECT_FALSE(logic.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    EXPECT_FALSE(logic.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Grip));
    // The frozen box does not follow the hand.
    m_kit->Controller(true).SetPose({0.3f, 0.0f, 0.0f});
    const glm::mat4 frozen = logic.GetBoxTransform();
    m_kit->Frame();
    EXPECT_EQ(logic.GetBoxTransform(), frozen);

    m_kit->CloseProject();
    EXPECT_FALSE(logic.OnUnpress(m_kit->Pointer(true), m_kit->Pointer(false), Button::Trigger));
    m_kit->Frame();
    logic.ResetRayCaster();
    logic.SaveActiveSite();
}

TEST_F(RayCasterToolTest, ThePageShowsTheReadoutsAndAChangeOnOneHandRefreshesTheOther)
{
    RayCaster& caster = Caster();
    std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    ASSERT_TRUE(right && left);
    // The lock selector: four options in two columns of two, the logic's mode selected.
    auto* lock = Element<QV::GUIRadioButton>(right, "ray_lock_radio_button");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetOptionCount(), 4u);
    EXPECT_EQ(lock->GetSelected(), 0);
    Page(true).OnGUIAction(Action("select_ray_lock_mode", "3"));
    EXPECT_EQ(Logic(true).GetRayLockMode(), 3);
    // Not a decimal number: nothing happens.
    for (const char* argument : {"", "x", "2x", " 1"})
    {
        Page(true).OnGUIAction(Action("select_ray_lock_mode", argument));
        EXPECT_EQ(Logic(true).GetRayLockMode(), 3) << "'" << argument << "'";
    }
    EXPECT_EQ(Logic(false).GetRayLockMode(), 0) << "each hand keeps its own lock";

    // Knobs past each other are stored in order; this page shows the band, the other refreshes next frame.
    caster.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 2.5f, 3.0f)));
    caster.SetFlags(false, false);
    QV::BasicEvents::GUIAction knobs = Action("ray_distance_thresholds");
    knobs.value = 0.8f;
    knobs.value2 = 0.3f;
    Page(true).OnGUIAction(knobs);
    EXPECT_EQ(caster.GetThresholds(), glm::vec2(0.3f, 0.8f));
    EXPECT_EQ(caster.GetFlags(), (std::array<bool, 2>{false, true}));
    // A project without a unit reads "units": (0.8 - 0.3) x 5 = 2.5 thick, 2 x 6 x 2.5 = 30 cubic.
    EXPECT_EQ(Text(right, "ThicknessText"), "Thickness: 2.50 units");
    EXPECT_EQ(Text(right, "VolumeText"), "Volume: 30.00 cubic units");
    EXPECT_NE(Text(left, "ThicknessText"), "Thickness: 2.50 units");
    m_kit->Frame();
    EXPECT_EQ(Text(left, "ThicknessText"), "Thickness: 2.50 units");
    auto* leftKnobs = Element<QV::GUIDoubleSlider>(left, "RayThresholdsSlider");
    ASSERT_NE(leftKnobs, nullptr);
    EXPECT_FLOAT_EQ(leftKnobs->GetLowValue(), 0.3f);
    EXPECT_FLOAT_EQ(leftKnobs->GetHighValue(), 0.8f);
    EXPECT_EQ(caster.GetFlags(), (std::array<bool, 2>{false, false}));

    // A flag set for the primary page is cleared only by that page.
    caster.SetFlags(true, false);
    Page(false).Update(0.0f);
    EXPECT_EQ(caster.GetFlags(), (std::array<bool, 2>{true, false}));
    Page(true).Update(0.0f);
    EXPECT_EQ(caster.GetFlags(), (std::array<bool, 2>{false, false}));

    // The switches: set on one page, shown on the other after its frame.
    QV::BasicEvents::GUIAction rays = Action("show_rays");
    rays.checked = false;
    Page(true).OnGUIAction(rays);
    QV::BasicEvents::GUIAction skip = Action("skip_preview");
    skip.checked = false;
    Page(true).OnGUIAction(skip);
    EXPECT_FALSE(caster.GetShowRays());
    EXPECT_FALSE(caster.GetSkipPreview());
    m_kit->Frame();
    EXPECT_FALSE(Element<QV::GUICheckBox>(left, "show_ray_checkbox")->IsChecked());
    EXPECT_FALSE(Element<QV::GUICheckBox>(left, "skip_preview_checkbox")->IsChecked());
    QV::BasicEvents::GUIAction launch = Action("cast_ray_on_launching");
    launch.checked = true;
    Page(true).OnGUIAction(launch);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
    m_kit->Frame();
    EXPECT_TRUE(Element<QV::GUICheckBox>(left, "auto_ray_cast_checkbox")->IsChecked());

    Page(true).OnGUIAction(Action("export"));
    EXPECT_TRUE(caster.GetExportRequested());
    caster.SetExportRequested(false);
    Page(true).OnGUIAction(Action("no_such_action"));
}

// The map selector: the four map modes in two columns of two, the ray caster's mode selected; a choice on one
// hand sets the mode and shows on the other hand's page after its frame.
TEST_F(RayCasterToolTest, TheMapSelectorChoosesTheMapModeOnBothHands)
{
    RayCaster& caster = Caster();
    std::unique_ptr<QV::GUIElement> right = Page(true).BuildMenu();
    std::unique_ptr<QV::GUIElement> left = Page(false).BuildMenu();
    ASSERT_TRUE(right && left);
    auto* map = Element<QV::GUIRadioButton>(right, "ray_map_radio_button");
    auto* leftMap = Element<QV::GUIRadioButton>(left, "ray_map_radio_button");
    ASSERT_TRUE(map && leftMap);
    EXPECT_EQ(map->GetOptionCount(), 4u);
    EXPECT_EQ(map->GetSelected(), 0) << "the ray caster starts with the depth map";
    caster.SetFlags(false, false);
    const struct
    {
        const char* argument;
        int32_t mode;
    } cases[] = {{"1", 1}, {"3", 3}, {"x", 3}, {"2", 2}};
    for (const auto& c : cases)
    {
        Page(true).OnGUIAction(Action("select_ray_map_mode", c.argument));
        EXPECT_EQ(caster.GetMapMode(), c.mode) << c.argument;
        m_kit->Frame();
        EXPECT_EQ(leftMap->GetSelected(), c.mode) << c.argument;
    }
}

TEST_F(RayCasterToolTest, TheAreaReadsInTheProjectsUnitAndDeletingSitesAsksFirst)
{
    // 2 mm at its largest, a half width of 0.25: (2 x 0.25 x 2) squared = 1 mm2.
    EXPECT_EQ(RayCasterToolMenuHandler::AreaText(0.25f, 2.0f, "mm"), "1.00 mm2");
    EXPECT_EQ(RayCasterToolMenuHandler::ThicknessText(0.0f, 0.5f, glm::vec3(1.0f), "units"), "Thickness: 0.50 units");

    RayCaster& caster = Caster();
    m_kit->Controller(true).SetPose({0.0f, 0.1f, 0.0f});
    m_kit->Frame();
    caster.SetSkipPreview(false);
    Trigger();
    Logic().SaveActiveSite();
    ASSERT_EQ(caster.GetSites().size(), 1u);
    std::unique_ptr<QV::GUIElement> root = Page(true).BuildMenu();
    Page(true).OnGUIAction(Action("deleteSavedSites"));
    ASSERT_EQ(m_kit->Notices().prompts.size(), 1u);
    const TestSupport::RecordingToolNotices::Prompt& prompt = m_kit->Notices().prompts[0];
    EXPECT_EQ(prompt.title, "Delete saved sites?");
    EXPECT_EQ(prompt.message, "This will permanently delete the saved sites.");
    EXPECT_EQ(prompt.buttons[0], "Cancel");
    EXPECT_EQ(prompt.buttons[1], "Delete");
    EXPECT_EQ(prompt.buttons[2], "");
    EXPECT_FALSE(prompt.callbacks[2]);
    prompt.callbacks[0]();
    EXPECT_EQ(caster.GetSites().size(), 1u) << "Cancel keeps them";
    prompt.callbacks[1]();
    EXPECT_TRUE(caster.GetSites().empty());
    EXPECT_TRUE(caster.GetSiteMarkers().empty());
    // The answer after the project has gone does nothing.
    m_kit->CloseProject();
    prompt.callbacks[1]();
}
} // namespace RayCasterToolTestLocal
