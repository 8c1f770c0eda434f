/*
 * Implements the script calls on top of the engine's own classes, with each refusal thrown through
 * Fail. A conversion checks its input and target first, then runs on a worker thread while the
 * calling thread polls it and reports progress. A picture starts an engine inside the call and
 * steps it frame by frame until the project is open and its picture has settled. ScriptProject
 * keeps one open project in its State, and its methods answer from that after the constructor has
 * established that it is usable.
 */
#include "Bindings/ScriptingApi.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>

#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/ProjectPicture.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/DataProvider.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RenderDefaults.h"
#include "Scene/Projects/VoxelProject.h"

namespace fs = boost::filesystem;

namespace Scripting
{
namespace
{
[[noreturn]] void Fail(const std::string& why)
{
    throw std::runtime_error(why);
}

// Keeps the project directly inside the output folder: "scan.1" passes, while "..", "a/b" and the
// empty name would lead elsewhere or to the folder itself. Backslashes are refused on every
// platform.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}
} // namespace

std::string ConvertToProject(const std::string& referenceFile, const std::string& outputFolder, const std::string& name,
                             CSharpCallback* progress)
{
    if (!IsPlainName(name))
        Fail("the project name \"" + name + "\" is not a plain folder name");
    // With an error code passed in, the file queries answer false for an unreadable path and do
    // not throw.
    boost::system::error_code error;
    if (!fs::is_regular_file(referenceFile, error))
        Fail("the file \"" + referenceFile + "\" could not be found");
    if (fs::exists(fs::path(outputFolder) / name, error))
        Fail("\"" + (fs::path(outputFolder) / name).string() + "\" exists already");

    DirectoryDescription description;
    description.InspectByReferenceFile(referenceFile, false);
    if (description.GetFileType() != DirectoryDescription::TIFF)
        Fail("\"" + referenceFile + "\" is not a TIFF file of a series this engine converts");
    DataProvider source;
    try
    {
        source = OpenTIFFs(description.GetFileList(), false);
    }
    catch (const std::exception& failure)
    {
        Fail("\"" + referenceFile + "\" could not be opened: " + failure.what());
    }
    // One axis of zero is enough to refuse: 512 x 512 x 0 fails. The size is asked only of a valid
    // source.
    if (!source.Valid() || glm::any(glm::lessThanEqual(source.GetSize(), glm::ivec3(0))))
        Fail("\"" + referenceFile + "\" holds no volume the engine reads");

    fs::create_directories(outputFolder, error);
    ConversionDriver driver;
    driver.SetInput(source);
    // The check answers with the reason as text, empty when there is enough room. It runs before
    // the project is created, so a full disk leaves no half-made project behind.
    if (const std::string room = driver.CheckDiskSpace(outputFolder); !room.empty())
        Fail("\"" + referenceFile + "\" cannot be converted into \"" + outputFolder + "\": " + room);
    ProjectIO::Project project = ProjectIO::CreateProjectForConversion(outputFolder, name);
    if (project.GetStatus() == ProjectIO::PS_INVALID)
        Fail("the project \"" + name + "\" could not be created in \"" + outputFolder + "\"");
    project.SetVoxelSize(source.GetVoxelDimensions());
    project.GetDBAccessor().PutString("voxelUnit", VoxelUnit::Normalised(source.GetVoxelUnit()));
    driver.SetOutput(project);
    // Set by the worker once Start returns and polled below; atomic because two threads touch it.
    // The worker uses this flag and the driver by reference, so it has to be joined before this
    // function is left.
    std::atomic<bool> done{false};
    std::thread conversion([&] {
        driver.Start();
        done = true;
    });
    // Starts at -1 so that 0 is reported too. Polls of 0, 0, 3, 3 make two calls, with 0 and 3.
    int reported = -1;
    auto report = [&](int percent) {
        if (progress && percent != reported)
            progress->PerformVoidCallbackIntArg(percent);
        reported = percent;
    };
    try
    {
        while (!done)
        {
            report(int(driver.GetPercentage()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    catch (...)
    {
        // The script's callback threw (a C# exception is pending, a Python one is set): the conversion ends first.
        conversion.join();
        // Without the join, the destructor of the still joinable thread would end the process with
        // std::terminate.
        throw;
    }
    conversion.join();
    // Read only after the join, when the worker no longer runs.
    if (const std::string failure = driver.GetError(); !failure.empty())
        Fail("the conversion failed: " + failure + " (the unfinished project stays at " +
             project.GetPathToTsjFile().string() + ")");
    ProjectIO::ApplyRenderDefaults(project, source);
    // Ends the progress at 100 even if the last poll saw 97; if it already saw 100, the callback
    // is not called again. A throw from the callback needs no join any more.
    report(100);
    return fs::absolute(project.GetPathToTsjFile()).string();
}

void RenderProjectPicture(const std::string& projectFile, const std::string& pngFile, int width, int height)
{
    // One engine at a time in a process.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // Checked before the engine starts; 16384 is still accepted on either side.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        Fail("a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be drawn");
    if (!ProjectIO::IsAProjectFile(projectFile))
        Fail("\"" + projectFile + "\" is not a project file");
    // The interpreter running the script is no program of ours: the engine's data archive is the one of the
    // library's installation (the folder above the library's).
    Dl_info library{};
    // Asks the dynamic loader which file holds the address of a function in this library; 0 means
    // that it found none.
    if (dladdr(reinterpret_cast<void*>(&ProjectIO::OpenProject), &library) != 0 && library.dli_fname)
    {
        // Two steps up from the file: for /opt/app/lib/libx.so the archive is /opt/app/data.qv.
        // Where it is missing, the archive path is left as it was.
        const fs::path archive = fs::absolute(library.dli_fname).parent_path().parent_path() / "data.qv";
        boost::system::error_code error;
        if (fs::is_regular_file(archive, error))
            tsApplication::SetDataArchivePath(archive.string());
    }
    // Started as render starts it: no splash, the start a single picture needs, and frames that wait only
    // for the blocks they asked for.
    ExecutionDriver driver;
    driver.StartForOnePicture();
    if (driver.Initialize(false, false) != 0)
        Fail("the engine did not start");
    tsApplication* app = driver.GetApp();
    if (!app->GetCore() || !app->GetCore()->HasGraphics())
        Fail("drawing needs a display and none could be opened");
    if (!app->OpenProjectByPath(fs::absolute(projectFile).string(), "", true))
        Fail("\"" + projectFile + "\" did not open");
    VoxelProject* opened = nullptr;
    // Opening goes on over the following frames, so the engine is stepped until the core has a
    // current project, at most 50 times.
    for (int frame = 0; frame < 50 && !opened; ++frame)
    {
        driver.Update();
        opened = app->GetCore()->GetCurrentProject();
    }
    if (!opened || !opened->GetOctree() || !opened->GetTransformation() ||
        opened->GetProjectFile().GetFrameCount() <= 0)
        Fail("\"" + projectFile + "\" did not open as a project with a volume");
    opened->ResetPositionInRoom();
    // Declared after the driver and therefore destroyed before it, while the application it points
    // to still exists.
    ProjectPicture picture(app, opened, glm::tvec2<int>(width, height));
    // The engine advances only through this callback, on the calling thread.
    const ProjectPicture::State state = picture.Settle([&] { driver.Update(); }, 2000);
    if (state != ProjectPicture::State::Settled)
        Fail("the picture of \"" + projectFile + "\" did not settle" +
             (picture.HasBlockFailure() ? ": " + picture.GetFailure() : std::string()));
    const Raster image = picture.Take();
    if (!image.Valid())
        Fail("no picture of " + std::to_string(width) + " x " + std::to_string(height) + " could be drawn");
    const fs::path output = fs::absolute(pngFile);
    WritePngFile(image, output.string(), QV::Location::WorkingDir, false);
    boost::system::error_code error;
    if (!fs::is_regular_file(output, error))
        Fail("\"" + pngFile + "\" could not be written");
}

// Holds the engine's project type out of the header. Experiment resolves an empty name at each
// call, so it follows the current experiment if that changes.
struct ScriptProject::State
{
    ProjectIO::Project project;

    std::string Experiment(const std::string& experiment) const
    {
        return experiment.empty() ? project.GetImpl()->GetCurrentExperiment() : experiment;
    }
};

// A constructor that throws never reaches the destructor, so each refusal deletes m_state itself.
// After it succeeds GetImpl was not null, which the methods below rely on when they dereference it
// unchecked.
ScriptProject::ScriptProject(const std::string& projectFile) : m_state(new State)
{
    if (!ProjectIO::IsAProjectFile(projectFile))
    {
        delete m_state;
        Fail("\"" + projectFile + "\" is not a project file");
    }
    m_state->project = ProjectIO::OpenProject(projectFile);
    const ProjectIO::ProjectStatus status = m_state->project.GetStatus();
    if (!m_state->project.GetImpl() ||
        (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERSION_DONE))
    {
        delete m_state;
        Fail("\"" + projectFile + "\" did not open as a finished project");
    }
}

ScriptProject::~ScriptProject()
{
    m_state->project.Close();
    delete m_state;
}

std::vector<int> ScriptProject::GetSize() const
{
    // The size before the conversion padded it, where recorded.
    glm::ivec3 size = m_state->project.GetUnpaddedImageDimensions();
    // One missing axis discards the whole recorded size: (500, 400, 0) gives the project's
    // dimensions, not a mixture of both.
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        size = m_state->project.GetProjectDimensionsInUnitVoxels();
    return {size.x, size.y, size.z};
}

int ScriptProject::GetFrameCount() const
{
    return m_state->project.GetFrameCount();
}

int ScriptProject::GetChannelCount() const
{
    return int(m_state->project.GetChannelCount());
}

std::string ScriptProject::GetDataTypeName() const
{
    return ProjectIO::GetDataTypeAsString(m_state->project.GetDataType());
}

std::string ScriptProject::GetCurrentExperiment() const
{
    return m_state->project.GetImpl()->GetCurrentExperiment();
}

Raster ScriptProject::GetBlock(int frame, int node) const
{
    // With 10 time points, frames 0 to 9 pass. The range tests come first, so DoesBlockExist sees
    // no negative index; it alone decides how high a node may be.
    if (frame < 0 || frame >= m_state->project.GetFrameCount() || node < 0 ||
        !m_state->project.DoesBlockExist(frame, node))
        Fail("the project holds no block " + std::to_string(node) + " of time point " + std::to_string(frame));
    Raster block = m_state->project.GetBlockSynchronous(frame, node, MemoryReservation(), true);
    if (!block.Valid())
        Fail("block " + std::to_string(node) + " of time point " + std::to_string(frame) + " could not be read");
    return block;
}

int ScriptProject::GetNumberOfCounts(const std::string& experiment) const
{
    return m_state->project.GetImpl()->GetNumberOfCounts(m_state->Experiment(experiment));
}

std::string ScriptProject::GetCountsJSON(const std::string& experiment) const
{
    // The export writes to a file, so the text takes a detour through a temporary one. The random
    // name keeps simultaneous calls apart.
    const fs::path file = fs::temp_directory_path() / fs::unique_path("tessaly-counts-%%%%-%%%%-%%%%.json");
    const bool exported = m_state->project.GetImpl()->ExportCountJSON(m_state->Experiment(experiment), file.string());
    std::ifstream in(file.string(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closed before the removal, since some platforms refuse to delete an open file.
    in.close();
    boost::system::error_code error;
    fs::remove(file, error);
    // Tested only after the removal, so a failed export leaves no temporary file behind.
    if (!exported)
        Fail("the counting points of \"" + m_state->Experiment(experiment) + "\" could not be read");
    return text;
}

void ScriptProject::ImportCountsCSV(const std::string& csvFile, const std::string& experiment)
{
    if (!m_state->project.GetImpl()->ImportCountCSV(m_state->Experiment(experiment), csvFile))
        Fail("the counting points of \"" + csvFile + "\" were refused");
}
} // namespace Scripting
