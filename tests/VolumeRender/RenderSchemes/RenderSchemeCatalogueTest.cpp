// The scheme-file grammar and the enumeration of variants, without GL: render modes read from text, and the
// variant plans (order, defines, rules) that both the engine and the build's variant writer use.

#include <gtest/gtest.h>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "RenderSchemesTestSupport.h"

using Render = RenderSchemes::Render;

namespace
{
// Keeps the order of the plans, so comparing the result checks the order of the variants as well
// as which ones exist.
std::vector<std::string> DefinesOf(const std::vector<Render::VariantPlan>& plans)
{
    std::vector<std::string> defines;
    for (const Render::VariantPlan& plan : plans)
        defines.push_back(plan.defines);
    return defines;
}

// Name and defines are the same here, which lets the tests key rules by defines and still write
// plain option names.
std::vector<Render::Option> Options(std::initializer_list<const char*> names)
{
    std::vector<Render::Option> options;
    for (const char* name : names)
        options.push_back({name, "", "", name, "", ""});
    return options;
}

Render::Rule Rule(const char* condition, std::vector<std::string> activated, std::vector<std::string> deactivated)
{
    return {condition, std::move(activated), std::move(deactivated)};
}

// Callers that don't look at the global options leave the pointer out, and those options go into a
// local list. A failed read is recorded but does not stop the test, so callers check the size
// before they index.
std::vector<Render> Read(const std::string& text, std::vector<Render::Option>* globals = nullptr)
{
    std::vector<Render> renders;
    std::vector<Render::Option> ownGlobals;
    EXPECT_TRUE(RenderSchemes::ReadSchemeText(text, renders, globals ? *globals : ownGlobals));
    return renders;
}

size_t VariantCount(const Render& render, const std::vector<Render::Option>& globals)
{
    std::vector<Render::Option> list = render.GetOptions();
    // The globals go behind the mode's own options. An option's place in the list is its bit in
    // the subset number, so this order decides the order of the variants.
    list.insert(list.end(), globals.begin(), globals.end());
    return Render::EnumerateVariants(list, render.GetRules(), render.GetDefaultDefines()).size();
}
} // namespace

// [SECTION] Enumeration

TEST(RenderSchemeCatalogueTest, VariantsFollowSubsetNumbersWithDefinesInDecreasingIndex)
{
    // Without options there is still one variant, the empty subset, which has just the default
    // defines.
    EXPECT_EQ(DefinesOf(Render::EnumerateVariants({}, {}, "_d")), std::vector<std::string>{"_d"});

    // Bit i of the subset number stands for option i: 1 is A, 2 is B and 3 is both. The defines
    // are written from the highest index down, so subset 3 reads -B-A and its options are {1, 0}.
    const std::vector<Render::VariantPlan> plans = Render::EnumerateVariants(Options({"A", "B"}), {}, "_d");
    EXPECT_EQ(DefinesOf(plans), (std::vector<std::string>{"_d", "_d-A", "_d-B", "_d-B-A"}));
    EXPECT_EQ(plans[3].options, (std::vector<int>{1, 0}));

    Render render("Mode", "Stem", "Vert", "_d");
    // The variant's defines are part of the fragment file's name, so a change in their order would
    // look for other files. The vertex file's name takes no defines and is the same for all
    // variants of a mode.
    EXPECT_EQ(render.GetFragmentFile(plans[3].defines), "shaders/DVR/Stem_d-B-A.fs");
    EXPECT_EQ(render.GetVertexFile(), "shaders/DVR/Vert.vs");
}

TEST(RenderSchemeCatalogueTest, RulesForbidCombinationsByTheOptionsDefines)
{
    std::map<std::string, Render::Rule> rules;
    // B needs A; C excludes A; a rule under a defines no option has changes nothing.
    rules["B"] = Rule("B", {"A"}, {});
    rules["C"] = Rule("C", {}, {"A"});
    rules["NOBODY"] = Rule("NOBODY", {}, {"A", "B", "C"});
    // Of the eight subsets, B alone and C with B fail because A is absent, and C with A and all
    // three fail because C excludes A. The empty set, A, B with A, and C remain, still in subset
    // order.
    EXPECT_EQ(DefinesOf(Render::EnumerateVariants(Options({"A", "B", "C"}), rules, "")),
              (std::vector<std::string>{"", "-A", "-B-A", "-C"}));
}

