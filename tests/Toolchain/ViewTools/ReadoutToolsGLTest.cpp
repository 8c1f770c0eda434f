// The reading tools over converted projects, through the shipped tool chain: the ray-caster tool casts its box
// through a slab with the project's own volume renderer and its page reads the ray caster's figures; the
// coordinate reader reads the voxel under the tip on its screen and moves the crosshair there; the DVID slice
// tool puts the cut plane in front of the slice in room units whatever the project's scale; the
// multivariate-data page asks the volume for mask counts only for the mask sources.

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Crosshair/Crosshair.h"
#include "Tables/MultivariateData/MVDLoader.h"
#include "Tables/MultivariateData/Visualization.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUIHistogram.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingDVIDSliceControl.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CoordinateTool/CoordinateReaderScene.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceToolLogic.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolLogic.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataToolMenuHandler.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolLogic.h"
#include "Toolchain/Components/RayCasterTool/RayCasterToolMenuHandler.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace ReadoutToolsGLTestLocal
{
using Button = QV::VR::IController::Button;
using TestSupport::Picture;

// A slab of 16 solid rows (24 .. 39) across the whole image.
uint8_t ReadoutSlab(int, int y, int) { return y >= 24 && y < 40 ? 200 : 0; }

class ReadoutToolsGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("ReadoutToolsGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        // The touchpad opens the radial menu.
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        StartKit();
        ShowInRoomDisplay();
        LoadFonts();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            m_views.reset();
            m_target.reset();
            if (m_vao != 0)
                glDeleteVertexArrays(1, &m_vao);
            m_vao = 0;
        }
        TestSupport::GLTest::TearDown();
    }

    // Opens the stack loaded, placed at the room's origin at `scale` times its default scale (a project of 100
    // voxels is then one room unit wide at 1), with `tool` in the right hand.
    VoxelProject& Open(const TestSupport::ConvertedStack& stack, const char* tool, float scale = 1.0f)
    {
        EXPECT_TRUE(stack.Converted()) << stack.Error();
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        ITransformation* placement = project.GetTransformation();
        placement->SetTranslation(glm::vec3(0.0f));
        placement->SetRotation(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        placement->SetScale(scale * placement->GetDefaultScaleFactor());
        MenuToolDisplay display;
        EXPECT_TRUE(m_kit->Chain().SetHandTool(true, tool, display));
        const OctreeBox volume = project.GetOctree()->VolumeBox();
        m_min = volume.min;
        m_max = volume.max;
        return project;
    }
    // The right controller upright, its position on a point of the project.
    void HoldAt(const glm::vec3& projectPoint, const glm::mat4& rotation = glm::mat4(1.0f))
    {
        const glm::vec3 room = m_kit->OpenedProject()->GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        m_kit->Controller(true).SetPose(m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(room), rotation);
    }
    // One frame of the project as the application draws it: its update, then its drawing from in front.
    void DrawProject()
    {
        VoxelProject& project = *m_kit->OpenedProject();
        project.Update(0.016f);
        if (!m_target)
        {
            m_target = std::make_unique<QV::FBO>();
            m_target->Init(64, 64, true, false, true, false);
            glGenVertexArrays(1, &m_vao);
        }
        glBindVertexArray(m_vao);
        const glm::vec3 centre(project.GetTransformation()->TransformPositionToWorldSpace((m_min + m_max) * 0.5f));
        QV::Camera camera;
        camera.SetClipPlanes(0.01f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(centre + glm::vec3(0.0f, 0.0f, 2.0f));
        camera.SetDirection({0.0f, 0.0f, -1.0f});
        camera.Update();
        m_target->Bind();
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target->GetFramebuffer(), false, &camera, m_target->GetDepthTexture()->GetName());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        project.GetProjectFile().Wait();
    }
    static std::string Text(std::unique_ptr<QV::GUIElement>& root, const char* name)
    {
        auto* label = dynamic_cast<QV::GUILabel*>(root ? root->GetElement(name) : nullptr);
        EXPECT_TRUE(label) << name;
        return label ? label->GetText() : std::string();
    }
    static QV::BasicEvents::GUIAction Action(const std::string& name)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.adjusting = false;
        return action;
    }
    static Picture Texels(const TabletScreen& screen)
    {
        screen.GetFrameBuffer().BindForRead();
        Picture picture = TestSupport::ReadPixels(TabletScreen::k_width, TabletScreen::k_height);
        QV::FBO::BindDefault();
        return picture;
    }
    static std::string PngPath(const std::string& name)
    {
        return (boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png")).string();
    }

    std::unique_ptr<TestSupport::DVIDSliceControlScope> m_views;
    std::unique_ptr<QV::FBO> m_target;
    GLuint m_vao = 0;
    glm::vec3 m_min{0.0f};
    glm::vec3 m_max{0.0f};
};

