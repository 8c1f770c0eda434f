#pragma once

// The surface-selection exercise: the learner picks the named surface of the exercise's project with the mesh
// selector and confirms with the Continue button, shown while a surface is selected. The author's scene comes
// back when the project is current; once the meshes are loaded the learner's earlier choice (of a run completed
// before) is selected again. All or nothing: the selected name must equal the exercise's byte for byte.

#include <string>

#include "Media/LearningModules/Exercise.h"
#include "TsApi.h"

namespace Exercises
{

class TS_API MeshSelectionExercise final : public IExercise
{
public:
    using IExercise::IExercise;

    // Besides the base results, the prompt is replaced by its word-wrapped form.
    void Init(IExerciseServices* services) override;
    void Start() override;
    void Update(float dt) override;
    void Complete() override;
    void Stop() override;

    std::string GetMeshName() const { return Record().meshName; }
    const std::string& GetSelectedMeshName() const { return m_selected; }
    bool IsPrepared() const { return m_prepared; }
    bool AreMeshesReady() const { return m_meshesReady; }

private:
    const ExerciseRecords::MeshSelection& Record() const;

    bool m_prepared = false;
    // The applied state's mesh transforms and opacities wait for the meshes.
    bool m_meshStatePending = false;
    bool m_meshesReady = false;
    std::string m_selected;
};

} // namespace Exercises