TEST(RenderSchemeCatalogueTest, VariantsWithBothColorRGBAndZMapComeLast)
{
    // By subset number COLORRGB with ZMAP would be fourth (3 of 0 to 7). It moves behind 4, 5 and
    // 6, and subset 7, which also has both, follows it; within each group the order stays that of
    // the subset numbers.
    EXPECT_EQ(DefinesOf(Render::EnumerateVariants(Options({"ZMAP", "COLORRGB", "X"}), {}, "")),
              (std::vector<std::string>{"", "-ZMAP", "-COLORRGB", "-X", "-X-ZMAP", "-X-COLORRGB", "-COLORRGB-ZMAP",
                                        "-X-COLORRGB-ZMAP"}));
}

TEST(RenderSchemeCatalogueTest, MoreThanTwelveOptionsGiveNoVariants)
{
    TestSupport::LogLines log;
    std::vector<Render::Option> options;
    for (int i = 0; i < 13; ++i)
        options.push_back({"O" + std::to_string(i), "", "", "O" + std::to_string(i), "", ""});
    // Thirteen options would mean 8192 subsets. The list is refused as a whole and not cut to
    // twelve.
    EXPECT_TRUE(Render::EnumerateVariants(options, {}, "").empty());
    EXPECT_TRUE(log.Contains("13 options are more than 12"));
    options.pop_back();
    // Twelve is still allowed and, without rules, gives all 2^12 = 4096 subsets.
    EXPECT_EQ(Render::EnumerateVariants(options, {}, "").size(), 4096u);
}

// [SECTION] Grammar

