/*
 * Fills and serves the tool menu that lists every mesh tag with an opacity slider, plus one row
 * for the global opacity. BuildMenu loads the layout and BuildTagList creates the rows from the
 * mesh manager; slider and radio events arrive in OnGUIAction, which writes to the manager and
 * lets the mesh set recompute its opacities. The menus of the two hands stay in step through a
 * pair of dirty flags in the manager: one handler raises the other's flag, and that handler's
 * Update refreshes its rows and lowers it. The slider drag state is static and therefore shared by
 * both hands.
 */
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolMenuHandler.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Render/GUI/GUISlider.h"
#include "Framework/QVAssert.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
constexpr const char* k_selectorMenuFile = "MeshSelectorToolMenu.xml";
constexpr const char* k_selectorRowFile = "MeshSelectorItemTemplate.xml";
constexpr const char* k_selectorRadio = "mesh_opacity_radio_button";
constexpr const char* k_selectorScroll = "mesh_tags_scrollwindow";
constexpr const char* k_selectorBackground = "mesh_selector_background";
constexpr const char* k_selectorTagsBackground = "mesh_tags_background";
// Given to each row when it is built. It is how rebuilding, refreshing and dragging tell list rows
// from other children of the scroll window.
constexpr const char* k_selectorRowName = "item_root";

// Expects a value from 0 to 100, not a fraction, and rounds it to a whole number: 45.0 gives
// "45%". Callers that hold an opacity multiply by 100 first.
std::string SelectorPercent(float percent)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f%%", double(percent));
    return text;
}

glm::vec4 SelectorColour(const char* variable) { return QV::GUILoader::GetInstance()->GetColorVariable(variable); }

// The rows of the list: every tag with its opacity (in name order), then the global row.
std::map<std::string, float> SelectorRows(const MeshManager& manager)
{
    std::map<std::string, float> rows = manager.GetTagOpacities();
    // The global row shares the map with the tags under the key k_allSurfaces, so a tag of exactly
    // that name would be replaced by it.
    rows[MeshSelectorToolMenuHandler::k_allSurfaces] = manager.GetGlobalOpacity();
    return rows;
}

// A row's visible label is also its identity: refreshing and dragging look the tag up by this
// text, so it must stay the unaltered tag. A row without the label yields an empty string.
std::string SelectorRowTag(QV::GUIElement& row)
{
    const auto* label = dynamic_cast<QV::GUILabel*>(row.GetElement("tag_name"));
    return label ? label->GetText() : std::string();
}
} // namespace

// Static because both handlers switch the same display views; the saved visibilities belong to the
// drag in progress.
bool MeshSelectorToolMenuHandler::s_dragging = false;
std::array<bool, MeshSelectorToolMenuHandler::k_viewCount> MeshSelectorToolMenuHandler::s_savedViewVisibility{};

MeshSelectorToolMenuHandler::MeshSelectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

MeshSelectorToolMenuHandler::~MeshSelectorToolMenuHandler() = default;

bool MeshSelectorToolMenuHandler::IsRightHand() const { return !GetOwner() || GetOwner()->IsPrimary(); }

std::unique_ptr<QV::GUIElement> MeshSelectorToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC(k_selectorMenuFile));
    // Only a plain pointer is kept, while the caller receives ownership of the tree. The other
    // methods may use m_root only as long as the caller keeps that tree alive.
    m_root = root.get();
    if (!m_root)
        return root;
    // Option 0 is the lowest tag opacity and option 1 the highest, the same order in which
    // OnGUIAction reads the chosen option.
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement(k_selectorRadio)))
        radio->SetOptions(glm::ivec2(2, 1), ConfigManager::GetBoolVariable("useHighestMeshTagOpacity") ? 1 : 0,
                          {"Use Lowest Tag Opacity", "Use Highest Tag Opacity"}, SelectorColour("AccentSolid"));
    if (GetCurrentProject())
        BuildTagList();
    return root;
}

