// The volume sources over the projects open in the room, built from the room's state: the main and the
// attached project read as one volume, placed over each other or side by side, and the main project's region
// of interest, each equal to direct crops of the projects' own voxels, and the colour settings carried to a
// project made from the region.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Annotations/ROIManager/ROIManager.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/ProjectVolumeSources.h"
#include "SceneObjects/ProjectLeaves/VoxelProjectReaders.h"
#include "VoxelProjectTestSupport.h"

namespace
{
class ProjectVolumeSourcesGLTest : public VoxelProjectTest::Fixture
{
protected:
    // The main project and the attached one, both 8 x 8 x 8 voxels of their own content, in the room at the
    // same scale and without rotation; the attached one `shift` of the main one's widths to the right.
    // A finished 8 x 8 x 8 one-channel project of one block whose content the seed chooses.
    std::string MakeSeeded(const std::string& name, uint32_t seed,
                           const std::function<void(ProjectIO::DBAccessor&)>& store = {})
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path(), name, false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 0);
        EXPECT_TRUE(project.AddBlock(ProjectTestSupport::MakeBlock(Raster::R8, glm::ivec3(8), seed), 0, 0,
                                     MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        if (store)
        {
            ProjectIO::DBAccessor db = project.GetDBAccessor();
            store(db);
        }
        const std::string path = project.GetPathToTsjFile().string();
        project.Close();
        return path;
    }

    void OpenBoth(float shift)
    {
        if (m_firstPath.empty())
        {
            m_firstPath = MakeSeeded("first", 3);
            m_secondPath = MakeSeeded("second", 77);
        }
        const std::string& first = m_firstPath;
        const std::string& second = m_secondPath;
        std::unique_ptr<VoxelProject> main = Open(first);
        std::unique_ptr<VoxelProject> attached = Open(second, true);
        ITransformation* a = main->GetTransformation();
        ITransformation* b = attached->GetTransformation();
        a->SetRotation(glm::mat4(1.0f));
        b->SetRotation(glm::mat4(1.0f));
        b->SetScale(a->GetScale());
        b->SetCorrectionScale(a->GetCorrectionScale());
        const auto box = a->GetBoundingBox();
        const glm::vec3 width =
            a->TransformPositionToWorldSpace(glm::vec3(box.second.x, 0, 0)) - a->TransformPositionToWorldSpace(glm::vec3(box.first.x, 0, 0));
        b->SetTranslation(a->GetTranslation() + shift * width);
        m_core->SetProject(main.release());
        m_core->SetAttachedProject(attached.release());
    }

    static Raster Whole(const std::string& path)
    {
        return GetCustomBlock(ProjectIO::OpenProject(path), 0, 0, glm::vec3(0.0f), glm::vec3(8.0f), true);
    }

    std::string m_firstPath;
    std::string m_secondPath;
};

uint8_t At(const Raster& raster, int x, int y, int z, int channels = 1, int channel = 0)
{
    return raster.GetScanLinePtr(y, z)[x * channels + channel];
}

TEST_F(ProjectVolumeSourcesGLTest, CombinedSourceOverTheRoomsProjectsEqualsTheirVoxels)
{
    struct Case
    {
        const char* name;
        float shift;
        bool stitch;
        glm::ivec3 size;
    };
    const Case cases[] = {
        {"stitched in one place: the larger value", 0.0f, true, {8, 8, 8}},
        {"side by side: each in its channel and its half", 1.0f, false, {16, 8, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenBoth(c.shift);
        const Raster first = Whole(m_firstPath);
        const Raster second = Whole(m_secondPath);
        DataProvider source = GetCombinedDataProvider(m_core.get());
        source.SetStitchMode(c.stitch);
        // As many cells along the room box's diagonal as the larger project has voxels along its own; for
        // the pair side by side, as many as voxels along the pair's.
        EXPECT_NEAR(source.GetSampleMagnitude(), glm::length(glm::vec3(8.0f)), 1e-3f);
        source.SetSampleMagnitude(glm::length(glm::vec3(c.size)));
        ASSERT_EQ(source.GetSize(), c.size);
        const Raster block = source.ReadBlock(glm::ivec3(0), c.size, 0);
        ASSERT_TRUE(block.Valid());
        const int channels = c.stitch ? 1 : 2;
        int differing = 0;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < c.size.x; ++x)
                {
                    const uint8_t a = x < 8 ? At(first, x, y, z) : 0;
                    const uint8_t b = c.stitch ? At(second, x, y, z) : (x >= 8 ? At(second, x - 8, y, z) : 0);
                    if (c.stitch)
                    {
                        EXPECT_EQ(At(block, x, y, z), std::max(a, b)) << x << " " << y << " " << z;
                        differing += a != b;
                    }
                    else
                    {
                        EXPECT_EQ(At(block, x, y, z, 2, 0), a) << x << " " << y << " " << z;
                        EXPECT_EQ(At(block, x, y, z, 2, 1), b) << x << " " << y << " " << z;
                    }
                }
        if (c.stitch)
        {
            EXPECT_GT(differing, 100);
        }
        EXPECT_EQ(int(source.GetChannelsCount()), channels);
        m_core->SetProject(nullptr);
    }
    // Without the attached project the source holds nothing.
    std::unique_ptr<VoxelProject> alone = Open(m_firstPath);
    m_core->SetProject(alone.release());
    EXPECT_EQ(GetCombinedDataProvider(m_core.get()).GetSize(), glm::ivec3(0));
}

TEST_F(ProjectVolumeSourcesGLTest, RegionSourceFollowsTheBoxAndCarriesTheColours)
{
    const std::string path = MakeSeeded("region", 5, [](ProjectIO::DBAccessor& db) {
        db.SetValueInExperiment(VoxelProjectReaders::ColorSwitchKey(0), std::vector<int32_t>{4});
    });
    std::unique_ptr<VoxelProject> opened = Open(path);
    VoxelProject* project = opened.get();
    m_core->SetProject(opened.release());
    ROIManager* roi = project->GetROIManager();
    ASSERT_NE(roi, nullptr);
    roi->SetRoiBB(glm::vec3(-2.0f, -3.0f, -1.0f), glm::vec3(2.0f, 1.0f, 3.0f));
    DataProvider source = GetProjectExtractorDataProvider(m_core.get());
    ASSERT_EQ(source.GetSize(), glm::ivec3(4, 4, 4));
    const Raster voxels = GetCustomBlock(ProjectIO::OpenProject(path), 0, 0, glm::vec3(0.0f), glm::vec3(8.0f), true);
    const Raster block = source.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0);
    ASSERT_TRUE(block.Valid());
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(At(block, x, y, z), At(voxels, x + 2, y + 1, z + 3)) << x << " " << y << " " << z;
    // The source asks for the box at each read.
    roi->SetRoiBB(glm::vec3(0.0f), glm::vec3(4.0f, 2.0f, 1.0f));
    EXPECT_EQ(source.GetSize(), glm::ivec3(4, 2, 1));
    EXPECT_EQ(At(source.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0), 3, 1, 0), At(voxels, 7, 5, 4));

    ProjectIO::Project made = ProjectIO::CreateProject(m_folder.Path(), "made", false);
    CopyColorsToROIProject(project, made, 0, {0});
    const ProjectIO::DBAccessor madeDb = made.GetDBAccessor();
    const std::vector<int32_t> colors = VoxelProjectReaders::ReadColorIds(project->GetProjectFile().GetDBAccessor(), 0);
    ASSERT_FALSE(colors.empty());
    EXPECT_EQ(VoxelProjectReaders::ReadColorIds(madeDb, 0), std::vector<int32_t>{colors[0]});
}
} // namespace
