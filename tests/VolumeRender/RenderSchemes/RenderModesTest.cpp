// Render modes of a project, without GL: variants are built from files that do not exist, so each variant
// has no program, which is all that choosing variants, options, channels and thresholds needs.

#include <clocale>
#include <cmath>
#include <locale>

#include <gtest/gtest.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "RenderSchemesTestSupport.h"

using Render = RenderSchemes::Render;

namespace
{
// Our scheme file's render modes, with variants (without programs), as the catalogue.
class RenderModesTest : public ::testing::Test
{
protected:
    // The catalogue is static and a RenderSchemes copies it when constructed, so it has to be
    // filled before a test body creates one. A failing ASSERT here makes gtest skip the body, so
    // no test runs against a half-filled catalogue.
    void SetUp() override
    {
        ASSERT_TRUE(RenderSchemesTestSupport::InstallOurRenderModes(m_globals));
    }
    // Tests also clear or replace the static catalogue. Emptying it after each one keeps their
    // modes from reaching the next test in the process.
    void TearDown() override { RenderSchemes::GetRenderArray().clear(); }

    static std::vector<std::string> Enabled(const Render& render) { return render.GetEnabledOptionNames(); }

    std::vector<Render::Option> m_globals;
};

// Expected value of a threshold whose raw slider runs from -4 to 0 on a log scale: Unit(-4) = 0,
// Unit(0) = 1, and in between Unit(-1) is about 0.356 and Unit(-0.5) about 0.599. It is written
// out here so that the tests don't check the engine's mapping against itself.
float Unit(float raw)
{
    return (std::exp(raw) - std::exp(-4.0f)) / (1.0f - std::exp(-4.0f));
}

// A render mode with options A and B whose combination is forbidden, and the rule under B deactivating A.
Render ExclusiveAB(bool globalA)
{
    // With globalA, A goes into the list handed to Reload; without it, A goes in front of B among
    // the mode's own options. The rules are the same in both cases, so a difference in behaviour
    // comes only from A being global.
    Render render("AB", "none", "none", "");
    std::map<std::string, Render::Rule> rules;
    // The two lists are the activated and then the deactivated options. Each rule excludes the
    // other option, which leaves three variants: none, A alone and B alone.
    rules["A"] = {"A", {}, {"B"}};
    rules["B"] = {"B", {}, {"A"}};
    std::vector<Render::Option> own = {{"B", "", "", "B", "", ""}};
    std::vector<Render::Option> globals;
    (globalA ? globals : own).insert(globalA ? globals.end() : own.begin(), {"A", "", "", "A", "", ""});
    render.SetOptionsAndRules(own, rules);
    // The variants are built here from the own options, the rules and the globals, so the options
    // and rules have to be set first.
    render.Reload(globals);
    return render;
}
} // namespace

// [SECTION] Current render mode

TEST_F(RenderModesTest, ConstructionCopiesTheCatalogueAndStartsAtModeZero)
{
    RenderSchemes schemes;
    ASSERT_EQ(schemes.GetRenderCount(), 4);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetCurrentRender()->GetName(), "MultipurposeShader");
    EXPECT_EQ(schemes.GetSliceRender()->GetName(), "Slice");
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "");
    EXPECT_EQ(schemes.GetCurrentRender()->GetVariantCount(), 200);
    // The slice mode has 3 variants from its own options (see the reload in
    // SetActiveVariantChecksTheRange); the two global options double that twice, 3 * 2 * 2 = 12.
    EXPECT_EQ(schemes.GetRender(3)->GetVariantCount(), 12);
    // The project's copy is its own.
    schemes.GetCurrentRender()->FindFloatParameter("Opacity")->value = 1.5f;
    EXPECT_EQ(RenderSchemes::GetRenderArray()[0].FindFloatParameter("Opacity")->value, 0.0f);
}

TEST_F(RenderModesTest, StepsWrapAndBadIndicesAreRefused)
{
    RenderSchemes schemes;
    // Stepping down from mode 0 of 4 wraps to 3, and stepping up from 3 wraps back to 0.
    schemes.DecreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);

    TestSupport::LogLines log;
    // 4 is the first index past the end. Each refused call has to leave the current mode at 0,
    // whether or not the state is to be kept.
    for (int index : {-1, 4, 1000})
    {
        schemes.ActivateRender(index, false);
        schemes.ActivateRender(index, true);
        schemes.SetCurrentRenderID(index);
        EXPECT_EQ(schemes.GetRender(index), nullptr);
    }
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    // Three indices times the two ActivateRender calls give 6 lines, so SetCurrentRenderID must
    // not add a line with this text.
    EXPECT_EQ(log.Count("ActivateRender: render mode"), 6u);
}

