// The engine's side of bench/render_comparison.py's further frame: opens a project as `tessaly-host render` does
// (the engine started as a front end, the project at its place in the room, the picture's camera framing its
// whole box), settles and reads back the first picture, then turns the project by DEGREES about the vertical
// through its middle, as the mouse's orbit does, and times the frames until the turned view has settled and its
// picture is read back. Prints one line of JSON (seconds): the engine's start, the project's opening, the first
// picture, the turned one and the frames it took.
//
//   RenderTurnFrame PROJECT WIDTH HEIGHT DEGREES [--option NAME]...

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/ProjectPicture.h"
#include "App/tsApplication.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"

namespace
{
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The options exactly as `render --option` makes them: the mode's own off, the named ones on, RGB kept.
bool ChooseOptions(VoxelProject& project, const std::vector<std::string>& names)
{
    if (names.empty())
        return true;
    RenderSchemes* schemes = project.GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    if (!render)
        return false;
    const bool rgb = render->IsOptionEnabled("COLORRGB");
    for (const RenderSchemes::Render::Option& option : render->GetOptions())
        render->EnableOption(option.name, false, false);
    for (const std::string& name : names)
        render->EnableOption(name, true, false);
    if (rgb)
        render->EnableOption("COLORRGB", true, false);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: RenderTurnFrame PROJECT WIDTH HEIGHT DEGREES [--option NAME]...\n");
        return 2;
    }
    const std::string path = boost::filesystem::absolute(argv[1]).string();
    const glm::tvec2<int> size(std::atoi(argv[2]), std::atoi(argv[3]));
    const float degrees = float(std::atof(argv[4]));
    std::vector<std::string> options;
    for (int i = 5; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--option")
            options.push_back(argv[i + 1]);

    const Clock::time_point start = Clock::now();
    // As render starts it.
    ExecutionDriver::LeaveOutComposeTable();
    ExecutionDriver driver;
    driver.StartForOnePicture();
    if (driver.Initialize(false, false) != 0 || !driver.GetApp()->GetCore() ||
        !driver.GetApp()->GetCore()->HasGraphics())
    {
        std::fprintf(stderr, "the engine did not start with graphics\n");
        return 1;
    }
    const double started = Since(start);
    tsApplication* app = driver.GetApp();
    if (!app->OpenProjectByPath(path, "", true))
        return 1;
    VoxelProject* project = nullptr;
    for (int frame = 0; frame < 50 && !project; ++frame)
    {
        driver.Update();
        project = app->GetCore()->GetCurrentProject();
    }
    if (!project || !project->GetOctree() || !project->GetTransformation() || !ChooseOptions(*project, options))
    {
        std::fprintf(stderr, "%s did not open\n", path.c_str());
        return 1;
    }
    const double opened = Since(start);
    project->ResetPositionInRoom();
    constexpr int k_maxFrames = 2000;
    {
        ProjectPicture picture(app, project, size);
        if (picture.Settle([&] { driver.Update(); }, k_maxFrames) != ProjectPicture::State::Settled ||
            !picture.Take().Valid())
            return 1;
    }
    const double first = Since(start);

    // The turn: about the vertical through the box's middle, in the room.
    ITransformation* placement = project->GetTransformation();
    const Clock::time_point turnStart = Clock::now();
    placement->SetRotation(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f)) *
                           placement->GetRotation());
    int frames = 0;
    {
        ProjectPicture picture(app, project, size);
        if (picture.Settle([&] { driver.Update(); ++frames; }, k_maxFrames) != ProjectPicture::State::Settled ||
            !picture.Take().Valid())
            return 1;
    }
    const double turn = Since(turnStart);
    std::printf("{\"start\": %.4f, \"open\": %.4f, \"first\": %.4f, \"turn\": %.4f, \"turnFrames\": %d}\n", started,
                opened - started, first - opened, turn, frames);
    std::fflush(stdout);
    return 0;
}
