// The controller models of the tool scenes, loaded from the data archive the build makes: which model each
// controller family and hand gets and which marker it hides, how the moving parts follow the controller's axes
// and buttons, where the model sits in the room, and the two highlight passes as a picture.

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "Render/GL/QVFBO.h"
#include "Render/Materials/MaterialFactory.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModel.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Scene/QVSceneNode.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/DefaultToolMenuAction.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Interface/VirtualDisplay/FlipMenu.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"

namespace
{
using TestSupport::ScriptedController;

// The shipped description of the controllers, as data/Toolchain.xml gives it to every scene.
std::string ShippedControllerTools()
{
    // All three tools get the same component, so it makes no difference to the tests which of them
    // is active on a hand. The order of the parts matters: the pose test reads them by index, 0
    // trigger, 1 grip, 2 thumbstick, 3 menu_button, 4 no_such_node, and repeats the scales 0.35,
    // 0.003, 0.004 and 0.002 in its expected matrices. The name no_such_node stands both as a part
    // and as a node to hide, so loading has to cope with names the model lacks.
    std::string scene;
    for (const char* name : {"None", "transformTool", "CutplaneTool"})
        scene += std::string("<tool name=\"") + name + "\">" +
                 R"(<component class="DefaultToolScene" inputmode="always"><handlePrimary>
      <parameter name="viveModel" type="string" value="models/Controllers/Wand.bdae"/>
      <parameter name="oculusModelLeft" type="string" value="models/Controllers/GripLeft.bdae"/>
      <parameter name="oculusModelRight" type="string" value="models/Controllers/GripRight.bdae"/>
      <parameter name="windowsModelLeft" type="string" value="models/Controllers/PanelLeft.bdae"/>
      <parameter name="windowsModelRight" type="string" value="models/Controllers/PanelRight.bdae"/>
      <parameter name="reverbModelLeft" type="string" value="models/Controllers/RingLeft.bdae"/>
      <parameter name="reverbModelRight" type="string" value="models/Controllers/RingRight.bdae"/>
      <MovingParts>
        <part><parameter name="node" type="string" value="trigger"/><parameter name="scale" type="float" value="0.35"/>
          <parameter name="transformType" type="string" value="rotate"/>
          <parameter name="input" type="string" value="buttonTrigger"/><parameter name="axis" type="vec3" value="1 0 0"/></part>
        <part><parameter name="node" type="string" value="grip"/><parameter name="scale" type="float" value="0.003"/>
          <parameter name="transformType" type="string" value="translate"/>
          <parameter name="input" type="string" value="buttonGrip"/><parameter name="axis" type="vec3" value="1 0 0"/></part>
        <part><parameter name="node" type="string" value="thumbstick"/><parameter name="scale" type="float" value="0.004"/>
          <parameter name="input" type="string" value="axis0"/><parameter name="axis" type="vec3" value="1 0 0"/>
          <parameter name="axis_y" type="vec3" value="0 0 -1"/></part>
        <part><parameter name="node" type="string" value="menu_button"/><parameter name="scale" type="float" value="0.002"/>
          <parameter name="input" type="string" value="buttonMenu"/><parameter name="axis" type="vec3" value="0 -1 0"/></part>
        <part><parameter name="node" type="string" value="no_such_node"/><parameter name="scale" type="float" value="1"/>
          <parameter name="input" type="string" value="buttonTrigger"/><parameter name="axis" type="vec3" value="1 0 0"/></part>
      </MovingParts>
      <node_to_hide name="no_such_node"/>
    </handlePrimary></component></tool>)";
    return "<tools>" + scene + "</tools>";
}

// Compares element by element with an absolute tolerance, so a failure lists each element that is
// off. glm indexes the column first, then the row, and the message follows that order.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance = 1e-6f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

// Red well above green, green well above blue: the highlight colour over the grey body.
bool IsOrange(const unsigned char* p) { return p[0] > 120 && p[0] > p[1] + 20 && p[1] > p[2] + 30; }