TEST_F(RenderModesTest, EmptyCatalogueGivesASchemeThatDoesNothing)
{
    // SetUp has already filled the catalogue, so it is emptied before the construction that copies
    // it.
    RenderSchemes::GetRenderArray().clear();
    RenderSchemes schemes;
    EXPECT_EQ(schemes.GetCurrentRender(), nullptr);
    EXPECT_EQ(schemes.GetSliceRender(), nullptr);
    schemes.IncreaseCurrentRender();
    schemes.DecreaseCurrentRender();
    schemes.ApplyCurrentRender();
    // The round trip has no current mode to write or to find again; it must get through that
    // without dereferencing a null mode.
    schemes.Deserialize(schemes.Serialize());
    EXPECT_EQ(schemes.Serialize()["ActiveRenderer"].asString(), "");
}

TEST_F(RenderModesTest, SwitchingModesCarriesValuesAndOptions)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    multi->FindFloatParameter("Opacity")->value = 1.25f;
    multi->FindVect4Parameter("RGBA Threshold Low")->value = glm::vec4(-1, -2, -3, -3.5f);
    multi->EnableOption("COLORMAP", true);
    multi->EnableOption("ROI", true);
    multi->EnableOption("EMISSION", true);
    // A value unlike the 1.25 of mode 0, so the check below can tell a carried value from one that
    // mode 1 simply kept.
    schemes.GetRender(1)->FindFloatParameter("Opacity")->value = -5.0f;

    schemes.ActivateRender(1, false);
    Render* surface = schemes.GetCurrentRender();
    EXPECT_EQ(surface->FindFloatParameter("Opacity")->value, 1.25f);
    EXPECT_EQ(surface->FindVect4Parameter("RGBA Threshold Low")->value, glm::vec4(-1, -2, -3, -3.5f));
    // The old mode's own options carry over where the new mode has them; global options do not.
    EXPECT_EQ(Enabled(*surface), std::vector<std::string>{"COLORMAP"});

    // keepState switches without touching the new mode.
    surface->FindFloatParameter("Opacity")->value = 0.5f;
    // Mode 0 still holds 1.25 from before the first switch. Reading that instead of the 0.5 just
    // set in mode 1 shows that nothing was copied back.
    schemes.ActivateRender(0, true);
    EXPECT_EQ(schemes.GetCurrentRender()->FindFloatParameter("Opacity")->value, 1.25f);
}

TEST_F(RenderModesTest, OnlyUniformsBothModesHaveCarryOver)
{
    Render first("First", "none", "none", "");
    first.GetFloatVect().push_back({"A", "u_a", 1.0f});
    first.GetFloatVect().push_back({"B", "u_b", 2.0f});
    Render second("Second", "none", "none", "");
    // Same uniform under another name carries; a uniform of its own keeps its value.
    second.GetFloatVect().push_back({"Other name", "u_a", 10.0f});
    second.GetFloatVect().push_back({"C", "u_c", 30.0f});
    first.Reload({});
    second.Reload({});
    // The catalogue is replaced before the construction, because a RenderSchemes works on the copy
    // it took then.
    RenderSchemes::GetRenderArray() = {first, second};
    RenderSchemes schemes;
    // Carrying goes by uniform, not by name or position: u_a arrives in the second mode as 5 in
    // place of 10, while u_c has no counterpart in the first mode and stays 30 even though u_b
    // sits at the same index.
    schemes.GetCurrentRender()->GetFloatVect()[0].value = 5.0f;
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRender()->GetFloatVect()[0].value, 5.0f);
    EXPECT_EQ(schemes.GetCurrentRender()->GetFloatVect()[1].value, 30.0f);
}

// [SECTION] Options and rules

