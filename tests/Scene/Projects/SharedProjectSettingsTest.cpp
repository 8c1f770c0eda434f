// The check of what other users shared for a voxel project: what may be applied, and what is skipped.

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectFileIO/JsonText.h"
#include "Scene/Projects/SharedProjectSettings.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/DeepJson.h"

namespace
{
using SharedProjectSettings::Accepted;
using SharedProjectSettings::Check;
using SharedProjectSettings::Entries;

// NaN compares unequal even to itself, so no expected value below can hold it; the tests that use
// it check that the whole plane or anchor carrying it is gone.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();
// An id the raster check takes: exactly 64 hex digits, in either case. The palette raster cases
// shorten it to 63 or end it in 'g' to have it refused.
const std::string k_hexId(64, 'a');

// An id of 100 or more that maps onto a mode asks for the V2 preset of mode id - 100: with four
// modes, 103 gives render 3 with the preset set, while 3 gives render 3 without it. The preset
// flag is raised only together with a usable render, so INT_MAX leaves it off. The variant is
// judged on its own: -100 loses its render but keeps variant 1.
TEST(SharedProjectSettingsTest, RenderIdsAndVariants)
{
    struct Case
    {
        int32_t renderID;
        int32_t variant;
        bool v2;
        std::optional<int32_t> render;
        // Empty for a negative variant; there is no upper bound, so 200 and INT_MAX pass
        // unchanged.
        std::optional<int32_t> acceptedVariant;
    };
    // Four render modes.
    const Case cases[] = {
        {-1, -1, false, std::nullopt, std::nullopt},
        {100, 0, true, 0, 0},
        {0, 3, false, 0, 3},
        {3, 200, false, 3, 200},
        {103, -1, false, 3, std::nullopt},
        {4, -2, false, std::nullopt, std::nullopt},
        {-5, INT_MIN, false, std::nullopt, std::nullopt},
        {-100, 1, false, std::nullopt, 1},
        {INT_MIN, INT_MAX, false, std::nullopt, INT_MAX},
        {INT_MAX, 0, false, std::nullopt, 0},
    };
    for (const Case& c : cases)
    {
        Entries entries;
        entries.renderID = c.renderID;
        entries.variant = c.variant;
        const Accepted accepted = Check(entries, 4);
        EXPECT_EQ(accepted.useV2Preset, c.v2) << c.renderID;
        EXPECT_EQ(accepted.render, c.render) << c.renderID;
        EXPECT_EQ(accepted.variant, c.acceptedVariant) << c.variant;
    }
    // Without render modes no render id is usable.
    Entries entries;
    // 0 is the lowest id that can be valid, so its refusal shows that a count of zero leaves an
    // empty range.
    entries.renderID = 0;
    EXPECT_EQ(Check(entries, 0).render, std::nullopt);
}

TEST(SharedProjectSettingsTest, UniformsAreAppliedOnlyWhenTheyParseToAnObject)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    // Parsing alone is not enough: an array, null and a string are valid JSON but are refused
    // because the top value is no object. The last case does have an object on top and is refused
    // for the arrays nested within it. Empty text counts as nothing shared, whereas "{}" is an
    // accepted, empty set.
    const Case cases[] = {
        {"", false},
        {R"({"u_brightness":"0.5","u_window":"0 1"})", true},
        {"{}", true},
        {"not json", false},
        {R"({"u_brightness":)", false},
        {"[1, 2]", false},
        {"null", false},
        {"\"text\"", false},
        {"{\"u_window\": " + TestSupport::DeepJsonArrays() + "}", false},
    };
    for (const Case& c : cases)
    {
        // The nested case is long, so the trace shows only its first 80 characters.
        SCOPED_TRACE(c.text.substr(0, 80));
        Entries entries;
        entries.uniformsText = c.text;
        const Accepted accepted = Check(entries, 4);
        EXPECT_EQ(accepted.uniforms.has_value(), c.accepted);
        // Accepted text is handed on character for character, not written anew from the parsed
        // value; refused text comes back empty.
        EXPECT_EQ(accepted.uniformsText, c.accepted ? c.text : std::string());
        if (accepted.uniforms)
        {
            EXPECT_TRUE(accepted.uniforms->isObject());
        }
    }
    Entries entries;
    entries.uniformsText = R"({"u_brightness":"0.5"})";
    // The values stay strings: "0.5" is not turned into a number by the check.
    EXPECT_EQ((*Check(entries, 1).uniforms)["u_brightness"].asString(), "0.5");
}

