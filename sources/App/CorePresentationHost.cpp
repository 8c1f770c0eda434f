#include "App/CorePresentationHost.h"

#include <boost/filesystem/operations.hpp>

#include "App/Core.h"
#include "App/CoreExerciseServices.h"
#include "App/FinishedFileUploads.h"
#include "App/HUD.h"
#include "Online/AWS/S3Handler.h"
#include "Audio/WaveWriter.h"
#include "Scene/CloudXR/CloudXRConcierge.h"
#include "DeviceSelector/VRSelector.h"
#include "Media/LearningModules/Exercise.h"
#include "Online/UserAuthenticator.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReciever.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Scene/Projects/BaseProject.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/Room/RoomManager.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Presentations/Podium.h"
#include "Media/Presentations/PresentationFile.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Studio/Preview.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "VoiceControl/Speech/WhisperRunner.h"

namespace
{
constexpr int32_t k_rootMenuState = 0;
}

CorePresentationHost::CorePresentationHost(Core* core) : m_core(core) {}

CorePresentationHost::~CorePresentationHost() = default;

int32_t CorePresentationHost::GetBuildNumber() const
{
    return m_core ? m_core->GetBuildNumber() : 0;
}

boost::filesystem::path CorePresentationHost::GetPresentationPath(const std::string& fileName) const
{
    // The catalogue knows the folder a presentation is filed in; one it does not list may still lie at the top
    // of the presentation folder.
    if (const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr)
        if (const boost::filesystem::path path = library->GetPathFromFilename(fileName);
            !path.empty() && QV::FileSystem::IsFile(path, QV::Location::ProgramData))
            return path;
    return PresentationHost::GetPresentationPath(fileName);
}

std::vector<std::string> CorePresentationHost::GetNarrationNames() const
{
    std::vector<std::string> names;
    if (const NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr)
        for (const std::string& file : library->GetFileNames())
            names.push_back(boost::filesystem::path(file).stem().string());
    return names;
}

void CorePresentationHost::ShowMessage(const std::string& text, int32_t durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, false);
}

void CorePresentationHost::ShowLargeMessage(const std::string& text, int32_t durationMs)
{
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
}

void CorePresentationHost::ShowEndPrompt(const std::string& message, const std::string& title)
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->ShowPrompt(message, title, "", "Ok", "", nullptr, [] {}, nullptr);
}

void CorePresentationHost::ShowViewerPodium()
{
    if (Podium* podium = m_core ? m_core->GetPodium() : nullptr)
        podium->SetMode(0);
    // After the mode, which may change the preview shown: that one lists the new presentation next time it shows.
    if (Preview* preview = m_core ? m_core->GetPreview() : nullptr)
        preview->SetIsDirty(true);
}

void CorePresentationHost::ReloadViewerPodium()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->ReloadViewerPodium();
}

void CorePresentationHost::ReloadSeekableUIElements()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->ReloadSeekableUIElements();
}

void CorePresentationHost::ShowCurrentPresentationTime()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->UpdateCurrentPresentationTime(MenuStateMachine::k_currentPlaybackTime, true, -1);
}

