// The exercise library's form of each exercise record. An object never names its type (the library's group
// does). Explanations and points are not in it except where a type says so; they live in module files only.
// A required member counts as missing when it is null or an empty array or object.
//   0 Menu            "version", "events" (objects of five strings; absent when there are none)
//   1 MultipleChoice  "version", "prompt", "type" (question type, 0 when absent), "options", "answer"
//   2 Controller      "version", "prompt", "buttons" (button numbers; absent when there are none)
//   3 Prompt, 7 Voice "version", "prompt"
//   4 MeshSelection   "version", "prompt", "project", "mesh", ["worldState": version > 2]
//   5 ToolSelection   "version", "prompt", "tool1", "tool2" (all four required)
//   6 LabelDragging   "version", "prompt", "project", "labels" (objects: "label", "pos" {x,y,z} or null, "size"
//                     or null, ["pos2" {x,y,z} or null: version > 3]), ["worldState": version > 2]
//   8 Survey          "version", "prompt", "options" (absent when there are none)
// "worldState" is the Base64 text of the snapshot's bytes (a narration index entry without its time).

#include <stdexcept>
#include <type_traits>
#include <vector>

#include <json/value.h>

#include "Media/LearningModules/LearningModule.h"
#include "Framework/Base64.h"

namespace
{
using namespace ExerciseRecords;

bool Missing(const Json::Value& object, const char* key)
{
    return !object.isMember(key) || object[key].empty();
}

// A snapshot member is absent also when it is an empty text: there is nothing to decode.
bool NoWorldState(const Json::Value& object)
{
    return Missing(object, "worldState") || (object["worldState"].isString() && object["worldState"].asString().empty());
}

std::string EncodeWorldState(const WorldStatePlus& entry)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    QVSerialisation::Write(file, entry);
    return Base64Encode(reinterpret_cast<const unsigned char*>(file.GetPointerConst()), uint32_t(file.GetSize()));
}

WorldStatePlus DecodeWorldState(const std::string& text)
{
    const std::string bytes = Base64Decode(text);
    QV::FileHandle file(new QV::MemoryFile(bytes.data(), bytes.size()), {});
    WorldStatePlus entry;
    QVSerialisation::Read(file, entry);
    return entry;
}

// Versions above 2 carry a snapshot; one stored without it reads, and then writes, as version 2.
void ReadWorldState(const Json::Value& object, int32_t& version, WorldStatePlus& entry)
{
    if (version <= 2)
        return;
    if (NoWorldState(object))
        version = 2;
    else
        entry = DecodeWorldState(object["worldState"].asString());
}

Json::Value Point(const glm::vec3& p)
{
    Json::Value point(Json::objectValue);
    point["x"] = p.x;
    point["y"] = p.y;
    point["z"] = p.z;
    return point;
}

glm::vec3 PointOf(const Json::Value& point)
{
    return {point["x"].asFloat(), point["y"].asFloat(), point["z"].asFloat()};
}

std::vector<std::string> TextsOf(const Json::Value& list)
{
    std::vector<std::string> texts;
    for (const Json::Value& text : list)
        texts.push_back(text.asString());
    return texts;
}

// [SECTION] The field tables

// How a member is checked before anything is read: Optional members read as their default when absent,
// Required ones reject the object when Missing, Present ones only when absent or null (an empty value is a value).
enum class Need
{
    Optional,
    Required,
    Present,
};

// One member of a record's object: written by `write`, read by `read` once every member's need is met.
template<class R> struct Field
{
    const char* key;
    Need need;
    void (*write)(const R& r, Json::Value& object, const char* key);
    void (*read)(R& r, const Json::Value& object, const char* key);
};

template<class M> struct MemberOf;
template<class C, class T> struct MemberOf<T C::*>
{
    using Record = C;
};

template<auto member> using RecordOf = typename MemberOf<decltype(member)>::Record;

template<auto member> Field<RecordOf<member>> Number(const char* key, Need need = Need::Optional)
{
    using R = RecordOf<member>;
    return {key, need, [](const R& r, Json::Value& v, const char* k) { v[k] = Json::Int(r.*member); },
            [](R& r, const Json::Value& v, const char* k) {
                r.*member = std::remove_reference_t<decltype(r.*member)>(v[k].asInt());
            }};
}

template<auto member> Field<RecordOf<member>> Text(const char* key, Need need = Need::Optional)
{
    using R = RecordOf<member>;
    return {key, need, [](const R& r, Json::Value& v, const char* k) { v[k] = r.*member; },
            [](R& r, const Json::Value& v, const char* k) { r.*member = v[k].asString(); }};
}

