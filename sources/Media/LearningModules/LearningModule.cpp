/*
 * Converts learning modules to and from their stored bytes, reads and writes them as files, and
 * answers questions about their exercises. One set of transfer functions serves both directions:
 * the stream's m_isReading decides whether a field is read or written, so the order of the calls
 * is the file format. For each entry the type number selects a variant alternative, and std::visit
 * then leads to the transfer function of that record. ReadFile goes through FromBytes and
 * WriteFile through ToBytes, so files and byte strings share the same codec.
 */
#include "Media/LearningModules/LearningModule.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include <boost/filesystem/operations.hpp>

#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
using namespace ExerciseRecords;

// Walks the alternatives of the variant until the index equals the type. For type 4 the indices 0
// to 3 fail and index 4 makes a MeshSelection; -1 or 9 runs past the last alternative and gives
// null. Reordering the variant would therefore change the meaning of stored type numbers, while an
// alternative added at the end is found without a change here.
template<size_t I> std::shared_ptr<ExerciseRecord> LearningModuleMakeAt(int32_t type)
{
    // This must be decided at compile time, because std::in_place_index with an index past the
    // last alternative does not compile.
    if constexpr (I < std::variant_size_v<Record>)
    {
        if (type == int32_t(I))
            return std::make_shared<ExerciseRecord>(ExerciseRecord{Record(std::in_place_index<I>)});
        return LearningModuleMakeAt<I + 1>(type);
    }
    else
        return nullptr;
}

// Reads or writes one value, by the stream's direction.
template<class T> void LearningModuleTransfer(QVSerialisation::Stream& stream, T& value)
{
    if (stream.m_isReading)
        QVSerialisation::Read(stream, value);
    else
        QVSerialisation::Write(stream, value);
}

// Chosen over the generic template because a non-template function wins on an equal match. This
// overload and the next must stay above LearningModuleTransferList: that template finds them by
// ordinary lookup where it is defined, and below it they would be passed over for the generic
// form.
void LearningModuleTransfer(QVSerialisation::Stream& stream, MenuEvent& event)
{
    LearningModuleTransfer(stream, event.action);
    LearningModuleTransfer(stream, event.argument);
    LearningModuleTransfer(stream, event.checked);
    LearningModuleTransfer(stream, event.pressed);
    LearningModuleTransfer(stream, event.prompt);
}

// The button's version is carried along but selects nothing; the three fields are transferred
// whatever it says.
void LearningModuleTransfer(QVSerialisation::Stream& stream, ControllerButton& button)
{
    LearningModuleTransfer(stream, button.version);
    LearningModuleTransfer(stream, button.button);
    LearningModuleTransfer(stream, button.isTouched);
}

// Lists of the records above, which the generic container forms do not know.
template<class T> void LearningModuleTransferList(QVSerialisation::Stream& stream, std::vector<T>& list,
                                                  size_t minEncodedSize)
{
    if (!stream.m_isReading)
    {
        QVSerialisation::WriteInt(stream, QVSerialisation::Detail::CountOf(list.size()));
        for (T& element : list)
            LearningModuleTransfer(stream, element);
        return;
    }
    int32_t count = 0;
    QVSerialisation::ReadInt(stream, count);
    // The count comes from the stream, so it passes through CheckedCount, together with the fewest
    // bytes an element can take, before memory is set aside for it.
    list.resize(QVSerialisation::Detail::CheckedCount(stream, count, minEncodedSize));
    for (T& element : list)
        LearningModuleTransfer(stream, element);
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, Menu& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.possiblePoints);
    // An event is five strings, and an empty string still takes its four-byte length, which makes
    // 20 bytes the least.
    LearningModuleTransferList(stream, r.events, 20);
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, MultipleChoice& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.options);
    // Version 1 has no place for the points, so such a record written with 5 points reads back
    // with 1. The answer follows in both versions.
    if (r.version >= 2)
        LearningModuleTransfer(stream, r.possiblePoints);
    else if (stream.m_isReading)
        r.possiblePoints = 1;
    LearningModuleTransfer(stream, r.answer);
}

