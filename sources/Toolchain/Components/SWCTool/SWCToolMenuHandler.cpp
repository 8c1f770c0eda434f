/*
 * Builds one hand's tracing page from its XML, fills it from the configuration, the project and
 * the tool's logic, and turns the page's named actions back into configuration writes and logic
 * calls. BuildMenu stores the root that the other methods search by element name, and a name that
 * is not found is passed over. OnGUIAction carries changes from the page outward, while Update
 * polls each frame for changes that arise elsewhere. The active tab is kept here, so it outlives a
 * single page and also decides which actions are accepted.
 */
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Components/SWCTool/SWCToolLogic.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// These tab tables are indexed by k_manualTab (0) and k_assistedTab (1), so all of them must keep
// the manual entry first.
const char* const k_swcTabButtons[2] = {"manualTab", "assistedTab"};
const char* const k_swcTabContents[2] = {"manualTabContent", "assistedTabContent"};
const char* const k_swcTabLabels[2] = {"ManualLabel", "AssistedLabel"};
const char* const k_swcTabTexts[2] = {"Manual", "Assisted"};
const char* const k_swcTabBoldTexts[2] = {"<b>Manual</b>", "<b>Assisted</b>"};
// The position in this list is the channel value kept in the configuration: 0 is "None" and 1 is
// "Ch. 1". A new entry therefore belongs at the end, or stored settings would point at another
// channel.
const std::vector<std::string> k_swcChannelNames = {"None", "Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
// SetControlsEnabled switches these together. They sit on both tabs, so the list is applied to the
// whole page and not just to the visible tab.
const char* const k_swcGatedControls[] = {"edit_node_type_checkbox", "sholl_analysis_checkbox", "knn_slider",
                                          "calculate_nodes", "clear_nodes", "linker_type_checkbox"};
// Height of one row in the type list. BuildMenu uses it for the list and for the scroll window
// around it, so the two lengths agree.
constexpr float k_swcTypeRowPoints = 70.0f;

std::string SwcTwoDecimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", double(value));
    return text;
}
} // namespace

SWCToolMenuHandler::SWCToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

void SWCToolMenuHandler::SetLabel(const char* name, const std::string& text) const
{
    // A dynamic_cast of null gives null, so a page that is not built, an unknown name and an
    // element of another kind all end here without effect.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void SWCToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

std::unique_ptr<QV::GUIElement> SWCToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("SWCToolMenu.xml"));
    // The root must be stored before anything below runs, because SetChecked, SetLabel and the
    // refresh methods find their elements through m_root. When loading gives nothing, m_root
    // becomes null too and those methods do nothing.
    m_root = root.get();
    if (!m_root)
        return root;
    const SWCToolLogic* logic = GetLogic();
    VoxelProject* project = GetCurrentProject();

    SetChecked("trace_cut_checkbox", ConfigManager::GetBoolVariable(HandKey("swcCutR", "swcCutL")));
    SetChecked("swctool_lockRadius", ConfigManager::GetBoolVariable(HandKey("lockRadiusR", "lockRadiusL")));
    // Without a logic or an open project this leaves the three mode boxes as the loaded page has
    // them.
    RefreshModeChecks();
    if (const CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr)
        SetChecked("show_counting_points_checkbox", points->GetShowCount());

    if (auto* channels = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("swc_channel_radio_button")))
    {
        // One option is added for "None" and the result is kept between 1 and the length of the
        // name list. Two channels give 3 options, no project gives 1, and six channels give 5
        // instead of 7, which keeps the iterator range below inside the list.
        const int count =
            std::clamp((project ? project->GetChannelCount() : 0) + 1, 1, int(k_swcChannelNames.size()));
        const std::vector<std::string> names(k_swcChannelNames.begin(), k_swcChannelNames.begin() + count);
        channels->SetOptions(glm::ivec2(1, count),
                             ConfigManager::GetIntVariable(HandKey("assistedTracingCh.R", "assistedTracingCh.L")),
                             names, glm::vec4(-1.0f));
        channels->SetVisible(true);
        channels->SetActive(true);
        // The width grows with the number of options so that each keeps the same share: 3 options
        // take 60.
        channels->SetConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::rel, 20.0f * float(count));
        channels->SetLabelPlacement(5);
    }
    const float patch = ConfigManager::GetFloatVariable(HandKey("patchSizeR", "patchSizeL"));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root->GetElement("patch_size_slider")))
        slider->SetValue(patch);
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root->GetElement("patch_size_value")))
        label->SetText(SwcTwoDecimals(patch));

    // OnGUIAction parses the same setting again and uses the row number as index, so the rows must
    // be added in exactly the order the parser returns.
    const std::vector<SwcType> types = ParseSwcTypes(ConfigManager::GetStringVariable("swcTypes"));
    std::vector<std::string> names;
    std::vector<glm::vec4> colours;
    // Row 0 is selected when there is no logic or its type is not in the list. If a type number
    // occurs twice, the last row with it wins.
    int selected = 0;
    for (size_t i = 0; i < types.size(); ++i)
    {
        names.push_back(types[i].name);
        // The factor is 1/255, so a colour component of 255 becomes 1.0.
        colours.push_back(GetVec4Color(types[i].number) * 0.003921569f);
        if (logic && types[i].number == logic->GetSwcType())
            selected = int(i);
    }
    // Three types give 210 points. An empty list gives 0.
    const float length = k_swcTypeRowPoints * float(types.size());
    if (auto* scroll = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement("swc_types_scrollwindow")))
    {
        scroll->SetInternalLength(length);
        scroll->SetScrollSpeed(0.3f);
    }
    if (auto* list = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("swc_color_radio_button")))
    {
        list->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, length);
        list->SetOptionsWithColors(glm::ivec2(int(types.size()), 1), selected, names, colours);
    }

    // Both tabs are hidden first and then the remembered one is shown, so a rebuilt page opens on
    // the tab used last. RefreshTab also applies the controls' activity, which a new page needs
    // even if m_controlsEnabled already has the right value, since Update acts only on a
    // difference.
    ResetTabs();
    SetLabel(k_swcTabLabels[m_activeTab], k_swcTabBoldTexts[m_activeTab]);
    RefreshTab();
    return root;
}

