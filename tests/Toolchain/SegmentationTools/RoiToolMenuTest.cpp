// The ROI tool's page of each hand over the shipped tool chain and a project without files: the pure rules of
// its lines (region names, mask stepping, swatches, smoothness, the supervoxel threshold mask), the tab
// mechanics, the two pages keeping in step through the manager's pair, and the actions of each tab.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Framework/ColorPalette.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Support/LogCapture.h"
#include "Support/RecordingSetterPrompt.h"
#include "Support/ToolTestKit.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Render/GUI/GUISlider.h"
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"
#include "Toolchain/Tool.h"

namespace
{
using Page = RoiToolMenuHandler;

// [SECTION] Pure rules

TEST(RoiMenuRules, RegionNamesMaskSteppingAndSmoothness)
{
    // Ids above zero print with a plain hash; zero and below print as OV# with the sign dropped,
    // so -3 becomes OV#3.
    EXPECT_EQ(Page::RoiDisplayName(12), "#12");
    EXPECT_EQ(Page::RoiDisplayName(1), "#1");
    EXPECT_EQ(Page::RoiDisplayName(-3), "OV#3");
    EXPECT_EQ(Page::RoiDisplayName(0), "OV#0");

    // Mask ids are 16 bits wide and stepping skips 0: 65535 + 1 goes to 1 and 1 - 1 goes to 65535.
    // Stepping back from 0 also lands on 65535, while stepping forward from it gives 1 as usual.
    struct
    {
        uint16_t id, next, previous;
    } const steps[] = {{1, 2, 65535}, {65535, 1, 65534}, {0, 1, 65535}, {300, 301, 299}};
    for (const auto& s : steps)
    {
        EXPECT_EQ(Page::NextMaskId(s.id), s.next) << s.id;
        EXPECT_EQ(Page::PreviousMaskId(s.id), s.previous) << s.id;
    }

    // The slider value is rounded to a whole number and held to 0 to 12, with halves going up: 4.5
    // gives 5 and 4.49 gives 4. Rounding halves to even would give 4 for 4.5. NaN has to be caught
    // separately, as it compares false with both limits; it becomes 0.
    struct
    {
        float slider, stored;
    } const smooth[] = {{12.6f, 12.0f}, {-3.0f, 0.0f}, {4.5f, 5.0f}, {4.49f, 4.0f}, {NAN, 0.0f}, {1e9f, 12.0f}};
    for (const auto& s : smooth)
        EXPECT_EQ(Page::SmoothnessFromSlider(s.slider), s.stored) << s.slider;
}

TEST(RoiMenuRules, ASwatchIsTheMasksOwnColourOrThePaletteEntryOfItsIdCountedInTwentyFours)
{
    // The lowest byte of a stored colour is red: 0x00332211 reads as red 0x11, green 0x22, blue
    // 0x33. Alpha is full whatever the top byte holds.
    EXPECT_EQ(Page::MaskSwatch(7, 0x00332211u), glm::vec4(0x11, 0x22, 0x33, 255) / 255.0f);
    // The hidden bit does not change the colour shown.
    EXPECT_EQ(Page::MaskSwatch(7, 0x80332211u), glm::vec4(0x11, 0x22, 0x33, 255) / 255.0f);
    // A stored colour of 0 means the mask has none of its own, so the palette decides. Ids repeat
    // after 24: 25 shares entry 1.
    EXPECT_EQ(Page::MaskSwatch(1, 0), Page::MaskSwatch(25, 0));
    // Id 24 keeps entry 24. A plain remainder by 24 would send it to entry 0, which belongs to id
    // 0 alone; the count therefore runs from 1 to 24.
    EXPECT_EQ(Page::MaskSwatch(24, 0), GetVec4Color(24) / 255.0f);
    EXPECT_NE(Page::MaskSwatch(24, 0), Page::MaskSwatch(25, 0));
    EXPECT_EQ(Page::MaskSwatch(0, 0), GetVec4Color(0) / 255.0f);
}

// Samples laid out voxel by voxel, channels innermost, as the region's raster holds them.
std::vector<uint8_t> SupervoxelSamples(const std::vector<uint32_t>& values, int bytes)
{
    // Each value keeps just its low bytes, so 0x0101 at two bytes becomes 01 01. The copy reads
    // from a 32-bit value, which limits the sample size to four bytes.
    std::vector<uint8_t> out(values.size() * size_t(bytes));
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(out.data() + i * size_t(bytes), &values[i], size_t(bytes));  // little-endian host
    return out;
}

// A voxel is taken as soon as one of its channels lies inside the open interval between low and
// high; the other channels may lie outside it.
TEST(RoiMenuRules, TheSupervoxelMaskTakesVoxelsWithSomeChannelStrictlyBetweenTheThresholds)
{
    // The mask holds one byte per voxel, 1 for taken. In the two-channel row the six samples make
    // three voxels, (5, 3000), (3000, 5) and (5, 5), and with limits 1000 and 4000 the result is
    // 1, 1, 0. In the row after it, 0x0101 is 257 and lies between 256 and 300, which its low byte
    // alone, 1, would not.
    struct Case
    {
        const char* what;
        std::vector<uint32_t> values;
        int bytes, channels;
        double low, high;
        std::vector<uint8_t> mask;
    } const cases[] = {
        {"8-bit, one channel: the thresholds themselves are outside", {10, 11, 49, 50, 200}, 1, 1, 10, 50,
         {0, 1, 1, 0, 0}},
        {"16-bit, two channels: channel 1 of voxel j is sample 2j + 1",
         {5, 3000, 3000, 5, 5, 5}, 2, 2, 1000, 4000, {1, 1, 0}},
        {"16-bit values above one byte are read whole", {0x0101, 0x00ff}, 2, 1, 256, 300, {1, 0}},
        {"32-bit samples", {70000, 10}, 4, 1, 65536, 100000, {1, 0}},
        {"three-byte samples give no mask", {1, 2, 3}, 3, 1, 0, 10, {}},
        {"no channels give no mask", {1, 2}, 1, 0, 0, 10, {}},
    };
    // The three-byte row is packed at one byte per value, so its raster is exactly one three-byte
    // sample long. The empty mask therefore comes from the sample size being refused, not from a
    // raster that is too short.
    for (const Case& c : cases)
        EXPECT_EQ(Page::ThresholdMask(SupervoxelSamples(c.values, c.bytes == 3 ? 1 : c.bytes), c.bytes, c.channels,
                                      c.low, c.high),
                  c.mask)
            << c.what;
}

// The first component of each vector belongs to the low threshold and the second to the high one,
// so the low end is normalised by min.x and max.x and the high end by min.y and max.y.
TEST(RoiMenuRules, SupervoxelThresholdsAreLinearExponentialOrNormalisedTimesTheLargestSample)
{
    // With ln 2 the exponential row works out by hand: e^-ln2 = 0.5 and e^(-2 ln2) = 0.25, each
    // times 255. The high threshold ends up below the low one there, and the two are returned
    // unsorted.
    const float ln = std::log(2.0f);
    struct Case
    {
        const char* what;
        glm::vec2 value, min, max;
        bool exponential, normalised;
        int bytes;
        double low, high;
    } const cases[] = {
        {"linear, 8-bit", {0.2f, 0.6f}, {0, 0}, {1, 1}, false, false, 1, 0.2f * 255.0, 0.6f * 255.0},
        {"linear, 16-bit", {0.2f, 0.6f}, {0, 0}, {1, 1}, false, false, 2, 0.2f * 65535.0, 0.6f * 65535.0},
        {"the normalised flag alone changes nothing", {0.2f, 0.6f}, {0, 0}, {1, 1}, false, true, 1, 0.2f * 255.0,
         0.6f * 255.0},
        {"exponential", {-ln, -2 * ln}, {0, 0}, {1, 1}, true, false, 1, 0.5 * 255.0, 0.25 * 255.0},
        // e^r0 = 1, e^r2 = 3: (2 - 1) / (3 - 1); high: e^r1 = 1, e^r3 = 1.5, (2.5 - 1) / 0.5 = 3, capped at 1.5.
        {"normalised, the high end capped at e^r3", {ln, std::log(2.5f)}, {0, 0}, {std::log(3.0f), std::log(1.5f)},
         true, true, 1, 0.5 * 255.0, 1.5 * 255.0},
    };
    for (const Case& c : cases)
    {
        // The largest sample follows from the byte count: 255 for one byte, 65535 for two. In the
        // capped row the high threshold is 1.5 * 255 = 382.5, above any 8-bit sample, so the cap
        // is on the normalised value and not on the sample range.
        const auto [low, high] = Page::SupervoxelThresholds(c.value, c.min, c.max, c.exponential, c.normalised, c.bytes);
        // The tolerance is relative plus a small absolute part, because the logarithms and the
        // inputs are floats while the expected values are computed partly in double.
        EXPECT_NEAR(low, c.low, 1e-3 * c.low + 1e-4) << c.what;
        EXPECT_NEAR(high, c.high, 1e-3 * c.high + 1e-4) << c.what;
    }
}

// Seconds are rounded before they are split: 59.4 stays 59s, but 59.6 becomes 60 and so 1:0. Parts
// are not padded with zeros, hence 125 is 2:5 and 3725 = 3600 + 2 * 60 + 5 is 1:2:5. Negative and
// NaN durations count as zero.
TEST(RoiMenuRules, SessionTimesInSecondsMinutesAndHours)
{
    struct
    {
        double seconds;
        const char* text;
    } const cases[] = {{0.0, "0s"}, {45.0, "45s"}, {59.4, "59s"}, {59.6, "1:0"}, {125.0, "2:5"},
                       {3600.0, "1:0:0"}, {3725.0, "1:2:5"}, {-3.0, "0s"}, {NAN, "0s"}};
    for (const auto& c : cases)
        EXPECT_EQ(Page::SessionTimeText(c.seconds), c.text) << c.seconds;
}

// Separators, dots, colons, quotes, stars, bars, angle brackets and control characters are dropped
// one by one. The line-break mark, an n in angle brackets, goes as a whole, letter included: two
// and lines join without an n. Other brackets lose just the brackets, which is why the y of the
// server row survives.
TEST(RoiMenuRules, EnteredMaskNamesLoseWhatAFileNameOrStoreKeyCannotHold)
{
    struct
    {
        const char* entered;
        const char* stored;
    } const cases[] = {
        {"Nucleus", "Nucleus"},
        {"a/b:c.d", "abcd"},
        {"../../etc", "etc"},
        {"cell::wall", "cellwall"},
        {"two<n>lines", "twolines"},
        {"tab\there\x01", "tabhere"},
        {"\\server|\"x\"*<y>", "serverxy"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Page::MaskNameFromEntry(c.entered), c.stored) << c.entered;
}

// The step number codes axis and direction: k / 2 is the axis, an even k lowers it and an odd k
// raises it. So 2 takes y from 4 to 3 and 3 takes it from 4 to 5. A step past 1 or 8 leaves the
// value, and a k outside 0 to 5 leaves the whole vector.
TEST(RoiMenuRules, DivisionStepsMoveOneAxisWithinOneToEight)
{
    struct
    {
        glm::ivec3 before;
        int32_t k;
        glm::ivec3 after;
    } const cases[] = {
        {{1, 1, 1}, 1, {2, 1, 1}}, {{1, 1, 1}, 0, {1, 1, 1}}, {{3, 4, 5}, 2, {3, 3, 5}},
        {{3, 4, 5}, 3, {3, 5, 5}}, {{3, 4, 8}, 5, {3, 4, 8}}, {{3, 4, 8}, 4, {3, 4, 7}},
        {{8, 1, 1}, 1, {8, 1, 1}}, {{2, 2, 2}, 6, {2, 2, 2}},  {{2, 2, 2}, -1, {2, 2, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Page::DivisionStep(c.before, c.k), c.after) << c.k;
}

// Components are held to 0 to 1, multiplied by 255 and cut off, not rounded: 0.5 gives 127 (0x7f),
// 0.999 gives 254 (0xfe) and 0.002 gives 0. NaN becomes 0. Red goes to the lowest byte, matching
// the order MaskSwatch reads.
TEST(RoiMenuRules, APickedColourKeepsTheTopByteAndTruncatesEachComponent)
{
    struct
    {
        uint32_t before;
        glm::vec3 picked;
        uint32_t after;
    } const cases[] = {
        {0u, {1.0f, 0.0f, 0.0f}, 0x000000ffu},
        {0x00123456u, {0.0f, 1.0f, 0.0f}, 0x0000ff00u},
        {0x80123456u, {0.0f, 0.0f, 1.0f}, 0x80ff0000u},  // a hidden mask stays hidden
        {0x7f000000u, {0.5f, 0.999f, 0.002f}, 0x7f00fe7fu},
        {0u, {-0.5f, 2.0f, NAN}, 0x0000ff00u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Page::PickedMaskColour(c.before, c.picked), c.after) << std::hex << c.before;
}

// [SECTION] Both pages over the shipped tool chain

class RoiToolMenuTest : public ::testing::Test
{
protected:
    // Runs once ahead of every SetUp, so the private home is in place before the configuration is
    // loaded for the first time.
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("RoiToolMenuTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }

    // The order matters: the configuration comes first, then the tool chain, then the ROI tool in
    // each hand. The pages can be built only after that, because Handler looks its component up on
    // the hand's active tool.
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // An empty callback makes sure that the many variable writes in these tests call no
        // listener registered earlier in the same process.
        ConfigManager::SetVariableChangedCallback({});
        ConfigManager::SetBoolVariable("demoMode", false);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        m_kit->AssignControllers();
        MenuToolDisplay display;
        ASSERT_TRUE(m_kit->Chain().SetHandTool(true, "RoiTool", display));
        ASSERT_TRUE(m_kit->Chain().SetHandTool(false, "RoiTool", display));
        // Region sizes below are relative to this box: -1 to 1 fills it and counts as two voxels
        // each way, while -0.5 to 0.5 is one voxel deep and therefore not a valid region for
        // surfaces.
        m_kit->Project().Placement().SetBoundingBox({glm::vec3(-1.0f), glm::vec3(1.0f)});
        m_right = Handler(true).BuildMenu();
        m_left = Handler(false).BuildMenu();
        ASSERT_NE(m_right, nullptr);
        ASSERT_NE(m_left, nullptr);
        // Whatever the set-up marked is cleared here, so the bytes a test reads come from its own
        // actions.
        Roi().SetAreMenusDirty({false, false});
    }
    // The pages go before the kit, which owns the tools and handlers they were built from.
    // GoogleTest runs this even after a failed assertion in SetUp, and resetting an empty pointer
    // does no harm.
    void TearDown() override
    {
        m_right.reset();
        m_left.reset();
        m_kit.reset();
    }

    // Looked up anew on each call, so it follows the hand's current tool; the hand must hold a
    // tool with this component.
    RoiToolMenuHandler& Handler(bool right)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<RoiToolMenuHandler>();
    }
    ROIManager& Roi() { return *m_kit->Project().GetROIManager(); }
    // Tells which half of the manager's pair belongs to a hand: the first byte is the primary
    // hand's page, the second the other one's. Tests compare through OwnByte and so do not depend
    // on which hand is primary.
    bool Primary(bool right) { return m_kit->GetActiveTool(right)->IsPrimary(); }
    // Hands the event straight to the handler without going through a widget. The tick or slider
    // position on the page is therefore not changed by the posting itself, and the handler sees
    // just the values given here, with adjusting switched off.
    void Post(bool right, const std::string& action, const std::string& argument = "", bool checked = false,
              float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.checked = checked;
        event.value = value;
        event.adjusting = false;
        Handler(right).OnGUIAction(event);
    }
    // Gives null for a name the page does not hold, which the presence and list checks rely on.
    QV::GUIElement* Find(bool right, const std::string& name) { return (right ? m_right : m_left)->GetElement(name); }
    template <typename T>
    T& Element(bool right, const char* name)
    {
        QV::GUIElement* element = Find(right, name);
        EXPECT_NE(element, nullptr) << name;
        return *dynamic_cast<T*>(element);
    }
    std::string Text(bool right, const char* name) { return Element<QV::GUILabel>(right, name).GetText(); }
    bool Shown(bool right, const char* name) { return Element<QV::GUIElement>(right, name).IsVisible(); }
    glm::vec4 Colour(const char* variable) { return QV::GUILoader::GetInstance()->GetColorVariable(variable); }
    // The pair with only this hand's page's byte set.
    std::pair<bool, bool> OwnByte(bool right) { return Primary(right) ? std::pair{true, false} : std::pair{false, true}; }

    // Declared ahead of the pages so that it is destroyed after them, members being destroyed in
    // reverse order.
    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(RoiToolMenuTest, ThePageHoldsItsElementsAndAlwaysOpensOnTheGeneralTab)
{
    // These names are the contract between the menu layout and the handler; renaming an element in
    // the layout alone makes this list fail.
    for (const char* name :
         {"generalTab", "masksTab", "meshesTab", "2DSegTab", "generalTabContent", "masksTabContent",
          "meshesTabContent", "2DSegTabContent", "GeneralLabel", "MasksLabel", "MeshesLabel", "2DSegLabel",
          "roi_list_container", "lock_roi_checkbox", "fixed_res_checkbox", "max_resolution_slider",
          "resolution_value", "roi_save_button", "roi_reset_button", "roi_delete_button",
          "radio_buttons_brush_options", "flat_brush_checkbox", "mask_blank_checkbox", "erase_current_checkbox",
          "overwrite_existing_only_checkbox", "view_mask_colors_checkbox", "mask_visibility_checkbox",
          "current_mask_swatch", "current_mask_label", "current_mask_hidden", "rename_mask_btn",
          "positive_mask_checkbox", "components_checkbox", "simpl_checkbox", "single_mask_checkbox", "seg_checkbox",
          "MC_Segmentation", "MC_CheckboxList", "mc_smoothness_slider", "smoothness_selection_label",
          "mc_seg_count_label", "mc_instruction_text", "launch_countdown_button", "segmentCompactnessSlider",
          "segmentCountSlider", "supervoxelLoadingIcon", "delete_mask_button", "radio_buttons_dilate_channel",
          "edit_mask_name_button", "set_mask_color_button", "create_proofreading_rois_button"})
        EXPECT_NE(Find(true, name), nullptr) << name;
    EXPECT_EQ(Element<QV::GUIElement>(true, "MC_CheckboxList").GetChildren().size(), 8u);
    // The reference belongs to the page built in SetUp and must not be used once m_right is
    // replaced further down.
    auto& brush = Element<QV::GUIRadioButton>(true, "radio_buttons_brush_options");
    EXPECT_EQ(brush.GetOptionCount(), 2u);
    EXPECT_EQ(brush.GetSelected(), 0);

    Post(true, "meshesTab");
    EXPECT_EQ(Handler(true).GetActiveTab(), Page::k_meshesTab);
    // The open tab is marked by bold markup in its label, so the label text shows which tab is
    // active and that the former one lost its mark.
    EXPECT_EQ(Text(true, "MeshesLabel"), "<b>Meshes</b>");
    EXPECT_EQ(Text(true, "GeneralLabel"), "General");
    EXPECT_TRUE(Shown(true, "meshesTabContent"));
    EXPECT_FALSE(Shown(true, "generalTabContent"));
    EXPECT_EQ(Handler(false).GetActiveTab(), Page::k_generalTab) << "the other hand's page keeps its tab";

    // A new page starts on the General tab whatever the handler showed before.
    m_right = Handler(true).BuildMenu();
    EXPECT_EQ(Handler(true).GetActiveTab(), Page::k_generalTab);
    EXPECT_TRUE(Shown(true, "generalTabContent"));
    EXPECT_FALSE(Shown(true, "meshesTabContent"));
    EXPECT_EQ(Text(true, "GeneralLabel"), "<b>General</b>");
    // The tab whose elements carry 2DSeg in their names is labelled Proof and is k_proofTab in the
    // handler.
    EXPECT_EQ(Text(true, "2DSegLabel"), "Proof");
}

TEST_F(RoiToolMenuTest, AnActionOfAnotherTabDoesNothingAndATabActionAlwaysSwitches)
{
    // Both variables start out false, so an action that slipped through with checked set would
    // show up as true.
    ConfigManager::SetBoolVariable("maskBlank", false);
    ConfigManager::SetBoolVariable("mcSimpl", false);
    Post(true, "mask_blank", "", true);     // a Masks action on the General tab
    Post(true, "simplify_mesh", "", true);  // a Meshes action on the General tab
    EXPECT_FALSE(ConfigManager::GetBoolVariable("maskBlank"));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("mcSimpl"));
    // An ignored action must not mark the other page either, or that page would be rebuilt for
    // nothing.
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));

    // Goes from General to Masks to Proof and back, which shows that tab actions are exempt from
    // the filter that ties other actions to the open tab.
    Post(true, "masksTab");
    Post(true, "2DSegTab");
    EXPECT_EQ(Handler(true).GetActiveTab(), Page::k_proofTab);
    Post(true, "masksTab");
    Post(true, "mask_blank", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("maskBlank"));
    // The configuration is shared through static calls and not owned by the fixture, so the value
    // is put back by hand.
    ConfigManager::SetBoolVariable("maskBlank", false);
}

TEST_F(RoiToolMenuTest, AnActionOnOnePageRebuildsTheOtherOnItsNextFrameWhichClearsOnlyItsOwnByte)
{
    // Starts from the opposite value, so the true read below can only come from the action.
    ConfigManager::SetBoolVariable("dilateCurrentMask", false);
    Post(true, "dilate_current", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("dilateCurrentMask"));
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(false)) << "the other page's byte alone";

    // The right page's own stale line stays; the left one is rebuilt from the manager.
    m_kit->Frame();
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));

    // Both bytes set: each page clears its own and leaves the other's as it read it.
    Roi().SetAreMenusDirty({true, true});
    // The pair is read and written as a whole, so a page has to write the other half back as it
    // found it. Clearing both here would make the left page miss its rebuild.
    Handler(true).Update(0.0f);
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(false));
    Handler(false).Update(0.0f);
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
}

