// The create command: a TIFF stack or a SlideBook file converted into a new project of the library.
//
// Everything the request names is checked before anything on disk changes: the reference file, its kind and
// the project name (one plain folder name). An existing folder of that name is replaced only when it holds
// the project file "<name>.tsj"; when it cannot be removed while projects are open, they are closed on the
// frame thread and the removal is tried once more, and the request is refused if that fails too.

#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>

#include "App/Core.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/DataProvider.h"
#include "Volumes/ReaderFilters.h"
#include "Import/Readers/SlideBook/IIIReader.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Volumes/VoxelUnit.h"
#include "App/IPC/IpcCommands.h"
#include "App/IPC/IpcMessages.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RenderDefaults.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;

// The name is joined to the output folder, and the result may be deleted with all it holds, so it
// must stay one level below that folder. "Brain 01" passes; "", "..", "a/b" and "a\b" do not. Both
// separators are refused on every platform.
bool IpcCreateIsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Removes `folder` when it is the project `name`; true when nothing of that name is left in the way.
enum class IpcCreateClear
{
    // Also the answer when there was nothing to remove.
    Cleared,
    // The entry was left untouched. Closing projects would not change this answer, so Run does not
    // try again.
    NotAProject,
    // The only answer that makes Run close the open projects and try a second time.
    Failed,
};

// The file system calls take an error code, so trouble comes back as a result and not as an
// exception.
IpcCreateClear IpcCreateClearTarget(const fs::path& folder, const std::string& name)
{
    boost::system::error_code error;
    // The link itself is examined, not its target: a link to a project folder is no directory here
    // and ends as NotAProject.
    const fs::file_status status = fs::symlink_status(folder, error);
    // Tested before the error code, because Boost can set that for a missing path as well, and a
    // free name would then count as a failure.
    if (status.type() == fs::file_not_found)
        return IpcCreateClear::Cleared;
    if (error)
        return IpcCreateClear::Failed;
    // For the name "Brain" the folder must hold a regular file "Brain.tsj"; a folder with other
    // contents, or an empty one, is never deleted.
    if (status.type() != fs::directory_file || !fs::is_regular_file(folder / (name + ".tsj"), error))
        return IpcCreateClear::NotAProject;
    fs::remove_all(folder, error);
    if (error || fs::exists(folder, error))
        return IpcCreateClear::Failed;
    return IpcCreateClear::Cleared;
}

// Runs `onFrame` on the frame thread and blocks the caller until it has returned. It must be
// called from another thread, as the frame thread would be waiting for work that it has to do
// itself.
void IpcCreateWaitForFrame(const std::function<void()>& onFrame)
{
    // Shared by the waiting caller and the queued function, so the flag lives until the later of
    // the two is done with it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    IpcHandOver::OnFrame([onFrame, done]
    {
        onFrame();
        done->store(true);
    });
    // Polling adds up to a quarter of a second to the wait.
    while (!done->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
}
} // namespace

