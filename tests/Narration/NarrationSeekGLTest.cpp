// A seek in a narration played over a real volume project clears the masked volume the project draws: masks
// painted after the snapshot's time would otherwise stay on screen while the narration replays from before them.

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Application/CoreNarrationHost.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/Placement/ITransformation.h"
#include "QV/QVDataArchive.h"
#include "QV/Shader/QVShaderManager.h"
#include "QV/Texture/QVTextureManager.h"
#include "QV/VRWorldTransform.h"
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

    CoreTestAccess::InstallCamera(*m_core);
    if (!m_core->GetVRWorldTransform())
        CoreTestAccess::InstallVRWorldTransform(*m_core);
    CoreTestAccess::InstallNarrationPlayer(*m_core);
    NarrationPlayer& player = *m_core->GetNarrationPlayer();
    player.SetHost(std::make_unique<CoreNarrationHost>(m_core.get()));
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    const auto step = [&]
    {
        client.Update(0.1f);
        player.Update(0.1f);
    };
    player.RecordWithCountdown("masks");
    while (player.GetState() != NarrationPlayer::Recording)
        step();
    while (player.GetElapsedSeconds() < 3.5)
        step();
    ASSERT_TRUE(player.StopRecording());
    ASSERT_TRUE(player.SaveRecording());
    ASSERT_TRUE(player.Play(player.GetNameHighlightedInToolMenus()));
    step();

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
} // namespace
