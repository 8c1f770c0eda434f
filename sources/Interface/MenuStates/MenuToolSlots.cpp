// The hands' tool furniture: SetTool (tool bar buttons, indicators, the tool menu's name, icon and page), the
// reload of project-dependent tool menus, and the tool list (view 8): its grid of entries, which hand it posts
// for, the per-frame colouring and the shading of tools that cannot be used now.

#include <algorithm>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUIButton.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"

namespace
{
// Slot k, counted from 0, owns the elements numbered k + 1 in these three tables, so slot 2 is
// Tool3Button, Indicator3 and ToolListDropdownButton3.
constexpr const char* k_toolSlotButtons[3] = {"Tool1Button", "Tool2Button", "Tool3Button"};
constexpr const char* k_toolSlotIndicators[3] = {"Indicator1", "Indicator2", "Indicator3"};
constexpr const char* k_toolSlotDropdowns[3] = {"ToolListDropdownButton1", "ToolListDropdownButton2",
                                                "ToolListDropdownButton3"};
// The tool menus whose pages depend on the open project, in reload order.
constexpr const char* k_projectDependentTools[4] = {"SWCTool", "transformTool", "RoiTool", "MeshCorrectorTool"};
const glm::vec4 k_toolSlotIdleColour(0.7f, 0.7f, 0.7f, 1.0f);
const glm::vec4 k_toolListUnavailableIcon(0.3f, 0.3f, 0.3f, 1.0f);

// Tool-list grid: entries per row 2, 5, 7, 4, then the rest (rows start at indices 2, 7, 14 and 18).
int32_t ToolListWantedRow(size_t index)
{
    // The thresholds run from the highest down and the first match wins: index 13 fails 18 and 14,
    // passes 7 and lands in row 2.
    if (index >= 18)
        return 4;
    if (index >= 14)
        return 3;
    if (index >= 7)
        return 2;
    if (index >= 2)
        return 1;
    return 0;
}

void ToolSlotSetLabel(QV::GUIElement* element, const std::string& text)
{
    // A null element or one that is not a label fails the cast and is ignored, so callers can pass
    // a lookup result unchecked.
    if (auto* label = dynamic_cast<QV::GUILabel*>(element))
        label->SetText(text);
}

QV::GUIElement* ToolSlotFind(QV::GUIElement* root, const char* name)
{
    return root ? root->GetElement(name) : nullptr;
}

bool ToolListNamed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

// [SECTION] SetTool

void MenuStateMachine::SetTool(bool primary, const std::string& name)
{
    // This stands before the toolchain test, so the hand's radial view is hidden even when there
    // is no toolchain and nothing else happens.
    if (m_display)
        m_display->SetViewVisible(primary ? k_rightRadialView : k_leftRadialView, false);
    if (!m_toolchain)
        return;

    // The outgoing tool's page stops hearing events.
    const std::string outgoing = m_toolchain->GetHandToolName(primary);
    // The outgoing name is read before SetHandTool puts the new tool in the hand. When the same
    // tool is picked again, its own page is disabled here and enabled again once it has been
    // rebuilt below.
    if (!outgoing.empty())
        if (MenuToolPage page = m_toolchain->GetToolPage(primary, outgoing))
            page.actions->SetDisabled(true);

    QV::GUIElement* menu = primary ? m_rightToolmenu : m_leftToolmenu;
    QV::GUIElement* nameLabel = ToolSlotFind(menu, primary ? "ToolNameRight" : "ToolNameLeft");
    QV::GUIElement* icon = ToolSlotFind(menu, primary ? "ToolIconRight" : "ToolIconLeft");
    QV::GUIElement* content = ToolSlotFind(menu, primary ? "UserContentRight" : "UserContentLeft");

    MenuToolDisplay display;
    // An unknown name still gets the bar reset that follows, but returns before the name, icon,
    // radial menu and content are touched.
    const bool known = m_toolchain->SetHandTool(primary, name, display);
    const bool menuShown = m_display && m_display->IsViewVisible(primary ? k_rightToolmenuView : k_leftToolmenuView);

    QV::GUIElement* bar = primary ? m_rightToolbar : m_leftToolbar;
    const int32_t slot = m_toolchain->GetActiveSlot(primary);
    // All three slots go back to idle first, so the code need not know which slot was lit before;
    // only the active one is lit afterwards.
    for (int32_t k = 0; k < 3; ++k)
    {
        if (QV::GUIElement* button = ToolSlotFind(bar, k_toolSlotButtons[k]))
        {
            if (QV::GUIElement* buttonIcon = button->GetElement("Icon"))
                buttonIcon->SetColor(k_toolSlotIdleColour);
            if (QV::GUIElement* label = button->GetElement("ToolLabel"))
                label->SetVisible(false);
            button->SetSelected(false);
        }
        if (QV::GUIElement* indicator = ToolSlotFind(bar, k_toolSlotIndicators[k]))
            indicator->SetVisible(false);
    }
    // A slot outside 0 to 2 lights nothing. The indicator and the button's selected state exclude
    // each other: with the tool menu hidden the indicator shows, with it open the button is
    // selected instead.
    if (slot >= 0 && slot < 3)
        if (QV::GUIElement* indicator = ToolSlotFind(bar, k_toolSlotIndicators[slot]))
            indicator->SetVisible(!menuShown);
    if (!known)
        return;

    const glm::vec4 white = QV::GUILoader::GetInstance()->GetColorVariable("White");
    ToolSlotSetLabel(nameLabel, display.displayName);
    if (icon)
    {
        icon->SetPicture(display.icon);
        icon->SetColor(white);
    }
    if (QV::GUIElement* button = slot >= 0 && slot < 3 ? ToolSlotFind(bar, k_toolSlotButtons[slot]) : nullptr)
    {
        ToolSlotSetLabel(button->GetElement("Name"), display.displayName);
        if (QV::GUIElement* label = button->GetElement("ToolLabel"))
            label->SetVisible(true);
        if (QV::GUIElement* buttonIcon = button->GetElement("Icon"))
        {
            buttonIcon->SetPicture(display.icon);
            buttonIcon->SetColor(white);
        }
        if (menuShown)
            button->SetSelected(true);
    }

    // The counting, mesh-correcting and region tools hand their radial menus over now (the view stays hidden
    // until the touchpad opens it); no other tool publishes one here.
    if (QV::GUIElement* radial = m_toolchain->GetPickedToolRadialMenu(primary))
        SetRadialMenuRoot(radial, primary);

    if (!content)
        return;
    // The old content is unregistered while its children are still attached. The loop takes the
    // last child until none is left, because RemoveChild shrinks the list it reads, and hands each
    // one to DeleteLater instead of deleting it on the spot.
    content->UnregisterEvents();
    while (!content->GetChildren().empty())
        DeleteLater(content->RemoveChild(content->GetChildren().back()));

    // One bit per hand, so the two tool menus' events stay apart. Further bits are or-ed in below:
    // a primary page that wants wrist events but no menu page events listens on 8 | 32 = 40.
    const int64_t menuMask = primary ? 8 : 16;
    MenuToolPage page = m_toolchain->GetToolPage(primary, name);
    // No page, a page without a build function and a build that returns null all end the same way,
    // with the tool's description shown in place of a page.
    std::unique_ptr<QV::GUIElement> pageRoot = page && page.build ? page.build() : nullptr;
    if (pageRoot)
    {
        QV::GUIElement* pageElement = pageRoot.release();
        content->AddChild(pageElement);
        if (m_eventManager)
            pageElement->RegisterEvents(m_eventManager, menuMask);
        const int64_t listening =
            menuMask | (page.usesWristEvents ? 32 : 0) | (page.usesMenuPageEvents ? k_menuPageMask : 0);
        // The page's elements are registered under the hand's mask alone, while its handlers
        // subscribe with the wider one. The presses handler is optional; actions is used
        // unchecked, so a page that tests true and has a build function must supply it.
        if (m_eventManager)
        {
            m_eventManager->Subscribe<QV::BasicEvents::GUIAction>(page.actions, listening);
            if (page.presses)
                m_eventManager->Subscribe<QV::BasicEvents::GUIPress>(page.presses, listening);
        }
        page.actions->SetDisabled(false);
    }
    else
    {
        auto* description = new QV::GUILabel();
        if (TextEngine* text = QV::GUIServices::GetTextEngine())
            description->SetStyle(text->GetStyleIndex("Large"));
        description->SetText(display.description);
        // The layout flags the label hands to the text engine.
        description->SetAlignment(10);
        description->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.1f);
        description->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::abs, 0.15f);
        description->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 0.0f);
        description->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.0f);
        content->AddChild(description);
    }

    // Layout comes last because the content has just been replaced. Both menus are laid out
    // against the right tool menu's surface, and a surface without size skips the step.
    if (m_display)
    {
        const QV::GUISurface surface = m_display->GetSurface(k_rightToolmenuView);
        if (surface.width > 0 && surface.height > 0)
            for (QV::GUIElement* root : {m_rightToolmenu, m_leftToolmenu})
                if (root)
                    root->Layout(surface, 0.0f, false);
    }
}

