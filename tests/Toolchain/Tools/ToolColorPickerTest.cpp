// The tool menus' colour picker: its hue and square maths, the prompt elements it sets on each action, the
// custom slots read from and written back to the front end's configuration file, slot numbers it must ignore,
// and the shipped "ColorPickerPrompt.xml" in the real prompt view.

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Interface/MenuStates/MenuStateTestSupport.h"
#include "Framework/CustomColors.h"
#include "Render/GUI/GUIDraggable.h"
#include "Render/GUI/GUISlider.h"
#include "Support/RecordingSetterPrompt.h"
#include "Support/ScratchFolder.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/ToolColorPicker.h"

namespace
{
using Change = TestSupport::RecordingSetterPrompt::Change;

// The tolerance is per component. The default of 1e-5 suits colours computed in floats, and a
// caller passes a larger one where layout rounding enters. A braced list of three numbers picks
// this overload, one of four the vec4 overload below.
void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "component " << c;
}

// Checks one recorded prompt change by kind and values. The tests pair the kinds with elements: 0
// with one value for the slider, 1 with two for the cursor, 2 with three for the square's colour,
// 3 with four for a swatch or border colour.
void ExpectValues(const Change* change, const std::vector<float>& expected, int32_t kind, float tolerance = 1e-5f)
{
    // A missing change ends this helper before the pointer is read. A fatal assertion returns from
    // the helper alone, so the calling test goes on to its next check.
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->kind, kind) << change->element;
    // The sizes must agree before the loop, which indexes both lists by the expected length.
    ASSERT_EQ(change->values.size(), expected.size()) << change->element;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(change->values[i], expected[i], tolerance) << change->element << " value " << i;
}

void ExpectNear(const glm::vec4& actual, const glm::vec4& expected)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], 1e-5f) << "component " << c;
}

// Packs bytes with red lowest, as the configuration file holds a colour: Pack(255, 51, 0) is 255 +
// 256 * 51 = 13311, and white is 16777215. It does not go through ToolColorPicker, so the expected
// numbers don't depend on the code under test.
int Pack(int r, int g, int b) { return r + 256 * g + 65536 * b; }

// The front end's configuration file in a scratch folder that plays the library's folder.
class FrontEndColours
{
public:
    // m_folder is already constructed when this body runs, although it is declared at the end of
    // the class. The folder setting is shared by the whole process, so two of these objects alive
    // at once would overwrite each other's.
    FrontEndColours() { QV::CustomColorsDetail::SetLibraryFolder(m_folder.Path().string()); }
    // The body runs before m_folder is destroyed, so the shared setting stops naming the scratch
    // folder before that member goes.
    ~FrontEndColours() { QV::CustomColorsDetail::SetLibraryFolder({}); }

