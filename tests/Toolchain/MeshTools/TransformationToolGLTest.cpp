// The transformation tool end to end over a converted project with a stored surface mesh: surfaces-only from the
// radial action, the selected mesh taken by the trigger and carried with the hand, its transform stored and read
// back by the reopened project; then landmark pairs placed on the reopened project register its mesh set, which
// is stored too. Pictures of the frame show the grabbing cursor (<build>/tool-frames/transform_cursor.png) and
// the placement sphere of a second point (<build>/tool-frames/transform_point_set.png).

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "ProjectFileIO/Project.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GL/QVFBO.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ChildTest.h"
#include "Support/ConvertedStack.h"
#include "Support/SurfaceMeshShapes.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "Toolchain/Components/TransformationTool/TransformationToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;

class TransformationToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("TransformationToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        // The shipped GUI colours: the cursor is drawn in the accent colour.
        std::ifstream colours(std::string(TS_SOURCE_DIR) + "/data/Menus/_ColorVariables.xml", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(colours)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(QV::GUILoader::GetInstance()->ParseColorVariables(text.data(), text.size()));
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        UseHandTools({{"tool_0_primary", "transformTool"}});
        StartKit();
        m_kit->AssignControllers();
    }

    TransformationTool& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<TransformationTool>(); }
    TransformationToolMenuHandler& Page()
    {
        return *m_kit->GetActiveTool(true)->GetComponent<TransformationToolMenuHandler>();
    }
    void Aim(const glm::vec3& tip) { m_kit->Controller(true).SetPose(tip + glm::vec3(0.0f, 0.0f, 0.07f)); }
    void Action(const std::string& name, const std::string& argument = "")
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        action.argument = argument;
        Page().OnGUIAction(action);
    }
    // Opens the project again and waits until its stored meshes are in its set.
    VoxelProject& ReopenWithMeshes()
    {
        VoxelProject& project = m_kit->ReopenProject();
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
            m_kit->Frame();
        }
        EXPECT_FALSE(manager->IsLoadingStoredMeshes());
        return project;
    }
};

glm::vec3 TransformApply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// Mesh space to the room as the set places its meshes: the project's room transform, the set's, the mesh's
// own, then the set's project matrix.
glm::mat4 MeshInRoom(const VoxelProject& project, const MeshSet& set, const SurfaceMesh& mesh)
{
    return project.GetTransformation()->GetTransform() * set.GetTransform() * mesh.GetTransform() *
           set.GetProjectMatrix();
}

