// The commands that work on open projects, in an application with a window: a stack made here is created,
// opened by name, its render settings exported and imported back, its blocks selected for the cell finding,
// and closed; the frames run by the driver meanwhile.

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Volumes/TIFFWriter.h"
#include "App/IPC/IpcCoreServices.h"
#include "App/IPC/IpcMessages.h"
#include "App/IPC/IpcServices.h"
#include "IpcTestKit.h"
#include "Scene/Room/RoomManager.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Support/DeepJson.h"
#include "Support/ScratchFolder.h"

namespace
{
using Lines = std::vector<std::string>;

class IpcProjectCommandsGLTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("IpcProjectCommandsGLTest");
        ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    }
    void SetUp() override { AppTest::RequireDisplay(); }
};

TEST_F(IpcProjectCommandsGLTest, ACreatedProjectIsOpenedItsSettingsRoundTripAndItCloses)
{
    TestSupport::ScratchFolder folder("IpcProjectCommandsGLTest");
    std::filesystem::create_directories(folder.Path() / "stack");
    std::vector<uint8_t> plane(32 * 32);
    for (int z = 0; z < 40; ++z)
    {
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t((i * 7 + size_t(z) * 5) % 251);
        char name[32];
        std::snprintf(name, sizeof(name), "stack/z%03d.tif", z);
        ASSERT_EQ(WriteTiffStack(plane.data(), 32, 32, 1, 1, 1, 1, (folder.Path() / name).wstring()), k_tiffWritten);
    }

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    Core* core = driver.GetApp()->GetCore();
    ASSERT_TRUE(core && core->HasGraphics());
    driver.BringForeground();
    const auto frame = [&driver] { driver.Update(); };
    const auto run = [&](uint32_t type, const std::string& text)
    { return IpcTest::RunCommand(core, type, IpcTest::Text(text), std::chrono::seconds(120), frame); };

    const Lines created = run(1, (folder.Path() / "stack/z000.tif").string() + "\t" + (folder / "out") + "\tcells\t\t");
    ASSERT_FALSE(created.empty());
    ASSERT_EQ(created.back(), "Added project \"cells\" to library.");

    EXPECT_EQ(run(0, "cells"), Lines{"Opened project cells."});
    VoxelProject* project = core->GetCurrentProject();
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->GetProjectName(), "cells");
    EXPECT_FALSE(project->IsBusy());
    EXPECT_EQ(run(0, "cells"), Lines{"Project is already open."});

    // Export, change the render mode, import: the settings are those exported.
    RenderSchemes* schemes = project->GetRenderSchemes();
    ASSERT_NE(schemes, nullptr);
    ASSERT_GE(schemes->GetRenderCount(), 2);
    const Json::Value original = schemes->Serialize();
    const std::string file = folder / "shader.bin";
    EXPECT_EQ(run(3, file), Lines{"Exported shader settings to \"" + file + "\"."});
    schemes->SetCurrentRenderID((schemes->GetCurrentRenderID() + 1) % schemes->GetRenderCount());
    ASSERT_NE(schemes->Serialize(), original);
    EXPECT_EQ(run(2, file), Lines{"Loaded shader settings from \"" + file + "\"."});
    EXPECT_EQ(schemes->Serialize(), original);
    // A file whose count is larger than what follows is not read; the settings stay.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
    EXPECT_EQ(run(2, file), Lines{"Could not open shader settings JSON file at \"" + file + "\"."});
    EXPECT_EQ(schemes->Serialize(), original);
    // Nor is one whose JSON nests deeper than the reader goes.
    const std::string deep = folder / "deep.bin";
    std::ofstream(deep, std::ios::binary) << EncodeShaderSettingsFile("{\"Renders\": " + TestSupport::DeepJsonObjects() + "}");
    EXPECT_EQ(run(2, deep), Lines{"Could not open shader settings JSON file at \"" + deep + "\"."});
    EXPECT_EQ(schemes->Serialize(), original);

    // The cell finding on a one-channel project: channel 2 is refused after the diameter is stored. A host that
    // installs no detection hears that it is not available: nothing is selected and the view stays out of the
    // mask preview.
    EXPECT_EQ(run(13, "12 2"), Lines{"Project does not contain specified channel."});
    IpcServices withoutDetection = GetIpcServices();
    withoutDetection.runCellDetection = nullptr;
    SetIpcServices(withoutDetection);
    EXPECT_EQ(run(13, "9 1"), Lines{"tsFind is not available in this version of Tessaly."});
    EXPECT_EQ(ConfigManager::GetFloatVariable("tsFindCellSize"), 9.0f);
    ASSERT_NE(project->GetBlockSelector(), nullptr);
    EXPECT_TRUE(project->GetBlockSelector()->GetSelectedNodeIDs().empty());
    EXPECT_FALSE(project->GetOctree()->GetIsMaskPreviewEnabled());
    // With a detection the blocks of the finest level are selected for it, and its masks are previewed.
    IpcServices detection = GetIpcServices();
    int detectedChannel = -1;
    detection.runCellDetection = [&](VoxelProject*, int channel) { detectedChannel = channel; };
    SetIpcServices(detection);
    EXPECT_EQ(run(13, "9 1"), Lines{"tsFind finished."});
    EXPECT_EQ(detectedChannel, 0);
    EXPECT_EQ(project->GetBlockSelector()->GetResolutionLevel(), project->GetProjectFile().GetPyramidHeight());
    EXPECT_FALSE(project->GetBlockSelector()->GetSelectedNodeIDs().empty());
    EXPECT_TRUE(project->GetOctree()->GetIsMaskPreviewEnabled());
    project->GetOctree()->ToggleMaskPreviewMode(false);
    SetIpcServices(MakeCoreIpcServices());

    EXPECT_EQ(run(11, ""), Lines{"Closed opened projects."});
    EXPECT_EQ(core->GetProject(), nullptr);

    // The room screen's picture: a 1000 x 1000 slide, its top row green and the rest red, shows flipped (row 0
    // at the bottom) in the middle of a 1500 x 1000 canvas. Something that is not a picture is refused.
    const std::string slide = folder / "slide.png";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; i = Image.new('RGBA', (1000, 1000), "
                           "(200, 0, 0, 255)); [i.putpixel((x, 0), (0, 200, 0, 255)) for x in range(1000)]; "
                           "i.save('" + slide + "')\"").c_str()),
              0);
    const std::string notAPicture = folder / "notes.png";
    std::ofstream(notAPicture) << "not a picture";
    IpcServices services;
    services.downloadSlide = [&](const std::string& admin, const std::string& name)
    { return admin == "7" ? (name == "slide.png" ? slide : notAPicture) : std::string(); };
    SetIpcServices(services);
    EXPECT_EQ(run(14, "7/notes.png"), Lines{"Could not read file."});
    EXPECT_EQ(run(14, "8/slide.png"), Lines{"Could not open file."});
    EXPECT_EQ(run(14, "7/slide.png"), Lines{"Set TV slide."});
    SetIpcServices(MakeCoreIpcServices());
    const Raster& shown = core->GetRoom()->GetDisplayedRaster();
    ASSERT_EQ(shown.GetSize(), glm::ivec3(1500, 1000, 1));
    const auto pixel = [&](int x, int y) { const uint8_t* p = shown.GetScanLinePtr(y, 0) + 4 * x; return glm::ivec4(p[0], p[1], p[2], p[3]); };
    EXPECT_EQ(pixel(249, 500), glm::ivec4(0));
    EXPECT_EQ(pixel(250, 500), glm::ivec4(200, 0, 0, 255));
    EXPECT_EQ(pixel(1249, 0), glm::ivec4(200, 0, 0, 255));
    EXPECT_EQ(pixel(1249, 999), glm::ivec4(0, 200, 0, 255));
    EXPECT_EQ(pixel(1250, 999), glm::ivec4(0));
}
} // namespace
