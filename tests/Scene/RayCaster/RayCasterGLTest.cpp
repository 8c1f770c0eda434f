// The ray caster of an opened voxel project, cast by the project's own volume renderer with the engine's programs:
// a slab of known thickness and porosity is measured and saved as a site, by a local cast (the renderer's ray
// pass in the project's drawing, the measurement in the next update) and by a box shared while a narration plays
// (cast inside the update).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include <boost/filesystem.hpp>

#include "VolumeRender/Octree/OctreeDriver.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProjectTestSupport.h"
#include "Framework/QVDataArchive.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/RecordingRayCasterHost.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScratchFolder.h"

namespace
{

constexpr int k_side = 64;
constexpr int k_firstSolidRow = 24;
constexpr int k_thickness = 16;

// As the plain tests' slab: solid rows 24 .. 39, a quarter of pores in the core two rows inside either face.
uint8_t SlabValue(int x, int y, int z)
{
    if (y < k_firstSolidRow || y >= k_firstSolidRow + k_thickness)
        return 0;
    const bool core = y >= k_firstSolidRow + 2 && y < k_firstSolidRow + k_thickness - 2;
    return core && (x + y + z) % 4 == 0 ? 0 : 200;
}

class RayCasterGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        CoreTestAccess::InstallRayCasterHost(*m_core, &m_host);
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
        CoreTestAccess::InstallCamera(*m_core);
        QV::Camera& camera = *m_core->GetCamera();
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, 3.0f));
        camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        camera.Update();
        glGenVertexArrays(1, &m_vao);
        glBindVertexArray(m_vao);
        m_target.Init(64, 64, true, false, true, false);
    }
    void TearDown() override
    {
        if (m_core)
        {
            m_core->SetProject(nullptr);
            CoreTestAccess::InstallRayCasterHost(*m_core, nullptr);
        }
        m_target.Release();
        if (m_vao)
        {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vao);
        }
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // The slab project opened, loaded and bound to the Core; its ray caster.
    VoxelProject* OpenSlab(const std::string& name)
    {
        const glm::ivec3 size(k_side);
        ProjectIO::Project created = ProjectIO::CreateProject(m_folder.Path(), name, false);
        created.Init(ProjectIO::UINT8, ProjectIO::Channels(1), size, 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, size);
        for (int z = 0; z < k_side; ++z)
            for (int y = 0; y < k_side; ++y)
                for (int x = 0; x < k_side; ++x)
                    block.GetScanLinePtr(y, z)[x] = SlabValue(x, y, z);
        EXPECT_TRUE(created.AddBlock(block, 0, 0, MemoryReservation(), false));
        created.Wait();
        created.FinilizeConversion();
        const std::string path = created.GetPathToTsjFile().string();
        created.Close();
        std::unique_ptr<VoxelProject> project = Open(path);
        project->LoadFirstFrame();
        LoadFully(*project);
        project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
        VoxelProject* bound = project.release();
        m_core->SetProject(bound);
        return bound;
    }

    // One frame of the project: its update, then its drawing into the small target.
    void Frame(VoxelProject& project)
    {
        project.Update(0.016f);
        m_target.Bind();
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        project.OnNonUIRender(m_target.GetFramebuffer(), false, m_core->GetCamera(),
                              m_target.GetDepthTexture()->GetName());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        project.GetProjectFile().Wait();
    }

    // A label the user drags keeps its place on the project when the project moves afterwards.
    void CheckDraggedLabelFollowsTheProject(VoxelProject& project, RayCaster& rayCaster)
    {
        ASSERT_EQ(rayCaster.GetSiteMarkers().size(), 1u);
        const std::shared_ptr<InteractivePointDualTransformation> point = rayCaster.GetSiteMarkers()[0].point;
        ASSERT_NE(point, nullptr);
        ITransformation* placement = project.GetTransformation();
        const glm::vec3 dropped(0.3f, 0.2f, 0.1f);
        point->SetTransform(glm::translate(glm::mat4(1.0f), dropped));
        const glm::vec4 onProject = placement->GetCorrectedITransform() * glm::vec4(dropped, 1.0f);
        placement->SetTranslation(glm::vec3(0.5f, 0.0f, 0.0f));
        Frame(project);
        const glm::vec3 expected(placement->GetCorrectedTransform() * onProject);
        EXPECT_LT(glm::distance(point->m_position, expected), 1e-4f);
        EXPECT_GT(glm::distance(point->m_position, dropped), 0.1f);
    }

    // The report through the frame step: the CSV under the Documents root, "Exported CSV" shown, the request done
    // at once when the host takes no picture; a picture the host takes is written beside the CSV and ends the
    // request when it has been.
    void CheckExportThroughTheFrame(VoxelProject& project, RayCaster& rayCaster)
    {
        TestSupport::ScratchFolder documents("ts-documents");
        ::setenv("XDG_DOCUMENTS_DIR", documents.Path().c_str(), 1);
        m_host.messages.clear();
        m_host.durations.clear();
        rayCaster.SetExportRequested(true);
        Frame(project);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        EXPECT_FALSE(rayCaster.GetExportRequested());
        EXPECT_EQ(m_host.messages, std::vector<std::string>{"Exported CSV"});
        EXPECT_EQ(m_host.durations, std::vector<int>{2000});
        EXPECT_EQ(m_host.requestedSizes, std::vector<glm::ivec2>{glm::ivec2(1024)});
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(documents.Path() / "Tessaly" / "RayCaster"))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension(), ".csv");
        EXPECT_EQ(files[0].filename().string().rfind("local", 0), 0u);
        std::ifstream in(files[0]);
        std::string header, line, rest;
        std::getline(in, header);
        std::getline(in, line);
        std::getline(in, rest);
        EXPECT_EQ(line.rfind("local, 1, ", 0), 0u) << line;
        EXPECT_TRUE(rest.empty());

        // A report folder that cannot be made: the user is told where, and nothing is written.
        std::filesystem::remove_all(documents.Path() / "Tessaly" / "RayCaster");
        std::ofstream(documents.Path() / "Tessaly" / "RayCaster") << "in the way";
        ::setenv("XDG_DOCUMENTS_DIR", documents.Path().c_str(), 1);
        m_host.messages.clear();
        rayCaster.SetExportRequested(true);
        Frame(project);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        EXPECT_EQ(m_host.messages, std::vector<std::string>{"The CSV could not be written to " +
                                                            (documents.Path() / "Tessaly" / "RayCaster").string()});
        EXPECT_FALSE(rayCaster.GetExportRequested());
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(documents.Path() / "Tessaly"))
            ++entries;
        EXPECT_EQ(entries, 1u);

        // A host that takes the picture: the request waits for it, and once it came and was written the report
        // is the CSV and the PNG of one name.
        std::filesystem::remove_all(documents.Path() / "Tessaly");
        ::setenv("XDG_DOCUMENTS_DIR", documents.Path().c_str(), 1);
        m_host.capturing = true;
        m_host.requestedSizes.clear();
        rayCaster.SetExportRequested(true);
        Frame(project);
        Frame(project);
        EXPECT_EQ(m_host.requestedSizes, std::vector<glm::ivec2>{glm::ivec2(1024)}) << "one picture per request";
        EXPECT_TRUE(rayCaster.GetExportRequested()) << "the picture has not come yet";
        ASSERT_TRUE(m_host.DeliverPicture(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(16, 16, 1))));
        TaskManager::GetInstance()->WaitAll();
        ::unsetenv("XDG_DOCUMENTS_DIR");
        m_host.capturing = false;
        EXPECT_FALSE(rayCaster.GetExportRequested());
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(documents.Path() / "Tessaly" / "RayCaster"))
            written.push_back(entry.path().extension().string() + " " + entry.path().stem().string());
        std::sort(written.begin(), written.end());
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].substr(0, 5), ".csv ");
        EXPECT_EQ(written[1].substr(0, 5), ".png ");
        EXPECT_EQ(written[0].substr(5), written[1].substr(5)) << "the picture is named as its CSV";
    }

    TestSupport::RecordingRayCasterHost m_host;
    QV::FBO m_target;
    GLuint m_vao = 0;
    // 16 wide and 24 high about the volume's centre, in the project frame (one unit per voxel, centred).
    const glm::mat4 m_box = glm::scale(glm::mat4(1.0f), glm::vec3(8.0f, 12.0f, 8.0f));
};

