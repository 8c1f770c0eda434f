// The pure parts of the control channel: requests, argument texts, the numbers and names in them, the slide
// canvas and the shader-settings file, each over a table of cases with the malformed ones beside the good.

#include <gtest/gtest.h>

#include <fstream>

#include "App/IPC/IpcMessages.h"
#include "Support/ScratchFolder.h"

namespace
{
// The pointer borrows the string's own buffer, so it holds only while that string lives: a
// temporary made from a literal lasts to the end of the call it is passed to. The length travels
// separately because the payloads here may hold NULs.
const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(IpcMessagesTest, RequestsNeedFourBytesAndCarryTheRestAsPayload)
{
    EXPECT_FALSE(ParseIpcRequest(nullptr, 0));
    EXPECT_FALSE(ParseIpcRequest(Bytes("abc"), 3));

    // A request that is only its type is valid; its payload is then a null pointer with size 0,
    // not a pointer just past the type.
    const std::string typeOnly = EncodeIpcRequest(4, "");
    ASSERT_EQ(typeOnly.size(), 4u);
    const auto four = ParseIpcRequest(Bytes(typeOnly), typeOnly.size());
    ASSERT_TRUE(four);
    EXPECT_EQ(four->type, 4);
    EXPECT_EQ(four->payload, nullptr);
    EXPECT_EQ(four->payloadSize, 0u);

    // Little-endian, signed: a script's -1 and a large type arrive as written.
    for (int32_t type : {0, 14, -1, 0x01020304})
    {
        // The explicit length 2 keeps the NUL in the payload. Built from the literal alone, the
        // string would end at "x" and the payload size would be 1.
        const std::string message = EncodeIpcRequest(type, std::string("x\0", 2));
        const auto request = ParseIpcRequest(Bytes(message), message.size());
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, type);
        EXPECT_EQ(request->payloadSize, 2u);
    }
    EXPECT_EQ(EncodeIpcRequest(0x01020304, "").substr(0, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(IpcMessagesTest, ArgumentTextDropsTheLastByteAndStopsAtANul)
{
    struct Case
    {
        std::string payload;
        std::string text;
    };
    // The last byte goes first, whatever it is, and then the text ends at the first NUL: "a\0b\0"
    // becomes "a\0b" and then "a". Terminators are appended as one-character strings because a NUL
    // at the end of a plain literal would be lost in the conversion.
    const Case cases[] = {
        {"", ""},
        {std::string(1, '\0'), ""},
        {"abc" + std::string(1, '\0'), "abc"},
        {"abc", "ab"}, // sent without a terminator: the last character is lost
        {std::string("a\0b\0", 4), "a"},
        {"a\tb\n" + std::string(1, '\0'), "a\tb\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IpcArgumentText(Bytes(c.payload), c.payload.size()), c.text) << c.payload;
    // A null pointer gives an empty text even when the size claims five bytes.
    EXPECT_EQ(IpcArgumentText(nullptr, 5), "");
}

TEST(IpcMessagesTest, SplittingKeepsEmptyFields)
{
    using Fields = std::vector<std::string>;
    EXPECT_EQ(SplitIpcArguments("", '\t'), Fields{""});
    EXPECT_EQ(SplitIpcArguments("a", '\t'), Fields{"a"});
    // Three separators make four fields, the last one empty because the text ends in a tab. The
    // extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(SplitIpcArguments("a\t\tb\t", '\t'), (Fields{"a", "", "b", ""}));
    EXPECT_EQ(SplitIpcArguments("12 2", ' '), (Fields{"12", "2"}));
    EXPECT_EQ(SplitIpcArguments("12,2", ' '), (Fields{"12,2"}));
}

TEST(IpcMessagesTest, CountsAreDecimalDigitsThatFitAnInt)
{
    // The whole text must be digits, so signs, blanks and fractions are refused. Leading zeros
    // stay decimal ("0012" is 12, not octal 10), and 2147483648, one past the largest int32_t,
    // gives no value instead of wrapping.
    const std::pair<std::string, std::optional<int32_t>> cases[] = {
        {"0", 0},          {"1", 1},           {"500", 500},     {"0012", 12},
        {"2147483647", 2147483647},           {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},        {"", std::nullopt}, {"3x", std::nullopt},
        {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseIpcCount(text), value) << "\"" << text << "\"";
}

TEST(IpcMessagesTest, VoxelSizesKeepTheirPartsAsWritten)
{
    using S = IpcVoxelSize::Status;
    EXPECT_EQ(ParseIpcVoxelSize("").status, S::None);
    EXPECT_EQ(ParseIpcVoxelSize("0.5,0.5").status, S::TooFewParts);
    EXPECT_EQ(ParseIpcVoxelSize("0.5").status, S::TooFewParts);
    // Each text has three parts, so what fails is a part's content: an empty part, trailing
    // letters, a value beyond float's range such as 1e99, or the words nan and inf, which the
    // standard float parsers accept.
    for (const char* bad : {"a,1,1", "1,,1", "1,1,1e99", "1,1,nan", "1,1,inf", "1,2x,3"})
        EXPECT_EQ(ParseIpcVoxelSize(bad).status, S::NotANumber) << bad;

    // A fourth part is ignored. The number and its spelling are kept side by side: 0.5 in size,
    // "0.50" in parts.
    const IpcVoxelSize good = ParseIpcVoxelSize("0.50,0.5,2,ignored");
    ASSERT_EQ(good.status, S::Ok);
    EXPECT_EQ(good.size, glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(good.parts[0], "0.50");
    EXPECT_EQ(good.parts[2], "2");
}

// The lines of the commands that take a name or a path into their text: the refusals are told by their whole
// shape, so that an answer that starts or ends alike (a project or presentation named like a refusal's words) is not
// taken for one. The commands' own lines are checked against the real commands in NNGListenerTest.
TEST(IpcMessagesTest, RefusalsAreToldFromAnswersThatLookAlike)
{
    const std::pair<const char*, bool> lines[] = {
        {"No project named a was found.", true},
        {"Opened project No project named a was found.", false},
        {"Could not open project x.", true},
        {"Could not open file.", true},
        {"Could not open file \"/tmp/s.bin\" for writing.", true},
        {"Exported shader settings to \"/tmp/Could not open file.\".", false},
        {"The project \"p\" could not be created in \"/out\".", true},
        {"The project at \"/out/p\" could not be replaced.", true},
        {"Added project \"p\" to library.", false},
        {"Creating project: 40% complete...", false},
        {"Creating the project failed: disk full", true},
        {"Failed to play talk", true},
        {"Started playing presentation Failed to play", false},
        {"Project is already open.", false},
        {"Unknown command type 15.", true},
        {"", false},
    };
    for (const auto& [line, refused] : lines)
        EXPECT_EQ(IsIpcRefusal(line), refused) << line;
}

TEST(IpcMessagesTest, SlideIdentifiersNameOnePlainFile)
{
    const auto ok = ParseIpcSlideId("42/slide one.png");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->adminId, "42");
    EXPECT_EQ(ok->fileName, "slide one.png");
    for (const char* bad : {"no-slash", "42/", "42/..", "42/.", "42/a/b.png", "42/a\\b.png", "42/C:x.png"})
        EXPECT_FALSE(ParseIpcSlideId(bad)) << bad;
}

TEST(IpcMessagesTest, SlidesAreCentredOnAThreeByTwoCanvas)
{
    struct Case
    {
        int w, h;
        IpcSlideCanvas canvas;
    };
    // The canvas grows in one direction only. 1920x1080 is wider than 3:2, so the width stays, the
    // height becomes 1920*2/3 = 1280 and y is (1280-1080)/2 = 100. 100x300 is narrower, so the
    // height stays, the width becomes 450 and x is 175.
    const Case cases[] = {
        {1920, 1080, {1920, 1280, 0, 100}},
        {1000, 1000, {1500, 1000, 250, 0}},
        {1500, 1000, {1500, 1000, 0, 0}},
        {3, 2, {3, 2, 0, 0}},
        {100, 300, {450, 300, 175, 0}},
    };
    for (const Case& c : cases)
    {
        const IpcSlideCanvas got = ComputeIpcSlideCanvas(c.w, c.h);
        EXPECT_EQ(got.width, c.canvas.width) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.canvas.height) << c.w << "x" << c.h;
        EXPECT_EQ(got.x, c.canvas.x) << c.w << "x" << c.h;
        EXPECT_EQ(got.y, c.canvas.y) << c.w << "x" << c.h;
    }
    // Without the special case for an empty picture, a height of 10 would give a width of 15.
    EXPECT_EQ(ComputeIpcSlideCanvas(0, 10).width, 0);
}

TEST(IpcMessagesTest, ShaderSettingsFilesRefuseCountsBeyondTheirBytesOrTheCap)
{
    const std::string json = "{\"a\":1}\n";
    const std::string file = EncodeShaderSettingsFile(json);
    ASSERT_EQ(file.size(), 4 + json.size());
    EXPECT_EQ(file.substr(0, 4), std::string("\x08\0\0\0", 4));

    std::string text;
    ASSERT_TRUE(ParseShaderSettingsFile(Bytes(file), file.size(), text));
    EXPECT_EQ(text, json);
    // Cut by one byte; a count of 4 GiB - 1 over a few bytes; a count within the bytes but over the cap.
    EXPECT_FALSE(ParseShaderSettingsFile(Bytes(file), file.size() - 1, text));
    // In 32 bits, this count plus the four header bytes would wrap to 3 and seem to fit the six
    // bytes here.
    const std::string huge = std::string("\xff\xff\xff\xff", 4) + "{}";
    EXPECT_FALSE(ParseShaderSettingsFile(Bytes(huge), huge.size(), text));
    // The file is whole, so only the cap of 7 against a count of 8 can refuse it.
    EXPECT_FALSE(ParseShaderSettingsFile(Bytes(file), file.size(), text, json.size() - 1));
    EXPECT_FALSE(ParseShaderSettingsFile(Bytes(file), 3, text));

    TestSupport::ScratchFolder folder("IpcMessagesTest");
    const std::string path = folder / "settings.bin";
    for (const auto& [bytes, readable] : {std::pair{file, true}, std::pair{huge, false},
                                          std::pair{file.substr(0, file.size() - 1), false}})
    {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the read below.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // The marker shows that a refused file leaves the caller's string untouched.
        std::string read = "unchanged";
        EXPECT_EQ(ReadShaderSettingsFile(path, read), readable);
        EXPECT_EQ(read, readable ? json : "unchanged");
    }
    std::string read;
    EXPECT_FALSE(ReadShaderSettingsFile(folder / "missing.bin", read));
}
} // namespace