    // Replaces the whole file with one CustomColor entry per slot, in slot order. The Language
    // entry stands for a setting the picker doesn't own, so that a test can see it survive a save.
    // The stream closes on return, which flushes the text before anyone reads it.
    void Write(const std::vector<int>& colours) const
    {
        std::ofstream out((m_folder.Path() / "Tessaly.exe.config").string(), std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <appSettings>\n"
               "    <add key=\"Language\" value=\"en\" />\n";
        for (int colour : colours)
            out << "    <add key=\"CustomColor\" value=\"" << colour << "\" />\n";
        out << "  </appSettings>\n</configuration>\n";
    }
    // Gives the file's raw text, for comparing it before and after an action. A file that cannot
    // be opened gives an empty string.
    std::string Text() const
    {
        std::ifstream in((m_folder.Path() / "Tessaly.exe.config").string());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    TestSupport::ScratchFolder m_folder{"ts-colours"};
};

// Runs a picker against a prompt that records what is set on it. Members are destroyed in reverse
// order, so the picker goes before the prompt it was opened on and before the configuration
// folder.
class ToolColorPickerTest : public ::testing::Test
{
protected:
    // The slots must be in the file before the picker opens, because opening is what loads them.
    // The recorded changes are not cleared here; a test that counts them after a second opening
    // clears them itself.
    void Open(const std::vector<int>& slots)
    {
        m_colours.Write(slots);
        m_picker.Open(&m_prompt, [this] { ++m_confirmed; });
    }
    // Clears the record first, so that afterwards it holds just what this one action set and its
    // size can be checked.
    void Act(const std::string& argument, float value = 0.0f, float value2 = 0.0f)
    {
        m_prompt.changes.clear();
        m_prompt.Act(argument, value, value2);
    }

    FrontEndColours m_colours;
    TestSupport::RecordingSetterPrompt m_prompt;
    ToolColorPicker m_picker;
    // How often the prompt's second option has called the picker's confirmation callback.
    int m_confirmed = 0;
};

// Each sixth of the range is one corner of the wheel, with straight blending between: 1/12 lies
// halfway from red to yellow and gives (1, 0.5, 0). Values outside 0 to 1 wrap, so -1/3 equals 2/3
// (blue) and 1.5 equals 0.5 (cyan).
TEST(ToolColorPickerMathsTest, HuesGoRoundTheWheel)
{
    const struct
    {
        float hue;
        glm::vec3 colour;
    } rows[] = {
        {0.0f, {1, 0, 0}},         {1.0f / 6.0f, {1, 1, 0}}, {1.0f / 3.0f, {0, 1, 0}}, {0.5f, {0, 1, 1}},
        {2.0f / 3.0f, {0, 0, 1}},  {5.0f / 6.0f, {1, 0, 1}}, {1.0f, {1, 0, 0}},        {1.0f / 12.0f, {1, 0.5f, 0}},
        {-1.0f / 3.0f, {0, 0, 1}}, {1.5f, {0, 1, 1}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.hue);
        ExpectNear(ToolColorPicker::HueToColor(row.hue), row.colour);
    }
}

// The cursor here is a pair of fractions, across from the left and down from the top. At (0.5,
// 0.5) red is first mixed half with white to (1, 0.5, 0.5), then halved towards black to (0.5,
// 0.25, 0.25). The rows at 0.05 and 0.95 already give the full edge colours, so an edge can be hit
// without reaching it exactly.
TEST(ToolColorPickerMathsTest, TheSquareBlendsTowardsWhiteAcrossAndTowardsBlackDownWithFlatEdges)
{
    const glm::vec3 red(1, 0, 0);
    const struct
    {
        glm::vec2 cursor;
        glm::vec3 picked;
    } rows[] = {
        {{1, 0}, {1, 0, 0}},
        {{0, 0}, {1, 1, 1}},
        {{0.05f, 0.05f}, {1, 1, 1}},
        {{0.95f, 0.05f}, {1, 0, 0}},
        {{1, 1}, {0, 0, 0}},
        {{1, 0.95f}, {0, 0, 0}},
        // Halfway on both axes: smoothstep(0.5) = 0.5 each.
        {{0.5f, 0.5f}, {0.5f, 0.25f, 0.25f}},
        // Beyond the square: clamped.
        {{-3, -2}, {1, 1, 1}},
        {{4, 5}, {0, 0, 0}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.cursor.x << ", " << row.cursor.y);
        ExpectNear(ToolColorPicker::PickedColor(red, row.cursor), row.picked);
    }
}

// PlaceOn gives cursor positions, not the fractions PickedColor takes. The rows follow x = 1.4 *
// largest - 0.7 and y = 0.7 - 0.6 * smallest component: (0.2, 0.4, 0.8) gives (0.42, 0.58), with
// hue 2/3 - 1/18 = 0.611. White is the exception, sharing black's (-0.7, 0.7) where the formula
// would give (0.7, 0.1). Greys have no hue and get 0.
TEST(ToolColorPickerMathsTest, AColourPlacesTheHueAndTheCursor)
{
    const struct
    {
        glm::vec3 colour;
        float hue;
        glm::vec2 cursor;
    } rows[] = {
        {{0.5f, 0.5f, 0.5f}, 0.0f, {0.0f, 0.4f}},
        {{0, 0, 1}, 2.0f / 3.0f, {0.7f, 0.7f}},
        {{1, 1, 1}, 0.0f, {-0.7f, 0.7f}},
        {{0, 0, 0}, 0.0f, {-0.7f, 0.7f}},
        {{1, 0, 0}, 0.0f, {0.7f, 0.7f}},
        {{0, 1, 0}, 1.0f / 3.0f, {0.7f, 0.7f}},
        {{1, 0, 1}, 5.0f / 6.0f, {0.7f, 0.7f}},
        {{1, 0.5f, 0}, 1.0f / 12.0f, {0.7f, 0.7f}},
        {{0.2f, 0.4f, 0.8f}, (0.2f - 0.4f) / 0.6f / 6.0f + 2.0f / 3.0f, {0.8f * 1.4f - 0.7f, 0.7f - 0.2f * 0.6f}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.colour.r << " " << row.colour.g << " " << row.colour.b);
        const ToolColorPicker::Placement placement = ToolColorPicker::PlaceOn(row.colour);
        EXPECT_NEAR(placement.hue, row.hue, 1e-5f);
        EXPECT_NEAR(placement.cursor.x, row.cursor.x, 1e-5f);
        EXPECT_NEAR(placement.cursor.y, row.cursor.y, 1e-5f);
    }
}

// Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, 0.999 gives 254,
// 0.004 gives 1.02 and so 1, and 0.0039 gives 0.99 and so 0.
TEST(ToolColorPickerMathsTest, ColoursPackAsTruncatedBytes)
{
    EXPECT_EQ(ToolColorPicker::PackColour({1, 0.5f, 0}), 255 + 256 * 127);
    EXPECT_EQ(ToolColorPicker::PackColour({0, 0, 1}), 255 * 65536);
    EXPECT_EQ(ToolColorPicker::PackColour({1, 1, 1}), 16777215);
    EXPECT_EQ(ToolColorPicker::PackColour({0.999f, 0.004f, 0.0039f}), 254 + 256 * 1);
    ExpectNear(ToolColorPicker::UnpackColour(Pack(255, 51, 0)), {1.0f, 0.2f, 0.0f});
    // The byte above blue is not a colour's.
    ExpectNear(ToolColorPicker::UnpackColour(int(0xff0000ffu)), {1.0f, 0.0f, 0.0f});
}

TEST_F(ToolColorPickerTest, OpeningShowsThePromptInRedAndLoadsTheSlots)
{
    Open({Pack(0, 0, 255), 16777215, Pack(255, 51, 0)});
    ASSERT_EQ(m_prompt.shown.size(), 1u);
    EXPECT_EQ(m_prompt.shown[0].file, "ColorPickerPrompt.xml");
    EXPECT_FLOAT_EQ(m_prompt.shown[0].heightUnits, 2.5f);
    // The order in which opening sets the elements: the four controls, then one swatch for each
    // slot in the file. Three slots were written, so seven changes are expected.
    const std::vector<std::string> order = {"HueSlider",          "ColorPickerCursor",  "ColorPicker",
                                            "ColorPreview",       "ColorPreviewSave_0", "ColorPreviewSave_1",
                                            "ColorPreviewSave_2"};
    ASSERT_EQ(m_prompt.changes.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(m_prompt.changes[i].element, order[i]);
    ExpectValues(m_prompt.Last("HueSlider"), {0}, 0);
    // The opening position is a value of its own. The pick checked below is pure red, not the
    // darker colour that a drag to this same position would give.
    ExpectValues(m_prompt.Last("ColorPickerCursor"), {1, 0.5f}, 1);
    ExpectValues(m_prompt.Last("ColorPicker"), {1, 0, 0}, 2);
    ExpectValues(m_prompt.Last("ColorPreview"), {1, 0, 0, 1}, 3);
    ExpectValues(m_prompt.Last("ColorPreviewSave_0"), {0, 0, 1, 1}, 3);
    ExpectValues(m_prompt.Last("ColorPreviewSave_1"), {1, 1, 1, 1}, 3);
    ExpectValues(m_prompt.Last("ColorPreviewSave_2"), {1, 0.2f, 0, 1}, 3);
    ExpectNear(m_picker.GetPickedColor(), {1, 0, 0});

    // The first option does nothing; the second is the menu's confirmation.
    m_prompt.shown[0].first();
    EXPECT_EQ(m_confirmed, 0);
    m_prompt.shown[0].second();
    EXPECT_EQ(m_confirmed, 1);

    // A prompt that declines (one already showing) still gets the elements set.
    m_prompt.accepts = false;
    m_prompt.changes.clear();
    m_picker.Open(&m_prompt, [] {});
    EXPECT_EQ(m_prompt.changes.size(), order.size());
}

TEST_F(ToolColorPickerTest, TheSliderAndTheSquareChangeTheHueAndThePick)
{
    Open({16777215});
    // Moving the hue recolours the square and the preview and leaves the cursor alone. The pick is
    // pure cyan because opening starts at the fully saturated, fully bright corner.
    Act("slide_hue", 0.5f);
    ExpectNear(m_picker.GetHueColor(), {0, 1, 1});
    ExpectNear(m_picker.GetPickedColor(), {0, 1, 1});
    ASSERT_EQ(m_prompt.changes.size(), 2u);
    ExpectValues(m_prompt.Last("ColorPicker"), {0, 1, 1}, 2);
    ExpectValues(m_prompt.Last("ColorPreview"), {0, 1, 1, 1}, 3);

    // Drag positions run from -1 to 1 across and from 0.9 at the top to -0.1 at the bottom, so the
    // fractions are (x + 1) / 2 and 0.9 - y. The drag to (0, 0.4) is halfway both ways: cyan mixed
    // with white is (0.5, 1, 1), and half of that is (0.25, 0.5, 0.5).
    const struct
    {
        glm::vec2 drag;
        glm::vec3 picked;
    } drags[] = {
        {{-1.0f, 0.9f}, {1, 1, 1}},
        {{1.0f, -0.1f}, {0, 0, 0}},
        {{0.0f, 0.4f}, {0.25f, 0.5f, 0.5f}},
    };
    for (const auto& drag : drags)
    {
        SCOPED_TRACE(::testing::Message() << drag.drag.x << ", " << drag.drag.y);
        Act("drag_color", drag.drag.x, drag.drag.y);
        ExpectNear(m_picker.GetPickedColor(), drag.picked);
        // A drag sets the preview and then the cursor. The square keeps its colour, since the hue
        // has not changed.
        ASSERT_EQ(m_prompt.changes.size(), 2u);
        EXPECT_EQ(m_prompt.changes[0].element, "ColorPreview");
        ExpectValues(m_prompt.Last("ColorPreview"), {drag.picked.r, drag.picked.g, drag.picked.b, 1}, 3);
        ExpectValues(m_prompt.Last("ColorPickerCursor"), {drag.drag.x, drag.drag.y}, 1);
    }
    // A new hue keeps the cursor of the last drag (halfway across and down).
    Act("slide_hue", 0.0f);
    ExpectNear(m_picker.GetPickedColor(), {0.5f, 0.25f, 0.25f});

    // Anything else changes nothing.
    for (const char* other : {"", "unknown", "slide_hue ", "Save_custom", "drag"})
        Act(other, 0.3f, 0.3f);
    EXPECT_TRUE(m_prompt.changes.empty());
    ExpectNear(m_picker.GetPickedColor(), {0.5f, 0.25f, 0.25f});
}

TEST_F(ToolColorPickerTest, SelectingASlotPicksItsColourAndPlacesTheControlsOnIt)
{
    Open({Pack(255, 0, 0), Pack(127, 127, 127), Pack(0, 0, 255), 16777215});
    const struct
    {
        const char* argument;
        int slot;
        glm::vec3 colour;
        float hue;
        glm::vec2 cursor;
    } rows[] = {
        {"select_custom_1", 1, glm::vec3(127.0f / 255.0f), 0.0f, {0.0f, 0.4f}},
        {"select_custom_2", 2, {0, 0, 1}, 2.0f / 3.0f, {0.7f, 0.7f}},
        {"select_custom_3", 3, {1, 1, 1}, 0.0f, {-0.7f, 0.7f}},
        // Runs of "_" count as one.
        {"select_custom___0", 0, {1, 0, 0}, 0.0f, {0.7f, 0.7f}},
    };
    // Slot 0 counts as selected before any selection, so the first row expects border 0 to be
    // reset. The rows depend on their order, because each resets the border of the one before.
    int previous = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.argument);
        Act(row.argument);
        EXPECT_EQ(m_picker.GetSelectedSlot(), row.slot);
        // The pick is the slot's own colour, not one recomputed from hue and cursor: the grey slot
        // picks 127/255 grey while its hue colour is red.
        ExpectNear(m_picker.GetPickedColor(), row.colour);
        ExpectNear(m_picker.GetHueColor(), ToolColorPicker::HueToColor(row.hue));
        const std::vector<std::string> order = {"ColorPreviewBorderSave_" + std::to_string(previous),
                                                "ColorPreviewBorderSave_" + std::to_string(row.slot),
                                                "ColorPreview", "ColorPicker", "ColorPickerCursor", "HueSlider"};
        ASSERT_EQ(m_prompt.changes.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(m_prompt.changes[i].element, order[i]);
        // The old slot's border gets its normal colour back before the new slot's border turns
        // black. In this order, selecting the same slot again would still leave it marked.
        ExpectValues(&m_prompt.changes[0], {49.0f / 255.0f, 100.0f / 255.0f, 121.0f / 255.0f, 1.0f}, 3);
        ExpectValues(&m_prompt.changes[1], {0, 0, 0, 1}, 3);
        ExpectValues(m_prompt.Last("ColorPreview"), {row.colour.r, row.colour.g, row.colour.b, 1}, 3);
        // The wider tolerance is for the grey slot. 127/255 is 0.498, which places the cursor at
        // about (-0.003, 0.401) instead of the row's (0, 0.4).
        ExpectValues(m_prompt.Last("ColorPickerCursor"), {row.cursor.x, row.cursor.y}, 1, 0.005f);
        ExpectValues(m_prompt.Last("HueSlider"), {row.hue}, 0);
        previous = row.slot;
    }
    // The cursor fractions stay those of Open: a new hue gives its pure colour.
    Act("slide_hue", 0.5f);
    ExpectNear(m_picker.GetPickedColor(), {0, 1, 1});
}

TEST_F(ToolColorPickerTest, SavingWritesEverySlotBackWithThePickInTheSelectedOne)
{
    // The last slot has all 32 bits set. Its top byte is dropped on loading, so saving writes it
    // back as 16777215, even though another slot was the one changed.
    const std::vector<int> slots = {Pack(10, 20, 30), Pack(200, 100, 50), Pack(0, 0, 255), -1};
    Open(slots);
    Act("select_custom_2");
    Act("slide_hue", 1.0f / 12.0f);
    ExpectNear(m_picker.GetPickedColor(), {1, 0.5f, 0});
    Act("save_custom");
    // The swatch shows the exact pick of 0.5 until the next opening. The file holds the cut byte
    // 127, so the reloaded swatch is 127/255, about 0.498, as checked further down.
    ExpectValues(m_prompt.Last("ColorPreviewSave_2"), {1, 0.5f, 0, 1}, 3);
    std::vector<int> expected = {Pack(10, 20, 30), Pack(200, 100, 50), 255 + 256 * 127, Pack(255, 255, 255)};
    EXPECT_EQ(GetCustomColorsFromConfig(), expected);
    // The front end's other settings stay.
    EXPECT_NE(m_colours.Text().find("key=\"Language\" value=\"en\""), std::string::npos);

    // The next opening loads the saved colours and keeps the selected slot.
    Open(GetCustomColorsFromConfig());
    EXPECT_EQ(m_picker.GetSelectedSlot(), 2);
    ExpectValues(m_prompt.Last("ColorPreviewSave_2"), {1, 127.0f / 255.0f, 0, 1}, 3);
    // Opening resets the pick to red even though slot 2 stays selected, so saving at this point
    // would put red in that slot.
    ExpectNear(m_picker.GetPickedColor(), {1, 0, 0});
}

TEST_F(ToolColorPickerTest, SlotNumbersOutsideTheLoadedSlotsAreIgnored)
{
    // Five slots make 0 to 4 valid. Selecting the last one first gives a selection that any
    // wrongly accepted argument in the list would visibly change.
    Open({Pack(255, 0, 0), Pack(0, 255, 0), Pack(0, 0, 255), Pack(9, 9, 9), Pack(1, 2, 3)});
    Act("select_custom_4");
    ASSERT_EQ(m_picker.GetSelectedSlot(), 4);
    const glm::vec3 picked = m_picker.GetPickedColor();
    // 5 is the first number past the end, and 99999999999 does not fit in 32 bits. The rest are
    // malformed: a sign, letters, a digit with a tail, a missing number, an extra part, or a stray
    // underscore at either end. Several name a slot that exists, so reading just the digits would
    // not be enough.
    for (const char* argument : {"select_custom_5", "select_custom_99999999999", "select_custom_-1",
                                 "select_custom_x", "select_custom_2x", "select_custom_", "select_custom",
                                 "select_custom_1_2", "_select_custom_1", "select_custom_1_"})
    {
        SCOPED_TRACE(argument);
        Act(argument);
        EXPECT_TRUE(m_prompt.changes.empty());
        EXPECT_EQ(m_picker.GetSelectedSlot(), 4);
        ExpectNear(m_picker.GetPickedColor(), picked);
    }

    // The slot kept from the last opening is beyond the list loaded now: nothing is saved.
    Open({Pack(255, 0, 0), Pack(0, 255, 0)});
    const std::string before = m_colours.Text();
    Act("save_custom");
    EXPECT_TRUE(m_prompt.changes.empty());
    EXPECT_EQ(m_colours.Text(), before);
    EXPECT_EQ(m_picker.GetCustomColors().size(), 2u);
    // A slot of the new list can be selected and saved again.
    Act("select_custom_1");
    Act("save_custom");
    EXPECT_EQ(GetCustomColorsFromConfig(), (std::vector<int>{Pack(255, 0, 0), Pack(0, 255, 0)}));
}

// The prompt outlives the picker here. The action after the reset must find no handler left, or it
// would call into a destroyed object. The fixture's own picker is not opened in this test, so no
// other handler could set anything.
TEST_F(ToolColorPickerTest, ThePickerHandlerOutlivesNoPicker)
{
    auto picker = std::make_unique<ToolColorPicker>();
    m_colours.Write({16777215});
    picker->Open(&m_prompt, [] {});
    picker.reset();
    // Drops the changes made by opening, so that whatever is recorded afterwards comes from the
    // action alone.
    m_prompt.changes.clear();
    m_prompt.Act("slide_hue", 0.5f);
    EXPECT_TRUE(m_prompt.changes.empty());
}

// The shipped prompt description in the menu system's real prompt view.
class ToolColorPickerPromptTest : public MenuTest::MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        m_menus->SetToolchain(std::make_shared<TestSupport::RecordingMenuToolchain>());
        m_menus->PushState(0);
    }
    // Gives null when no prompt is showing, when no element has the name, and when the element is
    // of another type. A null check on the result therefore tests the element's presence and its
    // class together.
    template <class Element = QV::GUIElement>
    Element* Find(const std::string& name) const
    {
        QV::GUIElement* root = m_menus->GetPromptRoot();
        return root ? dynamic_cast<Element*>(root->GetElement(name)) : nullptr;
    }
    // Sends a control's action through the event manager, as a finished change (adjusting is
    // false), so the route from event to picker is tested as well.
    void Send(const std::string& action, const std::string& argument, float value = 0.0f)
    {
        QV::BasicEvents::GUIAction event;
        event.action = action;
        event.argument = argument;
        event.value = value;
        event.adjusting = false;
        m_core.GetEventManager()->Dispatch(event, 128);
    }

