// The octree driver's ten cut-plane slots bound to a real project and the render modes of our scheme file:
// slot, count and option rules, and the two refusals (removing a slot that holds no plane, selecting a slot
// outside the ten); then pictures of an analytic ball cut by planes, drawn through the drawing pass.

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Octree/OctreeTestSupport.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/RenderSchemes/RenderSchemesTestSupport.h"
#include "App/Core.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneTestSupport.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "GLTestSupport.h"
#include "Support/ShippedRendering.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "SceneObjects/ProjectLeaves/UserCoordinateFrameTransformation.h"

namespace
{
// Binds a fresh driver to a small project without a Core, so the slot rules can be checked with
// nothing to share a shader variant with. The one test that needs sharing binds the driver again
// with a Core of its own.
class OctreeCutPlanesGLTest : public TestSupport::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before anything below runs.
        if (IsSkipped())
            return;
        // The render modes live in a static array, so they are installed before RenderSchemes is
        // built and cleared again in TearDown.
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes());
        m_schemes = std::make_unique<RenderSchemes>();
        m_project = ProjectIO::OpenProject(OctreeTest::MakeValueProject(m_folder.Path(), "Planes"));
        m_driver = std::make_shared<OctreeDriver>();
        // A fixed answer for the free video memory keeps the driver's budget independent of the
        // machine. It is set before Init so that a reading from there on gets this number.
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        // The driver is handed plain pointers to the placement, the schemes and the renderer,
        // which therefore have to outlive its use of them.
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, nullptr, false);
    }
    void TearDown() override
    {
        // The driver goes first, before the project and the schemes it was bound to, and the base
        // class last.
        m_driver.reset();
        m_project = ProjectIO::Project();
        m_schemes.reset();
        RenderSchemes::GetRenderArray().clear();
        GLTest::TearDown();
    }

    bool CutOption() { return m_schemes->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"); }
    // There is no range check: slot must be 0..9, and a negative one would turn into a huge index
    // through the cast.
    glm::vec4 Slot(int slot) { return m_driver->GetCutPlaneList()[size_t(slot)]; }

    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    std::unique_ptr<RenderSchemes> m_schemes;
    DenseVoxelRenderer m_dvr;
    UserCoordinateFrameTransformation m_placement;
    std::shared_ptr<OctreeDriver> m_driver;
};

// The three planes differ in axis and offset, so a comparison tells which plane ended up in which
// slot.
const glm::vec4 k_a(1, 0, 0, 0.1f), k_b(0, 1, 0, 0.2f), k_c(0, 0, 1, 0.3f);
} // namespace

TEST_F(OctreeCutPlanesGLTest, SlotsCountAndTheOption)
{
    EXPECT_EQ(m_driver->GetCutPlaneList().size(), 10u);
    EXPECT_FALSE(CutOption());
    // The two ends behave differently: stepping back stops at slot 0, while stepping forward from
    // slot 9 wraps to slot 0.
    m_driver->PreviousCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0) << "slot 0 stays";
    for (int i = 0; i < 9; ++i)
        m_driver->NextCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 9);
    m_driver->NextCutplane();
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);

    // Slot 3 on an empty list: count 4, slots 0 to 2 zero; the option goes on with the first plane.
    m_driver->SelectCutplaneIndex(3);
    m_driver->SetCutPlaneObject(k_a, false);
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 4);
    EXPECT_EQ(Slot(0), glm::vec4(0.0f));
    EXPECT_EQ(Slot(3), k_a);
    EXPECT_TRUE(CutOption());

    // The argument says whether the option is switched off too. The planes, the count and the
    // current slot are reset either way.
    m_driver->ResetCutplane(false);
    EXPECT_TRUE(CutOption()) << "a reset without disabling keeps the option";
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 0);
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 0);
    EXPECT_EQ(m_driver->GetCutPlaneList(), std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    m_driver->ResetCutplane(true);
    EXPECT_FALSE(CutOption());
}