glm::ivec2 TransformPixelOf(const QV::Camera& camera, const glm::vec3& point, int width, int height)
{
    const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewProjectionMatrix() * glm::vec4(point, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

// How many pixels within `radius` of `at` are led by the channel `channel` (0 red, 1 green, 2 blue).
int TransformLedBy(const TestSupport::Picture& picture, glm::ivec2 at, int radius, int channel)
{
    int count = 0;
    for (int y = at.y - radius; y <= at.y + radius; ++y)
        for (int x = at.x - radius; x <= at.x + radius; ++x)
        {
            if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
                continue;
            const auto* p = picture.At(x, y);
            const int lead = p[channel];
            count += lead > 100 && lead > p[(channel + 1) % 3] + 40 && lead > p[(channel + 2) % 3] + 40;
        }
    return count;
}

TEST_F(TransformationToolGLTest, AMovedSurfaceAndARegisteredMeshSetAreStoredAndReadBack)
{
    TestSupport::ConvertedStack stack("TransformCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    {
        // A cube mesh stored in the project as the mesh tools store theirs.
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        const std::shared_ptr<SurfaceMesh> cube = TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f);
        ASSERT_TRUE(cube->Save(db, file.GetPathToMeshes(), glm::vec3(200, 120, 40), glm::mat4(1.0f)));
    }
    VoxelProject& project = ReopenWithMeshes();
    // Made before the frames it shows: making it loads the scenes again and empties the queued geometry.
    TestSupport::ToolFrame frame(*m_kit, 160, 160);
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set);
    const std::shared_ptr<SurfaceMesh> cell = set->GetMeshByName("cell");
    ASSERT_TRUE(cell);
    project.GetMeshManager()->SetSelectedMesh(cell);

    // Surfaces only, from the radial action: the selected mesh is what the trigger takes.
    Logic().ToggleSurfacesOnly();
    ASSERT_TRUE(project.GetMoveMeshOnly());
    EXPECT_TRUE(TransformationTool::GetSurfacesOnly());
    const glm::mat4 setAtStart = set->GetTransform();
    const auto [low, high] = cell->GetBoundingBox();
    const glm::vec3 centre = 0.5f * (low + high);
    const glm::vec3 start = TransformApply(MeshInRoom(project, *set, *cell), centre);
    Aim(start);
    m_kit->Frame();
    m_kit->Press(true, Button::Trigger);
    ASSERT_EQ(Logic().GetTarget(), TransformationTool::TargetBound);
    const glm::vec3 shift(0.05f, 0.08f, -0.02f);
    Aim(start + shift);
    TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
    m_kit->Frame();
    EXPECT_LT(glm::length(TransformApply(MeshInRoom(project, *set, *cell), centre) - (start + shift)), 1e-4f)
        << "the mesh's centre follows the hand";
    EXPECT_EQ(set->GetTransform(), setAtStart) << "the set itself stays";

    // The grabbing cursor at the tip, in the accent colour.
    {
        const glm::vec3 tip = start + shift;
        const QV::Camera camera = frame.LookAt(tip + glm::vec3(0.02f, 0.03f, -0.12f), tip);
        const TestSupport::Picture picture = frame.Draw(camera, "transform_cursor");
        // The accent colour (blue-led, little red) brightened by a quarter while grabbing, lit by the scene: the
        // cones of the controller's x axis show on both sides of the tip.
        const glm::vec4 accent = QV::GUILoader::GetInstance()->GetColorVariable("AccentSolid");
        ASSERT_GT(accent.b, accent.r + 0.4f);
        auto cursorPixels = [&](const glm::vec3& at)
        {
            const glm::ivec2 pixel = TransformPixelOf(camera, at, 160, 160);
            int count = 0;
            for (int y = pixel.y - 3; y <= pixel.y + 3; ++y)
                for (int x = pixel.x - 3; x <= pixel.x + 3; ++x)
                    if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                        count += picture.At(x, y)[2] > 150 && picture.At(x, y)[2] > picture.At(x, y)[0] + 60;
            return count;
        };
        EXPECT_GT(cursorPixels(tip + glm::vec3(0.035f, 0.0f, 0.0f)), 5) << "the cone right of the tip";
        EXPECT_GT(cursorPixels(tip - glm::vec3(0.035f, 0.0f, 0.0f)), 5) << "the cone left of the tip";
        EXPECT_EQ(cursorPixels(tip + glm::vec3(0.035f, 0.035f, 0.0f)), 0) << "nothing between the axes";
    }
    const glm::mat4 moved = cell->GetTransform();
    m_kit->Release(true, Button::Trigger);
    EXPECT_EQ(Logic().GetTarget(), TransformationTool::TargetNone);

    // Reopened, the mesh is where the hand left it.
    VoxelProject& again = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> againSet = again.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> againCell = againSet ? againSet->GetMeshByName("cell") : nullptr;
    ASSERT_TRUE(againCell);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(againCell->GetTransform()[c][r], moved[c][r], 1e-6f) << c << r;

    // Landmark pairs on the reopened project: the mesh set is registered by a shift and half the size.
    Action("enable_point_set", "1");
    ASSERT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetSurfaces);
    const ITransformation& placement = *again.GetTransformation();
    const glm::mat4 setBefore = againSet->GetTransform();
    const glm::mat4 wanted = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, -0.5f, 0.25f)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    const std::vector<glm::vec3> firsts = {{2, 2, 1}, {12, 3, 2}, {4, 13, 1}, {9, 9, 3}, {6, 5, 2}};
    std::vector<glm::vec3> seconds;
    TestSupport::Picture pointSetPicture;
    QV::Camera pointSetCamera;
    for (const glm::vec3& first : firsts)
    {
        seconds.push_back(TransformApply(wanted, first));
        for (const glm::vec3& p : {first, seconds.back()})
        {
            // Landmarks of surfaces live in the frame the mesh set is placed in.
            Aim(TransformApply(placement.GetTransform(), p));
            m_kit->Frame();
            m_kit->Press(true, Button::Trigger);
            m_kit->Release(true, Button::Trigger);
            if (&first == &firsts[0] && p == first)
            {
                // After a first point the sphere at the tip is blue: the next point is a second one.
                TestSupport::Recorded(m_kit->GetCore().GetGeometryRenderer())->ClearCalls();
                Aim(placement.TransformPositionToWorldSpace(glm::vec3(8, 8, 2)));
                m_kit->Frame();
                const glm::vec3 tip = placement.TransformPositionToWorldSpace(glm::vec3(8, 8, 2));
                pointSetCamera = frame.LookAt(tip + glm::vec3(0.01f, 0.02f, -0.08f), tip);
                pointSetPicture = frame.Draw(pointSetCamera, "transform_point_set");
                EXPECT_GT(TransformLedBy(pointSetPicture, TransformPixelOf(pointSetCamera, tip, 160, 160), 3, 2), 4)
                    << "the placement sphere is blue";
                EXPECT_EQ(TransformLedBy(pointSetPicture, TransformPixelOf(pointSetCamera, tip, 160, 160), 3, 0), 0);
            }
        }
    }
    Action("confirm_point_set");
    EXPECT_EQ(Logic().GetPointSetMode(), TransformationTool::PointSetNone);
    const glm::mat4 registered = againSet->GetTransform();
    for (size_t i = 0; i < firsts.size(); ++i)
        EXPECT_LT(glm::length(TransformApply(registered * glm::inverse(setBefore), firsts[i]) - seconds[i]), 1e-3f) << i;

    VoxelProject& third = ReopenWithMeshes();
    const glm::mat4 stored = third.GetMeshSetPtr()->GetTransform();
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(stored[c][r], registered[c][r], 1e-6f) << c << r;
}