void MeshSelectorToolMenuHandler::BuildTagList()
{
    auto* scroll = dynamic_cast<QV::GUIScrollWindow*>(m_root ? m_root->GetElement(k_selectorScroll) : nullptr);
    if (!scroll)
        return;
    // Iterates over a copy, because RemoveChild changes the window's own list during the loop.
    const std::vector<QV::GUIElement*> children = scroll->GetChildren();
    for (QV::GUIElement* child : children)
        if (child && child->GetName() == k_selectorRowName)
        {
            // Events are unregistered before the row is deleted, so that no event can reach a
            // destroyed element. RemoveChild hands the row back and the delete frees it.
            child->UnregisterEvents();
            delete scroll->RemoveChild(child);
        }
    const VoxelProject* project = GetCurrentProject();
    const MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
    {
        scroll->SetInternalLength(0.0f);
        return;
    }
    const std::map<std::string, float> rows = SelectorRows(*manager);
    const size_t count = rows.size();
    // Counting starts at 1, so the first tag lies one row height down and the slot at the top
    // stays free for the global row, which gets no constraint here and does not advance the
    // counter.
    int i = 1;
    for (const auto& [tag, opacity] : rows)
    {
        QV::GUIElement* row = QV::GUILoader::GetInstance()->LoadDOC(k_selectorRowFile);
        if (!row)
        {
            Print(1, "The mesh selector's list row \"%s\" cannot be loaded\n", k_selectorRowFile);
            // Every row comes from the same template, so there is no point in trying the remaining
            // ones.
            break;
        }
        row->SetName(k_selectorRowName);
        const bool global = tag == k_allSurfaces;
        if (auto* number = dynamic_cast<QV::GUILabel*>(row->GetElement("tag_number")))
            number->SetText(global ? "" : "(" + std::to_string(i) + "/" + std::to_string(count) + ")");
        if (auto* name = dynamic_cast<QV::GUILabel*>(row->GetElement("tag_name")))
            name->SetText(tag);
        if (QV::GUIElement* value = row->GetElement("opacity_value"))
        {
            if (auto* label = dynamic_cast<QV::GUILabel*>(value))
                label->SetText(SelectorPercent(opacity * 100.0f));
            // The generic name is made unique per tag, so that OnGUIAction can find the value
            // label from the menu root with nothing but the slider's argument. The lookup by the
            // generic name has to come before this.
            value->SetName("opacity_value_" + tag);
        }
        if (auto* slider = dynamic_cast<QV::GUISlider*>(row->GetElement("mesh_tag_opacity_slider")))
        {
            slider->SetValue(opacity * 100.0f);
            // The tag returns as the argument of the slider's action and tells OnGUIAction which
            // opacity to change.
            slider->SetArgument(tag);
        }
        if (!global)
        {
            row->SetConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::pt, float(i) * k_rowHeight);
            ++i;
        }
        if (QV::EventManager* events = scroll->GetEventManager())
            row->RegisterEvents(events, IsRightHand() ? 8 : 16);
        scroll->AddChild(row);
    }
    scroll->SetScrollSpeed(0.3f);
    scroll->SetSnapLength(k_rowHeight);
    // The count includes the global row: three tags give four row heights.
    scroll->SetInternalLength(float(count) * k_rowHeight);
    if (QV::GUIElement* background = m_root->GetElement(k_selectorBackground))
        if (QV::GUIElement* tags = background->GetElement(k_selectorTagsBackground))
            tags->ShowOnlyChild(k_selectorScroll, false, SelectorColour("FaintBackground"));
}

// Updates the existing rows in place, without adding or removing any; a changed set of tags needs
// BuildTagList.
void MeshSelectorToolMenuHandler::RefreshTagList()
{
    VoxelProject* project = GetCurrentProject();
    const MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    const std::map<std::string, float> rows = SelectorRows(*manager);
    if (QV::GUIElement* scroll = m_root ? m_root->GetElement(k_selectorScroll) : nullptr)
        for (QV::GUIElement* row : scroll->GetChildren())
        {
            if (!row || row->GetName() != k_selectorRowName)
                continue;
            const std::string tag = SelectorRowTag(*row);
            const auto found = rows.find(tag);
            // A row whose tag the manager no longer knows shows 0%.
            const float value = found != rows.end() ? found->second : 0.0f;
            if (auto* slider = dynamic_cast<QV::GUISlider*>(row->GetElement("mesh_tag_opacity_slider")))
                slider->SetValue(value * 100.0f);
            if (auto* label = dynamic_cast<QV::GUILabel*>(row->GetElement("opacity_value_" + tag)))
                label->SetText(SelectorPercent(value * 100.0f));
        }
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->RefreshOpacities();
}

void MeshSelectorToolMenuHandler::MarkOtherMenuDirty() const
{
    const VoxelProject* project = GetCurrentProject();
    // The arguments are the primary and the secondary flag. From the right hand this sets (false,
    // true), from the left (true, false), so the caller's own flag is lowered as well: its rows
    // already show the change.
    if (MeshManager* manager = project ? project->GetMeshManager() : nullptr)
        manager->SetMenusDirty(!IsRightHand(), IsRightHand());
}

void MeshSelectorToolMenuHandler::RefreshWorldStateKeyFrame() const
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr)
        keyFrames->RefreshWorldStateKeyFrame();
}

void MeshSelectorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    VoxelProject* project = GetCurrentProject();
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    if (action.action == "mesh_tag_opacity")
    {
        if (!manager)
            return;
        // Runs on every slider event; adjusting is true during the drag and false on the last
        // event, which brings the hidden parts back.
        SetSliderDragging(action.argument, action.adjusting);
        if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement("opacity_value_" + action.argument)
                                                             : nullptr))
            label->SetText(SelectorPercent(action.value));
        // The slider works in percent, the manager in fractions: 45 becomes 0.45. For a tag, the
        // last argument is true only once the drag has ended.
        if (action.argument != k_allSurfaces)
            manager->SetTagOpacity(action.argument, action.value * 0.01f, !action.adjusting);
        else
            manager->SetGlobalOpacity(action.value * 0.01f);
        if (set)
            set->RefreshOpacities();
        // The other hand's menu and the key frame are updated only with the final value, not for
        // each step of a drag.
        if (!action.adjusting)
        {
            MarkOtherMenuDirty();
            RefreshWorldStateKeyFrame();
        }
    }
    else if (action.action == "opacity_precedence")
    {
        int32_t option = 0;
        const char* end = action.argument.data() + action.argument.size();
        const auto [at, error] = std::from_chars(action.argument.data(), end, option);
        // The whole argument has to be a number: an empty text fails to parse, and "1x" stops
        // before the end. Either way the setting stays unchanged.
        if (error != std::errc() || at != end)
        {
            Print(1, "Unexpected tag opacity rule \"%s\"\n", action.argument.c_str());
            return;
        }
        const bool highest = option > 0;
        ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", highest);
        const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
        // The rule is also passed to the multiplayer client, if there is one, in addition to the
        // local setting.
        if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
            client->UpdateUseHighestTagOpacity(highest);
        if (set)
            set->RefreshOpacities();
        MarkOtherMenuDirty();
    }
    else if (action.action == "wrist_selection_action")
        BuildTagList();
    else if (action.action == "opacities")
    {
        if (!manager)
            return;
        // The argument "0" makes all surfaces transparent; any other argument makes them opaque.
        // The global opacity and every tag get the same value.
        const float x = action.argument == "0" ? 0.0f : 1.0f;
        manager->SetGlobalOpacity(x);
        for (const auto& [tag, opacity] : manager->GetTagOpacities())
            manager->SetTagOpacity(tag, x, true);
        if (set)
            set->RefreshOpacities();
        RefreshTagList();
        RefreshWorldStateKeyFrame();
    }
}

void MeshSelectorToolMenuHandler::Update(float)
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
    {
        // The flag limits the clearing to the first frame without a project; it is lowered again
        // as soon as a project is present.
        if (!m_clearedWithoutProject)
        {
            BuildTagList();
            m_clearedWithoutProject = true;
        }
        return;
    }
    m_clearedWithoutProject = false;
    MeshManager* manager = project->GetMeshManager();
    if (!manager)
        return;
    // The pair is a local copy and mine refers to this hand's half of it, so lowering it takes
    // effect only through SetMenusDirty below. The other half is written back as it was read.
    auto [primary, secondary] = manager->GetMenusDirty();
    bool& mine = IsRightHand() ? primary : secondary;
    // Without a built menu the flag stays raised, so the refresh is made up for once the menu
    // exists.
    if (!mine || !m_root)
        return;
    RefreshTagList();
    mine = false;
    manager->SetMenusDirty(primary, secondary);
}

// Isolates the dragged row: on each level from the tool menu's root down to the list, only the
// child that leads to the row is kept while dragging, and the same calls with false end that
// state.
void MeshSelectorToolMenuHandler::SetSliderDragging(const std::string& tag, bool dragging)
{
    const ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const bool right = IsRightHand();
    const char* side = right ? "ContentRight" : "ContentLeft";
    const char* user = right ? "UserContentRight" : "UserContentLeft";
    const MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    if (QV::GUIElement* root = menus ? menus->GetToolMenuRoot(right) : nullptr)
    {
        root->ShowOnlyChild("Background", dragging, glm::vec4(0.0f));
        if (QV::GUIElement* background = root->GetElement("Background"))
            background->ShowOnlyChild(side, dragging, SelectorColour("Background"));
        if (QV::GUIElement* content = root->GetElement(side))
            content->ShowOnlyChild(user, dragging, glm::vec4(0.0f));
    }
    if (m_root)
    {
        auto* scroll = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement(k_selectorScroll));
        if (scroll)
            scroll->SetDragging(dragging);
        if (QV::GUIElement* background = m_root->GetElement(k_selectorBackground))
            background->ShowOnlyChild(k_selectorTagsBackground, dragging, glm::vec4(0.0f));
        if (QV::GUIElement* tags = m_root->GetElement(k_selectorTagsBackground))
            tags->ShowOnlyChild(k_selectorScroll, dragging, SelectorColour("FaintBackground"));
        if (scroll)
            for (QV::GUIElement* row : scroll->GetChildren())
                if (row && row->GetName() == k_selectorRowName)
                    row->SetVisible(!dragging || SelectorRowTag(*row) == tag);
    }
    // A drag sends many events, but the views are switched only when the state changes. Without
    // this return the second event would save the views as already hidden, and the end of the drag
    // would leave them hidden.
    if (dragging == s_dragging)
        return;
    s_dragging = dragging;
    VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr;
    if (!display)
        return;
    // The one view this hand's drag leaves alone: index 4 for the right hand, 5 for the left. It
    // is neither saved nor restored.
    const int32_t kept = right ? 4 : 5;
    for (int32_t view = 0; view < k_viewCount; ++view)
    {
        if (view == kept)
            continue;
        if (dragging)
        {
            s_savedViewVisibility[size_t(view)] = display->IsViewVisible(view);
            display->SetViewVisible(view, false);
        }
        else
            display->SetViewVisible(view, s_savedViewVisibility[size_t(view)]);
    }
}
