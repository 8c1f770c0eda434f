// The slab held before the eyes, switched by the cut-plane tool's page, end to end over a stack converted in the
// test: the check box of a hand's tool switches the main project's head slab on with that hand's slab width, every
// frame the project keeps only the layer that starts 0.4 view lengths ahead of the eye and is one width deep, the
// layer follows the head, switching off leaves the last layer in place, and each hand's page ticks its box only
// while the slab uses its width. The picture of the volume seen across the layer is written to
// <build>/tool-frames/head_slab.png.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Tables/MultivariateData/HeadSlabManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "GLTestSupport.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Multiplayer/MultiplayerClient.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Support/ClientRecording.h"
#include "Support/ConvertedStack.h"
#include "Support/RecordingTransport.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
constexpr int k_headSlabPictureSide = 160;

class CutPlaneHeadSlabGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("CutPlaneHeadSlabGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        for (const char* key : {"showPatchR", "showPatchL", "useSlabClippingR", "useSlabClippingL", "showAllPlanes"})
            ConfigManager::SetBoolVariable(key, false);
        QV::GUILoader::GetInstance()->SetResourcePath("Menus/");
        StartKit();
        m_kit->Device().deviceType = QV::k_deviceOculus;
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            m_pages[0].reset();
            m_pages[1].reset();
            CloseKit();
            m_target.reset();
            if (m_vao != 0)
                glDeleteVertexArrays(1, &m_vao);
            m_vao = 0;
        }
        TestSupport::GLTest::TearDown();
    }

    // The stack opened in the room's space, the cut-plane tool in both hands with their pages built.
    VoxelProject& OpenWithToolsInBothHands(const TestSupport::ConvertedStack& stack)
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        project.LoadFirstFrame();
        for (int frame = 0; frame < 500 && project.IsBusy(); ++frame)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        EXPECT_FALSE(project.IsBusy());
        project.GetTransformation()->SetTransform(glm::mat4(1.0f));
        project.GetTransformation()->SetCorrectionScale(glm::vec3(1.0f));
        for (bool right : {true, false})
        {
            MenuToolDisplay display;
            EXPECT_TRUE(m_kit->Chain().SetHandTool(right, "CutplaneTool", display));
            m_pages[right ? 0 : 1] = Page(right).BuildMenu();
            EXPECT_NE(m_pages[right ? 0 : 1], nullptr);
        }
        const OctreeBox volume = project.GetOctree()->VolumeBox();
        m_volumeMin = volume.min;
        m_volumeMax = volume.max;
        return project;
    }
    CutPlaneToolMenuHandler& Page(bool right)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<CutPlaneToolMenuHandler>();
    }
    void SwitchFromPage(bool right, bool on)
    {
        QV::BasicEvents::GUIAction action;
        action.action = "head_slab";
        action.checked = on;
        Page(right).OnGUIAction(action);
    }
    bool Ticked(bool right)
    {
        const auto* box =
            dynamic_cast<const QV::GUICheckBox*>(m_pages[right ? 0 : 1]->GetElement("head_slab_checkbox"));
        EXPECT_NE(box, nullptr);
        return box && box->IsChecked();
    }
    // The head at `eye` (room space), turned by `rotation`; then one frame of the tools and the project.
    void HeadAt(const glm::vec3& eye, const glm::mat4& rotation)
    {
        QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
        world.SetRotation(rotation);
        world.SetStoredPoint(world.InverseTransformPoint(eye));
        m_kit->Frame();
        m_kit->OpenedProject()->Update(0.016f);
        m_kit->Frame();
    }

    // The project drawn from in front (+z), the whole volume in view.
    TestSupport::Picture DrawFromTheFront(const std::string& name)
    {
        VoxelProject& project = *m_kit->OpenedProject();
        for (int i = 0; i < 4; ++i)
        {
            project.Update(0.016f);
            project.GetProjectFile().Wait();
        }
        if (!m_target)
        {
            m_target = std::make_unique<QV::FBO>();
            m_target->Init(k_headSlabPictureSide, k_headSlabPictureSide, true, false, true, false);
            glGenVertexArrays(1, &m_vao);
        }
        glBindVertexArray(m_vao);
        const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
        const float extent = glm::length(m_volumeMax - m_volumeMin);
        m_camera = QV::Camera();
        m_camera.SetClipPlanes(0.01f * extent, 20.0f * extent);
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetPosition(centre + glm::vec3(0.0f, 0.0f, 1.5f * extent));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.Update();
        m_target->Bind();
        glViewport(0, 0, k_headSlabPictureSide, k_headSlabPictureSide);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target->GetFramebuffer(), false, &m_camera, m_target->GetDepthTexture()->GetName());
        m_target->BindForRead();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_headSlabPictureSide, k_headSlabPictureSide);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
        return picture;
    }
    int PictureColumnOf(float x) const
    {
        const glm::vec3 p(x, (m_volumeMin.y + m_volumeMax.y) * 0.5f, m_volumeMax.z);
        const glm::vec4 clip =
            *m_camera.GetProjectionMatrix() * *m_camera.GetViewProjectionMatrix() * glm::vec4(p, 1.0f);
        return int((clip.x / clip.w * 0.5f + 0.5f) * float(k_headSlabPictureSide));
    }
    static long BandBrightness(const TestSupport::Picture& picture, int from, int to)
    {
        long sum = 0;
        for (int y = k_headSlabPictureSide / 3; y < 2 * k_headSlabPictureSide / 3; ++y)
            for (int x = std::max(from, 0); x < std::min(to, k_headSlabPictureSide); ++x)
                sum += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2];
        return sum;
    }

    std::unique_ptr<QV::GUIElement> m_pages[2];
    std::unique_ptr<QV::FBO> m_target;
    GLuint m_vao = 0;
    QV::Camera m_camera;
    glm::vec3 m_volumeMin{0.0f};
    glm::vec3 m_volumeMax{0.0f};
};

