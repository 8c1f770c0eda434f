// The mesh corrector end to end over a converted project with stored meshes: the laser takes a mesh, two trigger
// releases cut it along the controller's plane, "Yes" stores the halves in place of the source and "No" brings the
// source back; two meshes are joined and one deleted; a mesh of two spheres is painted with the brush, whose
// marks the edit pass writes into the vertex buffer, and saving breaks it into one mesh per sphere. What was
// stored is read back by the reopened project. Also the mode-entry table over every state, the guard of the
// pending meshes and the radius dial. Pictures: <build>/tool-frames/corrector_cut_disc.png (the cut preview) and
// corrector_painted.png (the painted sphere in its partition's tint).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>
#include <unistd.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVModelLoader.h"
#include "Support/ChildTest.h"
#include "Support/ConvertedStack.h"
#include "Support/LogCapture.h"
#include "Support/SurfaceMeshShapes.h"
#include "Support/ToolFramePicture.h"
#include "Support/ToolKitGLTest.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolLogic.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolMenuHandler.h"
#include "Toolchain/Components/MeshCorrectorTool/MeshCorrectorToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;
using CorrectorState = MeshCorrectorState;

// Two latitude / longitude spheres in one mesh: the first's vertices, then the second's.
std::shared_ptr<SurfaceMesh> CorrectorMakeTwoSpheres(const std::string& name, const glm::vec3& a, const glm::vec3& b,
                                            float radius, int rings, int segments)
{
    const auto first = TestSupport::MakeSphereSurfaceMesh("a", a, radius, rings, segments);
    const auto second = TestSupport::MakeSphereSurfaceMesh("b", b, radius, rings, segments);
    std::vector<float> words = first->GetVertices();
    words.insert(words.end(), second->GetVertices().begin(), second->GetVertices().end());
    std::vector<uint32_t> indices(first->GetIndices16().begin(), first->GetIndices16().end());
    for (uint16_t index : second->GetIndices16())
        indices.push_back(uint32_t(index) + uint32_t(first->GetVertexCount()));
    auto mesh = std::make_shared<SurfaceMesh>(name, SurfaceMesh::Kind::Import);
    mesh->SetVertices(std::move(words), 4);
    TestSupport::SetSurfaceMeshIndices(*mesh, indices, size_t(first->GetVertexCount() + second->GetVertexCount()));
    mesh->SetBoundingBox(glm::min(a, b) - glm::vec3(radius), glm::max(a, b) + glm::vec3(radius));
    mesh->SetOpacity(1.0f);
    return mesh;
}

bool CorrectorLogged(const TestSupport::LogCapture& log, const std::string& line)
{
    return log.Text().find(line) != std::string::npos;
}

class MeshCorrectorToolGLTest : public TestSupport::ToolKitGLTest
{
protected:
    static void SetUpTestSuite() { SetUpToolSuite("MeshCorrectorToolGLTest"); }

