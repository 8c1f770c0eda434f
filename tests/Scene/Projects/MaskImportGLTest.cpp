// A label volume imported into an open voxel project's mask file: the finest blocks of the region take the
// labels, every coarser block above them is rebuilt as the first voxel of each group, the records counted as
// missing before are there afterwards, and the mask reads back at every level after the project is reopened.

#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "Annotations/ROIManager/ROIManager.h"
#include "Volumes/ArrayReader.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/DataProvider.h"
#include "Import/Readers/ReaderRegistry.h"
#include "MaskedCube.h"
#include "ProjectFileIO/MaskFile.h"
#include "Scene/Projects/MaskOctreeRasterExtractor.h"
#include "VoxelProjectTestSupport.h"

namespace
{

// Label readers that answer any box, and ones that are read plane by plane.
class PlaneLabels : public ArrayReader
{
public:
    using ArrayReader::ArrayReader;
    bool HasSupportOfArbitraryReads() const override { return false; }
};

uint16_t ImportedIdAt(const Raster& ids, int x, int y, int z)
{
    uint16_t id;
    std::memcpy(&id, ids.GetScanLinePtr(y, z) + 2 * x, 2);
    return id;
}

uint16_t LabelOf(int x, int y, int z)
{
    return uint16_t(1 + (x + 3 * y + 7 * z) % 200);
}

class MaskImportGLTest : public VoxelProjectTest::Fixture
{
};

TEST_F(MaskImportGLTest, LabelsLandInTheirBlocksAndEveryLevelAbove)
{
    for (const bool planes : {false, true})
    {
        SCOPED_TRACE(planes ? "labels read plane by plane" : "labels read by boxes");
        // 32^3 voxels in blocks of 8: three levels (K = 8, H = 2); the mask file holds only each frame's root.
        TestSupport::MaskedCube cube(32, 2);
        cube.KeepFinestBlocks([](glm::ivec3) { return false; });
        const std::string tsj = cube.Write().GetPathToTsjFile().string();
        const std::string tsk = ProjectIO::OpenProject(tsj).GetPathToTskFile().string();
        VoxelProject* project = Open(tsj).release();
        m_core->SetProject(project);
        ROIManager* roi = project->GetROIManager();
        ASSERT_NE(roi, nullptr);

        // The region touches the finest blocks x 2..3, y 0..1, z 1..2 and, above them, two blocks of level 1.
        const glm::ivec3 offset(20, 6, 14), size(10, 4, 6);
        EXPECT_EQ(roi->GetMissingBlockCount(offset, size, {0}), 10);
        EXPECT_EQ(roi->GetMissingBlockCount(offset, size, {0, 1}), 20);

        std::shared_ptr<ArrayReader> labels = planes ? std::make_shared<PlaneLabels>(Raster::R16, size, 1)
                                                     : std::make_shared<ArrayReader>(Raster::R16, size, 1);
        Raster volume = labels->Frames()[0];
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const uint16_t id = LabelOf(x, y, z);
                    std::memcpy(volume.GetScanLinePtr(y, z) + 2 * x, &id, 2);
                }
        DataProvider provider(labels);
        roi->ImportMaskVolume(provider, offset, size);
        while (roi->GetHasRunningTasks())
        {
            roi->Update(nullptr, project);
            sched_yield();
        }
        EXPECT_EQ(roi->GetMissingBlockCount(offset, size, {0}), 0);
        EXPECT_EQ(roi->GetMissingBlockCount(offset, size, {1}), 10);
        m_core->SetProject(nullptr);

        // Block (3, 1, 2) of the finest level is node 52; its first voxel is project voxel (24, 8, 16).
        auto file = ProjectIO::MaskFile::Open(tsk, ProjectIO::MaskOpenMode::ReadOnly);
        ASSERT_TRUE(file.m_file) << file.m_message;
        Raster node52;
        ASSERT_EQ(file.m_file->ReadBlock(0, 52, node52), ProjectIO::MaskBlockStatus::Ok);
        EXPECT_EQ(ImportedIdAt(node52, 0, 0, 0), LabelOf(4, 2, 2));
        EXPECT_FALSE(file.m_file->HasRecord(1, 52));

        // Every level reads back as the label volume placed in the empty mask, each coarser voxel the first of
        // its group.
        const ProjectIO::Project reopened = ProjectIO::OpenProject(tsj);
        auto expected = [&](glm::ivec3 p) -> uint16_t {
            const glm::ivec3 r = p - offset;
            return glm::all(glm::greaterThanEqual(r, glm::ivec3(0))) && glm::all(glm::lessThan(r, size))
                       ? LabelOf(r.x, r.y, r.z)
                       : 0;
        };
        for (int level = 0; level <= 2; ++level)
        {
            MaskOctreeRasterExtractor reader(nullptr);
            const int step = 1 << (2 - level);
            const Raster ids = reader.GetCustomBlock(reopened, 0, level, glm::vec3(0.0f), glm::vec3(32.0f));
            ASSERT_EQ(ids.GetSize(), glm::ivec3(32 / step));
            int wrong = 0;
            for (int z = 0; z < 32 / step; ++z)
                for (int y = 0; y < 32 / step; ++y)
                    for (int x = 0; x < 32 / step; ++x)
                        wrong += ImportedIdAt(ids, x, y, z) != expected(glm::ivec3(x, y, z) * step);
            EXPECT_EQ(wrong, 0) << "level " << level;
        }
    }
}

TEST_F(MaskImportGLTest, ALabelStackWrittenByAnotherToolImportsExactly)
{
    TestSupport::MaskedCube cube(32, 1);
    const std::string tsj = cube.Write().GetPathToTsjFile().string();
    // A 16-bit label stack as an outside segmentation writes it: tifffile, one page per plane.
    const std::string labels = (cube.Folder() / "labels.tif").string();
    const std::string script = (cube.Folder() / "labels.py").string();
    std::ofstream(script) << "import sys, numpy as np, tifffile\n"
                             "z, y, x = np.mgrid[0:12, 0:9, 0:20]\n"
                             "tifffile.imwrite(sys.argv[1], ((x * 5 + y * 11 + z * 17) % 300 + 1).astype(np.uint16))\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + labels).c_str()), 0);
    DirectoryDescription description;
    description.InspectByReferenceFile(labels);
    DataProvider stack = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
    ASSERT_TRUE(stack.Valid());
    ASSERT_EQ(stack.GetSize(), glm::tvec3<int>(20, 9, 12));

    VoxelProject* project = Open(tsj).release();
    m_core->SetProject(project);
    ROIManager* roi = project->GetROIManager();
    const glm::ivec3 offset(5, 17, 3), size(20, 9, 12);
    roi->ImportMaskVolume(stack, offset, size);
    while (roi->GetHasRunningTasks())
    {
        roi->Update(nullptr, project);
        sched_yield();
    }
    m_core->SetProject(nullptr);

    MaskOctreeRasterExtractor reader(nullptr);
    const Raster ids = reader.GetCustomBlock(ProjectIO::OpenProject(tsj), 0, 2, glm::vec3(offset), glm::vec3(size));
    int wrong = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                wrong += ImportedIdAt(ids, x, y, z) != uint16_t((x * 5 + y * 11 + z * 17) % 300 + 1);
    EXPECT_EQ(wrong, 0);
}

} // namespace
