// The radial buttons whose actions change what a tool's menu page shows ask the pages to rebuild: each action is
// chosen with the right hand's thumb on the touchpad, as a user chooses it, over a converted project, and the
// menus-dirty pair of the manager behind the page is read afterwards (first: the primary hand's page). A button
// whose action changes nothing a page shows is not listed.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/Scene/QVModelLoader.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Support/ConvertedStack.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/HexaRadialMenuComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using Pair = std::pair<bool, bool>;

// Fixture that runs the tool kit with a GL context and plays the user's right thumb. SetUp writes
// the settings first, then starts the kit, shows the in-room display and hands out the
// controllers; ChooseRadial relies on all of that being done.
class RadialMenuDirtyGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("RadialMenuDirtyGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A return inside the base SetUp does not stop this one, so a skipped or failed start has
        // to be asked for here before the kit is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        // The touchpad opens the radial menu instead of aiming a teleport.
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        // In touchpad mode the thumb's position picks the button. With the setting off, the menu
        // follows the pointer tip instead and the axis values of ChooseRadial would pick nothing.
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        StartKit();
        // The radial menu opens on the in-room display.
        ShowInRoomDisplay();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
        }
        QV::GUILoader::GetInstance()->SetResourcePath("");
        TestSupport::GLTest::TearDown();
    }

    // The thumb towards a button of the four-button or the six-button menu, then lifted there.
    void ChooseRadial(int32_t direction)
    {
        // Cosine and sine of 60 degrees: the diagonal buttons are aimed at with unit vectors, so
        // UpRight is (0.5, 0.866), well inside its sector.
        const float c = 0.5f, s = 0.8660254f;
        // RadialRight has no case of its own below: it takes this starting value, as does a
        // direction the switch does not list.
        glm::vec2 thumb(1.0f, 0.0f);
        switch (direction)
        {
        case RadialUp: thumb = {0.0f, 1.0f}; break;
        case RadialDown: thumb = {0.0f, -1.0f}; break;
        case RadialLeft: thumb = {-1.0f, 0.0f}; break;
        case RadialUpLeft: thumb = {-c, s}; break;
        case RadialUpRight: thumb = {c, s}; break;
        case RadialDownLeft: thumb = {-c, -s}; break;
        case RadialDownRight: thumb = {c, -s}; break;
        default: break;
        }
        // The order matters: the press opens the menu, the frame turns the thumb's position into a
        // highlighted button, and the release activates what is highlighted.
        m_kit->Press(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, thumb);
        m_kit->Frame();
        // The menu opened on the press, with a button there.
        RadialMenuBase* menu = m_kit->GetActiveTool(true)->GetComponent<HexaRadialMenuComponent>();
        // A tool carries either the six-button or the four-button menu. The six-button one is
        // looked up first and the four-button one is the fallback; both are used through their
        // common base.
        if (!menu)
            menu = m_kit->GetActiveTool(true)->GetRadialMenu();
        // ASSERT_NE returns from the enclosing function, which therefore has to stay void.
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->IsOpen(true));
        // Without this check, a button that has no action would show up merely as a clean pair in
        // the caller; here the failure prints the direction.
        EXPECT_TRUE(menu->HasCallback(direction, RadialActivate)) << direction;
        m_kit->Release(true, Button::Touchpad);
        // The thumb goes back to the middle after the release, not before it: a release on the
        // centre keeps the menu open and activates no button.
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
    }
};

