/*
 * Fills the drone director's page from the stored configuration and the studio controls, and
 * writes the user's changes back to both. LoadMenu sets the labels and sliders and marks the
 * script list dirty; Update builds the list later, takes in changes made elsewhere and refreshes
 * the two switches. OnGUIAction dispatches on the action name, and where the studio controls are
 * absent it still stores the settings. The page tree belongs to LoadMenu's caller, and m_root is a
 * borrowed pointer into it.
 */
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolMenuHandler.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Render/TextEngine/TextMarkup.h"
#include "Toolchain/Components/DroneDirectorTool/DroneDirectorToolLogic.h"
#include "Toolchain/Components/DroneDirectorTool/StudioCameraControls.h"
#include "Toolchain/Tool.h"

namespace
{
// The position in this array is the stored font index, so a larger index means a smaller font. A
// new size needs k_fontCount raised with it: a name too many does not compile, and a name too few
// leaves a null entry.
const char* const k_directorFontNames[DroneDirectorToolMenuHandler::k_fontCount] = {"Large", "Medium", "Regular",
                                                                                     "Small", "Smaller", "Smallest"};
// Value labels are drawn with the page's fixed number style; script names with the list's style.
constexpr int k_directorValueStyle = 4;
constexpr int k_directorScriptStyle = 1;

// The format must take exactly one double. Output beyond 47 characters is cut off, and the text is
// terminated in either case.
std::string DirectorFormatted(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

DroneDirectorToolMenuHandler::DroneDirectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // Loaded once and cloned for each row by RebuildScriptList.
    m_buttonTemplate.reset(QV::GUILoader::GetInstance()->LoadDOC("ScriptToolButtonTemplate.xml"));
    if (IStudioCameraControls* controls = Controls())
        m_selectedScript = controls->GetCurrentScriptName();
}

DroneDirectorToolMenuHandler::~DroneDirectorToolMenuHandler() = default;

IStudioCameraControls* DroneDirectorToolMenuHandler::Controls() const
{
    return GetOwner() ? DroneDirectorToolLogic::GetStudioControls(GetOwner()->GetCore()) : nullptr;
}

// Out-of-range values go to the nearest end: -1 becomes 0 and 6 becomes 5.
int DroneDirectorToolMenuHandler::ClampFontIndex(int index) { return std::clamp(index, 0, k_fontCount - 1); }

const char* DroneDirectorToolMenuHandler::FontName(int index) { return k_directorFontNames[ClampFontIndex(index)]; }

// [SECTION] Element helpers

void DroneDirectorToolMenuHandler::SetText(const char* name, const std::string& text, int style) const
{
    // dynamic_cast of a null pointer gives null, so an unloaded page and an element of another
    // type both end in the same quiet return.
    auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr);
    if (!label)
        return;
    // The default style of -1 takes the plain SetText path.
    if (style >= 0)
        label->SetTextAndFormat(text, style);
    else
        label->SetText(text);
}

void DroneDirectorToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

void DroneDirectorToolMenuHandler::SetSlider(const char* name, float value) const
{
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement(name) : nullptr))
        slider->SetValue(value);
}

void DroneDirectorToolMenuHandler::ShowFocus(IStudioCameraControls* controls) const
{
    // Without a studio camera the page names the camera's own start (the data).
    SetText("label_focus_name", !controls || controls->GetFocusMode() != 0 ? "Data" : "User");
}

// [SECTION] Page

