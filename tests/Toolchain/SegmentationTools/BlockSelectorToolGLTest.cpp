// The block selector in both hands over a converted project: the pointer modes and what they select, the
// pointer drawn, the page's cell size, level and channels kept in step across the two pages, and the start of an
// inference (refused without a selection or a project, one start for two presses in a headset), and the cell
// segmentation of a selected block.

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Platform/HelperProcess.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUISlider.h"
#include "Render/Scene/QVModelLoader.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Projects/MaskedCube.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolLogic.h"
#include "Toolchain/Components/BlockSelectorTool/BlockSelectorToolMenuHandler.h"
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
using SelectorLogic = BlockSelectorToolLogic;
using SelectorPage = BlockSelectorToolMenuHandler;

// These rules are static functions, so they run without a fixture, a window or a project. The
// fixture tests below rely on them, for example when they work out the size of the cell sphere.
TEST(BlockSelectorRules, ModesCellSizesAndTheirText)
{
    struct
    {
        // The trigger being down and the press being held are separate inputs. A trigger that is
        // down without a held press (the last two rows) gives the same mode as a released one, so
        // a press that the tool did not see begin cannot select anything.
        bool trigger, grip, held;
        int32_t mode;
    } const modes[] = {{false, false, false, SelectorLogic::k_hover}, {false, true, false, SelectorLogic::k_hoverGrip},
                       {true, false, true, SelectorLogic::k_select},  {true, true, true, SelectorLogic::k_unselect},
                       {true, false, false, SelectorLogic::k_hover},  {true, true, false, SelectorLogic::k_hoverGrip}};
    // The three flags are streamed as digits, so a failure names its row: 110 is trigger and grip
    // down without a held press.
    for (const auto& m : modes)
        EXPECT_EQ(SelectorLogic::PointerMode(m.trigger, m.grip, m.held), m.mode) << m.trigger << m.grip << m.held;
    // Both results agree with half of cell size times the mean of the x and y voxel edges times
    // scale: 30 * 1 * 2 / 2 = 30 here, and 30 * ((0.5 + 1.5) / 2) * 0.1 / 2 = 1.5 below, where the
    // z edge of 9 does not enter.
    EXPECT_FLOAT_EQ(SelectorLogic::CellSphereSize(30.0f, glm::vec3(1.0f), 2.0f), 30.0f);
    EXPECT_FLOAT_EQ(SelectorLogic::CellSphereSize(30.0f, glm::vec3(0.5f, 1.5f, 9.0f), 0.1f), 1.5f);

    // The accepted range is 3 to 240 voxels, and a fraction inside it is kept rather than rounded.
    // NaN needs a rule of its own, since each ordered comparison with it is false; it becomes the
    // default of 30.
    EXPECT_EQ(SelectorPage::ClampCellSize(2.5f), 3.0f);
    EXPECT_EQ(SelectorPage::ClampCellSize(241.0f), 240.0f);
    EXPECT_EQ(SelectorPage::ClampCellSize(NAN), 30.0f);
    EXPECT_EQ(SelectorPage::ClampCellSize(17.5f), 17.5f);
    // The text cuts off the fraction and does not clamp: 2.5 reads as 2 although the smallest
    // accepted size is 3.
    EXPECT_EQ(SelectorPage::CellSizeText(2.5f), "    2<n>voxels");
    EXPECT_EQ(SelectorPage::CellSizeText(240.0f), "    240<n>voxels");
}