// The project's mesh set drawn alone by a camera in front of it.
TestSupport::Picture DrawMeshSetForBake(MeshSet& set, const glm::vec3& eye, const glm::vec3& target,
                                        const std::string& name)
{
    QV::Camera camera;
    camera.SetUp({0, 1, 0});
    camera.SetPosition(eye);
    camera.SetDirection(glm::normalize(target - eye));
    camera.SetClipPlanes(0.01f, 20.0f);
    camera.SetPerspective(40.0f, 1.0f);
    camera.Update();
    constexpr int side = 128;
    QV::FBO frame;
    frame.Init(side, side, true, false, true, false);
    set.Update(nullptr, camera.GetPosition(), 0.0f);
    frame.Bind();
    glViewport(0, 0, side, side);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    set.Draw(&camera);
    const TestSupport::Picture picture = TestSupport::ReadPixels(side, side);
    QV::FBO::BindDefault();
    frame.Release();
    TestSupport::WritePng(boost::filesystem::path(TS_BINARY_DIR) / "tool-frames" / (name + ".png"), picture);
    return picture;
}

// Pixels whose colour differs by more than a few steps (normals are stored as bytes, so shading moves a little).
int DifferingPixels(const TestSupport::Picture& a, const TestSupport::Picture& b)
{
    int count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c])) > 6)
                {
                    ++count;
                    break;
                }
    return count;
}

int LitPixels(const TestSupport::Picture& picture)
{
    int lit = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            lit += picture.At(x, y)[0] + picture.At(x, y)[1] + picture.At(x, y)[2] > 30;
    return lit;
}