void CorePresentationHost::EndSlideShow()
{
    // Before the first slide: the ring's empty place, the screens cleared.
    if (SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        files->SetSlideIndex(-1, true);
}

void CorePresentationHost::ClearSupplementalDisplay()
{
    if (SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        files->SetDisplayImage(boost::filesystem::path());
}

void CorePresentationHost::ResetVirtualDisplay()
{
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->ResetPosition(true, false);
}

bool CorePresentationHost::GetIsCapturing() const
{
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

void CorePresentationHost::EndCapture()
{
    const CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (std::shared_ptr<CaptureReciever> receiver = capture ? capture->GetCaptureReceiver() : nullptr)
        receiver->SetEndTime(0);
}

IExerciseServices* CorePresentationHost::GetExerciseServices()
{
    if (!m_core)
        return nullptr;
    if (!m_exerciseServices)
        m_exerciseServices = std::make_shared<CoreExerciseServices>(m_core, m_core->GetMenuStateMachine());
    return m_exerciseServices.get();
}

bool CorePresentationHost::HasOpenProject() const
{
    return m_core && m_core->GetCurrentProject();
}

void CorePresentationHost::CloseProjects()
{
    if (!m_core)
        return;
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState(k_rootMenuState);
    }
}

bool CorePresentationHost::WritePresentationVoice(const PresentationFile& presentation,
                                                  const boost::filesystem::path& path)
{
    if (!WaveWriter().WritePresentationVoice(presentation))
        return false;
    // The writer names its file after the title; the subtitles go by the presentation file's name.
    const boost::filesystem::path written = QV::FileSystem::GetAbsolutePath(
        "WhisperInput/" + ProjectIO::ReduceToSafeName(presentation.header.title) + ".wav", QV::Location::ProgramData);
    boost::system::error_code error;
    if (written != path)
        boost::filesystem::rename(written, path, error);
    return !error;
}

bool CorePresentationHost::Transcribe(const boost::filesystem::path& audio, const boost::filesystem::path& transcription)
{
    std::shared_ptr<VoiceCmd::WhisperRunner> runner = m_core ? m_core->GetWhisperRunner() : nullptr;
    return runner && runner->TranscribeFile(audio.string(), transcription.string());
}

void CorePresentationHost::StartVideoCapture(const boost::filesystem::path& pathWithoutExtension, int width,
                                             int height, int sampleRate)
{
    if (CaptureManagerFrame* capture = m_core ? m_core->GetCaptureFrame() : nullptr)
        capture->StartVideo(pathWithoutExtension, glm::tvec2<int>(width, height), sampleRate);
}

bool CorePresentationHost::GetBoundProjectName(std::string& name) const
{
    const BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    name = project ? project->GetProjectName() : std::string();
    return project != nullptr;
}

bool CorePresentationHost::GetAttachedProjectName(std::string& name) const
{
    const VoxelProject* project = m_core ? m_core->GetAttachedProject() : nullptr;
    name = project ? project->GetProjectName() : std::string();
    return project != nullptr;
}

bool CorePresentationHost::GetReportsStatus() const
{
    if (!m_core)
        return false;
    const auto* concierge = dynamic_cast<const CloudXRConcierge*>(m_core->GetCloudXRConcierge());
    const VRSelector* selector = m_core->GetVRSelector();
    return (concierge && concierge->GetReportToDashboard()) || (selector && selector->GetAutoBindSteamVR());
}

int32_t CorePresentationHost::GetLastPresentationStatus() const
{
    const auto* concierge = m_core ? dynamic_cast<const CloudXRConcierge*>(m_core->GetCloudXRConcierge()) : nullptr;
    return concierge ? concierge->GetLastPresentationStatus() : 0;
}

void CorePresentationHost::SetLastPresentationStatus(int32_t status)
{
    if (auto* concierge = m_core ? dynamic_cast<CloudXRConcierge*>(m_core->GetCloudXRConcierge()) : nullptr)
        concierge->SetLastPresentationStatus(status);
}

void CorePresentationHost::UploadResults(const boost::filesystem::path& path, const std::string& fileName)
{
    S3Handler* storage = m_core ? m_core->GetS3Handler() : nullptr;
    if (!storage || !m_core->GetUserAuthenticator())
        return;
    // The same keys as a voice exercise's recording: the user's storage and the class's.
    const FinishedFileUploads::Account account = FinishedFileUploads::AccountOf(m_core);
    for (const std::string& key : Exercises::VoiceExercise::UploadKeys(fileName, account.loggedIn, account.autoBind,
                                                                      account.adminId, account.userPrefix,
                                                                      account.joinedClass, account.classCode))
        storage->AddUploadTask(path, key);
}