TEST_F(RoiToolMenuTest, StoredRegionsAreListedByNameWithTheSelectedOneHighlighted)
{
    Roi().SetRoiBB(glm::vec3(-0.5f), glm::vec3(0.5f), true);
    Roi().SaveRoiMeta(false);
    // Passing true stores an overlap region with a negative id, so the list shows both forms of
    // region name.
    Roi().SaveRoiMeta(true);
    Roi().SaveRoiMeta(false);
    // This is a copy of the list, which lets the loop near the end erase regions from the manager
    // while walking over it.
    const auto rois = Roi().GetRoiList();
    ASSERT_EQ(rois.size(), 3u);
    Roi().SetSelectedRoiID(rois[1].id);
    // Rebuilds the page at once, without a frame and without needing a dirty byte.
    Handler(true).Refresh();

    auto& list = Element<QV::GUIScrollWindow>(true, "roi_list_container");
    ASSERT_EQ(list.GetChildren().size(), 3u);
    // Three items of 90 points each make 270, and scrolling snaps by one item.
    EXPECT_EQ(list.GetInternalLength(), 270.0f);
    EXPECT_EQ(list.GetSnapLength(), 90.0f);
    for (size_t k = 0; k < rois.size(); ++k)
    {
        const std::string id = std::to_string(rois[k].id);
        QV::GUIElement* item = Find(true, "item_root_" + id);
        ASSERT_NE(item, nullptr) << id;
        auto* name = dynamic_cast<QV::GUILabel*>(item->GetElement("item_name"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->GetText(), "<b>" + Page::RoiDisplayName(rois[k].id) + "</b>");
        EXPECT_EQ(item->GetColor(), Colour(k == 1 ? "Background" : "Transparent")) << id;
        // Each item sits one item height below the one before it, not on top of it.
        float top = -1.0f;
        // The search starts from -1, a value no item should have. A missing top constraint thus
        // fails for the first item too, whose expected offset is 0; the three offsets are 0, 90
        // and 180.
        for (const QV::GUIConstraint& c : item->GetConstraints())
            if (c.kind == QV::ConstraintKind::top && c.unit == QV::ConstraintUnit::pt)
                top = c.value;
        EXPECT_EQ(top, Page::k_roiItemHeight * float(k)) << id;
    }

    // A refresh replaces the items instead of adding to them; an empty list scrolls over nothing.
    Handler(true).Refresh();
    // Appending would give six children here. The scroll window itself stays in place across a
    // refresh, so the reference taken above remains usable.
    EXPECT_EQ(list.GetChildren().size(), 3u);
    for (const auto& roi : rois)
        Roi().EraseROI(roi.id, false);
    Handler(true).Refresh();
    EXPECT_TRUE(list.GetChildren().empty());
    EXPECT_EQ(list.GetInternalLength(), 0.0f);
}

TEST_F(RoiToolMenuTest, GeneralActions)
{
    // 300 - 256 = 44: the number is cut to its low byte and not refused or held to 255.
    Post(true, "mask", "300");
    EXPECT_EQ(Roi().GetMaskID(), 44) << "the page's numbers are one byte";
    // The argument must be a number from end to end; reading the leading 7 of 7x would change the
    // mask.
    Post(true, "mask", "7x");
    Post(true, "mask", "");
    EXPECT_EQ(Roi().GetMaskID(), 44) << "an argument that is no number changes nothing";

    Post(true, "select_dilate_direction", "2");
    EXPECT_EQ(ConfigManager::GetIntVariable("dilateDirLock"), 2);

    Roi().SetRoiBB(glm::vec3(-0.5f), glm::vec3(0.5f), true);
    Roi().SaveRoiMeta(false);
    Roi().SaveRoiMeta(false);  // a project without regions numbers its first one 0, which selects none
    const int32_t id = Roi().GetSelectedRoiID();
    ASSERT_NE(id, 0);
    // The action itself deletes nothing and only asks. The deletion sits in the callback of the
    // second button.
    Post(true, "delete_roi");
    auto& prompts = m_kit->Notices().prompts;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Delete ROI?");
    EXPECT_EQ(prompts[0].message, "This cannot be undone.");
    EXPECT_EQ(prompts[0].buttons[0], "Cancel");
    EXPECT_EQ(prompts[0].buttons[1], "Delete");
    // Callbacks share the index of their buttons. Both are run on the same prompt, Cancel first,
    // so the list can be seen unchanged before Delete takes effect.
    prompts[0].callbacks[0]();
    EXPECT_EQ(Roi().GetRoiList().size(), 2u) << "Cancel keeps the region";
    prompts[0].callbacks[1]();
    ASSERT_EQ(Roi().GetRoiList().size(), 1u);
    EXPECT_NE(Roi().GetRoiList()[0].id, id);
    // Deleting the selected region leaves 0, the id that stands for no selection.
    EXPECT_EQ(Roi().GetSelectedRoiID(), 0);
    // Deletion marks the acting page as well as the other one, since its own region list is out of
    // date too.
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
}

TEST_F(RoiToolMenuTest, MaskPaintingOptionsAndStepping)
{
    Post(true, "masksTab");
    // The rows form a sequence: each starts from the state the one before it left, so they cannot
    // be reordered. The last row needs overwrite to be on from the fifth to show that switching
    // erase off does not touch it.
    struct Case
    {
        const char* action;
        bool checked;
        bool erase, overwrite;
    } const cases[] = {
        {"erase_current", true, true, false},
        {"overwrite_existing_only", true, false, true},  // switching one on switches the other off
        {"erase_current", true, true, false},
        {"erase_current", false, false, false},          // switching one off leaves the other
        {"overwrite_existing_only", true, false, true},
        {"erase_current", false, false, true},
    };
    ConfigManager::SetBoolVariable("eraseCurrentMask", false);
    ConfigManager::SetBoolVariable("overwriteExistingMaskOnly", false);
    for (const Case& c : cases)
    {
        Post(true, c.action, "", c.checked);
        EXPECT_EQ(ConfigManager::GetBoolVariable("eraseCurrentMask"), c.erase) << c.action << c.checked;
        EXPECT_EQ(ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"), c.overwrite) << c.action;
    }
    m_kit->Frame();
    EXPECT_FALSE(Element<QV::GUICheckBox>(true, "erase_current_checkbox").IsChecked());
    EXPECT_TRUE(Element<QV::GUICheckBox>(true, "overwrite_existing_only_checkbox").IsChecked());

    Post(true, "brush_option", "1");
    EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 1);
    Handler(true).Refresh();
    EXPECT_EQ(Element<QV::GUIRadioButton>(true, "radio_buttons_brush_options").GetSelected(), 1);
    // The radio group has two options, so 5 matches neither and the earlier selection, 1, has to
    // survive the refresh.
    ConfigManager::SetIntVariable("ROIBrushType", 5);
    Handler(true).Refresh();
    EXPECT_EQ(Element<QV::GUIRadioButton>(true, "radio_buttons_brush_options").GetSelected(), 1)
        << "an unknown brush leaves the selection";
    ConfigManager::SetIntVariable("ROIBrushType", 0);

    // Starting at the top id makes both steps cross the wrap: 65535 to 1, then 1 back to 65535.
    m_kit->Project().SetMaskID(65535, false);
    Post(true, "next_mask");
    EXPECT_EQ(Roi().GetMaskID(), 1);
    Post(true, "previous_mask");
    EXPECT_EQ(Roi().GetMaskID(), 65535);
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));

    // The swatch and name of the current mask follow it every frame.
    Roi().UpdateExistingMaskName(25, "Nucleus");
    m_kit->Project().SetMaskID(25, false);
    m_kit->Frame();
    EXPECT_EQ(Text(true, "current_mask_label"), "Nucleus");
    // Mask 25 has a name but no colour of its own, so its swatch falls back to the palette.
    // Counted in twenty-fours, 25 shares the entry of 1.
    EXPECT_EQ(Element<QV::GUIElement>(true, "current_mask_swatch").GetColor(), Page::MaskSwatch(1, 0));
}

