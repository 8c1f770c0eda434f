/*
 * Reads the font list with pugixml and fills the caller's two vectors, typefaces first, then
 * styles. Both are emptied before parsing, so a failure never leaves an earlier list in them.
 * Missing style attributes fall back to an empty name or 0 instead of failing.
 */
#include "App/FontList.h"

#include <pugixml.hpp>

FontListStatus ParseFontList(const std::string& text, std::vector<TypefaceEntry>& typefaces,
                             std::vector<FontStyleEntry>& styles)
{
    typefaces.clear();
    styles.clear();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed)
        return FontListStatus::NotXml;
    const pugi::xml_node typefaceList = document.child("typefaces");
    if (!typefaceList)
        return FontListStatus::NoTypefaces;
    static const char* const k_slots[4] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
    for (const pugi::xml_node typeface : typefaceList.children("typeface"))
    {
        TypefaceEntry entry;
        // A slot's child that has no value attribute still gives the bare path "fonts/", unlike an
        // absent child.
        for (int slot = 0; slot < 4; ++slot)
            if (const pugi::xml_node child = typeface.child(k_slots[slot]))
                entry.paths[slot] = std::string("fonts/") + child.attribute("value").as_string();
        typefaces.push_back(entry);
    }
    // The styles element is a sibling of typefaces; without it the loop runs zero times and the
    // result is still Ok.
    for (const pugi::xml_node style : document.child("styles").children("style"))
    {
        FontStyleEntry entry;
        entry.name = style.attribute("name").as_string();
        entry.height = style.child("height").attribute("value").as_int(0);
        entry.stroke = style.child("stroke").attribute("value").as_int(0);
        entry.shadow = style.child("shadow").attribute("value").as_int(0);
        styles.push_back(entry);
    }
    return FontListStatus::Ok;
}