// Puts both tabs into the unselected state: transparent button, plain label, content hidden and
// inactive. It leaves m_activeTab alone, so callers must follow it with the bold label and
// RefreshTab to show a tab again.
void SWCToolMenuHandler::ResetTabs()
{
    for (int32_t tab = 0; tab < 2; ++tab)
    {
        if (QV::GUIElement* button = m_root ? m_root->GetElement(k_swcTabButtons[tab]) : nullptr)
            button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Transparent"));
        if (QV::GUIElement* content = m_root ? m_root->GetElement(k_swcTabContents[tab]) : nullptr)
        {
            content->SetVisible(false);
            content->SetActive(false);
        }
        SetLabel(k_swcTabLabels[tab], k_swcTabTexts[tab]);
    }
}

// The index goes into the tab tables unchecked, so only the two tab constants may be passed.
void SWCToolMenuHandler::SelectTab(int32_t tab)
{
    ResetTabs();
    SetLabel(k_swcTabLabels[tab], k_swcTabBoldTexts[tab]);
    // This has to be set before RefreshTab, which reads m_activeTab to know which button and
    // content to show.
    m_activeTab = tab;
    RefreshTab();
}

void SWCToolMenuHandler::RefreshTab()
{
    if (QV::GUIElement* button = m_root ? m_root->GetElement(k_swcTabButtons[m_activeTab]) : nullptr)
        button->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Background"));
    if (QV::GUIElement* content = m_root ? m_root->GetElement(k_swcTabContents[m_activeTab]) : nullptr)
    {
        content->SetVisible(true);
        content->SetActive(true);
    }
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    BaseProject* main = core ? core->GetProject() : nullptr;
    if (m_activeTab == k_assistedTab && main && main->GetSWCManager())
    {
        // The conversion drops the fraction, so a stored radius of 2.7 appears as 2 both in the
        // label and on the slider. The stored value itself is not changed.
        const int radius = int(main->GetSWCManager()->GetHelperGraphRadius());
        if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("knn_value") : nullptr))
            label->SetText(std::to_string(radius));
        if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("knn_slider") : nullptr))
            slider->SetValue(float(radius));
    }
    const SWCToolLogic* logic = GetLogic();
    // Applied without comparing to the last state, because the elements may belong to a page that
    // has just been built.
    SetControlsEnabled(!(logic && logic->IsCalculating()));
}

void SWCToolMenuHandler::SetControlsEnabled(bool enabled)
{
    // The state is recorded even when there is no page. Update compares against this field, so it
    // stops asking until the calculation starts or ends.
    m_controlsEnabled = enabled;
    if (!m_root)
        return;
    for (const char* name : k_swcGatedControls)
        if (QV::GUIElement* element = m_root->GetElement(name))
            element->SetActive(enabled);
}

