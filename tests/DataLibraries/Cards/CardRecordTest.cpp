// The card record: its binary form (byte for byte), damaged records, and the JSON forms.

#include <cstring>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "DataLibraries/Cards/CardRecord.h"
#include "Support/DeepJson.h"

namespace
{
// An independent little-endian encoder of the record layout.
struct Bytes
{
    std::string out;
    // Copies the float's bytes as the host holds them, so the output is little-endian only on a
    // little-endian machine; I() does the same for 32-bit integers.
    void F(float v)
    {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    void I(int32_t v)
    {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    void B(bool v) { out.push_back(v ? 1 : 0); }
    // A string is its byte count as a 32-bit integer followed by the bytes, with no terminator:
    // "T" becomes 01 00 00 00 54.
    void S(const std::string& s)
    {
        I(static_cast<int32_t>(s.size()));
        out += s;
    }
};

// Leaves the scene rotation, the pose flag and the second-project fields at their defaults. Head()
// counts on that rotation being the identity, written as 0, 0, 0, 1.
CardRecord Sample()
{
    CardRecord c;
    c.m_user_position = {1, 2, 3};
    c.m_user_rotation = glm::quat(0.5f, 0.1f, 0.2f, 0.3f); // w, x, y, z
    c.m_scene_position = {4, 5, 6};
    c.m_scene_scale = {2, 2, 2};
    c.m_title = "T";
    c.m_description = "D";
    c.m_projectName = "Brain";
    c.m_shaderSettings = "{\"a\":1}";
    c.m_imageFilename = "pic.png";
    c.m_imageDataFull = "FULL";
    c.m_imageDataThumbnail = "TH";
    c.m_currentFrame = 7;
    return c;
}

// Builds the expected bytes up to and including the pose flag from literals, so it fits only
// records made from Sample(); of c itself just m_hasPose is read. The size is 68 bytes of floats,
// 28 of string lengths, 27 of text, 4 for the frame and 1 for the flag: 128.
Bytes Head(const CardRecord& c)
{
    Bytes b;
    // Seventeen floats: user position, user rotation, scene position, scene rotation, scene scale.
    // Rotations go out as x, y, z, w although the glm constructor takes w first, hence 0.5 after
    // 0.3.
    for (float v : {1.f, 2.f, 3.f, 0.1f, 0.2f, 0.3f, 0.5f, 4.f, 5.f, 6.f, 0.f, 0.f, 0.f, 1.f, 2.f, 2.f, 2.f})
        b.F(v);
    for (const char* s : {"T", "D", "Brain", "{\"a\":1}", "pic.png", "FULL", "TH"})
        b.S(s);
    b.I(7);
    b.B(c.m_hasPose);
    return b;
}

TEST(CardRecordTest, BinaryFormWithoutPoseEndsAfterTheFlag)
{
    const CardRecord c = Sample();
    EXPECT_EQ(c.ToBytes(), Head(c).out);
    EXPECT_EQ(CardRecord::FromBytes(c.ToBytes()), c);
}

TEST(CardRecordTest, SecondProjectBlockIsWrittenWithThePoseAndReadOnlyWhenFlagged)
{
    CardRecord c = Sample();
    c.m_hasPose = true;
    c.m_position_2 = {7, 8, 9};
    c.m_scale_2 = {3, 3, 3};
    c.m_shaderSettings_2 = "S2";
    c.m_projectName_2 = "Second";
    Bytes expected = Head(c);
    // m_has_2 is still false here, yet the block after it is written in full: position, rotation,
    // scale, settings and project name.
    expected.B(false);
    for (float v : {7.f, 8.f, 9.f, 0.f, 0.f, 0.f, 1.f, 3.f, 3.f, 3.f})
        expected.F(v);
    expected.S("S2");
    expected.S("Second");
    EXPECT_EQ(c.ToBytes(), expected.out);

    // m_has_2 false: the block is skipped and reads as defaults.
    const CardRecord skipped = CardRecord::FromBytes(c.ToBytes());
    EXPECT_TRUE(skipped.m_hasPose);
    EXPECT_FALSE(skipped.m_has_2);
    EXPECT_EQ(skipped.m_position_2, glm::vec3(0));
    EXPECT_EQ(skipped.m_projectName_2, "");
    EXPECT_EQ(skipped.m_shaderSettings_2, "");

    c.m_has_2 = true;
    EXPECT_EQ(CardRecord::FromBytes(c.ToBytes()), c);
    // A record ending right after the flag reads with default second-project fields.
    const CardRecord shortened = CardRecord::FromBytes(Head(c).out);
    EXPECT_TRUE(shortened.m_hasPose);
    EXPECT_FALSE(shortened.m_has_2);
}

TEST(CardRecordTest, RecordEndingInsideTheRequiredItemsFails)
{
    CardRecord c = Sample();
    c.m_hasPose = true;
    c.m_has_2 = true;
    const std::string full = c.ToBytes();
    const size_t required = Head(c).out.size();
    // The cuts fall before any data, inside the first float, right after the 17 floats, inside the
    // length of the second string (which starts at 68 + 4 + 1 = 73), and just before the pose
    // flag.
    for (size_t length : {size_t(0), size_t(3), size_t(68), size_t(75), required - 1})
    {
        SCOPED_TRACE(length);
        try
        {
            CardRecord::FromBytes(full.substr(0, length));
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()).rfind("IO Error. Failed on ", 0), 0u) << e.what();
        }
    }
    // A string length beyond the data fails without allocating it.
    std::string huge = full;
    const int32_t big = 0x7fffffff;
    // Offset 68 is where the title's length stands, after 17 floats of 4 bytes.
    std::memcpy(huge.data() + 68, &big, 4);
    EXPECT_THROW(CardRecord::FromBytes(huge), std::runtime_error);
    // Inside the optional block the failure is strict too: its flag promised the rest.
    EXPECT_THROW(CardRecord::FromBytes(full.substr(0, required + 5)), std::runtime_error);
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A non-fatal check, since the ASSERT macros need a void function and this one returns a
    // value.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

TEST(CardRecordTest, FromJsonCases)
{
    {
        CardRecord c;
        c.m_hasPose = true;
        c.m_title = "kept";
        c.FromJson(Json::Value(5));
        EXPECT_FALSE(c.m_hasPose);
        EXPECT_EQ(c.m_title, "kept");
    }
    {
        CardRecord c;
        // A number for description is ignored, while a number for satelliteData becomes the
        // settings text "12". scenePose arrives as a string and is parsed as JSON of its own. The
        // pose sets the user position, but the sceneSpec still leaves m_hasPose false.
        c.FromJson(Parse(R"({"title": "T", "description": 4, "name": "N", "frame": 3,
            "pose": {"position": {"X": 1, "Y": 2, "Z": 3}},
            "sceneSpec": {"nothing": 1},
            "scenePose": "{\"scale\": {\"X\": 2, \"Y\": 2, \"Z\": 2}, \"rotation\": {\"X\": 1}}",
            "satelliteData": 12})"));
        EXPECT_EQ(c.m_title, "T");
        EXPECT_EQ(c.m_description, "");
        EXPECT_EQ(c.m_projectName, "N");
        EXPECT_EQ(c.m_currentFrame, 3);
        EXPECT_EQ(c.m_user_position, glm::vec3(1, 2, 3));
        EXPECT_FALSE(c.m_hasPose) << "the sceneSpec result decides";
        EXPECT_EQ(c.m_scene_scale, glm::vec3(2));
        EXPECT_EQ(c.m_scene_rotation.w, 0.0f) << "a missing W reads as 0";
        EXPECT_EQ(c.m_scene_rotation.x, 1.0f);
        EXPECT_EQ(c.m_shaderSettings, "12");
    }
    {
        CardRecord c;
        EXPECT_TRUE(c.PoseFromJson(Parse(R"({"rotation": {"X": 0.5, "Y": "bad", "Z": [1]}})")));
        // Only X is a number; Y, Z and the absent W become 0. The constructor order is w, x, y, z,
        // so 0.5 is the second argument.
        EXPECT_EQ(c.m_user_rotation, glm::quat(0.0f, 0.5f, 0.0f, 0.0f));
        EXPECT_FALSE(c.PoseFromJson(Json::Value("not json")));
        EXPECT_FALSE(c.PoseFromJson(Json::Value(TestSupport::DeepJsonObjects())));
        c.ScenePoseFromJson(Json::Value(TestSupport::DeepJsonObjects()));
        EXPECT_EQ(c.m_scene_scale, glm::vec3(1));
    }
}

TEST(CardRecordTest, JsonRoundTripKeepsTheSettings)
{
    CardRecord c = Sample();
    c.m_hasPose = true;
    // The text is compact with its keys in alphabetical order, as JsonCpp orders objects; the
    // exact comparison after the round trip depends on that.
    c.m_shaderSettings = "{\"ActiveRenderer\":\"Cinematic\",\"Renders\":[1,2]}";
    const Json::Value json = c.ToJson();
    EXPECT_TRUE(json["satelliteData"].isObject());
    EXPECT_DOUBLE_EQ(json["pose"]["rotation"]["W"].asDouble(), 0.5);
    CardRecord back;
    back.FromJson(json);
    EXPECT_EQ(back.m_shaderSettings, c.m_shaderSettings);
    EXPECT_EQ(back.m_user_position, c.m_user_position);
    EXPECT_EQ(back.m_user_rotation, c.m_user_rotation);
    EXPECT_EQ(back.m_scene_scale, c.m_scene_scale);
    EXPECT_EQ(back.m_currentFrame, 7);
    EXPECT_TRUE(back.m_hasPose);

    CardRecord empty;
    EXPECT_EQ(empty.ToJson()["satelliteData"], Json::Value(""));
    CardRecord text;
    text.m_shaderSettings = "plain words";
    EXPECT_EQ(text.ToJson()["satelliteData"], Json::Value("plain words"));
    // Settings text nested deeper than the JSON reader goes travels as text too.
    CardRecord deep;
    deep.m_shaderSettings = TestSupport::DeepJsonArrays();
    EXPECT_EQ(deep.ToJson()["satelliteData"], Json::Value(deep.m_shaderSettings));
}

} // namespace
