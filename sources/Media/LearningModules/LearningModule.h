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
// A snapshot is a narration index entry without its time (NarrationFile.h). A type outside 0..8 has no record
// that could be skipped, so a module holding one does not read (the bytes after it would not line up) and an
// entry of such a type without an exercise does not write.
//
// A module file (".tsa") is the module alone: nothing before the version, nothing after the last record.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Media/Narration/NarrationFile.h"
#include "Framework/QVSerialisation.h"
#include "TsApi.h"

namespace Json
{
class Value;
}

namespace ExerciseRecords
{

// The record versions that new exercises get (the first name keeps the spelling callers know it by).
inline constexpr int32_t k_mutipleChoiceExerciseVersion = 2;
inline constexpr int32_t k_LabelDraggingExerciseVersion = 4;
inline constexpr int32_t k_meshSelectionExerciseVersion = 3;
inline constexpr int32_t k_controllerButtonExerciseVersion = 1;
inline constexpr int32_t k_promptExerciseVersion = 1;
inline constexpr int32_t k_voiceExerciseVersion = 1;
inline constexpr int32_t k_learningModuleVersion = 1;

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
    NumberOfExerciseTypes = 9,
    Invalid = 2048,
};

// The display names of the types, by type number ("Menu", "Multiple Choice", ...): the group names of the
// exercise library file and the type cells of result reports.
TS_API const std::vector<std::string>& ExerciseTypeNames();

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
    enum QuestionType : int32_t
    {
        TrueFalse = 0,
        MultipleChoiceQuestion = 1,
        MultipleAnswer = 2,
    };

    int32_t version = k_mutipleChoiceExerciseVersion;
    std::string prompt;
    std::string explanation;
    std::vector<std::string> options;
    int32_t possiblePoints = 1;
    std::string answer;
    // Kept in the exercise library's form only; module files do not carry it.
    int32_t questionType = MultipleChoiceQuestion;
};

struct ControllerButton
{
    int32_t version = 1;
    int32_t button = 0;
    bool isTouched = false;
};

struct Controller
{
    int32_t version = k_controllerButtonExerciseVersion;
    std::string prompt;
    int32_t possiblePoints = 1;
    std::string explanation;
    std::vector<ControllerButton> buttons;
};

struct Prompt
{
    int32_t version = k_promptExerciseVersion;
    std::string prompt;
    std::string explanation;
    // A prompt scores nothing.
    int32_t possiblePoints = 0;
};

struct MeshSelection
{
    int32_t version = k_meshSelectionExerciseVersion;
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

// The texts hold the targets first (one per position), then the distractors; a target's point is its label.
struct LabelDragging
{
    int32_t version = k_LabelDraggingExerciseVersion;
    std::string prompt;
    std::string explanation;
    int32_t possiblePoints = 0;
    std::vector<std::string> labelTexts;
    std::vector<glm::vec3> labelPositions;
    std::vector<float> labelPositionSizes;
    std::string projectName;
    WorldStatePlus worldState;
    std::vector<glm::vec3> secondLabelPositions;
};

struct Voice : Prompt
{
    Voice() { possiblePoints = 1; }
};

struct Survey
{
    int32_t version = 1;
    std::string prompt;
    std::string explanation;
    std::vector<std::string> options;
    // A survey has no right answer.
    int32_t possiblePoints = 0;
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

    // The exercise library's form of the record (ExerciseJson.cpp): an object that does not name the type.
    Json::Value GetAsJson() const;
    // Fills the record from that form; false when a required member is missing, null or an empty array or
    // object (the record is then partly filled and should be dropped). A member of the wrong kind throws
    // Json::LogicError, a world state that does not decode std::runtime_error.
    bool LoadFromJson(const Json::Value& value);
};

class TS_API LearningModule
{
public:
    struct ExerciseInfo
    {
        int32_t version = ExerciseRecords::k_learningModuleVersion;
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
    // The distinct, non-empty supplemental image names of the exercises' snapshots, in ascending byte order.
    std::set<std::string> GetSupplementalFiles() const;
    // The multiple-choice exercises of the entries of that type, in module order (not owned).
    std::vector<ExerciseRecords::MultipleChoice*> GetMultipleChoiceExercises() const;

    // Replaces the file at `path` (a relative path is taken under the ProgramData root) with the module, so that a
    // crash or a full disk leaves the old file or the new one whole. Throws std::runtime_error naming the file when it is not written (the old file then stays),
    // and when an entry has neither an exercise nor a type with a record.
    void WriteFile(const boost::filesystem::path& path) const;
    // Writes "narration/<name>.tsa" under the ProgramData root as above and returns that relative path. The
    // name must be one plain file name (IsUsableFileName); another throws std::invalid_argument and writes
    // nothing.
    boost::filesystem::path WriteFile(const std::string& name) const;
    // Reads a module file (a relative path is taken under the ProgramData root). Throws std::runtime_error naming the file when it cannot be opened, ends inside a
    // record, holds an exercise type outside 0..8, or holds bytes after its last record.
    static LearningModule ReadFile(const boost::filesystem::path& path);
    // The module from its file's bytes, with the errors of ReadFile (`source` names the bytes in them).
    static LearningModule FromBytes(const std::string& bytes, const std::string& source);
    std::string ToBytes() const;
    // Whether a module name can be a file name: not empty, not "." or "..", no "/", "\", NUL or control
    // characters, at most 200 bytes.
    static bool IsUsableFileName(const std::string& name);

private:
    int32_t m_version = ExerciseRecords::k_learningModuleVersion;
    std::string m_name;
    std::vector<ExerciseInfo> m_exercises;
};

namespace QVSerialisation
{
TS_API void Write(Stream& stream, const LearningModule& module);
TS_API void Read(Stream& stream, LearningModule& module);
template<> struct EncodedSize<LearningModule> { static constexpr size_t k_min = 12; };
} // namespace QVSerialisation