// Each test starts with a freshly written project open in the kit, the block selector in both
// hands and one menu page built for each hand. Tests act through Post, Press and PointAt, let
// Frame carry the change through, and then read the selector, the configuration or the page
// elements.
class BlockSelectorToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("BlockSelectorToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        // A skip or a fatal assertion in the base SetUp only returns from that function, so it has
        // to be checked here before the kit is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        // The configuration is reached through static calls, and tests here set other sizes (12,
        // 42, 240). Setting 30 gives each test the same start, and the cell sphere check counts on
        // that number.
        ConfigManager::SetFloatVariable("tsFindCellSize", 30.0f);
        StartKit();
        m_kit->AssignControllers();
        // A 32-voxel cube in blocks of 8: three levels of blocks to select at.
        m_cube = std::make_unique<TestSupport::MaskedCube>(32, 1);
        {
            // The project is written and closed within this scope, so the kit opens it from its
            // file, and only the path is kept.
            ProjectIO::Project written = m_cube->Write();
            m_projectFile = written.GetPathToTsjFile().string();
            written.Close();
        }
        VoxelProject& project = m_kit->OpenProject(m_projectFile);
        project.LoadFirstFrame();
        // Loading needs alternating steps: Update moves the project on, Wait blocks until the
        // file's outstanding work is done, and the next Update can take up the result. The limit
        // of 500 rounds keeps a load that never settles from hanging the suite.
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "BlockSelectorTool", display));
        ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "BlockSelectorTool", display));
        // The project is centred on the origin and scaled so that its x extent is 0.5 world units,
        // whatever its stack size. PointAt converts through this transformation, so it has to be
        // set before the first aim.
        project.GetTransformation()->SetTranslation(glm::vec3(0.0f));
        project.GetTransformation()->SetScale(0.5f / project.GetStackSize().x);
        // The resource path has to be in place before the BuildMenu calls, which load the pages
        // from it.
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_NE(m_right, nullptr);
        ASSERT_NE(m_left, nullptr);
        // Both hands work on the same BlockSelector. The left one is parked far outside the
        // project so that only the right hand's pointer can reach a block.
        PointAt(false, glm::vec3(0.0f, 1e4f, 0.0f));
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            // Background work is finished first, and Update then runs what it left for the frame
            // thread, while the tools and pages still exist. The pages go before the kit, and the
            // cube goes last, after the kit has closed the project written from it.
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
            m_right.reset();
            m_left.reset();
            CloseKit();
            m_cube.reset();
        }
        TestSupport::GLTest::TearDown();
    }

    // These accessors dereference what the kit holds at the moment of the call, so they need an
    // open project and a block selector in the hand asked for. Fetch them again after a project or
    // tool change instead of keeping the references.
    VoxelProject& Project() { return *m_kit->OpenedProject(); }
    BlockSelector& Selector() { return *Project().GetBlockSelector(); }
    SelectorLogic& Logic(bool right) { return *m_kit->GetActiveTool(right)->GetComponent<SelectorLogic>(); }
    SelectorPage& Page(bool right) { return *m_kit->GetActiveTool(right)->GetComponent<SelectorPage>(); }
    // Aims a hand at a point given in project coordinates, whose origin is the centre of the
    // volume.
    void PointAt(bool right, const glm::vec3& projectPoint)
    {
        // Two conversions are needed: from project to world space, and from there back through the
        // VR world transform, if there is one, because the controller pose is given in the space
        // before that transform.
        const glm::vec3 room = Project().GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
        const glm::vec3 local = world ? world->InverseTransformPoint(room) : room;
        // The tool's point lies ahead of the controller, so the controller is set back by 0.07
        // along z to bring the point itself onto the target.
        m_kit->Controller(right).SetPose(local + glm::vec3(0.0f, 0.0f, 0.07f));
    }
    // Hands the action straight to the page's handler, bypassing the widgets. A widget that shows
    // the new value afterwards was therefore updated by the handler or by a frame, not by the
    // input itself.
    void Post(bool right, const std::string& action, const std::string& argument = "", bool checked = false,
              float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        event.adjusting = false;
        Page(right).OnGUIAction(event);
    }
    template <typename T>
    T& Element(bool right, const char* name)
    {
        QV::GUIElement* element = (right ? m_right : m_left)->GetElement(name);
        EXPECT_NE(element, nullptr) << name;
        return *dynamic_cast<T*>(element);
    }
    std::string Text(bool right, const char* name) { return Element<QV::GUILabel>(right, name).GetText(); }
    // The pointer vertices of the last frame (the two sizes of the point, or the cell sphere).
    std::vector<TestSupport::RecordingGeometryRenderer::Call> PointerCalls(float size)
    {
        // The recorder collects the calls of both hands and of all frames since the last
        // ClearCalls, so callers clear it right before the frame they look at. The vertex size
        // then picks out the pointer state wanted.
        std::vector<TestSupport::RecordingGeometryRenderer::Call> found;
        for (const auto& call : m_kit->Geometry().GetCalls())
            if (call.name == "AddVertex" && std::abs(call.value - size) < 1e-6f)
                found.push_back(call);
        return found;
    }

    // "do_inference" pressed in the plain window (a device of one eye: the run starts at once), then frames
    // until the run has shown its masks or ended.
    void InferInTheWindow()
    {
        // Without a device the start takes the path without a headset wait. The device is put back
        // right after the press, so that later presses see the headset again.
        m_kit->Choice().device = nullptr;
        Post(true, "do_inference");
        // The kit owns the device. The empty deleter keeps this shared pointer from destroying it
        // when the last copy goes.
        m_kit->Choice().device = std::shared_ptr<QV::VR>(&m_kit->Device(), [](QV::VR*) {});
        FinishRun();
    }
    void FinishRun()
    {
        // At least three frames run before the running flag is trusted, because a start that waits
        // for the headset has not begun yet and would look finished. After that the loop ends with
        // the run, or at 10000 frames if it never ends.
        for (int frame = 0; frame < 10000 && (frame < 3 || Page(true).IsCellSegmentationRunning()); ++frame)
        {
            // WaitAll completes the background tasks and Update then runs their follow-up on this
            // thread, which is where a waiting inference actually starts. The project and the
            // tools get their frame only after that, so they see the new state.
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
            Project().Update(0.016f);
            m_kit->Frame();
            // Gives up the processor between frames, so the loop does not starve other work the
            // run is waiting for.
            sched_yield();
        }
    }
    // The stored mask id of every voxel of the cube, x fastest, as a later session reads the mask file.
    std::vector<uint16_t> StoredMasks()
    {
        MaskOctreeRasterExtractor reader(nullptr);
        // Opens the file separately from the kit's project, so the result shows what reached the
        // disk and not what the open project holds in memory.
        const ProjectIO::Project file = ProjectIO::OpenProject(m_projectFile);
        const int edge = m_cube->Edge();
        // The pyramid height is the finest level, where the box from 0 to the edge length holds
        // one value for each voxel of the cube.
        const Raster ids =
            reader.GetCustomBlock(file, 0, file.GetPyramidHeight(), glm::vec3(0.0f), glm::vec3(float(edge)));
        std::vector<uint16_t> masks;
        // A block of another size means the read failed. The result is then empty, which is why
        // callers check its size before they compare or index.
        if (ids.GetSize() != glm::ivec3(edge))
            return masks;
        for (int z = 0; z < edge; ++z)
            for (int y = 0; y < edge; ++y)
                for (int x = 0; x < edge; ++x)
                {
                    uint16_t id = 0;
                    // Each id takes two bytes, so voxel x starts at byte 2 * x of its scan line.
                    // Copying the bytes avoids reading the line through a pointer of another type.
                    std::memcpy(&id, ids.GetScanLinePtr(y, z) + 2 * x, 2);
                    masks.push_back(id);
                }
        return masks;
    }

    std::unique_ptr<TestSupport::MaskedCube> m_cube;
    std::string m_projectFile;
    // The test owns the built pages, while the handlers in the tools keep their elements up to
    // date.
    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(BlockSelectorToolGLTest, TheTriggerSelectsTheGripUnselectsAndAPressBegunElsewhereOnlyHovers)
{
    const int height = Project().GetProjectFile().GetPyramidHeight();
    ASSERT_GE(height, 1) << "the project must have more than one block";
    // The slider counts from 1 and the selector from 0, so the value 2 means level 1.
    Post(true, "set_resolution_level", "", false, 2.0f);  // level 1: 2 x 2 x 2 cells
    ASSERT_EQ(Selector().GetResolutionLevel(), 1);
    const glm::vec3 stack = Project().GetStackSize();
    // The volume reaches from -0.5 to 0.5 of the stack size on each axis. A quarter below the
    // centre is thus the middle of the lowest of the 2 x 2 x 2 cells, well away from any cell
    // border.
    PointAt(true, -0.25f * stack);
    m_kit->Frame();
    EXPECT_FALSE(Selector().GetHasSelection()) << "pointing only outlines";

    // A trigger already down when the tool got the hand: it hovers until released and pressed again.
    m_kit->Controller(true).SetPressed(Button::Trigger, true);
    m_kit->Frame();
    EXPECT_EQ(Logic(true).GetLastMode(), SelectorLogic::k_hover);
    EXPECT_FALSE(Selector().GetHasSelection());
    m_kit->Controller(true).SetPressed(Button::Trigger, false);
    m_kit->Frame();

    // Press, unlike SetPressed above, reaches the tool as a button event: the trigger counts as
    // held before any frame has run.
    m_kit->Press(true, Button::Trigger);
    EXPECT_TRUE(Logic(true).IsTriggerHeld());
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    EXPECT_EQ(Logic(true).GetLastMode(), SelectorLogic::k_select);
    EXPECT_TRUE(Selector().GetHasSelection());
    const std::vector<uint64_t> selected = Selector().GetSelectedNodeIDs();
    EXPECT_EQ(selected.size(), 1u);
    const auto pressed = PointerCalls(SelectorLogic::k_pressedPointSize);
    ASSERT_FALSE(pressed.empty());
    EXPECT_EQ(pressed[0].colour, SelectorLogic::k_colour);

    // The grip turns the held trigger into unselecting, in the other colour.
    m_kit->Press(true, Button::Grip);
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    EXPECT_EQ(Logic(true).GetLastMode(), SelectorLogic::k_unselect);
    // The pointer has not moved, so the block unselected is the one selected a frame earlier, and
    // the selection ends up empty.
    EXPECT_TRUE(Selector().GetSelectedNodeIDs().empty());
    const auto unselecting = PointerCalls(SelectorLogic::k_pressedPointSize);
    ASSERT_FALSE(unselecting.empty());
    EXPECT_EQ(unselecting[0].colour, SelectorLogic::k_gripColour);
    // Both buttons are let go so that the sphere below is drawn by a hovering pointer.
    m_kit->Release(true, Button::Trigger);
    m_kit->Release(true, Button::Grip);

    // With the size shown the pointer is the cell sphere: 30 voxels across at the project's scale.
    Post(true, "show_size", "", true);
    EXPECT_TRUE(Logic(true).GetShowSize());
    m_kit->Geometry().ClearCalls();
    m_kit->Frame();
    const glm::vec3 voxel = Project().GetProjectFile().GetVoxelSize();
    const float scale = Project().GetTransformation()->GetScale();
    EXPECT_FALSE(PointerCalls(SelectorLogic::CellSphereSize(30.0f, voxel, scale)).empty());
    EXPECT_TRUE(Element<QV::GUICheckBox>(true, "show_size_checkbox").IsChecked());
    // Showing the size belongs to one hand, in contrast to the cell size and the level, which both
    // pages share.
    EXPECT_FALSE(Element<QV::GUICheckBox>(false, "show_size_checkbox").IsChecked()) << "each hand its own";
}