void SWCToolMenuHandler::RefreshModeChecks()
{
    const SWCToolLogic* logic = GetLogic();
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // With any of these absent the boxes keep their present state instead of being cleared.
    if (!m_root || !logic || !core || !core->GetProject())
        return;
    const int mode = logic->GetMode();
    SetChecked("edit_node_type_checkbox", mode == SWCToolLogic::EditType);
    SetChecked("sholl_analysis_checkbox", mode == SWCToolLogic::Sholl);
    // LinkTrace counts as linking for the user, so the box stays ticked when the logic moves
    // between the two modes.
    SetChecked("linker_type_checkbox", mode == SWCToolLogic::Linking || mode == SWCToolLogic::LinkTrace);
}

void SWCToolMenuHandler::Update(float)
{
    for (int32_t tab = 0; tab < 2; ++tab)
        if (QV::GUIElement* button = m_root ? m_root->GetElement(k_swcTabButtons[tab]) : nullptr)
            button->SetColor(
                QV::GUILoader::GetInstance()->GetColorVariable(tab == m_activeTab ? "Background" : "Transparent"));
    // The job reports through the logic; the page follows on the frame thread.
    const SWCToolLogic* logic = GetLogic();
    const bool enabled = !(logic && logic->IsCalculating());
    // Acting only on a change avoids touching every gated control each frame.
    if (enabled != m_controlsEnabled)
        SetControlsEnabled(enabled);

    VoxelProject* project = GetCurrentProject();
    CountingPointManager* points = project ? project->GetCountingPointManager() : nullptr;
    if (!points)
        return;
    // The pair is a local copy. Clearing a flag here has no effect on the manager until
    // SetAreMenusDirty writes the pair back.
    auto [primaryDirty, secondaryDirty] = points->GetAreMenusDirty();
    const bool primary = GetOwner() && GetOwner()->IsPrimary();
    // A reference to this hand's half of the pair. The other half is written back as it was read,
    // so the other hand's page still sees its own flag and can update itself.
    bool& own = primary ? primaryDirty : secondaryDirty;
    if (!own)
        return;
    SetChecked("show_counting_points_checkbox", points->GetShowCount());
    own = false;
    points->SetAreMenusDirty({primaryDirty, secondaryDirty});
}

SWCToolLogic* SWCToolMenuHandler::GetLogic() const
{
    return GetOwner() ? GetOwner()->GetComponent<SWCToolLogic>() : nullptr;
}

const char* SWCToolMenuHandler::HandKey(const char* right, const char* left) const
{
    // Without an owner the left key is used. BuildMenu reads and OnGUIAction writes through this
    // same choice, so a page shows the values it changes.
    return GetOwner() && GetOwner()->IsPrimary() ? right : left;
}

std::optional<int> SWCToolMenuHandler::ParseInteger(const std::string& text)
{
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Rejects text without digits, trailing characters and values outside int: "12" gives 12,
    // while "", "12a" and "3000000000" give nothing. Both range tests are needed, because long is
    // 32 bits on some platforms, where only errno reports the overflow, and 64 bits on others.
    // Leading spaces pass, as strtol skips them.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

// Splits at semicolons and then at the first colon of each entry. "1:a;3:b:c" gives type 1 named
// "a" and type 3 named "b:c". The order of the text is kept and duplicates are not merged.
std::vector<SWCToolMenuHandler::SwcType> SWCToolMenuHandler::ParseSwcTypes(const std::string& text)
{
    std::vector<SwcType> types;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';'))
    {
        const size_t colon = entry.find(':');
        // Without a colon, find returns npos and substr takes the whole entry, so "5" is accepted
        // as type 5 with an empty name.
        const std::optional<int> number = ParseInteger(entry.substr(0, colon));
        if (!number)
        {
            // Empty entries, as from a doubled semicolon, are skipped silently. Other entries
            // without a valid number are reported.
            if (!entry.empty())
                Print(1, "Skeleton type entry \"%s\" has no type number; left out", entry.c_str());
            continue;
        }
        types.push_back({*number, colon == std::string::npos ? std::string() : entry.substr(colon + 1)});
    }
    return types;
}