TEST(SharedProjectSettingsTest, ColourIdsOutsideTheTenColoursAreSkipped)
{
    struct Case
    {
        glm::ivec4 shared;
        glm::ivec4 accepted;
        bool hasColors;
    };
    // Each component is judged alone: 0 to 9 stays and anything else becomes -1, the mark for no
    // colour. So {10, -2, 3, INT_MIN} still yields its third colour, and HasColors() is false only
    // when all four end up as -1.
    const Case cases[] = {
        {glm::ivec4(-1), glm::ivec4(-1), false},
        {{0, 9, 3, 5}, {0, 9, 3, 5}, true},
        {{10, -2, 3, INT_MIN}, {-1, -1, 3, -1}, true},
        {{INT_MAX, 10, 11, -1}, glm::ivec4(-1), false},
        {{-1, -1, -1, 7}, {-1, -1, -1, 7}, true},
    };
    for (const Case& c : cases)
    {
        Entries entries;
        entries.colorIds = c.shared;
        const Accepted accepted = Check(entries, 4);
        EXPECT_EQ(accepted.colorIds, c.accepted);
        EXPECT_EQ(accepted.HasColors(), c.hasColors);
    }
}

TEST(SharedProjectSettingsTest, PaletteNumbersAndIds)
{
    struct Case
    {
        int32_t number;
        std::optional<int32_t> accepted;
    };
    // A negative number means no palette and comes back as an empty optional; 0 is a real palette
    // number and must not be confused with it.
    for (const Case& c : {Case{-1, std::nullopt}, Case{-7, std::nullopt}, Case{0, 0}, Case{15, 15}})
    {
        Entries entries;
        entries.paletteNumber = c.number;
        EXPECT_EQ(Check(entries, 4).paletteNumber, c.accepted) << c.number;
    }
    // The id is only compared with the known palettes, so any text passes; its raster is checked.
    Entries entries;
    entries.paletteID = "transfer";
    EXPECT_EQ(Check(entries, 4).paletteID, "transfer");
}

TEST(SharedProjectSettingsTest, APaletteRasterIsAcceptedOnlyAsAPalette)
{
    // The header still describes 256 RGBA8 texels, which need 1024 bytes, but the stated size is
    // 100. Accepting it would let a reader run past the data.
    auto truncated = [] {
        Raster raster = Raster::ConstructEmpty(Raster::RGBA8, {256, 1, 1});
        raster.m_dataSize = 100;
        return raster;
    };
    struct Case
    {
        const char* what;
        std::string id;
        Raster raster;
        bool accepted;
    };
    // A palette has three or four 8-bit channels, a single slice and sides of at most 4096; it may
    // lie along either axis. The id counts as well: a sound raster is refused when its id is not
    // 64 hex digits.
    const Case cases[] = {
        {"RGBA8 row", k_hexId, Raster::ConstructEmpty(Raster::RGBA8, {256, 1, 1}), true},
        {"RGB8 column", std::string(64, 'F'), Raster::ConstructEmpty(Raster::RGB8, {1, 255, 1}), true},
        {"largest side", k_hexId, Raster::ConstructEmpty(Raster::RGB8, {4096, 1, 1}), true},
        {"not set", k_hexId, Raster(), false},
        {"one channel", k_hexId, Raster::ConstructEmpty(Raster::R8, {256, 1, 1}), false},
        {"16-bit", k_hexId, Raster::ConstructEmpty(Raster::RGBA16, {256, 1, 1}), false},
        {"two slices", k_hexId, Raster::ConstructEmpty(Raster::RGBA8, {16, 16, 2}), false},
        {"too wide", k_hexId, Raster::ConstructEmpty(Raster::RGB8, {4097, 1, 1}), false},
        {"buffer too short", k_hexId, truncated(), false},
        {"short id", std::string(63, 'a'), Raster::ConstructEmpty(Raster::RGBA8, {256, 1, 1}), false},
        {"id not hex", std::string(63, 'a') + "g", Raster::ConstructEmpty(Raster::RGBA8, {256, 1, 1}), false},
        {"no id", "", Raster::ConstructEmpty(Raster::RGBA8, {256, 1, 1}), false},
    };
    for (const Case& c : cases)
    {
        Entries entries;
        entries.paletteID = c.id;
        entries.paletteRaster = c.raster;
        EXPECT_EQ(Check(entries, 4).paletteRaster.has_value(), c.accepted) << c.what;
        // The predicate called directly must agree with what Check() lets through.
        EXPECT_EQ(SharedProjectSettings::IsPaletteRaster(c.id, c.raster), c.accepted) << c.what;
    }
}

