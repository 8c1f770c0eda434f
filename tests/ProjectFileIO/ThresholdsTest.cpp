// Render defaults seeded from a source's display texts, and thresholds read back as voxel ranges.

#include <stdexcept>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RenderDefaults.h"
#include "ProjectTestSupport.h"

using namespace ProjectIO;
using TestSupport::LogLines;
using ProjectTestSupport::ScratchFolder;

namespace
{
// Stands in for a missing key, so a parameter that was never written can be told from one stored
// as an empty text.
constexpr const char* k_absent = "<absent>";
// 16777215. A 32-bit float holds each whole number up to 2^24 exactly.
constexpr int k_max32 = (1 << 24) - 1;

// Gives each test a new project in its own scratch folder. Tests write through the project or
// straight into its database, then read back through the other side. The project is not
// initialised here, so its status is still PS_VALID and GetThresholds on m_meta is handed the data
// type and channel count.
class ThresholdsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_project = CreateProject(m_folder.Path(), "Render", false);
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // invalid project or a closed database.
        ASSERT_EQ(m_project.GetStatus(), PS_VALID);
        m_meta = m_project.GetImpl();
        m_db = m_project.GetDBAccessor();
        ASSERT_TRUE(m_db.IsOpen());
    }

    // A parameter of the main render set of "MultipurposeShader" in the experiment "default".
    std::string Shader(const std::string& parameter) const
    {
        return m_db.GetString("default::renders::MultipurposeShader::" + parameter, k_absent);
    }

    // Writes a raw key below the experiment. A failed write ends only this helper, as ASSERT
    // returns from the function it stands in; the calling test is marked failed but goes on.
    void StoreSetting(const std::string& experiment, const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(m_db.SetString(experiment + "::" + name, text));
    }

    // Declared first and so destroyed last, after the handles to the project stored in it.
    ScratchFolder m_folder;
    Project m_project;
    std::shared_ptr<ProjectImplInterface> m_meta;
    DBAccessor m_db;
};

// One window text and the texts it must leave in the database; k_absent marks a parameter that
// must not be written.
struct WindowCase
{
    const char* text;
    const char* threshold;
    const char* select;
    const char* windowsLow;
    const char* windowsHigh;
    const char* thresholdsLow;
};
} // namespace

// [SECTION] Render defaults

TEST_F(ThresholdsTest, WindowDefaultsStoreTheExactTexts)
{
    // Up to two words are one shared window: "10 200" gives the threshold "10 0.0", and u_select
    // keeps the whole text. From three words on they are read as low/high pairs, one per channel:
    // "1 2 3 4" gives lows "1 3" and highs "2 4". Both lists always hold four entries, padded with
    // -4.0, and words after the eighth are dropped. The words are copied as text, which is why
    // letters pass through.
    const WindowCase cases[] = {
        {"10 200", "10 0.0", "10 200", k_absent, k_absent, k_absent},
        {"", " 0.0", "", k_absent, k_absent, k_absent},
        {"7", "7 0.0", "7", k_absent, k_absent, k_absent},
        {"a b c d", k_absent, k_absent, "a c -4.0 -4.0", "b d -4.0 -4.0", "a c -4.0 -4.0"},
        // An odd count leaves the last channel's upper window without a source.
        {"1 2 3", k_absent, k_absent, "1 3 -4.0 -4.0", "2 0.0 -4.0 -4.0", "1 3 -4.0 -4.0"},
        {"1  2   3 4", k_absent, k_absent, "1 3 -4.0 -4.0", "2 4 -4.0 -4.0", "1 3 -4.0 -4.0"},
        {"1 2 3 4 5 6 7 8 9 10", k_absent, k_absent, "1 3 5 7", "2 4 6 8", "1 3 5 7"},
        {"1 2 3 4 5 6 7", k_absent, k_absent, "1 3 5 7", "2 4 6 0.0", "1 3 5 7"},
    };
    for (const WindowCase& c : cases)
    {
        SCOPED_TRACE(std::string("window text \"") + c.text + "\"");
        // Without this, values of the case before would remain: "7" stores u_threshold, which must
        // be absent for "a b c d".
        m_db.DeleteWithRawPrefix("default::renders::");
        m_project.ApplyWindowDefaults(c.text);
        EXPECT_EQ(Shader("u_threshold"), c.threshold);
        EXPECT_EQ(Shader("u_select"), c.select);
        EXPECT_EQ(Shader("u_channelWindowsLow"), c.windowsLow);
        EXPECT_EQ(Shader("u_channelWindowsHigh"), c.windowsHigh);
        EXPECT_EQ(Shader("u_channelThresholdsLow"), c.thresholdsLow);
    }
}