TEST_F(RenderModesTest, OptionRulesSwitchConflictingOptionsOff)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    multi->EnableOption("EMISSION", true);
    multi->EnableOption("GRAD", true);
    EXPECT_EQ(Enabled(*multi), (std::vector<std::string>{"EMISSION", "GRAD"}));
    // MAXPROJECTION excludes both.
    multi->EnableOption("MAXPROJECTION", true);
    EXPECT_EQ(Enabled(*multi), std::vector<std::string>{"MAXPROJECTION"});
    // Without rules nothing changes.
    multi->EnableOption("EMISSION", true, false);
    EXPECT_EQ(Enabled(*multi), std::vector<std::string>{"MAXPROJECTION"});
    multi->EnableOption("COLORMAP", true);
    multi->EnableOption("COLORRGB", true);
    // COLORRGB has switched COLORMAP off. It is listed before MAXPROJECTION although it was
    // enabled later, so the names don't come in the order of enabling.
    EXPECT_EQ(Enabled(*multi), (std::vector<std::string>{"COLORRGB", "MAXPROJECTION"}));
    multi->EnableOption("MAXPROJECTION", false);
    // Switching MAXPROJECTION off does not bring back EMISSION and GRAD, which it had switched
    // off: a rule's effect is not undone.
    EXPECT_EQ(Enabled(*multi), std::vector<std::string>{"COLORRGB"});
    EXPECT_TRUE(multi->IsOptionEnabled("COLORRGB"));
    EXPECT_FALSE(multi->IsOptionEnabled("NOT_AN_OPTION"));
    // An unknown name is ignored and leaves the active variant as it was.
    multi->EnableOption("NOT_AN_OPTION", true);
    EXPECT_EQ(Enabled(*multi), std::vector<std::string>{"COLORRGB"});
}

TEST_F(RenderModesTest, RuleUnderTheNewOptionTurnsTheOldOneOffButNeverAGlobalOne)
{
    Render own = ExclusiveAB(false);
    // Of the four subsets of A and B, the rules forbid the one with both.
    ASSERT_EQ(own.GetVariantCount(), 3);
    own.EnableOption("A", true);
    // Without rules, B would have to join A, and no variant has both, so the call changes nothing.
    // With rules, the next call first lets B's rule drop A and then finds the variant with B
    // alone.
    own.EnableOption("B", true, false);
    EXPECT_EQ(Enabled(own), std::vector<std::string>{"A"});
    own.EnableOption("B", true, true);
    EXPECT_EQ(Enabled(own), std::vector<std::string>{"B"});

    // Here B's rule names a global option, which it may not switch off. A stays on, no variant
    // holds both, and so B stays off even with rules applied.
    Render global = ExclusiveAB(true);
    global.EnableOption("A", true);
    global.EnableOption("B", true, true);
    EXPECT_EQ(Enabled(global), std::vector<std::string>{"A"});
}

TEST_F(RenderModesTest, SetActiveVariantChecksTheRange)
{
    RenderSchemes schemes;
    Render* slice = schemes.GetSliceRender();
    slice->SetActiveVariant(5);
    TestSupport::LogLines log;
    // 12 equals the variant count and is therefore the first index out of range. Both calls must
    // leave the active variant at 5.
    for (int index : {12, -1})
        slice->SetActiveVariant(index);
    EXPECT_EQ(slice->GetActiveVariant(), 5);
    EXPECT_TRUE(log.Contains("Attempt to set active variant to 12 ignored; only 12 variants exist for current shader."));
    EXPECT_TRUE(log.Contains("Attempt to set active variant to -1 ignored"));
    EXPECT_TRUE(log.Contains("File:"));

    // A reload with fewer options brings the index back into range.
    slice->SetActiveVariant(11);
    // Without the two global options only 3 of the 12 variants remain, so index 11 is lowered to
    // 2, the last one.
    slice->Reload({});
    EXPECT_EQ(slice->GetVariantCount(), 3);
    EXPECT_EQ(slice->GetActiveVariant(), 2);
}

// [SECTION] Channels

