/*
 * Lets a host program drive one shared application instance through free functions, each of which
 * reaches the same lazily created driver and runs behind an exception barrier. Init must come
 * before the frames, Update then advances the run one frame per call, and Terminate ends it so
 * that Init can begin again. The crosshair and region functions look up the bound voxel project on
 * each call and convert between voxel indices and centred positions with one pair of formulas.
 * Project creation converts image files while it keeps running frames itself, so that call returns
 * only when the conversion has ended.
 */
#include "App/LabViewFacade.h"

#include <cmath>
#include <cstdio>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>

#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/tsApplication.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "Scene/Crosshair/Crosshair.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"

namespace
{
// True between a completed Init and a completed Terminate; it makes a repeated Init do nothing.
bool s_labViewInitialized = false;

// Every entry function runs behind this barrier: an exception must not cross into the host, which cannot catch
// it. It is logged with the function's name and the function gives `fallback`.
template <typename Result, typename Body>
Result LabViewFacadeGuarded(const char* function, Result fallback, Body body)
{
    // Result is deduced from `fallback`, so whatever the body returns is converted to that type: a
    // fallback of 0 makes it int, false makes it bool.
    try
    {
        return body();
    }
    catch (const std::exception& failure)
    {
        Print(2, "%s: %s", function, failure.what());
    }
    catch (...)
    {
        Print(2, "%s: an unknown exception was stopped", function);
    }
    return fallback;
}

// A void body has no value to hand back, so it is wrapped in a lambda giving a dummy 0 and shares
// the one barrier above.
template <typename Body>
void LabViewFacadeGuardedVoid(const char* function, Body body)
{
    LabViewFacadeGuarded(function, 0, [&] {
        body();
        return 0;
    });
}
} // namespace

// Made on first use and never destroyed: a driver destroyed among the library's static objects at process
// exit would run its shut-down after the caches and the logging it uses are gone. Terminate is what releases
// the window and the application.
ExecutionDriver* LabViewFacade_GetDriver()
{
    // Whichever entry function runs first makes the driver, so it can exist before Init has
    // initialized it.
    static ExecutionDriver* const s_labViewDriver = new ExecutionDriver();
    return s_labViewDriver;
}

void LabViewFacade_Init()
{
    LabViewFacadeGuardedVoid("LabViewFacade_Init", [] {
        if (s_labViewInitialized)
            return;
        // The decoration is chosen before Initialize runs. The flag is set last: if Initialize
        // throws, it stays false and the host may call Init again.
        ExecutionDriver* driver = LabViewFacade_GetDriver();
        driver->SetDecorated();
        driver->Initialize(false, false);
        s_labViewInitialized = true;
    });
}

void LabViewFacade_Update()
{
    LabViewFacadeGuardedVoid("LabViewFacade_Update", [] { LabViewFacade_GetDriver()->Update(); });
}

void LabViewFacade_ToForeground()
{
    LabViewFacadeGuardedVoid("LabViewFacade_ToForeground", [] { LabViewFacade_GetDriver()->BringForeground(); });
}

void LabViewFacade_ToBackground()
{
    LabViewFacadeGuardedVoid("LabViewFacade_ToBackground", [] { LabViewFacade_GetDriver()->BringBackground(); });
}

bool LabViewFacade_IsGoingToClose()
{
    // A stopped exception yields false, the same answer as a run that goes on.
    return LabViewFacadeGuarded("LabViewFacade_IsGoingToClose", false,
                                [] { return LabViewFacade_GetDriver()->IsGoingToExit(); });
}

void LabViewFacade_Terminate()
{
    LabViewFacadeGuardedVoid("LabViewFacade_Terminate", [] {
        // The driver object itself stays; clearing the flag lets the next Init initialize that
        // same object again.
        LabViewFacade_GetDriver()->Terminate();
        s_labViewInitialized = false;
    });
}

namespace
{
// The bound project as a voxel project; null without one.
VoxelProject* LabViewFacadeProject()
{
    // Nothing is cached between calls, so a project opened or replaced meanwhile is picked up.
    // Each link may be null, and the first null one makes the result null.
    tsApplication* app = LabViewFacade_GetDriver()->GetApp();
    Core* core = app ? app->GetCore() : nullptr;
    BaseProject* project = core ? core->GetProject() : nullptr;
    return project ? project->ToVoxelProject() : nullptr;
}

// The project's voxel size and its dimensions in voxels (stack size over voxel size).
bool LabViewFacadeFrame(const VoxelProject& project, glm::vec3& voxelSize, glm::vec3& dimensions)
{
    // A zero component would make the division below meaningless, so the result is false and
    // `dimensions` stays unset. Otherwise a stack of size 100 with voxel size 0.5 gives 200 voxels
    // on that axis.
    voxelSize = project.GetProjectFile().GetVoxelSize();
    if (voxelSize.x == 0.0f || voxelSize.y == 0.0f || voxelSize.z == 0.0f)
        return false;
    dimensions = project.GetStackSize() / voxelSize;
    return true;
}
} // namespace