TEST_F(ReadoutToolsGLTest, TheRayBoxIsCastThroughTheSlabAndThePageReadsTheRayCastersFigures)
{
    TestSupport::ConvertedStack stack("RaySlab", {100, 64, 48}, &ReadoutSlab);
    VoxelProject& project = Open(stack, "RayCasterTool");
    ASSERT_EQ(m_max - m_min, glm::vec3(100.0f, 64.0f, 48.0f));
    RayCaster& caster = *project.GetRayCaster();
    RayCasterToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<RayCasterToolLogic>();
    RayCasterToolMenuHandler& page = *m_kit->GetActiveTool(true)->GetComponent<RayCasterToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    ASSERT_TRUE(root);
    const std::string unit = RayCasterToolMenuHandler::UnitOf(project);

    // 100 voxels across x: one voxel is 0.01 of the width; the page's width readout takes the slider's value.
    QV::BasicEvents::GUIAction width = Action("boxScale");
    for (const auto& [asked, snapped] : {std::pair{0.026f, 0.03f}, std::pair{0.004f, 0.01f}, std::pair{0.024f, 0.02f}})
    {
        width.value = asked;
        page.OnGUIAction(width);
        EXPECT_NEAR(logic.GetBoxScale(), snapped, 1e-6f) << asked;
        EXPECT_EQ(Text(root, "boxScaleValue"), RayCasterToolMenuHandler::AreaText(asked, 100.0f, unit));
    }
    QV::BasicEvents::GUIAction preview = Action("skip_preview");
    preview.checked = false;
    page.OnGUIAction(preview);

    // The thumb resting on the radial menu's Up lengthens the box every frame; lifting it there stops it.
    m_kit->Press(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {0.0f, 1.0f});
    for (int frame = 0; frame < 40; ++frame)
        m_kit->Frame();
    m_kit->Release(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {0.0f, 0.0f});
    EXPECT_FALSE(logic.IsIncreasing());
    const float lengthened = logic.GetMaxDistance();
    EXPECT_NEAR(lengthened, 0.08f + 40.0f * 0.0025f, 0.0026f);
    m_kit->Frame();
    EXPECT_FLOAT_EQ(logic.GetMaxDistance(), lengthened);
    // The rest of the way to 0.23 (a box 46 voxels long), its rays starting 30 voxels above the slab's middle.
    logic.StartIncreasing();
    while (logic.GetMaxDistance() < 0.23f - 1e-4f)
        m_kit->Frame();
    logic.StopChanging();
    EXPECT_NEAR(logic.GetMaxDistance(), 0.23f, 1e-4f);
    const glm::vec3 centre = (m_min + m_max) * 0.5f;
    const glm::vec3 tip = centre + glm::vec3(0.0f, 30.0f, 0.0f);
    HoldAt(tip);
    m_kit->Frame();
    const glm::mat4 box = logic.GetBoxTransform();
    EXPECT_LT(glm::distance(glm::vec3(box * glm::vec4(0, 1, 1, 1)), tip), 1e-3f);
    m_kit->Press(true, Button::Trigger);
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(caster.GetTransform(), box);
    for (int frame = 0; frame < 30 && (!caster.HasResults() || caster.GetPendingCrop()); ++frame)
        DrawProject();
    ASSERT_TRUE(caster.HasResults()) << "the renderer cast the rays";
    DrawProject();
    m_kit->Frame();

    // The page shows the ray caster's own profile, box and thresholds.
    auto* histogram = dynamic_cast<QV::GUIHistogram*>(root->GetElement("IntensityVsDisHistogram"));
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->GetHistogramData(), caster.GetIntensityProfile());
    const glm::vec3 extent = caster.GetBoxSize();
    EXPECT_NEAR(extent.y, 46.0f, 0.01f);
    EXPECT_EQ(Text(root, "ThicknessText"), RayCasterToolMenuHandler::ThicknessText(0.0f, 1.0f, extent, unit));
    // The thresholds on the slab's faces, 22 and 38 voxels down the rays: the band reads the slab's thickness,
    // the one the ray caster measured on its rays.
    QV::BasicEvents::GUIAction knobs = Action("ray_distance_thresholds");
    knobs.value = 38.0f / extent.y;
    knobs.value2 = 22.0f / extent.y;
    page.OnGUIAction(knobs);
    DrawProject();
    EXPECT_EQ(Text(root, "ThicknessText"), "Thickness: 16.00 " + unit);
    EXPECT_NEAR(caster.GetAverageThickness(), 16.0f, 1.0f);
    char volume[64];
    std::snprintf(volume, sizeof(volume), "Volume: %.2f cubic %s", double(extent.x * extent.z * 16.0f), unit.c_str());
    EXPECT_EQ(Text(root, "VolumeText"), volume);

    // The preview box as the user sees it beside the hand.
    TestSupport::ToolFrame frame(*m_kit, 200, 200);
    m_kit->Geometry().ClearCalls();
    DrawProject();
    m_kit->Frame();
    // From the front and a little to the side and above, the whole box (0.46 long under the hand) in view.
    const glm::vec3 middle(project.GetTransformation()->TransformPositionToWorldSpace(tip - glm::vec3(0, 23, 0)));
    const Picture picture =
        frame.Draw(frame.LookAt(middle + glm::vec3(0.25f, 0.15f, 0.7f), middle, 50.0f), "ray_caster_box");
    int lit = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            lit += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2] > 150;
    EXPECT_GT(lit, 50) << "the box outline is drawn";

    // Saved from the radial menu's Right: a site with the slab's thickness, its label, and the tool aims again.
    m_kit->Press(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {1.0f, 0.0f});
    m_kit->Frame();
    m_kit->Release(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {0.0f, 0.0f});
    ASSERT_EQ(caster.GetSites().size(), 1u);
    EXPECT_NEAR(caster.GetSites().at(0).thickness, 16.0f, 1.0f);
    EXPECT_EQ(caster.GetSiteMarkers().size(), 1u);
    EXPECT_FALSE(caster.HasResults());
}

