/*
 * Shows the hand's current landmark and the project's landmark settings on the menu page, and
 * carries out the page's actions. Data flows one way on display, from the landmark manager and the
 * sibling tool logic into named page elements, and back through the action handler, which changes
 * the records and then flags the pages that must redraw. A flagged page is rebuilt in its next
 * update. A page whose own control caused the change often flags just the other one. Prompts
 * answer later, so their callbacks look up the project again instead of keeping a manager.
 */
#include "Toolchain/Components/LandmarkTool/LandmarkToolMenuHandler.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Toolchain/ToolServices.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/LabelTool/LabelToolLogic.h"
#include "Toolchain/Components/LandmarkTool/LandmarkToolLogic.h"
#include "Toolchain/Components/MenuTextFit.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
using Selection = LandmarkManager::LandmarkSelection;

// Two decimals and an x: 1.5 gives "1.50x". A longer text is cut to the buffer, never written past
// it.
std::string Multiplier(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2fx", double(value));
    return text;
}

// The prompt's text box without the text engine's line-break markup.
std::string WithoutLineBreaks(std::string text)
{
    // Searches from the start after each removal, so a mark that forms when its neighbours close
    // up goes too: "<<n>n>" becomes "<n>" and then an empty text. Each pass shortens the text by
    // three characters, so the loop ends.
    for (size_t at = text.find("<n>"); at != std::string::npos; at = text.find("<n>"))
        text.erase(at, 3);
    return text;
}
} // namespace

LandmarkToolMenuHandler::LandmarkToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

LandmarkToolMenuHandler::~LandmarkToolMenuHandler() = default;

// The logic component on the same tool holds this hand's current landmark; the page keeps no
// selection of its own. Null without an owner or without that component.
LandmarkToolLogic* LandmarkToolMenuHandler::Logic() const
{
    return GetOwner() ? GetOwner()->GetComponent<LandmarkToolLogic>() : nullptr;
}

LandmarkManager* LandmarkToolMenuHandler::CurrentManager() const
{
    VoxelProject* project = GetCurrentProject();
    return project ? project->GetLandmarkManager() : nullptr;
}

bool LandmarkToolMenuHandler::IsPrimaryPage() const { return GetOwner() && GetOwner()->IsPrimary(); }

// For the primary page this is {true, false} and OtherDirty is {false, true}; for the second page
// the two swap.
std::pair<bool, bool> LandmarkToolMenuHandler::OwnDirty() const { return {IsPrimaryPage(), !IsPrimaryPage()}; }

std::pair<bool, bool> LandmarkToolMenuHandler::OtherDirty() const { return {!IsPrimaryPage(), IsPrimaryPage()}; }

// [SECTION] Element helpers

void LandmarkToolMenuHandler::SetLabel(const char* name, const std::string& text) const
{
    // The helpers here skip quietly when the page is not loaded yet, the element is missing or it
    // has another type, so a layout may leave elements out.
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root ? m_root->GetElement(name) : nullptr))
        label->SetText(text);
}

void LandmarkToolMenuHandler::SetChecked(const char* name, bool checked) const
{
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root ? m_root->GetElement(name) : nullptr))
        box->SetChecked(checked);
}

void LandmarkToolMenuHandler::ShowPanel(const char* name, bool shown) const
{
    // Visibility and activity are switched together, so a panel handled here cannot be hidden and
    // still active.
    if (QV::GUIElement* panel = m_root ? m_root->GetElement(name) : nullptr)
    {
        panel->SetVisible(shown);
        panel->SetActive(shown);
    }
}

// [SECTION] Page

std::unique_ptr<QV::GUIElement> LandmarkToolMenuHandler::LoadMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("LandmarkToolMenu.xml"));
    // Set before Refresh, which reaches the elements through it. The caller receives ownership, so
    // this plain pointer is valid only as long as the caller keeps the tree.
    m_root = root.get();
    Refresh();
    return root;
}

void LandmarkToolMenuHandler::Update(float)
{
    LandmarkManager* landmarks = CurrentManager();
    if (!landmarks)
        return;
    // Works on a copy of the pair and clears only this page's flag. The other flag is written back
    // as it was read, so the other hand's page still sees its request.
    std::pair<bool, bool> dirty = landmarks->GetAreMenusDirty();
    if (dirty.first && IsPrimaryPage())
    {
        Refresh();
        dirty.first = false;
    }
    else if (dirty.second && !IsPrimaryPage())
    {
        Refresh();
        dirty.second = false;
    }
    landmarks->SetAreMenusDirty(dirty);
}

