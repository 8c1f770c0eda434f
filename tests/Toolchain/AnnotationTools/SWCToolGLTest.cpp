// The skeleton tracing tool end to end over a converted project holding one bright tube: with assisted
// tracing on, the right hand clicks along the tube from points beside and above it, and every vertex lands on
// the tube's axis with the tube's radius; the chain is in the project's store after reopening, and its SWC
// export reads back as the same vertices and links. The frame is kept for a look
// (<build>/tool-frames/swc_traced_tube.png), beside the patch the hand saw last (swc_assisted_patch.png).

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Annotations/SWCParser/SWCParser.h"
#include "Scene/DataSlice/DataSliceRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/Projects/VoxelProject.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIRendererGL.h"
#include "Render/GUI/RenderTestSupport.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTexture.h"
#include "Framework/VRWorldTransform.h"
#include "Support/ConvertedStack.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

constexpr int k_tubeLength = 64;
constexpr int k_tubeSide = 32;
constexpr float k_tubeRadius = 3.0f;
constexpr uint8_t k_tubeValue = 200;

// A tube along x through the middle of the y-z section, of radius 3 voxels.
uint8_t TubeVoxel(int, int y, int z)
{
    const float dy = float(y) + 0.5f - float(k_tubeSide) / 2.0f;
    const float dz = float(z) + 0.5f - float(k_tubeSide) / 2.0f;
    return dy * dy + dz * dz < k_tubeRadius * k_tubeRadius ? k_tubeValue : 0;
}

// The picture's pixel of a room point.
glm::ivec2 SwcPixelOf(const QV::Camera& camera, const glm::vec3& point, const TestSupport::Picture& picture)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::clamp(glm::ivec2(int((ndc.x * 0.5f + 0.5f) * float(picture.width)),
                                 int((0.5f - ndc.y * 0.5f) * float(picture.height))),
                      glm::ivec2(0), glm::ivec2(picture.width - 1, picture.height - 1));
}

// The skeleton's drawing as recorded, its tube segments too.
class SkeletonDrawingRecord final : public TestSupport::RecordingGeometryRenderer
{
public:
    void EndTubeSegments() override { Record({.name = "EndTubeSegments"}); }
};

class SWCToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("SWCToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetStringVariable("swcTypes", "3:dendrite;2:axon");
        ConfigManager::SetIntVariable("assistedTracingCh.R", 1);
        ConfigManager::SetFloatVariable("patchSizeR", 0.2f);
        for (const char* key : {"lockRadiusR", "swcCutR", "cylinderPreviewSWC"})
            ConfigManager::SetBoolVariable(key, false);
        UseHandTools({{"tool_0_primary", "SWCTool"}});
        StartKit();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            CloseKit();
            ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
        }
        TestSupport::GLTest::TearDown();
    }

    // Opens the project, loads every block and places it at the room's origin, one voxel a centimetre.
    VoxelProject& Open(const std::string& file)
    {
        VoxelProject& project = m_kit->OpenProject(file);
        project.LoadFirstFrame();
        OctreeDriver& octree = *project.GetOctree();
        for (int frame = 0; frame < 500; ++frame)
        {
            project.Update(0.016f);
            octree.Update();
            project.GetProjectFile().Wait();
            bool loaded = !project.IsBusy() && octree.GetNodeCount() > 0;
            for (int node = 0; loaded && node < octree.GetNodeCount(); ++node)
                loaded = octree.GetNodeByID(node)->texture.IsLoaded();
            if (loaded)
                break;
        }
        ITransformation* placement = project.GetTransformation();
        placement->SetTransform(glm::mat4(1.0f));
        placement->SetCorrectionScale(glm::vec3(1.0f));
        placement->SetTranslation(glm::vec3(0.0f));
        const OctreeBox volume = octree.VolumeBox();
        m_voxel = volume.Extent().x / float(k_tubeLength);
        m_centre = (volume.min + volume.max) / 2.0f;
        placement->SetScale(0.01f / m_voxel);
        return project;
    }

    // Puts the right pointer tip on a project point with the controller turned a quarter about z: its x axis
    // along the project's y, its pointing axis along -z, so the patch ahead of it cuts the tube across.
    void AimAcross(const glm::vec3& projectPoint)
    {
        VoxelProject& project = *m_kit->OpenedProject();
        const glm::vec3 room = project.GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
        const glm::vec3 local = world ? world->InverseTransformPoint(room) : room;
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0.0f, 0.0f, 1.0f));
        m_kit->Controller(true).SetPose(local + glm::vec3(0.0f, 0.0f, 0.07f), turn);
    }
    void Click()
    {
        m_kit->Frame();
        m_kit->Press(true, Button::Trigger);
        m_kit->Frame();
        m_kit->Release(true, Button::Trigger);
    }
    // The distance of a project point from the tube's axis, in voxels.
    float OffAxis(const glm::vec3& p) const
    {
        return glm::length(glm::vec2(p.y - m_centre.y, p.z - m_centre.z)) / m_voxel;
    }

    float m_voxel = 1.0f;
    glm::vec3 m_centre{0.0f};
};