glm::vec3 LabViewFacade_IndexToPosition(const glm::vec3& index, const glm::vec3& voxelSize, const glm::vec3& dimensions)
{
    // The origin is the centre of the stack. With 200 voxels of size 0.5, index 0 gives (0 - 100)
    // * 0.5 = -50, index 100 gives 0 and index 199 gives 49.5. Indices are not clamped, so one
    // beyond the stack gives a position outside it.
    return (index - dimensions * 0.5f) * voxelSize;
}

glm::ivec3 LabViewFacade_PositionToIndex(const glm::vec3& position, const glm::vec3& voxelSize,
                                         const glm::vec3& dimensions)
{
    // Needs a voxel size without zero components, which LabViewFacadeFrame checks for the callers
    // here. With 200 voxels of size 0.5, position 0.3 gives 0.6 + 100 = 100.6, so index 100.
    // Truncation goes toward zero, so -50.25 gives -0.5 and also ends at index 0. The result is
    // not limited to the stack.
    const glm::vec3 index = position / voxelSize + dimensions * 0.5f;
    return glm::ivec3(int(std::trunc(index.x)), int(std::trunc(index.y)), int(std::trunc(index.z)));
}

namespace
{
bool LabViewFacadeCreateProject(const char* projectName, const char* parentFolder, const char* referenceFile,
                                bool tiffFileIsFrame)
{
    // The host may pass null strings; they become empty ones, since a std::string or path must not
    // be built from a null pointer.
    const std::string name = projectName ? projectName : "";
    const boost::filesystem::path parent = parentFolder ? parentFolder : "";
    const std::string reference = referenceFile ? referenceFile : "";
    ProjectIO::Project project = ProjectIO::CreateProject(parent, name, false);

    DirectoryDescription description;
    description.InspectByReferenceFile(reference, false);
    DataProvider source;
    try
    {
        // Series formats pass the whole list of files found by the inspection, container formats
        // only the reference file. `tiffFileIsFrame` matters for TIFF alone.
        switch (description.GetFileType())
        {
        case DirectoryDescription::TIFF:
            source = OpenTIFFs(description.GetFileList(), tiffFileIsFrame);
            break;
        case DirectoryDescription::DICOM:
        case DirectoryDescription::PNG:
        case DirectoryDescription::JPEG:
            source = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
            break;
        case DirectoryDescription::Imaris:
        case DirectoryDescription::VSI:
        case DirectoryDescription::OIR:
        case DirectoryDescription::ND2:
        case DirectoryDescription::CZI:
            source = ReaderRegistry::Get().Open(description.GetFileType(), {reference}, false);
            break;
        default:
            std::printf("Unsupported file type.");
            std::fflush(stdout);
            return false;
        }
    }
    catch (const std::exception& failure)
    {
        // A reader that cannot open its file gives an empty source; the conversion then reports the failure.
        Print(2, "LabViewFacade_CreateProject: %s could not be opened: %s", reference.c_str(), failure.what());
    }

    std::string failure;
    {
        // The inner block ends the driver's life before the project handle is released further
        // down; the error text is copied out first because it is needed after that.
        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(project);
        driver.StartAsynchronous();
        // The host's thread is held here until the conversion ends, so frames are run from this
        // loop instead of by the host's own Update calls.
        while (driver.GetPercentage() < 100.0f)
        {
            std::printf("Creating project...\n");
            LabViewFacade_GetDriver()->Update();
        }
        failure = driver.GetError();
    }
    // A conversion that failed also ends at 100 %: it is reported, and no library entry points at it.
    if (!failure.empty())
    {
        std::printf("Failed to create project: %s\n", failure.c_str());
        std::fflush(stdout);
        return false;
    }
    std::printf("Finished creating project!\n");
    std::fflush(stdout);
    // The store's own path: a name that is no safe file name is stored under its reduced form.
    const boost::filesystem::path volumeFile = project.GetPathToTsjFile();
    // Lets go of the project before the library entry is written. The path had to be read first,
    // because this handle is empty afterwards.
    project = ProjectIO::Project();

    VolumeLibrary library;
    // The library object is a new local one, so the stored entries are loaded before the new one
    // is put in.
    library.ReloadLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.type = VolumeLibrary::LibraryEntry::DENSE;
    // The entry shows the name as the host gave it, while its path follows the stored form, so the
    // two may differ.
    entry.name = name;
    entry.path = volumeFile.string();
    library.PutEntry(entry, "", true);
    return true;
}
} // namespace