TEST_F(OctreeCutPlanesGLTest, RemovingMovesTheLaterSlotsDown)
{
    // Each round fills the current slot and steps on, which leaves slots 0 to 2 filled and slot 3
    // current; the step back then makes slot 2 current.
    for (const glm::vec4& plane : {k_a, k_b, k_c})
    {
        m_driver->SetCutPlaneObject(plane, false);
        m_driver->NextCutplane();
    }
    m_driver->PreviousCutplane();
    m_dvr.SetCutPlane(2, k_c);
    // The later planes close the gap, and a zero plane fills the end so that the list keeps its
    // ten entries.
    m_driver->RemoveCutplane(0);
    EXPECT_EQ(Slot(0), k_b);
    EXPECT_EQ(Slot(1), k_c);
    EXPECT_EQ(Slot(2), glm::vec4(0.0f));
    EXPECT_EQ(m_driver->GetCutPlaneList().size(), 10u);
    EXPECT_EQ(m_driver->GetCutPlaneCount(), 2);
    // After a removal the current slot equals the new count, so the next plane set goes to the
    // first free slot and overwrites none.
    EXPECT_EQ(m_driver->GetCutplaneIndex(), 2);
}

TEST_F(OctreeCutPlanesGLTest, SlotsWithoutAPlaneAndSlotsOutsideTheTenAreRefused)
{
    // A refused removal must leave the count and the current slot alone. After n rounds of setting
    // and stepping both are n, so one number serves as the expectation for both.
    struct Case
    {
        const char* name;
        int planes;
        int slot;
    };
    // The count never goes below the planes held, and the current slot never leaves 0..9.
    const Case removals[] = {{"empty list, slot 0", 0, 0}, {"slot at the count", 2, 2}, {"slot above", 2, 7},
                             {"negative", 2, -1},          {"slot 10", 2, 10}};
    for (const Case& c : removals)
    {
        SCOPED_TRACE(c.name);
        // The cases share one driver, so each starts by emptying the list and returning to slot 0.
        m_driver->ResetCutplane(true);
        for (int i = 0; i < c.planes; ++i)
        {
            m_driver->SetCutPlaneObject(k_a, false);
            m_driver->NextCutplane();
        }
        m_driver->RemoveCutplane(c.slot);
        EXPECT_EQ(m_driver->GetCutPlaneCount(), c.planes);
        EXPECT_EQ(m_driver->GetCutplaneIndex(), c.planes);
    }

    m_driver->ResetCutplane(true);
    TestSupport::LogLines log;
    for (int slot : {-1, 10, 1000})
    {
        m_driver->SelectCutplaneIndex(slot);
        EXPECT_EQ(m_driver->GetCutplaneIndex(), 0) << slot;
    }
    EXPECT_TRUE(log.Contains("does not exist"));
    // After the refusals the current slot must still be usable: the plane lands in slot 0.
    m_driver->SetCutPlaneObject(k_b, false);
    EXPECT_EQ(Slot(0), k_b);
}

