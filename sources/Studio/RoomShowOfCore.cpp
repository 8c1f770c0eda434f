/*
 * Forwards the room's show controls to the slide manager, the current preview and the confetti
 * manager. Each target is checked on every call: when it is missing, commands do nothing and
 * queries return a neutral value. Stepping goes through the preview, so the selected panel follows
 * the slide, while the index and the file list are read from the slide manager.
 */
#include "Studio/RoomShowOfCore.h"

#include "DataLibraries/SupplementalLibrary.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Media/Presentations/SupplementalHost.h"
#include "Studio/ConfettiManager.h"
#include "Studio/Preview.h"
#include "Studio/StudioServices.h"

int32_t RoomShowOfCore::GetSlideIndex() const
{
    const SupplementalFileManager* slides = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    // Without a manager the result is 0, which is also the index of the first slide.
    return slides ? slides->GetSlideIndex() : 0;
}

std::vector<boost::filesystem::path> RoomShowOfCore::GetActiveFiles() const
{
    const SupplementalFileManager* slides = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    const SupplementalHost* host = slides ? slides->GetHost() : nullptr;
    const SupplementalLibrary* library = host ? host->GetLibrary() : nullptr;
    return library ? library->GetActiveFilesList() : std::vector<boost::filesystem::path>();
}

bool RoomShowOfCore::IsCard(const boost::filesystem::path& path) const
{
    return SupplementalLibrary::GetFileFormat(path) == SupplementalLibrary::TSC;
}

void RoomShowOfCore::ShowNextSlide()
{
    // The function is asked anew on each call because the preview can change; both an empty
    // function and a null result are allowed.
    if (Preview* preview = m_preview ? m_preview() : nullptr)
        preview->Next();
}

void RoomShowOfCore::ShowPreviousSlide()
{
    if (Preview* preview = m_preview ? m_preview() : nullptr)
        preview->Previous();
}

void RoomShowOfCore::LaunchCard(const boost::filesystem::path& path)
{
    if (SupplementalFileManager* slides = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        slides->LaunchTSC(path);
}

void RoomShowOfCore::ShootConfetti()
{
    if (m_confetti)
        m_confetti->ShootConfetti();
}

void RoomShowOfCore::SetConfettiEmitter(const QV::VR::IControllerPtr& controller)
{
    if (m_confetti)
        m_confetti->SetEmitterController(controller);
}

QV::VR::IControllerPtr RoomShowOfCore::GetConfettiEmitter() const
{
    return m_confetti ? m_confetti->GetEmitterController() : nullptr;
}