void LandmarkToolMenuHandler::Refresh()
{
    const LandmarkManager* landmarks = CurrentManager();
    // With no project there are no values to show; the patch panel is hidden and the remaining
    // elements keep what they last showed.
    if (!landmarks)
    {
        ShowPanel("PatchDetailsPanel", false);
        return;
    }
    RefreshCurrentLandmark();
    SetChecked("check_showLandmarks", landmarks->GetShowLandmarks());
    SetChecked("check_showLandmarkLabels", landmarks->GetShowLandmarkLabels());
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("landmark_size_slider") : nullptr))
        slider->SetValue(landmarks->GetLandmarkSizeMultiplier());
    SetLabel("landmark_size_value", Multiplier(landmarks->GetLandmarkSizeMultiplier()));
    if (auto* slider = dynamic_cast<QV::GUISlider*>(m_root ? m_root->GetElement("label_size_slider") : nullptr))
        slider->SetValue(landmarks->GetLabelSizeMultiplier());
    SetLabel("label_size_value", Multiplier(landmarks->GetLabelSizeMultiplier()));
}

// Not a pure display step: it can also replace the hand's current landmark. Needs the logic
// component as well as the manager, and leaves the page alone if either is missing.
void LandmarkToolMenuHandler::RefreshCurrentLandmark()
{
    LandmarkManager* landmarks = CurrentManager();
    LandmarkToolLogic* logic = Logic();
    if (!landmarks || !logic)
        return;
    Selection current = logic->GetCurrentLandmark();
    // The held landmark may have been deleted, or belong to a project closed since. It is replaced
    // before its record is read below, by the one that follows an empty selection; that can again
    // be none.
    if (!landmarks->DoesLandmarkExist(current))
    {
        current = landmarks->GetNextLandmark(Selection());
        logic->SetCurrentLandmark(current);
    }
    QV::GUIElement* swatch = m_root ? m_root->GetElement("current_landmark_swatch") : nullptr;
    if (current.type == 2)
    {
        SetLabel("current_landmark_label", "No LM");
        if (swatch)
            swatch->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("White"));
        ShowPanel("current_landmark_hidden", true);
        ShowPanel("PatchDetailsPanel", false);
        return;
    }
    SetLabel("current_landmark_label", FitMenuText(current.GetLabel(), k_nameWidth, 0));
    // Colours are stored as 0 to 255 and the element takes 0 to 1, so (255, 128, 0) becomes about
    // (1, 0.5, 0), fully opaque.
    if (swatch)
        swatch->SetColor(glm::vec4(glm::vec3(current.GetColor()) / 255.0f, 1.0f));
    // The check box means hidden, the inverse of the stored flag; the toggle action inverts it
    // again when it writes.
    const bool hidden = !current.GetVisible();
    ShowPanel("current_landmark_hidden", hidden);
    SetChecked("landmark_visibility_checkbox", hidden);
    // The two panels exclude each other, so switching from a point to a patch has to hide one as
    // well as show the other.
    if (current.type == 0)
    {
        ShowPanel("PointDetailsPanel", true);
        SetChecked("check_multiplacement", current.point->isMultiPlacement);
        ShowPanel("PatchDetailsPanel", false);
    }
    else
    {
        ShowPanel("PatchDetailsPanel", true);
        // Shows the total per axis, while the page's grid buttons change only the extra points
        // that count towards it.
        SetLabel("xLabelValue", std::to_string(current.patch->TotalX()));
        SetLabel("yLabelValue", std::to_string(current.patch->TotalY()));
        ShowPanel("PointDetailsPanel", false);
    }
}

// [SECTION] Actions

void LandmarkToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& event)
{
    LandmarkManager* landmarks = CurrentManager();
    LandmarkToolLogic* logic = Logic();
    if (!landmarks || !logic)
        return;
    const std::string& action = event.action;
    // A copy taken before any action runs, so stepping below starts from the landmark that was
    // current when the event came in.
    const Selection current = logic->GetCurrentLandmark();
    if (action == "showLandmarks")
    {
        // This page's box already shows the new state, so only the other hand's page has to
        // redraw. The label box and the two sliders work the same way.
        landmarks->SetShowLandmarks(event.checked);
        landmarks->SetAreMenusDirty(OtherDirty());
    }
    else if (action == "showLandmarkLabels")
    {
        landmarks->SetShowLandmarkLabels(event.checked);
        landmarks->SetAreMenusDirty(OtherDirty());
    }
    else if (action == "clear_landmarks")
        ConfirmClear();
    else if (action == "delete_label")
    {
        landmarks->DeleteLandmark(event.argument);
        // Either hand may have had the deleted landmark as its current one, so both pages must
        // check their selection again.
        landmarks->SetAreMenusDirty({true, true});
    }
    else if (action == "landmark_size")
    {
        landmarks->SetLandmarkSizeMultiplier(event.value);
        // The number beside the slider is a separate element, and this page is not flagged for a
        // redraw, so it is written here directly.
        SetLabel("landmark_size_value", Multiplier(event.value));
        landmarks->SetAreMenusDirty(OtherDirty());
    }
    else if (action == "label_size")
    {
        landmarks->SetLabelSizeMultiplier(event.value);
        SetLabel("label_size_value", Multiplier(event.value));
        landmarks->SetAreMenusDirty(OtherDirty());
    }
    else if (action == "previous_landmark" || action == "next_landmark")
    {
        logic->SetCurrentLandmark(action == "next_landmark" ? landmarks->GetNextLandmark(current)
                                                            : landmarks->GetPreviousLandmark(current));
        // The current landmark belongs to one hand, so the other page has nothing to update.
        landmarks->SetAreMenusDirty(OwnDirty());
    }
    else if (action == "toggle_landmark_visibility")
    {
        // The selection above is const, so a copy is changed; it refers to the same landmark,
        // which is what takes the new visibility.
        Selection shown = current;
        shown.SetVisible(!event.checked);
        landmarks->SetAreMenusDirty({true, true});
    }
    else if (action == "multiplacement")
    {
        // Multi-placement exists only for points; with a patch or nothing selected the action is
        // ignored.
        if (current.type == 0)
        {
            current.point->isMultiPlacement = event.checked;
            landmarks->SaveLandmarkToDB(current.point);
            landmarks->SetAreMenusDirty(OtherDirty());
        }
    }
    else if (action == "previous_x")
        ChangeGrid(*landmarks, current, -1, 0);
    else if (action == "previous_y")
        ChangeGrid(*landmarks, current, 0, -1);
    else if (action == "next_x")
        ChangeGrid(*landmarks, current, 1, 0);
    else if (action == "next_y")
        ChangeGrid(*landmarks, current, 0, 1);
    else if (action == "set_landmark_color")
        OpenColorPicker();
    else if (action == "rename_landmark" || action == "edit_landmark_name")
        OpenRename();
    else if (action == "reset_landmark_name")
        ResetName(*landmarks, current);
}

// Steps one axis by one and passes the other with a step of 0. Results are held between 0 and
// k_largestExtraPoints, so pressing previous at 0 leaves 0. The grid is changed before it is
// saved, as the patch record is what gets written.
void LandmarkToolMenuHandler::ChangeGrid(LandmarkManager& landmarks, const Selection& current, int32_t dx,
                                         int32_t dy)
{
    if (current.type != 1)
        return;
    const LandmarkManager::PatchLandmarkPtr& patch = current.patch;
    landmarks.SetGridExtraPoints(patch, std::clamp(patch->extraPointsX + dx, 0, k_largestExtraPoints),
                                 std::clamp(patch->extraPointsY + dy, 0, k_largestExtraPoints));
    landmarks.SavePatchToDB(patch);
    landmarks.SetAreMenusDirty({true, true});
}

void LandmarkToolMenuHandler::ConfirmClear()
{
    const std::shared_ptr<Toolchain> chain = GetOwner() ? GetOwner()->GetOwner() : nullptr;
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    if (!notices)
        return;
    ToolServices* core = GetOwner()->GetCore();
    // The callback takes the services pointer and not the page, and looks the project up when the
    // user confirms. What is cleared is therefore the project current at that moment, and none if
    // it has been closed.
    notices->ShowPrompt("Are you sure you want to erase all placed landmarks?", "Erase all landmarks?", "Cancel",
                        "Erase", "", [] {},
                        [core]
                        {
                            VoxelProject* project = CurrentVoxelProject(core);
                            if (LandmarkManager* landmarks = project ? project->GetLandmarkManager() : nullptr)
                                landmarks->ClearPlacedLandmarks();
                        },
                        {});
}