bool LabViewFacade_CreateProject(const char* projectName, const char* parentFolder, const char* referenceFile,
                                 bool tiffFileIsFrame)
{
    return LabViewFacadeGuarded("LabViewFacade_CreateProject", false, [&] {
        return LabViewFacadeCreateProject(projectName, parentFolder, referenceFile, tiffFileIsFrame);
    });
}

void LabViewFacade_OpenProject(const char* path)
{
    LabViewFacadeGuardedVoid("LabViewFacade_OpenProject", [&] {
        tsApplication* app = LabViewFacade_GetDriver()->GetApp();
        Core* core = app ? app->GetCore() : nullptr;
        if (!core || !path)
            return;
        // Set ahead of the open call so that it already holds while the project is opened. A core
        // without a card manager skips this and still opens the project.
        if (CardManager* cards = core->GetCardManager())
            cards->SetIsRestoringSharedCard(true);
        app->OpenProjectByPath(path, "", false);
    });
}

void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible)
{
    LabViewFacadeGuardedVoid("LabViewFacade_SetCrosshair", [&] {
        VoxelProject* project = LabViewFacadeProject();
        glm::vec3 voxelSize;
        glm::vec3 dimensions;
        // The order matters: the frame helper takes the project by reference, so the null test
        // must come first.
        if (!project || !project->GetCrosshair() || !LabViewFacadeFrame(*project, voxelSize, dimensions))
            return;
        const glm::vec3 position =
            LabViewFacade_IndexToPosition(glm::vec3(float(x), float(y), float(z)), voxelSize, dimensions);
        // The position is also updated when `visible` is false, so a hidden crosshair still moves.
        project->GetCrosshair()->SetVisible(visible);
        project->GetCrosshair()->SetPosition(position);
    });
}

namespace
{
int LabViewFacadeCrosshairIndex(int axis)
{
    VoxelProject* project = LabViewFacadeProject();
    glm::vec3 voxelSize;
    glm::vec3 dimensions;
    // A result of 0 can mean either no usable project or a crosshair at index 0; the host cannot
    // tell them apart from the value.
    if (!project || !project->GetCrosshair() || !LabViewFacadeFrame(*project, voxelSize, dimensions))
        return 0;
    // All three indices are computed and one is picked, `axis` being 0, 1 or 2 for x, y, z. Each
    // getter reads the crosshair anew, so three calls with an Update between them may mix two
    // positions.
    return LabViewFacade_PositionToIndex(project->GetCrosshair()->GetPosition(), voxelSize, dimensions)[axis];
}
} // namespace

int LabViewFacade_GetCrosshairPositionX()
{
    return LabViewFacadeGuarded("LabViewFacade_GetCrosshairPositionX", 0,
                                [] { return LabViewFacadeCrosshairIndex(0); });
}

int LabViewFacade_GetCrosshairPositionY()
{
    return LabViewFacadeGuarded("LabViewFacade_GetCrosshairPositionY", 0,
                                [] { return LabViewFacadeCrosshairIndex(1); });
}

int LabViewFacade_GetCrosshairPositionZ()
{
    return LabViewFacadeGuarded("LabViewFacade_GetCrosshairPositionZ", 0,
                                [] { return LabViewFacadeCrosshairIndex(2); });
}

void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1)
{
    LabViewFacadeGuardedVoid("LabViewFacade_SetROI", [&] {
        VoxelProject* project = LabViewFacadeProject();
        glm::vec3 voxelSize;
        glm::vec3 dimensions;
        if (!project || !project->GetROIManager() || !LabViewFacadeFrame(*project, voxelSize, dimensions))
            return;
        // The corners are passed on in the order given, without sorting or clamping. An index maps
        // to one point, not to a voxel's extent: with 200 voxels of size 0.5, indices 0 and 199
        // span -50 to 49.5, and 200 is needed to reach the stack's far side at 50.
        const glm::vec3 a =
            LabViewFacade_IndexToPosition(glm::vec3(float(x0), float(y0), float(z0)), voxelSize, dimensions);
        const glm::vec3 b =
            LabViewFacade_IndexToPosition(glm::vec3(float(x1), float(y1), float(z1)), voxelSize, dimensions);
        project->GetROIManager()->SetRoiBB(a, b, true);
    });
}