// Clears the dropdown buttons on both bars, so the caller need not say which one opened the list.
void MenuStateMachine::ToolListClosed()
{
    for (QV::GUIElement* bar : {m_rightToolbar, m_leftToolbar})
        for (const char* name : k_toolSlotDropdowns)
            if (QV::GUIElement* dropdown = ToolSlotFind(bar, name))
                dropdown->SetSelected(false);
}

void MenuStateMachine::ReloadProjectDependentMenus(int32_t channelCount)
{
    ReloadWristMenu(channelCount, m_core && m_core->GetAttachedProject());
    if (!m_toolchain)
        return;
    // The four tools' pages are reloaded for both hands, held or not, before SetTool runs below.
    // SetTool then rebuilds the visible content from pages that already match the project.
    for (const char* tool : k_projectDependentTools)
        for (bool primary : {true, false})
            if (MenuToolPage page = m_toolchain->GetToolPage(primary, tool); page && page.reloadForProject)
                page.reloadForProject();
    const std::string right = m_toolchain->GetHandToolName(true);
    // An empty name means an empty hand, which has no page to rebuild.
    if (!right.empty())
        SetTool(true, right);
    const std::string left = m_toolchain->GetHandToolName(false);
    if (!left.empty())
        SetTool(false, left);
}

// [SECTION] tool list

