// Both hands grab a real voxel project through the tool chain's object movers and pull it apart: the project's
// placement takes the two-handed matrix exactly, and the drawn volume is seen twice as large and moved.
//
// The project is reached through a grab box bound to its placement, as a tool that moves projects registers
// one in the object scene.

#include <algorithm>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Support/RecordingDeviceChoice.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Support/ScriptedController.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DefaultToolObjectMover.h"
#include "Toolchain/Toolchain.h"

namespace
{
using TestSupport::ScriptedController;

// The project's placement as a grabbable box: its transform is the placement, and a point is inside when it
// lies in the project's box.
class ProjectGrabBox final : public InteractiveObject
{
public:
    // Keeps a reference and no copy of the placement, so a grab moves the project itself. The
    // placement has to outlive any use of the box.
    explicit ProjectGrabBox(ITransformation& placement) : m_placement(placement) {}

    glm::mat4 GetTransform() const override { return m_placement.GetTransform(); }
    void SetTransform(const glm::mat4& transform) override { m_placement.SetTransform(transform); }
    // The point is taken into object space first, so an axis-aligned comparison is enough even
    // when the project is turned or scaled. The tolerance is applied there too, in object units.
    bool IsPointInside(const glm::vec3& point, float tolerance) const override
    {
        const glm::vec3 local = m_placement.TransformPositionToObjectSpace(point);
        const auto [low, high] = m_placement.GetBoundingBox();
        return glm::all(glm::greaterThanEqual(local, low - tolerance)) &&
               glm::all(glm::lessThanEqual(local, high + tolerance));
    }
    // The test needs both answers to be yes, since its gesture changes the project's size and its
    // position together.
    bool IsScalable() const override { return true; }
    bool IsMovable() const override { return true; }

private:
    ITransformation& m_placement;
};

// The pixel bounds of the bright part of a picture. Centre and Size mean something only when count
// is above zero, so the test asserts the count before using them.
struct BrightArea
{
    int count = 0;
    // The limits start inverted, so the first bright pixel sets both of them.
    glm::vec2 low{1e9f}, high{-1e9f};
    glm::vec2 Centre() const { return 0.5f * (low + high); }
    // Both limits are inclusive, hence the added one: columns 10 to 19 are 10 pixels wide.
    glm::vec2 Size() const { return high - low + glm::vec2(1.0f); }
};

// Looks at the red channel alone, so the alpha that the draw helper overwrites has no influence.
BrightArea FindBright(const TestSupport::Picture& picture)
{
    BrightArea area;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.At(x, y)[0] > 100)
            {
                ++area.count;
                area.low = glm::min(area.low, glm::vec2(x, y));
                area.high = glm::max(area.high, glm::vec2(x, y));
            }
    return area;
}

// The pointer tip lies 0.07 in front of an unturned controller, along -z, so the controller is put
// that far behind the wanted tip.
void PlaceTip(ScriptedController& controller, const glm::vec3& tip) { controller.SetPose(tip + glm::vec3(0, 0, 0.07f)); }

class ProjectGrabGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // checked here before anything uses the core.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The static makes the mount happen once per process; later tests reuse its result.
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        for (const char* key : {"tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary",
                                "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "");
        // A headset's hands over this core.
        CoreTestAccess::InstallVRWorldTransform(*m_core);
        m_device->controllers = {m_right, m_left};
        m_choice.state = 3;
        m_choice.device = m_device;
        // The core is given a plain pointer to a fixture member, so TearDown takes it out again
        // before the fixture is destroyed.
        CoreTestAccess::InstallDeviceChoice(*m_core, &m_choice);
        m_chain = std::make_shared<Toolchain>(m_core.get());
        std::string tools = "<tools>";
        // The three tools get the same components, so grabbing works whichever of them a hand
        // holds.
        for (const char* name : {"None", "transformTool", "CutplaneTool"})
            tools += std::string("<tool name=\"") + name + "\">" +
                     R"(<component class="DefaultToolDevices"/>
                        <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/></tool>)";
        m_chain->InitFromText(tools + "</tools>");
        // The chain receives the address of the device's controller list, so m_device must stay
        // alive while the chain uses it.
        m_chain->SetControllers(&m_device->controllers, m_right, m_left);
    }

    // Takes things down from the user to the used: the chain goes first because it holds a pointer
    // to the core, and the base fixture goes last.
    void TearDown() override
    {
        m_chain.reset();
        CoreTestAccess::InstallDeviceChoice(*m_core, nullptr);
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // The button state is set before the event is sent, so code that polls the controller and code
    // that handles the event see the same thing. The pressing hand is passed first, the other hand
    // second.
    void Press(bool right)
    {
        ScriptedController& controller = right ? *m_right : *m_left;
        controller.SetPressed(QV::VR::IController::Trigger, true);
        m_chain->OnPress(right ? m_right : m_left, right ? m_left : m_right, QV::VR::IController::Trigger);
    }

    TestSupport::RecordingDeviceChoice m_choice;
    std::shared_ptr<TestSupport::ToolTestDevice> m_device = std::make_shared<TestSupport::ToolTestDevice>();
    std::shared_ptr<ScriptedController> m_right = std::make_shared<ScriptedController>(true);
    std::shared_ptr<ScriptedController> m_left = std::make_shared<ScriptedController>(false);
    std::shared_ptr<Toolchain> m_chain;
};