    void SetUp() override
    {
        ToolKitGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ConfigManager::SetStringVariable("foveatedRendering", "Off");
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        for (const char* key : {"primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        UseHandTools({{"tool_0_primary", "MeshCorrectorTool"}});
        StartKit();
        ShowInRoomDisplay();
        m_kit->AssignControllers();
    }
    void TearDown() override
    {
        if (!IsSkipped())
        {
            // Tasks of the shared pool hold meshes of the project: they end before it closes.
            TaskManager::GetInstance()->WaitAll();
            TaskManager::GetInstance()->Update();
            CloseKit();
        }
        TestSupport::GLTest::TearDown();
    }

    MeshCorrectorToolLogic& Logic() { return *m_kit->GetActiveTool(true)->GetComponent<MeshCorrectorToolLogic>(); }
    MeshCorrectorToolScene& Scene()
    {
        return *m_kit->GetActiveTool(true)->GetComponent<MeshCorrectorToolScene>();
    }
    RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    VoxelProject& Project() { return *m_kit->OpenedProject(); }
    MeshSet& Set() { return *Project().GetMeshSetPtr(); }
    MeshManager& Manager() { return *Project().GetMeshManager(); }

    // Stores the meshes in a converted project and opens it again with them loaded.
    void OpenWithMeshes(const TestSupport::ConvertedStack& stack, const std::vector<std::shared_ptr<SurfaceMesh>>& meshes)
    {
        {
            VoxelProject& project = m_kit->OpenProject(stack.ProjectFile());
            ProjectIO::Project file = project.GetProjectFile();
            ProjectIO::DBAccessor db = file.GetDBAccessor();
            for (const auto& mesh : meshes)
                ASSERT_TRUE(mesh->Save(db, file.GetPathToMeshes(), glm::vec3(200, 120, 40), glm::mat4(1.0f)));
        }
        Reopen();
    }
    void Reopen()
    {
        VoxelProject& project = m_kit->ReopenProject();
        MeshManager* manager = project.GetMeshManager();
        for (int frame = 0; frame < 200 && manager->IsLoadingStoredMeshes(); ++frame)
        {
            manager->WaitForLoadingJobs();
            manager->Update();
        }
        ASSERT_FALSE(manager->IsLoadingStoredMeshes());
        project.GetMeshSetPtr()->Update(nullptr, glm::vec3(0.0f), 0.0f);
        m_kit->Frame();
    }

    // One frame as the application runs it: the shared pool's completions, the project's meshes (hand-overs,
    // saves, brush passes), then the tools.
    void Frame()
    {
        TaskManager::GetInstance()->Update();
        Manager().Update();
        Set().Update(nullptr, glm::vec3(0.0f), 1.0f / 90.0f);
        m_kit->Frame();
    }
    // Frames until no task of the tool runs and no mesh is on its way (the pools waited for, not the clock).
    void Settle()
    {
        for (int frame = 0; frame < 100 && (Logic().GetState() == CorrectorState::Busy || Manager().IsLoading()); ++frame)
        {
            TaskManager::GetInstance()->WaitAll();
            Manager().WaitForLoadingJobs();
            Frame();
        }
        ASSERT_NE(Logic().GetState(), CorrectorState::Busy);
        ASSERT_FALSE(Manager().IsLoading());
    }

    // A room point of a mesh.
    glm::vec3 InRoom(const SurfaceMesh& mesh, const glm::vec3& point)
    {
        return glm::vec3(Set().GetMeshWorldTransform(mesh) * glm::vec4(point, 1.0f));
    }
    glm::vec3 CentreInRoom(const SurfaceMesh& mesh)
    {
        const auto [low, high] = mesh.GetBoundingBox();
        return InRoom(mesh, 0.5f * (low + high));
    }
    // The controller upright, `back` behind the room point along z, pointing at it.
    void Aim(const glm::vec3& point, float back = 0.3f)
    {
        m_kit->Controller(true).SetPose(point + glm::vec3(0.0f, 0.0f, back));
    }
    // Aims at the mesh, lets the laser find it and pulls the trigger.
    void Take(const SurfaceMesh& mesh)
    {
        Aim(CentreInRoom(mesh));
        Frame();
        PullTrigger();
    }
    void PullTrigger()
    {
        m_kit->Press(true, Button::Trigger);
        m_kit->Release(true, Button::Trigger);
    }
    // The thumb on a radial direction with the touchpad pressed, then lifted: the highlighted action runs.
    void ClickRadial(int32_t direction)
    {
        m_kit->Controller(true).SetAxis(0, 0.9f * RadialDirectionVector(direction));
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Press(true, Button::Touchpad);
        m_kit->Frame(0.0f);
        m_kit->Release(true, Button::Touchpad);
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        m_kit->Frame(0.0f);
    }
    // The set's mesh names in name order.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names = Set().GetMeshNames();
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Has(const std::string& name)
    {
        const auto names = Names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    void AnswerLastPrompt(bool yes)
    {
        auto& prompts = m_kit->Notices().prompts;
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts.back().message, MeshCorrectorToolLogic::k_promptMessage);
        EXPECT_EQ(prompts.back().title, MeshCorrectorToolLogic::k_promptTitle);
        EXPECT_EQ(prompts.back().buttons[0], "No");
        EXPECT_EQ(prompts.back().buttons[1], "Yes");
        prompts.back().callbacks[yes ? 1 : 0]();
    }
    std::vector<std::string> Labels()
    {
        return {Radial().GetButtonLabel(RadialUp), Radial().GetButtonLabel(RadialDown),
                Radial().GetButtonLabel(RadialLeft), Radial().GetButtonLabel(RadialRight)};
    }
};

// The project's mesh set drawn alone by a camera looking at `target`.
TestSupport::Picture CorrectorDrawMeshes(MeshSet& set, const glm::vec3& eye, const glm::vec3& target, const std::string& name)
{
    QV::Camera camera;
    camera.SetUp({0, 1, 0});
    camera.SetPosition(eye);
    camera.SetDirection(glm::normalize(target - eye));
    camera.SetClipPlanes(0.005f, 20.0f);
    camera.SetPerspective(40.0f, 1.0f);
    camera.Update();
    constexpr int side = 160;
    QV::FBO frame;
    frame.Init(side, side, true, false, true, false);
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

TEST_F(MeshCorrectorToolGLTest, TwoTriggerReleasesCutAMeshAndYesStoresTheHalvesInItsPlace)
{
    TestSupport::ConvertedStack stack("CorrectorSplit", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell.obj", glm::vec3(8, 8, 2), 2.0f),
                           TestSupport::MakeCubeSurfaceMesh("other", glm::vec3(3, 3, 2), 1.0f)});
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell.obj");
    ASSERT_TRUE(cell);
    EXPECT_FALSE(Logic().IsUnavailable());
    TestSupport::ToolFrame picture(*m_kit, 160, 160);

    Take(*cell);
    ASSERT_EQ(Logic().GetState(), CorrectorState::SplitCut);
    ASSERT_EQ(Logic().GetSelection().size(), 1u);
    // The disc of the cut at the pointer tip, in the controller's plane; the controller now held at the cube's
    // middle height, a little above its centre.
    const glm::vec3 centre = CentreInRoom(*cell);
    const glm::vec3 top = InRoom(*cell, glm::vec3(8, 10, 2));
    const float height = 0.25f * (top.y - centre.y);
    Aim(centre + glm::vec3(0.0f, height, 0.07f), 0.0f);
    m_kit->Geometry().ClearCalls();
    Frame();
    {
        // The disc's two ends: the brush radius at the tip, a hair above it along the controller's up axis.
        const glm::vec3 tip = centre + glm::vec3(0.0f, height, 0.0f);
        std::vector<TestSupport::RecordingGeometryRenderer::Call> ends;
        for (const auto& call : m_kit->Geometry().GetCalls())
            if (call.name == "AddVertex")
                ends.push_back(call);
        ASSERT_GE(ends.size(), 2u);
        EXPECT_LT(glm::length(ends[0].a - tip), 1e-5f);
        EXPECT_FLOAT_EQ(ends[0].value, Scene().GetBrushRadius());
        EXPECT_LT(glm::length(ends[1].a - (tip + glm::vec3(0.0f, 0.001f, 0.0f))), 1e-5f);
        EXPECT_EQ(ends[0].colour, glm::ivec4(50, 0, 0, 255));
        // Seen from above in front of the controller.
        const TestSupport::Picture disc =
            picture.Draw(picture.LookAt(tip + glm::vec3(0.03f, 0.1f, -0.08f), tip), "corrector_cut_disc");
        int red = 0;
        for (int y = 0; y < disc.height; ++y)
            for (int x = 0; x < disc.width; ++x)
                red += disc.At(x, y)[0] > 20 && disc.At(x, y)[0] > 2 * disc.At(x, y)[1] + 10;
        // The renderer draws a cylinder as a band facing the viewer, so the flat disc shows as a dark red bar
        // across the cut, 2 r long (about 60 pixels here) and a pixel or two thick.
        EXPECT_GT(red, 20) << "the cut's bar shows";
    }

    TestSupport::LogCapture log;
    PullTrigger();
    EXPECT_EQ(Logic().GetState(), CorrectorState::Busy);
    EXPECT_TRUE(CorrectorLogged(log, "2 mesh splitting tasks have been pushed to queue."));
    // While the halves are on their way, "Yes" is refused without a word.
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    ASSERT_EQ(Logic().GetState(), CorrectorState::SplitPending);
    EXPECT_TRUE(CorrectorLogged(log, "mesh splitting tasks done."));
    ASSERT_TRUE(Manager().IsLoading());
    AnswerLastPrompt(true);
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitPending);
    Settle();

    // Shown: both halves in the palette's first colours, the source hidden.
    const std::shared_ptr<SurfaceMesh> positive = Set().GetMeshByName("cell_p.obj");
    const std::shared_ptr<SurfaceMesh> negative = Set().GetMeshByName("cell_n.obj");
    ASSERT_TRUE(positive && negative);
    EXPECT_FALSE(cell->IsVisible());
    EXPECT_EQ(positive->GetColor(), GetVec3Color(0));
    EXPECT_EQ(negative->GetColor(), GetVec3Color(1));
    EXPECT_EQ(Logic().GetColorCounter(), 2);
    // The plane y = centre + height in the cube's coordinates: the upper half holds the four top corners of each
    // side face and the top face.
    const float cut = glm::vec3(glm::inverse(Set().GetMeshWorldTransform(*cell)) *
                                glm::vec4(centre + glm::vec3(0, height, 0), 1.0f)).y;
    EXPECT_NEAR(cut, 8.5f, 1e-3f);
    // Each half's box reaches the cut.
    EXPECT_NEAR(positive->GetBoundingBox().first.y, 8.5f, 1e-3f);
    EXPECT_NEAR(positive->GetBoundingBox().second.y, 10.0f, 1e-4f);
    EXPECT_NEAR(negative->GetBoundingBox().second.y, 8.5f, 1e-3f);
    const int positiveVertices = positive->GetVertexCount();
    const int negativeVertices = negative->GetVertexCount();

    AnswerLastPrompt(true);
    Settle();
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    EXPECT_FALSE(Has("cell.obj"));
    EXPECT_TRUE(Has("cell_p.obj") && Has("cell_n.obj") && Has("other"));
    EXPECT_TRUE(Logic().GetSelection().empty());

    Reopen();
    EXPECT_FALSE(Has("cell.obj")) << "the source left the store";
    ASSERT_TRUE(Set().GetMeshByName("cell_p.obj") && Set().GetMeshByName("cell_n.obj"));
    EXPECT_EQ(Set().GetMeshByName("cell_p.obj")->GetVertexCount(), positiveVertices);
    EXPECT_EQ(Set().GetMeshByName("cell_n.obj")->GetVertexCount(), negativeVertices);
    EXPECT_TRUE(Has("other"));
}

// Files may not grow past a size while it lives, as on a full disk (the GL context does not survive a fork, so the
// limit is the test process's own for the span of the save).
class CorrectorFileSizeLimit
{
public:
    explicit CorrectorFileSizeLimit(rlim_t bytes) : m_bytes(bytes) {}
    ~CorrectorFileSizeLimit()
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

// A split accepted on a full disk: the halves cannot be written, which is said, and the source stays stored, so
// that the reopened project shows it as before.
TEST_F(MeshCorrectorToolGLTest, ASplitAcceptedOnAFullDiskKeepsTheSourceStored)
{
    TestSupport::ConvertedStack stack("CorrectorFull", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell");
    ASSERT_TRUE(cell);
    Take(*cell);
    Aim(CentreInRoom(*cell));
    Frame();
    PullTrigger();
    Settle();
    ASSERT_EQ(Logic().GetState(), CorrectorState::SplitPending);

    TestSupport::LogCapture log;
    {
        CorrectorFileSizeLimit limit(64);
        ASSERT_TRUE(limit.Set());
        AnswerLastPrompt(true);
        Settle();
    }
    EXPECT_TRUE(CorrectorLogged(log, MeshManager::k_unsavedMeshesMessage));
    EXPECT_TRUE(CorrectorLogged(log, "The mesh cell stays stored"));
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    Reopen();
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});
    ASSERT_TRUE(Set().GetMeshByName("cell"));
    EXPECT_EQ(Set().GetMeshByName("cell")->GetVertexCount(), 24);
}

constexpr const char* k_correctorProjectVariable = "TS_CORRECTOR_KILL_PROJECT";
constexpr const char* k_correctorReportVariable = "TS_CORRECTOR_KILL_REPORT";

// The y extent of a mesh's stored vertices (read back from the GPU), in its own coordinates.
std::pair<float, float> CorrectorHeightOf(SurfaceMesh& mesh)
{
    mesh.ReadBackGeometry(false);
    const size_t stride = size_t(std::max(mesh.GetFloatsPerVertex(), 4));
    std::pair<float, float> extent{1e30f, -1e30f};
    for (size_t v = 0; v + stride <= mesh.GetVertices().size(); v += stride)
    {
        extent.first = std::min(extent.first, mesh.GetVertices()[v + 1]);
        extent.second = std::max(extent.second, mesh.GetVertices()[v + 1]);
    }
    mesh.ReleaseBuffers();
    return extent;
}

// Cuts the tallest stored mesh through its middle and accepts, round after round, writing a byte after each
// accepted cut was stored.
TEST_F(MeshCorrectorToolGLTest, ChildSplitsUntilKilled)
{
    const char* projectFile = std::getenv(k_correctorProjectVariable);
    const char* reportFd = std::getenv(k_correctorReportVariable);
    if (!projectFile || !reportFd)
        GTEST_SKIP() << "runs only as the child of AKilledSplitSaveLeavesTheSourceOrItsHalves";
    const int report = std::atoi(reportFd);
    m_kit->OpenProject(projectFile);
    Reopen();
    for (;;)
    {
        std::shared_ptr<SurfaceMesh> tallest;
        float height = -1.0f;
        for (const std::shared_ptr<SurfaceMesh>& mesh : Set().GetMeshList())
        {
            const auto [low, high] = CorrectorHeightOf(*mesh);
            if (high - low > height)
            {
                height = high - low;
                tallest = mesh;
            }
        }
        ASSERT_TRUE(tallest);
        Take(*tallest);
        ASSERT_EQ(Logic().GetState(), CorrectorState::SplitCut);
        Aim(CentreInRoom(*tallest));
        Frame();
        PullTrigger();
        Settle();
        ASSERT_EQ(Logic().GetState(), CorrectorState::SplitPending);
        AnswerLastPrompt(true);
        Settle();
        ASSERT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
        const char done = 1;
        ASSERT_EQ(::write(report, &done, 1), 1);
    }
}

// Killed at random moments of accepting cuts, the store always holds a whole cube's worth of meshes that do not
// overlap: for every cut, the source or both halves, never both nor one half alone.
TEST_F(MeshCorrectorToolGLTest, AKilledSplitSaveLeavesTheSourceOrItsHalves)
{
    TestSupport::ConvertedStack stack("CorrectorKilled", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    m_kit->CloseProject();

    std::mt19937 random(120);
    int finished = 0;
    // How many openings found a cut under way and finished or undid it (shown with the result).
    TestSupport::LogCapture log;
    for (int trial = 0; trial < 16; ++trial)
    {
        SCOPED_TRACE(trial);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = TestSupport::SpawnChildTest(
            "MeshCorrectorToolGLTest.ChildSplitsUntilKilled",
            {std::string(k_correctorProjectVariable) + "=" + stack.ProjectFile(),
             std::string(k_correctorReportVariable) + "=" + std::to_string(report[1])});
        ASSERT_GT(child, 0);
        ::close(report[1]);
        char done = 0;
        ASSERT_EQ(::read(report[0], &done, 1), 1) << "the child ended before its first cut was stored";
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        const int status = TestSupport::WaitForChild(child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        int seen = 1;
        while (::read(report[0], &done, 1) == 1)
            ++seen;
        ::close(report[0]);
        finished += seen;

        m_kit->OpenProject(stack.ProjectFile());
        Reopen();
        std::vector<std::pair<float, float>> heights;
        for (const std::shared_ptr<SurfaceMesh>& mesh : Set().GetMeshList())
            heights.push_back(CorrectorHeightOf(*mesh));
        std::sort(heights.begin(), heights.end());
        ASSERT_FALSE(heights.empty());
        EXPECT_GE(heights.size(), size_t(finished) + 1) << "every stored cut is kept";
        EXPECT_LE(heights.size(), size_t(finished) + 2) << "at most the cut under way is added";
        EXPECT_NEAR(heights.front().first, 6.0f, 1e-3f);
        EXPECT_NEAR(heights.back().second, 10.0f, 1e-3f);
        for (size_t i = 1; i < heights.size(); ++i)
            EXPECT_NEAR(heights[i].first, heights[i - 1].second, 1e-3f)
                << "meshes " << i - 1 << " and " << i << " overlap or leave a gap";
        finished = int(heights.size()) - 1;
        m_kit->CloseProject();
        if (HasFailure())
            return;
    }
    const std::string text = log.Text();
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    RecordProperty("finished", int(count("ended early was finished")));
    RecordProperty("undone", int(count("ended early was undone")));
    std::printf("openings that finished a cut under way: %zu, undid one: %zu\n", count("ended early was finished"),
                count("ended early was undone"));
}

TEST_F(MeshCorrectorToolGLTest, NoBringsTheSourceBackAndAPlaneThatMissesAddsNothing)
{
    TestSupport::ConvertedStack stack("CorrectorReset", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell");
    ASSERT_TRUE(cell);

    // Above the cube the plane misses it: back to SplitCut with the mesh still chosen, nothing added.
    Take(*cell);
    Aim(InRoom(*cell, glm::vec3(8, 14, 2)));
    Frame();
    PullTrigger();
    Settle();
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitCut);
    EXPECT_EQ(Logic().GetSelection().size(), 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});
    EXPECT_TRUE(m_kit->Notices().prompts.empty());

    // Through the middle, then "No".
    Aim(CentreInRoom(*cell));
    Frame();
    PullTrigger();
    Settle();
    ASSERT_EQ(Logic().GetState(), CorrectorState::SplitPending);
    ASSERT_TRUE(Has("cell_p") && Has("cell_n"));
    AnswerLastPrompt(false);
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});
    EXPECT_TRUE(cell->IsVisible());
    EXPECT_FALSE(Logic().GetPositiveHalf());
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Reset", "Brush Mode", "Delete Mode", "Merge Mode"}));
    Reopen();
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});
}