TEST_F(BlockSelectorToolGLTest, TheCellSizeStaysInRangeAndALevelChangeRefreshesBothPagesOnce)
{
    // The buttons step by 1 and stop at the ends of the range: 240 stays 240, 3 stays 3, and 3
    // becomes 4. The slider follows within the same action, without a frame.
    ConfigManager::SetFloatVariable("tsFindCellSize", 240.0f);
    Post(true, "inc_cell_size");
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 240.0f);
    ConfigManager::SetFloatVariable("tsFindCellSize", 3.0f);
    Post(true, "dec_cell_size");
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 3.0f);
    Post(true, "inc_cell_size");
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 4.0f);
    EXPECT_FLOAT_EQ(Element<QV::GUISlider>(true, "cell_size_slider").GetValue(), 4.0f);

    // A slider value is stored as it comes and only the next frame brings it into range: 2.5 is
    // stored and shown as 2, then becomes 3. NaN is replaced at once, so it never reaches the
    // configuration.
    Post(true, "set_cell_size", "", false, 2.5f);
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 2.5f);
    EXPECT_EQ(Text(true, "cell_size_value"), "    2<n>voxels");
    m_kit->Frame();
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 3.0f);
    EXPECT_EQ(Text(true, "cell_size_value"), "    3<n>voxels");
    Post(true, "set_cell_size", "", false, NAN);
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 30.0f);

    // Frames with nothing changed write no configuration.
    m_kit->Frame();
    int writes = 0;
    // The callback refers to the local counter, so it has to be removed before this test ends. The
    // frame before it lets the last change settle, so that only writes from idle frames are
    // counted.
    ConfigManager::SetVariableChangedCallback([&writes] { ++writes; });
    for (int i = 0; i < 5; ++i)
        m_kit->Frame();
    ConfigManager::SetVariableChangedCallback({});
    EXPECT_EQ(writes, 0);

    // The flags hold one byte for each hand. Clearing them first makes sure that the ones seen
    // below come from the level change.
    Selector().SetFlags({false, false});
    const int height = Project().GetProjectFile().GetPyramidHeight();
    ASSERT_GE(height, 1) << "the project must have more than one block";
    // Levels 0 to height appear as 1 to height + 1, hence the slider's maximum.
    EXPECT_FLOAT_EQ(Element<QV::GUISlider>(true, "resolution_level_slider").GetMax(), float(height + 1));
    Post(false, "set_resolution_level", "", false, 2.0f);
    EXPECT_EQ(Text(false, "resolution_level_value"), "2");
    // The left page already shows the new level, yet its own byte is set too. Both pages go
    // through the same refresh in the next frame, and the right one learns of the change only
    // there.
    EXPECT_EQ(Selector().GetFlags(), (std::pair<uint8_t, uint8_t>{1, 1}));
    m_kit->Frame();
    EXPECT_EQ(Text(true, "resolution_level_value"), "2");
    EXPECT_FLOAT_EQ(Element<QV::GUISlider>(true, "resolution_level_slider").GetValue(), 2.0f);
    EXPECT_EQ(Selector().GetFlags(), (std::pair<uint8_t, uint8_t>{0, 0})) << "each page cleared its own byte";
    // A level beyond the tree is clamped by the selector and shown as it took it.
    Post(true, "set_resolution_level", "", false, float(height + 5));
    EXPECT_EQ(Text(true, "resolution_level_value"), std::to_string(height + 1));

    // The project has one channel: a channel chosen beyond it is reset to the first.
    Post(true, "select_inference_channel", "3");
    EXPECT_EQ(Page(true).GetInferenceChannel(), 3);
    m_kit->Frame();
    EXPECT_EQ(Page(true).GetInferenceChannel(), 0);
    EXPECT_EQ(Element<QV::GUIRadioButton>(true, "inference_channels_radio_button").GetOptionCount(), 1u);
    // Text that is not a number leaves the channel at the first one.
    Post(true, "select_inference_channel", "x");
    EXPECT_EQ(Page(true).GetInferenceChannel(), 0);
}

