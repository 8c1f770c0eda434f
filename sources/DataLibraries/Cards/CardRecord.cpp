/*
 * Converts a card between its fields and two forms: JSON, where members may be missing or
 * mistyped, and a binary record with a fixed item order. On the JSON side, pose members go through
 * Unwrap, Member and ToFloat, so bad input ends as a null or a zero and absent members leave the
 * fields as they were. On the binary side, Write sets the order and one Decode template reads it
 * back, from a file handle or from memory, through small source types with the same four
 * primitives. Write reports failure by its result, whereas decoding throws through Need and Fail.
 */
#include "DataLibraries/Cards/CardRecord.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <json/value.h>

#include "ProjectFileIO/JsonText.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVJson.h"

namespace
{
// A member of the wrong JSON type counts as 0 instead of throwing the library's conversion error.
float ToFloat(const Json::Value& value)
{
    return value.isNumeric() || value.isBool() ? value.asFloat() : 0.0f;
}

Json::Value ParseText(const std::string& text, bool& ok)
{
    Json::Value value;
    ok = QV::ParseJson(text, value);
    return value;
}

// A pose member may be given as the text of its object.
Json::Value Unwrap(Json::Value value)
{
    // Only one level of text is unwrapped. Text that doesn't parse becomes null, which Member then
    // treats as having no members, so the caller's pose stays unchanged.
    if (value.isString())
    {
        bool ok = false;
        Json::Value parsed = ParseText(value.asString(), ok);
        return ok ? parsed : Json::Value();
    }
    return value;
}

const Json::Value& Member(const Json::Value& object, const char* key)
{
    // The function returns a reference, so the fallback has to be an object that outlives the
    // call. The isObject test keeps a number, text or array from being indexed by a key.
    static const Json::Value null;
    return object.isObject() ? object[key] : null;
}

glm::vec3 ReadVec3(const Json::Value& v)
{
    // A component that is absent counts as 0, so {"X": 2} reads as (2, 0, 0) and doesn't keep the
    // old Y and Z.
    return {ToFloat(Member(v, "X")), ToFloat(Member(v, "Y")), ToFloat(Member(v, "Z"))};
}

glm::quat ReadQuat(const Json::Value& v)
{
    // glm::quat takes w first; a missing "W" gives 0.
    return glm::quat(ToFloat(Member(v, "W")), ToFloat(Member(v, "X")), ToFloat(Member(v, "Y")), ToFloat(Member(v, "Z")));
}

Json::Value WriteVec3(const glm::vec3& v)
{
    Json::Value out(Json::objectValue);
    out["X"] = double(v.x);
    out["Y"] = double(v.y);
    out["Z"] = double(v.z);
    return out;
}

Json::Value WriteQuat(const glm::quat& q)
{
    Json::Value out(Json::objectValue);
    out["X"] = double(q.x);
    out["Y"] = double(q.y);
    out["Z"] = double(q.z);
    out["W"] = double(q.w);
    return out;
}


[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("IO Error. Failed on ") + what + " in CardRecord");
}

void Need(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

bool WriteCountedString(QV::FileHandle& f, const std::string& s)
{
    // An empty string is stored as its zero length alone, four bytes with no data after them.
    return f.WriteInt(static_cast<int32_t>(s.size())) && (s.empty() || f.Write(s.data(), s.size()));
}
} // namespace

// Returns true when at least one of position and rotation is present; the one that is missing
// keeps its earlier value.
bool CardRecord::PoseFromJson(Json::Value value)
{
    value = Unwrap(std::move(value));
    bool found = false;
    const Json::Value& position = Member(value, "position");
    if (!position.isNull())
    {
        m_user_position = ReadVec3(position);
        found = true;
    }
    const Json::Value& rotation = Member(value, "rotation");
    if (!rotation.isNull())
    {
        m_user_rotation = ReadQuat(rotation);
        found = true;
    }
    return found;
}

// Unlike PoseFromJson this reports nothing, because the scene's placement has no influence on
// m_hasPose.
void CardRecord::ScenePoseFromJson(Json::Value value)
{
    value = Unwrap(std::move(value));
    const Json::Value& position = Member(value, "position");
    if (!position.isNull())
        m_scene_position = ReadVec3(position);
    const Json::Value& rotation = Member(value, "rotation");
    if (!rotation.isNull())
        m_scene_rotation = ReadQuat(rotation);
    const Json::Value& scale = Member(value, "scale");
    if (!scale.isNull())
        m_scene_scale = ReadVec3(scale);
}