TEST_F(TransformationToolGLTest, BakingTheAlignmentLeavesEveryTransformAtIdentityAndThePictureUnchanged)
{
    TestSupport::ConvertedStack stack("BakeCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        for (const auto& [name, at] : {std::pair<const char*, glm::vec3>{"moved", {4, 8, 2}}, {"still", {12, 8, 2}}})
            ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh(name, at, 2.0f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
    }
    VoxelProject& project = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set && set->GetMeshByName("moved") && set->GetMeshByName("still"));
    // One mesh turned and moved by a hand, the whole set shifted as a registration leaves it.
    set->GetMeshByName("moved")->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 3.0f, 1.0f)) *
                                              glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0, 0, 1)));
    set->SetTransform(set->GetTransform() * glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)));

    // Framed on the two cubes as they are shown now.
    const glm::vec3 left = TransformApply(MeshInRoom(project, *set, *set->GetMeshByName("moved")), {4, 8, 2});
    const glm::vec3 right = TransformApply(MeshInRoom(project, *set, *set->GetMeshByName("still")), {12, 8, 2});
    const glm::vec3 target = 0.5f * (left + right);
    const glm::vec3 eye = target + glm::vec3(0.2f, 0.4f, 1.6f) * glm::length(right - left);
    const TestSupport::Picture before = DrawMeshSetForBake(*set, eye, target, "transform_bake_before");
    ASSERT_GT(LitPixels(before), 200) << "both cubes are in view";

    Action("save_surface_alignment");
    EXPECT_TRUE(m_kit->Notices().messages.empty());
    EXPECT_EQ(set->GetTransform(), glm::mat4(1.0f));
    for (const auto& mesh : set->GetMeshList())
        EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f)) << mesh->GetName();
    const TestSupport::Picture after = DrawMeshSetForBake(*set, eye, target, "transform_bake_after");
    EXPECT_LT(DifferingPixels(before, after), 40) << "nothing moved on screen";

    // Reopened, the baked geometry is placed by identities: the same picture again, not the alignment twice.
    VoxelProject& again = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> againSet = again.GetMeshSetPtr();
    ASSERT_TRUE(againSet);
    EXPECT_EQ(againSet->GetTransform(), glm::mat4(1.0f));
    for (const auto& mesh : againSet->GetMeshList())
        EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f)) << mesh->GetName();
    const TestSupport::Picture reopened = DrawMeshSetForBake(*againSet, eye, target, "transform_bake_reopened");
    EXPECT_LT(DifferingPixels(before, reopened), 40) << "the stored surfaces are where they were shown";
}

// Lowers this process's soft file-size limit (writes past it fail with EFBIG) until destroyed.
class FileSizeLimitForBake
{
public:
    explicit FileSizeLimitForBake(rlim_t bytes) : m_bytes(bytes) {}
    ~FileSizeLimitForBake()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    bool Set()
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_previous) != 0)
            return false;
        rlimit lowered = m_previous;
        lowered.rlim_cur = m_bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        return m_set;
    }

private:
    rlim_t m_bytes;
    rlimit m_previous{};
    bool m_set = false;
    void (*m_handler)(int) = SIG_DFL;
};

