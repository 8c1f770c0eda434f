// The application's mask extractor over an open voxel project: a box of ids written into the project's mask
// file through its octree driver (what a later session reads back), a place held only by a coarser block left
// alone, and the mask inside the current region of interest read as a volume source.

#include <set>

#include "VolumeRender/Octree/OctreeDriver.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "MaskedCube.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "Support/LogCapture.h"
#include "VoxelProjectTestSupport.h"

namespace
{

uint16_t ExtractedIdAt(const Raster& ids, int x, int y, int z)
{
    uint16_t id;
    std::memcpy(&id, ids.GetScanLinePtr(y, z) + 2 * x, 2);
    return id;
}

class MaskOctreeRasterExtractorGLTest : public VoxelProjectTest::Fixture
{
};

TEST_F(MaskOctreeRasterExtractorGLTest, WritesABoxIntoTheMaskFileAndReadsTheRegionAsAVolume)
{
    // Ids 3 everywhere; the mask file holds the finest blocks of x < 8, the rest only through its root.
    TestSupport::MaskedCube cube(16, 1);
    cube.Fill(0, {0, 0, 0}, {16, 16, 16}, 3);
    cube.KeepFinestBlocks([](glm::ivec3 origin) { return origin.x < 8; });
    const std::string tsj = cube.Write().GetPathToTsjFile().string();
    VoxelProject* project = Open(tsj).release();
    m_core->SetProject(project);

    MaskOctreeRasterExtractor extractor(m_core.get());
    Raster values = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const uint16_t id = 21;
                std::memcpy(values.GetScanLinePtr(y, z) + 2 * x, &id, 2);
            }
    std::set<uint64_t> changed;
    ASSERT_TRUE(extractor.PutCustomBlock(project, 0, 1, glm::vec3(2.0f), values, changed));
    const uint64_t first = uint64_t(OctreeBlocks::BlockNumber(8, 1, OctreeBlocks::PathOfBlockCoordinates(8, 1, glm::ivec3(0))));
    EXPECT_EQ(changed, std::set<uint64_t>{first});

    // Where only the root holds the mask nothing is written: the finer block does not exist.
    {
        TestSupport::LogLines log;
        std::set<uint64_t> upper;
        EXPECT_TRUE(extractor.PutCustomBlock(project, 0, 1, glm::vec3(10.0f, 2.0f, 2.0f), values, upper));
        EXPECT_TRUE(upper.empty());
        EXPECT_NE(log.Text().find("Level diff is not zero"), std::string::npos) << log.Text();
    }

    // The region of interest over voxels 2 to 6 (centred coordinates, voxel size 1) as a volume of mask ids.
    project->GetROIManager()->SetRoiBB(glm::vec3(-6.0f), glm::vec3(-2.0f));
    DataProvider volume = GetMaskOctreeDataProvider(m_core.get());
    ASSERT_TRUE(volume.GetReader());
    EXPECT_EQ(volume.GetSize(), glm::tvec3<int>(4));
    const Raster region = volume.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(4), 0);
    ASSERT_EQ(region.GetSize(), glm::ivec3(4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(ExtractedIdAt(region, x, y, z), 21);

    // A later session reads the new ids from the file; the neighbours and the upper half are as they were.
    m_core->SetProject(nullptr);
    const ProjectIO::Project reopened = ProjectIO::OpenProject(tsj);
    MaskOctreeRasterExtractor reader(nullptr);
    const Raster all = reader.GetCustomBlock(reopened, 0, 1, glm::vec3(0.0f), glm::vec3(16.0f));
    EXPECT_EQ(ExtractedIdAt(all, 2, 2, 2), 21);
    EXPECT_EQ(ExtractedIdAt(all, 5, 5, 5), 21);
    EXPECT_EQ(ExtractedIdAt(all, 6, 2, 2), 3);
    EXPECT_EQ(ExtractedIdAt(all, 1, 1, 1), 3);
    EXPECT_EQ(ExtractedIdAt(all, 11, 3, 3), 3);
}

} // namespace