uint8_t HeadSlabBright(int, int, int) { return 200; }

// The head turned a quarter about y: the view (the negated third column) runs along +x.
glm::mat4 LookingAlongPlusX() { return glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), glm::vec3(0.0f, 1.0f, 0.0f)); }

float SignedDistance(const glm::vec4& plane, const glm::vec3& point) { return glm::dot(glm::vec3(plane), point) + plane.w; }

TEST_F(CutPlaneHeadSlabGLTest, EachHandsBoxHoldsTheSlabBeforeTheEyeWithItsOwnWidth)
{
    TestSupport::ConvertedStack stack("HeadSlab", {32, 32, 32}, &HeadSlabBright);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = OpenWithToolsInBothHands(stack);
    ASSERT_NE(project.GetSlabManager(), nullptr);
    const float scale = project.GetTransformation()->GetScale();
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    const float span = m_volumeMax.x - m_volumeMin.x;
    const float tolerance = 1e-4f * glm::length(m_volumeMax - m_volumeMin);

    // Off: the head moves and the project's planes stay as they are.
    HeadAt(centre, LookingAlongPlusX());
    for (const glm::vec4& plane : project.GetPlaneList())
        EXPECT_EQ(plane, glm::vec4(0.0f));
    EXPECT_FALSE(Ticked(true));
    EXPECT_FALSE(Ticked(false));

    // The near face a third of the way across x, the far face at two thirds with the right hand's width.
    const float nearX = m_volumeMin.x + span / 3.0f;
    const glm::vec3 eye(nearX - HeadSlabManager::k_eyeOffset, centre.y, centre.z);
    struct HandCase
    {
        bool right;
        float width; // of the hand that switched the slab on; the other hand's is twice as wide
    };
    for (const HandCase& c : {HandCase{true, span / 3.0f / scale}, HandCase{false, span / 6.0f / scale},
                              HandCase{true, 0.0f}})
    {
        SCOPED_TRACE(std::string(c.right ? "right" : "left") + " width " + std::to_string(c.width));
        ConfigManager::SetFloatVariable(c.right ? "slabWidthR" : "slabWidthL", c.width);
        ConfigManager::SetFloatVariable(c.right ? "slabWidthL" : "slabWidthR", 2.0f * c.width + 1.0f);
        SwitchFromPage(c.right, true);
        HeadAt(eye, LookingAlongPlusX());
        EXPECT_EQ(Ticked(c.right), true);
        EXPECT_EQ(Ticked(!c.right), false);
        const std::vector<glm::vec4> planes = project.GetPlaneList();
        ASSERT_EQ(planes.size(), 10u);
        const float farX = nearX + c.width * scale;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(planes[0][i], glm::vec4(1.0f, 0.0f, 0.0f, -nearX)[i], tolerance) << "near, component " << i;
            EXPECT_NEAR(planes[1][i], glm::vec4(-1.0f, 0.0f, 0.0f, farX)[i], tolerance) << "far, component " << i;
        }
        for (size_t i = 2; i < planes.size(); ++i)
            EXPECT_EQ(planes[i], glm::vec4(0.0f)) << "slot " << i;
    }

    // The head turned and moved anywhere, in a project placed elsewhere in the room: the near face still passes
    // through the eye moved 0.4 view lengths on, and the far face one width further.
    Core& core = m_kit->GetCore();
    const auto sent = std::make_shared<TestSupport::TransportLog>();
    CoreTestAccess::ReplaceMultiplayerClient(
        core, new MultiplayerClient(core.GetWorldState(), TestSupport::RecordingTransport::Factory(sent)));
    MultiplayerClient& client = *core.GetMultiplayerClient();
    TestSupport::EnterClientStateKeepingWorld(client, *core.GetWorldState(), MultiplayerClient::Connected);
    ITransformation& placement = *project.GetTransformation();
    placement.SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, -0.2f, 0.5f)) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
    ConfigManager::SetFloatVariable("slabWidthR", 0.25f);
    SwitchFromPage(true, true);
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(50.0f), glm::normalize(glm::vec3(1, 2, 3)));
    const glm::vec3 roomEye(0.1f, 0.7f, -0.4f);
    HeadAt(roomEye, turned);
    const QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
    const glm::vec3 view = -glm::vec3(world.GetMatrix()[2]);
    const glm::vec3 nearRoom = world.TransformStoredPoint() + HeadSlabManager::k_eyeOffset * view;
    const glm::vec3 farRoom = nearRoom + 0.25f * placement.GetScale() * view;
    const glm::vec3 nearObject(placement.GetCorrectedITransform() * glm::vec4(nearRoom, 1.0f));
    const glm::vec3 farObject(placement.GetCorrectedITransform() * glm::vec4(farRoom, 1.0f));
    const std::vector<glm::vec4> moved = project.GetPlaneList();
    EXPECT_NEAR(SignedDistance(moved[0], nearObject), 0.0f, 1e-4f);
    EXPECT_NEAR(SignedDistance(moved[1], farObject), 0.0f, 1e-4f);
    const glm::vec3 between = 0.5f * (nearObject + farObject);
    EXPECT_GT(SignedDistance(moved[0], between), 0.0f) << "the layer is kept";
    EXPECT_GT(SignedDistance(moved[1], between), 0.0f) << "the layer is kept";
    EXPECT_LT(SignedDistance(moved[0], nearObject - (farObject - nearObject)), 0.0f) << "before the layer is cut";
    EXPECT_NEAR(glm::length(glm::vec3(moved[0])), 1.0f, 1e-5f);
    // In a room the layer goes to the others with the cut planes.
    client.Update(0.0f);
    const size_t before = sent->datagrams.size();
    HeadAt(roomEye, turned);
    client.Update(0.0f);
    bool shared = false;
    for (const TestSupport::RecordedUpdate& record : sent->Records(before))
    {
        if (record.id != IStateProcessor::Cutplanes || record.bytes.size() < 8 + 2 * sizeof(glm::vec4))
            continue;
        glm::vec4 first, second;
        std::memcpy(&first, record.bytes.data() + 8, sizeof(first));
        std::memcpy(&second, record.bytes.data() + 8 + sizeof(first), sizeof(second));
        shared = shared || (glm::length(first - moved[0]) < 1e-5f && glm::length(second - moved[1]) < 1e-5f);
    }
    EXPECT_TRUE(shared) << "the layer went out in a cut-plane record";

    // Off again: the last layer stays however the head moves, and neither page ticks its box.
    SwitchFromPage(true, false);
    HeadAt(roomEye + glm::vec3(0.5f), glm::mat4(1.0f));
    EXPECT_EQ(project.GetPlaneList()[0], moved[0]);
    EXPECT_EQ(project.GetPlaneList()[1], moved[1]);
    EXPECT_FALSE(Ticked(true));
    EXPECT_FALSE(Ticked(false));
}