std::unique_ptr<QV::GUIElement> DroneDirectorToolMenuHandler::LoadMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("DroneDirectorToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    IStudioCameraControls* controls = Controls();
    ShowFocus(controls);
    const float speed = ConfigManager::GetFloatVariable("scrollSpeed");
    // The speed is stored as a fraction and shown as a percentage: 0.25 gives "25%".
    SetText("scrollSpeedValue", DirectorFormatted("%.0f%%", double(speed) * 100.0), k_directorValueStyle);
    SetSlider("scrollSpeedSlider", speed);
    const float mirror = ConfigManager::GetFloatVariable("mirrorSize");
    SetText("mirrorSizeValue", DirectorFormatted("%.2f", double(mirror)), k_directorValueStyle);
    SetSlider("mirrorSizeSlider", mirror);
    SetChecked("check_enable_teleprompter", controls && controls->GetTeleprompterVisible());
    // A stored index outside the six sizes shows the nearest one.
    SetText("label_font_name", FontName(ConfigManager::GetIntVariable("teleprompterFontSize")));
    const bool single = ConfigManager::GetBoolVariable("SingleScript");
    SetChecked("toggle_single_script", single);
    // The stored setting wins over the state of the controls, which are called only when the two
    // differ.
    if (controls && single != controls->GetShowFullScript())
        controls->SetShowFullScript(single);
    m_scriptListDirty = true;
    return root;
}

void DroneDirectorToolMenuHandler::RebuildScriptList()
{
    auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement("scripts_scrollwindow") : nullptr);
    if (!window)
        return;
    // Events are unregistered while the rows still exist, before DeleteChildren removes them;
    // otherwise a registration could outlive its element.
    for (QV::GUIElement* child : window->GetChildren())
        child->UnregisterEvents();
    window->DeleteChildren();
    IStudioCameraControls* controls = Controls();
    const std::vector<std::string> names = controls ? controls->GetScriptNames() : std::vector<std::string>();
    // m_root is not null here, since the window was found through it.
    if (QV::GUIElement* hint = m_root->GetElement("default_text"))
        hint->SetVisible(names.empty());
    const glm::vec4 marked = QV::GUILoader::GetInstance()->GetColorVariable("Background");
    for (size_t i = 0; i < names.size(); ++i)
    {
        // With nothing selected yet, the last script is taken. This comes before the colour test
        // below so that its row is marked in the same pass, and an empty list leaves the selection
        // empty.
        if (m_selectedScript.empty())
            m_selectedScript = names.back();
        if (!m_buttonTemplate)
            break;
        QV::GUIElement* row = m_buttonTemplate->CloneTree();
        // Rows are placed by index: the third one, i = 2, starts at 170 pt.
        row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, k_scriptRowHeight * float(i));
        QV::GUIElement* button = row->GetElement("Button");
        if (auto* clickable = dynamic_cast<QV::GUIButton*>(button))
        {
            clickable->SetAction("selected_script");
            // The argument carries the raw name, because it comes back through OnGUIAction to
            // SetScript and is compared with the names here. Only the label gets the escaped form,
            // so markup characters in a name appear as text.
            clickable->SetArgument(names[i]);
        }
        if (auto* label = dynamic_cast<QV::GUILabel*>(row->GetElement("ButtonLabel")))
            label->SetTextAndFormat(QV::EscapeMarkup(names[i]), k_directorScriptStyle);
        if (button && names[i] == m_selectedScript)
            button->SetColor(marked);
        // Rows join the page's event registration as they are added.
        window->AddChild(row);
    }
    // Three scripts give 85 * 3 - 30 = 225.
    window->SetInternalLength(k_scriptRowHeight * float(names.size()) - 30.0f);
    window->SetSnapLength(k_scriptSnapLength);
}

void DroneDirectorToolMenuHandler::Update(float)
{
    if (!m_root)
        return;
    IStudioCameraControls* controls = Controls();
    if (controls)
    {
        std::pair<bool, bool> dirty = controls->GetAreMenusDirty();
        // mine refers into the local copy of the pair, so clearing it takes effect only through
        // SetAreMenusDirty below. Writing both values back keeps a mark meant for the other hand's
        // page.
        bool& mine = GetOwner()->IsPrimary() ? dirty.first : dirty.second;
        if (mine)
        {
            ShowFocus(controls);
            mine = false;
            m_scriptListDirty = true;
            controls->SetAreMenusDirty(dirty.first, dirty.second);
        }
    }
    // Several marks since the last update lead to a single rebuild.
    if (m_scriptListDirty)
    {
        RebuildScriptList();
        m_scriptListDirty = false;
    }
    // Read at each update, so switching through the trigger or the radial menu shows here without
    // a dirty mark.
    SetChecked("check_enable_teleprompter", controls && controls->GetTeleprompterVisible());
    SetChecked("toggle_drone_camera", controls && controls->GetIsDroneEnabled());
}