TEST_F(SWCToolGLTest, AssistedTracingAlongATubePutsTheChainOnItsAxisStoredAndExportedAlike)
{
    TestSupport::ConvertedStack stack("Tube", {k_tubeLength, k_tubeSide, k_tubeSide}, &TubeVoxel);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack.ProjectFile());
    ASSERT_EQ(m_kit->GetActiveTool(true)->GetName(), "SWCTool");
    SWCToolLogic& logic = *m_kit->GetActiveTool(true)->GetComponent<SWCToolLogic>();
    ASSERT_EQ(logic.GetAssistedChannel(), 1);
    // The opening's window puts the tube at the top of the shown range: its section is saturated, and a level
    // of 255 is never a ring's level, so the patch shows no structure and a click places nothing.
    AimAcross(m_centre + m_voxel * glm::vec3(-24.0f, 1.2f, 4.0f));
    Click();
    EXPECT_TRUE(std::isnan(logic.GetRadius()));
    EXPECT_TRUE(project.GetSWCManager()->GetGraph().vertices.empty());
    // The whole range shown as it is.
    RenderSchemes::Render* render = project.GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(render->FindVect2Parameter("Window"), nullptr);
    render->FindVect2Parameter("Window")->value = glm::vec2(-4.0f, 0.0f);

    // Each click from beside and above the tube: the patch (10 voxels a side) holds its section off centre.
    const struct
    {
        float x, dy, dz;
    } clicks[] = {{-24.0f, 1.2f, 4.0f}, {-14.0f, -1.6f, 3.0f}, {-4.0f, 0.4f, 5.5f}, {6.0f, 2.2f, 4.4f},
                  {16.0f, -0.7f, 3.6f}};
    for (const auto& c : clicks)
    {
        AimAcross(m_centre + m_voxel * glm::vec3(c.x, c.dy, c.dz));
        Click();
    }
    SWCManager& skeleton = *project.GetSWCManager();
    const std::vector<SWCP::Vertex> vertices = skeleton.GetGraph().vertices;
    ASSERT_EQ(vertices.size(), std::size(clicks));
    EXPECT_EQ(skeleton.GetEdgeIndexPairs().size(), std::size(clicks) - 1) << "one chain";
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        SCOPED_TRACE(i);
        const glm::vec3 p = skeleton.GetVertex(vertices[i].id).position;
        EXPECT_LT(OffAxis(p), 1.0f) << "within a voxel of the axis";
        EXPECT_NEAR((p.x - m_centre.x) / m_voxel, clicks[i].x, 1.0f) << "where the patch cut the tube";
        EXPECT_NEAR(skeleton.GetVertex(vertices[i].id).radius / m_voxel, k_tubeRadius, 1.0f);
        EXPECT_EQ(vertices[i].type, 3);
    }

    // The frame: the tool's marks beyond the chain's end, and the skeleton as its manager draws it, placed in
    // the room as the project places it.
    TestSupport::ToolFrame frame(*m_kit, 256, 160);
    m_kit->Geometry().ClearCalls();
    AimAcross(m_centre + m_voxel * glm::vec3(22.0f, 0.5f, 4.0f));
    m_kit->Frame();
    {
        SkeletonDrawingRecord drawn;
        skeleton.Update(&drawn, &project, 0.0f);
        IGeometryRenderer& room = *m_kit->GetCore().GetGeometryRenderer();
        const ITransformation& placement = *project.GetTransformation();
        for (const auto& call : drawn.GetCalls())
        {
            if (call.name == "AddVertex")
                room.AddVertex(placement.TransformPositionToWorldSpace(call.a), call.value, call.colour.r,
                               call.colour.g, call.colour.b, call.colour.a);
            else if (call.name == "EndTubeSegments")
                room.EndCylinders();
            else if (call.name == "EndSpheres")
                room.EndSpheres();
            else if (call.name == "EndPoints")
                room.EndPoints();
        }
    }
    const glm::vec3 middle = project.GetTransformation()->TransformPositionToWorldSpace(m_centre);
    const QV::Camera camera = frame.LookAt(middle + glm::vec3(0.0f, 0.12f, 0.4f), middle);
    const TestSupport::Picture traced = frame.Draw(camera, "swc_traced_tube");
    // Every vertex is drawn where it lies; the detection beyond the chain's end is the red sphere.
    for (const SWCP::Vertex& v : vertices)
    {
        const glm::ivec2 at = SwcPixelOf(camera, project.GetTransformation()->TransformPositionToWorldSpace(
                                                     skeleton.GetVertex(v.id).position), traced);
        const unsigned char* px = traced.At(at.x, at.y);
        EXPECT_GT(px[1], 100) << "vertex " << v.id << " at " << at.x << ", " << at.y;
    }
    const glm::ivec2 red = SwcPixelOf(
        camera, project.GetTransformation()->TransformPositionToWorldSpace(logic.GetSnappedPosition()), traced);
    EXPECT_GT(traced.At(red.x, red.y)[0], 150);
    EXPECT_LT(traced.At(red.x, red.y)[1], 80);

    // What the hand saw last: the patch's picture as the scene shows it.
    const std::shared_ptr<DataSliceRenderer> slices = project.GetDataSliceRenderer();
    ASSERT_FALSE(slices->GetCommits().empty());
    const std::shared_ptr<QV::Texture> patch = slices->GetCommits().back().texture;
    ASSERT_NE(patch, nullptr);
    {
        const int side = SWCPatchDetector::k_side;
        std::vector<unsigned char> texels(size_t(side) * size_t(side) * 4u);
        patch->Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        patch->Unbind();
        // Row 0 (at the tip) at the bottom, the far edge at the top; opaque, as the scene shows it.
        TestSupport::Picture picture;
        picture.width = picture.height = side;
        picture.rgba.resize(texels.size());
        for (int row = 0; row < side; ++row)
            std::copy_n(texels.begin() + ptrdiff_t(row) * side * 4, side * 4,
                        picture.rgba.begin() + ptrdiff_t(side - 1 - row) * side * 4);
        for (size_t i = 3; i < picture.rgba.size(); i += 4)
            picture.rgba[i] = 255;
        // The detection's centre, where the next click would place a vertex: a red cross.
        const glm::vec3 tip = m_centre + m_voxel * glm::vec3(22.0f, 0.5f, 4.0f);
        const glm::vec3 snapped = logic.GetSnappedPosition();
        const int column = int(((snapped.y - tip.y) / (10.0f * m_voxel) + 0.5f) * float(side));
        const int row = side - 1 - int((tip.z - snapped.z) / (10.0f * m_voxel) * float(side));
        for (int d = -12; d <= 12; ++d)
            for (const glm::ivec2 at : {glm::ivec2(column + d, row), glm::ivec2(column, row + d)})
                if (at.x >= 0 && at.y >= 0 && at.x < side && at.y < side)
                {
                    unsigned char* px = picture.At(at.x, at.y);
                    px[0] = 255, px[1] = px[2] = 0;
                }
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / "swc_assisted_patch.png",
                              picture);
    }

    // Exported as SWC in voxels about the volume's centre, read back: the same positions, radii and links.
    const TestSupport::ScratchFolder folder("ts-swc-export");
    ProjectIO::CoordinateFrame voxels(glm::vec3(1.0f), glm::ivec3(k_tubeLength, k_tubeSide, k_tubeSide));
    voxels.SetUnits(ProjectIO::CoordinateFrame::Voxels);
    const std::string file = (folder.Path() / "tube.swc").string();
    ASSERT_TRUE(skeleton.DumpSWC(boost::filesystem::path(file), voxels, "Tube"));
    SWCP::Graph read;
    SWCP::Parser parser;
    ASSERT_TRUE(parser.ReadSWCFromFile((folder.Path() / "tube00000.swc").string().c_str(), read))
        << parser.GetErrorMessage();
    ASSERT_EQ(read.vertices.size(), vertices.size());
    // The file numbers the chain from its first vertex; match by position.
    std::map<int64_t, int64_t> fileToStored;
    for (const SWCP::Vertex& v : read.vertices)
    {
        const glm::vec3 at = m_centre + m_voxel * glm::vec3(float(v.x), float(v.y), float(v.z));
        const SWCManager::NearestSWCPoint nearest = skeleton.GetNearestPoint(at);
        EXPECT_LT(glm::length(nearest.position - at) / m_voxel, 1e-3f);
        EXPECT_NEAR(v.radius, skeleton.GetVertex(nearest.id).radius / m_voxel, 1e-3f);
        fileToStored[v.id] = nearest.id;
    }
    std::vector<std::pair<int64_t, int64_t>> fileLinks;
    for (const SWCP::Edge& e : read.edges)
        fileLinks.emplace_back(std::min(fileToStored[e.idParent], fileToStored[e.idChild]),
                               std::max(fileToStored[e.idParent], fileToStored[e.idChild]));
    std::vector<std::pair<int64_t, int64_t>> storedLinks;
    for (const auto& [a, b] : skeleton.GetEdgeIndexPairs())
        storedLinks.emplace_back(std::min(a, b), std::max(a, b));
    std::sort(fileLinks.begin(), fileLinks.end());
    std::sort(storedLinks.begin(), storedLinks.end());
    EXPECT_EQ(fileLinks, storedLinks);

    // What the tool stored is what a reopened project reads.
    std::vector<glm::vec3> before;
    for (const SWCP::Vertex& v : vertices)
        before.push_back(skeleton.GetVertex(v.id).position);
    m_kit->CloseProject();
    VoxelProject& again = m_kit->ReopenProject();
    const SWCManager& reread = *again.GetSWCManager();
    ASSERT_EQ(reread.GetGraph().vertices.size(), vertices.size());
    EXPECT_EQ(reread.GetEdgeIndexPairs().size(), vertices.size() - 1);
    for (size_t i = 0; i < vertices.size(); ++i)
        EXPECT_LT(glm::length(reread.GetVertex(vertices[i].id).position - before[i]), 1e-3f * m_voxel) << i;
}

