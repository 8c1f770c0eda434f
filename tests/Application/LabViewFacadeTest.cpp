// The embedding host's project functions that need no window: voxel indices and project positions, and the
// inputs that CreateProject refuses before it converts anything.

#include <fstream>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Application/LabViewFacade.h"
#include "Support/ScratchFolder.h"

namespace
{
// Forward, a position is (index - dimensions / 2) * voxel size; the way back divides by the voxel
// size, adds half the dimensions and cuts to an integer.
TEST(LabViewFacadeTest, VoxelIndicesAndPositionsConvertAboutTheCentre)
{
    const glm::vec3 voxel(2.0f, 2.0f, 2.0f);
    // Extent over voxel size gives 100 x 50 x 25 voxels. The centre is therefore index (50, 25,
    // 12.5), and index 0 lies at (0 - 50) * 2 = -100 in X.
    const glm::vec3 dimensions = glm::vec3(200.0f, 100.0f, 50.0f) / voxel;
    EXPECT_EQ(LabViewFacade_IndexToPosition(glm::vec3(0.0f), voxel, dimensions), glm::vec3(-100.0f, -50.0f, -25.0f));
    // The odd Z count puts the centre at 12.5, which is cut to 12.
    EXPECT_EQ(LabViewFacade_PositionToIndex(glm::vec3(0.0f), voxel, dimensions), glm::ivec3(50, 25, 12));

    // Round trips, and truncation toward zero near the first corner: -0.4 and +0.9 voxels both give 0.
    for (const glm::ivec3 index : {glm::ivec3(0), glm::ivec3(99, 49, 24), glm::ivec3(7, 0, 13)})
        EXPECT_EQ(LabViewFacade_PositionToIndex(LabViewFacade_IndexToPosition(glm::vec3(index), voxel, dimensions), voxel,
                                                dimensions),
                  index);
    for (float offset : {-0.4f, 0.9f})
    {
        // Index -0.4 lies at (-0.4 - 50) * 2 = -100.8 in X and comes back as -0.4; rounding down
        // would make that -1, an index outside the volume.
        const glm::vec3 position = LabViewFacade_IndexToPosition(glm::vec3(offset), voxel, dimensions);
        EXPECT_EQ(LabViewFacade_PositionToIndex(position, voxel, dimensions), glm::ivec3(0)) << offset;
    }
}

TEST(LabViewFacadeTest, WithoutAProjectTheCrosshairReadsZeroAndSettersDoNothing)
{
    AppTest::UsePrivateHome("LabViewFacadeTest");
    // Values other than zero, so that a setter which stored them without a project would show in
    // the reads below.
    LabViewFacade_SetCrosshair(3, 4, 5, true);
    LabViewFacade_SetROI(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 0);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 0);
}

TEST(LabViewFacadeTest, InputsWithoutASourceAreRefusedAndTheEmptyProjectStays)
{
    AppTest::UsePrivateHome("LabViewFacadeTest");
    TestSupport::ScratchFolder folder("LabViewFacadeTest");
    for (const char* file : {"volume.mrc", "volume.nii", "series.lif", "missing.tif"})
    {
        // The first three files exist with plain text in them and the last is never written, yet
        // all four must end in the same refusal. The temporary stream closes at the end of its
        // statement, so the text is on disk before CreateProject runs.
        if (std::string(file) != "missing.tif")
            std::ofstream(folder / file) << "not an image";
        // The file name is part of the project name, so each pass looks for a folder of its own,
        // such as p_volume.mrc.
        const std::string name = std::string("p_") + file;
        testing::internal::CaptureStdout();
        const bool created = LabViewFacade_CreateProject(name.c_str(), folder.Path().c_str(), (folder / file).c_str(), false);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(created) << file;
        // An exact match: the message is the whole output, with no line break after it.
        EXPECT_EQ(printed, "Unsupported file type.") << file;
        EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / name)) << file;
    }
}
} // namespace
