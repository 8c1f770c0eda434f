// Per-project render settings in a real project store, and their JSON form. No GL: the palette tables hold
// ids without textures, so no palette is read back.

#include <cmath>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "Volumes/IReader.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RenderDefaults.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "RenderSchemesTestSupport.h"
#include "Support/DeepJson.h"

using Render = RenderSchemes::Render;

namespace
{
// Sixty-four times one letter, which makes these two ids equal to entries 10 and 11 of the palette
// table that SetUp fills. A test can therefore use them both as plain ids and as known palettes.
const std::string k_idA(64, 'a');
const std::string k_idB(64, 'b');

class RenderSettingsTest : public ::testing::Test
{
protected:
    // The render modes and the palette table are static in RenderSchemes, so both are filled
    // before a test constructs its first RenderSchemes. The tests rely on the order of the modes:
    // 0 is MultipurposeShader, 1 Surface, 2 Cinematic and 3 Slice.
    void SetUp() override
    {
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes());
        // Entry i becomes 64 copies of the hex digit i, so an id tells which index it came from: 3
        // gives "333...", 15 gives "fff...".
        for (int i = 0; i < 16; ++i)
            RenderSchemes::GetPaletteIndices()[i] = std::string(64, "0123456789abcdef"[i]);

        m_project = ProjectIO::CreateProject(m_folder.Path(), "Settings", false);
        ASSERT_EQ(m_project.GetStatus(), ProjectIO::PS_VALID);
        // A direct way into the same store, so that tests can plant and inspect records without
        // going through RenderSchemes.
        m_db = m_project.GetDBAccessor();
    }
    void TearDown() override
    {
        // The tables outlive the fixture. Without clearing them, entries such as the extra mode of
        // the long-name test would leak into the next test.
        RenderSchemes::GetRenderArray().clear();
        RenderSchemes::GetPaletteIndices().clear();
    }

    // Tells presence only: the bytes are dropped, so a record that is malformed as a string still
    // counts as there.
    bool Has(const std::string& name) const
    {
        std::string bytes;
        return m_db.Get("default::" + name, bytes);
    }
    // The fallback text makes a missing key fail a comparison with a readable value, and keeps it
    // apart from a key that holds an empty string.
    std::string Text(const std::string& name) const { return m_db.GetString("default::" + name, "<absent>"); }
    void Store(const std::string& name, const std::string& text) { ASSERT_TRUE(m_db.PutString("default::" + name, text)); }
    // Puts the bytes in as they are, without the string framing that PutString adds. This is how
    // tests build damaged records and the four-byte legacy number.
    void StoreRaw(const std::string& name, const std::string& bytes) { ASSERT_TRUE(m_db.Put("default::" + name, bytes)); }

    // Declared first and so destroyed last: the accessor and the project go away before the folder
    // that holds their files.
    ProjectTestSupport::ScratchFolder m_folder;
    ProjectIO::Project m_project;
    ProjectIO::DBAccessor m_db;
};
} // namespace

// [SECTION] Store form

TEST_F(RenderSettingsTest, NewProjectIsVersionTwo)
{
    RenderSchemes schemes;
    EXPECT_TRUE(schemes.ShouldSaveV2Preset(m_project));
    schemes.SaveShaderSettings(m_project, 0);
    EXPECT_EQ(Text("activeRenderer_v2"), "MultipurposeShader");
    EXPECT_FALSE(Has("activeRenderer"));
    // Asked again after the save, because a save that wrote the old-form key would have turned the
    // project into a version one project.
    EXPECT_TRUE(schemes.ShouldSaveV2Preset(m_project));
}

TEST_F(RenderSettingsTest, OldFormKeyKeepsTheProjectAtVersionOneButLoadsPreferVersionTwo)
{
    Store("activeRenderer", "Surface");
    Store("activeRenderer_v2", "Cinematic");
    RenderSchemes schemes;
    // The mere presence of the old key decides the form for saving, even with a version two key
    // beside it.
    EXPECT_FALSE(schemes.ShouldSaveV2Preset(m_project));
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentRender()->GetName(), "Cinematic");
    // Mode 3 is Slice, a name neither key holds yet, so the two checks below show which key the
    // save wrote and which it left alone.
    schemes.ActivateRender(3, true);
    schemes.SaveShaderSettings(m_project, 0);
    EXPECT_EQ(Text("activeRenderer"), "Slice");
    EXPECT_EQ(Text("activeRenderer_v2"), "Cinematic");

    // A name that matches no render mode activates mode 0.
    Store("activeRenderer_v2", "Gone");
    // Slice is active and is also what the old key names. Ending at 0 therefore shows a real
    // change, and that an unknown version two name does not fall back to the old key.
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
}

