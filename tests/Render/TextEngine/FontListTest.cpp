// The shipped font list: both top-level elements of "fonts/fonts.xml" are read by the XML parser the start-up
// uses, every style the menus name is there, and its fonts load into the text engine.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>
#include <string>

#include "Render/GUI/RenderTestSupport.h"
#include "Render/TextEngine/TextEngine.h"

TEST(FontListTest, ShippedListLoads)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((std::string(TS_SOURCE_DIR) + "/data/fonts/fonts.xml").c_str()));
    const pugi::xml_node typefaces = document.child("typefaces");
    const pugi::xml_node styles = document.child("styles");
    ASSERT_TRUE(typefaces);
    ASSERT_TRUE(styles);

    std::vector<TypefaceEntry> entries;
    for (const pugi::xml_node& typeface : typefaces.children("typeface"))
    {
        TypefaceEntry entry;
        const char* const slots[] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
        for (int slot = 0; slot < 4; ++slot)
        {
            const pugi::xml_node child = typeface.child(slots[slot]);
            ASSERT_TRUE(child) << slots[slot];
            // The archive's "fonts/" folder holds copies of the system's DejaVu files.
            entry.paths[slot] = TestSupport::k_dejaVuFolder + std::string(child.attribute("value").value());
        }
        entries.push_back(entry);
    }
    ASSERT_EQ(entries.size(), 1u);

    TextEngine engine;
    ASSERT_TRUE(engine.Init(entries));
    std::set<std::string> names;
    for (const pugi::xml_node& style : styles.children("style"))
    {
        names.insert(style.attribute("name").value());
        engine.AddStyle(style.attribute("name").value(), style.child("height").attribute("value").as_int(),
                        style.child("stroke").attribute("value").as_int(),
                        style.child("shadow").attribute("value").as_int());
    }
    for (const char* name : {"Large", "Medium", "Small", "Regular", "MediumLarge", "Heading1", "Heading2",
                             "ScaleBar", "ControllerLabel"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_GT(engine.MeasureText("<b>Bold</b> <i>italic</i>", engine.GetStyleIndex("Large")).x,
              engine.MeasureText("<b>Bold</b> <i>italic</i>", engine.GetStyleIndex("Small")).x);
}