// Each test gets a fresh two-hand tool chain on top of the mounted data, the materials and a GL
// context. A test calls Initialised for a hand before it asks for that hand's model or nodes, and
// BindTarget before it draws with the camera.
class DefaultToolSceneGLTest : public TestSupport::GLTest
{
protected:
    // Side of the square target in pixels. The pixel thresholds of the highlight test (300 and 200
    // out of 96 x 96 = 9216) and its golden picture depend on this size.
    static constexpr int k_size = 96;

    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("DefaultToolSceneGLTest");
        TestSupport::GLTest::SetUpTestSuite();
    }

    // A failed ASSERT leaves this method early with m_kit still null. GoogleTest then leaves out
    // the test body but still runs TearDown, where resetting the null pointer does nothing.
    void SetUp() override
    {
        TestSupport::GLTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns only from that function, so it has
        // to be asked for here before anything uses GL.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The data comes first, because the resource paths below are relative and the material
        // list is loaded after it.
        ASSERT_TRUE(TestSupport::MountShippedData());
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        QV::MaterialManager& materials = QV::MaterialManager::GetInstance();
        ASSERT_TRUE(m_factory.LoadMaterialList());
        // Fixed light makes the picture comparable from run to run. The three channels are equal
        // in both luminances, so the light adds no tint that could make the grey body count as
        // orange.
        materials.GetGlobalParameter("u_sunDirection")->SetVec3(materials.GetGlobalValues(), {1, 1, 1});
        materials.GetGlobalParameter("u_sunLuminance")->SetVec3(materials.GetGlobalValues(), {1, 1, 1});
        materials.GetGlobalParameter("u_skyLuminance")->SetVec3(materials.GetGlobalValues(), {0.4f, 0.4f, 0.4f});
        // Held by pointer so that TearDown can destroy it at a chosen moment and the flip menu
        // test can replace it with a chain of other components.
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(ShippedControllerTools());
        m_kit->AssignControllers();
    }

    void TearDown() override
    {
        if (!IsSkipped())
        {
            // The kit goes first, while the model cache and the managers that served its scenes
            // are still there. The GL resources follow, and the base's TearDown comes last.
            m_kit.reset();
            QV::ModelLoader::ClearCache();
            m_target.Release();
            QV::ShaderManager::GetInstance().Release();
            QV::TextureManager::GetInstance().Clear();
        }
        TestSupport::GLTest::TearDown();
    }

    // The reference belongs to the hand's active tool, so it must not be kept beyond a reset of
    // the kit.
    DefaultToolScene& Scene(bool right) { return *m_kit->GetActiveTool(right)->GetScene(); }
    // Loads the scene's model as the tool chain does, with the application's materials.
    DefaultToolScene& Initialised(bool right)
    {
        // The factory is handed over before Init, which loads the model. Calling this again on the
        // same scene loads anew for the device set at that moment, which the family test relies
        // on.
        DefaultToolScene& scene = Scene(right);
        scene.SetMaterialFactory(&m_factory);
        scene.Init(right);
        return scene;
    }
    // Gives null for a name the model lacks, and the tests use that to check for absence. The
    // scene must have been initialised, since its model is dereferenced here.
    QV::SceneNode* Node(bool right, const char* name) { return Scene(right).GetControllerModel()->FindNode(name); }

    // The ASSERT inside returns from this helper only, so the caller has to check HasFatalFailure
    // before it goes on drawing.
    void BindTarget()
    {
        ASSERT_EQ(m_target.Init(k_size, k_size, true, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, k_size, k_size);
        // Alpha is cleared to 1, which reads back as 255. The highlight test counts on this when
        // it checks that the passes leave alpha alone.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // This depth and culling state is also the reference for the highlight test, which checks
        // after drawing that GL_LEQUAL and face culling are still set and blending is still off.
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        // Looking at the controller from its front right, above it.
        m_camera.SetUp({0, 1, 0});
        const glm::vec3 eye(0.15f, 0.05f, -0.2f);
        m_camera.SetPosition(eye);
        // The point looked at is about 0.26 from the eye, far beyond the near plane at 0.01. The
        // aspect of 1 set below matches the square target.
        m_camera.SetDirection(glm::normalize(glm::vec3(0.0f, -0.045f, -0.01f) - eye));
        m_camera.SetClipPlanes(0.01f, 10.0f);
        m_camera.SetPerspective(45.0f, 1.0f);
    }

    TestSupport::Picture Read()
    {
        // Reading binds the target for reading, so a test that draws another frame afterwards
        // calls Bind again first.
        m_target.BindForRead();
        return TestSupport::ReadPixels(k_size, k_size);
    }

    // The scenes receive a plain pointer to this factory. It is declared before the kit, so it is
    // also destroyed after it.
    MaterialFactory m_factory;
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    // Released in TearDown, because the fixture's own destructor runs only after the base's
    // TearDown has finished.
    QV::FBO m_target;
    QV::Camera m_camera;
};