TEST_F(ReadoutToolsGLTest, TheCoordinateReaderReadsTheVoxelUnderTheTipAndMovesTheCrosshairThere)
{
    TestSupport::ConvertedStack stack("Coordinates", {32, 32, 16});
    VoxelProject& project = Open(stack, "CoordinateTool", 4.0f);
    ASSERT_EQ(m_max - m_min, glm::vec3(32.0f, 32.0f, 16.0f));
    CoordinateReaderScene& scene = *m_kit->GetActiveTool(true)->GetComponent<CoordinateReaderScene>();
    TestSupport::ToolFrame frame(*m_kit, 240, 160);
    // The tip on the middle of voxel (10, 20, 5): the controller 0.07 behind it along its +z.
    const glm::vec3 voxelCentre = m_min + glm::vec3(10.5f, 20.5f, 5.5f);
    const glm::vec3 tipRoom = project.GetTransformation()->TransformPositionToWorldSpace(voxelCentre);
    m_kit->Controller(true).SetPose(
        m_kit->GetCore().GetVRWorldTransform()->InverseTransformPoint(tipRoom) + glm::vec3(0.0f, 0.0f, 0.07f));
    m_kit->Release(true, Button::Touchpad);
    m_kit->Frame();
    ASSERT_EQ(scene.GetFrameName(), "Object");
    const glm::vec3 shown = scene.GetShownPoint();
    EXPECT_LT(glm::distance(shown, voxelCentre), 1e-3f);
    EXPECT_EQ(glm::ivec3(glm::floor(shown - m_min)), glm::ivec3(10, 20, 5)) << "the voxel under the tip";
    EXPECT_EQ(scene.GetUnitName(), project.GetProjectUnit());

    // The trigger release puts the crosshair on that voxel.
    m_kit->Release(true, Button::Trigger);
    ASSERT_NE(project.GetCrosshair(), nullptr);
    EXPECT_LT(glm::distance(project.GetCrosshair()->GetPosition(), voxelCentre), 1e-3f);

    // The screen: the frame line and the three values, in the value colour, on the controller.
    const Picture texels = Texels(scene.GetTabletScreen());
    TestSupport::WritePng(PngPath("coordinate_screen"), texels);
    const auto olive = [](const unsigned char* p) { return p[0] > 30 && std::abs(p[0] - p[1]) < 12 && p[2] * 4 < p[0]; };
    int upper = 0, lower = 0;
    for (int y = 0; y < texels.height; ++y)
        for (int x = 0; x < texels.width; ++x)
            (y < 26 ? upper : lower) += olive(texels.At(x, y));
    EXPECT_GT(upper, 20) << "the frame and unit";
    EXPECT_GT(lower, 40) << "the coordinates";
    const glm::vec3 hand = m_kit->Controller(true).GetPosition();
    frame.Draw(frame.LookAt(hand + glm::vec3(0.0f, 0.03f, 0.14f), hand + glm::vec3(0.0f, -0.006f, 0.02f), 40.0f),
               "coordinate_reader", {0.1f, 0.12f, 0.15f, 1.0f});
}

