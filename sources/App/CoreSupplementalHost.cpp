/*
 * Passes the supplemental file manager's requests on to the core's objects, fetching each pointer
 * anew per call and keeping none but the core's. When an object is missing, the queries answer
 * null, false or a presentation without files, and the actions drop the request silently, except
 * PlayVideo, which reports false.
 */
#include "App/CoreSupplementalHost.h"

#include "App/Core.h"
#include "Audio/MP4Decoder.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Presentations/PresentationManager.h"
#include "Scene/Room/RoomManager.h"
#include "Studio/Preview.h"

SupplementalLibrary* CoreSupplementalHost::GetLibrary() const { return m_core ? m_core->GetSupplementalLibrary() : nullptr; }

MultiplayerClient* CoreSupplementalHost::GetClient() const { return m_core ? m_core->GetMultiplayerClient() : nullptr; }

StateSync::WorldState* CoreSupplementalHost::GetWorldState() const { return m_core ? m_core->GetWorldState() : nullptr; }

NarrationPlayer* CoreSupplementalHost::GetNarrationPlayer() const
{
    return m_core ? m_core->GetNarrationPlayer() : nullptr;
}

PresentationManager* CoreSupplementalHost::GetPresentationManager() const
{
    return m_core ? m_core->GetPresentationManager() : nullptr;
}

// The presentation playing (one without files when none plays): a presentation's slides come from it.
PresentationFile CoreSupplementalHost::GetCurrentPresentation() const
{
    const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
    // The fallback is a default-constructed file, so the caller always gets an object and needs no
    // null test here.
    return presentations ? presentations->GetCurrentPresentation() : PresentationFile();
}

CardManager* CoreSupplementalHost::GetCardManager() const { return m_core ? m_core->GetCardManager() : nullptr; }

bool CoreSupplementalHost::IsLearningModuleRunning() const
{
    const LearningModuleState* learning = m_core ? m_core->GetLearningModuleState() : nullptr;
    return learning && learning->IsRunning();
}

void CoreSupplementalHost::DisplayRaster(const Raster& picture)
{
    // A null core and a core without a room both end as a null room, so one test covers the two
    // cases.
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        room->DisplayRaster(picture, true);
}

void CoreSupplementalHost::TurnScreensOff()
{
    if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr)
        room->SetDisplayState(0);
}

bool CoreSupplementalHost::PlayVideo(const boost::filesystem::path& path)
{
    MP4Decoder* video = m_core ? m_core->GetMP4Decoder() : nullptr;
    // The chain fixes the order: Play runs only once Open has succeeded, and a missing decoder or
    // a failure of either gives false. The temporary string lives to the end of the statement, so
    // its pointer is valid throughout Open.
    return video && video->Open(path.string().c_str()) && video->Play();
}

void CoreSupplementalHost::CloseVideo()
{
    if (MP4Decoder* video = m_core ? m_core->GetMP4Decoder() : nullptr)
        video->Close();
}

void CoreSupplementalHost::ShowPrompt(const std::string& message, const std::string& title, const std::string& first,
                                      const std::function<void()>& firstAction, const std::string& second,
                                      const std::string& third, const std::function<void()>& thirdAction)
{
    // The menus take the three texts together and then the three actions, so the arguments change
    // order here. The second choice gets a null action because this interface carries none for it.
    // Without menus neither action runs.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->ShowPrompt(message, title, first, second, third, firstAction, nullptr, thirdAction);
}

void CoreSupplementalHost::RefreshSlidePreviews()
{
    if (SupplementalPreview* preview = m_core ? m_core->GetSlidePreview() : nullptr)
        preview->SetIsDirty(true);
}