void MenuStateMachine::BuildToolList()
{
    m_toolListContainer = ToolSlotFind(m_toolList, "ToolList");
    QV::GUIElement* templateEntry = ToolSlotFind(m_toolList, "ToolButtomTemplate");
    if (templateEntry)
    {
        templateEntry->UnregisterEvents();
        if (QV::GUIElement* parent = templateEntry->GetParent())
            parent->RemoveChild(templateEntry);
    }
    // The template has left its parent by now, so DeleteChildren cannot destroy it if it sat
    // inside the container. This pointer frees it on every return path, and each entry is a clone
    // of it. The container is emptied before the check below, so a missing template or toolchain
    // leaves an empty list.
    std::unique_ptr<QV::GUIElement> ownedTemplate(templateEntry);
    if (m_toolListContainer)
        m_toolListContainer->DeleteChildren();
    if (!m_toolListContainer || !ownedTemplate || !m_toolchain)
        return;

    const bool torchMode = m_core && m_core->GetTorchMode();
    const std::vector<std::string> names = m_toolchain->GetToolOrder();
    int32_t row = 0;
    int32_t column = 0;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string& toolName = names[i];
        const int32_t wanted = ToolListWantedRow(i);
        // The row follows the index, while the column counts the entries placed in that row. This
        // runs before the skip below, so a row starts at column 0 even when its first tool is left
        // out.
        if (wanted > row)
        {
            row = wanted;
            column = 0;
        }
        // The index advances over the tools left out, so the entries after them keep their places.
        if (!torchMode && (toolName == "BlockSelectorTool" || toolName == "AutoTrackingTool"))
            continue;
        MenuToolDisplay display;
        m_toolchain->GetToolDisplay(toolName, display);
        std::unique_ptr<QV::GUIElement> entry(ownedTemplate->CloneTree());

        std::string shownName = display.displayName;
        // These are positions in GetToolOrder, so reordering the tools means revising them, along
        // with index 25 and the row starts. The name test inside compares against the text after
        // the replacement, and so can match only at these positions.
        if (i == 12 || i == 19 || i == 20 || i == 23 || i == 24)
        {
            std::replace(shownName.begin(), shownName.end(), ' ', '\n');
            if (shownName == "Auto\nSegment")
                if (QV::GUIElement* label = entry->GetElement("ToolButtomLabel"))
                    label->SetConstraint(QV::ConstraintKind::bottom, QV::ConstraintUnit::pt, -15.0f);
        }
        // Constraints 2 and 3 of the template are the entry's vertical and horizontal offsets (points).
        if (entry->GetConstraintCount() >= 4)
        {
            // Index 25 has a fixed place outside the grid and takes no column.
            if (i == 25)
            {
                entry->SetConstraintValue(3, 65.0f);
                entry->SetConstraintValue(2, -125.0f);
            }
            else
            {
                // With nothing left out before it, index 9 is row 2, column 2: 2 * 129 + 65 = 323
                // across and 2 * 211 + 85 = 507 down.
                entry->SetConstraintValue(3, float(column) * 129.0f + 65.0f);
                entry->SetConstraintValue(2, float(row) * 211.0f + 85.0f);
                ++column;
            }
        }
        else if (i != 25)
        {
            ++column;
        }
        if (QV::GUIElement* icon = entry->GetElement("icon"))
            icon->SetPicture(display.icon);
        // The label breaks its lines with the text engine's mark-up; the entry keeps the name with newlines.
        std::string labelText;
        for (char c : shownName)
            labelText += c == '\n' ? std::string("<n>") : std::string(1, c);
        ToolSlotSetLabel(entry->GetElement("ToolButtomLabel"), labelText);
        // The shading code looks this name up, newlines included, among the unavailable tools. The
        // button's argument keeps the plain tool name, which RefreshToolListEntry compares with
        // the tool in the hand.
        entry->SetName(shownName);
        if (auto* button = dynamic_cast<QV::GUIButton*>(entry.get()))
        {
            // The action names no hand yet; SetToolListHand replaces it with the one ending in
            // primary or secondary, so it has to run after a build.
            button->SetAction("tool_list_buttom_action");
            button->SetArgument(toolName);
        }
        m_toolListContainer->AddChild(entry.release());
    }
    ShadeToolList();
    if (m_eventManager)
        m_toolListContainer->RegisterEvents(m_eventManager, 1024);
}