TEST_F(DefaultToolSceneGLTest, EachFamilyAndHandGetsItsModelAndHidesItsMarker)
{
    // The last four rows have no models of their own in the description and expect the grip pair.
    // The marker to hide is Plane001 except for the ring controllers, whose models carry
    // cutplane_group1 instead.
    const struct
    {
        const char* name;
        int family; // -1: no display device at all
        const char* right;
        const char* left;
        const char* hidden;
        const char* shown; // absent from the model
    } cases[] = {
        {"wand controllers", QV::k_deviceHtc, "variant_Wand", "variant_Wand", "Plane001", "cutplane_group1"},
        {"grip controllers", QV::k_deviceOculus, "variant_GripRight", "variant_GripLeft", "Plane001", "cutplane_group1"},
        {"panel controllers", QV::k_deviceWindowsMR, "variant_PanelRight", "variant_PanelLeft", "Plane001",
         "cutplane_group1"},
        {"ring controllers", QV::k_deviceWindowsMRSamsung, "variant_RingRight", "variant_RingLeft", "cutplane_group1",
         "Plane001"},
        {"other controllers", QV::k_deviceOtherOpenVR, "variant_GripRight", "variant_GripLeft", "Plane001",
         "cutplane_group1"},
        {"no headset", QV::k_deviceDesktop, "variant_GripRight", "variant_GripLeft", "Plane001", "cutplane_group1"},
        {"spatial display", QV::k_deviceSpatialReality, "variant_GripRight", "variant_GripLeft", "Plane001",
         "cutplane_group1"},
        // Last: the kit's own device is not put back.
        {"no device", -1, "variant_GripRight", "variant_GripLeft", "Plane001", "cutplane_group1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.family < 0)
            m_kit->Choice().device = nullptr;
        else
            m_kit->Device().deviceType = c.family;
        for (bool right : {true, false})
        {
            // The scene is loaded again for each row, since the device has changed since the last
            // Init.
            Initialised(right);
            // The variant node tells which file was loaded: variant_GripRight, for example, shows
            // that GripRight.bdae was chosen and not its left twin.
            EXPECT_NE(Node(right, right ? c.right : c.left), nullptr) << (right ? "right" : "left");
            // An ASSERT, because the next line dereferences the node. A failure here ends the
            // whole test, including the remaining rows.
            ASSERT_NE(Node(right, c.hidden), nullptr);
            EXPECT_FALSE(Node(right, c.hidden)->m_visible);
            EXPECT_EQ(Node(right, c.shown), nullptr) << "each model carries its own family's marker only";
            EXPECT_FALSE(Node(right, DefaultToolScene::k_trackPipNode)->m_visible);
            EXPECT_FALSE(Node(right, DefaultToolScene::k_bodyHighlightNode)->m_visible);
            // Shows that hiding is limited to the marker and helper nodes and does not take the
            // body with it.
            EXPECT_TRUE(Node(right, "body")->m_visible);
        }
    }
}

TEST_F(DefaultToolSceneGLTest, PartsFollowTheAxesAndButtonsFromTheirRestPose)
{
    DefaultToolScene& scene = Initialised(true);
    const auto& parts = scene.GetModelDescription().parts;
    // The part without a node still takes its place in the list with a null sceneNode, so the
    // indices of the others match the description.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[4].sceneNode, nullptr) << "a part without a node is skipped";
    // Copied before the first Draw, so the expected matrices below start from the rest pose and
    // not from what an earlier row left in the nodes.
    const glm::mat4 triggerRest = parts[0].restTransform, gripRest = parts[1].restTransform,
                    stickRest = parts[2].restTransform, menuRest = parts[3].restTransform;
    // The hinges sit away from the node origins, so a rest pose is not the identity.
    EXPECT_NE(gripRest, glm::mat4(1.0f));
    EXPECT_NE(stickRest, glm::mat4(1.0f));

    ScriptedController& right = m_kit->Controller(true);
    right.SetPose(glm::vec3(0.0f));
    const struct
    {
        const char* name;
        // Value 1 means touched and 2 pressed, so 3 is both. The rows show that a part moves when
        // the pressed bit is set and that touch alone leaves it at rest.
        int trigger, grip, menu; // button words
        glm::vec2 stick;
        bool triggerTurned, gripIn, menuIn;
    } cases[] = {
        {"at rest", 0, 0, 0, {0, 0}, false, false, false},
        {"trigger pressed", 2, 0, 0, {0, 0}, true, false, false},
        {"trigger touched only", 1, 0, 0, {0, 0}, false, false, false},
        {"trigger pressed and touched", 3, 0, 0, {0, 0}, true, false, false},
        {"grip and menu", 0, 2, 2, {0.5f, -1.0f}, false, true, true},
        {"back to rest", 0, 0, 0, {0, 0}, false, false, false},
    };
    QV::Model collected;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        right.SetButtonState(QV::VR::IController::Trigger, c.trigger);
        right.SetButtonState(QV::VR::IController::Grip, c.grip);
        right.SetButtonState(QV::VR::IController::Menu, c.menu);
        right.SetAxis(0, c.stick);
        // Without a camera, Draw gathers the proxies in the given model instead of drawing them,
        // so this test needs no target. The part matrices are updated on the way.
        scene.Draw(collected, nullptr);
        collected.Clear();
        // The motion is multiplied on the right of the rest transform, so it happens in the part's
        // own frame. A pressed trigger turns by the whole scale, 0.35 radians about x. The last
        // row would fail if motions were added to the previous frame's matrix instead of to the
        // rest pose.
        ExpectMatrixNear(parts[0].sceneNode->m_localMatrices[0],
                         c.triggerTurned ? triggerRest * glm::rotate(glm::mat4(1.0f), 0.35f, glm::vec3(1, 0, 0))
                                         : triggerRest);
        ExpectMatrixNear(parts[1].sceneNode->m_localMatrices[0],
                         c.gripIn ? gripRest * glm::translate(glm::mat4(1.0f), glm::vec3(0.003f, 0, 0)) : gripRest);
        ExpectMatrixNear(parts[3].sceneNode->m_localMatrices[0],
                         c.menuIn ? menuRest * glm::translate(glm::mat4(1.0f), glm::vec3(0, -0.002f, 0)) : menuRest);
        // x moves along the first axis, y along the second, each by 0.004 at full tilt.
        const glm::mat4 stick = stickRest * glm::translate(glm::mat4(1.0f), c.stick.x * 0.004f * glm::vec3(1, 0, 0)) *
                                glm::translate(glm::mat4(1.0f), c.stick.y * 0.004f * glm::vec3(0, 0, -1));
        // For the stick at (0.5, -1) the offset is 0.5 * 0.004 = 0.002 along x and -1 * 0.004 * -1
        // = 0.004 along z.
        ExpectMatrixNear(parts[2].sceneNode->m_localMatrices[0], stick);
    }
}