TEST_F(RoiToolMenuTest, TheDilationChannelIsOneOfTheProjectsAndTheResolutionWaitsForTheLockedBox)
{
    Roi().SetMaskDilateChannel(0);
    // With one channel the valid index is 0 alone: 1 is past the end, -1 is below it and the other
    // two are no numbers.
    for (const char* refused : {"1", "-1", "x", ""})
        Post(true, "select_dilate_channel", refused);
    EXPECT_EQ(Roi().GetMaskDilateChannel(), 0) << "a project of one channel";
    EXPECT_EQ(Roi().GetAreMenusDirty(), (std::pair<bool, bool>{false, false}));
    Post(true, "select_dilate_channel", "0");
    // Choosing the channel that is already set still counts as an accepted action and marks the
    // other page, unlike the refused ones above.
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(false));
    auto& channels = Element<QV::GUIRadioButton>(true, "radio_buttons_dilate_channel");
    m_kit->Frame();
    EXPECT_EQ(channels.GetOptionCount(), 1u);
    EXPECT_EQ(channels.GetSelected(), 0);

    // While the box is being resized the resolution actions change nothing, and still rebuild both pages.
    Roi().SetEnableResizingForMaskOctree(true);
    Roi().SetAreMenusDirty({false, false});
    Post(true, "fix_res", "", true);
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(false));
    Roi().SetAreMenusDirty({false, false});
    // Posted from the left hand this time, so it is the right page's byte that must be set.
    Post(false, "set_max_block_level", "", false, 3.0f);
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(true));
    EXPECT_TRUE(m_kit->Notices().messages.empty());
    Roi().SetEnableResizingForMaskOctree(false);
}