TEST_F(MeshCorrectorToolGLTest, TwoMeshesAreJoinedAndOneIsDeleted)
{
    TestSupport::ConvertedStack stack("CorrectorMerge", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("a.obj", glm::vec3(4, 8, 2), 1.5f),
                           TestSupport::MakeCubeSurfaceMesh("b.obj", glm::vec3(12, 8, 2), 1.5f),
                           TestSupport::MakeCubeSurfaceMesh("c.obj", glm::vec3(8, 3, 2), 1.0f)});
    const std::shared_ptr<SurfaceMesh> a = Set().GetMeshByName("a.obj");
    const std::shared_ptr<SurfaceMesh> b = Set().GetMeshByName("b.obj");
    const std::shared_ptr<SurfaceMesh> c = Set().GetMeshByName("c.obj");
    ASSERT_TRUE(a && b && c);

    ClickRadial(RadialRight);
    ASSERT_EQ(Logic().GetState(), CorrectorState::MergeSelectFirst);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Reset", "Brush Mode", "Split Mode", "Delete Mode"}));
    Take(*a);
    ASSERT_EQ(Logic().GetState(), CorrectorState::MergeSelectSecond);
    // The first mesh again changes nothing.
    Take(*a);
    EXPECT_EQ(Logic().GetState(), CorrectorState::MergeSelectSecond);
    EXPECT_EQ(Logic().GetSelection().size(), 1u);
    TestSupport::LogCapture log;
    Take(*b);
    EXPECT_TRUE(CorrectorLogged(log, "1 mesh merging task has been pushed to queue."));
    Settle();
    ASSERT_EQ(Logic().GetState(), CorrectorState::MergePending);
    const std::shared_ptr<SurfaceMesh> merged = Set().GetMeshByName("a_m.obj");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->GetVertexCount(), 48);
    EXPECT_TRUE(a->IsVisible() && b->IsVisible()) << "the sources stay beside the merged mesh";
    AnswerLastPrompt(true);
    Settle();
    EXPECT_EQ(Logic().GetState(), CorrectorState::MergeSelectFirst);
    EXPECT_FALSE(Has("a.obj") || Has("b.obj"));

    // Delete Mode asks at once; "No" keeps the mesh, "Yes" removes it.
    ClickRadial(RadialRight);
    ASSERT_EQ(Logic().GetState(), CorrectorState::DeleteSelect);
    const size_t promptsBefore = m_kit->Notices().prompts.size();
    Take(*c);
    EXPECT_EQ(Logic().GetState(), CorrectorState::DeletePending);
    EXPECT_EQ(m_kit->Notices().prompts.size(), promptsBefore + 1);
    AnswerLastPrompt(false);
    EXPECT_EQ(Logic().GetState(), CorrectorState::DeleteSelect);
    EXPECT_TRUE(Has("c.obj"));
    Take(*c);
    AnswerLastPrompt(true);
    Settle();
    EXPECT_EQ(Logic().GetState(), CorrectorState::DeleteSelect);
    EXPECT_FALSE(Has("c.obj"));

    Reopen();
    EXPECT_EQ(Names(), std::vector<std::string>{"a_m.obj"});
    ASSERT_TRUE(Set().GetMeshByName("a_m.obj"));
    EXPECT_EQ(Set().GetMeshByName("a_m.obj")->GetVertexCount(), 48);
}