TEST_F(ThresholdsTest, ContrastDefaultsStoreTheExactTexts)
{
    // One word goes to u_contrast, more go to the four-entry channel list, padded with 1.0 or cut
    // after the fourth. The leading space of " 7" counts as an empty first word, so that text
    // takes the list form and keeps its space.
    const struct
    {
        const char* text;
        const char* contrast;
        const char* channelContrasts;
    } cases[] = {
        {"1.5", "1.5", k_absent},
        {"", "", k_absent},
        {"2 3", k_absent, "2 3 1.0 1.0"},
        {"1 2 3 4 5", k_absent, "1 2 3 4"},
        {" 7", k_absent, " 7 1.0 1.0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("contrast text \"") + c.text + "\"");
        m_db.DeleteWithRawPrefix("default::renders::");
        m_project.ApplyContrastDefaults(c.text);
        EXPECT_EQ(Shader("u_contrast"), c.contrast);
        EXPECT_EQ(Shader("u_channelContrasts"), c.channelContrasts);
    }
}

TEST_F(ThresholdsTest, OpticalModelsStoreTheirOptions)
{
    // The trailing space is part of the stored text. The second model replaces the options of the
    // first instead of adding to them.
    m_project.ApplyAbsorptionModel();
    EXPECT_EQ(Shader("enabledOptions"), "EMISSION ");
    EXPECT_EQ(Shader("u_opacity"), "0.693147");
    m_project.ApplyMIPModel();
    EXPECT_EQ(Shader("enabledOptions"), "MAXPROJECTION ");
}

TEST_F(ThresholdsTest, DefaultsAreWrittenToTheDefaultExperimentWhichStaysCurrent)
{
    // Makes another experiment current first, so the checks show that the call itself switches
    // back to "default" and writes nothing below "other".
    m_meta->AddExperiment("other");
    m_meta->SetExperiment("other");
    m_project.ApplyMIPModel();
    EXPECT_EQ(m_project.GetCurrentExperiment(), "default");
    EXPECT_EQ(Shader("enabledOptions"), "MAXPROJECTION ");
    EXPECT_EQ(m_db.GetString("other::renders::MultipurposeShader::enabledOptions", k_absent), k_absent);
}

TEST_F(ThresholdsTest, TheConversionHostAppliesOnlyTheDefaultsTheSourceCarries)
{
    // Empty texts are skipped here, whereas ApplyWindowDefaults and ApplyContrastDefaults called
    // directly store something for an empty text. Model 0 writes no options, 1 selects absorption
    // and 2 maximum projection.
    ApplyRenderDefaults(m_project, "", "", 0);
    std::vector<std::pair<std::string, std::string>> written;
    m_db.GetStringsWithPrefix("default::renders", written);
    EXPECT_TRUE(written.empty());

    ApplyRenderDefaults(m_project, "0 100 5 50", "2 3", 1);
    EXPECT_EQ(Shader("u_channelWindowsLow"), "0 5 -4.0 -4.0");
    EXPECT_EQ(Shader("u_channelContrasts"), "2 3 1.0 1.0");
    EXPECT_EQ(Shader("enabledOptions"), "EMISSION ");

    ApplyRenderDefaults(m_project, "", "", 2);
    EXPECT_EQ(Shader("enabledOptions"), "MAXPROJECTION ");

    // A default-constructed project must be tolerated; the check is that the call returns without
    // throwing or crashing.
    ApplyRenderDefaults(Project(), "1 2", "3", 1);
}