TEST_F(BlockSelectorToolGLTest, AnInferenceNeedsAProjectAndASelectionAndTwoPressesInAHeadsetStartOnce)
{
    auto& messages = m_kit->Notices().messages;
    // The kit's device draws two eyes: the start waits for the user to take the headset off.
    Post(true, "do_inference");
    Post(true, "do_inference");
    EXPECT_TRUE(SelectorPage::IsInferencePending());
    ASSERT_EQ(messages.size(), 1u) << "the second press while one waits does nothing";
    EXPECT_EQ(messages[0], "Inference will begin shortly, turning VR off.<n>Please remove the VR headset.");
    // The start has two stages: the background wait ends and clears the pending mark, and only
    // Update on this thread performs the start. The count is therefore still 0 between the two
    // calls.
    TaskManager::GetInstance()->WaitAll();
    EXPECT_FALSE(SelectorPage::IsInferencePending());
    EXPECT_EQ(Page(true).GetStartCount(), 0) << "the start runs on the frame thread";
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(Page(true).GetStartCount(), 1);
    ASSERT_EQ(messages.size(), 2u);
    // The start count also goes up for a start that is refused for lack of a selection, so it
    // counts attempts and not runs.
    EXPECT_EQ(messages[1], "Please use block selector tool to select inference area.");

    Post(true, "select_all");
    EXPECT_TRUE(Selector().GetHasSelection());
    Post(true, "unselect_all");
    EXPECT_TRUE(Selector().GetSelectedNodeIDs().empty());

    // From here on Project() and Selector() must not be used, since both go through the open
    // project. Choosing a model still works without one, while selecting is answered with a
    // message.
    m_kit->CloseProject();
    Post(true, "select_ml_model", "1");
    EXPECT_EQ(Page(true).GetModelIndex(), 1);
    Post(true, "select_all");
    EXPECT_EQ(messages.back(), "Please open a project");
}