TEST_F(MeshCorrectorToolGLTest, TheBrushMarksOfTheEditPassBreakATwoSphereMeshIntoOneMeshPerSphere)
{
    TestSupport::ConvertedStack stack("CorrectorBrush", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    // The spheres' room radius follows from the placement: 0.015, well inside the largest brush.
    m_kit->OpenProject(stack.ProjectFile());
    Set().Update(nullptr, glm::vec3(0.0f), 0.0f);
    const float scale = glm::length(glm::vec3(Set().GetMeshWorldTransform(SurfaceMesh("probe"))[0]));
    ASSERT_GT(scale, 0.0f);
    const float radius = 0.015f / scale;
    const glm::vec3 left(8.0f - 6.0f * radius, 8, 2), right(8.0f + 6.0f * radius, 8, 2);
    constexpr int rings = 8, segments = 12, perSphere = (rings + 1) * (segments + 1);
    OpenWithMeshes(stack, {CorrectorMakeTwoSpheres("pair.obj", left, right, radius, rings, segments)});
    const std::shared_ptr<SurfaceMesh> pair = Set().GetMeshByName("pair.obj");
    ASSERT_TRUE(pair);
    ASSERT_EQ(pair->GetVertexCount(), 2 * perSphere);
    // Made before the frames it shows: making it loads the scenes again and empties the queued geometry.
    TestSupport::ToolFrame toolPicture(*m_kit, 160, 160);

    ClickRadial(RadialDown);
    ASSERT_EQ(Logic().GetState(), CorrectorState::BrushSelect);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Reset", "Save Changes", "Merge Mode", "Split Mode"}));
    Aim(InRoom(*pair, left));
    Frame();
    PullTrigger();
    ASSERT_EQ(Logic().GetState(), CorrectorState::BrushPaint);
    EXPECT_EQ(Radial().GetButtonLabel(RadialRight), "Increment Partition");
    ClickRadial(RadialRight);
    ASSERT_EQ(pair->GetBrushPartition(), 1);

    // The largest brush at the right sphere's centre, with the trigger held for two frames.
    Scene().SetRadiusIndex(MeshCorrectorToolScene::k_radiusItems);
    Frame();
    ASSERT_FLOAT_EQ(Scene().GetBrushRadius(), 0.04f);
    Aim(InRoom(*pair, right), 0.07f);
    m_kit->Press(true, Button::Trigger);
    ASSERT_TRUE(Logic().IsPainting());
    m_kit->Geometry().ClearCalls();
    Frame();
    {
        // The brush as the hand shows it: a sphere of the brush's radius at the pointer tip in partition 1's
        // colour, in front of the controller.
        const glm::vec3 tip = InRoom(*pair, right);
        const TestSupport::Picture brush =
            toolPicture.Draw(toolPicture.LookAt(tip + glm::vec3(0.14f, 0.1f, -0.22f), tip), "corrector_brush");
        const glm::ivec3 tint = GetiVec3Color(1);
        const int strongest = tint.r >= tint.g && tint.r >= tint.b ? 0 : tint.g >= tint.b ? 1 : 2;
        int tinted = 0;
        for (int y = 0; y < brush.height; ++y)
            for (int x = 0; x < brush.width; ++x)
            {
                const uint8_t* p = brush.At(x, y);
                tinted += p[strongest] > 60 && p[strongest] > p[(strongest + 1) % 3] + 30 &&
                          p[strongest] > p[(strongest + 2) % 3] + 30;
            }
        EXPECT_GT(tinted, 300) << "the brush sphere shows in the partition's colour";
    }
    Frame();
    m_kit->Release(true, Button::Trigger);
    EXPECT_FALSE(Logic().IsPainting());
    ASSERT_EQ(pair->GetBrushMarkCount(), uint32_t(perSphere)) << "every vertex of the right sphere, none of the left";

    // The painted sphere in partition 1's tint beside the mesh's own colour.
    {
        const glm::vec3 middle = InRoom(*pair, glm::vec3(8, 8, 2));
        const TestSupport::Picture painted =
            CorrectorDrawMeshes(Set(), middle + glm::vec3(0.0f, 0.0f, 0.35f), middle, "corrector_painted");
        const glm::ivec3 tint = GetiVec3Color(1);
        int tinted = 0, lit = 0;
        for (int y = 0; y < painted.height; ++y)
            for (int x = 0; x < painted.width; ++x)
            {
                const uint8_t* p = painted.At(x, y);
                lit += p[0] + p[1] + p[2] > 60;
                // Leaning the way of the tint's strongest channel.
                const int strongest = tint.r >= tint.g && tint.r >= tint.b ? 0 : tint.g >= tint.b ? 1 : 2;
                tinted += x >= painted.width / 2 && p[strongest] > 60 &&
                          p[strongest] > p[(strongest + 1) % 3] + 30 && p[strongest] > p[(strongest + 2) % 3] + 30;
            }
        EXPECT_GT(lit, 300) << "both spheres show";
        EXPECT_GT(tinted, 100) << "the right sphere in partition 1's colour";
    }

    ClickRadial(RadialDown);
    Settle();
    EXPECT_EQ(Logic().GetState(), CorrectorState::BrushSelect);
    EXPECT_FALSE(Has("pair.obj"));
    const std::shared_ptr<SurfaceMesh> kept = Set().GetMeshByName("pair_0.obj");
    const std::shared_ptr<SurfaceMesh> painted = Set().GetMeshByName("pair_1.obj");
    ASSERT_TRUE(kept && painted);
    EXPECT_EQ(kept->GetVertexCount(), perSphere);
    EXPECT_EQ(painted->GetVertexCount(), perSphere);
    EXPECT_EQ(painted->GetColor(), GetVec3Color(1));
    EXPECT_EQ(kept->GetColor(), glm::vec3(200, 120, 40)) << "part 0 keeps the source's colour";
    EXPECT_LT(painted->GetBoundingBox().first.x, right.x);
    EXPECT_GT(painted->GetBoundingBox().first.x, left.x + radius) << "the right sphere's vertices only";

    Reopen();
    EXPECT_FALSE(Has("pair.obj"));
    ASSERT_TRUE(Set().GetMeshByName("pair_0.obj") && Set().GetMeshByName("pair_1.obj"));
    EXPECT_EQ(Set().GetMeshByName("pair_0.obj")->GetVertexCount(), perSphere);
    EXPECT_EQ(Set().GetMeshByName("pair_1.obj")->GetVertexCount(), perSphere);
}

TEST_F(MeshCorrectorToolGLTest, SavingABrushEditWithNothingPaintedAddsNothingAndLeavingBrushModeClearsTheMarks)
{
    TestSupport::ConvertedStack stack("CorrectorNoPaint", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell");
    ASSERT_TRUE(cell);
    ClickRadial(RadialDown);
    Take(*cell);
    ASSERT_EQ(Logic().GetState(), CorrectorState::BrushPaint);
    // Left from partition 0 gives 7, Right from 7 gives 0.
    ClickRadial(RadialLeft);
    EXPECT_EQ(cell->GetBrushPartition(), 7);
    ClickRadial(RadialRight);
    EXPECT_EQ(cell->GetBrushPartition(), 0);
    ClickRadial(RadialDown);
    EXPECT_EQ(Logic().GetState(), CorrectorState::BrushSelect);
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});

    // Painted, then Split Mode: the marks go.
    Take(*cell);
    ClickRadial(RadialRight);
    Scene().SetRadiusIndex(MeshCorrectorToolScene::k_radiusItems);
    Frame();
    // At a corner of the cube, where three of its vertices are.
    Aim(InRoom(*cell, glm::vec3(10, 10, 4)), 0.07f);
    m_kit->Press(true, Button::Trigger);
    Frame();
    Frame();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(cell->GetBrushMarkCount(), 3u);
    Logic().EnterSplitMode();
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    EXPECT_EQ(cell->GetBrushMarkCount(), 0u);
}

