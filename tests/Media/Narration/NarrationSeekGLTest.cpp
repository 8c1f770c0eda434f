// A seek in a narration played over a real volume project clears the masked volume the project draws: masks
// painted after the snapshot's time would otherwise stay on screen while the narration replays from before them.
// A recording over a real project leaves the project's store as it was: what was annotated while recording
// lives in the narration, and the managers hold the store's state again once the recording stops.

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "App/CoreNarrationHost.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Media/Narration/NarrationPlayer.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class NarrationSeekGLTest : public VoxelProjectTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (IsSkipped())
            return;
        // The mask-edit program comes from the data archive, read when the project starts.
        static const bool s_mounted = QV::DataArchive::Mount(boost::filesystem::path(TS_BINARY_DIR) / "data.qv");
        ASSERT_TRUE(s_mounted);
        QV::ShaderManager::GetInstance().SetResourcePath("shaders/");
        QV::TextureManager::GetInstance().SetResourcePath("Textures/");
        RenderSchemes::OpenSchemeFile(RenderSchemes::k_schemeFile);
    }
    void TearDown() override
    {
        m_frames.reset();
        if (m_core)
            m_core->SetProject(nullptr);
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    std::vector<uint16_t> MaskedTexels(const DenseVoxelRenderer& dvr) const
    {
        std::vector<uint16_t> texels(16 * 16 * 16, 0);
        glBindTexture(GL_TEXTURE_3D, dvr.GetMaskedVolumeTexture().GetTextureID());
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glBindTexture(GL_TEXTURE_3D, 0);
        return texels;
    }

    // The core's narration player over the core itself.
    NarrationPlayer& InstallPlayer()
    {
        CoreTestAccess::InstallCamera(*m_core);
        if (!m_core->GetVRWorldTransform())
            CoreTestAccess::InstallVRWorldTransform(*m_core);
        CoreTestAccess::InstallNarrationPlayer(*m_core);
        NarrationPlayer& player = *m_core->GetNarrationPlayer();
        player.SetHost(std::make_unique<CoreNarrationHost>(m_core.get()));
        return player;
    }
    // One frame of the room's client and the player.
    void Step(float dt = 0.1f)
    {
        m_core->GetMultiplayerClient()->Update(dt);
        m_core->GetNarrationPlayer()->Update(dt);
    }
    // Counts down into a recording named `name`.
    void StartRecording(const std::string& name)
    {
        NarrationPlayer& player = *m_core->GetNarrationPlayer();
        player.RecordWithCountdown(name);
        while (player.GetState() != NarrationPlayer::Recording)
            Step();
    }

    std::unique_ptr<VoxelProjectTest::ProjectFrameTarget> m_frames =
        std::make_unique<VoxelProjectTest::ProjectFrameTarget>();
};

TEST_F(NarrationSeekGLTest, SeekClearsTheMaskedVolume)
{
    std::unique_ptr<VoxelProject> opened = Open(MakeProject("seek", 1));
    VoxelProject& project = *opened;
    m_core->SetProject(opened.release());
    project.LoadFirstFrame();
    LoadFully(project);
    project.GetTransformation()->SetTranslation(glm::vec3(0.0f));
    const std::shared_ptr<DenseVoxelRenderer> dvr = project.GetDVR().lock();
    ASSERT_TRUE(dvr);

    NarrationPlayer& player = InstallPlayer();
    StartRecording("masks");
    while (player.GetElapsedSeconds() < 3.5)
        Step();
    ASSERT_TRUE(player.StopRecording());
    ASSERT_TRUE(player.SaveRecording());
    ASSERT_TRUE(player.Play(player.GetNameHighlightedInToolMenus()));
    Step();

    // Masks painted while the narration plays.
    const OctreeBox volume = project.GetOctree()->VolumeBox();
    dvr->SetMaskedVolumeSize(glm::ivec3(16));
    dvr->ResetMaskedVolume(false);
    MaskStroke stroke;
    stroke.center = volume.min + volume.Extent() * 0.5f;
    stroke.radius = volume.Extent().x * 0.3f;
    stroke.flags = 5u | (1u << 20); // over every voxel, shown or not
    stroke.inverseRotation[3][3] = 0.0f; // a sphere
    dvr->PushPaintStroke(stroke);
    m_frames->Frame(project);
    ASSERT_FALSE(dvr->HasPendingPaintStrokes());
    std::vector<uint16_t> texels = MaskedTexels(*dvr);
    ASSERT_GT(std::count(texels.begin(), texels.end(), uint16_t(5)), 100) << "the stroke is painted";

    // Back to the snapshot at 3 s, and back to the start before any snapshot: nothing painted is left.
    for (const double to : {3.2, 0.5})
    {
        ASSERT_TRUE(player.Seek(to)) << to;
        texels = MaskedTexels(*dvr);
        EXPECT_EQ(std::count(texels.begin(), texels.end(), uint16_t(0)), std::ptrdiff_t(texels.size())) << to;
        dvr->PushPaintStroke(stroke);
        m_frames->Frame(project);
    }
    ASSERT_TRUE(player.StopPlaying());
}