struct CellStandIn
{
    explicit CellStandIn(const char* mode, const std::string& arguments = "")
    {
        Platform::SetPythonFolder(TS_TEST_DATA_DIR "/python");
        setenv("TS_CELL_STANDIN_MODE", mode, 1);
        setenv("TS_CELL_STANDIN_ARGUMENTS", arguments.c_str(), 1);
    }
    ~CellStandIn()
    {
        Platform::SetPythonFolder("");
        unsetenv("TS_CELL_STANDIN_MODE");
        unsetenv("TS_CELL_STANDIN_ARGUMENTS");
    }
};

// The cell segmentation over one selected block, with the stand-in model (tests/data/python), which labels each
// voxel 1 + (its value modulo 5): the block's voxels of the chosen channel reach the model, its labels become the
// masks of exactly that block in the mask file, and the project shows them. Without a model, or when the model
// fails or answers labels of another size, the masks stay as they were.
TEST_F(BlockSelectorToolGLTest, TheCellModelsLabelsBecomeTheMasksOfTheSelectedBlock)
{
    const int edge = m_cube->Edge();
    // The cube's masks start out as all zero, so any other id found later was written by a run.
    const std::vector<uint16_t> empty = StoredMasks();
    ASSERT_EQ(empty.size(), size_t(edge) * edge * edge);
    ASSERT_EQ(std::count(empty.begin(), empty.end(), uint16_t(0)), std::ptrdiff_t(empty.size()));

    // The block of the lowest corner at level 1: voxels 0 to 15 along every axis.
    Post(true, "set_resolution_level", "", false, 2.0f);
    PointAt(true, -0.25f * Project().GetStackSize());
    m_kit->Press(true, Button::Trigger);
    m_kit->Frame();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(Selector().GetSelectedNodeIDs().size(), 1u);
    // A size other than the default of 30 shows that the argument passed to the model comes from
    // the setting.
    ConfigManager::SetFloatVariable("tsFindCellSize", 12.0f);

    {
        // An empty folder takes the place of the Python folder, so there is no model to be found
        // in it.
        const TestSupport::ScratchFolder none("ts-no-cells");
        Platform::SetPythonFolder(none.Path().string());
        InferInTheWindow();
        Platform::SetPythonFolder("");
        ASSERT_FALSE(m_kit->Notices().messages.empty());
        EXPECT_EQ(m_kit->Notices().messages.back(), "No cell-segmentation model is installed.");
        EXPECT_FALSE(Project().GetROIManager()->GetLocked()) << "nothing was started";
    }

    const TestSupport::ScratchFolder scratch("ts-cell-arguments");
    // Earlier display requests are dropped so that the check after the run sees only its own, and
    // the kit is told to agree to the request.
    m_kit->Choice().requests.clear();
    m_kit->Choice().answer = true;
    {
        // In the headset: the run starts after the wait, with the display switched to the plain window.
        const CellStandIn standIn("arguments", (scratch.Path() / "arguments").string());
        Post(true, "do_inference");
        FinishRun();
    }
    EXPECT_EQ(m_kit->Choice().requests, std::vector<int>{0});
    EXPECT_FALSE(Page(true).IsCellSegmentationRunning());
    std::ifstream argumentFile(scratch.Path() / "arguments");
    std::vector<std::string> arguments;
    for (std::string line; std::getline(argumentFile, line);)
        arguments.push_back(line);
    // The arguments come as three pairs of name and value in a fixed order. The count is asserted
    // first because the lines below index up to 5.
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[0], "--cellDiameter");
    EXPECT_EQ(arguments[1], "12.000000");
    EXPECT_EQ(arguments[2], "--pyLocation");
    EXPECT_EQ(arguments[3], TS_TEST_DATA_DIR "/python");
    EXPECT_EQ(arguments[4], "--exchangeFolder");
    EXPECT_FALSE(std::filesystem::exists(arguments[5])) << "the exchange folder goes with the run";

    // Shown: the masked volume, the region locked on the block, the mask octree at the finest level.
    ROIManager& roi = *Project().GetROIManager();
    EXPECT_TRUE(roi.GetLocked());
    EXPECT_TRUE(roi.GetIsRoiDrawn());
    EXPECT_EQ(roi.GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    const std::optional<OctreeBox> whole = Selector().GetVolumeBox();
    ASSERT_TRUE(whole);
    // The selected block is the lowest half along each axis, so the region has to reach from the
    // volume's lowest corner to its midpoint.
    const glm::vec3 half = whole->min + 0.5f * whole->Extent();
    EXPECT_LT(glm::distance(roi.GetMin(), whole->min), 1e-3f);
    EXPECT_LT(glm::distance(roi.GetMax(), half), 1e-3f);
    const std::shared_ptr<DenseVoxelRenderer> dvr = Project().GetDVR().lock();
    ASSERT_TRUE(dvr);
    EXPECT_TRUE(dvr->GetUseMaskedVolume());
    EXPECT_TRUE(dvr->IsMaskPreviewEnabled());
    EXPECT_EQ(Project().GetOctree()->GetResolutionMode(), 1);

    const std::vector<uint16_t> masks = StoredMasks();
    ASSERT_EQ(masks.size(), empty.size());
    size_t wrong = 0, at = 0;
    // The loops run in the same order as in StoredMasks, so one running index follows along. A
    // value of 7 inside the block expects 1 + 7 % 5 = 3, and a value of 5 expects 1. No label is
    // 0, so a voxel that was left unwritten always counts as wrong.
    for (int z = 0; z < edge; ++z)
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x)
            {
                const bool inside = x < edge / 2 && y < edge / 2 && z < edge / 2;
                const uint16_t expected = inside ? uint16_t(1 + m_cube->Image(0, x, y, z) % 5) : 0;
                // Mismatches are added up so that a bad result gives one failure instead of one
                // for each voxel.
                wrong += masks[at++] != expected;
            }
    EXPECT_EQ(wrong, 0u) << "the block holds the model's labels, every other voxel its old mask";

    for (const char* mode : {"fail", "wrongsize"})
    {
        // Another block now: a run that went wrong would have to write there.
        Post(true, "select_all");
        // The masks of the good run stay in the file as the reference. With everything selected,
        // labels written by a failed run would also land outside the first block, where the
        // reference is 0.
        const CellStandIn bad(mode);
        InferInTheWindow();
        EXPECT_FALSE(Page(true).IsCellSegmentationRunning()) << mode;
        EXPECT_EQ(StoredMasks(), masks) << mode;
    }
}

