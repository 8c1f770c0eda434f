/*
 * Opens OME-Zarr stores and Imaris files as projects, sharing one back-end per location through
 * the registry. A location already registered is handed out again; otherwise a new back-end is
 * loaded, indexed, registered and then given its metadata. The opening lock is taken before the
 * lookup and held until return, so two threads opening the same location cannot both miss and
 * build two back-ends. A failed load still returns a project, so callers have to look at its
 * status.
 */
#include "Import/Foreign/ForeignOpening.h"

#include <exception>

#include "ProjectFileIO/CoordinateFrame.h"
#include "Import/Foreign/ProjectImplImaris.h"
#include "Import/Foreign/ProjectImplZarr.h"
#include "ProjectFileIO/ForeignProjects.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{

namespace
{
template<class BackEnd> std::shared_ptr<BackEnd> Create()
{
    auto backEnd = std::make_shared<BackEnd>();
    // Needs the finished shared_ptr, so this cannot move into the back-end's constructor.
    backEnd->SetPointer(backEnd);
    backEnd->InitMemoryReservation();
    return backEnd;
}

// The registered back-end of `key`, switched to its current experiment's mask file; null when none is open.
std::shared_ptr<ProjectImplInterface> Reuse(const fs::path& key)
{
    std::shared_ptr<ProjectImplInterface> open = ForeignRegistry::Instance().Find(key);
    if (open)
    {
        open->SetPathToTskFile(open->GetCurrentExperiment());
        open->CloseTskFile();
    }
    return open;
}

// The steps both formats share after Load and CreateIndex.
void OpenMetadata(ProjectImplPyramid& backEnd)
{
    // Without the store the experiment and its mask path stay unset, yet the caller carries on
    // with the opening.
    if (!backEnd.OpenStoreWithSnapshot())
        return;
    const std::string experiment = backEnd.GetCurrentExperiment();
    backEnd.SetExperiment(experiment);
    backEnd.SetPathToTskFile(experiment);
}

Project Opener(const fs::path& location, ProjectType type)
{
    try
    {
        if (type == OME_ZARR)
            return OpenZarrProject(location);
        if (type == IMARIS)
            return OpenImarisProject(location);
    }
    catch (const std::exception& problem)
    {
        Print(2, "Project %s cannot be opened: %s", location.string().c_str(), problem.what());
    }
    // Reached after a caught exception or for a type handled by neither branch: the project wraps
    // a Zarr back-end that was never loaded, even when an Imaris file failed.
    return Project(Create<ProjectImplZarr>());
}

struct Installer
{
    Installer() { InstallForeignProjectOpener(); }
};
const Installer s_installer;
} // namespace

void InstallForeignProjectOpener()
{
    SetForeignProjectOpener(&Opener);
}

Project OpenZarrProject(const fs::path& storeFolder)
{
    auto opening = ForeignRegistry::Instance().LockOpening();
    if (auto open = Reuse(storeFolder))
        return Project(std::move(open));
    auto backEnd = Create<ProjectImplZarr>();
    // Both early returns come before Register, so a failed back-end is not reused and the next
    // attempt loads afresh.
    if (!backEnd->Load(storeFolder, ZarrProjectName(storeFolder)))
        return Project(backEnd);
    backEnd->CreateIndex();
    if (backEnd->GetStatus() != PS_VALID)
        return Project(backEnd);
    ForeignRegistry::Instance().Register(storeFolder, backEnd);
    OpenMetadata(*backEnd);
    backEnd->SetUnpaddedImageDimensions(backEnd->GetReader()->GetSize());
    backEnd->ApplyIncludedChannels();
    return Project(backEnd);
}

Project OpenImarisProject(const fs::path& file)
{
    auto opening = ForeignRegistry::Instance().LockOpening();
    if (auto open = Reuse(file))
        return Project(std::move(open));
    auto backEnd = Create<ProjectImplImaris>();
    fs::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    // The stem drops only the last extension: "scan.v2.ims" loads as "scan.v2".
    if (!backEnd->Load(folder, file.stem().string()))
        return Project(backEnd);
    backEnd->CreateIndex();
    if (backEnd->GetStatus() != PS_VALID)
        return Project(backEnd);
    ForeignRegistry::Instance().Register(file, backEnd);
    OpenMetadata(*backEnd);
    const int scale = 1 << backEnd->GetPyramidHeight();
    glm::ivec3 extent = backEnd->GetBlockSize() * scale;
    // With blocks of 64 x 64 x 32 and a pyramid height of 3, the extent is 512 x 512 x 256; a tree
    // of four children per node does not grow in depth, so z stays 32.
    if (backEnd->GetTreeK() == 4)
        extent.z = backEnd->GetBlockSize().z;
    CoordinateFrame frame(backEnd->GetVoxelSize(), extent);
    frame.SetOrigin(CoordinateFrame::BottomLeft);
    frame.SetUnits(CoordinateFrame::PhysicalUnits);
    backEnd->SetCoordinateFrame(frame);
    if (backEnd->GetDBAccessor().IsOpen())
    {
        backEnd->ImportSpotsOnce();
        backEnd->ImportFilamentsOnce();
    }
    backEnd->SetUnpaddedImageDimensions(backEnd->GetReader()->GetSize());
    backEnd->ApplyIncludedChannels();
    return Project(backEnd);
}

} // namespace ProjectIO