class NarrationStoresGLTest : public NarrationSeekGLTest
{
protected:
    // The points of the project's store, as a manager that has just loaded it reads them (positions rounded).
    static std::vector<std::pair<glm::ivec3, int32_t>> StoredPoints(VoxelProject& project)
    {
        CountingPointManager fresh;
        fresh.InjectDB(project.GetProjectFile().GetDBAccessor());
        return Points(fresh);
    }
    static std::vector<std::pair<glm::ivec3, int32_t>> Points(const CountingPointManager& manager)
    {
        std::vector<std::pair<glm::ivec3, int32_t>> points;
        for (const CountingPointManager::ColorPoint& point : manager.GetCountPointList())
            points.emplace_back(glm::ivec3(glm::round(point.position)), point.color);
        std::sort(points.begin(), points.end(), [](const auto& a, const auto& b)
                  { return std::tie(a.first.x, a.first.y, a.first.z, a.second) <
                           std::tie(b.first.x, b.first.y, b.first.z, b.second); });
        return points;
    }
};

TEST_F(NarrationStoresGLTest, PointsCountedWhileRecordingStayInTheNarrationAndTheStoreIsTheProjectsAgain)
{
    std::unique_ptr<VoxelProject> opened = Open(MakeProject("stores", 1));
    VoxelProject& project = *opened;
    m_core->SetProject(opened.release());
    project.LoadFirstFrame();
    LoadFully(project);
    CountingPointManager& points = *project.GetCountingPointManager();
    points.InsertPoint(glm::vec3(1.0f, 2.0f, 3.0f), 0);
    const std::vector<std::pair<glm::ivec3, int32_t>> before{{glm::ivec3(1, 2, 3), 0}};
    ASSERT_EQ(StoredPoints(project), before);

    NarrationPlayer& player = InstallPlayer();
    StartRecording("counted");
    Step();
    // Counted while recording: shared into the narration, not stored.
    points.InsertPoint(glm::vec3(4.0f, 5.0f, 6.0f), 2);
    points.InsertPoint(glm::vec3(7.0f, 1.0f, 1.0f), 3);
    Step();
    ASSERT_EQ(Points(points).size(), 3u);
    ASSERT_EQ(StoredPoints(project), before) << "nothing is stored while recording";
    ASSERT_TRUE(player.StopRecording());

    // The manager holds the store's points again, and its next point is stored beside them under the next id
    // the store knows.
    EXPECT_EQ(Points(points), before);
    points.InsertPoint(glm::vec3(2.0f, 2.0f, 2.0f), 1);
    const std::vector<std::pair<glm::ivec3, int32_t>> after{{glm::ivec3(1, 2, 3), 0}, {glm::ivec3(2, 2, 2), 1}};
    EXPECT_EQ(Points(points), after);
    EXPECT_EQ(StoredPoints(project), after);

    // The narration still shows what was counted while it was recorded.
    ASSERT_TRUE(player.SaveRecording());
    ASSERT_TRUE(player.Play(player.GetNameHighlightedInToolMenus()));
    for (int frame = 0; frame < 40 && player.GetState() == NarrationPlayer::Playing; ++frame)
        Step();
    std::vector<CountingPointManager::ColorPoint> played;
    ASSERT_TRUE(m_core->GetWorldState()->GetSlots().GetSlot(StateSync::Slot::CountingPoints, played));
    EXPECT_EQ(played.size(), 3u) << "the narration's points are the ones counted while recording";
    if (player.GetState() != NarrationPlayer::Idle)
    {
        ASSERT_TRUE(player.StopPlaying());
    }
}
} // namespace