// Switching hands rewrites only each button's action and leaves its argument, the tool name,
// alone, so the list need not be rebuilt. The choice is stored even when there is no container.
void MenuStateMachine::SetToolListHand(bool primary)
{
    m_toolListEntriesPrimary = primary;
    if (!m_toolListContainer)
        return;
    const std::string action =
        std::string("tool_list_buttom_action_") + (primary ? "primary" : "secondary");
    for (QV::GUIElement* entry : m_toolListContainer->GetChildren())
        if (auto* button = dynamic_cast<QV::GUIButton*>(entry))
            button->SetAction(action);
}

void MenuStateMachine::ShadeUnavailableToolButton(QV::GUIElement* entry, const std::vector<std::string>& unavailable)
{
    if (!entry)
        return;
    // White is written back for available tools, so repeated calls also undo an earlier shading.
    entry->SetColor(ToolListNamed(unavailable, entry->GetName()) ? glm::vec4(0.25f, 0.25f, 0.25f, 1.0f)
                                                                  : glm::vec4(1.0f));
}

void MenuStateMachine::ShadeToolList()
{
    if (!m_toolchain || !m_toolListContainer)
        return;
    // The refresh comes first so that the list read next is current. One copy then serves all the
    // entries.
    m_toolchain->RefreshUnavailableTools();
    const std::vector<std::string> unavailable = m_toolchain->GetUnavailableTools();
    for (QV::GUIElement* entry : m_toolListContainer->GetChildren())
        ShadeUnavailableToolButton(entry, unavailable);
}

// Recolours one entry from the toolchain's present answers. It reads the unavailable tools without
// refreshing them, unlike ShadeToolList, and colours the icon where that method colours the entry
// itself.
void MenuStateMachine::RefreshToolListEntry(QV::GUIElement* entry)
{
    if (!entry || !m_toolchain)
        return;
    for (const char* name : {"RightToolLabel", "LeftToolLabel"})
        if (QV::GUIElement* label = entry->GetElement(name))
            label->SetVisible(false);
    QV::GUIElement* icon = entry->GetElement("icon");
    QV::GUILoader* loader = QV::GUILoader::GetInstance();
    if (icon)
        icon->SetColor(ToolListNamed(m_toolchain->GetUnavailableTools(), entry->GetName())
                           ? k_toolListUnavailableIcon
                           : loader->GetColorVariable("OffWhite"));
    entry->SetActive(entry->IsVisible());
    // The hand comes from the display, not from m_toolListEntriesPrimary; without a display it
    // counts as the secondary one.
    const bool listPrimary = m_display && m_display->GetIsToolListPrimary();
    const auto* button = dynamic_cast<const QV::GUIButton*>(entry);
    // This follows the availability colour and overrides it, so the tool held by the list's hand
    // shows the accent even when it is unavailable.
    if (icon && button && button->GetArgument() == m_toolchain->GetHandToolName(listPrimary))
        icon->SetColor(loader->GetColorVariable("Accent") * 1.5f);
}