TEST_F(RenderModesTest, ChannelBrightnessSwitchesUseTheRightParameter)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    // Two parameters are called "Brightness", one float and one vec3, and the type in the Find
    // call decides between them. The references point into the mode itself, so what the calls
    // below write is visible through them.
    float& single = multi->FindFloatParameter("Brightness")->value;
    glm::vec3& perChannel = multi->FindVect3Parameter("Brightness")->value;
    // The name has two spaces before "Ch."; the lookup has to use it exactly as the scheme file
    // spells it.
    float& fourth = multi->FindFloatParameter("Brightness  Ch. 4")->value;
    single = 0.5f;
    perChannel = glm::vec3(0.1f, 0.2f, 0.3f);
    fourth = 0.4f;

    multi->SaveSliderValue(0);
    multi->SaveSliderValue(2);
    multi->SaveSliderValue(3);
    // Without COLORRGB channel 0 saves the single brightness, 0.5, and not the vector's 0.1.
    // Channel 1 was never saved and is still 0; channel 3 comes from the separate fourth
    // parameter.
    EXPECT_EQ(multi->GetSliderValues(), glm::vec4(0.5f, 0.0f, 0.3f, 0.4f));

    multi->ToggleIntensityByChannel(0, false, nullptr);
    // Off is stored as a brightness of -19, which the log scale turns into e^-19, about 5.6e-9.
    // There is no separate flag, so IsChannelEnabled has to judge by the value.
    EXPECT_EQ(single, -19.0f);
    EXPECT_FALSE(multi->IsChannelEnabled(0));
    multi->EnableOption("COLORRGB", true);
    // With COLORRGB channel 0 is the vector's first component.
    EXPECT_TRUE(multi->IsChannelEnabled(0));
    multi->ToggleIntensityByChannel(2, false, nullptr);
    EXPECT_EQ(perChannel.z, -19.0f);
    EXPECT_FALSE(multi->IsChannelEnabled(2));
    // Switching on writes back the 0.3 that SaveSliderValue(2) stored above.
    multi->ToggleIntensityByChannel(2, true, nullptr);
    EXPECT_EQ(perChannel.z, 0.3f);
    multi->ToggleIntensityByChannel(3, false, nullptr);
    EXPECT_EQ(fourth, -19.0f);

    TestSupport::LogLines log;
    for (int channel : {-1, 4})
    {
        multi->ToggleIntensityByChannel(channel, false, nullptr);
        multi->ToggleThresholdByChannel(channel, false);
        multi->SetSliderValue(channel, 9.0f);
        multi->SaveSliderValue(channel);
        EXPECT_FALSE(multi->IsChannelEnabled(channel));
    }
    // Five refusing calls for each of the two channels, IsChannelEnabled included, make 10 lines.
    EXPECT_EQ(log.Count("refused"), 10u);
    // The 9.0 given to SetSliderValue for a bad channel must not have landed in a neighbouring
    // component.
    EXPECT_EQ(perChannel, glm::vec3(0.1f, 0.2f, 0.3f));
}

TEST_F(RenderModesTest, ChannelToggleHandsTheValuesToTheHookOnlyWithACore)
{
    RenderSchemes schemes;
    std::vector<std::string> shared;
    // The hook is static and captures a local vector by reference, so it has to be reset before
    // this test returns; a later toggle would otherwise write to a dead object.
    RenderSchemes::SetChannelToggleHook([&](RenderServices*, const std::string& json) { shared.push_back(json); });
    schemes.GetCurrentRender()->ToggleIntensityByChannel(1, false, nullptr);
    EXPECT_TRUE(shared.empty());
    // The pointer only has to be non-null to stand for a core. It does not point to a
    // RenderServices, so neither the hook nor the toggle may dereference it.
    schemes.GetCurrentRender()->ToggleIntensityByChannel(1, false, reinterpret_cast<RenderServices*>(&shared));
    ASSERT_EQ(shared.size(), 1u);
    // Channel 1 is the second component of the per-channel brightness, hence -19 in the middle.
    // The test looks for a part of the text because the JSON holds the other uniforms as well.
    EXPECT_NE(shared[0].find("\"u_channelBrightness\" : \"0 -19 0\""), std::string::npos) << shared[0];
    RenderSchemes::SetChannelToggleHook(nullptr);
}

TEST_F(RenderModesTest, ThresholdSwitchesUseTheSavedComponents)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    glm::vec4& low = multi->FindVect4Parameter("RGBA Threshold Low")->value;
    glm::vec4& high = multi->FindVect4Parameter("RGBA Threshold High")->value;
    // All eight components differ, so a mix-up of channels or of low and high would show.
    low = glm::vec4(-3.0f, -2.0f, -1.0f, -0.5f);
    high = glm::vec4(-0.1f, -0.2f, -0.3f, -0.4f);
    // One save per channel keeps its low and its high threshold along with the brightness.
    multi->SaveSliderValue(1);
    multi->ToggleThresholdByChannel(1, false);
    // Off moves both ends to -4, the bottom of the range, which leaves the channel an empty
    // interval. The other channels keep their values.
    EXPECT_EQ(low, glm::vec4(-3.0f, -4.0f, -1.0f, -0.5f));
    EXPECT_EQ(high, glm::vec4(-0.1f, -4.0f, -0.3f, -0.4f));
    multi->ToggleThresholdByChannel(1, true);
    EXPECT_EQ(low.y, -2.0f);
    EXPECT_EQ(high.y, -0.2f);
    // A channel never saved returns to the constructor's values: -4 low, 0 high.
    multi->ToggleThresholdByChannel(2, true);
    EXPECT_EQ(low.z, -4.0f);
    EXPECT_EQ(high.z, 0.0f);
}

