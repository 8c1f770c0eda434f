#pragma once

// What the render-scheme tests share: the text of our scheme file and its render modes installed as the
// process's own.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Support/LogCapture.h"

namespace RenderSchemesTestSupport
{

inline std::string OurSchemeText()
{
    std::ifstream in(std::string(TS_SOURCE_DIR) + "/data/shaders/RenderSchemes.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our scheme file's render modes, reloaded with its global options, become the process's render array (start-up
// does the same from the data archive). False when the file does not parse. The callers clear the array after.
inline bool InstallOurRenderModes(std::vector<RenderSchemes::Render::Option>& globals)
{
    std::vector<RenderSchemes::Render> renders;
    if (!RenderSchemes::ReadSchemeText(OurSchemeText(), renders, globals))
        return false;
    for (RenderSchemes::Render& render : renders)
        render.Reload(globals);
    RenderSchemes::GetRenderArray() = std::move(renders);
    return true;
}

inline bool InstallOurRenderModes()
{
    std::vector<RenderSchemes::Render::Option> globals;
    return InstallOurRenderModes(globals);
}

} // namespace RenderSchemesTestSupport