TEST_F(MeshCorrectorToolGLTest, ModeEntriesFollowTheStateTheyLeave)
{
    TestSupport::ConvertedStack stack("CorrectorModes", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("a", glm::vec3(4, 8, 2), 1.5f),
                           TestSupport::MakeCubeSurfaceMesh("b", glm::vec3(12, 8, 2), 1.5f)});
    const std::shared_ptr<SurfaceMesh> a = Set().GetMeshByName("a");
    const std::shared_ptr<SurfaceMesh> b = Set().GetMeshByName("b");
    ASSERT_TRUE(a && b);

    // Brings the tool into a state from Split Mode with nothing chosen.
    auto reach = [&](CorrectorState state) {
        switch (state)
        {
        case CorrectorState::SplitSelect: break;
        case CorrectorState::SplitCut: Take(*a); break;
        case CorrectorState::SplitPending:
        case CorrectorState::Busy:
            Take(*a);
            Aim(CentreInRoom(*a));
            Frame();
            PullTrigger();
            if (state == CorrectorState::SplitPending)
                Settle();
            break;
        case CorrectorState::MergeSelectFirst: Logic().EnterMergeMode(); break;
        case CorrectorState::MergeSelectSecond:
            Logic().EnterMergeMode();
            Take(*a);
            break;
        case CorrectorState::MergePending:
            Logic().EnterMergeMode();
            Take(*a);
            Take(*b);
            Settle();
            break;
        case CorrectorState::DeleteSelect: Logic().EnterDeleteMode(); break;
        case CorrectorState::DeletePending:
            Logic().EnterDeleteMode();
            Take(*a);
            break;
        case CorrectorState::BrushSelect: Logic().EnterBrushMode(); break;
        case CorrectorState::BrushPaint:
            Logic().EnterBrushMode();
            Take(*a);
            break;
        }
    };
    using S = CorrectorState;
    // Per state left: the state after entering Split, Merge, Delete and Brush Mode.
    const CorrectorState expected[11][4] = {
        {S::SplitSelect, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::SplitCut, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::SplitPending, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::Busy, S::Busy, S::Busy, S::Busy},
        {S::SplitSelect, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::SplitSelect, S::MergeSelectSecond, S::DeleteSelect, S::BrushSelect},
        {S::SplitSelect, S::MergePending, S::DeleteSelect, S::BrushSelect},
        {S::SplitSelect, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::SplitSelect, S::MergeSelectFirst, S::DeletePending, S::BrushSelect},
        {S::SplitSelect, S::MergeSelectFirst, S::DeleteSelect, S::BrushSelect},
        {S::SplitSelect, S::MergeSelectFirst, S::DeleteSelect, S::BrushPaint},
    };
    // The Down label each mode sets: Split, Merge and Delete "Brush Mode", Brush "Save Changes".
    const char* downLabels[4] = {"Brush Mode", "Brush Mode", "Brush Mode", "Save Changes"};
    void (MeshCorrectorToolLogic::*entries[4])() = {&MeshCorrectorToolLogic::EnterSplitMode,
                                                     &MeshCorrectorToolLogic::EnterMergeMode,
                                                     &MeshCorrectorToolLogic::EnterDeleteMode,
                                                     &MeshCorrectorToolLogic::EnterBrushMode};
    for (int from = 0; from < 11; ++from)
        for (int entry = 0; entry < 4; ++entry)
        {
            SCOPED_TRACE("from state " + std::to_string(from) + ", entry " + std::to_string(entry));
            reach(CorrectorState(from));
            ASSERT_EQ(Logic().GetState(), CorrectorState(from));
            const size_t chosen = Logic().GetSelection().size();
            // A label the entry's layout does not set, to see whether it set one at all.
            Radial().SetButtonLabel(RadialDown, "-");
            (Logic().*entries[entry])();
            EXPECT_EQ(Logic().GetState(), expected[from][entry]);
            const bool ignored = from == int(CorrectorState::Busy) && entry < 2;
            EXPECT_EQ(Radial().GetButtonLabel(RadialDown), ignored ? "-" : downLabels[entry]);
            const bool left = Logic().GetState() != CorrectorState(from);
            if (left && from != int(CorrectorState::Busy))
                EXPECT_TRUE(Logic().GetSelection().empty()) << "a mode left gives up its meshes";
            else
                EXPECT_EQ(Logic().GetSelection().size(), chosen);
            if (left && (from == int(CorrectorState::SplitPending) || from == int(CorrectorState::MergePending)))
            {
                EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"})) << "the pending meshes went";
            }
            // Back to Split Mode with nothing chosen and only the stored meshes.
            Settle();
            Set().Reload();
            for (const auto& mesh : {a, b})
            {
                mesh->SetVisible(true);
                mesh->SetSelected(false);
            }
            Logic().ResetTool();
            ASSERT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
        }
}

