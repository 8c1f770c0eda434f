/*
 * Ties three ConfigManager settings to the check boxes of a loaded GUI page. BuildMenu fills a
 * fresh page, OnGUIAction stores a changed switch in the configuration, and Update polls a dirty
 * flag and refills the boxes when it is set. The flags live in the CaptureManager, so the handlers
 * of the two hands need no pointer to each other.
 */
#include "Toolchain/Components/CameraTool/CameraToolMenuHandler.h"

#include <utility>

#include "Toolchain/ToolServices.h"
#include "Capture/CaptureManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Toolchain/Tool.h"

namespace
{
// A row links a GUI action, its check box and its setting, so loading and storing both run over
// the same table.
struct CameraSwitch
{
    const char* action;
    const char* checkBox;
    const char* setting;
};

constexpr CameraSwitch k_cameraSwitches[] = {
    {"skip_save_confirmation", "skip_save_confirmation_checkbox", "cameraToolSkipConfirmation"},
    {"high_res_camera_capture", "high_res_camera_capture_checkbox", "highResCameraCapture"},
    {"anaglyph_capture", "anaglyph_capture_checkbox", "cameraToolAnaglyph"},
};
} // namespace

CameraToolMenuHandler::CameraToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

CameraToolMenuHandler::~CameraToolMenuHandler() = default;

std::unique_ptr<QV::GUIElement> CameraToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("CameraToolMenu.xml"));
    m_root = root.get();
    if (m_root)
        SyncCheckBoxes();
    return root;
}

void CameraToolMenuHandler::SetDirty(bool primary, bool dirty) const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    if (!capture)
        return;
    // The pair is read and written back as a whole so that the other hand's flag survives: {true,
    // false} with primary false and dirty true becomes {true, true}.
    std::pair<bool, bool> flags = capture->GetAreMenusDirty();
    (primary ? flags.first : flags.second) = dirty;
    capture->SetAreMenusDirty(flags);
}

bool CameraToolMenuHandler::IsDirty(bool primary) const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    if (!capture)
        return false;
    const std::pair<bool, bool> flags = capture->GetAreMenusDirty();
    return primary ? flags.first : flags.second;
}

void CameraToolMenuHandler::SyncCheckBoxes()
{
    if (m_root)
        for (const CameraSwitch& entry : k_cameraSwitches)
            if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement(entry.checkBox)))
                box->SetChecked(ConfigManager::GetBoolVariable(entry.setting));
    // Cleared even when there is no page, or Update would come back here on every frame.
    SetDirty(GetOwner()->IsPrimary(), false);
}

void CameraToolMenuHandler::Update(float)
{
    if (IsDirty(GetOwner()->IsPrimary()))
        SyncCheckBoxes();
}

void CameraToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    // An action that matches no row stores nothing.
    for (const CameraSwitch& entry : k_cameraSwitches)
        if (action.action == entry.action)
        {
            ConfigManager::SetBoolVariable(entry.setting, action.checked);
            ConfigManager::SaveConfig();
        }
    // The other hand's page reloads the settings; this one already shows the change.
    SetDirty(!GetOwner()->IsPrimary(), true);
}