TEST_F(OctreeCutPlanesGLTest, SlotRulesAsSequences)
{
    // Each sequence starts from an empty list; 'a', 'b', 'c' set a plane in the current slot, '+' and '-' step
    // the current slot, digits select it, 'r' removes the current slot, 'x' resets.
    struct Case
    {
        const char* name;
        const char* steps;
        // The count is one more than the highest slot set, not the number of planes set: "3a"
        // holds one plane and counts 4.
        int count, index;
        std::vector<glm::vec4> slots; // the first ones; the others are zero
    };
    // Traced for "a+b+c0rc": slots 0 to 2 hold a, b, c, slot 0 is selected and removed, which
    // leaves b, c and moves the current slot to 2. The last c goes there, so the count is 3 and
    // the slots are b, c, c.
    const Case cases[] = {
        {"one plane", "a", 1, 0, {k_a}},
        {"restored list: set and step, then one back", "a+b+c+-", 3, 2, {k_a, k_b, k_c}},
        {"moved plane replaces itself", "ab", 1, 0, {k_b}},
        {"a plane in slot 3 counts slots 0 to 3", "3a", 4, 3, {{}, {}, {}, k_a}},
        {"next from the last slot is the first", "9a+", 10, 0, {{}, {}, {}, {}, {}, {}, {}, {}, {}, k_a}},
        {"previous stays at the first", "-a", 1, 0, {k_a}},
        {"removing the middle one", "a+b+c1r", 2, 2, {k_a, k_c}},
        {"removing then setting fills the first free slot", "a+b+c0rc", 3, 2, {k_b, k_c, k_c}},
        {"reset", "a+b+cx", 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_driver->ResetCutplane(true);
        for (const char* step = c.steps; *step; ++step)
        {
            switch (*step)
            {
            case 'a':
            case 'b':
            case 'c':
                m_driver->SetCutPlaneObject(*step == 'a' ? k_a : *step == 'b' ? k_b : k_c, false);
                break;
            case '+':
                m_driver->NextCutplane();
                break;
            case '-':
                m_driver->PreviousCutplane();
                break;
            case 'r':
                m_driver->RemoveCutplane(m_driver->GetCutplaneIndex());
                break;
            case 'x':
                m_driver->ResetCutplane(false);
                break;
            default:
                // A step that matches no other case is taken as a digit, so a sequence may hold no
                // further letters.
                m_driver->SelectCutplaneIndex(*step - '0');
            }
        }
        EXPECT_EQ(m_driver->GetCutPlaneCount(), c.count);
        EXPECT_EQ(m_driver->GetCutplaneIndex(), c.index);
        std::vector<glm::vec4> expected = c.slots;
        // Padding to ten zero planes makes the comparison cover the unused slots too, so a plane
        // left behind in one would be noticed.
        expected.resize(10, glm::vec4(0.0f));
        EXPECT_EQ(m_driver->GetCutPlaneList(), expected);
    }
}

TEST_F(OctreeCutPlanesGLTest, TheOptionsVariantIsSharedWhenAskedAndOnAFullReset)
{
    Core core(glm::tvec2<int>(96, 96), false);
    CoreTestAccess::InstallSceneServices(core);
    // This second Init hands the driver a Core, whose world state holds the shared variant that
    // the checks read.
    m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, &core, false);
    // The room's variant, read afresh each time.
    const auto shared = [&] { return int32_t(core.GetWorldState()->GetGlobalState().mainProject.shaderVariant); };
    const int32_t before = shared();
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();

    // Switched on without sharing: the room keeps its variant.
    m_driver->SetCutPlaneObject(k_a, false);
    EXPECT_TRUE(CutOption());
    EXPECT_EQ(shared(), before);
    // Disabling the option shares the new variant even though the plane had been set without
    // sharing; that is why the full reset takes no share argument.
    m_driver->ResetCutplane(true);
    EXPECT_FALSE(CutOption());
    EXPECT_EQ(shared(), render->GetActiveVariant()) << "a full reset shares the variant without the option";
    const int32_t off = shared();

    // Switched on with sharing; a plane set while the option is on shares nothing more.
    m_driver->SetCutPlaneObject(k_a, true);
    EXPECT_EQ(shared(), render->GetActiveVariant());
    // The variants with and without the option must differ, or the equality checks around this one
    // would prove nothing.
    EXPECT_NE(shared(), off);
    const int32_t on = shared();
    m_driver->NextCutplane();
    m_driver->SetCutPlaneObject(k_b, true);
    EXPECT_EQ(shared(), on);
    // A reset that keeps the option shares nothing.
    m_driver->ResetCutplane(false);
    EXPECT_EQ(shared(), on);
    // The Core is a local that dies at the end of this test, before TearDown drops the driver.
    // Binding the driver again without it leaves no pointer to a dead object.
    m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, nullptr, false);
}