// A list of texts: absent when there are none.
template<auto member> Field<RecordOf<member>> Texts(const char* key, Need need = Need::Optional)
{
    using R = RecordOf<member>;
    return {key, need,
            [](const R& r, Json::Value& v, const char* k) {
                for (const std::string& text : r.*member)
                    v[k].append(text);
            },
            [](R& r, const Json::Value& v, const char* k) { r.*member = TextsOf(v[k]); }};
}

// The snapshot of versions above 2; read after the version, which it may lower to 2.
template<class R> Field<R> Snapshot()
{
    return {"worldState", Need::Optional,
            [](const R& r, Json::Value& v, const char* k) {
                if (r.version > 2)
                    v[k] = EncodeWorldState(r.worldState);
            },
            [](R& r, const Json::Value& v, const char*) { ReadWorldState(v, r.version, r.worldState); }};
}

void WriteEvents(const Menu& r, Json::Value& v, const char* key)
{
    for (const MenuEvent& e : r.events)
    {
        Json::Value event(Json::objectValue);
        event["action"] = e.action;
        event["argument"] = e.argument;
        event["checked"] = e.checked;
        event["pressed"] = e.pressed;
        event["prompt"] = e.prompt;
        v[key].append(event);
    }
}

void ReadEvents(Menu& r, const Json::Value& v, const char* key)
{
    r.events.clear();
    for (const Json::Value& e : v[key])
        r.events.push_back({e["action"].asString(), e["argument"].asString(), e["checked"].asString(),
                            e["pressed"].asString(), e["prompt"].asString()});
}

void WriteButtons(const Controller& r, Json::Value& v, const char* key)
{
    for (const ControllerButton& button : r.buttons)
        v[key].append(button.button);
}

void ReadButtons(Controller& r, const Json::Value& v, const char* key)
{
    r.buttons.clear();
    for (const Json::Value& button : v[key])
        r.buttons.push_back({k_controllerButtonExerciseVersion, button.asInt(), false});
}

void WriteLabels(const LabelDragging& r, Json::Value& v, const char* key)
{
    Json::Value labels(Json::arrayValue);
    for (size_t i = 0; i < r.labelTexts.size(); ++i)
    {
        Json::Value label(Json::objectValue);
        label["label"] = r.labelTexts[i];
        const bool target = i < r.labelPositions.size();
        label["pos"] = target ? Point(r.labelPositions[i]) : Json::Value();
        // A target always has a size; one the record lacks is written as the 0 that a null would read as.
        if (target)
            label["size"] = i < r.labelPositionSizes.size() ? r.labelPositionSizes[i] : 0.0f;
        else
            label["size"] = Json::Value();
        if (r.version > 3)
        {
            const glm::vec3* second = i < r.secondLabelPositions.size() ? &r.secondLabelPositions[i]
                                      : target                          ? &r.labelPositions[i]
                                                                        : nullptr;
            label["pos2"] = target && second ? Point(*second) : Json::Value();
        }
        labels.append(label);
    }
    v[key] = labels;
}

void ReadLabels(LabelDragging& r, const Json::Value& v, const char* key)
{
    // Targets keep their order, and so do distractors; a distractor listed between targets moves behind
    // them, as the texts hold the targets first.
    std::vector<std::string> targets, distractors;
    r.labelPositions.clear();
    r.labelPositionSizes.clear();
    r.secondLabelPositions.clear();
    for (const Json::Value& label : v[key])
    {
        if (label["pos"].isNull())
        {
            distractors.push_back(label["label"].asString());
            continue;
        }
        targets.push_back(label["label"].asString());
        const glm::vec3 position = PointOf(label["pos"]);
        r.labelPositions.push_back(position);
        r.labelPositionSizes.push_back(label["size"].asFloat());
        const bool hasSecond = r.version > 3 && !label["pos2"].isNull();
        r.secondLabelPositions.push_back(hasSecond ? PointOf(label["pos2"]) : position);
    }
    r.labelTexts = std::move(targets);
    r.labelTexts.insert(r.labelTexts.end(), distractors.begin(), distractors.end());
    r.possiblePoints = static_cast<int32_t>(r.labelPositions.size());
}