// [SECTION] Stored thresholds

TEST_F(ThresholdsTest, ThresholdsFollowTheStoredSettingsOfTheActiveMode)
{
    m_meta->AddExperiment("exp");
    StoreSetting("exp", "activeRenderer_v2", "Mode");
    // Belongs to a mode that is not active, so it must not show in any result; with it applied,
    // the first case would give 91 for both limits.
    StoreSetting("exp", "renders::Other::u_threshold", "-1 -1");

    // The expected limits follow (e^x - e^-4) / (1 - e^-4), times the type's maximum and rounded,
    // so -4 maps to 0 and 0 to the maximum. For -2 in 8 bits that is 0.1192 * 255 = 30.4, so 30;
    // for -1 it is 0.3561 * 255 = 90.8, so 91. Fractions are capped at 1, and the lower limit at 0
    // from below, but the upper limit is not: -100 gives -5. In " 0.0" the empty first word leaves
    // the lower limit at 0, and 0.0 is the upper one.
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        DataType type;
        int channels;
        std::vector<glm::ivec2> expected;
    } cases[] = {
        {"no threshold stored", {}, UINT8, 2, {{0, 255}, {0, 255}}},
        {"full range", {{"u_threshold", "-4 0"}}, UINT8, 2, {{0, 255}, {0, 255}}},
        {"logarithmic scale", {{"u_threshold", "-2 -1"}}, UINT8, 2, {{30, 91}, {30, 91}}},
        {"16-bit", {{"u_threshold", "-4 0"}}, UINT16, 1, {{0, 65535}}},
        {"32-bit counts to 2^24 - 1", {{"u_threshold", "-4 0"}}, UINT32, 1, {{0, k_max32}}},
        {"half float", {{"u_threshold", "-4 3"}}, HALF_FLOAT, 1, {{0, k_max32}}},
        {"float", {{"u_threshold", "-4 0"}}, FLOAT, 2, {{0, k_max32}, {0, k_max32}}},
        {"fractions above 1 count as 1", {{"u_threshold", "2 40"}}, UINT8, 1, {{255, 255}}},
        {"no lower limit", {{"u_threshold", "-100 -100"}}, UINT8, 1, {{0, -5}}},
        {"channel lows tighten the shared lower",
         {{"u_threshold", "-2 0"}, {"u_channelThresholdsLow", "-1 -3 -4 -4"}},
         UINT8,
         2,
         {{91, 255}, {30, 255}}},
        {"channel highs", {{"u_channelThresholdsHigh", "-1 0 0 0"}}, UINT8, 2, {{0, 91}, {0, 255}}},
        {"more channels than a list holds",
         {{"u_threshold", "-2 -1"}, {"u_channelThresholdsLow", "-1 -1 -1 -1"}},
         UINT8,
         6,
         {{91, 91}, {91, 91}, {91, 91}, {91, 91}, {30, 91}, {30, 91}}},
        {"a list shorter than the channels", {{"u_channelThresholdsLow", "-1"}}, UINT16, 3,
         {{23336, 65535}, {0, 65535}, {0, 65535}}},
        {"the value an empty window text stores", {{"u_threshold", " 0.0"}}, UINT8, 1, {{0, 255}}},
        {"a lone lower bound", {{"u_threshold", "-2"}}, UINT8, 1, {{30, 255}}},
        {"not-a-number values are skipped", {{"u_threshold", "nan -1"}}, UINT8, 1, {{0, 91}}},
        {"no channels", {{"u_threshold", "-2 -1"}}, UINT8, 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears only the active mode's parameters; the active mode itself and the settings of
        // "Other" stay for the next case.
        m_db.DeleteWithRawPrefix("exp::renders::Mode::");
        for (const auto& [parameter, text] : c.settings)
            StoreSetting("exp", std::string("renders::Mode::") + parameter, text);
        EXPECT_EQ(m_meta->GetThresholds("exp", 0, c.type, c.channels), c.expected);
    }
}