namespace
{
// A ball of 200 in a 64^3 project whose box is -1 .. 1, drawn by maximum projection from 3 units in front.
class CutBallGLTest : public TestSupport::GLTest
{
protected:
    static constexpr int k_pixels = 64;
    // In box units. The box is 2 wide and 64 voxels across, so one unit is 32 voxels and the
    // ball's radius is 24 voxels.
    static constexpr float k_radius = 0.75f;

    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        ASSERT_TRUE(TestSupport::LoadShippedRendering());
        ConfigManager::SetIntVariable("maxLevel", 0);
        // A node is refined while its voxels per radian stay below this threshold, so a huge value
        // drives the tree to its finest level.
        ConfigManager::SetFloatVariable("blockStop", 1.0e9f);
        // Clipping around the head is turned off here and on the driver below, so that the planes
        // alone remove voxels.
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        // Core profile OpenGL refuses draw calls while no vertex array is bound, even if the
        // shaders read no attributes from it.
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        m_camera.SetClipPlanes(0.1f, 20.0f);
        // RayMeets repeats half of this angle, the square aspect and the viewing direction, so the
        // two have to change together.
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.Update();
        m_dvr.Init(100, 100);
        m_scene.Init(k_pixels, k_pixels, true, false, true, false);
        m_schemes = std::make_unique<RenderSchemes>();
        // With maximum projection a ray that meets the ball gives its value of 200 whatever the
        // depth, so a picture can be judged pixel by pixel.
        m_schemes->GetCurrentRender()->EnableOption("MAXPROJECTION", true);
        const float voxelRadius = k_radius * 32.0f;
        m_project = ProjectIO::OpenProject(OctreeTest::MakeFunctionProject(
            m_folder.Path(), "Ball", OctreeTest::Layout{ProjectIO::UINT8, 1, 1, 32}, [voxelRadius](int x, int y, int z, int) {
                // Adding 0.5 takes the voxel's centre, and subtracting 32 moves the origin to the
                // middle of the box: voxel 0 lies at -31.5, or about -0.98 in box units.
                const glm::vec3 p = glm::vec3(x, y, z) + 0.5f - 32.0f;
                return glm::length(p) <= voxelRadius ? 200 : 0;
            }));
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        m_driver = std::make_shared<OctreeDriver>();
        m_driver->SetFreeVideoMemoryReader([] { return int64_t(1) << 20; });
        m_driver->Init(m_project, &m_placement, m_schemes.get(), &m_dvr, nullptr, false);
        m_driver->SetCamera(m_camera);
        m_driver->SetUseFakeHeadPosition(true);
        // The head stands where the camera is, so the distance used for refinement does not depend
        // on a tracked headset.
        m_driver->SetFakeHeadPosition(m_camera.GetPosition());
        m_driver->SetUseHeadClipping(false);
        // Blocks arrive over several rounds: Wait lets pending loads end, and the next Update can
        // work with them. The test confirms the result by asking for all eight blocks of the
        // finest level.
        for (int i = 0; i < 8; ++i)
        {
            m_driver->Update();
            m_project.Wait();
        }
    }
    void TearDown() override
    {
        m_driver.reset();
        m_project = ProjectIO::Project();
        m_schemes.reset();
        m_scene.Release();
        // Configuration values are global to the process, so the extreme threshold must not stay
        // behind for later tests.
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        // The name is still 0 when SetUp was left early, and then there is nothing to delete.
        if (m_vao)
        {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vao);
        }
        GLTest::TearDown();
    }
    static void TearDownTestSuite()
    {
        // The shipped rendering is asked for in each SetUp but freed once, after the last test of
        // the suite.
        TestSupport::FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }

    TestSupport::Picture Draw()
    {
        m_scene.Bind();
        glViewport(0, 0, k_pixels, k_pixels);
        // Clearing to zero is what makes a pixel without any kept part of the ball read exactly 0.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_driver->Draw(m_scene.GetDepthTexture()->GetName(), false, &m_camera);
        // Bound again so that the pixels come from the scene's buffer whichever framebuffer the
        // driver leaves bound.
        m_scene.Bind();
        TestSupport::Picture picture = TestSupport::ReadPixels(k_pixels, k_pixels);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

    // Whether the ray through pixel (x, y) meets a point of a ball of `radius` for which `kept` holds with
    // `margin` to spare (the ray sampled every 1/256 unit).
    bool RayMeets(int x, int y, float radius, const std::function<float(const glm::vec3&)>& kept, float margin) const
    {
        // Half of the camera's 60 degree field of view.
        const float tangent = std::tan(glm::radians(30.0f));
        // Pixel centres map to -1..1 with y flipped, as row 0 is the top of the picture: pixel (0,
        // 0) becomes about (-0.984, 0.984).
        const glm::vec2 ndc((x + 0.5f) / (k_pixels / 2) - 1.0f, 1.0f - (y + 0.5f) / (k_pixels / 2));
        const glm::vec3 direction = glm::normalize(glm::vec3(ndc * tangent, -1.0f));
        // The camera is 3 units from the centre of the ball, so each point of the ball is between
        // 3 - radius and 3 + radius away and the loop covers them all.
        for (float t = 3.0f - radius; t <= 3.0f + radius; t += 1.0f / 256.0f)
        {
            const glm::vec3 p = m_camera.GetPosition() + t * direction;
            if (glm::length(p) <= radius && kept(p) >= margin)
                return true;
        }
        return false;
    }

    GLuint m_vao = 0;
    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    UserCoordinateFrameTransformation m_placement;
    QV::Camera m_camera;
    DenseVoxelRenderer m_dvr;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::shared_ptr<OctreeDriver> m_driver;
    QV::FBO m_scene;
};
} // namespace