TEST_F(ReadoutToolsGLTest, TheSlicesCutPlaneLiesItsDistanceInFrontInRoomUnitsAtAnyScale)
{
    TestSupport::ConvertedStack stack("DvidCut", {32, 32, 16});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    // The kit brings its scene services up with the first opening; the recording slice views come after them.
    m_kit->OpenProject(stack.ProjectFile());
    m_kit->CloseProject();
    m_views = std::make_unique<TestSupport::DVIDSliceControlScope>();
    ConfigManager::SetIntVariable("sliceSizeR", 64);
    ConfigManager::SetIntVariable("sliceDistR", 5);
    for (const float scale : {1.0f, 3.0f})
    {
        SCOPED_TRACE(scale);
        VoxelProject& project = Open(stack, "DVIDSliceTool", scale);
        TestSupport::RecordingDVIDSliceControl* view = TestSupport::RecordingDVIDSliceControl::Of(project);
        ASSERT_NE(view, nullptr);
        view->hasSource = true;
        HoldAt((m_min + m_max) * 0.5f);
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
        ASSERT_FALSE(view->requests.empty());
        const DVIDSlicePlane slice = view->requests.back();
        const OctreeDriver& octree = *project.GetOctree();
        const glm::vec4 plane = octree.GetCutPlaneList()[size_t(octree.GetCutplaneIndex())];
        ASSERT_NE(plane, glm::vec4(0.0f));
        EXPECT_LT(glm::distance(glm::vec3(plane), -slice.normal), 1e-5f) << "parallel to the slice";
        // The plane's point nearest the slice's centre, in the room.
        const float along = glm::dot(glm::vec3(plane), slice.centre) + plane.w;
        const glm::vec3 foot = slice.centre - along * glm::vec3(plane);
        const ITransformation& placement = *project.GetTransformation();
        const float roomDistance = glm::distance(placement.TransformPositionToWorldSpace(foot),
                                                 placement.TransformPositionToWorldSpace(slice.centre));
        EXPECT_NEAR(roomDistance, 0.05f, 1e-4f);
        EXPECT_GT(glm::dot(foot - slice.centre, slice.normal), 0.0f) << "in front, along the slice normal";
        m_kit->CloseProject();
    }
}

