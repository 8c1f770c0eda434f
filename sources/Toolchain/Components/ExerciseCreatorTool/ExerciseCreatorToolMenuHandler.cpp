/*
 * Shows one hand's exercise page and turns its presses into calls on the exercise recorder. The
 * selected type lives in this handler, while the running state and the menus-dirty pair live in
 * the recorder that both pages share. OnGUIAction changes the selection or the recorder and raises
 * dirty flags; Update later finds its own hand's flag, calls Refresh and lowers it. Refresh writes
 * to the tree BuildMenu loaded last and does nothing before that.
 */
#include "Toolchain/Components/ExerciseCreatorTool/ExerciseCreatorToolMenuHandler.h"

#include <charconv>

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Framework/QVAssert.h"
#include "Toolchain/ExerciseRecorderControls.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolServices.h"

// The index ties this list to the descriptions below and to k_recordableExerciseTypes, so all
// three must keep one order: option 1 is "Label Dragging", the second description and type 6.
const std::array<std::string, 3> ExerciseCreatorToolMenuHandler::k_recordableExerciseTypeNames = {
    "Surface Selection", "Label Dragging", "Controller"};

const std::array<std::string, 3> ExerciseCreatorToolMenuHandler::k_recordableExerciseTypeDescriptions = {
    "<c#ffffff99>Select a surface which sudents will be<n>prompted to select. The question<n>will be completed "
    "once the student<n>has selected the correct surface.</c>",
    "<c#ffffff99>Place labels in the correct positions.<n>Students will be prompted to place<n>the labels in the "
    "corresponding slots.<n>Any unused labels will be available<n>to the students.</c>",
    "<c#ffffff99>Press one or more buttons on the<n>controller. Students will be prompted<n>to replicate the button "
    "presses.</c>"};

ExerciseCreatorToolMenuHandler::ExerciseCreatorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

ExerciseCreatorToolMenuHandler::~ExerciseCreatorToolMenuHandler() = default;

// Looked up at each use and never kept, because the owner, its services or the recorder may be
// absent; callers must test for null.
IExerciseRecorderControls* ExerciseCreatorToolMenuHandler::Recorder() const
{
    ToolServices* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetExerciseRecorder() : nullptr;
}

bool ExerciseCreatorToolMenuHandler::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

std::unique_ptr<QV::GUIElement> ExerciseCreatorToolMenuHandler::BuildMenu()
{
    // The caller receives the ownership; m_root only aliases the tree, so it is usable just as
    // long as the caller keeps the page.
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("ExerciseCreatorToolMenu.xml"));
    m_root = root.get();
    if (!m_root)
        return root;
    const int count = int(k_recordableExerciseTypeNames.size());
    if (auto* window = dynamic_cast<QV::GUIScrollWindow*>(m_root->GetElement("exercise_types_scrollwindow")))
    {
        // Three rows of 70 make a scroll length of 210, the same height the radio button gets
        // below, so content and scroll range agree.
        window->SetInternalLength(float(count) * k_rowHeight);
        window->SetScrollSpeed(k_scrollSpeed);
    }
    if (auto* types = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("exercise_type_radio_button")))
    {
        types->SetConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::pt, float(count) * k_rowHeight);
        types->SetOptions({count, 1}, m_selectedExerciseType,
                          std::vector<std::string>(k_recordableExerciseTypeNames.begin(),
                                                   k_recordableExerciseTypeNames.end()),
                          glm::vec4(-1.0f));
    }
    // A page may be built while a recording already runs, so the labels are set from the current
    // state before the page is handed over.
    Refresh();
    return root;
}

void ExerciseCreatorToolMenuHandler::Refresh()
{
    if (!m_root)
        return;
    const IExerciseRecorderControls* recorder = Recorder();
    if (auto* label = dynamic_cast<QV::GUILabel*>(m_root->GetElement("record_exercise_label")))
        label->SetText(recorder && recorder->IsRunning() ? "Cancel Recording" : "Record Question");
    if (auto* types = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement("exercise_type_radio_button")))
        types->SetSelected(m_selectedExerciseType);
    if (auto* description = dynamic_cast<QV::GUILabel*>(m_root->GetElement("question_type_description")))
    {
        const bool known = m_selectedExerciseType >= 0 &&
                           size_t(m_selectedExerciseType) < k_recordableExerciseTypeDescriptions.size();
        description->SetText(known ? k_recordableExerciseTypeDescriptions[size_t(m_selectedExerciseType)]
                                   : std::string());
    }
}

void ExerciseCreatorToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    IExerciseRecorderControls* recorder = Recorder();
    if (action.action == "select_exercise_type")
    {
        // The radio button sends its option's index; anything else (not a number, not one of the three types)
        // changes nothing.
        int32_t index = -1;
        const char* begin = action.argument.data();
        const char* end = begin + action.argument.size();
        const auto [at, error] = std::from_chars(begin, end, index);
        // "2" is accepted; an empty text, "2x" (parsing stops before the end), "-1" and "3" are
        // all refused.
        if (error != std::errc() || at != end || index < 0 || size_t(index) >= k_recordableExerciseTypes.size())
            return;
        m_selectedExerciseType = index;
        // The selection belongs to this page alone, so only this hand's flag is raised. Without a
        // recorder Update returns early and no flag exists, hence the direct Refresh.
        if (recorder)
            recorder->SetAreMenusDirty(IsPrimaryHand() ? std::pair<bool, bool>{true, false}
                                                       : std::pair<bool, bool>{false, true});
        else
            Refresh();
    }
    else if (action.action == "record_exercise")
    {
        if (!recorder)
            return;
        if (recorder->IsRunning())
            recorder->Stop();
        else if (m_selectedExerciseType >= 0 && size_t(m_selectedExerciseType) < k_recordableExerciseTypes.size())
        {
            // The controller exercise records the buttons of the secondary hand, whichever hand holds the page.
            const bool primary = m_selectedExerciseType == 2 ? false : IsPrimaryHand();
            recorder->RecordExercise(k_recordableExerciseTypes[size_t(m_selectedExerciseType)], primary);
        }
        else
            TSASSERT(false, "Invalid exercise type for recording");
        // Both pages show the record button's caption, so both must refresh after a start or a
        // stop.
        recorder->SetAreMenusDirty({true, true});
    }
}

void ExerciseCreatorToolMenuHandler::Update(float)
{
    IExerciseRecorderControls* recorder = Recorder();
    if (!recorder)
        return;
    // Only this hand's half is cleared and the other is written back as read: {true, true} becomes
    // {false, true} on the primary page, leaving the other page its own refresh.
    std::pair<bool, bool> dirty = recorder->GetAreMenusDirty();
    if (IsPrimaryHand() && dirty.first)
    {
        Refresh();
        dirty.first = false;
    }
    else if (!IsPrimaryHand() && dirty.second)
    {
        Refresh();
        dirty.second = false;
    }
    recorder->SetAreMenusDirty(dirty);
}
