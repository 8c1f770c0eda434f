// The lean start of the commands that draw one picture and end (render, the binding's picture, the turn benchmark):
// the picture of a project is the same bytes as the full start's, while none of what a picture never uses is
// there. The lean engine runs first, so that the process has not loaded the Python runtime before it; the full
// start after it loads it and has every service the lean one goes without. A suite of its own: its process must
// not have started Python before.

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/LaunchLinks/DDEHandler.h"
#include "App/ProjectPicture.h"
#include "App/tsApplication.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"

// Named: the test files of a program share unity batches, and another one's helpers have these names.
namespace LeanStartGL
{
namespace fs = boost::filesystem;

using AppTest::PythonRuntimeLoaded;

// A root and eight children of 32^3 holding a ball of rising brightness in a dim floor, so that the first
// picture's window from the root's histogram and the blocks' refinement both shape the picture.
fs::path BallProject(const fs::path& folder)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "Ball", false);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(32), 1, 1);
    for (int node = 0; node < 9; ++node)
    {
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(32));
        // The root covers the whole volume at half the resolution; child n its octant n.
        const glm::ivec3 origin = node == 0 ? glm::ivec3(0) : 32 * glm::ivec3((node - 1) & 1, ((node - 1) >> 1) & 1,
                                                                              ((node - 1) >> 2) & 1);
        const int step = node == 0 ? 2 : 1;
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                {
                    const glm::vec3 p = glm::vec3(origin + step * glm::ivec3(x, y, z)) - glm::vec3(31.5f);
                    const float r = glm::length(p) / 28.0f;
                    block.GetScanLinePtr(y, z)[x] = r < 1.0f ? uint8_t(60.0f + 190.0f * (1.0f - r)) : uint8_t(8);
                }
        MemoryReservation reservation = project.GetReserver().MakeAReservation(2 * block.GetDataSize());
        project.AddBlock(block, 0, node, reservation, false);
    }
    project.Wait();
    project.FinilizeConversion();
    return project.GetPathToTsjFile();
}

struct Started
{
    bool python = false;
    bool web = false;
    bool hud = false;
    bool audio = false;
    bool podium = false;
    bool tablet = false;
    bool controlChannel = false;
    bool toolchain = false;
    bool usageReporter = false;
    bool versionCheck = false;
    bool profilerOverlay = false;
    bool launchLinks = false;
};

// The project's picture as render takes it (ProjectPicture, settled, then drawn at its size), and what the
// engine had started once the picture was taken.
std::string Picture(const fs::path& project, bool lean, Started& started)
{
    ExecutionDriver driver;
    driver.SetSplashShown(false);
    driver.SetLeanStart(lean);
    if (driver.Initialize(false, false) != 0)
    {
        ADD_FAILURE() << "the engine did not start";
        return {};
    }
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    if (!core || !core->HasGraphics())
    {
        ADD_FAILURE() << "the engine started without graphics";
        return {};
    }
    if (!app->OpenProjectByPath(project.string(), "", true))
    {
        ADD_FAILURE() << project << " did not open";
        return {};
    }
    VoxelProject* opened = nullptr;
    for (int frame = 0; frame < 50 && !opened; ++frame)
    {
        driver.Update();
        opened = core->GetCurrentProject();
    }
    if (!opened)
    {
        ADD_FAILURE() << "no project after 50 frames";
        return {};
    }
    opened->ResetPositionInRoom();
    std::string bytes;
    {
        ProjectPicture picture(app, opened, glm::tvec2<int>(160, 90));
        const ProjectPicture::State state = picture.Settle([&] { driver.Update(); }, 2000);
        EXPECT_EQ(state, ProjectPicture::State::Settled) << picture.GetFailure();
        const Raster image = picture.Take();
        if (image.Valid())
            bytes.assign(reinterpret_cast<const char*>(image.m_data.get()), image.GetDataSize());
    }
    started.python = PythonRuntimeLoaded();
    started.web = WebUtils::Service::GetInstance().IsStarted();
    started.hud = core->GetHUD() != nullptr;
    started.audio = core->GetAudioScene() != nullptr;
    started.podium = core->GetPodium() != nullptr;
    started.tablet = core->GetTablet() != nullptr;
    started.controlChannel = core->GetNNGListener() != nullptr;
    started.toolchain = core->GetMenuStateMachine() && core->GetMenuStateMachine()->GetToolchain();
    started.usageReporter = app->GetUsageReporter() != nullptr;
    started.versionCheck = app->GetVersionChecker() != nullptr;
    started.profilerOverlay = app->GetProfilerOverlay() != nullptr;
    started.launchLinks = DDEHandler::GetPort() != 0;
    app->CloseOpenedProject();
    return bytes;
}

TEST(LeanStartGLTest, DrawsTheFullStartsPictureWithoutWhatAPictureNeverUses)
{
    AppTest::UsePrivateHome("LeanStartGLTest");
    AppTest::RequireDisplay();
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_EQ(::chdir(TS_BINARY_DIR), 0);
    ASSERT_FALSE(PythonRuntimeLoaded()) << "nothing in this process ran Python yet";
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("LeanStart-%%%%%%%%");
    fs::create_directories(folder);
    TestSupport::RemoveAtExit(folder.string());
    const fs::path project = BallProject(folder);

    Started lean, full;
    const std::string leanPicture = Picture(project, true, lean);
    const std::string fullPicture = Picture(project, false, full);
    ASSERT_FALSE(leanPicture.empty());
    // Something of the ball is drawn, not only the background.
    const size_t pixel = leanPicture.size() / (160 * 90);
    ASSERT_EQ(leanPicture.size(), 160 * 90 * pixel);
    size_t lit = 0;
    for (size_t i = 0; i < leanPicture.size(); i += pixel)
        lit += uint8_t(leanPicture[i]) > 40 ? 1 : 0;
    EXPECT_GT(lit, size_t(160 * 90 / 10));
    EXPECT_TRUE(leanPicture == fullPicture) << "the lean start's picture differs from the full start's";

    const std::pair<const char*, std::pair<bool, bool>> services[] = {
        {"the Python interpreter", {lean.python, full.python}},
        {"the web service", {lean.web, full.web}},
        {"the head-up display", {lean.hud, full.hud}},
        {"the audio scene", {lean.audio, full.audio}},
        {"the podium", {lean.podium, full.podium}},
        {"the tablet", {lean.tablet, full.tablet}},
        {"the control channel", {lean.controlChannel, full.controlChannel}},
        {"the tool chain", {lean.toolchain, full.toolchain}},
        {"the usage reporter", {lean.usageReporter, full.usageReporter}},
        {"the version check", {lean.versionCheck, full.versionCheck}},
        {"the profiler overlay", {lean.profilerOverlay, full.profilerOverlay}},
    };
    for (const auto& [name, state] : services)
    {
        EXPECT_FALSE(state.first) << name << " started in the lean start";
        EXPECT_TRUE(state.second) << name << " missing from the full start";
    }
    // The full start's listener takes a fixed port, which another program on the machine may hold.
    EXPECT_FALSE(lean.launchLinks) << "the launch links' listener started in the lean start";
}
} // namespace LeanStartGL