    FrontEndColours m_colours;
};

TEST_F(ToolColorPickerPromptTest, TheShippedPromptHasEveryElementThePickerSetsAndAnswers)
{
    // Sixteen slots, so that opening sets every swatch the loop below looks for. A single colour
    // in all of them makes a swatch that was missed stand out.
    m_colours.Write(std::vector<int>(16, Pack(0, 0, 255)));
    ToolColorPicker picker;
    int confirmed = 0;
    picker.Open(m_menus.get(), [&confirmed] { ++confirmed; });
    ASSERT_NE(m_menus->GetPromptRoot(), nullptr);
    EXPECT_TRUE(m_display.IsViewVisible(7));

    auto* slider = Find<QV::GUISlider>("HueSlider");
    auto* cursor = Find<QV::GUIDraggable>("ColorPickerCursor");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(Find("ColorPicker"), nullptr);
    ASSERT_NE(Find("ColorPreview"), nullptr);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.0f);
    // The position must come back exactly as set, so laying out the shipped prompt's cursor has
    // not moved or limited it at this point.
    EXPECT_EQ(cursor->GetPositionInParent(), glm::vec2(1.0f, 0.5f));
    ExpectNear(Find("ColorPreview")->GetColor(), glm::vec4(1, 0, 0, 1));
    for (int slot = 0; slot < 16; ++slot)
    {
        SCOPED_TRACE(slot);
        QV::GUIElement* swatch = Find("ColorPreviewSave_" + std::to_string(slot));
        ASSERT_NE(swatch, nullptr);
        ExpectNear(swatch->GetColor(), glm::vec4(0, 0, 1, 1));
        ASSERT_NE(Find("ColorPreviewBorderSave_" + std::to_string(slot)), nullptr);
    }

    // The prompt's controls reach the picker through the setter prompt.
    Send("prompt_setter", "slide_hue", 0.5f);
    ExpectNear(Find("ColorPreview")->GetColor(), glm::vec4(0, 1, 1, 1));
    // Slot 3 is blue, which moves the slider to 2/3. That proves the way back too, from the picker
    // to the real elements.
    Send("prompt_setter", "select_custom_3");
    ExpectNear(Find("ColorPreviewBorderSave_3")->GetColor(), glm::vec4(0, 0, 0, 1));
    EXPECT_NEAR(Find<QV::GUISlider>("HueSlider")->GetValue(), 2.0f / 3.0f, 1e-5f);
    ExpectNear(Find("ColorPreview")->GetColor(), glm::vec4(0, 0, 1, 1));

    // The second option is the confirming one. The task manager is run before the checks, so that
    // work put off by the answer is done by then.
    Send("promptOption2", "");
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(m_display.IsViewVisible(7));
}