// [SECTION] Actions

void DroneDirectorToolMenuHandler::StepFont(int step)
{
    // The clamp follows the step: 5 + 1 stays 5, and a stored 9 stepped by -1 becomes 5. The
    // action "font_bigger" passes -1, as lower indices are larger fonts.
    const int index = ClampFontIndex(ConfigManager::GetIntVariable("teleprompterFontSize") + step);
    // The setter saves the configuration and calls its change callback.
    ConfigManager::SetIntVariable("teleprompterFontSize", index);
    SetText("label_font_name", FontName(index));
    // The reload comes after the new index has been stored.
    if (IStudioCameraControls* controls = Controls())
        controls->ReloadScript();
}

void DroneDirectorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    IStudioCameraControls* controls = Controls();
    const std::string& action = event.action;
    if (action == "swap_focus_mode")
    {
        if (!controls)
            return;
        // Any mode other than 0 goes to 0, the user; 0 goes to 1, the data.
        controls->SetFocusMode(controls->GetFocusMode() == 0 ? 1 : 0);
        ShowFocus(controls);
        // This page's label is already updated, so only the other hand's flag is raised; this
        // hand's flag keeps its value.
        std::pair<bool, bool> dirty = controls->GetAreMenusDirty();
        (GetOwner()->IsPrimary() ? dirty.second : dirty.first) = true;
        controls->SetAreMenusDirty(dirty.first, dirty.second);
    }
    else if (action == "selected_script")
    {
        if (controls)
            controls->SetScript(event.argument);
        m_selectedScript = event.argument;
        // Leaves the rebuild to Update, so the clicked row is not deleted while its own action is
        // being handled.
        m_scriptListDirty = true;
    }
    else if (action == "scrollSpeed")
    {
        SetText("scrollSpeedValue", DirectorFormatted("%.0f%%", double(event.value) * 100.0), k_directorValueStyle);
        SetSlider("scrollSpeedSlider", event.value);
        ConfigManager::SetFloatVariable("scrollSpeed", event.value);
        if (controls)
            controls->SetTeleprompterScrollSpeed(event.value);
    }
    else if (action == "toggleTeleprompter")
    {
        // Holds only until the next Update, which sets the box from the controls; without a
        // teleprompter the tick does not last unless they report it visible.
        SetChecked("check_enable_teleprompter", event.checked);
        if (controls && controls->HasTeleprompter())
            controls->SetTeleprompterVisible(event.checked);
    }
    else if (action == "font_bigger")
        StepFont(-1);
    else if (action == "font_smaller")
        StepFont(+1);
    else if (action == "singleScript")
    {
        if (controls && event.checked != controls->GetShowFullScript())
            controls->SetShowFullScript(event.checked);
        // Stored even without controls; LoadMenu passes the setting on when a page is next loaded
        // with them.
        ConfigManager::SetBoolVariable("SingleScript", event.checked);
    }
    else if (action == "droneToggle")
    {
        // The camera's current state is inverted and event.checked is not used; Update then sets
        // the box to match.
        if (controls)
            controls->SetDroneEnabled(!controls->GetIsDroneEnabled());
    }
    else if (action == "mirrorsize")
    {
        SetText("mirrorSizeValue", DirectorFormatted("%.2f", double(event.value)), k_directorValueStyle);
        SetSlider("mirrorSizeSlider", event.value);
        // The mirror size goes to the configuration alone and is not passed to the controls here.
        ConfigManager::SetFloatVariable("mirrorSize", event.value);
    }
}