// A project without a store cannot keep a picked colour: the page says so instead of passing it over.
TEST_F(RoiToolMenuTest, AColourTheProjectCannotStoreIsShownAndReported)
{
    Post(true, "masksTab");
    m_kit->Project().SetMaskID(7, false);
    TestSupport::RecordingSetterPrompt picker;
    // The recording prompt takes the place of the real picker, so that its callback can be run by
    // hand.
    Handler(true).SetColorPrompt(&picker);
    Post(true, "set_mask_color");
    ASSERT_EQ(picker.shown.size(), 1u);
    // A hue of one third is green. Moving the slider gives the picker a new colour before the
    // recorded callback is run to store it.
    picker.Act("slide_hue", 1.0f / 3.0f);
    picker.shown[0].second();
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0], "The new mask colour could not be stored.");
    // The picker is local to the test while the handler lives until TearDown, so the pointer has
    // to be withdrawn before the picker goes out of scope.
    Handler(true).SetColorPrompt(nullptr);
}

TEST_F(RoiToolMenuTest, RegionsForProofreadingNeedAProject)
{
    // The tab has to be opened first, otherwise the action would be dropped as one of another tab
    // and no notice would appear.
    Post(true, "2DSegTab");
    m_kit->CloseProject();
    Post(true, "create_proofreading_rois");
    ASSERT_EQ(m_kit->Notices().messages.size(), 1u);
    EXPECT_EQ(m_kit->Notices().messages[0], "Open a project before creating ROIs.");
    EXPECT_EQ(m_kit->Notices().durations[0], 2000);
}

