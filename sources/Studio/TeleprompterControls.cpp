/*
 * Forwards calls to the teleprompter that the services hold at that moment. The pointer is fetched
 * anew in each method and never kept, so the teleprompter may be created or removed between two
 * calls, and the layout, scrolling and drawing state stays in Teleprompter.
 */
#include "Studio/TeleprompterControls.h"

#include "Studio/StudioServices.h"
#include "Studio/Teleprompter.h"

namespace
{
// Null when the services are missing or hold no teleprompter; the methods below test this one
// result for both cases.
Teleprompter* TeleprompterOf(StudioServices* core)
{
    return core ? core->GetTeleprompter() : nullptr;
}
} // namespace

bool TeleprompterControls::HasTeleprompter() const
{
    return TeleprompterOf(m_core) != nullptr;
}

bool TeleprompterControls::GetTeleprompterVisible() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter && prompter->GetIsVisible();
}

void TeleprompterControls::SetTeleprompterVisible(bool visible)
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->SetIsVisible(visible);
}

void TeleprompterControls::SetTeleprompterPosition(const glm::vec3& position)
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->SetPosition(position);
}

void TeleprompterControls::SetTeleprompterScrollSpeed(float speed)
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->SetScrollSpeed(speed);
}

// An empty list means either no teleprompter or no scripts; HasTeleprompter tells the two apart.
std::vector<std::string> TeleprompterControls::GetScriptNames() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter ? prompter->GetScriptNames() : std::vector<std::string>();
}

std::string TeleprompterControls::GetCurrentScriptName() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter ? prompter->GetCurrentScriptName() : std::string();
}

// The script is laid out during this call, which also rewinds the scroll.
void TeleprompterControls::SetScript(const std::string& name)
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->SetScript(name);
}

void TeleprompterControls::ReloadScript()
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->ReloadScript();
}

bool TeleprompterControls::GetShowFullScript() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter && prompter->GetShowFullScript();
}

// Just marks the change, so the text keeps its old layout until the teleprompter's next working
// Update.
void TeleprompterControls::SetShowFullScript(bool full)
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->SetShowFullScript(full);
}

// The origin is also a possible real position, so a caller that must know asks HasTeleprompter
// first.
glm::vec3 TeleprompterControls::GetTeleprompterPosition() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter ? prompter->GetPosition() : glm::vec3(0.0f);
}

bool TeleprompterControls::GetAutoScroll() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter && prompter->GetAutoScroll();
}

void TeleprompterControls::ToggleAutoScroll()
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->ToggleAutoScroll();
}

bool TeleprompterControls::IsScrollAtEnd() const
{
    const Teleprompter* prompter = TeleprompterOf(m_core);
    return prompter && prompter->IsScrollAtEnd();
}

// Sets the offset alone; auto-scroll stays on or off as it was.
void TeleprompterControls::ResetScroll()
{
    if (Teleprompter* prompter = TeleprompterOf(m_core))
        prompter->ResetScroll();
}