// Every type's members, in reading order (the version first: what follows may depend on it). A Voice exercise
// is read and written as the Prompt it derives from.
const std::vector<Field<Menu>>& Fields(const Menu&)
{
    static const std::vector<Field<Menu>> fields = {
        Number<&Menu::version>("version", Need::Required),
        {"events", Need::Required, &WriteEvents, &ReadEvents},
    };
    return fields;
}

const std::vector<Field<MultipleChoice>>& Fields(const MultipleChoice&)
{
    static const std::vector<Field<MultipleChoice>> fields = {
        Number<&MultipleChoice::version>("version", Need::Required),
        Text<&MultipleChoice::prompt>("prompt"),
        Number<&MultipleChoice::questionType>("type"),
        Texts<&MultipleChoice::options>("options", Need::Required),
        Text<&MultipleChoice::answer>("answer", Need::Required),
    };
    return fields;
}

const std::vector<Field<Controller>>& Fields(const Controller&)
{
    static const std::vector<Field<Controller>> fields = {
        Number<&Controller::version>("version", Need::Required),
        Text<&Controller::prompt>("prompt"),
        {"buttons", Need::Required, &WriteButtons, &ReadButtons},
    };
    return fields;
}

const std::vector<Field<Prompt>>& Fields(const Prompt&)
{
    static const std::vector<Field<Prompt>> fields = {
        Number<&Prompt::version>("version", Need::Required),
        Text<&Prompt::prompt>("prompt", Need::Required),
    };
    return fields;
}

const std::vector<Field<MeshSelection>>& Fields(const MeshSelection&)
{
    static const std::vector<Field<MeshSelection>> fields = {
        Number<&MeshSelection::version>("version", Need::Required),
        Text<&MeshSelection::prompt>("prompt"),
        Text<&MeshSelection::projectName>("project"),
        // An empty mesh name is a name; only a missing one rejects.
        Text<&MeshSelection::meshName>("mesh", Need::Present),
        Snapshot<MeshSelection>(),
    };
    return fields;
}

const std::vector<Field<ToolSelection>>& Fields(const ToolSelection&)
{
    static const std::vector<Field<ToolSelection>> fields = {
        Number<&ToolSelection::version>("version", Need::Required),
        Text<&ToolSelection::prompt>("prompt", Need::Required),
        Text<&ToolSelection::tool1>("tool1", Need::Required),
        Text<&ToolSelection::tool2>("tool2", Need::Required),
    };
    return fields;
}

const std::vector<Field<LabelDragging>>& Fields(const LabelDragging&)
{
    static const std::vector<Field<LabelDragging>> fields = {
        Number<&LabelDragging::version>("version", Need::Required),
        Text<&LabelDragging::prompt>("prompt"),
        Text<&LabelDragging::projectName>("project"),
        {"labels", Need::Required, &WriteLabels, &ReadLabels},
        Snapshot<LabelDragging>(),
    };
    return fields;
}

const std::vector<Field<Survey>>& Fields(const Survey&)
{
    static const std::vector<Field<Survey>> fields = {
        Number<&Survey::version>("version", Need::Required),
        Text<&Survey::prompt>("prompt"),
        Texts<&Survey::options>("options", Need::Required),
    };
    return fields;
}

bool Meets(const Json::Value& object, const char* key, Need need)
{
    switch (need)
    {
    case Need::Required:
        return !Missing(object, key);
    case Need::Present:
        return object.isMember(key) && !object[key].isNull();
    case Need::Optional:
        break;
    }
    return true;
}

// The record's type is the table's: a Voice exercise is passed as its Prompt.
template<class R> Json::Value ToJson(const std::type_identity_t<R>& r, const std::vector<Field<R>>& fields)
{
    Json::Value v(Json::objectValue);
    for (const Field<R>& field : fields)
        field.write(r, v, field.key);
    return v;
}

template<class R> bool FromJson(std::type_identity_t<R>& r, const Json::Value& v, const std::vector<Field<R>>& fields)
{
    for (const Field<R>& field : fields)
    {
        if (!Meets(v, field.key, field.need))
            return false;
    }
    for (const Field<R>& field : fields)
        field.read(r, v, field.key);
    return true;
}

} // namespace

Json::Value ExerciseRecord::GetAsJson() const
{
    return std::visit([](const auto& r) { return ToJson(r, Fields(r)); }, record);
}

bool ExerciseRecord::LoadFromJson(const Json::Value& value)
{
    // Members of an object that is not one read as null; a non-object has none.
    if (!value.isObject())
        return false;
    return std::visit([&value](auto& r) { return FromJson(r, value, Fields(r)); }, record);
}