TEST_F(RoiToolMenuTest, AMaskWithoutVoxelsCannotBeHiddenOrItsNameReset)
{
    Post(true, "masksTab");
    // Nothing has been painted with mask 3 in this project, and that is what all four actions
    // below are refused for.
    m_kit->Project().SetMaskID(3, false);
    Post(true, "toggle_mask_visibility");
    Post(true, "reset_mask_name");
    Post(true, "rename_mask");
    Post(true, "edit_mask_name");
    EXPECT_EQ(Roi().GetMaskColorByID(3) & Page::k_hiddenBit, 0u);
    EXPECT_FALSE(Shown(true, "current_mask_hidden"));
    EXPECT_TRUE(m_kit->Notices().prompts.empty());
    // One notice per refused action, in the order posted; the two ways to rename share the same
    // text.
    ASSERT_EQ(m_kit->Notices().messages.size(), 4u);
    EXPECT_EQ(m_kit->Notices().messages[0],
              "Only existing masks can be hidden.<n>Apply this mask to some region before hiding.");
    EXPECT_EQ(m_kit->Notices().messages[1], "Only existing mask names can be reset.");
    for (int i : {2, 3})
        EXPECT_EQ(m_kit->Notices().messages[size_t(i)],
                  "Only existing masks can be renamed.<n>Apply this mask to some region before renaming.");
    EXPECT_EQ(m_kit->Notices().durations[0], 3000);
}

