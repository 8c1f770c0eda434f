#pragma once

// Learning modules as stored: a module (version, name, exercise list) and the nine exercise records, as plain
// structures with one codec. The running exercises wrap these records; files and presentations carry them in
// the form below, and a module file (".tsa") holds one module in the same form.
//
// Module: i32 version, string name, i32 exercise count, then per exercise i32 entry version, i32 type and the
// record of that type (nothing for a type outside 0..8). Each record starts with its own i32 record version,
// which decides the fields that follow:
//   0 Menu            version, prompt, explanation, i32 points, events (i32 count, 5 strings each)
//   1 MultipleChoice  version, prompt, explanation, options, [points: version >= 2, else 1], answer
//   2 Controller      version, prompt, i32 points, explanation, buttons (i32 count, i32 version, i32 button,
//                     one byte isTouched)
//   3 Prompt, 7 Voice version, prompt, explanation, i32 points
//   4 MeshSelection   version, prompt, explanation, i32 points, mesh name, [project: >= 2], [snapshot: >= 3]
//   5 ToolSelection   version, prompt, tool1, tool2
//   6 LabelDragging   version, prompt, explanation, i32 points, texts, positions (i32 count, 3 f32 each), sizes
//                     (i32 count, f32 each), [project: >= 2], [snapshot: >= 3], [second positions: >= 4, else
//                     a copy of the positions]
//   8 Survey          version, prompt, explanation, options, i32 points
// A snapshot is a narration index entry without its time (NarrationFile.h).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "Narration/NarrationFile.h"
#include "QV/QVSerialisation.h"
#include "TsApi.h"

namespace ExerciseRecords
{

enum Types : int32_t
{
    MenuExercise = 0,
    MultipleChoiceExercise = 1,
    ControllerExercise = 2,
    PromptExercise = 3,
    MeshSelectionExercise = 4,
    ToolSelectionExercise = 5,
    LabelDraggingExercise = 6,
    VoiceExercise = 7,
    SurveyExercise = 8,
    Invalid = 2048,
};

using WorldStatePlus = NarrationFile::NarrationIndexEntry;

struct MenuEvent
{
    std::string action;
    std::string argument;
    std::string checked;
    std::string pressed;
    std::string prompt;
};

struct Menu
{
    int32_t version = 1;
    std::string prompt;
    std::string explanation;
    int32_t possiblePoints = 1;
    std::vector<MenuEvent> events;
};

struct MultipleChoice
{
    int32_t version = 2;
    std::string prompt;
    std::string explanation;
    std::vector<std::string> options;
    int32_t possiblePoints = 1;
    std::string answer;
};

struct ControllerButton
{
    int32_t version = 1;
    int32_t button = 0;
    bool isTouched = false;
};

struct Controller
{
    int32_t version = 1;
    std::string prompt;
    int32_t possiblePoints = 1;
    std::string explanation;
    std::vector<ControllerButton> buttons;
};

struct Prompt
{
    int32_t version = 1;
    std::string prompt;
    std::string explanation;
    int32_t possiblePoints = 1;
};

struct MeshSelection
{
    int32_t version = 3;
    std::string prompt;
    std::string explanation;
    int32_t possiblePoints = 1;
    std::string meshName;
    std::string projectName;
    WorldStatePlus worldState;
};

struct ToolSelection
{
    int32_t version = 1;
    std::string prompt;
    std::string tool1;
    std::string tool2;
};

struct LabelDragging
{
    int32_t version = 4;
    std::string prompt;
    std::string explanation;
    int32_t possiblePoints = 1;
    std::vector<std::string> labelTexts;
    std::vector<glm::vec3> labelPositions;
    std::vector<float> labelPositionSizes;
    std::string projectName;
    WorldStatePlus worldState;
    std::vector<glm::vec3> secondLabelPositions;
};

struct Voice : Prompt
{
};

struct Survey
{
    int32_t version = 1;
    std::string prompt;
    std::string explanation;
    std::vector<std::string> options;
    int32_t possiblePoints = 1;
};

// The alternative's index is the type number.
using Record =
    std::variant<Menu, MultipleChoice, Controller, Prompt, MeshSelection, ToolSelection, LabelDragging, Voice, Survey>;

} // namespace ExerciseRecords

// One exercise as stored, shared by the module entries that hold it.
struct TS_API ExerciseRecord
{
    ExerciseRecords::Record record;

    // An empty record of `type` at its current record version; null for a type outside 0..8.
    static std::shared_ptr<ExerciseRecord> Make(int32_t type);

    int32_t GetExerciseType() const { return static_cast<int32_t>(record.index()); }
    // Mesh-selection and label-dragging exercises work on a project and hold a snapshot.
    bool RequiresProject() const;
    bool ContainsWorldState() const { return RequiresProject(); }
    std::string GetProjectName() const;
    void SetProjectName(const std::string& name);
    // The snapshot of an exercise that holds one, else null.
    ExerciseRecords::WorldStatePlus* GetWorldStatePlus();
    const ExerciseRecords::WorldStatePlus* GetWorldStatePlus() const;
};

class TS_API LearningModule
{
public:
    struct ExerciseInfo
    {
        int32_t version = 1;
        int32_t type = ExerciseRecords::Invalid;
        std::shared_ptr<ExerciseRecord> exercise;
    };

    LearningModule() = default;
    explicit LearningModule(std::string name) : m_name(std::move(name)) {}

    int32_t GetVersion() const { return m_version; }
    void SetVersion(int32_t version) { m_version = version; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    // A copy of the list; the entries share their exercises with the module.
    std::vector<ExerciseInfo> GetExercises() const { return m_exercises; }
    const std::vector<ExerciseInfo>& Exercises() const { return m_exercises; }
    std::vector<ExerciseInfo>& Exercises() { return m_exercises; }
    void AddExercise(ExerciseInfo info) { m_exercises.push_back(std::move(info)); }
    // The distinct, non-empty project names that the exercises need, in ascending byte order.
    std::set<std::string> GetProjectNames() const;

private:
    int32_t m_version = 1;
    std::string m_name;
    std::vector<ExerciseInfo> m_exercises;
};

namespace QVSerialisation
{
TS_API void Write(Stream& stream, const LearningModule& module);
TS_API void Read(Stream& stream, LearningModule& module);
template<> struct EncodedSize<LearningModule> { static constexpr size_t k_min = 12; };
} // namespace QVSerialisation