TEST_F(RenderSettingsTest, PresetNumberFollowsTheFirstWordOfEveryKey)
{
    RenderSchemes schemes;
    // The digit goes directly behind the first word and before any suffix: activeRenderer becomes
    // activeRenderer3_v2, and renders::Slice becomes renders3::Slice. The list includes a key of
    // Slice, which is not the active mode, since a save covers the other modes too.
    schemes.SaveShaderSettings(m_project, 3);
    for (const char* name : {"activeRenderer3_v2", "paletteHash3", "transferFunctionColors3",
                             "transferFunctionOpacity3", "renders3::MultipurposeShader::enabledOptions",
                             "renders3::MultipurposeShader::u_opacity", "renders3::Slice::u_channelWindowsHigh"})
        EXPECT_TRUE(Has(name)) << name;
    // Preset 0 uses the names without a digit, so their absence shows that saving preset 3 wrote
    // nothing into preset 0.
    EXPECT_FALSE(Has("activeRenderer_v2"));
    EXPECT_FALSE(Has("renders::MultipurposeShader::u_opacity"));
    // Numbers are stored as text with five decimals, and the parts of a vector are separated by
    // single spaces.
    EXPECT_EQ(Text("renders3::MultipurposeShader::u_opacity"), "0.00000");
    EXPECT_EQ(Text("renders3::MultipurposeShader::u_channelThresholdsLow"), "-4.00000 -4.00000 -4.00000 -4.00000");
}

TEST_F(RenderSettingsTest, PresetsRoundTripAndKeepToThemselves)
{
    // Both presets go into one project, one after the other, so the second pass runs with the
    // records of the first still in place.
    for (int preset : {0, 3})
    {
        SCOPED_TRACE(preset);
        RenderSchemes saved;
        saved.ActivateRender(1, false);
        Render* surface = saved.GetCurrentRender();
        surface->EnableOption("COLORRGB", true);
        surface->EnableOption("ROI", true);
        // Gives 0.75 for preset 0 and 3.75 for preset 3. Both are exact in binary and survive five
        // decimals, which is why the loaded values can be compared with EXPECT_EQ.
        surface->FindFloatParameter("Opacity")->value = 0.75f + static_cast<float>(preset);
        surface->FindVect4Parameter("RGBA Window High")->value = glm::vec4(-0.5f, -1.0f, -1.5f, -2.0f);
        // Mode 0 is not the active one here; its options must be saved and restored all the same.
        saved.GetRender(0)->EnableOption("MAXPROJECTION", true);
        saved.SetCurrentPalette(k_idA);
        saved.GetTransferFunction()->SetAnchors({{0.0f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(0, 0, 1)}},
                                                {{0.25f, 0.5f}});
        saved.SaveShaderSettings(m_project, preset);
        const std::string p = preset ? "3" : "";
        // Global options are never stored.
        EXPECT_EQ(Text("renders" + p + "::Surface::enabledOptions"), "COLORRGB ");

        RenderSchemes loaded;
        loaded.LoadShaderSettings(m_project, preset);
        EXPECT_EQ(loaded.GetCurrentRenderID(), 1);
        // ROI is off here because it was not stored and a new RenderSchemes starts with its own
        // option states, not those of the saved one.
        EXPECT_EQ(loaded.GetCurrentRender()->GetEnabledOptionNames(), std::vector<std::string>{"COLORRGB"});
        EXPECT_EQ(loaded.GetRender(0)->GetEnabledOptionNames(), std::vector<std::string>{"MAXPROJECTION"});
        EXPECT_EQ(loaded.GetCurrentRender()->FindFloatParameter("Opacity")->value, 0.75f + static_cast<float>(preset));
        EXPECT_EQ(loaded.GetCurrentRender()->FindVect4Parameter("RGBA Window High")->value,
                  glm::vec4(-0.5f, -1.0f, -1.5f, -2.0f));
        EXPECT_EQ(loaded.GetCurrentPaletteID(), k_idA);
        EXPECT_EQ(loaded.GetTransferFunction()->GetColorAnchors(), saved.GetTransferFunction()->GetColorAnchors());
        EXPECT_EQ(loaded.GetTransferFunction()->GetOpacityAnchors(), saved.GetTransferFunction()->GetOpacityAnchors());
    }
    // Preset 0 kept its own values after preset 3 was saved.
    RenderSchemes first;
    first.LoadShaderSettings(m_project, 0);
    // If the two presets shared a key, this would read the 3.75 saved last.
    EXPECT_EQ(first.GetCurrentRender()->FindFloatParameter("Opacity")->value, 0.75f);
}