// Here the points come before the explanation, unlike in the other records; swapping them to match
// would make stored modules unreadable.
void LearningModuleTransferRecord(QVSerialisation::Stream& stream, Controller& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.possiblePoints);
    LearningModuleTransfer(stream, r.explanation);
    // The smallest button is also its only size: two four-byte integers and one byte, 9 in all.
    LearningModuleTransferList(stream, r.buttons, 9);
}

// Also serves Voice, which derives from Prompt and has no overload of its own, so a field added
// here changes the stored form of both types.
void LearningModuleTransferRecord(QVSerialisation::Stream& stream, Prompt& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.possiblePoints);
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, MeshSelection& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.possiblePoints);
    LearningModuleTransfer(stream, r.meshName);
    // The conditions are cumulative: version 1 ends after the mesh name, version 2 adds the
    // project and version 3 the snapshot as well. Writing a version 1 record leaves out a project
    // name set on it.
    if (r.version >= 2)
        LearningModuleTransfer(stream, r.projectName);
    if (r.version >= 3)
        LearningModuleTransfer(stream, r.worldState);
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, ToolSelection& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.tool1);
    LearningModuleTransfer(stream, r.tool2);
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, LabelDragging& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.possiblePoints);
    LearningModuleTransfer(stream, r.labelTexts);
    LearningModuleTransfer(stream, r.labelPositions);
    LearningModuleTransfer(stream, r.labelPositionSizes);
    if (r.version >= 2)
        LearningModuleTransfer(stream, r.projectName);
    if (r.version >= 3)
        LearningModuleTransfer(stream, r.worldState);
    if (r.version >= 4)
        LearningModuleTransfer(stream, r.secondLabelPositions);
    else if (stream.m_isReading)
        r.secondLabelPositions = r.labelPositions;
}

void LearningModuleTransferRecord(QVSerialisation::Stream& stream, Survey& r)
{
    LearningModuleTransfer(stream, r.prompt);
    LearningModuleTransfer(stream, r.explanation);
    LearningModuleTransfer(stream, r.options);
    LearningModuleTransfer(stream, r.possiblePoints);
}

// The record version first, then the fields it selects.
void LearningModuleTransferExercise(QVSerialisation::Stream& stream, Record& record)
{
    std::visit(
        [&stream](auto& r) {
            // A freshly made record holds the version for new exercises, for example 2 for
            // multiple choice, so the stored version must replace it before any field is chosen by
            // it. The record keeps that version and is written back in the same form.
            LearningModuleTransfer(stream, r.version);
            LearningModuleTransferRecord(stream, r);
        },
        record);
}

} // namespace

std::shared_ptr<ExerciseRecord> ExerciseRecord::Make(int32_t type)
{
    return LearningModuleMakeAt<0>(type);
}

bool ExerciseRecord::RequiresProject() const
{
    // These two alternatives must agree with the ones tested in the project name and snapshot
    // accessors below, as callers use this answer to decide whether to ask for them.
    return std::holds_alternative<MeshSelection>(record) || std::holds_alternative<LabelDragging>(record);
}

std::string ExerciseRecord::GetProjectName() const
{
    if (const auto* mesh = std::get_if<MeshSelection>(&record))
        return mesh->projectName;
    if (const auto* labels = std::get_if<LabelDragging>(&record))
        return labels->projectName;
    return std::string();
}

// Records of other types have nowhere to keep the name and ignore it.
void ExerciseRecord::SetProjectName(const std::string& name)
{
    if (auto* mesh = std::get_if<MeshSelection>(&record))
        mesh->projectName = name;
    else if (auto* labels = std::get_if<LabelDragging>(&record))
        labels->projectName = name;
}

WorldStatePlus* ExerciseRecord::GetWorldStatePlus()
{
    if (auto* mesh = std::get_if<MeshSelection>(&record))
        return &mesh->worldState;
    if (auto* labels = std::get_if<LabelDragging>(&record))
        return &labels->worldState;
    return nullptr;
}

const WorldStatePlus* ExerciseRecord::GetWorldStatePlus() const
{
    // The cast is sound because the other overload changes nothing, and the result is handed out
    // as const again.
    return const_cast<ExerciseRecord*>(this)->GetWorldStatePlus();
}