// The two pages drawn as the tool menu shows them (<build>/menu-pictures/blockselector.png and roi-<tab>.png):
// the current tab's content covers the page below the tab row.
TEST_F(BlockSelectorToolGLTest, TheBlockSelectorAndRoiPagesAreDrawn)
{
    MenuToolDisplay display;
    // The left hand changes to the ROI tool, so Page(false) no longer applies in this test and
    // m_left is left alone.
    ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "RoiTool", display));
    RoiToolMenuHandler& roi = *m_kit->GetActiveTool(false)->GetComponent<RoiToolMenuHandler>();
    const std::unique_ptr<QV::GUIElement> roiPage = roi.BuildMenu();
    ASSERT_NE(roiPage, nullptr);
    Post(true, "set_cell_size", "", false, 42.0f);

    constexpr int width = 640, height = 480;
    std::unique_ptr<TextEngine> text = TestSupport::MakeTextEngine();
    text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetTextEngine(text.get());
    QV::GUIServices::SetRenderer(&gui);
    QV::FBO target;
    ASSERT_EQ(target.Init(width, height, false, false, true, true), 0);
    auto draw = [&](QV::GUIElement& page, const std::string& name)
    {
        QV::GUISurface surface;
        surface.aspect = float(width) / height;
        surface.width = width;
        surface.height = height;
        // The page is laid out for the size of the target before it is drawn, since its elements
        // get their places there.
        page.Layout(surface, 0.0f, false);
        target.Bind();
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        text->SetScreenSize(glm::ivec2(width, height));
        glm::mat4 projection(1.0f);
        // Scales x by 480 / 640 = 0.75, so that a square on the page stays square on the wider
        // target.
        projection[0][0] = float(height) / width;
        page.Draw(projection, false);
        // The text has to be flushed before the pixels are read, or the picture could lack it.
        text->Flush();
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" / (name + ".png"), picture);
        // Looks down the middle column over the middle half of the picture, rows 120 to 359. The
        // target was cleared to black, so any brighter pixel was drawn by the page, and more than
        // 120 of the 240 rows have to be covered.
        int covered = 0;
        for (int y = height / 4; y < height * 3 / 4; ++y)
            covered += picture.At(width / 2, y)[0] + picture.At(width / 2, y)[1] + picture.At(width / 2, y)[2] > 0;
        EXPECT_GT(covered, height / 4) << name;
    };
    draw(*m_right, "blockselector");
    for (const char* tab : {"generalTab", "masksTab", "meshesTab", "2DSegTab"})
    {
        QV::BasicEvents::GUIAction action;
        action.action = tab;
        roi.OnGUIAction(action);
        // The action selects the tab and the update lets the page take it up before it is drawn.
        roi.Update(0.0f);
        draw(*roiPage, std::string("roi-") + tab);
    }
    // The default framebuffer is bound again before the target is released. The GUI services hold
    // plain pointers to the local renderer and text engine, so they are cleared before both go out
    // of scope.
    QV::FBO::BindDefault();
    target.Release();
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
}
} // namespace