TEST(SharedProjectSettingsTest, NonFinitePlanesAreSkippedAndTenAtMostKept)
{
    const glm::vec4 a(1, 0, 0, 0.25f), b(0, 1, 0, -0.5f), zero(0.0f);
    Entries entries;
    // One non-finite component, the distance in w included, drops the whole plane. The all-zero
    // plane is finite and stays, and the survivors keep their order.
    entries.cutplanes = {a, {k_nan, 0, 0, 0}, zero, {0, k_inf, 0, 1}, b, {0, 0, 1, -k_inf}};
    EXPECT_EQ(Check(entries, 4).cutplanes, (std::vector<glm::vec4>{a, zero, b}));

    // A peer's eleventh plane has no slot.
    entries.cutplanes.assign(11, a);
    // The odd one out sits last, so the expected ten copies of `a` prove that the tail is cut and
    // not the front.
    entries.cutplanes[10] = b;
    EXPECT_EQ(Check(entries, 4).cutplanes, std::vector<glm::vec4>(10, a));
}

TEST(SharedProjectSettingsTest, AnchorsAreFiniteClampedAndBounded)
{
    Entries entries;
    // Finiteness is tested over position and value together: the third colour anchor goes because
    // of its infinite blue, although its other numbers could have been clamped.
    entries.colorAnchors = {{0.5f, glm::vec3(1, 0, 0)}, {k_nan, glm::vec3(1)}, {2.0f, glm::vec3(-1, 0.5f, k_inf)}};
    // Finite values out of range are clamped to 0..1 rather than dropped, so {-3, 7} becomes {0,
    // 1}.
    entries.opacityAnchors = {{0.0f, 0.0f}, {0.5f, k_nan}, {-3.0f, 7.0f}};
    const Accepted accepted = Check(entries, 4);
    EXPECT_EQ(accepted.colorAnchors, (std::vector<ColorAnchor>{{0.5f, glm::vec3(1, 0, 0)}}));
    EXPECT_EQ(accepted.opacityAnchors, (std::vector<OpacityAnchor>{{0.0f, 0.0f}, {0.0f, 1.0f}}));

    entries.opacityAnchors.assign(TransferFunction::k_maxSharedAnchors + 5, {0.5f, 0.5f});
    EXPECT_EQ(Check(entries, 4).opacityAnchors.size(), TransferFunction::k_maxSharedAnchors);
}

TEST(SharedProjectSettingsTest, TheAttachedProjectReadsItsOwnEntries)
{
    StateSync::WorldState world;
    StateSync::GlobalState& global = world.GetGlobalState();
    // The two projects get different values, so an entry read from the wrong one shows up.
    global.mainProject.shaderRenderID = 1;
    global.mainProject.colorPaletteID = "main";
    global.attachedProject.shaderRenderID = 2;
    global.attachedProject.shaderVariant = 3;
    global.attachedProject.shaderUniforms = "{}";
    global.attachedProject.colorMatrix = {1, 2, 3, 4};
    global.attachedProject.colorPalette = 5;
    global.attachedProject.colorPaletteID = "attached";
    // Cut planes and the transfer function are stored once for the world, not per project, so both
    // reads below must return the same ones.
    global.cutplanes = {glm::vec4(1, 0, 0, 0)};
    global.transferFunctionColors = {{0.5f, glm::vec3(1)}};
    global.transferFunctionOpacity = {{0.5f, 0.25f}};

    const Entries main = SharedProjectSettings::FromWorld(global, false);
    EXPECT_EQ(main.renderID, 1);
    EXPECT_EQ(main.paletteID, "main");
    const Entries attached = SharedProjectSettings::FromWorld(global, true);
    EXPECT_EQ(attached.renderID, 2);
    EXPECT_EQ(attached.variant, 3);
    EXPECT_EQ(attached.uniformsText, "{}");
    EXPECT_EQ(attached.colorIds, glm::ivec4(1, 2, 3, 4));
    EXPECT_EQ(attached.paletteNumber, 5);
    EXPECT_EQ(attached.paletteID, "attached");
    for (const Entries* entries : {&main, &attached})
    {
        EXPECT_EQ(entries->cutplanes, global.cutplanes);
        EXPECT_EQ(entries->colorAnchors, global.transferFunctionColors);
        EXPECT_EQ(entries->opacityAnchors, global.transferFunctionOpacity);
    }
}

TEST(SharedProjectSettingsTest, CompactJsonHasNoIndentationOrLineBreaks)
{
    Json::Value value(Json::objectValue);
    value["a"] = "1";
    value["b"] = "0.5 2";
    // Only whitespace outside the strings is left out; the space within "0.5 2" belongs to the
    // value and has to survive.
    EXPECT_EQ(ProjectIO::CompactJson(value), R"({"a":"1","b":"0.5 2"})");
    // The explicit object type matters: a default Json::Value is null and would not be written as
    // "{}".
    EXPECT_EQ(ProjectIO::CompactJson(Json::Value(Json::objectValue)), "{}");
}
} // namespace
