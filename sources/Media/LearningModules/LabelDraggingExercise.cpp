/*
 * Runs a label-dragging exercise from its record, with the project, labels and drawing reached
 * through the exercise services. Start opens the project and takes the label tool, but the scene
 * and labels are set up by the first Update that finds the project current. Later updates redraw
 * the markers and show or disable the Continue button. Complete scores the placed labels and keeps
 * them in m_placed, from which the detailed results and a repeated run are built. Complete and
 * Stop both clear the two preparation flags, so that the next run sets itself up again.
 */
#include "Media/LearningModules/LabelDraggingExercise.h"

#include <algorithm>
#include <variant>

#include "Media/LearningModules/ExerciseResults.h"

using namespace ExerciseRecords;

namespace Exercises
{
namespace
{
std::vector<PlacedLabel> AsPlaced(const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& labels)
{
    std::vector<PlacedLabel> placed;
    placed.reserve(labels.size());
    for (const LabelManagerRecords::PlacedLeaderLabelInfo& label : labels)
        placed.push_back({label.text, label.position});
    return placed;
}
} // namespace

// Needs a non-null m_record that holds a label-dragging record; std::get throws
// std::bad_variant_access for another type.
const LabelDragging& LabelDraggingExercise::Record() const { return std::get<LabelDragging>(m_record->record); }

float LabelDraggingExercise::RelativeScale() const
{
    // The cap keeps the reaches from growing on an enlarged project: a scale of 3 counts as 1 and
    // gives a marker reach of 0.01, while 0.5 gives 0.005.
    return std::min(m_services ? m_services->GetProjectRelativeScale() : 1.0f, 1.0f);
}

void LabelDraggingExercise::Init(IExerciseServices* services)
{
    IExercise::Init(services);
    // Unlike Record(), get_if tolerates a record of another type, and a missing record or missing
    // services leave the prompt as it is.
    if (auto* record = m_record ? std::get_if<LabelDragging>(&m_record->record) : nullptr; record && services)
        record->prompt = services->WordWrap(record->prompt, 1800, "Heading1");
}

void LabelDraggingExercise::Start()
{
    IExercise::Start();
    OpenExerciseProject();
    SetUpNavigationTools();
    TakeTaskTool("LabelTool");
    CreateContinueButton();
}

void LabelDraggingExercise::Update(float)
{
    if (!m_services || !IsProjectCurrent())
        return;
    const LabelDragging& record = Record();
    if (!m_prepared)
    {
        // Records below version 3 are stored without a snapshot, so there is no scene to apply.
        if (record.version > 2)
        {
            m_services->ApplyWorldState(record.worldState);
            m_meshStatePending = true;
        }
        m_prepared = true;
        // A copy is sorted, because the record's own order ties each target text to its position.
        // The record lists targets before distractors; the sorted list no longer shows which is
        // which.
        std::vector<std::string> texts = record.labelTexts;
        std::sort(texts.begin(), texts.end());
        if (m_placed.empty())
            m_services->LoadLabels(texts, {});
        else
        {
            // The placements of the run before come back; only the other names wait to be placed.
            std::vector<std::string> waiting;
            for (const std::string& text : texts)
                if (std::none_of(m_placed.begin(), m_placed.end(),
                                 [&text](const LabelManagerRecords::PlacedLeaderLabelInfo& label)
                                 { return label.text == text; }))
                    waiting.push_back(text);
            m_services->LoadLabels(waiting, m_placed);
        }
    }

    // Tried again on each update until the call reports success, since the meshes may not be there
    // when the state is applied.
    if (m_meshStatePending && m_services->ApplyWorldStateMeshes())
        m_meshStatePending = false;
    const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> placed = m_services->GetPlacedLabels();
    const float reach = RelativeScale() * 0.01f;
    for (size_t i = 0; i < record.labelPositions.size(); ++i)
    {
        const glm::vec3& position = record.labelPositions[i];
        // A place without a second position is its own anchor and gets no leader line.
        const glm::vec3& anchor = i < record.secondLabelPositions.size() ? record.secondLabelPositions[i] : position;
        const glm::vec3 w = m_services->ProjectToWorld(position);
        // Any label within reach takes the place, whatever its text, so a vanished marker does not
        // tell the learner that the label is right.
        const bool taken = std::any_of(placed.begin(), placed.end(),
                                       [&](const LabelManagerRecords::PlacedLeaderLabelInfo& label)
                                       { return glm::distance(w, m_services->ProjectToWorld(label.position)) < reach; });
        if (!taken)
            m_services->DrawSphere(w, reach, glm::u8vec4(100, 175, 100, 100));
        if (anchor != position)
        {
            const glm::vec3 w2 = m_services->ProjectToWorld(anchor);
            m_services->DrawLine(w, w2, 0.002f, glm::u8vec4(14, 12, 12, 255));
            m_services->DrawPoint(w2, 0.004f, glm::u8vec4(255, 255, 255, 255));
        }
    }
    // The counts must be equal: with three places, two or four placed labels disable the button
    // and three bring it up.
    if (placed.size() == record.labelPositions.size())
        PlaceContinueButton();
    else
        m_services->SetSceneButtonEnabled(k_continueGroup, false);
    ShowPrompt(GetPrompt());
}

std::string LabelDraggingExercise::GetTargetLabelAt(const glm::vec3& point) const
{
    // The name itself is not used; the call only tells whether a project is current.
    std::string current;
    if (!m_services || !m_services->GetCurrentProjectName(current))
        return {};
    return TargetLabelAt(Record(), point);
}

glm::vec3 LabelDraggingExercise::GetPositionCollision(const glm::vec3& point) const
{
    std::string current;
    if (!m_services || !m_services->GetCurrentProjectName(current))
        return point;
    const float reach = RelativeScale() * 0.04f;
    // Starting at the reach makes one strict comparison serve both limits. With a reach of 0.04,
    // distances of 0.05, 0.03 and 0.03 choose the second position.
    float best = reach;
    glm::vec3 found = point;
    for (const glm::vec3& position : Record().labelPositions)
    {
        const glm::vec3 w = m_services->ProjectToWorld(position);
        const float distance = glm::distance(w, point);
        if (distance < best)
        {
            best = distance;
            found = w;
        }
    }
    return found;
}

void LabelDraggingExercise::Complete()
{
    // Scored and the tools handed back first, so that whoever hears of the completion finds them as they will be.
    m_prepared = m_meshStatePending = false;
    HandBackTaskTool();
    std::string current;
    if (m_services && m_services->GetCurrentProjectName(current))
    {
        // The placements are taken before the labels are reloaded from the store, because both the
        // score and a repeated run depend on them.
        m_placed = m_services->GetPlacedLabels();
        // The count starts over, so completing a repeated run does not add to the points of the
        // run before.
        m_results.earnedPoints = 0;
        for (const LabelManagerRecords::PlacedLeaderLabelInfo& label : m_placed)
            if (label.text == GetTargetLabelAt(label.position))
                ++m_results.earnedPoints;
        m_services->LoadLabelsFromStore();
    }
    ClearExerciseObjects();
    IExercise::Complete();
}

// Leaves m_placed alone, so a run broken off does not lose the placements of an earlier completed
// one.
void LabelDraggingExercise::Stop()
{
    IExercise::Stop();
    m_prepared = m_meshStatePending = false;
    // An exercise that never started took neither the tools nor the labels.
    if (!GetIsStarted())
        return;
    HandBackTaskTool();
    std::string current;
    if (m_services && m_services->GetCurrentProjectName(current))
        m_services->LoadLabelsFromStore();
    ClearExerciseObjects();
}

std::string LabelDraggingExercise::GetDetailedResultsHeader() const
{
    // The qualification is needed: inside this class the plain name means the class, not the type
    // number.
    return DetailedResultsHeader(ExerciseRecords::LabelDraggingExercise);
}

std::string LabelDraggingExercise::GetDetailedResults(int questionNumber) const
{
    return LabelDraggingDetailedResults(Record(), m_results, AsPlaced(m_placed), questionNumber);
}

} // namespace Exercises