TEST_F(RenderSettingsTest, EnabledOptionsSkipTheGlobalOnes)
{
    // CUT_PLANE and ROI are global options and GRAD is not, so this list mixes names to be skipped
    // with one to be applied.
    Store("renders::MultipurposeShader::enabledOptions", "CUT_PLANE GRAD ROI ");
    RenderSchemes schemes;
    // Not in the stored list and not global, so the load has to switch it off.
    schemes.GetCurrentRender()->EnableOption("EMISSION", true);
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentRender()->GetEnabledOptionNames(), std::vector<std::string>{"GRAD"});
    // A global option is the session's state: a load neither switches it on nor off.
    schemes.GetCurrentRender()->EnableOption("ROI", true);
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(schemes.GetCurrentRender()->GetEnabledOptionNames(), (std::vector<std::string>{"GRAD", "ROI"}));
}

TEST_F(RenderSettingsTest, ProjectSeededWithRenderDefaultsLoadsTheAbsorptionModel)
{
    // Writes the defaults straight into the store; the load below must be able to read them like
    // settings saved by RenderSchemes itself.
    ProjectIO::ApplyRenderDefaults(m_project, "", "", IReader::ABSORPTION);
    RenderSchemes schemes;
    schemes.LoadShaderSettings(m_project, 0);
    Render* multi = schemes.GetCurrentRender();
    EXPECT_EQ(multi->GetName(), "MultipurposeShader");
    EXPECT_TRUE(multi->IsOptionEnabled("EMISSION"));
    // Compares the result of GetValue() and not the raw value field used elsewhere in this file,
    // with a tolerance for rounding.
    EXPECT_NEAR(multi->FindFloatParameter("Opacity")->GetValue(), 2.0f, 1e-5f);
}

TEST_F(RenderSettingsTest, BadStoredValuesLeaveParametersAsTheyWere)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    // Set away from its initial 0, so that keeping the value can be told from resetting it.
    multi->FindFloatParameter("Opacity")->value = 0.5f;
    // Each text breaks one rule: a float takes exactly one number, the text must be numeric, and a
    // four-part vector needs four numbers.
    Store("renders::MultipurposeShader::u_opacity", "1 2");
    Store("renders::MultipurposeShader::u_brightness", "bright");
    Store("renders::MultipurposeShader::u_channelThresholdsLow", "-1 -2");
    // The one well-formed entry, with two numbers for a two-part vector. It must be applied
    // although its neighbours are rejected.
    Store("renders::MultipurposeShader::u_threshold", "-3 -1");
    // A string record too short for its own length.
    StoreRaw("renders::MultipurposeShader::u_contrast", std::string("\x09\0\0\0ab", 6));
    // Anchor lists that announce more anchors than they hold count as absent.
    StoreRaw("transferFunctionColors", std::string("\x05\0\0\0\0\0\0\0", 8));
    // Must exist before the load, since the messages checked below are logged during it.
    TestSupport::LogLines log;
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(multi->FindFloatParameter("Opacity")->value, 0.5f);
    // Brightness 0, Contrast 1 and the thresholds of -4 are the values these parameters had before
    // the load.
    EXPECT_EQ(multi->FindFloatParameter("Brightness")->value, 0.0f);
    EXPECT_EQ(multi->FindFloatParameter("Contrast")->value, 1.0f);
    EXPECT_EQ(multi->FindVect4Parameter("RGBA Threshold Low")->value, glm::vec4(-4.0f));
    EXPECT_EQ(multi->FindVect2Parameter("Threshold")->value, glm::vec2(-3.0f, -1.0f));
    EXPECT_TRUE(schemes.GetTransferFunction()->GetColorAnchors().empty());
    EXPECT_TRUE(log.Contains("u_opacity has 2 numbers")) << log.Text();
    EXPECT_TRUE(log.Contains("\"bright\" of u_brightness is not a number"));
    EXPECT_TRUE(log.Contains("u_channelThresholdsLow has 2 numbers"));
    EXPECT_TRUE(log.Contains("default::renders::MultipurposeShader::u_contrast ignored"));
    EXPECT_TRUE(log.Contains("default::transferFunctionColors ignored"));
}

