// The embedding host's project functions with the window: a TIFF stack made here becomes a library project while
// the host's thread keeps drawing, is opened, and the crosshair and the region of interest are set in voxels.

#include <unistd.h>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/LabViewFacade.h"
#include "App/tsApplication.h"
#include "Scene/Crosshair/Crosshair.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Volumes/TIFFWriter.h"
#include "Scene/Projects/VoxelProject.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/RecordingSceneObjects.h"
#include "Support/ScratchFolder.h"

namespace
{
// Drives the embedding host's functions from start to end against a real display: Init,
// CreateProject, OpenProject, repeated Update calls, the setters and Terminate. Each test writes a
// stack of one-slice TIFF files into a scratch folder and hands the first slice to CreateProject.
// Results are read back by other routes than the facade: a separately loaded VolumeLibrary, the
// driver's Core and the open project's own objects. The facade's functions take no handle, so they
// share one running application, and each test has to end it with Terminate before the next calls
// Init.
class LabViewFacadeGLTest : public testing::Test
{
protected:
    // Runs once, before the first Init of the suite. The recording scene objects have to be in
    // place by then, because the first test expects the core's geometry renderer to be the
    // recording one.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("LabViewFacadeGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
        TestSupport::RecordSceneObjects();
    }
    // GoogleTest leaves out the test body when SetUp skips or fails fatally, so no test reaches
    // Init without a display.
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(LabViewFacadeGLTest, AStackBecomesAProjectWhoseCrosshairAndRegionAreSetInVoxels)
{
    TestSupport::ScratchFolder folder("LabViewFacadeGLTest");
    std::filesystem::create_directories(folder.Path() / "stack");
    // One byte per voxel, reused for each of the 40 slices: the stack is 24 x 16 x 40 voxels,
    // large enough to hold the region corner (10, 12, 30) set below.
    std::vector<uint8_t> plane(24 * 16, 7);
    for (int z = 0; z < 40; ++z)
    {
        char name[32];
        // The zero-padded number makes name order equal slice order, z000 to z039.
        std::snprintf(name, sizeof(name), "stack/z%03d.tif", z);
        ASSERT_EQ(WriteTiffStack(plane.data(), 24, 16, 1, 1, 1, 1, (folder.Path() / name).wstring()), k_tiffWritten);
    }

    LabViewFacade_Init();
    ExecutionDriver* driver = LabViewFacade_GetDriver();
    // Taken before the conversion, so that a higher count afterwards shows frames were drawn while
    // CreateProject was running.
    const uint64_t framesBefore = driver->GetFrameCount();
    testing::internal::CaptureStdout();
    const bool created = LabViewFacade_CreateProject("stack", (folder / "out").c_str(),
                                                     (folder / "stack/z000.tif").c_str(), false);
    // Ends the capture before the assertion, so a failed creation can print what was written and
    // leaves no capture open.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << printed;
    EXPECT_NE(printed.find("Creating project...\n"), std::string::npos);
    EXPECT_EQ(printed.substr(printed.size() - std::strlen("Finished creating project!\n")), "Finished creating project!\n");
    EXPECT_GT(driver->GetFrameCount(), framesBefore);

    // The project's name is used twice, for its folder and for its file: out/stack/stack.tsj.
    const std::string tsj = (folder.Path() / "out" / "stack" / "stack.tsj").string();
    VolumeLibrary library;
    library.ReloadLibrary();
    EXPECT_EQ(library.GetEntry("stack").path, tsj);

    LabViewFacade_OpenProject(tsj.c_str());
    Core* core = driver->GetApp()->GetCore();
    VoxelProject* project = nullptr;
    // Opening goes on over later frames, so the host's update is repeated until a project is there
    // and no longer busy. The pointer is fetched anew each time, as it is null until the core has
    // a voxel project. The limit of 2000 frames turns a load that never finishes into a failure of
    // the assertions below instead of a hang.
    for (int frame = 0; frame < 2000 && !(project && !project->IsBusy()); ++frame)
    {
        LabViewFacade_Update();
        project = core->GetProject() ? core->GetProject()->ToVoxelProject() : nullptr;
    }
    ASSERT_NE(project, nullptr);
    ASSERT_FALSE(project->IsBusy());

    // A project opened anew has its crosshair hidden at the origin.
    EXPECT_FALSE(project->GetCrosshair()->IsVisible());
    EXPECT_EQ(project->GetCrosshair()->GetPosition(), glm::vec3(0.0f));

    LabViewFacade_SetCrosshair(5, 6, 7, true);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 5);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 6);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 7);
    EXPECT_TRUE(project->GetCrosshair()->IsVisible());

    // A frame's step draws three short dark-red lines through the point, x, y then z, in the room's space.
    auto* lines = dynamic_cast<TestSupport::RecordingGeometryRenderer*>(core->GetGeometryRenderer());
    // The cast gives null for any other renderer, and the assertion stops the test before the
    // pointer is used.
    ASSERT_NE(lines, nullptr);
    lines->ClearCalls();
    // Called directly after clearing the record, so the list holds the crosshair's calls alone and
    // not those of a whole frame.
    project->GetCrosshair()->Update();
    const glm::vec3 centre =
        project->GetTransformation()->TransformPositionToWorldSpace(project->GetCrosshair()->GetPosition());
    const auto& calls = lines->GetCalls();
    ASSERT_EQ(calls.size(), 9u);
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 offset(0.0f);
        offset[axis] = 0.025f;
        const auto* call = &calls[size_t(axis) * 3];
        EXPECT_EQ(call[0].name, "AddVertex");
        EXPECT_NEAR(glm::distance(call[0].a, centre + offset), 0.0f, 1e-6f) << axis;
        EXPECT_NEAR(glm::distance(call[1].a, centre - offset), 0.0f, 1e-6f) << axis;
        EXPECT_EQ(call[0].colour, glm::ivec4(100, 10, 10, 255));
        EXPECT_FLOAT_EQ(call[1].value, 0.003f);
        EXPECT_EQ(call[2].name, "EndLines");
    }
    LabViewFacade_SetCrosshair(5, 6, 7, false);
    lines->ClearCalls();
    project->GetCrosshair()->Update();
    EXPECT_TRUE(lines->GetCalls().empty());

    // The corners in either order give the same box.
    const glm::vec3 voxel = project->GetProjectFile().GetVoxelSize();
    // The stack's size divided by the voxel size gives the number of voxels along each axis, which
    // the index conversion needs to find the centre.
    const glm::vec3 dimensions = project->GetStackSize() / voxel;
    const glm::vec3 low = LabViewFacade_IndexToPosition(glm::vec3(2, 3, 4), voxel, dimensions);
    const glm::vec3 high = LabViewFacade_IndexToPosition(glm::vec3(10, 12, 30), voxel, dimensions);
    for (bool swapped : {false, true})
    {
        // Swapped, the larger corner goes in first; the minimum must still be the position of (2,
        // 3, 4) and the maximum that of (10, 12, 30).
        if (swapped)
            LabViewFacade_SetROI(10, 12, 30, 2, 3, 4);
        else
            LabViewFacade_SetROI(2, 3, 4, 10, 12, 30);
        ROIManager* roi = project->GetROIManager();
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(roi->GetMin()[axis], low[axis], 1e-4f) << swapped;
            EXPECT_NEAR(roi->GetMax()[axis], high[axis], 1e-4f) << swapped;
        }
    }
    LabViewFacade_Terminate();
}
// A name that is no safe file name is stored under its reduced form; the library entry names the file the store
// wrote, not one made from the name as given.
TEST_F(LabViewFacadeGLTest, TheLibraryEntryNamesTheFileOfAProjectWhoseNameWasReduced)
{
    TestSupport::ScratchFolder folder("LabViewFacadeGLTest");
    std::filesystem::create_directories(folder.Path() / "stack");
    std::vector<uint8_t> plane(8 * 8, 9);
    for (int z = 0; z < 4; ++z)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "stack/z%03d.tif", z);
        ASSERT_EQ(WriteTiffStack(plane.data(), 8, 8, 1, 1, 1, 1, (folder.Path() / name).wstring()), k_tiffWritten);
    }
    LabViewFacade_Init();
    // The slash matters most: used as it stands, the name would be split into a folder "scan 2"
    // and a file below it.
    const char* given = "scan 2/3: left?";
    testing::internal::CaptureStdout();
    const bool created =
        LabViewFacade_CreateProject(given, (folder / "out").c_str(), (folder / "stack/z000.tif").c_str(), false);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(created) << printed;
    VolumeLibrary library;
    library.ReloadLibrary();
    // The entry is still looked up by the name as given; just the path it holds uses the reduced
    // form.
    const std::filesystem::path stored = library.GetEntry(given).path;
    EXPECT_TRUE(std::filesystem::is_regular_file(stored)) << stored;
    EXPECT_EQ(stored.extension(), ".tsj");
    // Two levels up from the file must be the output folder, so the reduced name is a single path
    // component. Folder and file must share it, but its exact spelling is left open here.
    EXPECT_EQ(stored.parent_path().parent_path(), folder.Path() / "out");
    EXPECT_EQ(stored.parent_path().filename().string() + ".tsj", stored.filename().string());
    LabViewFacade_Terminate();
}
} // namespace