TEST_F(RadialMenuDirtyGLTest, EveryRadialActionThatChangesAPageLeavesItsMenusDirty)
{
    TestSupport::ConvertedStack stack("RadialPages", {32, 32, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    project.LoadFirstFrame();
    // Loading is spread over updates, so the loop drives the project itself: at most 500 steps of
    // 0.016 s, 8 s of project time, and it ends as soon as the project is idle.
    for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
    {
        project.Update(0.016f);
        project.GetProjectFile().Wait();
    }
    ASSERT_FALSE(project.IsBusy());
    // Half the project's size. The boxes below run from -half * 0.5 to half * 0.5, so a side of 32
    // gives a half of 16 and a box from -8 to 8, centred on the origin.
    const glm::vec3 half = project.GetProjectFile().GetProjectDimensions() * 0.5f;
    ROIManager& roi = *project.GetROIManager();
    KeyFrameManager& keyFrames = *m_kit->GetCore().GetKeyFrameManager();
    RayCaster& rays = *project.GetRayCaster();

    // One button press and the page state it must leave. An empty prepare means the tool needs no
    // set-up; read and clear must address the same manager, or the pair compared is not the one
    // that was reset.
    struct Case
    {
        const char* what;
        const char* tool;
        int32_t direction;
        std::function<void()> prepare;
        std::function<Pair()> read;
        std::function<void()> clear;
        Pair expected;
    };
    const auto counting = [&] { return project.GetCountingPointManager()->GetAreMenusDirty(); };
    const auto clearCounting = [&] { project.GetCountingPointManager()->SetAreMenusDirty({false, false}); };
    const auto landmarks = [&] { return project.GetLandmarkManager()->GetAreMenusDirty(); };
    const auto clearLandmarks = [&] { project.GetLandmarkManager()->SetAreMenusDirty({false, false}); };
    const auto labels = [&] { return project.GetLabelManager()->GetAreMenusDirty(); };
    const auto clearLabels = [&] { project.GetLabelManager()->SetAreMenusDirty({false, false}); };
    const auto roiPages = [&] { return roi.GetAreMenusDirty(); };
    const auto clearRoi = [&] { roi.SetAreMenusDirty({false, false}); };
    // A drawn box in the resize state, and the same box locked for mask editing.
    const auto resizable = [&]
    {
        roi.SetRoiBB(-half * 0.5f, half * 0.5f, true);
        roi.SetIsRoiDrawn(true);
        roi.SetLocked(true);
        // This flag is all that differs between the two box states, and it decides what the region
        // tool's right button does: lock the box here, make a new mask in the locked state.
        roi.SetEnableResizingForMaskOctree(true);
    };
    const auto locked = [&]
    {
        roi.SetRoiBB(-half * 0.5f, half * 0.5f, true);
        roi.SetIsRoiDrawn(true);
        roi.SetLocked(true);
        roi.SetEnableResizingForMaskOctree(false);
    };
    const auto keyFramePages = [&] { return keyFrames.GetAreMenusDirtyPair(); };
    const auto clearKeyFrames = [&] { keyFrames.SetAreMenusDirty(false, false); };
    // The ray caster gives its two flags as an array; they are repacked as a Pair so that its case
    // compares like the others.
    const auto rayPages = [&]
    {
        const std::array<bool, 2> flags = rays.GetFlags();
        return Pair{flags[0], flags[1]};
    };
    const auto clearRays = [&] { rays.SetFlags(false, false); };
    const auto cutPages = [&] { return project.GetCutPlaneManager()->GetAreMenusDirty(); };
    const auto clearCuts = [&] { project.GetCutPlaneManager()->SetAreMenusDirty({false, false}); };
    // Stepping through landmarks is expected to dirty the primary hand's page alone, {true,
    // false}; the other actions dirty the pages of both hands.
    const Case cases[] = {
        {"counting: show or hide the points", "CountingTool", RadialUp, {}, counting, clearCounting, {true, true}},
        {"counting: the points outside the region", "CountingTool", RadialLeft, {}, counting, clearCounting,
         {true, true}},
        {"landmarks: next", "LandmarkTool", RadialRight, {}, landmarks, clearLandmarks, {true, false}},
        {"landmarks: previous", "LandmarkTool", RadialLeft, {}, landmarks, clearLandmarks, {true, false}},
        {"labels: show or hide", "LabelTool", RadialUp, {}, labels, clearLabels, {true, true}},
        {"region: lock", "RoiTool", RadialRight, resizable, roiPages, clearRoi, {true, true}},
        {"region: unlock", "RoiTool", RadialDownRight, locked, roiPages, clearRoi, {true, true}},
        {"region: new mask", "RoiTool", RadialRight, locked, roiPages, clearRoi, {true, true}},
        {"key frames: copy the previous one", "KeyFrameTool", RadialDown, {}, keyFramePages, clearKeyFrames,
         {true, true}},
        {"ray caster: reset", "RayCasterTool", RadialLeft, {}, rayPages, clearRays, {true, true}},
        {"cut plane: reset the cuts", "CutplaneTool", RadialLeft, {}, cutPages, clearCuts, {true, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, c.tool, display));
        m_kit->Frame();
        if (c.prepare)
            c.prepare();
        // Clearing comes after the tool change and prepare, so a flag raised by either cannot pass
        // for the work of the button.
        c.clear();
        ChooseRadial(c.direction);
        EXPECT_EQ(c.read(), c.expected);
        c.clear();
    }
    // The region tool holds the hand (its busy flag) exactly while its box is locked.
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "RoiTool", display));
    locked();
    // The busy state is read after a frame both times, so the tool has had an update in which to
    // see the changed lock.
    m_kit->Frame();
    EXPECT_TRUE(m_kit->GetActiveTool(true)->IsBusy());
    roi.SetLocked(false);
    m_kit->Frame();
    EXPECT_FALSE(m_kit->GetActiveTool(true)->IsBusy());
}
} // namespace
