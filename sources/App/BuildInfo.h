#pragma once

// "buildInfo.txt", written by the build into the data archive: a "BUILD: <word>" line and a
// "GIT_DESCRIBE: <word>" line.

#include <string>
#include <vector>

#include "TsApi.h"

struct TS_API BuildInfo
{
    std::string build;
    std::string describe;
};

// Applies every line of the text in order: a later matching line replaces an earlier value; a prefix without
// a value changes nothing. A value is the first word after the prefix, cut to 1023 characters. The lines (a
// trailing '\r' removed) are returned in `lines` for logging.
TS_API void ParseBuildInfo(const std::string& text, BuildInfo& info, std::vector<std::string>* lines = nullptr);

// 0 for "local", else the leading decimal number of the build text (0 when there is none).
TS_API int BuildNumberFromText(const std::string& build);