TEST_F(ThresholdsTest, TheActiveModeFallsBackToTheOlderKeyAndSetsAreIndexed)
{
    // Set 0 has no number in its keys, later sets do. For set 1 the newer key exists but is empty,
    // which must also lead to the older one. Set 2 names a mode without thresholds and gets the
    // full range, and a negative index reads set 0.
    StoreSetting("default", "activeRenderer", "Old");
    StoreSetting("default", "renders::Old::u_threshold", "-2 -1");
    StoreSetting("default", "activeRenderer1_v2", "");
    StoreSetting("default", "activeRenderer1", "Second");
    StoreSetting("default", "renders1::Second::u_threshold", "-1 0");
    StoreSetting("default", "activeRenderer2_v2", "Third");

    EXPECT_EQ(m_meta->GetThresholds("default", 0, UINT8, 1), (std::vector<glm::ivec2>{{30, 91}}));
    EXPECT_EQ(m_meta->GetThresholds("default", -3, UINT8, 1), (std::vector<glm::ivec2>{{30, 91}}));
    EXPECT_EQ(m_meta->GetThresholds("default", 1, UINT8, 1), (std::vector<glm::ivec2>{{91, 255}}));
    EXPECT_EQ(m_meta->GetThresholds("default", 2, UINT8, 1), (std::vector<glm::ivec2>{{0, 255}}));
}

TEST_F(ThresholdsTest, AnUnregisteredExperimentGivesZeroPairs)
{
    TestSupport::LogLines log;
    // The result still has one pair per channel, but zeros instead of the full 16-bit range.
    EXPECT_EQ(m_meta->GetThresholds("unknown", 0, UINT16, 2), (std::vector<glm::ivec2>{{0, 0}, {0, 0}}));
}

TEST_F(ThresholdsTest, StoredTextThatIsNotANumberRaisesTheParseErrors)
{
    StoreSetting("default", "activeRenderer_v2", "Mode");
    StoreSetting("default", "renders::Mode::u_threshold", "low 0");
    // Caught by hand because the message is compared as well as the type.
    try
    {
        m_meta->GetThresholds("default", 0, UINT8, 1);
        ADD_FAILURE() << "no error";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "invalid stof argument");
    }
    // The lower value is valid now, so the error comes from the upper one: 1e60 is a valid number
    // but beyond the range of float.
    StoreSetting("default", "renders::Mode::u_threshold", "-4 1e60");
    try
    {
        m_meta->GetThresholds("default", 0, UINT8, 1);
        ADD_FAILURE() << "no error";
    }
    catch (const std::out_of_range& error)
    {
        EXPECT_STREQ(error.what(), "stof argument out of range");
    }
}

TEST_F(ThresholdsTest, TheHandleSuppliesItsDataTypeAndChannelCount)
{
    // Init records the type and channel count that the handle's GetThresholds, which takes
    // neither, has to look up. With 16 bits and two channels, the highs "0 -1" become 65535 and
    // 0.3561 * 65535 = 23336.
    m_project.Init(UINT16, TwoChannels, glm::ivec3(16), 1, 0);
    ASSERT_EQ(m_project.GetStatus(), PS_CONVERTING);
    StoreSetting("default", "activeRenderer_v2", "Mode");
    StoreSetting("default", "renders::Mode::u_channelThresholdsHigh", "0 -1");
    EXPECT_EQ(m_project.GetThresholds("default", 0), (std::vector<glm::ivec2>{{0, 65535}, {0, 23336}}));
}