// Updates the card in place: a missing or mistyped title, description or name keeps its earlier
// value, while m_hasPose is decided anew by each call. The value is taken by copy, which matters
// because looking up a missing key on a non-const Json::Value inserts a null member.
void CardRecord::FromJson(Json::Value value)
{
    if (!value.isObject())
    {
        m_hasPose = false;
        return;
    }
    if (value["title"].isString())
        m_title = value["title"].asString();
    if (value["description"].isString())
        m_description = value["description"].asString();
    if (value["name"].isString())
        m_projectName = value["name"].asString();
    bool hasPose = false;
    if (!value["pose"].isNull())
        hasPose = PoseFromJson(value["pose"]);
    // Read after "pose", so where both give a position or rotation this one wins, and the flag is
    // then its result alone.
    if (!value["sceneSpec"].isNull())
        hasPose = PoseFromJson(value["sceneSpec"]);
    if (!value["scenePose"].isNull())
        ScenePoseFromJson(value["scenePose"]);
    const Json::Value& satellite = value["satelliteData"];
    if (satellite.isObject() || satellite.isArray())
        m_shaderSettings = ProjectIO::CompactJson(satellite);
    else if (!satellite.isNull())
        m_shaderSettings = satellite.asString();
    // A fraction is cut toward zero, so 12.7 gives frame 12; a number out of range leaves the
    // earlier frame.
    const Json::Value& frame = value["frame"];
    // Any number inside the int range (the library's asInt throws outside it); NaN fails both comparisons.
    if (frame.isNumeric() && frame.asDouble() >= -2147483648.0 && frame.asDouble() <= 2147483647.0)
        m_currentFrame = static_cast<int32_t>(frame.asDouble());
    else if (frame.isBool())
        m_currentFrame = frame.asBool() ? 1 : 0;
    m_hasPose = hasPose;
}

// Pictures and second-project fields are not part of this form, so they don't survive a round trip
// through JSON. The pose is written whatever m_hasPose says, so reading the result back sets that
// flag to true.
Json::Value CardRecord::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["title"] = m_title;
    out["description"] = m_description;
    out["name"] = m_projectName;
    Json::Value pose(Json::objectValue);
    pose["position"] = WriteVec3(m_user_position);
    pose["rotation"] = WriteQuat(m_user_rotation);
    out["pose"] = pose;
    Json::Value scenePose(Json::objectValue);
    scenePose["position"] = WriteVec3(m_scene_position);
    scenePose["rotation"] = WriteQuat(m_scene_rotation);
    scenePose["scale"] = WriteVec3(m_scene_scale);
    out["scenePose"] = scenePose;
    // Settings text that parses travels as its value; anything else as the text itself.
    QV::JsonReadOptions options;
    options.collectComments = true;
    Json::Value settings;
    if (m_shaderSettings.empty() || !QV::ParseJson(m_shaderSettings, settings, nullptr, {}, options))
        settings = m_shaderSettings;
    out["satelliteData"] = settings;
    out["frame"] = m_currentFrame;
    return out;
}

// The order here must match Decode item for item, as the record has no tags or version. After the
// first failed write the remaining items are skipped, but what was already written stays. With all
// strings empty and no pose the record takes 17*4 + 7*4 + 4 + 1 = 101 bytes.
bool CardRecord::Write(QV::FileHandle& f) const
{
    const float head[17] = {m_user_position.x, m_user_position.y, m_user_position.z, m_user_rotation.x,
                            m_user_rotation.y, m_user_rotation.z, m_user_rotation.w, m_scene_position.x,
                            m_scene_position.y, m_scene_position.z, m_scene_rotation.x, m_scene_rotation.y,
                            m_scene_rotation.z, m_scene_rotation.w, m_scene_scale.x, m_scene_scale.y,
                            m_scene_scale.z};
    bool ok = true;
    for (float v : head)
        ok = ok && f.WriteFloat(v);
    for (const std::string* s : {&m_title, &m_description, &m_projectName, &m_shaderSettings, &m_imageFilename,
                                 &m_imageDataFull, &m_imageDataThumbnail})
        ok = ok && WriteCountedString(f, *s);
    ok = ok && f.WriteInt(m_currentFrame) && f.WriteBool(m_hasPose);
    if (!m_hasPose)
        return ok;
    const float second[10] = {m_position_2.x, m_position_2.y, m_position_2.z, m_rotation_2.x, m_rotation_2.y,
                              m_rotation_2.z, m_rotation_2.w, m_scale_2.x, m_scale_2.y, m_scale_2.z};
    // A card with a pose writes the whole block even when m_has_2 is false; Decode stops at the
    // zero byte, so those second values are not read back.
    ok = ok && f.WriteBool(m_has_2);
    for (float v : second)
        ok = ok && f.WriteFloat(v);
    return ok && WriteCountedString(f, m_shaderSettings_2) && WriteCountedString(f, m_projectName_2);
}