TEST_F(SWCToolGLTest, ThePageOffersTheProjectsChannelAndEachTabCoversThePage)
{
    TestSupport::ConvertedStack stack("TubePage", {16, 16, 8}, &TubeVoxel);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    m_kit->OpenProject(stack.ProjectFile());
    QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
    SWCToolMenuHandler& handler = *m_kit->GetActiveTool(true)->GetComponent<SWCToolMenuHandler>();
    std::unique_ptr<QV::GUIElement> page = handler.BuildMenu();
    ASSERT_NE(page, nullptr);
    auto* channels = dynamic_cast<QV::GUIRadioButton*>(page->GetElement("swc_channel_radio_button"));
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->GetOptionCount(), 2u) << "off and the project's one channel";
    EXPECT_EQ(channels->GetSelected(), 1) << "assisted tracing on channel 1";

    // Each tab drawn as the tool menu shows it (<build>/menu-pictures/swc-<tab>.png): its content fills the
    // page below the tab row.
    constexpr int width = 640, height = 480;
    std::unique_ptr<TextEngine> text = TestSupport::MakeTextEngine();
    text->SetShader(QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
    QV::GUIRendererGL gui(QV::ShaderManager::GetInstance().GetShader("GUIQuad.fs", "GUIQuad.vs"));
    QV::GUIServices::SetTextEngine(text.get());
    QV::GUIServices::SetRenderer(&gui);
    QV::FBO target;
    ASSERT_EQ(target.Init(width, height, false, false, true, true), 0);
    for (const char* tab : {"manualTab", "assistedTab"})
    {
        SCOPED_TRACE(tab);
        QV::BasicEvents::GUIAction action;
        action.action = tab;
        handler.OnGUIAction(action);
        QV::GUISurface surface;
        surface.aspect = float(width) / height;
        surface.width = width;
        surface.height = height;
        page->Layout(surface, 0.0f, false);
        target.Bind();
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        text->SetScreenSize(glm::ivec2(width, height));
        glm::mat4 projection(1.0f);
        projection[0][0] = float(height) / width;
        page->Draw(projection, false);
        text->Flush();
        const TestSupport::Picture picture = TestSupport::ReadPixels(width, height);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "menu-pictures" /
                                  (std::string("swc-") + tab + ".png"),
                              picture);
        int covered = 0;
        for (int y = height / 4; y < height * 3 / 4; ++y)
            covered += picture.At(width / 2, y)[0] + picture.At(width / 2, y)[1] + picture.At(width / 2, y)[2] > 0;
        EXPECT_GT(covered, height / 4);
    }
    QV::FBO::BindDefault();
    target.Release();
    QV::GUIServices::SetRenderer(nullptr);
    QV::GUIServices::SetTextEngine(nullptr);
    QV::GUILoader::GetInstance()->SetResourcePath("");
}

