// Arbitrary bytes as each of the start-up files read from the data archive: the build information, the credits
// list and the font list. None may crash, read out of bounds or keep more than it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "App/AboutJSONParser.h"
#include "App/BuildInfo.h"
#include "App/FontList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    BuildInfo info;
    std::vector<std::string> lines;
    ParseBuildInfo(text, info, &lines);
    if (info.build.size() > 1023 || info.describe.size() > 1023)
        __builtin_trap();
    (void)BuildNumberFromText(info.build);
    (void)BuildNumberFromText(text);

    AboutJSONParser credits;
    std::string error;
    credits.ParseText(text, &error);
    for (const AboutJSONParser::AboutLicenseEntry& entry : credits.GetLicenseList())
        (void)credits.GetLicenseEntry(entry.name);

    std::vector<TypefaceEntry> typefaces;
    std::vector<FontStyleEntry> styles;
    ParseFontList(text, typefaces, styles);
    return 0;
}