TEST_F(RoiToolMenuTest, MeshOptionsExcludeEachOtherAsTheyShould)
{
    Post(true, "meshesTab");
    MeshManager& meshes = *m_kit->Project().GetMeshManager();
    // Writes the three variables directly, past the handler, to set up a starting state without
    // triggering the exclusions under test.
    auto set = [](bool positive, bool components, bool single)
    {
        ConfigManager::SetBoolVariable("positiveMask", positive);
        ConfigManager::SetBoolVariable("mcConnectedComponents", components);
        ConfigManager::SetBoolVariable("mcSingleMask", single);
    };
    // Reads the variables back in the order positive, components, single, the same order set takes
    // them in.
    auto keys = []
    {
        return std::vector<bool>{ConfigManager::GetBoolVariable("positiveMask"),
                                 ConfigManager::GetBoolVariable("mcConnectedComponents"),
                                 ConfigManager::GetBoolVariable("mcSingleMask")};
    };

    set(false, true, false);
    meshes.SetSegmentByIntensity(true);
    Post(true, "mc_singleMask", "", true);
    // Switching the single mask on also switches the positive mask on and drops both components
    // and segmentation.
    EXPECT_EQ(keys(), (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(meshes.GetSegmentByIntensity());

    set(true, true, true);
    Post(true, "mc_segmentations", "", true);
    // Segmentation drops components and single mask but leaves the positive mask as it was.
    EXPECT_EQ(keys(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(meshes.GetSegmentByIntensity());

    Post(true, "separate_components", "", true);
    EXPECT_EQ(keys(), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(meshes.GetSegmentByIntensity());

    set(true, false, true);
    Post(true, "positive_mask", "", false);
    // The single mask depends on the positive mask, so switching the latter off takes the former
    // with it.
    EXPECT_EQ(keys(), (std::vector<bool>{false, false, false}));

    for (const auto& [value, stored] : {std::pair{12.6f, 12}, {-3.0f, 0}, {4.5f, 5}})
    {
        Post(true, "mc_sliders", "mc_smoothness", false, value);
        EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), float(stored)) << value;
        EXPECT_EQ(Text(true, "smoothness_selection_label"), std::to_string(stored));
    }
    // All sliders of the tab share one action and are told apart by the argument. The 5 is left
    // from the last value of the loop, 4.5 rounded up.
    Post(true, "mc_sliders", "segment_count", false, 7.0f);
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 5.0f) << "other sliders store nothing here";

    meshes.SetStateValue(0);
    Post(true, "MC_Chn", "2");
    EXPECT_EQ(meshes.GetStateValue(), 2);
    const auto& boxes = Element<QV::GUIElement>(true, "MC_CheckboxList").GetChildren();
    // State value 2 belongs to the child at index 4 of the list's eight, so a value is not the
    // index of its box.
    EXPECT_TRUE(dynamic_cast<QV::GUICheckBox*>(boxes[4])->IsChecked());
    EXPECT_FALSE(dynamic_cast<QV::GUICheckBox*>(boxes[0])->IsChecked());
}

// While the surfaces of a segmentation are on their way the Meshes tab says how many (one per level of the
// segmentation's list: none in a project without a volume), and the line empties once they are all in; surfaces
// made otherwise leave it alone.
TEST_F(RoiToolMenuTest, TheMeshesTabSaysHowManySurfacesASegmentationMakes)
{
    Post(true, "meshesTab");
    MeshManager& meshes = *m_kit->Project().GetMeshManager();
    m_kit->Frame();
    EXPECT_EQ(Text(true, "mc_seg_count_label"), "");

    meshes.AddPendingMeshes(2);
    m_kit->Frame();
    EXPECT_EQ(Text(true, "mc_seg_count_label"), "") << "not a segmentation";
    // Takes the two surfaces back, so the segmentation below starts from a pending count of zero.
    meshes.AddPendingMeshes(-2);

    meshes.SetSegmentByIntensity(true);
    meshes.AddPendingMeshes(2);
    m_kit->Frame();
    // The number is the count of levels in the segmentation's list, which is empty here, and not
    // the two surfaces pending. For the same reason it does not change when the first of them
    // arrives.
    EXPECT_EQ(Text(true, "mc_seg_count_label"), "0 meshes will be created.");
    meshes.AddPendingMeshes(-1);
    m_kit->Frame();
    EXPECT_EQ(Text(true, "mc_seg_count_label"), "0 meshes will be created.");
    meshes.AddPendingMeshes(-1);
    m_kit->Frame();
    // The segmentation option is still on at this point; the line empties because the pending
    // count is back to zero.
    EXPECT_EQ(Text(true, "mc_seg_count_label"), "");
}

TEST_F(RoiToolMenuTest, ClosingTheProjectRebuildsThePageOnceAndDisablesTheMaskColours)
{
    Post(true, "masksTab");
    // Ticked by hand first, so that the unticked state afterwards must come from losing the
    // project.
    Element<QV::GUICheckBox>(true, "view_mask_colors_checkbox").SetChecked(true);
    m_kit->CloseProject();
    m_kit->Frame();
    auto& colours = Element<QV::GUICheckBox>(true, "view_mask_colors_checkbox");
    EXPECT_FALSE(colours.IsChecked());
    EXPECT_FALSE(colours.IsEnabled());
    // Without a project the actions that need one change nothing.
    Post(true, "next_mask");
    Post(true, "toggle_mask_visibility");
    // With a project open, hiding a mask without voxels brings up a notice; without one the action
    // ends earlier and stays silent.
    EXPECT_TRUE(m_kit->Notices().messages.empty());
    m_kit->Frame();
    EXPECT_FALSE(colours.IsChecked());
}

TEST_F(RoiToolMenuTest, SurfacesAreAskedForOnlyOfAValidLockedRoiAndTheSliderIsRoundedUnclamped)
{
    Post(true, "meshesTab");
    auto& prompts = m_kit->Notices().prompts;
    // The slider and the stored variable are set apart on purpose: 4.5 on the widget and 0 in the
    // configuration. The 5 found later shows that creation reads the slider itself.
    Element<QV::GUISlider>(true, "mc_smoothness_slider").SetValue(4.5f);
    ConfigManager::SetFloatVariable("mcSmoothness", 0.0f);
    // Asks for surfaces and confirms at once. Prompts pile up over the test, so the newest one is
    // taken, and its second callback is the Create button.
    auto create = [&]
    {
        Post(true, "create_mesh");
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts.back().title, "Create surfaces?");
        EXPECT_EQ(prompts.back().message, "This might take a while.");
        EXPECT_EQ(prompts.back().buttons[1], "Create");
        prompts.back().callbacks[1]();
    };

    // A shown region one voxel deep is no region to build surfaces in, locked or not.
    Roi().SetRoiBB(glm::vec3(-0.5f), glm::vec3(0.5f), true);
    Roi().SetLocked(true);
    {
        // The capture lives just for this block, so the message is tied to the first attempt and
        // not to the later ones.
        TestSupport::LogCapture log(true);
        create();
        EXPECT_TRUE(log.Contains("[[[[[[[[[[[[[[Invalid ROI]]]]]]]]]]]]]]")) << log.Text();
    }
    // The smoothness is stored on confirmation, before the region is checked, so it changes even
    // though no surface is asked for.
    EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 5.0f);
    EXPECT_FALSE(RoiToolLogic::IsMeshCreationPending());

    // Two voxels each way and not locked: nothing, silently.
    Roi().SetRoiBB(glm::vec3(-1.0f), glm::vec3(1.0f), true);
    // Makes sure that the missing lock is the one reason left for the next attempt to do nothing.
    ASSERT_TRUE(Roi().IsRoiValid());
    Roi().SetLocked(false);
    create();
    EXPECT_FALSE(RoiToolLogic::IsMeshCreationPending());

    Roi().SetLocked(true);
    create();
    EXPECT_TRUE(RoiToolLogic::IsMeshCreationPending());
    EXPECT_TRUE(Roi().GetLocked());
    Post(true, "create_mesh");
    prompts.back().callbacks[0]();  // Cancel asks for nothing
}