// On a full disk the bake writes nothing it cannot finish: it says so, the surfaces stay where they are shown
// with their transforms, and the reopened project shows them as before.
TEST_F(TransformationToolGLTest, ABakeOnAFullDiskIsReportedAndLeavesTheSurfacesAsTheyWere)
{
    TestSupport::ConvertedStack stack("FullBakeCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh("moved", {6, 8, 2}, 2.0f)
                        ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
    }
    VoxelProject& project = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> moved = set ? set->GetMeshByName("moved") : nullptr;
    ASSERT_TRUE(moved);
    // Moved as a grab leaves it: shown and stored.
    const glm::mat4 transform = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 0.0f));
    moved->SetTransform(transform);
    set->SaveMeshTransform(transform, "moved");
    const glm::mat4 setTransform = set->GetTransform();
    const glm::mat4 placed = project.GetTransformation()->GetTransform();
    const glm::vec3 centre = TransformApply(MeshInRoom(project, *set, *moved), {6, 8, 2});
    const glm::vec3 eye = centre + glm::vec3(0.1f, 0.2f, 0.8f);
    const TestSupport::Picture before = DrawMeshSetForBake(*set, eye, centre, "transform_bake_full_before");
    ASSERT_GT(LitPixels(before), 100);

    {
        // Files may not grow past 256 bytes while the bake runs, as on a full disk. The GL context does not
        // survive a fork, so the limit is the test process's own for the span of the bake.
        FileSizeLimitForBake limit(256);
        ASSERT_TRUE(limit.Set());
        Action("save_surface_alignment");
    }
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0], "The surfaces' alignment could not be saved completely");
    EXPECT_EQ(moved->GetTransform(), transform);
    EXPECT_EQ(set->GetTransform(), setTransform);
    EXPECT_LT(DifferingPixels(before, DrawMeshSetForBake(*set, eye, centre, "transform_bake_full_after")), 40);

    VoxelProject& again = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> againSet = again.GetMeshSetPtr();
    const std::shared_ptr<SurfaceMesh> againMoved = againSet ? againSet->GetMeshByName("moved") : nullptr;
    ASSERT_TRUE(againMoved);
    EXPECT_EQ(againMoved->GetTransform(), transform);
    EXPECT_EQ(againSet->GetTransform(), setTransform);
    EXPECT_EQ(again.GetTransformation()->GetTransform(), placed);
    EXPECT_EQ(againSet->GetProjectMatrix(), set->GetProjectMatrix());
    EXPECT_EQ(againMoved->GetBoundingBox(), moved->GetBoundingBox());
    EXPECT_LT(DifferingPixels(before, DrawMeshSetForBake(*againSet, eye, centre, "transform_bake_full_reopened")),
              40);
}

// Each placed point carries its pair's number: " n ", the label texture of the label factory for that text, on
// the project's renderer; pair 12's two points read " 12 ".
TEST_F(TransformationToolGLTest, PlacedPointsAreLabelledWithTheirPairsNumber)
{
    // The fonts go with the test, whatever it asserts (CloseKit).
    LoadFonts();
    CoreTestAccess::InstallLabelTextureFactory(m_kit->GetCore());
    TestSupport::ConvertedStack stack("LabelCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
    Action("enable_point_set", "1");
    const ITransformation& placement = *project.GetTransformation();
    for (int i = 0; i < 24; ++i)
    {
        Aim(TransformApply(placement.GetTransform(), glm::vec3(1.0f + 0.5f * float(i), 2.0f + float(i % 3), 1.0f)));
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    ASSERT_EQ(TransformationTool::GetPointPairs().size(), 13u);
    TestSupport::RecordingGeometryRenderer& front = *TestSupport::Recorded(project.GetGrFront());
    front.ClearCalls();
    Aim(glm::vec3(5.0f));
    m_kit->Frame();
    std::vector<std::shared_ptr<QV::Texture>> labels;
    for (const auto& call : front.GetCalls())
        if (call.name == "SetLabelTexture")
            labels.push_back(call.texture);
    ASSERT_EQ(labels.size(), 24u) << "one label per placed point";
    TextEngine* text = TextEngine::GetInstance();
    const int style = text->GetStyleIndex("ScaleBar");
    auto labelOf = [&](const std::string& label)
    {
        glm::ivec2 size = text->MeasureText(label, style);
        return m_kit->GetCore().GetLabelTextureFactory()->GetLabelTexture(
            label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, &size, false);
    };
    EXPECT_EQ(labels[0], labelOf(" 1 "));
    EXPECT_EQ(labels[1], labelOf(" 1 "));
    EXPECT_EQ(labels[22], labelOf(" 12 "));
    EXPECT_EQ(labels[23], labelOf(" 12 "));
    EXPECT_NE(labels[22], labelOf("12"));
}

// Reset Surfaces (the radial button's action) puts every mesh and the set back at the identity, stored: the
// reopened project reads the identities too.
TEST_F(TransformationToolGLTest, ResetSurfacesStoresIdentitiesForEveryMeshAndTheSet)
{
    TestSupport::ConvertedStack stack("ResetCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        for (const auto& [name, at] : {std::pair<const char*, glm::vec3>{"a", {4, 8, 2}}, {"b", {12, 8, 2}}})
            ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh(name, at, 2.0f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
    }
    VoxelProject& project = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set && set->GetMeshList().size() == 2u);
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 0.0f));
    for (const auto& mesh : set->GetMeshList())
    {
        mesh->SetTransform(moved);
        set->SaveMeshTransform(moved, mesh->GetName());
    }
    set->SetTransform(moved);

    Logic().ResetSurfaces();
    EXPECT_EQ(set->GetTransform(), glm::mat4(1.0f));
    for (const auto& mesh : set->GetMeshList())
        EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f)) << mesh->GetName();

    VoxelProject& again = ReopenWithMeshes();
    const std::shared_ptr<MeshSet> againSet = again.GetMeshSetPtr();
    ASSERT_TRUE(againSet && againSet->GetMeshList().size() == 2u);
    EXPECT_EQ(againSet->GetTransform(), glm::mat4(1.0f));
    for (const auto& mesh : againSet->GetMeshList())
        EXPECT_EQ(mesh->GetTransform(), glm::mat4(1.0f)) << mesh->GetName();
}
} // namespace

