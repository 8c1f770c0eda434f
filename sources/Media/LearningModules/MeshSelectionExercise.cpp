/*
 * Runs a surface-picking task through flags that Update sets in turn and that Complete and Stop
 * clear. Once the project is current, Update resets the scene a single time, retries the mesh part
 * of the author's state until it is accepted, and, as soon as the meshes are loaded, copies the
 * tool's selection into m_selected. Complete scores that copy, so Update has to have run before
 * it.
 */
#include "Media/LearningModules/MeshSelectionExercise.h"

#include <variant>

#include "Media/LearningModules/ExerciseResults.h"

using namespace ExerciseRecords;

namespace Exercises
{

// Needs m_record to be set and to hold a MeshSelection: std::get throws for another type, which is
// why Init looks with get_if instead.
const MeshSelection& MeshSelectionExercise::Record() const { return std::get<MeshSelection>(m_record->record); }

void MeshSelectionExercise::Init(IExerciseServices* services)
{
    IExercise::Init(services);
    if (auto* record = m_record ? std::get_if<MeshSelection>(&m_record->record) : nullptr; record && services)
        record->prompt = services->WordWrap(record->prompt, 1800, "Heading1");
}

void MeshSelectionExercise::Start()
{
    IExercise::Start();
    OpenExerciseProject();
    SetUpNavigationTools();
    TakeTaskTool("MeshSelectorTool");
    CreateContinueButton();
}

void MeshSelectionExercise::Update(float)
{
    ShowPrompt(GetPrompt());
    if (!m_services || !IsProjectCurrent())
        return;
    if (!m_prepared)
    {
        m_prepared = true;
        // This leaves m_selected alone, because the selection is read back only after
        // m_meshesReady; the earlier choice survives until it is selected again below.
        m_services->SelectMesh("");
        if (Record().version > 2)
        {
            m_services->ApplyWorldState(Record().worldState);
            m_meshStatePending = true;
        }
    }
    if (m_meshStatePending && m_services->ApplyWorldStateMeshes())
        m_meshStatePending = false;
    if (!m_meshesReady && !m_services->AreMeshesLoading())
    {
        m_meshesReady = true;
        // The choice of a run completed before is shown again.
        m_services->SelectMesh(m_selected);
    }
    if (!m_meshesReady)
        return;
    std::string selected;
    if (m_services->GetSelectedMesh(selected))
    {
        m_selected = selected;
        PlaceContinueButton();
    }
    else
        m_selected.clear();
}

void MeshSelectionExercise::Complete()
{
    m_prepared = m_meshesReady = m_meshStatePending = false;
    m_results.earnedPoints = m_selected == Record().meshName ? Record().possiblePoints : 0;
    m_results.selectedAnswer = QuotedCell(m_selected);
    HandBackTaskTool();
    ClearExerciseObjects();
    IExercise::Complete();
}

void MeshSelectionExercise::Stop()
{
    IExercise::Stop();
    // Reset before the started check, so either way out lets the next run prepare afresh.
    m_prepared = m_meshesReady = m_meshStatePending = false;
    if (!GetIsStarted())
        return;
    HandBackTaskTool();
    ClearExerciseObjects();
}

} // namespace Exercises