TEST_F(CutBallGLTest, HalfSpacesRemoveExactlyTheVoxelsOnTheirFarSide)
{
    struct Case
    {
        const char* name;
        std::vector<glm::vec4> planes;
    };
    // Scales (1, 1) to unit length. The plane below then keeps (x + y) / sqrt(2) <= 0.3, and its
    // value is a true distance that can be compared with the margin.
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"no plane", {}},
        {"keeps x >= 0", {{1, 0, 0, 0}}},
        {"keeps the side away from (1, 1) beyond 0.3", {{-s, -s, 0, 0.3f}}},
        {"two planes keep a quarter", {{1, 0, 0, 0}, {0, 1, 0, 0}}},
        // The nearer half goes; the maximum along each ray is the same in the farther half.
        {"across the view keeps the whole disk", {{0, 0, -1, 0}}},
        {"keeps x >= 0.5 of a ball reaching 0.75", {{1, 0, 0, -0.5f}}},
    };
    // Two finest voxels (1/32 of the box a voxel) of margin on every boundary.
    constexpr float k_margin = 2.0f / 32.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_driver->ResetCutplane(true);
        for (const glm::vec4& plane : c.planes)
        {
            m_driver->SetCutPlaneObject(plane, false);
            m_driver->NextCutplane();
        }
        const TestSupport::Picture picture = Draw();
        // Written before the checks, so the picture is there to look at when one of them fails.
        TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "test-pictures" /
                                  (std::string("Cut ball, ") + c.name + ".png"),
                              picture);
        ASSERT_EQ(m_driver->GetDrawList().size(), 8u) << "the planes are moved into each block's frame";
        // The smallest signed distance to the planes: positive means inside all of them, and its
        // size says how far. Without planes it stays at 1e9, so each point counts as kept.
        auto kept = [&c](const glm::vec3& p) {
            float least = 1e9f;
            for (const glm::vec4& plane : c.planes)
                least = std::min(least, glm::dot(glm::vec3(plane), p) + plane.w);
            return least;
        };
        // Each pixel is judged against two balls. A ray that meets the kept part shrunk by the
        // margin must show 200, give or take 3; one that misses even the enlarged part must show
        // 0. What lies between may go either way, as voxels and filtering blur the edge there.
        int bright = 0, wrong = 0, unsure = 0;
        for (int y = 0; y < k_pixels; ++y)
            for (int x = 0; x < k_pixels; ++x)
            {
                const int value = picture.At(x, y)[0];
                if (RayMeets(x, y, k_radius - k_margin, kept, k_margin))
                {
                    ++bright;
                    wrong += std::abs(value - 200) > 3;
                }
                else if (!RayMeets(x, y, k_radius + k_margin, kept, -k_margin))
                    wrong += value != 0;
                else
                    ++unsure;
            }
        EXPECT_EQ(wrong, 0);
        // Guards against a pass with nothing drawn to judge: even the small cap beyond x = 0.5 has
        // to contribute more than 20 surely lit pixels.
        EXPECT_GT(bright, 20);
        // Only a rim of pixels around the boundaries is left unjudged.
        EXPECT_LT(unsure, k_pixels * k_pixels / 6);
    }
}