TEST_F(RayCasterGLTest, SlabCastByTheVolumeRendererIsMeasuredAndSaved)
{
    enum class How
    {
        LocalCast,
        SharedBox,
    };
    for (const How how : {How::LocalCast, How::SharedBox})
    {
        SCOPED_TRACE(how == How::LocalCast ? "cast in the drawing" : "shared box cast in the update");
        VoxelProject* project = OpenSlab(how == How::LocalCast ? "local" : "shared");
        const int maxLevel = ConfigManager::GetIntVariable("maxLevel");
        RayCaster* rayCaster = project->GetRayCaster();
        ASSERT_NE(rayCaster, nullptr);
        NarrationPlayer* narration = m_core->GetNarrationPlayer();
        if (how == How::LocalCast)
        {
            // As the tool's cast button does.
            rayCaster->SetTransform(m_box);
            rayCaster->SetPendingSite(true);
            project->GetOctree()->SetGetIntenVsDis(true);
            rayCaster->SetFlags(true, true);
        }
        else
        {
            narration->SetStateForTest(NarrationPlayer::Playing);
            m_core->GetWorldState()->GetGlobalState().rayCasterTransform = m_box;
            m_core->GetWorldState()->GetGlobalState().isRayCasterSaved = true;
        }
        for (int frame = 0; frame < 20 && rayCaster->GetSites().empty(); ++frame)
            Frame(*project);
        narration->SetStateForTest(NarrationPlayer::Idle);

        ASSERT_EQ(rayCaster->GetSites().size(), 1u);
        const RayCaster::SiteRecord& site = rayCaster->GetSites().at(0);
        EXPECT_EQ(site.transform, m_box);
        EXPECT_NEAR(site.thickness, float(k_thickness), 1.0f);
        EXPECT_NEAR(site.porosity, 0.25f, 0.03f);
        EXPECT_NEAR(site.averageGray, 200.0f * (1.0f - site.porosity), 0.5f);
        EXPECT_FALSE(rayCaster->HasResults());
        EXPECT_FALSE(rayCaster->GetPendingSite());
        EXPECT_EQ(rayCaster->GetSiteMarkers().size(), 1u);
        // "maxLevel" is as it was after the cast inside the update.
        EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), maxLevel);
        if (how == How::LocalCast)
        {
            CheckDraggedLabelFollowsTheProject(*project, *rayCaster);
            CheckExportThroughTheFrame(*project, *rayCaster);
        }
        m_core->SetProject(nullptr);
    }
}

