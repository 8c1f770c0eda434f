// The mask edits a probe asks for while a room is connected, as the room's real client sends them: the
// project draws its dense masked volume then (strokes of the others arrive through the room), and the probe
// over it shares a delete or a merge as a stroke of its own.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVDataArchive.h"
#include "Render/GL/QVFBO.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTextureManager.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class VoxelProjectMaskSharingGLTest : public VoxelProjectTest::Fixture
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
        m_project.reset();
        RenderSchemes::Free();
        QV::ShaderManager::GetInstance().Release();
        QV::TextureManager::GetInstance().Clear();
        Fixture::TearDown();
    }

    // One frame of the project: its update, then its drawing into a small target.
    void Frame()
    {
        m_frames->Frame(*m_project);
    }

    // The mask strokes the room's client sent since the last call.
    std::vector<MaskStroke> SentStrokes()
    {
        Client()->Update(0.0f);
        std::vector<MaskStroke> strokes;
        for (const TestSupport::RecordedUpdate& record : m_sent->Records(m_sentSeen))
        {
            if (record.id != IStateProcessor::MaskStrokes)
                continue;
            EXPECT_GE(record.bytes.size(), sizeof(MaskStroke) + sizeof(uint32_t));
            if (record.bytes.size() < sizeof(MaskStroke))
                continue;
            MaskStroke stroke;
            std::memcpy(&stroke, record.bytes.data() + record.bytes.size() - sizeof(MaskStroke), sizeof stroke);
            strokes.push_back(stroke);
        }
        m_sentSeen = m_sent->datagrams.size();
        // The client applies its unacknowledged records to the world state as the room's; the room's echo of an
        // edit would then be painted by the region-of-interest manager on the next frame. This test is about what
        // is sent, so the echo is left out (the manager's painting of the room's strokes is tested with it).
        m_core->GetWorldState()->GetSlots().Set<StateSync::Slot::MaskStrokes>({});
        return strokes;
    }

    std::unique_ptr<VoxelProject> m_project;
    std::unique_ptr<VoxelProjectTest::ProjectFrameTarget> m_frames =
        std::make_unique<VoxelProjectTest::ProjectFrameTarget>();
};
} // namespace

// With the room connected the project draws the dense masked volume. Two spheres arrive as strokes (ids 3 and
// 4) and are painted into it, no region of interest being set; then each probe's edit reaches the room through the client once, with no centre and no rotation: a
// delete probe as flags 0x40000 + the id under it (the local clear request then waits for the room's echo), a
// merge probe after a plain one as 0x80000 + the target with the source's bits in the radius. A plain probe,
// painting and frames without a probe send no mask stroke.
TEST_F(VoxelProjectMaskSharingGLTest, ProbeEditsOverTheMaskedVolumeGoThroughTheRoomsClient)
{
    m_project = Open(MakeProject("shared", 1));
    m_project->LoadFirstFrame();
    LoadFully(*m_project);
    m_project->GetTransformation()->SetTranslation(glm::vec3(0.0f));
    OctreeDriver* octree = m_project->GetOctree();
    std::shared_ptr<DenseVoxelRenderer> dvr = m_project->GetDVR().lock();
    ASSERT_TRUE(octree && dvr);
    ASSERT_TRUE(dvr->GetMaskOctreeShader() && dvr->GetMaskOctreeShader()->IsValid());

    // The room never answers here, and its client gives it up 5 s after joining by the clock: on a loaded machine
    // the frames below take longer than that, and the edits after it would not be sent. The room is kept as long
    // as the test needs it.
    const TestSupport::HeldClock held;
    SetClientState(MultiplayerClient::Connected);
    Frame();
    ASSERT_TRUE(octree->GetIgnoreMaskOctree()) << "a connected room draws the masked volume";
    ASSERT_TRUE(octree->GetIsMultiplayerActive());

    const OctreeBox volume = octree->VolumeBox();
    const glm::vec3 extent = volume.Extent();
    const glm::vec3 left = volume.min + extent * glm::vec3(0.25f, 0.5f, 0.5f);
    const glm::vec3 right = volume.min + extent * glm::vec3(0.75f, 0.5f, 0.5f);
    const float radius = extent.x * 0.2f;
    dvr->SetMaskedVolumeSize(glm::ivec3(16));
    dvr->ResetMaskedVolume(false);
    for (const auto& [at, id] : {std::pair{left, 3u}, std::pair{right, 4u}})
    {
        MaskStroke stroke;
        stroke.center = at;
        stroke.radius = radius;
        stroke.flags = id | (1u << 20); // over every voxel, shown or not
        stroke.inverseRotation[3][3] = 0.0f; // a sphere
        dvr->PushPaintStroke(stroke);
    }
    Frame();
    ASSERT_FALSE(dvr->HasPendingPaintStrokes());
    // With no region of interest set the strokes reach the whole volume.
    {
        std::vector<uint16_t> texels(16 * 16 * 16, 0);
        glBindTexture(GL_TEXTURE_3D, dvr->GetMaskedVolumeTexture().GetTextureID());
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        glBindTexture(GL_TEXTURE_3D, 0);
        EXPECT_GT(std::count(texels.begin(), texels.end(), uint16_t(3)), 100);
        EXPECT_GT(std::count(texels.begin(), texels.end(), uint16_t(4)), 100);
    }
    SentStrokes();

    const auto probe = [&](const glm::vec3& at, int kind)
    {
        dvr->SetProbe(at, radius * 0.5f, kind);
        Frame();
        EXPECT_FALSE(dvr->IsProbeArmed()) << "the probe ran";
    };
    const auto sourceBits = [](const MaskStroke& stroke)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &stroke.radius, 4);
        return bits;
    };
    struct Case
    {
        const char* name;
        std::function<void()> act;
        uint32_t flags; // of the one stroke sent, 0: none sent
        uint32_t source;
    };
    const Case cases[] = {
        {"a frame without a probe", [&] { Frame(); }, 0, 0},
        {"a plain probe", [&] { probe(left, 0); }, 0, 0},
        {"a delete probe", [&] { probe(left, 2); }, 0x40000u + 3, 0},
        {"a merge probe after a plain one",
         [&]
         {
             probe(left, 0);
             probe(right, 1);
         },
         0x80000u + 4, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dvr->ClearReplaceMaskIDs();
        dvr->SetApplyIDPair(false);
        SentStrokes();
        c.act();
        // The next frames send nothing more.
        Frame();
        const std::vector<MaskStroke> sent = SentStrokes();
        if (c.flags == 0)
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, c.flags);
        EXPECT_EQ(sourceBits(sent[0]), c.source);
        EXPECT_EQ(sent[0].center, glm::vec3(0.0f));
        EXPECT_EQ(sent[0].inverseRotation, glm::mat4(1.0f));
        EXPECT_EQ(dvr->GetClearMaskID(), 0) << "a shared clear waits for the room";
    }
}
