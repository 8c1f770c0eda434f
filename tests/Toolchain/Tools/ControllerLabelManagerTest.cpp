// Reading the controller label constants: the key grammar of every section, the standard panel entries, what
// replaces what, damaged files; and the shipped file giving every place the drawing looks up for each headset
// and hand it supports.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "Toolchain/ControllerLabelManager.h"

namespace
{

const char* const k_labelFixture = R"(<?xml version="1.0"?>
<constants>
  <colors>
    <vec4 name="bg_color" value="0.1, 0.2, 0.3, 0.4"/>
    <text name="ignored" value="1 1 1 1"/>
  </colors>
  <offsets>
    <device name="win_l">
      <vec4 name="_grip_offset" value="1 2 3 4"/>
    </device>
    <component name="radialMenu">
      <vec4 name="_up_offset" value="0 0.06 0 1"/>
    </component>
  </offsets>
  <strings>
    <tool name="X">
      <string name="_trigger_str" state="1" value="First"/>
      <string name="_trigger_str" state="1" value="Second"/>
      <string name="_grip_str" value="No state"/>
      <string name="_dial_str" state="" value="Empty state"/>
    </tool>
  </strings>
  <newStrings>
    <tool name="X_">
      <string name="trigger_str_0" state="2" action="Hold" description="Paint"/>
      <string name="dial_str_1" action="" description="Never stored"/>
      <string name="face_str" action="Touch" description=""/>
      <string name="menu_str_0" action="Tap" description="Replaced"/>
    </tool>
  </newStrings>
  <icons>
    <icon name="menu_icon" value="menu_icon.pvr"/>
  </icons>
</constants>)";