// [SECTION] Thresholds

TEST_F(RenderModesTest, NativeThresholdWorkedExample)
{
    RenderSchemes schemes;
    Render* multi = schemes.GetCurrentRender();
    // Contrast 2 on channel 0, brightness 1, full threshold and window: the first 16-bit step lies at
    // (1/65535)^(1/2) = 0.0039063 of the window.
    multi->FindVect4Parameter("Contrast")->value = glm::vec4(2.0f, 1.0f, 1.0f, 1.0f);
    const glm::vec2 single = multi->GetNativeThreshold(0, false);
    // The lower threshold solves brightness * x^contrast = 1/65535, so with brightness 1 and
    // contrast 2 it is the square root of the step.
    EXPECT_NEAR(single.x, std::sqrt(1.0f / 65535.0f), 1e-7f);
    EXPECT_NEAR(single.y, 1.0f, 1e-6f);

    // Channel 1 with brightness e^ln4 = 4 and contrast 1: the step 1/(4 * 65535) lies below its lower
    // threshold, which wins.
    multi->FindVect3Parameter("Brightness")->value = glm::vec3(0.0f, std::log(4.0f), 0.0f);
    multi->FindVect4Parameter("RGBA Threshold Low")->value = glm::vec4(-4.0f, -1.0f, -4.0f, -4.0f);
    multi->FindVect4Parameter("RGBA Threshold High")->value = glm::vec4(0.0f, -0.5f, 0.0f, 0.0f);
    // For channel 1 the step is 1/262140, about 0.0000038, far below Unit(-1), about 0.356. The
    // result is the larger of the two. Channels beyond the requested two are 0 at both ends, not
    // the full range.
    const auto [lows, highs] = multi->GetNativeThresholds(2);
    EXPECT_NEAR(lows[1], Unit(-1.0f), 1e-6f);
    EXPECT_NEAR(highs[1], Unit(-0.5f), 1e-6f);
    EXPECT_EQ(lows[2], 0.0f);
    EXPECT_EQ(highs[3], 0.0f);
    // The window alone: with a lower threshold of 0 the step itself is the answer.
    multi->FindVect4Parameter("RGBA Threshold Low")->value = glm::vec4(-4.0f);
    EXPECT_NEAR(multi->GetNativeThreshold(1, true).x, 1.0f / (4.0f * 65535.0f), 1e-9f);

    // A count of 1 spreads channel 0's result over all four components. Channel 0 still has
    // contrast 2 and a full range, so it matches the first result.
    const auto [allLows, allHighs] = multi->GetNativeThresholds(1);
    EXPECT_EQ(allLows, glm::vec4(allLows.x));
    EXPECT_EQ(allHighs, glm::vec4(allHighs.x));
    EXPECT_NEAR(allLows.x, single.x, 1e-7f);

    TestSupport::LogLines log;
    const auto [noLows, noHighs] = multi->GetNativeThresholds(-2);
    EXPECT_EQ(noLows, glm::vec4(0.0f));
    EXPECT_TRUE(log.Contains("channel count -2 refused"));
}

// [SECTION] Text forms

TEST_F(RenderModesTest, ToMapWritesFiveDecimalsWithoutTheLocale)
{
    Render render("R", "none", "none", "");
    render.GetFloatVect().push_back({"F", "u_f", 0.5f});
    render.GetVect2().push_back({"V", "u_v", glm::vec2(1.0f, 2.0f)});
    render.GetVect4().push_back({"W", "u_w", glm::vec4(-19.0f, 0.123456f, 1e-7f, 3.0f)});
    // A later parameter of the same uniform replaces the earlier's text.
    render.GetVect2().push_back({"V2", "u_f", glm::vec2(3.0f, 4.0f)});
    const std::map<std::string, std::string> map = render.ToMap();
    // The fixed form rounds to five decimals: 0.123456 becomes 0.12346, and 1e-7 is lost as
    // 0.00000.
    EXPECT_EQ(map.at("u_v"), "1.00000 2.00000");
    EXPECT_EQ(map.at("u_w"), "-19.00000 0.12346 0.00000 3.00000");
    EXPECT_EQ(map.at("u_f"), "3.00000 4.00000");

    // In the first mode u_f ends up with the vector's text, so the form of a single float needs a
    // mode where nothing replaces it.
    Render half("R", "none", "none", "");
    half.GetFloatVect().push_back({"F", "u_f", 0.5f});
    EXPECT_EQ(half.ToMap().at("u_f"), "0.50000");
    Json::Value sliders = render.Serialize();
    // Serialize writes in the stream's default format instead, with six significant digits, so
    // here 1e-7 survives as 1e-07.
    EXPECT_EQ(sliders["u_w"].asString(), "-19 0.123456 1e-07 3");
    EXPECT_EQ(sliders["u_v"].asString(), "1 2");
}