// Works in three stages: the checks and the removal of an old project happen here, the conversion
// in a pool task, and the last touches to the project in that task's completion. Each early return
// sends its reply and finishes the command first, so the client is not left waiting.
void IpcCreateProjectCommand::Run(const void* payload, size_t size)
{
    std::vector<std::string> fields = SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t');
    if (fields.size() < 3)
    {
        ReplyAndFinish("Invalid arguments for creating a project; expected the reference file, the output folder and "
                       "the project name, separated by tabs.");
        return;
    }
    // Bit depth and voxel size are optional. Resizing fills missing fields with empty text and
    // drops surplus ones, so the indices 3 and 4 below are valid even for a request of three
    // fields.
    fields.resize(5);
    const std::string reference = fields[0];
    const fs::path outputFolder = fields[1];
    const std::string name = fields[2];
    // Only the exact text "8" asks for the conversion; a missing field or "16" keeps the data type
    // of the source.
    const bool eight = fields[3] == "8";
    const std::string voxelText = fields[4];
    if (!IpcCreateIsPlainName(name))
    {
        ReplyAndFinish("The project name \"" + name + "\" is not a valid folder name.");
        return;
    }
    boost::system::error_code error;
    if (!fs::is_regular_file(reference, error))
    {
        ReplyAndFinish("The file at \"" + reference + "\" could not be found.");
        return;
    }

    DirectoryDescription description;
    description.InspectByReferenceFile(reference, false);
    const std::vector<std::string> files = description.GetFileList();
    DataProvider source;
    try
    {
        switch (description.GetFileType())
        {
        case DirectoryDescription::TIFF:
            source = OpenTIFFs(files, false);
            break;
        case DirectoryDescription::SLD:
            source = Open3i(reference);
            // A SlideBook file can hold several volumes; the first one is converted.
            source.SetSelectedVolume(0);
            break;
        default:
            ReplyAndFinish("The format of the specified files is not yet supported for project creation.");
            return;
        }
    }
    catch (const std::exception& failure)
    {
        // The reader's own message goes to the log, while the client gets the same line as for an
        // unknown file type.
        Print(2, "The create command could not open %s: %s", reference.c_str(), failure.what());
        ReplyAndFinish("The format of the specified files is not yet supported for project creation.");
        return;
    }

    // Only now, with the input known to be good, is the old project of that name replaced.
    const fs::path projectFolder = outputFolder / name;
    IpcCreateClear cleared = IpcCreateClearTarget(projectFolder, name);
    if (cleared == IpcCreateClear::Failed)
    {
        Core* core = m_core;
        IpcCreateWaitForFrame([core]
        {
            // The menus return to their root after the projects are closed, so no menu state
            // opened for one of them stays on the stack.
            core->CloseProjects();
            if (MenuStateMachine* menus = core->GetMenuStateMachine())
            {
                menus->Reset();
                menus->PushState<RootMenuState>();
            }
        });
        // The second answer replaces the first, so the two tests below serve both attempts.
        cleared = IpcCreateClearTarget(projectFolder, name);
    }
    if (cleared == IpcCreateClear::NotAProject)
    {
        ReplyAndFinish("The folder \"" + projectFolder.string() + "\" is in the way and is not a project; it was left "
                       "as it was.");
        return;
    }
    if (cleared == IpcCreateClear::Failed)
    {
        ReplyAndFinish("The project at \"" + projectFolder.string() + "\" could not be replaced.");
        return;
    }

    PushReply("Found " + std::to_string(files.size()) + " file(s) from which to create the project.");
    // The task and its completion both use `this` after Run has returned; the shared pointer each
    // of them captures keeps the command alive until then.
    auto self = shared_from_this();
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [this, self, source, outputFolder, name, eight, voxelText](std::function<void()>& completion) mutable
        {
            fs::create_directories(outputFolder);
            ProjectIO::Project project = ProjectIO::CreateProjectForConversion(outputFolder, name);
            if (project.GetStatus() == ProjectIO::PS_INVALID)
            {
                ReplyAndFinish("The project \"" + name + "\" could not be created in \"" + outputFolder.string() + "\".");
                return;
            }
            const std::string typeText = ProjectIO::GetDataTypeAsString(source.GetDataType());
            // The source's own voxel size is the starting value; one given in the request replaces
            // it in the completion.
            project.SetVoxelSize(source.GetVoxelDimensions());
            project.GetDBAccessor().PutString("voxelUnit", VoxelUnit::Normalised(source.GetVoxelUnit()));
            DataProvider input = source;
            if (eight)
            {
                input = ConvertTo8Bit(source);
                PushReply("Marked for downsampling to 8-bit.");
            }
            std::string failure;
            {
                // The inner block destroys the driver, and its hold on the project, before the
                // project is released below. The error text is copied out because it is needed
                // afterwards.
                ConversionDriver driver;
                driver.SetInput(input);
                driver.SetOutput(project);
                driver.StartAsynchronous();
                float last = 0.0f;
                for (;;)
                {
                    const float percent = driver.GetPercentage();
                    // A line is sent when the exact percentage moves, but it shows whole numbers:
                    // 41.2 followed by 41.7 sends "41%" twice.
                    if (percent != last)
                    {
                        last = percent;
                        PushReply("Creating project: " + std::to_string(int(last)) + "% complete...");
                    }
                    if (percent >= 100.0f)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                failure = driver.GetError();
            }
            // Leaving here keeps a failed conversion out of the library and sets no completion.
            if (!failure.empty())
            {
                ReplyAndFinish("Creating the project failed: " + failure);
                return;
            }
            PushReply("Finished creating project.");
            const std::string tsjPath = project.GetPathToTsjFile().string();
            // Gives up this task's handle before the completion opens the same project again,
            // which is why the path was read just above.
            project = ProjectIO::Project();

            VolumeLibrary::LibraryEntry entry;
            entry.type = VolumeLibrary::LibraryEntry::DENSE;
            // For the name "Brain" this is "Brain/Brain.tsj" below the output folder, the same
            // layout that IpcCreateClearTarget takes as the mark of a project.
            entry.path = (outputFolder / name / (name + ".tsj")).string();
            entry.name = name;
            entry.dataType = typeText;
            entry.isSigned = VolumeLibrary::LibraryEntry::UNKNOWN;
            entry.mandatory = false;
            entry.local = true;
            if (VolumeLibrary* library = m_core->GetVolumeLibrary())
                library->PutEntry(entry, "", true);
            PushReply("Added project \"" + name + "\" to library.");

            // Set only after a successful conversion. It runs on the frame thread once the task
            // has ended, and it keeps `source` because the render defaults are derived from it.
            completion = [this, self, source, tsjPath, voxelText]
            {
                ProjectIO::Project created = ProjectIO::OpenProject(tsjPath);
                if (created.GetStatus() != ProjectIO::PS_INVALID)
                    ProjectIO::ApplyRenderDefaults(created, source);
                // "0.5,0.5" has too few parts, "0.5,x,2" is not numeric and "0.5,0.5,2" is
                // applied. A status that none of the three tests matches leaves the source's size
                // in place and finishes normally. By now the project is already in the library, so
                // a bad size does not undo its creation.
                const IpcVoxelSize voxel = ParseIpcVoxelSize(voxelText);
                if (voxel.status == IpcVoxelSize::Status::TooFewParts)
                {
                    ReplyAndFinish("Voxel size was not applied; not enough comma-separated dimensions were found.");
                    return;
                }
                if (voxel.status == IpcVoxelSize::Status::NotANumber)
                {
                    ReplyAndFinish("Voxel size was not applied; the dimensions must be numbers.");
                    return;
                }
                if (voxel.status == IpcVoxelSize::Status::Ok)
                {
                    created.SetVoxelSize(voxel.size);
                    PushReply("Voxel size set to (" + voxel.parts[0] + ", " + voxel.parts[1] + ", " + voxel.parts[2] +
                              ").");
                }
                // Closed before Finish, so the project is no longer held here when the client
                // learns that the command is done.
                created.Close();
                // Copied before Finish, so the refresh below reads no member of a finished
                // command.
                Core* core = m_core;
                Finish();
                if (CardManager* cards = core->GetCardManager())
                    cards->RefreshProjectTreeView();
            };
        }));
}