TEST(RenderSchemeCatalogueTest, GrammarReadsRendersParametersOptionsAndRules)
{
    // The capture starts before the text is read, since the messages checked further down are
    // logged during the read.
    TestSupport::LogLines log;
    std::vector<Render::Option> globals;
    // The root's name doesn't matter. The "list" parameter and the unknown element are there to be
    // skipped without failing the read or disturbing what stands around them.
    const std::vector<Render> renders = Read(R"(<?xml version="1.0"?>
<anything>
  <global_option name="G" defines="GD" text="ignored"/>
  <render name="First" fshader="F" vshader="V">
    <defaultDefines list="_x"/>
    <defaultDefines list="_second"/>
    <parameter type="float" name="Gain" uniform="u_gain" logScale="yes" double="1" unit="false" multiChannel="T"/>
    <parameter type="list" name="Skipped" uniform="u_list"/>
    <parameter type="vec3" name="Tint" uniform="u_tint" default="1 2" min="0 0 0" max="1 1 1 7"/>
    <parameter type="vec4" name="Low" uniform="u_low" default="-4 -4 -4 -4" min="-4 -4 -4 -4" max="0 0 0 0"/>
    <option name="A" defines="AD" text="Text" icon="Icon" hideif="H" addDivider="1"/>
    <option name="B" defines="BD"/>
    <option_rule condition="AD"><inactive name="B"/></option_rule>
    <option_rule condition="AD"><active name="G"/><inactive name="C"/></option_rule>
    <unknown name="x"/>
  </render>
  <render name="Second" fshader="S" vshader="V"/>
</anything>)",
                                             &globals);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(globals.size(), 1u);
    EXPECT_EQ(globals[0].name, "G");
    EXPECT_EQ(globals[0].defines, "GD");
    // The text attribute is dropped for a global option, whereas a mode's own option keeps it, as
    // option A shows below.
    EXPECT_EQ(globals[0].text, "");

    const Render& first = renders[0];
    EXPECT_EQ(first.GetName(), "First");
    EXPECT_EQ(first.GetFShader(), "F");
    // The first defaultDefines wins here, unlike the rules below, where the later entry wins.
    EXPECT_EQ(first.GetDefaultDefines(), "_x");
    ASSERT_EQ(first.GetFloatVect().size(), 1u);
    const Render::FloatParameter& gain = first.GetFloatVect()[0];
    EXPECT_EQ(gain.uniform, "u_gain");
    // "yes", "1" and "T" all count as true and "false" as false; an absent attribute such as
    // status is false too.
    EXPECT_TRUE(gain.logScale);
    EXPECT_TRUE(gain.isDouble);
    EXPECT_FALSE(gain.unit);
    EXPECT_TRUE(gain.multiChannel);
    EXPECT_FALSE(gain.status);
    // No default, min or max: 0 each.
    EXPECT_EQ(gain.value, 0.0f);
    EXPECT_EQ(gain.min, 0.0f);
    EXPECT_EQ(gain.max, 0.0f);
    EXPECT_TRUE(first.GetVect2().empty());
    ASSERT_EQ(first.GetVect3().size(), 1u);
    // A short vector fills 0, with a warning; extra numbers are ignored.
    EXPECT_EQ(first.GetVect3()[0].value, glm::vec3(1, 2, 0));
    // The max lists four numbers for a vec3, and the fourth is dropped. The default of the same
    // parameter has two, so its last component becomes 0.
    EXPECT_EQ(first.GetVect3()[0].max, glm::vec3(1, 1, 1));
    EXPECT_TRUE(log.Contains("Render First, parameter Tint: \"default\" has fewer than 3 numbers"));
    EXPECT_EQ(first.GetVect4()[0].value, glm::vec4(-4));

    ASSERT_EQ(first.GetOptions().size(), 2u);
    const Render::Option& a = first.GetOptions()[0];
    EXPECT_EQ(a.text, "Text");
    EXPECT_EQ(a.icon, "Icon");
    EXPECT_EQ(a.hideif, "H");
    EXPECT_EQ(a.addDivider, "1");
    // The later rule of one condition replaces the earlier's lists.
    ASSERT_EQ(first.GetRules().size(), 1u);
    // Rules are stored under their condition, so the second AD rule leaves no trace of the first
    // one's B. C is kept although no option has that name: reading does not check the names in a
    // rule.
    const Render::Rule& rule = first.GetRules().at("AD");
    EXPECT_EQ(rule.activated, std::vector<std::string>{"G"});
    EXPECT_EQ(rule.deactivated, std::vector<std::string>{"C"});
    EXPECT_TRUE(log.Contains("loading: renderArray"));
    EXPECT_TRUE(log.Contains("render: First"));
    EXPECT_TRUE(log.Contains("render: Second"));
}

TEST(RenderSchemeCatalogueTest, DocumentWithoutRootIsRefused)
{
    // None of these has a root element: nothing, blanks, a comment alone, and text that is no
    // markup.
    for (const char* text : {"", "   ", "<!-- only a comment -->", "not xml at all"})
    {
        SCOPED_TRACE(text);
        // Created anew in each pass, so a message from one text can't satisfy the check for the
        // next.
        TestSupport::LogLines log;
        std::vector<Render> renders;
        std::vector<Render::Option> globals;
        EXPECT_FALSE(RenderSchemes::ReadSchemeText(text, renders, globals));
        EXPECT_TRUE(renders.empty());
        EXPECT_TRUE(log.Contains("No root node in document!"));
        EXPECT_TRUE(log.Contains("File:"));
    }
}

TEST(RenderSchemeCatalogueTest, MissingSchemeFileLeavesTheCatalogueAlone)
{
    TestSupport::LogLines log;
    // The catalogue is static and may hold modes already, so the test compares sizes before and
    // after and does not expect an empty one.
    const size_t before = RenderSchemes::GetRenderArray().size();
    RenderSchemes::OpenSchemeFile("shaders/NoSuchSchemes.xml");
    EXPECT_EQ(RenderSchemes::GetRenderArray().size(), before);
    EXPECT_TRUE(log.Contains("Reading SchemeFile: shaders/NoSuchSchemes.xml"));
    EXPECT_TRUE(log.Contains("Missing file: shaders/NoSuchSchemes.xml"));
    EXPECT_TRUE(log.Contains("line:"));
}

// [SECTION] Our scheme file