// The tab buttons and the wrist action are handled whichever tab is open. The other names are
// compared only on the tab they belong to, so an action from the hidden tab is ignored, as is an
// unknown name.
void SWCToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    SWCToolLogic* logic = GetLogic();
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = GetCurrentProject();
    BaseProject* main = core ? core->GetProject() : nullptr;
    const std::string& name = action.action;

    if (name == "manualTab")
        SelectTab(k_manualTab);
    else if (name == "assistedTab")
        SelectTab(k_assistedTab);
    else if (name == "wrist_selection_action")
    {
        if (logic)
            logic->ResetHelperGraph();
    }
    else if (m_activeTab == k_manualTab)
    {
        if (name == "swctool_snapping")
        {
            // Zero is valid and means "None". Text that is no number or is negative is reported
            // and leaves the stored channel as it was.
            if (const std::optional<int> channel = ParseInteger(action.argument); channel && *channel >= 0)
                ConfigManager::SetIntVariable(HandKey("assistedTracingCh.R", "assistedTracingCh.L"), *channel);
            else
                Print(1, "Assisted tracing channel \"%s\" is not a channel number", action.argument.c_str());
        }
        else if (name == "swctool_cut")
            ConfigManager::SetBoolVariable(HandKey("swcCutR", "swcCutL"), action.checked);
        else if (name == "swc_patch_size")
        {
            // The label is written here as well, since Update does not follow the patch size.
            ConfigManager::SetFloatVariable(HandKey("patchSizeR", "patchSizeL"), action.value);
            if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("patch_size_value") : nullptr))
                label->SetText(SwcTwoDecimals(action.value));
        }
        else if (name == "swctool_lockRadius")
            ConfigManager::SetBoolVariable(HandKey("lockRadiusR", "lockRadiusL"), action.checked);
        else if (name == "select_swc_color")
        {
            const std::vector<SwcType> types = ParseSwcTypes(ConfigManager::GetStringVariable("swcTypes"));
            // The argument is a row number, not a type number. With the types "1:a;3:b", row 1
            // selects type 3. Rows outside the parsed list are ignored.
            const std::optional<int> index = ParseInteger(action.argument);
            if (logic && index && *index >= 0 && size_t(*index) < types.size())
                logic->SetSwcType(types[size_t(*index)].number);
        }
        else if (name == "edit_node_type" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::EditType : SWCToolLogic::Idle);
        else if (name == "sholl_analysis" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::Sholl : SWCToolLogic::Idle);
    }
    else if (m_activeTab == k_assistedTab)
    {
        if (name == "linker_type" && project && logic)
            logic->SetMode(action.checked ? SWCToolLogic::Linking : SWCToolLogic::Idle);
        else if (name == "show_counting_points" && project)
        {
            // Both hands' pages (this one included) follow at their next frame.
            if (CountingPointManager* points = project->GetCountingPointManager())
                points->SetShowCount(action.checked, {true, true});
        }
        else if (name == "calculate_nodes" && main && logic)
        {
            // The mode is read before the reset and the start of the job, so their effect on it
            // does not matter: if linking was on in either form, the mode ends as Linking. In
            // other modes nothing is set here.
            const int mode = logic->GetMode();
            logic->ResetHelperGraph();
            logic->StartHelperGraphJob();
            if (mode == SWCToolLogic::Linking || mode == SWCToolLogic::LinkTrace)
                logic->SetMode(SWCToolLogic::Linking);
        }
        else if (name == "set_knn_radius")
        {
            if (main && main->GetSWCManager())
            {
                // The radius is stored with its fraction while the label shows the whole part: 4.8
                // is kept and "4" is displayed.
                main->GetSWCManager()->SetHelperGraphRadius(action.value);
                if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("knn_value") : nullptr))
                    label->SetText(std::to_string(int(action.value)));
            }
            else if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("knn_slider") : nullptr))
                slider->SetValue(1.0f);
        }
        else if (name == "clear_nodes")
        {
            const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
            IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
            // Deletion needs the user's consent, so without a way to show the prompt nothing is
            // deleted.
            if (!notices)
                return;
            auto erase = [core, logic]
            {
                // The project is looked up when the callback runs and not when the prompt opens,
                // because another project may have been loaded in between, or none may be left.
                BaseProject* bound = core ? core->GetProject() : nullptr;
                if (!bound || !bound->GetSWCManager())
                    return;
                bound->GetSWCManager()->SetVisualizeHelperGraph(false);
                if (logic)
                    logic->ResetHelperGraph();
            };
            notices->ShowPrompt("All nodes will be deleted from the Tessaly project.", "Delete all nodes?", "Cancel",
                                "Delete", "", {}, erase, {});
        }
    }
}

void SWCToolMenuHandler::ReloadProjectDependent()
{
    // Both hands' keys are cleared whichever hand's handler runs, as a channel chosen for the
    // former project may not exist in the new one.
    ConfigManager::SetIntVariable("assistedTracingCh.L", 0);
    ConfigManager::SetIntVariable("assistedTracingCh.R", 0);
    if (SWCToolLogic* logic = GetLogic())
        logic->ResetHelperGraph();
}