// A kill during a bake (the child process below, killed at random moments after a chosen number of finished
// rounds) leaves every stored mesh where one of the rounds placed it: its geometry file and its transform record
// agree, and so do the meshes' records and the set's. Each round moves every mesh along, and the whole set across,
// by a step that grows by one unit per round, stored as a grab stores it, then bakes: after n rounds a mesh stands
// n(n+1)/2 units from where it began each way. A geometry file baked beside the old transform record would put it
// k units past the k-th placement, between two placements.
constexpr const char* k_bakeProjectVariable = "TS_KILLED_BAKE_PROJECT";
constexpr const char* k_bakeReportVariable = "TS_KILLED_BAKE_REPORT_FD";
const glm::vec3 k_bakeUnit(0.05f, 0.0f, 0.0f);
const glm::vec3 k_bakeSetUnit(0.0f, 0.04f, 0.0f);
const char* const k_bakeMeshes[] = {"left", "right"};

// Where the set places the mesh's stored vertices on average, before the project's own room transform.
glm::vec3 BakedMeshCentre(const MeshSet& set, SurfaceMesh& mesh)
{
    mesh.ReadBackGeometry(false);
    const glm::mat4 placing = set.GetTransform() * mesh.GetTransform() * set.GetProjectMatrix();
    const size_t stride = size_t(std::max(mesh.GetFloatsPerVertex(), 4));
    const std::vector<float>& words = mesh.GetVertices();
    glm::dvec3 sum(0.0);
    size_t count = 0;
    for (size_t v = 0; v + stride <= words.size(); v += stride, ++count)
        sum += glm::dvec3(TransformApply(placing, {words[v], words[v + 1], words[v + 2]}));
    return count ? glm::vec3(sum / double(count)) : glm::vec3(std::numeric_limits<float>::quiet_NaN());
}