TEST(RenderSchemeCatalogueTest, OurSchemeFileHasTheDecidedModesAndVariantCounts)
{
    // The globals are needed for the counts below, because each mode's variants are enumerated
    // over its own options and the globals together.
    std::vector<Render::Option> globals;
    const std::vector<Render> renders = Read(RenderSchemesTestSupport::OurSchemeText(), &globals);
    ASSERT_EQ(renders.size(), 4u);
    ASSERT_EQ(globals.size(), 2u);
    EXPECT_EQ(globals[0].name, "ROI");
    EXPECT_EQ(globals[1].name, "CUT_PLANE");
    const char* names[] = {"MultipurposeShader", "Surface", "Cinematic", "Slice"};
    // Counts with both global options included. Adding an option to the scheme file or changing a
    // rule there changes these numbers, and with them the set of variant files to be written.
    const size_t counts[] = {200, 24, 24, 12};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(renders[i].GetName(), names[i]);
        EXPECT_EQ(VariantCount(renders[i], globals), counts[i]);
        // Rules refer to options by defines in the enumeration, so equal names and defines keep a
        // rule's condition and its lists in the same vocabulary.
        for (const Render::Option& option : renders[i].GetOptions())
            EXPECT_EQ(option.defines, option.name);
        // Every mode shares the parameters, so values carry over between modes.
        EXPECT_EQ(renders[i].GetFloatVect().size(), renders[0].GetFloatVect().size());
        EXPECT_EQ(renders[i].GetVect4().size(), renders[0].GetVect4().size());
    }
    // A copy, because the vector is const and the parameters are looked up here on a mutable mode.
    Render mode = renders[0];
    // "Brightness" and "Contrast" each name two parameters of different types, with different
    // uniforms. The other tests find them by these exact names, so renaming one in the scheme file
    // breaks those lookups.
    EXPECT_EQ(mode.FindFloatParameter("Brightness")->uniform, "u_brightness");
    EXPECT_EQ(mode.FindVect3Parameter("Brightness")->uniform, "u_channelBrightness");
    EXPECT_EQ(mode.FindFloatParameter("Brightness  Ch. 4")->uniform, "u_brightness4");
    EXPECT_EQ(mode.FindFloatParameter("Opacity")->uniform, "u_opacity");
    EXPECT_EQ(mode.FindFloatParameter("Contrast")->value, 1.0f);
    EXPECT_EQ(mode.FindVect4Parameter("Contrast")->uniform, "u_channelContrasts");
    EXPECT_EQ(mode.FindVect2Parameter("Threshold")->uniform, "u_threshold");
    EXPECT_EQ(mode.FindVect2Parameter("Window")->uniform, "u_select");
    EXPECT_EQ(mode.FindVect4Parameter("RGBA Threshold Low")->uniform, "u_channelThresholdsLow");
    EXPECT_EQ(mode.FindVect4Parameter("RGBA Threshold High")->uniform, "u_channelThresholdsHigh");
    EXPECT_EQ(mode.FindVect4Parameter("RGBA Window Low")->uniform, "u_channelWindowsLow");
    EXPECT_EQ(mode.FindVect4Parameter("RGBA Window High")->uniform, "u_channelWindowsHigh");
    // Effective values: -19 is about 0; a unit threshold maps -4 to 0 and 0 to 1.
    Render::FloatParameter brightness = *mode.FindFloatParameter("Brightness");
    brightness.value = -19.0f;
    // GetValue applies the exponential: e^-19 is about 5.6e-9, just under the limit.
    EXPECT_LT(brightness.GetValue(), 1e-8f);
    Render::Vect2Parameter threshold = *mode.FindVect2Parameter("Threshold");
    threshold.value = glm::vec2(-4.0f, 0.0f);
    // The unit mapping is (e^raw - e^-4) / (1 - e^-4): raw -4 makes the numerator 0, and raw 0
    // makes it equal to the denominator.
    EXPECT_NEAR(threshold.GetValue().x, 0.0f, 1e-6f);
    EXPECT_NEAR(threshold.GetValue().y, 1.0f, 1e-6f);
}