TEST_F(RenderSettingsTest, LegacyPaletteNumberAndTransferId)
{
    struct Case
    {
        int32_t legacy;
        // A null pointer means that no paletteHash record is written for the case.
        const char* hash;
        std::string expected;
    };
    // The palette table has 16 entries, so 3 selects one, while 40 lies past its end. The number
    // -2 stands for the transfer function.
    const Case cases[] = {
        {3, nullptr, std::string(64, '3')},
        {-2, nullptr, "transfer"},
        // Other numbers, and colour maps that do not exist, change nothing.
        {-1, nullptr, k_idB},
        {40, nullptr, k_idB},
        // The hash wins over the legacy number.
        {3, "transfer", "transfer"},
        {3, k_idA.c_str(), k_idA},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.legacy);
        // The prefix covers both palette and paletteHash, so no hash of an earlier case can
        // override the number under test.
        m_db.DeleteWithRawPrefix("default::palette");
        // The legacy record is the bare four bytes of the integer in the machine's byte order,
        // without string framing.
        StoreRaw("palette", std::string(reinterpret_cast<const char*>(&c.legacy), 4));
        if (c.hash)
            Store("paletteHash", c.hash);
        RenderSchemes schemes;
        // A starting palette other than the one a case selects, so that "changes nothing" shows up
        // as k_idB.
        schemes.SetCurrentPalette(k_idB);
        schemes.LoadShaderSettings(m_project, 0);
        EXPECT_EQ(schemes.GetCurrentPaletteID(), c.expected);
    }
}

TEST_F(RenderSettingsTest, KeysTooLongForTheStoreAreNotWritten)
{
    // The mode's name is part of each of its keys, so 1100 characters push all of them over the
    // store's key limit.
    Render longName(std::string(1100, 'L'), "none", "none", "");
    longName.GetFloatVect().push_back({"F", "u_f", 1.0f});
    longName.Reload({});
    // Has to happen before the RenderSchemes below is constructed, which then offers this mode as
    // number 4 behind the four regular ones.
    RenderSchemes::GetRenderArray().push_back(longName);
    RenderSchemes schemes;
    schemes.SaveShaderSettings(m_project, 0);
    std::string bytes;
    // A key that is too long must be dropped, not shortened to an empty key that would collect
    // such values.
    EXPECT_FALSE(m_db.Get("", bytes));
    EXPECT_TRUE(Has("renders::Slice::u_opacity"));
    schemes.LoadShaderSettings(m_project, 0);
    // Nothing was stored for this mode, so the load finds no record and the initial 1.0 stays.
    EXPECT_EQ(schemes.GetRender(4)->GetFloatVect()[0].value, 1.0f);
}

// [SECTION] JSON form

TEST_F(RenderSettingsTest, JsonRoundTripCarriesModeOptionsSlidersAndPalette)
{
    RenderSchemes saved;
    saved.ActivateRender(2, false);
    saved.GetCurrentRender()->EnableOption("IMPROVED_EMISSION_MODEL", true);
    // CUT_PLANE is a global option. The project store leaves those out, but the JSON form carries
    // them. It is enabled second and still listed first, so the list does not follow the order of
    // enabling.
    saved.GetCurrentRender()->EnableOption("CUT_PLANE", true);
    saved.GetCurrentRender()->FindVect2Parameter("Window")->value = glm::vec2(-2.5f, -0.25f);
    saved.SetCurrentPalette(k_idA);
    const Json::Value json = saved.Serialize();
    EXPECT_EQ(json["ActiveRenderer"].asString(), "Cinematic");
    EXPECT_EQ(json["Palette"].asString(), k_idA);
    const Json::Value& cinematic = json["Renders"]["Cinematic"];
    ASSERT_EQ(cinematic["EnabledOptions"].size(), 2u);
    EXPECT_EQ(cinematic["EnabledOptions"][0].asString(), "CUT_PLANE");
    // Sliders are keyed by uniform name, not by the display name "Window", and the numbers are
    // written without the padding zeros of the store form.
    EXPECT_EQ(cinematic["Sliders"]["u_select"].asString(), "-2.5 -0.25");

    RenderSchemes loaded;
    loaded.Deserialize(json);
    EXPECT_EQ(loaded.GetCurrentRender()->GetName(), "Cinematic");
    EXPECT_EQ(loaded.GetCurrentRender()->GetEnabledOptionNames(),
              (std::vector<std::string>{"CUT_PLANE", "IMPROVED_EMISSION_MODEL"}));
    EXPECT_EQ(loaded.GetCurrentRender()->FindVect2Parameter("Window")->value, glm::vec2(-2.5f, -0.25f));
    EXPECT_EQ(loaded.GetCurrentPaletteID(), k_idA);

    // The same as JSON text inside a string.
    RenderSchemes fromText;
    // Here the whole document is one JSON string value, which Deserialize has to parse before it
    // can read the members.
    fromText.Deserialize(Json::Value(Json::writeString(Json::StreamWriterBuilder(), json)));
    EXPECT_EQ(fromText.GetCurrentRender()->GetName(), "Cinematic");
}

