/*
 * Fills the table of callbacks through which the control channel reaches the engine, and
 * implements the two larger ones, slide download and cell detection. The callbacks that take a
 * Core look up the manager they need at the moment of the call and turn a missing Core or manager
 * into a harmless result. A slide travels from DownloadSlide, which sends the request and waits,
 * to StoreSlideReply, which checks the answer and writes the file. Cell detection passes its
 * parameters through the configuration variables, so these are set before the count is started.
 */
#include "App/IPC/IpcCoreServices.h"

#include <cmath>

#include <boost/filesystem.hpp>
#include <json/value.h>

#include "App/Core.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Annotations/AutoCounter/AutoCounterDisField.h"
#include "SceneObjects/GeometryRenderer/ConfettiShooter.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Network/WebUtils/WebUtils.h"
#include "Media/Presentations/PresentationManager.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/SafeName.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Online/ServerSecretaryRelay.h"
#include "Multiplayer/RoomFinder.h"
#include "Framework/QVAssert.h"

// The lambdas capture nothing, so the returned table holds no pointer to a Core and can be made
// before the managers exist or kept after they are gone.
IpcServices MakeCoreIpcServices()
{
    IpcServices services;
    // A code names a room of the room directory when one is configured; without one, the room of the local
    // network that answers discovery with that code (the rooms `tessaly-host room serve --code` starts).
    services.findPrivateRoom = [](const std::string& code)
    {
        // The choice is made at each call, so a directory configured later is used without
        // building the table again.
        return ServerSecretaryRelay::IsConfigured() ? ServerSecretaryRelay::FindPrivateRoom(code)
                                                    : RoomFinder::FindRoomByCode(code);
    };
    // The presentations: the library's catalogue and Core's presentation manager, which plays through the
    // narration player and records through the capture manager. A Core without graphics has the library only:
    // its presentations are found and fail to play.
    services.presentationExists = [](Core* core, const std::string& fileName)
    {
        const PresentationLibrary* library = core ? core->GetPresentationLibrary() : nullptr;
        return library && library->HasFile(fileName);
    };
    services.presentationState = [](Core* core)
    {
        const PresentationManager* manager = core ? core->GetPresentationManager() : nullptr;
        // A missing manager also gives 0, so a caller cannot tell it from the state numbered 0.
        return manager ? int(manager->GetState()) : 0;
    };
    services.stopPresentation = [](Core* core)
    {
        // The manager and the narration player are looked up separately: narration is stopped even
        // when there is no presentation manager.
        if (PresentationManager* manager = core ? core->GetPresentationManager() : nullptr)
            manager->StopPlaying(false);
        if (NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr)
            player->StopPlaying();
    };
    services.playPresentation = [](Core* core, const std::string& name)
    {
        PresentationManager* manager = core ? core->GetPresentationManager() : nullptr;
        return manager && manager->PlayPresentation(name, 0);
    };
    services.recordPresentation = [](Core* core, const std::string& name)
    {
        // Nothing is returned, so without a manager the request has no effect and the caller is
        // not told.
        if (PresentationManager* manager = core ? core->GetPresentationManager() : nullptr)
            manager->RecordVideo(name);
    };
    services.captureActive = [](Core* core)
    { return core && core->GetCaptureManager() && core->GetCaptureManager()->HasCaptureReceiver(); };
    services.endCapture = [](Core* core)
    {
        CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
        // The local shared pointer keeps the receiver alive during the call, even if the capture
        // manager lets go of it meanwhile. The capture is ended through its end time; the receiver
        // is not removed here.
        if (const std::shared_ptr<CaptureReciever> receiver = capture ? capture->GetCaptureReceiver() : nullptr)
            receiver->SetEndTime(0);
    };
    services.logInWithToken = [](Core* core, const std::string& token, const std::string& account)
    {
        UserAuthenticator* users = core ? core->GetUserAuthenticator() : nullptr;
        // Without an authenticator the caller gets the same result as for a login nobody answered,
        // so it needs no separate case.
        return users ? users->LogInWithToken(token, account) : UserAuthenticator::AUTH_NO_REPLY;
    };
    services.setAdminID = [](Core* core, const std::string& adminId)
    {
        if (UserAuthenticator* users = core ? core->GetUserAuthenticator() : nullptr)
            users->SetAdminID(adminId);
    };
    services.shootConfetti = [](Core* core)
    {
        if (IConfettiShooter* confetti = core ? core->GetConfetti() : nullptr)
            confetti->ShootConfetti();
    };
    services.downloadSlide = DownloadSlide;
    services.runCellDetection = RunCellDetection;
    return services;
}