namespace
{
// The record's primitives over a file handle.
struct HandleSource
{
    const QV::FileHandle& f;
    bool Float(float& v) { return f.ReadFloat(v); }
    bool Int(int32_t& v) { return f.ReadInt(v); }
    bool Byte(int8_t& v) { return f.ReadByte(v); }
    bool String(std::string& v) { return f.ReadString(v); }
};

// The same over bytes in memory, read in place (the card store's values).
struct SpanSource
{
    const char* data;
    size_t size;
    size_t at = 0;
    template <class T> bool Raw(T& v)
    {
        // Since at never exceeds size, the subtraction can't wrap, as at + sizeof(T) could. The
        // copy by memcpy is needed because items after a string may start at any alignment.
        if (size - at < sizeof(T))
            return false;
        std::memcpy(&v, data + at, sizeof(T));
        at += sizeof(T);
        return true;
    }
    bool Float(float& v) { return Raw(v); }
    bool Int(int32_t& v) { return Raw(v); }
    bool Byte(int8_t& v) { return Raw(v); }
    bool String(std::string& v)
    {
        int32_t length = 0;
        const size_t start = at;
        // With size 10 and at 4, the length moves at to 8 and leaves 2 bytes, so a length of 3 is
        // refused and at returns to 4. The negative test must come before the cast, which would
        // turn -1 into a huge size.
        if (!Raw(length) || length < 0 || size_t(length) > size - at)
        {
            at = start;
            return false;
        }
        v.assign(data + at, size_t(length));
        at += size_t(length);
        return true;
    }
};

// Works for any source with Float, Int, Byte and String. A failed required item throws, so no
// half-read card reaches the caller.
template <class Source> CardRecord Decode(Source& in)
{
    CardRecord c;
    float head[17];
    for (float& v : head)
        Need(in.Float(v), "ReadFloat");
    c.m_user_position = {head[0], head[1], head[2]};
    // The record holds x, y, z, w but the constructor takes w first, hence index 6 ahead of 3, 4
    // and 5.
    c.m_user_rotation = glm::quat(head[6], head[3], head[4], head[5]);
    c.m_scene_position = {head[7], head[8], head[9]};
    c.m_scene_rotation = glm::quat(head[13], head[10], head[11], head[12]);
    c.m_scene_scale = {head[14], head[15], head[16]};
    for (std::string* s : {&c.m_title, &c.m_description, &c.m_projectName, &c.m_shaderSettings, &c.m_imageFilename,
                           &c.m_imageDataFull, &c.m_imageDataThumbnail})
        Need(in.String(*s), "ReadString");
    Need(in.Int(c.m_currentFrame), "ReadInt");
    int8_t flag = 0;
    Need(in.Byte(flag), "ReadBool");
    c.m_hasPose = flag != 0;
    // The second-project block is optional: a record that ends here, or says it has none, keeps the defaults.
    int8_t has2 = 0;
    // Running out of data is accepted only at this byte. Once it reads as nonzero, the rest of the
    // block is required and a cut record throws.
    if (!in.Byte(has2) || has2 == 0)
        return c;
    float rest[10];
    for (float& v : rest)
        Need(in.Float(v), "ReadFloat");
    c.m_has_2 = true;
    c.m_position_2 = {rest[0], rest[1], rest[2]};
    c.m_rotation_2 = glm::quat(rest[6], rest[3], rest[4], rest[5]);
    c.m_scale_2 = {rest[7], rest[8], rest[9]};
    Need(in.String(c.m_shaderSettings_2), "ReadString");
    Need(in.String(c.m_projectName_2), "ReadString");
    return c;
}
} // namespace

CardRecord CardRecord::Read(const QV::FileHandle& f)
{
    HandleSource in{f};
    return Decode(in);
}

std::string CardRecord::ToBytes() const
{
    auto* memory = new MemoryFileAppenable();
    QV::FileHandle f(memory, "");
    Write(f);
    // The bytes are copied out while the handle still exists; the fallback to "" avoids building a
    // string from a null pointer.
    return std::string(f.GetPointerConst() ? f.GetPointerConst() : "", f.GetSize());
}

CardRecord CardRecord::FromBytes(const std::string& bytes)
{
    return FromBytes(bytes.data(), bytes.size());
}

// The buffer must stay valid only during the call, since the card owns copies of its strings.
// Bytes after the last item read are ignored.
CardRecord CardRecord::FromBytes(const char* data, size_t size)
{
    SpanSource in{data, size};
    return Decode(in);
}
