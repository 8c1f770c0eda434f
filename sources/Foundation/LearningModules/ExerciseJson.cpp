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

#include <json/value.h>

#include "Foundation/LearningModules/LearningModule.h"
#include "QV/Base64.h"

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

Json::Value ToJson(const Menu& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    for (const MenuEvent& e : r.events)
    {
        Json::Value event(Json::objectValue);
        event["action"] = e.action;
        event["argument"] = e.argument;
        event["checked"] = e.checked;
        event["pressed"] = e.pressed;
        event["prompt"] = e.prompt;
        v["events"].append(event);
    }
    return v;
}

bool FromJson(Menu& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "events"))
        return false;
    r.version = v["version"].asInt();
    r.events.clear();
    for (const Json::Value& e : v["events"])
        r.events.push_back({e["action"].asString(), e["argument"].asString(), e["checked"].asString(),
                            e["pressed"].asString(), e["prompt"].asString()});
    return true;
}

Json::Value ToJson(const MultipleChoice& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    v["type"] = r.questionType;
    for (const std::string& option : r.options)
        v["options"].append(option);
    v["answer"] = r.answer;
    return v;
}

bool FromJson(MultipleChoice& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "options") || Missing(v, "answer"))
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.questionType = v["type"].asInt();
    r.options = TextsOf(v["options"]);
    r.answer = v["answer"].asString();
    return true;
}

Json::Value ToJson(const Controller& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    for (const ControllerButton& button : r.buttons)
        v["buttons"].append(button.button);
    return v;
}

bool FromJson(Controller& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "buttons"))
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.buttons.clear();
    for (const Json::Value& button : v["buttons"])
        r.buttons.push_back({k_controllerButtonExerciseVersion, button.asInt(), false});
    return true;
}

Json::Value ToJson(const Prompt& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    return v;
}

bool FromJson(Prompt& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "prompt"))
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    return true;
}

Json::Value ToJson(const MeshSelection& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    v["project"] = r.projectName;
    v["mesh"] = r.meshName;
    if (r.version > 2)
        v["worldState"] = EncodeWorldState(r.worldState);
    return v;
}

bool FromJson(MeshSelection& r, const Json::Value& v)
{
    // An empty mesh name is a name; only a missing one rejects.
    if (Missing(v, "version") || !v.isMember("mesh") || v["mesh"].isNull())
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.projectName = v["project"].asString();
    r.meshName = v["mesh"].asString();
    ReadWorldState(v, r.version, r.worldState);
    return true;
}

Json::Value ToJson(const ToolSelection& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    v["tool1"] = r.tool1;
    v["tool2"] = r.tool2;
    return v;
}

bool FromJson(ToolSelection& r, const Json::Value& v)
{
    for (const char* key : {"version", "prompt", "tool1", "tool2"})
    {
        if (Missing(v, key))
            return false;
    }
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.tool1 = v["tool1"].asString();
    r.tool2 = v["tool2"].asString();
    return true;
}

Json::Value ToJson(const LabelDragging& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    v["project"] = r.projectName;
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
    v["labels"] = labels;
    if (r.version > 2)
        v["worldState"] = EncodeWorldState(r.worldState);
    return v;
}

bool FromJson(LabelDragging& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "labels"))
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.projectName = v["project"].asString();
    // Targets keep their order, and so do distractors; a distractor listed between targets moves behind
    // them, as the texts hold the targets first.
    std::vector<std::string> targets, distractors;
    r.labelPositions.clear();
    r.labelPositionSizes.clear();
    r.secondLabelPositions.clear();
    for (const Json::Value& label : v["labels"])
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
    ReadWorldState(v, r.version, r.worldState);
    return true;
}

Json::Value ToJson(const Survey& r)
{
    Json::Value v(Json::objectValue);
    v["version"] = r.version;
    v["prompt"] = r.prompt;
    for (const std::string& option : r.options)
        v["options"].append(option);
    return v;
}

bool FromJson(Survey& r, const Json::Value& v)
{
    if (Missing(v, "version") || Missing(v, "options"))
        return false;
    r.version = v["version"].asInt();
    r.prompt = v["prompt"].asString();
    r.options = TextsOf(v["options"]);
    return true;
}

} // namespace

Json::Value ExerciseRecord::GetAsJson() const
{
    return std::visit([](const auto& r) { return ToJson(r); }, record);
}

bool ExerciseRecord::LoadFromJson(const Json::Value& value)
{
    // Members of an object that is not one read as null; a non-object has none.
    if (!value.isObject())
        return false;
    return std::visit([&value](auto& r) { return FromJson(r, value); }, record);
}