// The prompt as the prompt view lays it out (977 x 671 pixels, one pixel per point): the square shows the hue
// the slider picks, and the cursor dragged in it posts where it is, which picks the colour and places the
// cursor there; a drag past the square's edge stops at it.
TEST_F(ToolColorPickerPromptTest, TheSquareShowsItsHueAndTheDraggedCursorPicksWhereItIs)
{
    m_colours.Write(std::vector<int>(16, Pack(0, 0, 255)));
    ToolColorPicker picker;
    picker.Open(m_menus.get(), [] {});
    QV::GUIElement* root = m_menus->GetPromptRoot();
    ASSERT_NE(root, nullptr);
    QV::GUISurface surface;
    surface.width = 977;
    surface.height = 671;
    surface.aspect = 977.0f / 671.0f;
    // Positions on the surface come from the last layout, so it has to be repeated after whatever
    // moves an element and before its centre is read.
    const auto layout = [&] { root->Layout(surface, 0.0f, false); };
    layout();
    QV::GUIElement* square = Find("ColorPicker");
    auto* cursor = Find<QV::GUIDraggable>("ColorPickerCursor");
    ASSERT_NE(square, nullptr);
    ASSERT_NE(cursor, nullptr);
    ExpectNear(square->GetColor(), glm::vec4(1, 0, 0, 1));
    Send("prompt_setter", "slide_hue", 0.5f);
    ExpectNear(square->GetColor(), glm::vec4(0, 1, 1, 1));

    // The view's y axis points up: low is the bottom left corner of the square and high the top
    // right.
    const glm::vec2 low = square->GetLayoutCentre() - square->GetLayoutHalfSize();
    const glm::vec2 high = square->GetLayoutCentre() + square->GetLayoutHalfSize();
    // Presses on the cursor's laid-out centre, moves, then releases. The first move puts the
    // pointer on the cursor so that the press takes hold of it, and the closing layout gives the
    // next drag its correct starting point.
    const auto drag = [&](const glm::vec2& to)
    {
        const glm::vec2 from = cursor->GetLayoutCentre();
        m_core.GetEventManager()->Dispatch(QV::GUIPointerMoveEvent{from.x, from.y, 0}, 128);
        m_core.GetEventManager()->Dispatch(QV::GUIPointerButtonEvent{true, 0, 0}, 128);
        m_core.GetEventManager()->Dispatch(QV::GUIPointerMoveEvent{to.x, to.y, 0}, 128);
        m_core.GetEventManager()->Dispatch(QV::GUIPointerButtonEvent{false, 0, 0}, 128);
        layout();
    };
    // To the top left corner: no saturation, full brightness.
    drag(glm::vec2(low.x, high.y));
    EXPECT_NEAR(cursor->GetPositionInParent().x, -1.0f, 1e-4f);
    EXPECT_NEAR(cursor->GetPositionInParent().y, 0.9f, 1e-4f);
    ExpectNear(Find("ColorPreview")->GetColor(), glm::vec4(1, 1, 1, 1));
    EXPECT_NEAR(glm::distance(cursor->GetLayoutCentre(), glm::vec2(low.x, high.y)), 0.0f, 1e-4f);
    // Past the bottom right corner: it stops there, black.
    drag(high + glm::vec2(1.0f, -5.0f) * square->GetLayoutHalfSize());
    EXPECT_NEAR(cursor->GetPositionInParent().x, 1.0f, 1e-4f);
    EXPECT_NEAR(cursor->GetPositionInParent().y, -0.1f, 1e-4f);
    ExpectNear(Find("ColorPreview")->GetColor(), glm::vec4(0, 0, 0, 1));
    // Halfway across, a tenth down: the hue half mixed with white, the colour the picker computes.
    const glm::vec2 middle(square->GetLayoutCentre().x, high.y - 0.1f * 2.0f * square->GetLayoutHalfSize().y);
    drag(middle);
    EXPECT_NEAR(cursor->GetPositionInParent().x, 0.0f, 1e-4f);
    EXPECT_NEAR(cursor->GetPositionInParent().y, 0.8f, 1e-4f);
    // Position (0, 0.8) stands for the fractions (0.5, 0.1). The expected colour comes from the
    // picker's own function, so this checks the conversion from drag to fractions; the blending
    // itself is checked by the maths tests.
    ExpectNear(glm::vec3(Find("ColorPreview")->GetColor()), ToolColorPicker::PickedColor(glm::vec3(0, 1, 1), glm::vec2(0.5f, 0.1f)),
               1e-4f);
}
} // namespace