TEST_F(DefaultToolSceneGLTest, TheModelSitsOnTheControllerInTheRoom)
{
    DefaultToolScene& scene = Initialised(true);
    QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
    // Both a shift and a quarter turn are set, so leaving out either of them, or applying them in
    // the wrong order, would give a different matrix.
    world.SetPosition(glm::vec3(1.0f, 2.0f, 0.0f));
    world.SetAngle(glm::half_pi<float>());
    ScriptedController& right = m_kit->Controller(true);
    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0));
    right.SetPose(glm::vec3(0.3f, -0.2f, 1.1f), tilt);
    QV::Model collected;
    scene.Draw(collected, nullptr);
    // The position goes through the whole world transform as a point, while the orientation is the
    // controller's tilt followed by the world matrix.
    const glm::mat4 expected =
        glm::translate(glm::mat4(1.0f), world.TransformPoint(right.GetPosition())) * world.GetMatrix() * tilt;
    // Looser than the default, since coordinates of 1 and more carry larger rounding errors than
    // the small offsets of the moving parts.
    ExpectMatrixNear(scene.GetControllerModel()->m_localMatrices[0], expected, 1e-5f);
    EXPECT_GT(collected.GetProxyCount(), 0u);

    // The touchpad pip follows the touch; the indicator follows the tool's logic.
    EXPECT_FALSE(scene.OnTouch(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Touchpad));
    // The pip is turned on while the indicator is turned off, and the other way round below, so a
    // mix-up of the two nodes would show. Both are checked after a Draw.
    scene.SetIndicatorVisible(false);
    collected.Clear();
    scene.Draw(collected, nullptr);
    EXPECT_TRUE(Node(true, DefaultToolScene::k_trackPipNode)->m_visible);
    EXPECT_FALSE(Node(true, DefaultToolScene::k_indicatorNode)->m_visible);
    scene.OnUntouch(m_kit->Pointer(true), m_kit->Pointer(false), QV::VR::IController::Touchpad);
    scene.SetIndicatorVisible(true);
    scene.Draw(collected, nullptr);
    EXPECT_FALSE(Node(true, DefaultToolScene::k_trackPipNode)->m_visible);
    EXPECT_TRUE(Node(true, DefaultToolScene::k_indicatorNode)->m_visible);

    // On the spatial display no controller is drawn.
    m_kit->SetDeviceState(DeviceChoice::k_spatialRealityDisplay);
    // Emptied first, so that a count of zero proves this Draw added nothing; the frames before it
    // left proxies behind.
    collected.Clear();
    scene.Draw(collected, nullptr);
    EXPECT_EQ(collected.GetProxyCount(), 0u);
}