TEST_F(MeshCorrectorToolGLTest, TheRadiusDialStartsInTheMiddleWrapsAndWaitsForARestingThumb)
{
    TestSupport::ConvertedStack stack("CorrectorDial", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    // Before the dial's first update.
    EXPECT_FLOAT_EQ(Scene().GetBrushRadius(), 0.0008f);
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    // The first frame with the project: the dial took its start angle, item 25.
    EXPECT_FLOAT_EQ(Scene().GetBrushRadius(), 0.0208f);
    for (int i = 0; i < 40; ++i)
        m_kit->Frame(1.0f / 90.0f);
    ASSERT_EQ(Scene().GetDial().page, 1) << "flipped over to the radius dial";

    // The thumb turning forward on the pad by 0.1 radians a frame.
    auto turn = [&](int frames, float dt, float& angle) {
        for (int i = 0; i < frames; ++i)
        {
            angle += 0.1f;
            m_kit->Controller(true).SetAxis(0, 0.9f * glm::vec2(std::cos(angle), std::sin(angle)));
            m_kit->Frame(dt);
        }
    };
    float angle = 0.0f;
    m_kit->Controller(true).SetAxis(0, glm::vec2(0.9f, 0.0f));
    m_kit->Touch(true, Button::Touchpad);
    // Less than 0.3 s on the pad: the dial stays.
    turn(2, 0.1f, angle);
    EXPECT_FLOAT_EQ(Scene().GetBrushRadius(), 0.0208f);
    m_kit->Untouch(true, Button::Touchpad);

    // From the largest radius one item forward wraps to the smallest.
    Scene().SetRadiusIndex(MeshCorrectorToolScene::k_radiusItems);
    m_kit->Frame(0.0f);
    ASSERT_FLOAT_EQ(Scene().GetBrushRadius(), 0.04f);
    m_kit->Touch(true, Button::Touchpad);
    turn(4, 0.1f, angle); // 0.4 s: the touch is taken at the fourth frame
    turn(4, 0.0f, angle); // 0.4 radians of thumb: 0.16 of dial, 1.3 items
    EXPECT_FLOAT_EQ(Scene().GetBrushRadius(), 0.0008f);
    // With the touchpad pressed the thumb turns nothing.
    m_kit->Press(true, Button::Touchpad);
    turn(4, 0.0f, angle);
    EXPECT_FLOAT_EQ(Scene().GetBrushRadius(), 0.0008f);
    m_kit->Release(true, Button::Touchpad);
    m_kit->Untouch(true, Button::Touchpad);
}

TEST_F(MeshCorrectorToolGLTest, ThePageSwitchesProjectsAndResetsTheToolAndAnEmptyProjectLeavesItUnavailable)
{
    TestSupport::ConvertedStack stack("CorrectorPage", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    m_kit->OpenProject(stack.ProjectFile());
    Reopen();
    EXPECT_TRUE(Logic().IsUnavailable()) << "a project without meshes";
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    EXPECT_FALSE(Logic().IsUnavailable());
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell");
    ASSERT_TRUE(cell);

    auto& page = *m_kit->GetActiveTool(true)->GetComponent<MeshCorrectorToolMenuHandler>();
    // The page from the source tree's menus, as the menu tests read them.
    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    QV::GUILoader::GetInstance()->SetResourcePath("");
    const std::unique_ptr<QV::GUIElement> menu = page.BuildMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->GetElement("MeshCorrectorTitle"));
    auto act = [&](const std::string& name) {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        page.OnGUIAction(action);
    };
    TestSupport::LogCapture log;
    act("mesh_bounded_slice");
    act("something_else");
    EXPECT_FALSE(CorrectorLogged(log, "Unexpected event mesh_bounded_slice"));
    EXPECT_TRUE(CorrectorLogged(log, "Unexpected event something_else"));

    // A switch of the current project while a cut is being made: the tool waits for it, then gives up the mesh
    // of the project it left and drops the halves.
    Take(*cell);
    Aim(CentreInRoom(*cell));
    Frame();
    PullTrigger();
    ASSERT_EQ(Logic().GetState(), CorrectorState::Busy);
    m_kit->Controller(true).ClearPulses();
    act("wrist_selection_action");
    EXPECT_TRUE(CorrectorLogged(log, "wait for the task"));
    EXPECT_TRUE(m_kit->Controller(true).GetPulses().empty());
    Settle();
    Frame();
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    EXPECT_TRUE(Logic().GetSelection().empty());
    EXPECT_EQ(Names(), std::vector<std::string>{"cell"});
    EXPECT_TRUE(cell->IsVisible());
    EXPECT_FALSE(m_kit->Controller(true).GetPulses().empty()) << "the hand feels the switch";

    // Brush Mode: the switch leaves the painting and the mesh's marks.
    Logic().EnterBrushMode();
    Take(*cell);
    ClickRadial(RadialRight);
    Scene().SetRadiusIndex(MeshCorrectorToolScene::k_radiusItems);
    Frame();
    Aim(InRoom(*cell, glm::vec3(10, 10, 4)), 0.07f);
    m_kit->Press(true, Button::Trigger);
    // The tool asks for the pass in one frame, the set runs it in the next.
    Frame();
    Frame();
    m_kit->Release(true, Button::Trigger);
    ASSERT_EQ(cell->GetBrushMarkCount(), 3u);
    act("wrist_selection_action");
    EXPECT_EQ(Logic().GetState(), CorrectorState::BrushSelect);
    EXPECT_EQ(cell->GetBrushMarkCount(), 0u);
    EXPECT_EQ(cell->GetBrushPartition(), 0);

    // A change of the open projects: Split Mode, the palette from its start (the first cut above took two
    // colours, this one two more).
    Logic().EnterSplitMode();
    Take(*cell);
    Aim(CentreInRoom(*cell));
    Frame();
    PullTrigger();
    Settle();
    ASSERT_EQ(Logic().GetColorCounter(), 4);
    AnswerLastPrompt(false);
    Logic().EnterMergeMode();
    page.ReloadProjectDependent();
    EXPECT_EQ(Logic().GetState(), CorrectorState::SplitSelect);
    EXPECT_EQ(Logic().GetColorCounter(), 0);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"Reset", "Brush Mode", "Delete Mode", "Merge Mode"}));
}

