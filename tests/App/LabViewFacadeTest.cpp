// The embedding host's project functions that need no window: voxel indices and project positions, and the
// inputs that CreateProject refuses before it converts anything.

#include <dlfcn.h>

#include <fstream>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/LabViewFacade.h"
#include "Support/ScratchFolder.h"

namespace
{
// Exercises the facade without ever calling Init: the pure index and position conversions, the
// crosshair and region calls with no project open, the refusals of CreateProject, and the symbols
// the library exports. The tests do not build on each other. Those that reach application state or
// create projects first switch to a private home, and the refusals are judged by return value,
// printed text and what is left on disk.
TEST(LabViewFacadeTest, VoxelIndicesAndPositionsConvertAboutTheCentre)
{
    const glm::vec3 voxel(2.0f, 2.0f, 2.0f);
    // An extent of 200 x 100 x 50 with voxels of 2 gives 100 x 50 x 25 voxels. Index 0 lies half
    // the extent below the centre, (0 - 50) * 2 = -100 in x, and position 0 is index (50, 25,
    // 12.5), whose last part is cut to 12.
    const glm::vec3 dimensions = glm::vec3(200.0f, 100.0f, 50.0f) / voxel;
    EXPECT_EQ(LabViewFacade_IndexToPosition(glm::vec3(0.0f), voxel, dimensions), glm::vec3(-100.0f, -50.0f, -25.0f));
    EXPECT_EQ(LabViewFacade_PositionToIndex(glm::vec3(0.0f), voxel, dimensions), glm::ivec3(50, 25, 12));

    // Round trips, and truncation toward zero near the first corner: -0.4 and +0.9 voxels both give 0.
    for (const glm::ivec3 index : {glm::ivec3(0), glm::ivec3(99, 49, 24), glm::ivec3(7, 0, 13)})
        EXPECT_EQ(LabViewFacade_PositionToIndex(LabViewFacade_IndexToPosition(glm::vec3(index), voxel, dimensions), voxel,
                                                dimensions),
                  index);
    // In x, -0.4 becomes position -100.8 and comes back as -0.4, which rounding down would make
    // -1; 0.9 becomes -98.2 and comes back as 0.9, which rounding to nearest would make 1.
    for (float offset : {-0.4f, 0.9f})
    {
        const glm::vec3 position = LabViewFacade_IndexToPosition(glm::vec3(offset), voxel, dimensions);
        EXPECT_EQ(LabViewFacade_PositionToIndex(position, voxel, dimensions), glm::ivec3(0)) << offset;
    }
}

TEST(LabViewFacadeTest, WithoutAProjectTheCrosshairReadsZeroAndSettersDoNothing)
{
    AppTest::UsePrivateHome("LabViewFacadeTest");
    // The values are not zero, so the zeros read below show that nothing was stored. For the
    // region it is enough that the call returns.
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
        // The first three files exist but hold plain text; the TIFF is left unwritten, so its
        // refusal comes from the absent file and not from its extension.
        if (std::string(file) != "missing.tif")
            std::ofstream(folder / file) << "not an image";
        // A name of its own for each input, so the folder check below cannot be met by a folder
        // from an earlier round.
        const std::string name = std::string("p_") + file;
        testing::internal::CaptureStdout();
        const bool created = LabViewFacade_CreateProject(name.c_str(), folder.Path().c_str(), (folder / file).c_str(), false);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(created) << file;
        // Compares the whole output, so a progress message or even a line end besides this text
        // fails the test.
        EXPECT_EQ(printed, "Unsupported file type.") << file;
        EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / name)) << file;
    }
}
// The host binds the functions by their decorated names, which carry the argument types: these names are the
// library's interface and must stay exported as they are.
TEST(LabViewFacadeTest, TheHostFindsEveryFunctionByItsDecoratedName)
{
    struct Case
    {
        const char* name;
        void* function;
    };
    // In these names the number is the length of the function's name, v stands for no parameters,
    // i for int, b for bool and PKc for const char*, with S0_ repeating the latter. CreateProject
    // thus takes three strings and a bool. Changing an int parameter to long would alter the name
    // and the host would no longer find the function; a changed return type does not show in it.
    const Case cases[] = {
        {"_Z18LabViewFacade_Initv", reinterpret_cast<void*>(&LabViewFacade_Init)},
        {"_Z20LabViewFacade_Updatev", reinterpret_cast<void*>(&LabViewFacade_Update)},
        {"_Z26LabViewFacade_ToForegroundv", reinterpret_cast<void*>(&LabViewFacade_ToForeground)},
        {"_Z26LabViewFacade_ToBackgroundv", reinterpret_cast<void*>(&LabViewFacade_ToBackground)},
        {"_Z28LabViewFacade_IsGoingToClosev", reinterpret_cast<void*>(&LabViewFacade_IsGoingToClose)},
        {"_Z23LabViewFacade_Terminatev", reinterpret_cast<void*>(&LabViewFacade_Terminate)},
        {"_Z25LabViewFacade_OpenProjectPKc", reinterpret_cast<void*>(&LabViewFacade_OpenProject)},
        {"_Z27LabViewFacade_CreateProjectPKcS0_S0_b", reinterpret_cast<void*>(&LabViewFacade_CreateProject)},
        {"_Z26LabViewFacade_SetCrosshairiiib", reinterpret_cast<void*>(&LabViewFacade_SetCrosshair)},
        {"_Z35LabViewFacade_GetCrosshairPositionXv", reinterpret_cast<void*>(&LabViewFacade_GetCrosshairPositionX)},
        {"_Z35LabViewFacade_GetCrosshairPositionYv", reinterpret_cast<void*>(&LabViewFacade_GetCrosshairPositionY)},
        {"_Z35LabViewFacade_GetCrosshairPositionZv", reinterpret_cast<void*>(&LabViewFacade_GetCrosshairPositionZ)},
        {"_Z20LabViewFacade_SetROIiiiiii", reinterpret_cast<void*>(&LabViewFacade_SetROI)},
    };
    // RTLD_NOLOAD gives a handle just when the library is already in the process, so the addresses
    // compared below come from the copy this test is linked with, not from a second one.
    void* library = ::dlopen("libtessaly.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // A name that is not exported gives null, which differs from the function's address and names
    // the missing entry.
    for (const Case& c : cases)
        EXPECT_EQ(::dlsym(library, c.name), c.function) << c.name;
    ::dlclose(library);
}
} // namespace