TEST_F(RoiToolMenuTest, ChoosingAStoredRegionSelectsItAndOverlapRegionsCapTheMaskAtSixteen)
{
    Roi().SetRoiBB(glm::vec3(-0.5f), glm::vec3(0.5f), true);
    // Two plain regions are needed: the first gets id 0, which counts as no selection, and the
    // second gets the positive id looked for below.
    Roi().SaveRoiMeta(false);
    Roi().SaveRoiMeta(false);
    Roi().SaveRoiMeta(true);
    int32_t positive = 0, negative = 0;
    for (const auto& meta : Roi().GetRoiList())
    {
        if (meta.id > 0)
            positive = meta.id;
        if (meta.id < 0)
            negative = meta.id;
    }
    ASSERT_GT(positive, 0);
    ASSERT_LT(negative, 0);
    // Clears the selection left by saving, so that choosing the positive region is a real change.
    Roi().SelectRoiByID(0);
    // 40 is above the limit of 16, which makes the cap visible when the overlap region is chosen.
    m_kit->Project().SetMaskID(40, false);
    Roi().SetMaskEditMode(RoiToolLogic::k_mergeMode);

    Post(true, "roi", std::to_string(positive));
    EXPECT_EQ(Roi().GetSelectedRoiID(), positive);
    EXPECT_EQ(Roi().GetMaskID(), 40) << "a region of its own leaves the mask";
    // Set again so that the paint mode checked further down is the doing of the overlap region's
    // selection alone.
    Roi().SetMaskEditMode(RoiToolLogic::k_mergeMode);
    EXPECT_EQ(Roi().GetAreMenusDirty(), OwnByte(false));

    Post(true, "roi", std::to_string(negative));
    EXPECT_EQ(Roi().GetSelectedRoiID(), negative);
    EXPECT_EQ(Roi().GetMaskID(), 16);
    EXPECT_EQ(Roi().GetMaskEditMode(), RoiToolLogic::k_paintMode);
    // Choosing the same region again goes through no new selection, so the mask set here in
    // between stays as it is.
    m_kit->Project().SetMaskID(3, false);
    Post(true, "roi", std::to_string(negative));
    EXPECT_EQ(Roi().GetMaskID(), 3) << "the region already chosen: nothing more";

    // An argument that is no number must leave the selection; read as 0 it would deselect the
    // region.
    Post(true, "roi", "first");
    EXPECT_EQ(Roi().GetSelectedRoiID(), negative);
    Post(true, "deselect_roi");
    EXPECT_EQ(Roi().GetSelectedRoiID(), 0);
}
} // namespace