TEST_F(SWCToolGLTest, TheCutPlaneFollowsTheHandWhenTheHandAsksForIt)
{
    TestSupport::ConvertedStack stack("TubeCut", {16, 16, 8}, &TubeVoxel);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = Open(stack.ProjectFile());
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    OctreeDriver& octree = *project.GetOctree();
    // The controller turned a quarter about x: its downward axis points along the project's -z.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1.0f, 0.0f, 0.0f));
    auto place = [&](const glm::vec3& projectPoint)
    {
        const glm::vec3 room = project.GetTransformation()->TransformPositionToWorldSpace(projectPoint);
        const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
        m_kit->Controller(true).SetPose(world ? world->InverseTransformPoint(room) : room, turn);
        m_kit->Frame();
    };
    place(m_centre);
    EXPECT_EQ(octree.GetCutPlaneCount(), 0) << "the hand's cut is off";
    ConfigManager::SetBoolVariable("swcCutR", true);
    for (float z : {-2.0f, 3.0f})
    {
        SCOPED_TRACE(z);
        const glm::vec3 at = m_centre + m_voxel * glm::vec3(1.0f, 2.0f, z);
        place(at);
        ASSERT_GE(octree.GetCutPlaneCount(), 1);
        const glm::vec4 plane = octree.GetCutPlaneList()[size_t(octree.GetCutplaneIndex())];
        EXPECT_LT(glm::length(glm::vec3(plane) - glm::vec3(0.0f, 0.0f, -1.0f)), 1e-4f);
        EXPECT_NEAR(glm::dot(glm::vec3(plane), at) + plane.w, 0.0f, 1e-3f * m_voxel) << "through the controller";
    }
    ConfigManager::SetBoolVariable("swcCutR", false);
}