// Draws a small project, grabs it with both hands, doubles the distance between them while
// shifting their midpoint, and draws it again. The placement is checked against a matrix computed
// here, and the two pictures against each other.
TEST_F(ProjectGrabGLTest, PullingAProjectApartWithBothHandsDoublesItAboutTheHandsAndMovesIt)
{
    // One bright block.
    std::string path;
    {
        const glm::ivec3 block(8);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), "grabbed", false);
        const auto type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, ProjectIO::Channels(1));
        created.Init(ProjectIO::UINT8, ProjectIO::Channels(1), block, 1, 0);
        // The value 200 is well above the 100 that FindBright asks for.
        ASSERT_TRUE(created.AddBlock(ProjectTestSupport::MakeBlock(type, block, 200), 0, 0, MemoryReservation(), false));
        // Waiting for the added block comes before finishing the conversion, and the path is read
        // while the project is still open.
        created.Wait();
        created.FinilizeConversion();
        path = created.GetPathToTsjFile().string();
        created.Close();
    }
    std::unique_ptr<VoxelProject> project = Open(path);
    project->LoadFirstFrame();
    // Everything is loaded before the first picture, so a difference between the pictures comes
    // from the grab and not from data arriving late.
    LoadFully(*project);
    ITransformation& placement = *project->GetTransformation();
    placement.SetTranslation(glm::vec3(0.0f));
    placement.SetScale(0.08f);
    // Maximum projection shows the largest value along each ray, so the uniform block looks evenly
    // bright however deep it is.
    project->GetRenderSchemes()->GetCurrentRender()->EnableOption("MAXPROJECTION", true);

    constexpr int k_side = 96;
    QV::Camera camera;
    camera.SetClipPlanes(0.1f, 20.0f);
    camera.SetPerspective(60.0f, 1.0f);
    camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPosition(glm::vec3(0.0f, 0.0f, 2.0f));
    camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
    camera.Update();
    // A core-profile context draws nothing without a bound vertex array object.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    QV::FBO target;
    ASSERT_EQ(target.Init(k_side, k_side, true, false, true, false), 0);
    const auto draw = [&]
    {
        target.Bind();
        glViewport(0, 0, k_side, k_side);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project->OnNonUIRender(target.GetFramebuffer(), false, &camera, target.GetDepthTexture()->GetName());
        // Bound again before reading, since rendering the project may leave another framebuffer
        // bound.
        target.Bind();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_side, k_side);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Makes the saved pictures opaque by setting every fourth byte, the alpha.
        for (size_t p = 3; p < picture.rgba.size(); p += 4)
            picture.rgba[p] = 255;
        return picture;
    };
    const TestSupport::Picture before = draw();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "project-grab-before.png", before);
    const BrightArea was = FindBright(before);
    // Also protects the ratios below, which divide by this picture's size.
    ASSERT_GT(was.count, 20) << "the project is seen before the grab";

    // The grab box in the object scene; both tips in the project, 0.1 apart about its centre.
    auto box = std::make_shared<ProjectGrabBox>(placement);
    m_core->GetObjectScene()->AddObject(box, ObjectScene::k_defaultGroup);
    const glm::vec3 centre = glm::vec3(placement.GetTransform() * glm::vec4(0, 0, 0, 1));
    PlaceTip(*m_right, centre + glm::vec3(0.05f, 0, 0));
    PlaceTip(*m_left, centre - glm::vec3(0.05f, 0, 0));
    // An update with the tips in place has to come before the presses, because it is what marks
    // the box as hovered by both hands.
    m_chain->Update(0.01f);
    ASSERT_TRUE(box->m_hoveredFirst && box->m_hoveredSecond);
    // Taken before the presses, as the expected matrix is built on the placement at the moment of
    // the grab.
    const glm::mat4 atGrab = placement.GetTransform();
    Press(true);
    Press(false);
    ASSERT_TRUE(box->m_held);

    // The hands twice as far apart, their midpoint moved 0.3 to the right.
    const glm::vec3 shift(0.3f, 0.0f, 0.0f);
    // The tips go from 0.1 to 0.2 apart, which gives the factor 2.
    PlaceTip(*m_right, centre + shift + glm::vec3(0.1f, 0, 0));
    PlaceTip(*m_left, centre + shift - glm::vec3(0.1f, 0, 0));
    m_chain->Update(0.01f);

    // Both midpoints are expressed in the object space of the grab, because the change is applied
    // on the right of the grab matrix.
    const glm::mat4 inverse = glm::inverse(atGrab);
    const glm::vec3 midAtGrab = glm::vec3(inverse * glm::vec4(centre, 1));
    const glm::vec3 midNow = glm::vec3(inverse * glm::vec4(centre + shift, 1));
    // Read from right to left: the old midpoint goes to the origin, the size doubles, and the
    // origin goes to the new midpoint. The project's point between the hands thus stays between
    // them and ends up at centre + shift.
    const glm::mat4 expected = atGrab * glm::translate(glm::mat4(1.0f), midNow) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)) * glm::translate(glm::mat4(1.0f), -midAtGrab);
    const glm::mat4 now = placement.GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(now[c][r], expected[c][r], 1e-5f) << c << " " << r;
    // 0.08 times 2.
    EXPECT_NEAR(placement.GetScale(), 0.16f, 1e-6f);

    // Seen: the volume twice as wide, moved to the right.
    const TestSupport::Picture after = draw();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "project-grab-after.png", after);
    const BrightArea is = FindBright(after);
    // Twice the width and height give four times the pixels; asking for three leaves room for the
    // edges.
    ASSERT_GT(is.count, was.count * 3) << "about four times the area";
    EXPECT_NEAR(is.Size().x / was.Size().x, 2.0f, 0.25f);
    EXPECT_NEAR(is.Size().y / was.Size().y, 2.0f, 0.25f);
    // At distance 2 a 60 degree view is about 2.31 wide over 96 pixels, so a shift of 0.3 is about
    // 12 pixels and 8 is a cautious lower bound.
    EXPECT_GT(is.Centre().x - was.Centre().x, 8.0f) << "moved to the right";
    EXPECT_NEAR(is.Centre().y, was.Centre().y, 1.5f);

    // The GL objects are released here, while the context from the base fixture still exists.
    target.Release();
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
}

} // namespace