// With the preview on, a finished cast stays: the active box (six edges' strips, four arrows, the eight threshold
// corners) is drawn into the Core's renderer and the measured rays into the project's, every frame, until the
// tool saves it.
TEST_F(RayCasterGLTest, PreviewIsDrawnEveryFrameUntilSaved)
{
    VoxelProject* project = OpenSlab("preview");
    RayCaster* rayCaster = project->GetRayCaster();
    rayCaster->SetSkipPreview(false);
    rayCaster->SetTransform(m_box);
    rayCaster->SetPendingSite(true);
    project->GetOctree()->SetGetIntenVsDis(true);
    for (int frame = 0; frame < 20 && rayCaster->GetRayResults().empty(); ++frame)
        Frame(*project);
    ASSERT_FALSE(rayCaster->GetRayResults().empty());
    EXPECT_TRUE(rayCaster->GetSites().empty());

    TestSupport::RecordingGeometryRenderer* room = TestSupport::Recorded(m_core->GetGeometryRenderer());
    using Calls = std::vector<TestSupport::RecordingGeometryRenderer::Call>;
    auto count = [](const Calls& calls, const std::string& name) {
        size_t n = 0;
        for (const auto& call : calls)
            n += call.name == name;
        return n;
    };
    // The project's two renderers take turns: the frame's front one starts with a Clear when it comes forward.
    auto frontCalls = [&] {
        const Calls& calls = TestSupport::Recorded(project->GetGrFront())->GetCalls();
        auto last = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) { return call.name == "Clear"; });
        return Calls(last.base(), calls.end());
    };
    struct Counts
    {
        size_t lines, cylinders, spheres, frontLines;
        std::vector<glm::ivec4> rayColours;
    };
    auto frame = [&] {
        room->ClearCalls();
        Frame(*project);
        const Calls front = frontCalls();
        Counts counts{count(room->GetCalls(), "EndLines"), count(room->GetCalls(), "EndCylinders"),
                      count(room->GetCalls(), "EndSpheres"), count(front, "EndLines"), {}};
        for (const auto& call : front)
            if (call.name == "AddVertex" && call.value == 0.005f)
                counts.rayColours.push_back(call.colour);
        return counts;
    };
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        const Counts preview = frame();
        EXPECT_TRUE(rayCaster->HasResults());
        size_t measured = 0;
        for (const glm::vec3& ray : rayCaster->GetRayResults())
            measured += ray.z >= 0.0f;
        ASSERT_GT(measured, 0u);
        EXPECT_EQ(preview.rayColours.size(), 2 * measured);
        // The thickest ray is pale yellow, every colour on the scale from dark red.
        bool thickest = false;
        for (const glm::ivec4& colour : preview.rayColours)
        {
            const float t = float(colour.g) / 255.0f;
            EXPECT_NEAR(colour.r, 63.0f + 192.0f * t, 1.5f);
            EXPECT_NEAR(colour.b, 127.0f * t, 1.0f);
            thickest = thickest || colour == glm::ivec4(255, 255, 127, 255);
        }
        EXPECT_TRUE(thickest);

        rayCaster->SetShowRays(false);
        rayCaster->ClearResults();
        const Counts none = frame();
        EXPECT_EQ(preview.lines - none.lines, 6u);
        EXPECT_EQ(preview.cylinders - none.cylinders, 4u);
        EXPECT_EQ(preview.spheres - none.spheres, 1u);
        EXPECT_EQ(preview.frontLines - none.frontLines, measured);
        EXPECT_TRUE(none.rayColours.empty());
        // Cast again for the second round (the preview is replaced by the next cast).
        rayCaster->SetShowRays(true);
        rayCaster->SetTransform(m_box);
        project->GetOctree()->SetGetIntenVsDis(true);
        for (int f = 0; f < 20 && (!rayCaster->HasResults() || rayCaster->GetPendingCrop()); ++f)
            Frame(*project);
    }
    // The tool's save: one site, with its box drawn into the project's renderer from then on.
    const glm::mat4 box = rayCaster->GetTransform();
    rayCaster->SaveSite();
    rayCaster->AddSiteMarker(box);
    rayCaster->ClearResults();
    ASSERT_EQ(rayCaster->GetSites().size(), 1u);
    EXPECT_EQ(rayCaster->GetSites().at(0).transform, m_box);
    EXPECT_NEAR(rayCaster->GetSites().at(0).thickness, float(k_thickness), 1.0f);
    const Counts saved = frame();
    EXPECT_TRUE(saved.rayColours.empty());
    EXPECT_GE(saved.frontLines, 6u);
}

} // namespace