TEST_F(ReadoutToolsGLTest, OnlyTheMaskSourcesAskTheVolumeToCountMasks)
{
    TestSupport::ConvertedStack stack("MvdCounts", {16, 16, 4});
    VoxelProject& project = Open(stack, "MultivariateDataTool");
    MultivariateDataToolMenuHandler& page =
        *m_kit->GetActiveTool(true)->GetComponent<MultivariateDataToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    OctreeDriver& octree = *project.GetOctree();
    m_kit->GetCore().GetWorldState()->GetGlobalState().scatterPlotSource = uint8_t(MVD::None);
    for (const auto& [source, counted] :
         {std::pair{MVD::Imported, false}, std::pair{MVD::MaskStatistics, true}, std::pair{MVD::AnnotatedMasks, true},
          std::pair{MVD::None, false}})
    {
        octree.SetCountVolume(false);
        page.OnGUIAction(Action("next_source"));
        EXPECT_EQ(project.GetCurrentMultivariateDataSource(), source);
        EXPECT_EQ(octree.GetCountVolume(), counted) << "source " << int(source);
    }
}

TEST_F(ReadoutToolsGLTest, AxesChosenOnTheMultivariatePageAreStoredWithTheProjectsSettings)
{
    TestSupport::ConvertedStack stack("MvdAxes", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    const boost::filesystem::path csv = boost::filesystem::path(stack.ProjectFile()).parent_path() / "cells.csv";
    std::ofstream(csv.string()) << "area,depth,height,intensity\n0.2,0.0,0.5,0\n0.5,0.7,0.3,5\n0.8,0.4,0.7,10\n";
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::DBAccessor db = project.GetProjectFile().GetDBAccessor();
        ASSERT_TRUE(MVD::Loader::IngestFromCSV(db, csv.string(), true));
        ASSERT_TRUE(db.SetValueInExperiment<std::string>("mvdName", "cells"));
    }
    m_kit->CloseProject();
    VoxelProject& project = m_kit->ReopenProject();
    MenuToolDisplay display;
    ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "MultivariateDataTool", display));
    EXPECT_FALSE(m_kit->GetActiveTool(true)->GetComponent<MultivariateDataToolLogic>()->IsUnavailable());
    ASSERT_EQ(project.GetCurrentMultivariateDataSource(), MVD::Imported);
    MultivariateDataToolMenuHandler& page =
        *m_kit->GetActiveTool(true)->GetComponent<MultivariateDataToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> root = page.BuildMenu();
    EXPECT_EQ(Text(root, "label_source"), "Annotation");
    const std::shared_ptr<MVD::Visualization> plot = project.GetMultivariateDataMap().at(MVD::Imported);
    ASSERT_EQ(plot->GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    // "depth" onto the first axis: it exchanges with "area".
    QV::BasicEvents::GUIAction choice = Action("var_depth");
    choice.argument = "1";
    page.OnGUIAction(choice);
    EXPECT_EQ(plot->GetAxisIndex(), glm::ivec4(1, 0, 2, 3));
    m_kit->Frame();
    project.Update(1.0f / 90.0f);
    // A click on the radial menu's Up hides the shown plot; the next press offers to show it again.
    ASSERT_TRUE(plot->GetIsVisible());
    m_kit->Press(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {0.0f, 1.0f});
    m_kit->Frame();
    m_kit->Release(true, Button::Touchpad);
    m_kit->Controller(true).SetAxis(0, {0.0f, 0.0f});
    EXPECT_FALSE(plot->GetIsVisible());
    m_kit->Press(true, Button::Touchpad);
    EXPECT_EQ(m_kit->GetActiveTool(true)->GetRadialMenu()->GetButtonLabel(RadialUp), "Show Scatter Plot");
    m_kit->Release(true, Button::Touchpad);
    project.SaveSettings();
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    EXPECT_EQ(again.GetMultivariateDataMap().at(MVD::Imported)->GetAxisIndex(), glm::ivec4(1, 0, 2, 3));
}
} // namespace ReadoutToolsGLTestLocal