TEST_F(DefaultToolSceneGLTest, TheHighlightPassesDrawTheBodyInOrangeOverEverything)
{
    BindTarget();
    if (HasFatalFailure())
        return;
    DefaultToolScene& scene = Initialised(true);
    m_kit->Controller(true).SetPose(glm::vec3(0.0f));
    // With a camera the scene draws straight into the bound target, so this model stays empty, as
    // the count below checks.
    QV::Model model;

    // Not highlighted: the grey controller alone.
    scene.Draw(model, &m_camera);
    EXPECT_EQ(model.GetProxyCount(), 0u);
    const TestSupport::Picture plain = Read();
    int orange = 0, lit = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
        {
            // The bool adds 0 or 1, so this counts pixels. The line below counts a pixel as lit
            // when red or blue rises clearly above the black background.
            orange += IsOrange(plain.At(x, y));
            lit += plain.At(x, y)[0] > 20 || plain.At(x, y)[2] > 20;
        }
    EXPECT_EQ(orange, 0);
    // Without this check an empty picture would pass the test for no orange. 300 of 9216 pixels is
    // a little over 3 percent.
    EXPECT_GT(lit, 300) << "the controller fills a good part of the picture";

    // Highlighted: the body again in orange, drawn over what stands in front of it.
    m_target.Bind();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene.SetHighlighted(true);
    scene.Draw(model, &m_camera);
    EXPECT_EQ(scene.GetPendingHighlightCount(), 0u) << "nothing stays gathered after a drawn frame";
    // The flag outlives the drawn frame, unlike the gathered proxies. It goes down after a Draw
    // with the highlight turned off, as the end of this test shows.
    EXPECT_TRUE(scene.IsHighlightPending());
    const TestSupport::Picture highlighted = Read();
    int opaque = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
        {
            // The count goes on from the first picture, where it was checked to be 0, so it stands
            // for this picture alone.
            orange += IsOrange(highlighted.At(x, y));
            opaque += highlighted.At(x, y)[3] == 255;
        }
    EXPECT_GT(orange, 200);
    EXPECT_EQ(opaque, k_size * k_size) << "the target's alpha is left alone";
    EXPECT_TRUE(TestSupport::MatchesGolden(highlighted, "controller_highlight"));

    // The passes leave the drawing state as they found it.
    GLint depthFunction = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Turned off, the next frame has no highlight.
    m_target.Bind();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene.SetHighlighted(false);
    scene.Draw(model, &m_camera);
    EXPECT_FALSE(scene.IsHighlightPending());
    const TestSupport::Picture after = Read();
    int orangeAfter = 0;
    for (int y = 0; y < k_size; ++y)
        for (int x = 0; x < k_size; ++x)
            orangeAfter += IsOrange(after.At(x, y));
    EXPECT_EQ(orangeAfter, 0);
}