void RunCellDetection(VoxelProject* project, int channel)
{
    // Channels count from zero: with three channels 0 to 2 pass, while -1 and 3 return before any
    // setting is changed.
    if (!project || channel < 0 || channel >= project->GetChannelCount())
        return;
    if (const std::shared_ptr<AutoCounterDisField> running = project->GetAutoCounter())
    {
        // This test comes before the points are cleared and the settings written, so a running
        // count keeps its candidates and its parameters.
        if (!running->GetIsComplete())
        {
            TS_PRINT_LOCATED(1, "A count of the project still runs: the cell detection starts nothing");
            return;
        }
        // Unanswered candidates of the finished count go before its counter is reset; otherwise
        // they would stand among those of the new count.
        if (CountingPointManager* points = project->GetCountingPointManager())
            points->ClearTempPoints(false);
        project->ResetAutoCounter();
    }
    // The diameter is in voxels, the counter's kernel in the project's units (its x step).
    const float diameter = ConfigManager::GetFloatVariable("tsFindCellSize");
    const float voxel = project->GetProjectFile().GetVoxelSize().x;
    ConfigManager::SetIntVariable("autoCountChn", channel);
    // A diameter of 10 voxels with an x step of 0.5 gives a kernel of 5. A step that is zero,
    // negative, infinite or not a number counts as 1, which leaves the kernel at 10.
    ConfigManager::SetFloatVariable("autoCountKernel", diameter * (voxel > 0.0f && std::isfinite(voxel) ? voxel : 1.0f));
    project->TiledConvolution(false);
}

std::string DownloadSlide(const std::string& adminId, const std::string& fileName)
{
    const std::string base = ConfigManager::GetStringVariable("slideServiceUrl");
    if (base.empty())
    {
        TS_PRINT_LOCATED(1, "No slide service is configured (slideServiceUrl): the slide is not fetched");
        return std::string();
    }
    // Both come from a script: escaped, so that neither can add a field of its own.
    std::string escapedAdmin;
    std::string escapedFile;
    WebUtils::UrlEscape(adminId, escapedAdmin);
    WebUtils::UrlEscape(fileName, escapedFile);
    WebUtils::UrlRequest request;
    request.SetMethod(WebUtils::UrlRequest::HTTP_GET);
    request.SetUrl(WebUtils::BuildServiceUrl(base, "getSlide"));
    request.AddHeader("tsj-client-secret", ConfigManager::GetStringVariable("slideClientSecret"));
    // The client secret is a credential: sent over https only, and its address logged without the query.
    request.SetSecretInPathOrBody(WebUtils::RedactUrl(request.GetUrl()));
    request.AddHeader("Content-Type", "application/json");
    request.AddFormField("adminID", escapedAdmin);
    request.AddFormField("fileName", escapedFile);
    // The limit of 64 MiB applies to the reply as sent. Base64 uses four characters for three
    // bytes, so the largest slide that fits is a little under 48 MiB.
    request.SetMaxBodySize(k_maxSlideReplyBytes);
    request.SetDeadline(WebUtils::OnlineRequestSeconds());
    const WebUtils::UrlResponsePtr response = WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    if (!response)
        return std::string();
    // A failed request is only logged here. It still goes to StoreSlideReply, whose test of
    // completion and status turns it into the empty result.
    if (response->HasFailed())
        TS_PRINT_LOCATED(1, "The slide was not fetched: %s", WebUtils::FailureCause(*response).c_str());
    return StoreSlideReply(*response);
}

// All checks of the reply come before the folder is created, so a refused reply leaves the disk as
// it was.
std::string StoreSlideReply(const WebUtils::UrlResponse& response)
{
    if (!response.IsDone() || response.GetStatus() != 200)
        return std::string();
    const Json::Value reply = response.GetJson();
    // The object test must come first, as JsonCpp does not allow a lookup by name in an array or a
    // plain value. On a const value a missing member reads as null, so isString refuses absent and
    // wrongly typed members alike.
    if (!reply.isObject() || !reply["data"].isString() || !reply["fileName"].isString())
        return std::string();
    // The name is the service's: it names one file in the slides folder, never a path.
    const std::string storedName = ProjectIO::ReduceToSafeName(reply["fileName"].asString());
    // An empty name would make the path below point at the folder itself.
    if (storedName.empty())
        return std::string();
    const boost::filesystem::path folder = QV::FileSystem::GetAbsolutePath("TessalySlides", QV::Location::UserPictures);
    boost::system::error_code error;
    // The error is not examined: if the folder is missing afterwards, the write below fails and
    // reports it.
    boost::filesystem::create_directories(folder, error);
    const boost::filesystem::path path = folder / storedName;
    if (!WriteFileAtomically(path, Base64Decode(reply["data"].asString())))
    {
        TS_PRINT_LOCATED(1, "The slide could not be stored at %s", path.string().c_str());
        return std::string();
    }
    return path.string();
}