// Seen from the front, only the layer before the eye is drawn: a band of columns between its two faces.
TEST_F(CutPlaneHeadSlabGLTest, OnlyTheLayerBeforeTheEyeIsDrawn)
{
    TestSupport::ConvertedStack stack("HeadSlabPicture", {32, 32, 32}, &HeadSlabBright);
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = OpenWithToolsInBothHands(stack);
    const TestSupport::Picture whole = DrawFromTheFront("head_slab_whole");
    const glm::vec3 centre = (m_volumeMin + m_volumeMax) * 0.5f;
    const float span = m_volumeMax.x - m_volumeMin.x;
    const float nearX = m_volumeMin.x + 0.35f * span, farX = m_volumeMin.x + 0.65f * span;
    ConfigManager::SetFloatVariable("slabWidthR", (farX - nearX) / project.GetTransformation()->GetScale());
    SwitchFromPage(true, true);
    HeadAt(glm::vec3(nearX - HeadSlabManager::k_eyeOffset, centre.y, centre.z), LookingAlongPlusX());
    const TestSupport::Picture slab = DrawFromTheFront("head_slab");
    const int left = PictureColumnOf(m_volumeMin.x), right = PictureColumnOf(m_volumeMax.x);
    const int nearColumn = PictureColumnOf(nearX), farColumn = PictureColumnOf(farX);
    ASSERT_LT(left + 4, nearColumn);
    ASSERT_LT(nearColumn + 4, farColumn);
    ASSERT_LT(farColumn + 4, right);
    EXPECT_GT(BandBrightness(whole, left + 2, nearColumn - 2), 0) << "the whole volume is drawn there";
    EXPECT_GT(BandBrightness(whole, farColumn + 2, right - 2), 0) << "the whole volume is drawn there";
    EXPECT_EQ(BandBrightness(slab, left + 2, nearColumn - 2), 0) << "before the layer";
    EXPECT_GT(BandBrightness(slab, nearColumn + 2, farColumn - 2), 0) << "the layer";
    EXPECT_EQ(BandBrightness(slab, farColumn + 2, right - 2), 0) << "behind the layer";
}
} // namespace