TEST_F(SWCToolGLTest, TheRadiusLabelShowsBesideTheHandWhileTheThumbRestsUnlessTheRadiusIsLocked)
{
    TestSupport::ConvertedStack stack("TubeLabel", {16, 16, 8}, &TubeVoxel);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    Open(stack.ProjectFile());
    // The application's fonts and glyph program, which labels are written with.
    LoadFonts();
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    // The controllers' button labels are billboards too: off, so that the radius label is the only one.
    const bool buttonLabels = ConfigManager::GetBoolVariable("showButtonLabels");
    ConfigManager::SetBoolVariable("showButtonLabels", false);
    m_kit->Controller(true).SetPose({0.1f, 0.2f, 0.3f});
    // The label's place: 0.075 along the controller's x and z axes from the pointer tip (unrotated here).
    const glm::vec3 expected = glm::vec3(0.1f, 0.2f, 0.3f - 0.07f) + glm::vec3(0.075f, 0.0f, 0.075f);
    TestSupport::ToolFrame frame(*m_kit, 200, 120);
    for (bool locked : {false, true})
    {
        SCOPED_TRACE(locked);
        ConfigManager::SetBoolVariable("lockRadiusR", locked);
        m_kit->Geometry().ClearCalls();
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Frame();
        int labels = 0;
        const std::vector<TestSupport::RecordingGeometryRenderer::Call> calls = m_kit->Geometry().GetCalls();
        for (size_t i = 2; i < calls.size(); ++i)
            if (calls[i].name == "EndBillboards" && calls[i - 1].name == "SetLabelTexture" &&
                calls[i - 2].name == "AddVertex")
            {
                ++labels;
                EXPECT_NE(calls[i - 1].texture, nullptr);
                EXPECT_GT(calls[i - 1].size.x, calls[i - 1].size.y) << "a line of text";
                EXPECT_FLOAT_EQ(calls[i - 2].value, 0.00025f);
                const QV::VRWorldTransform* world = m_kit->GetCore().GetVRWorldTransform();
                const glm::vec3 at = world ? world->InverseTransformPoint(calls[i - 2].a) : calls[i - 2].a;
                EXPECT_LT(glm::length(at - expected), 1e-4f);
            }
        EXPECT_EQ(labels, locked ? 0 : 1) << "from the first frame of the touch";
        // Kept for a look (<build>/tool-frames/swc_radius_label.png).
        if (!locked)
            frame.Draw(frame.LookAt(expected + glm::vec3(0.0f, 0.0f, 0.12f), expected), "swc_radius_label",
                       {0.3f, 0.3f, 0.35f, 1.0f});
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Frame();
    }
    ConfigManager::SetBoolVariable("lockRadiusR", false);
    ConfigManager::SetBoolVariable("showButtonLabels", buttonLabels);
}

} // namespace