TEST_F(TransformationToolGLTest, ChildBakesUntilKilled)
{
    const char* projectFile = std::getenv(k_bakeProjectVariable);
    const char* reportFd = std::getenv(k_bakeReportVariable);
    if (!projectFile || !reportFd)
        GTEST_SKIP() << "runs only as the child of AKilledBakeLeavesEveryMeshAtOneOfItsPlacements";
    const int report = std::atoi(reportFd);
    VoxelProject& project = m_kit->OpenProject(projectFile);
    MeshManager* manager = project.GetMeshManager();
    for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
    {
        manager->WaitForLoadingJobs();
        manager->Update();
        m_kit->Frame();
    }
    const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
    ASSERT_TRUE(set);
    for (const char* name : k_bakeMeshes)
        ASSERT_TRUE(set->GetMeshByName(name)) << name;
    for (int round = 1;; ++round)
    {
        const glm::mat4 step = glm::translate(glm::mat4(1.0f), float(round) * k_bakeUnit);
        // The whole set moves too, across: its stored transform has to agree with the meshes' as well.
        set->SetTransform(glm::translate(glm::mat4(1.0f), float(round) * k_bakeSetUnit) * set->GetTransform());
        for (const char* name : k_bakeMeshes)
        {
            // Onto what the mesh holds, as a grab moves it: a step an earlier child stored but did not bake stays.
            SurfaceMesh& mesh = *set->GetMeshByName(name);
            const glm::mat4 moved = step * mesh.GetTransform();
            mesh.SetTransform(moved);
            set->SaveMeshTransform(moved, name);
        }
        Action("save_surface_alignment");
        ASSERT_TRUE(m_kit->Notices().messages.empty()) << m_kit->Notices().messages[0];
        const char done = 1;
        ASSERT_EQ(::write(report, &done, 1), 1);
    }
}

TEST_F(TransformationToolGLTest, AKilledBakeLeavesEveryMeshAtOneOfItsPlacements)
{
    TestSupport::ConvertedStack stack("KilledBakeCells", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    {
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh(k_bakeMeshes[0], {4, 8, 2}, 2.0f)
                        ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
        ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh(k_bakeMeshes[1], {12, 8, 2}, 2.0f)
                        ->Save(db, file.GetPathToMeshes(), glm::vec3(140, 160, 180), glm::mat4(1.0f)));
    }
    std::map<std::string, glm::vec3> start;
    {
        VoxelProject& project = ReopenWithMeshes();
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        ASSERT_TRUE(set);
        for (const char* name : k_bakeMeshes)
        {
            ASSERT_TRUE(set->GetMeshByName(name)) << name;
            start[name] = BakedMeshCentre(*set, *set->GetMeshByName(name));
        }
    }
    m_kit->CloseProject();

    std::mt19937 random(115);
    // Units each mesh stood from its start when the trial began.
    std::map<std::string, int> finished;
    for (int trial = 0; trial < 12; ++trial)
    {
        SCOPED_TRACE(trial);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = TestSupport::SpawnChildTest(
            "TransformationToolGLTest.ChildBakesUntilKilled",
            {std::string(k_bakeProjectVariable) + "=" + stack.ProjectFile(),
             std::string(k_bakeReportVariable) + "=" + std::to_string(report[1])});
        ASSERT_GT(child, 0);
        ::close(report[1]);
        // A chosen number of finished rounds, then a random moment inside the next ones.
        const int rounds = std::uniform_int_distribution<int>(1, 3)(random);
        char done = 0;
        int seen = 0;
        for (; seen < rounds && ::read(report[0], &done, 1) == 1; ++seen)
        {
        }
        ASSERT_EQ(seen, rounds) << "the child ended before its rounds were done";
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(child, SIGKILL);
        const int status = TestSupport::WaitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        while (::read(report[0], &done, 1) == 1)
            ++seen;
        ::close(report[0]);
        // Every child begins at round one over what the earlier children left, each mesh from where it stood.
        VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
            m_kit->Frame();
        }
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        ASSERT_TRUE(set);
        for (const char* name : k_bakeMeshes)
        {
            const std::shared_ptr<SurfaceMesh> mesh = set->GetMeshByName(name);
            ASSERT_TRUE(mesh) << name << " is gone after the kill";
            const glm::vec3 offset = BakedMeshCentre(*set, *mesh) - start[name];
            EXPECT_NEAR(offset.z, 0.0f, 1e-3f) << name;
            // Units from the start, less those of the earlier trials' rounds, are a triangular number of the
            // rounds this child placed: `seen` finished ones, perhaps one more stored in part. The set's steps
            // (across) count the same way as the mesh's own (along).
            const std::pair<const char*, double> axes[] = {
                {"along", double(offset.x / k_bakeUnit.x)}, {"across", double(offset.y / k_bakeSetUnit.y)}};
            for (const auto& [axis, measured] : axes)
            {
                const std::string key = std::string(name) + " " + axis;
                const double units = measured - double(finished[key]);
                int match = -1;
                for (int n = 0; n <= seen + 2; ++n)
                    if (std::abs(units - double(n * (n + 1) / 2)) < 0.02)
                        match = n;
                EXPECT_GE(match, seen) << key << " stands " << units << " units on after " << seen << " rounds";
                EXPECT_LE(match, seen + 1) << key << " stands " << units << " units on after " << seen << " rounds";
                finished[key] += std::max(match, 0) * (std::max(match, 0) + 1) / 2;
            }
        }
        m_kit->CloseProject();
        if (HasFailure())
            return;
    }
}