// The laser of the choosing states: the mode's colour, as long as the way to the mesh under it, 100 when it
// points past every mesh.
TEST_F(MeshCorrectorToolGLTest, TheLaserShowsTheModeAndReachesTheMeshUnderIt)
{
    TestSupport::ConvertedStack stack("CorrectorLaser", {16, 16, 4});
    ASSERT_TRUE(stack.Converted()) << stack.Error();
    OpenWithMeshes(stack, {TestSupport::MakeCubeSurfaceMesh("cell", glm::vec3(8, 8, 2), 2.0f)});
    const std::shared_ptr<SurfaceMesh> cell = Set().GetMeshByName("cell");
    ASSERT_TRUE(cell);
    // The far end and colour of the line of the laser's width in the last frame (the hand's other pointers draw
    // lines of their own).
    auto laser = [&](float& length, glm::ivec3& colour) {
        const auto& calls = m_kit->Geometry().GetCalls();
        for (size_t i = 2; i < calls.size(); ++i)
            if (calls[i].name == "EndLines" && calls[i - 1].name == "AddVertex" && calls[i - 2].name == "AddVertex" &&
                calls[i - 1].value == MeshCorrectorToolLogic::k_laserWidth)
            {
                length = glm::length(calls[i - 1].a - m_kit->Controller(true).GetPosition());
                colour = glm::ivec3(calls[i - 1].colour);
                return true;
            }
        return false;
    };
    struct Case
    {
        void (MeshCorrectorToolLogic::*mode)();
        glm::ivec3 colour;
    };
    const Case cases[] = {{&MeshCorrectorToolLogic::EnterSplitMode, {120, 10, 10}},
                          {&MeshCorrectorToolLogic::EnterMergeMode, {10, 10, 120}},
                          {&MeshCorrectorToolLogic::EnterDeleteMode, {120, 120, 10}},
                          {&MeshCorrectorToolLogic::EnterBrushMode, {10, 120, 10}}};
    const glm::vec3 front = InRoom(*cell, glm::vec3(8, 8, 4));
    for (const Case& c : cases)
    {
        (Logic().*c.mode)();
        float length = 0.0f;
        glm::ivec3 colour(0);
        Aim(front, 0.25f);
        m_kit->Geometry().ClearCalls();
        Frame();
        ASSERT_TRUE(laser(length, colour));
        EXPECT_EQ(colour, c.colour);
        EXPECT_NEAR(length, 0.25f, 1e-3f) << "to the cube's front face";
        EXPECT_EQ(Manager().GetHandMesh(0), cell);
        // Beside the cube, pointing past it.
        Aim(front + glm::vec3(1.0f, 0.0f, 0.0f), 0.25f);
        m_kit->Geometry().ClearCalls();
        Frame();
        ASSERT_TRUE(laser(length, colour));
        EXPECT_NEAR(length, MeshCorrectorToolLogic::k_laserLength, 1e-3f);
    }
}

} // namespace