void LandmarkToolMenuHandler::OpenColorPicker()
{
    ToolServices* core = GetOwner()->GetCore();
    // The landmark current when the user confirms is coloured, in the project then current.
    auto confirm = [this, core]
    {
        // Runs when the picker is confirmed, possibly long after it opened, so manager and logic
        // are fetched again. It uses this page's picker, so the page must still exist then.
        VoxelProject* project = CurrentVoxelProject(core);
        LandmarkManager* landmarks = project ? project->GetLandmarkManager() : nullptr;
        LandmarkToolLogic* logic = Logic();
        if (!landmarks || !logic)
            return;
        const Selection current = logic->GetCurrentLandmark();
        // Picked components from 0 to 1 become 0 to 255 with the fraction cut off: 0.5 gives
        // 127.5, stored as 127.
        const glm::ivec3 colour(m_colorPicker.GetPickedColor() * 255.0f);
        if (current.type == 0 && landmarks->DoesLandmarkExist(current))
        {
            current.point->color = colour;
            landmarks->SaveLandmarkToDB(current.point);
        }
        else if (current.type == 1 && landmarks->DoesLandmarkExist(current))
        {
            current.patch->color = colour;
            landmarks->SavePatchToDB(current.patch);
        }
        landmarks->SetAreMenusDirty({true, true});
    };
    // A prompt set on this page takes precedence over the menu state machine; with neither, no
    // picker opens.
    if (m_colorPrompt)
        m_colorPicker.Open(m_colorPrompt, confirm);
    else if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
        m_colorPicker.Open(menus, confirm);
}

void LandmarkToolMenuHandler::OpenRename()
{
    ToolServices* core = GetOwner()->GetCore();
    MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
    LandmarkToolLogic* logic = Logic();
    if (!menus || !logic)
        return;
    // Captured now, unlike in the colour picker: stepping to another landmark while the keyboard
    // is open must not redirect the typed name.
    const Selection held = logic->GetCurrentLandmark();
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    // The callback holds the toolchain weakly, so an open prompt does not keep it alive.
    std::weak_ptr<Toolchain> weakChain = chain;
    auto rename = [core, menus, held, weakChain]
    {
        VoxelProject* project = CurrentVoxelProject(core);
        LandmarkManager* landmarks = project ? project->GetLandmarkManager() : nullptr;
        QV::GUIElement* root = menus->GetPromptRoot();
        auto* box = dynamic_cast<QV::GUILabel*>(root ? root->GetElement("Textbox") : nullptr);
        // A landmark deleted (or a project closed) while the keyboard was open is not written back.
        if (!landmarks || !box || !landmarks->DoesLandmarkExist(held))
            return;
        // Typed names pass the same filter as dictated ones: they reach export files and store keys.
        const std::string text = RemoveForbiddenFileNameCharacters(WithoutLineBreaks(box->GetText()));
        // Markup was stripped before the character filter so that it could be matched whole. A
        // text left empty ends the rename without a message, as does success; only a refused name
        // goes on to the notice.
        if (text.empty() || landmarks->RenameLandmark(held, text))
            return;
        // If the toolchain has gone in the meantime, the refusal is simply not shown.
        const std::shared_ptr<Toolchain> owner = weakChain.lock();
        if (IToolNotices* notices = owner ? owner->GetNotices() : nullptr)
            notices->ShowLargeMessage(
                "Failed to rename landmark because another<n>landmark with the same name already exists.", 5000);
    };
    // The box is filled with the present name only once the prompt has opened, so the user edits
    // that name instead of starting from nothing.
    if (menus->ShowSetterPrompt("KeyboardPrompt.xml", [] {}, rename, nullptr, 1.5f))
        menus->UpdateSetterPromptParameter({held.GetLabel(), {}}, 4);
}

// Gives the landmark its default name, built from a prefix and its id. A point with id 3 tries
// "LM3", then "LM4" if that is refused, and so on until a name is accepted; a patch does the same
// with "PLM".
void LandmarkToolMenuHandler::ResetName(LandmarkManager& landmarks, const Selection& current)
{
    if (current.type == 2)
        return;
    const int64_t id = current.type == 0 ? current.point->id : current.patch->id;
    const char* prefix = current.type == 0 ? "LM" : "PLM";
    // The landmark's own number first; the next free one when another landmark has that name.
    for (int64_t n = id;; ++n)
        if (landmarks.RenameLandmark(current, prefix + std::to_string(n)))
            break;
    // Point and patch have separate save calls, and the type decides which of the two records is
    // set.
    if (current.type == 0)
        landmarks.SaveLandmarkToDB(current.point);
    else
        landmarks.SavePatchToDB(current.patch);
    // The other hand may have the same landmark selected, so both pages redraw.
    landmarks.SetAreMenusDirty({true, true});
}