// The tutorial's leader lines: from the button up and out towards the viewer, with a 350 x 70 label at the end.
TEST_F(DefaultToolSceneGLTest, TutorialLabelsLeadFromTheButtonsTowardsTheViewer)
{
    CoreTestAccess::InstallVoxelServices(m_kit->GetCore());
    TestSupport::RecordingGeometryRenderer* renderer = TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer());
    // Recorded may give null, and everything below reads the calls through this pointer.
    ASSERT_NE(renderer, nullptr);
    QV::VRWorldTransform& world = *m_kit->GetCore().GetVRWorldTransform();
    // The viewer is put at the controller's own height of 0.5, so the direction to it is purely
    // horizontal, along -y.
    world.SetStoredPoint(glm::vec3(0.0f, -1.0f, 0.5f));
    ScriptedController& right = m_kit->Controller(true);
    right.SetPose(glm::vec3(0.0f, 0.0f, 0.5f));
    DefaultToolMenuAction action(m_kit->GetActiveTool(true).get());

    const std::set<std::string> shown = {"TriggerButton", "GripButton"};
    renderer->ClearCalls();
    action.DrawTutorialLabels(m_kit->Pointer(true), [&](const std::string& setting) { return shown.count(setting) > 0; });
    std::vector<std::string> names;
    for (const auto& call : renderer->GetCalls())
        names.push_back(call.name);
    // One label makes six calls: two vertices and the end of the line, then the texture, one
    // vertex and the end of the billboard. The second label therefore starts at call 6.
    const std::vector<std::string> one = {"AddVertex", "AddVertex", "EndLinesWithPoints", "SetLabelTexture", "AddVertex",
                                          "EndBillboards"};
    std::vector<std::string> two = one;
    two.insert(two.end(), one.begin(), one.end());
    // An ASSERT, because the checks below index into the calls. The trigger's label comes first
    // although the set sorts GripButton before it: the set is only asked whether a name is in it.
    ASSERT_EQ(names, two);

    // The trigger's label: from (0, -0.045, 0.05) on the controller; the viewer lies along -y, so the line leans
    // 0.05 towards it, 0.07 sideways (+x) and 0.05 up.
    const auto& calls = renderer->GetCalls();
    const glm::vec3 anchor(0.0f, -0.045f, 0.55f);
    const glm::vec3 toViewer = glm::normalize(glm::vec3(0.0f, -1.0f, 0.0f));
    // With the controller at z = 0.5 the anchor is at 0.05 + 0.5 = 0.55, and the end comes to
    // (0.07, -0.095, 0.6).
    const glm::vec3 end = anchor + 0.07f * glm::vec3(1, 0, 0) + 0.05f * toViewer + glm::vec3(0, 0, 0.05f);
    EXPECT_NEAR(glm::distance(calls[0].a, anchor), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::distance(calls[1].a, end), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(calls[0].value, 0.003f);
    EXPECT_EQ(calls[0].colour, glm::ivec4(80, 80, 80, 255));
    // The last two numbers are half of the width and height: 350 / 2 = 175 and 70 / 2 = 35.
    EXPECT_EQ(calls[3].size, glm::ivec4(350, 70, 175, 35));
    EXPECT_NEAR(glm::distance(calls[4].a, end), 0.0f, 1e-6f);
    EXPECT_EQ(calls[4].colour, glm::ivec4(255));
    // The grip's from (0.025, -0.02, 0.09).
    EXPECT_NEAR(glm::distance(calls[6].a, glm::vec3(0.025f, -0.02f, 0.59f)), 0.0f, 1e-6f);

    // A viewer straight above the controller gives no direction to lean in, and nothing is lost to it.
    world.SetStoredPoint(glm::vec3(0.0f, 0.0f, 1.5f));
    renderer->ClearCalls();
    action.DrawTutorialLabels(m_kit->Pointer(true), [](const std::string& setting) { return setting == "MenuButton"; });
    ASSERT_EQ(renderer->GetCalls().size(), one.size());
    // Viewer and controller share x = 0 and y = 0, so the horizontal direction between them has
    // length zero. Normalising it would divide by zero and spread NaN into the end point.
    const glm::vec3 menuEnd = renderer->GetCalls()[1].a;
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::isfinite(menuEnd[k]));
    EXPECT_NEAR(glm::distance(menuEnd, glm::vec3(0.0f, 0.01f, 0.615f)), 0.0f, 1e-6f);

    // No tutorial step asking for labels: none.
    renderer->ClearCalls();
    action.DrawTutorialLabels(m_kit->Pointer(true), [](const std::string&) { return false; });
    EXPECT_TRUE(renderer->GetCalls().empty());
}