TEST_F(RenderSettingsTest, JsonPaletteNumbersIdsAndBadText)
{
    struct Case
    {
        Json::Value palette;
        std::string expected;
    };
    // Numbers 0 to 15 pick a table entry, given either as a number or as digits in a text: "15"
    // gives 64 times 'f'. A full id is taken as it is, and the remaining cases keep k_idA.
    const Case cases[] = {
        {Json::Value(3), std::string(64, '3')},
        {Json::Value("15"), std::string(64, 'f')},
        {Json::Value(k_idB), k_idB},
        {Json::Value("transfer"), "transfer"},
        // Short texts that are no built-in number keep the palette.
        {Json::Value("16"), k_idA},
        {Json::Value("red"), k_idA},
        {Json::Value(Json::nullValue), k_idA},
        // Whole numbers of every range: a real one is read as its integer, and those beyond the signed 64-bit
        // range (where the library's signed read throws) are no built-in number either.
        {Json::Value(3.0), std::string(64, '3')},
        {Json::Value(Json::Int64(-1)), k_idA},
        {Json::Value(Json::UInt64(9223372036854775808ull)), k_idA},
        {Json::Value(Json::UInt64(18446744073709551615ull)), k_idA},
        {Json::Value(1.5e19), k_idA},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.palette.toStyledString());
        if (c.expected == "transfer")
            continue; // applying the transfer function needs GL (the GL test covers it)
        RenderSchemes schemes;
        schemes.SetCurrentPalette(k_idA);
        // Only the palette is present; the missing members must not keep it from being applied.
        Json::Value value(Json::objectValue);
        value["Palette"] = c.palette;
        schemes.Deserialize(value);
        EXPECT_EQ(schemes.GetCurrentPaletteID(), c.expected);
    }

    // The same numbers as peers send them, in JSON text.
    for (const char* text : {R"({"Palette":9223372036854775808})", R"({"Palette":18446744073709551615})",
                             R"({"Palette":1.5e19})"})
    {
        // Here the JSON parser chooses the number type, not the test. The first value is 2^63, one
        // more than a signed 64-bit integer holds, and the second is 2^64 - 1.
        SCOPED_TRACE(text);
        RenderSchemes schemes;
        schemes.SetCurrentPalette(k_idA);
        schemes.Deserialize(Json::Value(text));
        EXPECT_EQ(schemes.GetCurrentPaletteID(), k_idA);
    }

    RenderSchemes schemes;
    // Mode 1, so that a fall back to mode 0 on bad input would be noticed.
    schemes.ActivateRender(1, false);
    TestSupport::LogLines log;
    // The first text breaks off and cannot be parsed; the other two are valid JSON but no objects.
    // They lead to the two different messages below.
    for (const char* text : {"{\"ActiveRenderer\": ", "[1, 2]", "17"})
        schemes.Deserialize(Json::Value(text));
    EXPECT_EQ(schemes.GetCurrentRenderID(), 1);
    EXPECT_TRUE(log.Contains("does not parse"));
    EXPECT_TRUE(log.Contains("not a JSON object"));
    // ActiveRenderer comes before the deep part and is valid on its own. The mode must still stay
    // at 1, because a document that fails to parse is dropped as a whole.
    schemes.Deserialize(Json::Value("{\"ActiveRenderer\": 0, \"Renders\": " + TestSupport::DeepJsonObjects() + "}"));
    EXPECT_EQ(schemes.GetCurrentRenderID(), 1);
    EXPECT_TRUE(log.Contains("does not parse (arrays and objects nested deeper than 1000 levels)")) << log.Text();
}