const std::vector<std::string>& ExerciseRecords::ExerciseTypeNames()
{
    // The position in the list is the type number, so the order must follow the variant. The list
    // is built on the first call, and the returned reference stays valid afterwards.
    static const std::vector<std::string> names = {"Menu",           "Multiple Choice", "Controller",
                                                   "Prompt",         "Surface Selection", "Tool Selection",
                                                   "Label Dragging", "Voice",             "Survey"};
    return names;
}

std::string LearningModule::ToBytes() const
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, *this);
    // std::string needs a valid pointer even for no bytes, hence the "" in place of a null buffer.
    return std::string(file.GetPointerConst() ? file.GetPointerConst() : "", file.GetSize());
}

LearningModule LearningModule::FromBytes(const std::string& bytes, const std::string& source)
{
    QV::FileHandle file(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    if (!file.Valid())
        throw std::runtime_error(source + ": not enough memory to read the learning module");
    LearningModule module;
    try
    {
        // Any standard exception from the codec leaves as std::runtime_error with the source in
        // front, so callers have one type to catch. The partly read module is dropped with it.
        QVSerialisation::Read(file, module);
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error(source + ": the learning module does not read (" + error.what() + ")");
    }
    // Leftover bytes mean that the count and the contents disagree: a count of 2 followed by three
    // records would otherwise lose the third without a word.
    if (file.GetBytesLeft() != 0)
        throw std::runtime_error(source + ": the learning module is followed by " +
                                 std::to_string(file.GetBytesLeft()) + " bytes that belong to no exercise");
    return module;
}

LearningModule LearningModule::ReadFile(const boost::filesystem::path& given)
{
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(given, QV::Location::ProgramData);
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
        throw std::runtime_error(path.string() + ": the learning module file cannot be opened");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        throw std::runtime_error(path.string() + ": the learning module file cannot be read");
    return FromBytes(bytes, path.string());
}

void LearningModule::WriteFile(const boost::filesystem::path& given) const
{
    const boost::filesystem::path path = QV::FileSystem::GetAbsolutePath(given, QV::Location::ProgramData);
    // Encoded first, so that a module that cannot be written touches no file.
    const std::string bytes = ToBytes();
    if (!WriteFileAtomically(path, bytes))
        throw std::runtime_error(path.string() + ": the learning module was not written (the old file is kept)");
}

bool LearningModule::IsUsableFileName(const std::string& name)
{
    // The length is counted in bytes, not characters, and before ".tsa" is added.
    if (name.empty() || name.size() > 200 || name == "." || name == "..")
        return false;
    for (const char c : name)
    {
        // Where char is signed, a byte such as 0xC3 would be -61 and count as a control character;
        // the cast lets names with non-ASCII letters through.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

boost::filesystem::path LearningModule::WriteFile(const std::string& name) const
{
    if (!IsUsableFileName(name))
        throw std::invalid_argument("A learning module cannot be saved as \"" + name + "\": not a plain file name");
    const boost::filesystem::path relative = boost::filesystem::path("narration") / (name + ".tsa");
    boost::system::error_code error;
    // The error code form does not throw and its result is not looked at; if the folder is missing
    // afterwards, the write below fails and reports it.
    boost::filesystem::create_directories(
        QV::FileSystem::GetAbsolutePath(relative, QV::Location::ProgramData).parent_path(), error);
    // The argument is a path, so this selects the overload that writes to a path and does not call
    // itself.
    WriteFile(relative);
    // The relative path can be handed to ReadFile, which resolves it under the same root.
    return relative;
}

std::set<std::string> LearningModule::GetProjectNames() const
{
    std::set<std::string> names;
    for (const ExerciseInfo& info : m_exercises)
    {
        // Entries without an exercise are passed over, and the set removes repeated names.
        if (info.exercise && info.exercise->RequiresProject() && !info.exercise->GetProjectName().empty())
            names.insert(info.exercise->GetProjectName());
    }
    return names;
}

std::set<std::string> LearningModule::GetSupplementalFiles() const
{
    std::set<std::string> names;
    for (const ExerciseInfo& info : m_exercises)
    {
        const WorldStatePlus* snapshot = info.exercise ? info.exercise->GetWorldStatePlus() : nullptr;
        if (snapshot && !snapshot->state.GetSupplementalImageName().empty())
            names.insert(snapshot->state.GetSupplementalImageName());
    }
    return names;
}

// The pointers lead into the shared exercise records, so they allow changes even though the module
// is const here. They are valid only while an exercise is kept alive and its record holds the same
// alternative.
std::vector<MultipleChoice*> LearningModule::GetMultipleChoiceExercises() const
{
    std::vector<MultipleChoice*> exercises;
    for (const ExerciseInfo& info : m_exercises)
    {
        if (info.type == MultipleChoiceExercise && info.exercise)
        {
            // The type of an entry is a separate field and can differ from the record it holds, so
            // the record is asked too.
            if (auto* choice = std::get_if<MultipleChoice>(&info.exercise->record))
                exercises.push_back(choice);
        }
    }
    return exercises;
}

namespace QVSerialisation
{

void Write(Stream& stream, const LearningModule& module)
{
    WriteInt(stream, module.GetVersion());
    WriteString(stream, module.GetName());
    const auto& exercises = module.Exercises();
    WriteInt(stream, Detail::CountOf(exercises.size()));
    for (const LearningModule::ExerciseInfo& info : exercises)
    {
        WriteInt(stream, info.version);
        // An entry writes the type of the exercise it holds, so that the record that follows reads back.
        const int32_t type = info.exercise ? info.exercise->GetExerciseType() : info.type;
        WriteInt(stream, type);
        // An entry with a valid type but no exercise is written as an empty record of that type;
        // the entry itself stays without one.
        std::shared_ptr<ExerciseRecord> exercise = info.exercise ? info.exercise : ExerciseRecord::Make(type);
        TSASSERT_TEXT("false", exercise != nullptr, "Attempted to write invalid exercise type");
        // Without a record the bytes could not be read back (a reader cannot tell where the entry ends).
        if (!exercise)
            throw std::runtime_error("Attempted to write invalid exercise type " + std::to_string(type));
        // The record is only read here; the transfer takes it by reference for both directions.
        LearningModuleTransferExercise(stream, exercise->record);
    }
}

// Fills the module in place: its version and name are already replaced if a later entry is
// refused.
void Read(Stream& stream, LearningModule& module)
{
    int32_t version = 0;
    ReadInt(stream, version);
    module.SetVersion(version);
    std::string name;
    ReadString(stream, name);
    module.SetName(name);
    int32_t count = 0;
    ReadInt(stream, count);
    auto& exercises = module.Exercises();
    // Exercises held before the call are dropped, so the list holds only what the stream gives.
    exercises.clear();
    // 8 bytes cover an entry's version and type; its record takes more, so this is a lower bound.
    const size_t entries = Detail::CheckedCount(stream, count, 8);
    exercises.reserve(entries);
    // A module refused partway holds the entries read whole and no other (an entry without its exercise could not
    // be written again), for whoever keeps what was read.
    for (size_t i = 0; i < entries; ++i)
    {
        LearningModule::ExerciseInfo info;
        ReadInt(stream, info.version);
        ReadInt(stream, info.type);
        std::shared_ptr<ExerciseRecord> exercise = ExerciseRecord::Make(info.type);
        // The record's length is not stored, so nothing after an unknown type lines up: the module is refused
        // rather than read on as garbage or kept with an entry that has no exercise. A damaged file is no fault
        // of the program: no assertion, only the error, which whoever reads the file logs once with its name.
        if (!exercise)
            throw std::runtime_error("Attempted to read invalid exercise type " + std::to_string(info.type));
        // The exercise joins the entry, and the entry the list, only after this returns; an
        // exception on the way leaves the list at the entries before it.
        LearningModuleTransferExercise(stream, exercise->record);
        info.exercise = std::move(exercise);
        exercises.push_back(std::move(info));
    }
}

} // namespace QVSerialisation