TEST_F(RenderModesTest, TextFormsIgnoreTheProcessLocale)
{
    // A null locale only asks for the current one. The answer is copied into a string because
    // later setlocale calls may overwrite the buffer it points to.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no locale with a decimal comma";
    // setlocale covers the C functions; the global std::locale is what newly created C++ streams
    // take up. Both have to be German to catch either kind of dependence.
    std::locale::global(std::locale("de_DE.utf8"));
    Render render("R", "none", "none", "");
    // The second number is long enough for a locale to group its digits, so separators would show
    // as well as a decimal comma.
    render.GetVect2().push_back({"V", "u_v", glm::vec2(0.5f, -1234567.25f)});
    const std::string fixed = render.ToMap().at("u_v");
    const std::string stream = render.Serialize()["u_v"].asString();
    const bool parsed = render.SetUniformText("u_v", "0.25 1.5");
    const glm::vec2 value = render.GetVect2()[0].value;
    // The locale is restored before the checks, so their outcome can't leave it changed. Setting
    // the classic std::locale also resets the C locale to "C", so the saved one has to be set
    // after it.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(fixed, "0.50000 -1234567.25000");
    EXPECT_EQ(stream, "0.5 -1.23457e+06");
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, glm::vec2(0.25f, 1.5f));
}

TEST_F(RenderModesTest, UniformTextsSetOnlyParametersOfTheirComponentCount)
{
    Render render("R", "none", "none", "");
    render.GetFloatVect().push_back({"F", "u_x", 1.0f});
    render.GetVect2().push_back({"V", "u_x", glm::vec2(1.0f)});
    render.GetVect4().push_back({"W", "u_w", glm::vec4(1.0f)});
    TestSupport::LogLines log;
    // Both parameters use u_x, and the count of numbers picks between them: two numbers reach only
    // the vec2, a single one only the float. Blanks around a number are allowed.
    EXPECT_TRUE(render.SetUniformText("u_x", "2 3"));
    EXPECT_EQ(render.GetFloatVect()[0].value, 1.0f);
    EXPECT_EQ(render.GetVect2()[0].value, glm::vec2(2.0f, 3.0f));
    EXPECT_TRUE(render.SetUniformText("u_x", " 4.5 "));
    EXPECT_EQ(render.GetFloatVect()[0].value, 4.5f);

    struct Case
    {
        const char* text;
        const char* log;
    };
    // u_w belongs to a vec4 only, so every other count is refused. A text with one bad number is
    // refused as a whole, including nan and 1e99, which is beyond the range of a float.
    const Case refused[] = {
        {"1 2", "has 2 numbers, which fits no parameter"},
        {"1 2 3", "has 3 numbers"},
        {"", "has 0 numbers"},
        {"1 2 x 4", "is not a number"},
        {"1 2 3 4abc", "is not a number"},
        {"nan 1 1 1", "is not a number"},
        {"1e99 1 1 1", "is not a number"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.text);
        // Without this, a message left by the previous case could satisfy the check.
        log.Clear();
        EXPECT_FALSE(render.SetUniformText("u_w", c.text));
        // The vector keeps all its ones: "1 2 x 4" must not store the numbers read before the bad
        // one.
        EXPECT_EQ(render.GetVect4()[0].value, glm::vec4(1.0f));
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
    EXPECT_TRUE(render.SetUniformText("u_w", "+1 -2 3e-1 4"));
    EXPECT_EQ(render.GetVect4()[0].value, glm::vec4(1.0f, -2.0f, 0.3f, 4.0f));
    // A uniform no parameter has is not worth a log line.
    log.Clear();
    EXPECT_FALSE(render.SetUniformText("u_unknown", "1"));
    EXPECT_EQ(log.Text(), "");
}
