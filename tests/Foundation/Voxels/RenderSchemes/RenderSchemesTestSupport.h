#pragma once

// What the render-scheme tests share: a capture of the log text (as the GL tests' one, for the tests here that
// need no GL context) and the text of our scheme file.

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Support/LogCapture.h"

namespace RenderSchemesTestSupport
{

// Each message on a line of its own.
struct LogCapture : TestSupport::LogCapture
{
    LogCapture() : TestSupport::LogCapture(true) {}
};

inline std::string OurSchemeText()
{
    std::ifstream in(std::string(TS_SOURCE_DIR) + "/data/shaders/RenderSchemes.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace RenderSchemesTestSupport
