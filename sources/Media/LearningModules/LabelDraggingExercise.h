#pragma once

// The label-dragging exercise: the learner drags named labels to their places on the exercise's project. The
// author's scene comes back when the project is current; markers show the places not yet taken, a leader line
// leads to a place's anchor, the label tool snaps a label put down near a place onto it, and the Continue button
// shows once as many labels are placed as there are places. Each label on the place of its own text earns a
// point. A run completed before offers the learner's earlier placements again.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Media/LearningModules/Exercise.h"
#include "TsApi.h"

// A running label-dragging exercise as the label tool asks it.
class TS_API ILabelDraggingExercise
{
public:
    virtual ~ILabelDraggingExercise() = default;
    // The world position of the exercise's target that a label put down at `point` (world space) snaps to, or
    // `point` itself when no target is in reach.
    virtual glm::vec3 GetPositionCollision(const glm::vec3& point) const = 0;
};

namespace Exercises
{

class TS_API LabelDraggingExercise final : public IExercise, public ILabelDraggingExercise
{
public:
    using IExercise::IExercise;

    // Besides the base results, the prompt is replaced by its word-wrapped form.
    void Init(IExerciseServices* services) override;
    void Start() override;
    void Update(float dt) override;
    void Complete() override;
    void Stop() override;
    std::string GetDetailedResultsHeader() const override;
    std::string GetDetailedResults(int questionNumber) const override;

    // The first target nearer than the snapping reach (min(relative scale, 1) * 0.04) and nearer than any
    // before it; `point` without a current project or a target in reach.
    glm::vec3 GetPositionCollision(const glm::vec3& point) const override;
    // The text of the target nearest to the object-space point among those nearer than 1.0; "" without a
    // current project or such a target.
    std::string GetTargetLabelAt(const glm::vec3& point) const;
    // The learner's placements taken when the exercise completed (empty before).
    const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& GetPlacedLabels() const { return m_placed; }
    bool IsPrepared() const { return m_prepared; }

private:
    const ExerciseRecords::LabelDragging& Record() const;
    float RelativeScale() const;

    std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> m_placed;
    bool m_prepared = false;
    // The applied state's mesh transforms and opacities wait for the meshes.
    bool m_meshStatePending = false;
};

} // namespace Exercises