TEST(ControllerLabelManagerTest, KeysAreTheConcatenationsOfEachSection)
{
    ControllerLabelManager labels(nullptr);
    labels.LoadConstantsFromText(k_labelFixture);

    const struct
    {
        const char* key;
        const char* text;
    } strings[] = {
        {"X_trigger_str1", "Second"},     // the later of two equal keys
        {"X_grip_str0", "No state"},      // no state reads as 0
        {"X_dial_str0", "Empty state"},   // nor does an empty one
        {"X_trigger_str0", ""},           // absent
    };
    for (const auto& [key, text] : strings)
        EXPECT_EQ(labels.GetString(key), text) << key;

    const struct
    {
        const char* key;
        const char* action;
        const char* description;
    } panels[] = {
        {"X_trigger_str_02", "Hold", "Paint"},
        {"X_dial_str_10", "", ""},                 // an empty action is not stored
        {"X_face_str0", "Press", "Switch Tool"},   // the standard entry replaces the file's own
        {"X_menu_str_00", "Press", "Menu"},
        {"X_grip_str_00", "Press", "Switch Tool"},
        {"X_mic_str0", "Hold", "Voice Command"},
        {"X_menu_str_10", "Hold", "Voice Command"},
        {"Xmenu_str_00", "", ""},
    };
    for (const auto& [key, action, description] : panels)
    {
        const auto entry = labels.GetActionString(key);
        EXPECT_EQ(entry.first, action) << key;
        EXPECT_EQ(entry.second, description) << key;
    }

    EXPECT_EQ(labels.GetConstant("bg_color"), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(labels.GetConstant("win_l_grip_offset"), glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(labels.GetConstant("radialMenu_up_offset"), glm::vec4(0, 0.06f, 0, 1));
    EXPECT_FALSE(labels.HasConstant("ignored"));
    // An absent text colour is taken as zero and kept.
    EXPECT_TRUE(labels.HasConstant("font_color"));
    EXPECT_EQ(labels.GetConstant("font_color"), glm::vec4(0.0f));
    EXPECT_EQ(labels.GetIcon("menu_icon"), "menu_icon.pvr");
}

// Colours are read clamped to 0..255, a component that is no number as 0: the text colour is measured and drawn
// as whole numbers, and a component beyond their range made that conversion undefined.
TEST(ControllerLabelManagerTest, ColoursAreClampedToTheirRangeAsTheyAreRead)
{
    const struct
    {
        const char* value;
        glm::vec4 read;
    } cases[] = {
        {"255 255 255 255", glm::vec4(255.0f)},
        {"0.1 0.11 0.125 0.85", glm::vec4(0.1f, 0.11f, 0.125f, 0.85f)},
        {"3e9 2.5e34 inf -inf", glm::vec4(255, 255, 255, 0)},
        {"nan -nan -1 256", glm::vec4(0, 0, 0, 255)},
        {"-3e9 12.5 1e-40 254.9", glm::vec4(0, 12.5f, 1e-40f, 254.9f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        ControllerLabelManager labels(nullptr);
        labels.LoadConstantsFromText(std::string("<constants><colors><vec4 name=\"font_color\" value=\"") + c.value +
                                     "\"/><vec4 name=\"bg_color\" value=\"" + c.value + "\"/></colors></constants>");
        EXPECT_EQ(labels.GetConstant("font_color"), c.read);
        EXPECT_EQ(labels.GetConstant("bg_color"), c.read);
    }
}

TEST(ControllerLabelManagerTest, ADamagedFileLoadsNothing)
{
    // Cut short, another root, nothing.
    for (const std::string& text :
         {std::string(k_labelFixture).substr(0, 300), std::string("<other><strings/></other>"), std::string()})
    {
        ControllerLabelManager labels(nullptr);
        labels.LoadConstantsFromText(text);
        EXPECT_FALSE(labels.HasConstant("bg_color"));
        EXPECT_FALSE(labels.HasConstant("font_color"));
        EXPECT_EQ(labels.GetString("X_trigger_str1"), "");
        EXPECT_EQ(labels.GetActionString("X_menu_str_00").second, "");
    }
}

TEST(ControllerLabelManagerTest, TheShippedFileGivesEveryPlaceTheDrawingLooksUp)
{
    std::ifstream file((boost::filesystem::path(TS_SOURCE_DIR) / "data" / "ControllerConstants.xml").string());
    ASSERT_TRUE(file.good());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ControllerLabelManager labels(nullptr);
    labels.LoadConstantsFromText(text);
    EXPECT_TRUE(labels.HasConstant("font_color"));
    EXPECT_TRUE(labels.HasConstant("bg_color"));
    EXPECT_FALSE(labels.GetIcon("menu_icon").empty());
    EXPECT_FALSE(labels.GetIcon("mic_icon").empty());

    std::vector<std::string> missing;
    const auto need = [&](const std::string& key)
    {
        if (!labels.HasConstant(key))
            missing.push_back(key);
    };
    for (const char* direction :
         {"_up", "_down", "_left", "_right", "_upRight", "_upLeft", "_downRight", "_downLeft", "_center"})
        need(std::string("radialMenu") + direction + "_offset");
    // The texts and lines beside the buttons, on every headset but the grip-style one.
    for (const char* button : {"_menu", "_grip", "_trigger", "_dial"})
    {
        need(std::string("vive") + button + "_offset");
        need(std::string("vive") + button + "_ref_offset");
        for (const char* headset : {"win_r", "win_l", "reverb_r", "reverb_l"})
        {
            need(std::string(headset) + button + "_offset");
            need(std::string(headset) + button + "_ref_offset");
        }
    }
    for (const char* hand : {"reverb_r", "reverb_l"})
    {
        need(std::string(hand) + "_face_offset");
        need(std::string(hand) + "_face_ref_offset");
    }
    // The panels of the grip-style controllers: each button and variant the frame draws, both hands.
    for (const char* hand : {"oculus_r", "oculus_l"})
    {
        for (const auto& [button, variant] : std::vector<std::pair<const char*, int>>{
                 {"_menu", 0}, {"_menu", 1}, {"_grip", 1}, {"_grip", 0}, {"_trigger", 0}, {"_trigger", 1},
                 {"_dial", 0}, {"_dial", 1}})
            for (const char* corner : {"_tl_", "_br_", "_bl_"})
                need(std::string(hand) + button + "_offset" + corner + std::to_string(variant));
        for (const char* corner : {"_tl", "_br", "_bl"})
            need(std::string(hand) + "_face_offset" + corner);
    }
    for (const char* corner : {"_tl", "_br", "_bl"})
        need(std::string("oculus_l_mic_offset") + corner);
    // The icons: the menu button everywhere, the face button where the frame puts one, the microphone on the
    // left grip-style controller.
    need("vive_menu_ref_offset");
    for (const char* hand : {"oculus_r_", "oculus_l_", "win_r_", "win_l_", "reverb_r_", "reverb_l_"})
        need(std::string(hand) + "menu_ref_offset");
    for (const char* hand : {"oculus_r_", "oculus_l_", "reverb_r_", "reverb_l_"})
        need(std::string(hand) + "face_ref_offset");
    need("oculus_l_mic_ref_offset");
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first " << missing.front();
}

} // namespace