// What a bake ended between its steps leaves: the baked geometry beside the mesh's file, with or without the mark
// its records went in with. The opening takes the baked file when the mark is there and drops it otherwise; either
// way nothing is left beside the mesh's file.
TEST_F(TransformationToolGLTest, AnOpeningFinishesOrDropsTheGeometryAnEndedBakeLeft)
{
    const glm::vec3 oldCentre(4, 8, 2), bakedCentre(12, 8, 2);
    const struct
    {
        const char* name;
        bool marked;
        glm::vec3 expected;
    } cases[] = {{"RecordsInCells", true, bakedCentre}, {"RecordsOutCells", false, oldCentre}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::ConvertedStack stack(c.name, {16, 16, 4});
        ASSERT_TRUE(stack.Converted()) << stack.Error();
        boost::filesystem::path meshFile;
        {
            VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
            ProjectIO::Project file = project.GetProjectFile();
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            meshFile = file.GetPathToMeshes() / db.GetCurrentExperiment() / "cube";
            ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh("cube", bakedCentre, 2.0f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
            const boost::filesystem::path baked = meshFile.string() + ".baked";
            const boost::filesystem::path kept = meshFile.string() + ".kept";
            boost::filesystem::rename(meshFile, kept);
            ASSERT_TRUE(TestSupport::MakeCubeSurfaceMesh("cube", oldCentre, 2.0f)
                            ->Save(db, file.GetPathToMeshes(), glm::vec3(180, 160, 140), glm::mat4(1.0f)));
            boost::filesystem::rename(kept, baked);
            ASSERT_TRUE(boost::filesystem::exists(baked));
            std::string key;
            if (c.marked)
            {
                ASSERT_TRUE(db.MakeExperimentKey("meshBakedFile::cube", key) && db.Put(key, "1"));
            }
        }
        VoxelProject& project = ReopenWithMeshes();
        const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
        const std::shared_ptr<SurfaceMesh> cube = set ? set->GetMeshByName("cube") : nullptr;
        ASSERT_TRUE(cube);
        const glm::vec3 expected = TransformApply(set->GetTransform() * set->GetProjectMatrix(), c.expected);
        const glm::vec3 centre = BakedMeshCentre(*set, *cube);
        EXPECT_LT(glm::length(centre - expected), 1e-3f) << centre.x << " " << centre.y << " " << centre.z;
        EXPECT_FALSE(boost::filesystem::exists(meshFile.string() + ".baked"));
        ProjectIO::Project file = project.GetProjectFile();
        ProjectIO::DBAccessor db = file.GetDBAccessor();
        std::string key, mark;
        EXPECT_FALSE(db.MakeExperimentKey("meshBakedFile::cube", key) && db.Get(key, mark)) << "the mark stays";
        m_kit->CloseProject();
    }
}