// The flip menu (it draws, so it lives among the GL tests) stays closed while the hand without the wrist menu
// holds its trigger with nothing grabbed.
TEST_F(DefaultToolSceneGLTest, TheHandWithoutTheWristMenuKeepsTheFlipMenuClosedWhileItsTriggerGrabsNothing)
{
    // The fixture's kit is destroyed before its replacement is built, so the two do not exist side
    // by side. The new tools carry the device and object mover components instead of the scene.
    m_kit.reset();
    std::string tools = "<tools>";
    for (const char* name : {"None", "transformTool", "CutplaneTool"})
        tools += std::string("<tool name=\"") + name + "\">" +
                 R"(<component class="DefaultToolDevices"/>
                    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/></tool>)";
    m_kit = std::make_unique<TestSupport::TwoHandToolchain>(tools + "</tools>");
    Core& core = m_kit->GetCore();
    CoreTestAccess::InstallVoxelServices(core);
    m_kit->AssignControllers();
    // The menu lives on this test's stack while the core belongs to the kit, which lasts until
    // TearDown. The core's pointer to it is therefore cleared at the end of the test.
    FlipMenu menu(&core);
    CoreTestAccess::SetFlipMenu(core, &menu);
    // This setting lives outside the kit, so it is set back at the end. While it is true the right
    // hand is the wrist hand, and the rule under test applies to the left.
    ConfigManager::SetBoolVariable("isPrimaryWristHand", true);
    auto box = std::make_shared<InteractiveCuboid>();
    box->SetSize(glm::vec3(0.2f));
    // With a side of 0.2 from the corner (-0.1, -0.1, 0.4), the tip position (0, 0, 0.5) used
    // below is the centre of the box.
    box->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(-0.1f, -0.1f, 0.4f)));
    core.GetObjectScene()->AddObject(box, ObjectScene::k_defaultGroup);
    // The tip lies 0.07 below an unrotated controller along z, so a tip at (0, 0, 0.5) needs the
    // controller at (0, 0, 0.57).
    const auto placeTip = [&](bool right, const glm::vec3& tip)
    { m_kit->Controller(right).SetPose(tip + glm::vec3(0, 0, 0.07f)); };
    // Both hands start far from the box and from each other, so neither can grab it before its row
    // moves it there.
    placeTip(true, glm::vec3(3, 3, 3));
    placeTip(false, glm::vec3(-3, 3, 3));
    const struct
    {
        const char* name;
        bool right;
        bool overBox;
        bool closedWhileHeld;
    } cases[] = {{"left hand, nothing grabbed", false, false, true},
                 {"right hand, the wrist hand", true, false, false},
                 {"left hand grabs the box", false, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        placeTip(c.right, c.overBox ? glm::vec3(0, 0, 0.5f) : glm::vec3(3, -3, 3));
        // The chain is updated between the move and the press, so that the press finds the tip at
        // its new place.
        m_kit->Chain().Update(0.01f);
        m_kit->Press(c.right, QV::VR::IController::Trigger);
        EXPECT_EQ(menu.IsEnabled(), !c.closedWhileHeld);
        // Releasing within each row lets the menu open again, so no row depends on the one before.
        m_kit->Release(c.right, QV::VR::IController::Trigger);
        EXPECT_TRUE(menu.IsEnabled());
    }
    // Proves that the last row really grabbed the box. Otherwise its open menu could have another
    // cause than the grab.
    EXPECT_TRUE(box->m_grabbedOnce);
    ConfigManager::SetBoolVariable("isPrimaryWristHand", false);
    core.GetObjectScene()->RemoveObject(box, ObjectScene::k_defaultGroup);
    // Must happen before the menu goes out of scope, or the core would keep a dangling pointer to
    // it. The checks in the loop are EXPECTs, so a failed one still reaches this cleanup.
    CoreTestAccess::SetFlipMenu(core, nullptr);
}

} // namespace
