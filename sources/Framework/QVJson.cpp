/*
 * Turns JSON text into a jsoncpp value and every parser failure, returned or thrown, into one line
 * of text. ParseJson sets up a reader for each call, parses into a local value and hands it over
 * only on success. OneLine flattens the library's multi-line reports for it. JsonNestingDepth
 * stands apart: it scans characters without the library, and no state is kept between calls.
 */
#include "Framework/QVJson.h"

#include <algorithm>
#include <memory>

#include <json/reader.h>

namespace QV
{
namespace
{
// The library's report as one line. It gives each error as "* Line 1, Column 3" and the message on the lines
// below; here that is "Line 1, Column 3: message", errors apart by "; ".
std::string OneLine(const std::string& report)
{
    std::string line;
    size_t start = 0;
    while (start < report.size())
    {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        std::string part = report.substr(start, end - start);
        // Steps over the newline; after a last line without one, start passes the size and the
        // loop ends.
        start = end + 1;
        const size_t first = part.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        part = part.substr(first, part.find_last_not_of(" \t\r") + 1 - first);
        if (part.rfind("* ", 0) == 0)
            line += (line.empty() ? "" : "; ") + part.substr(2);
        else
            line += (line.empty() ? "" : ": ") + part;
    }
    return line.empty() ? std::string("the text is not valid JSON") : line;
}
} // namespace

bool ParseJson(std::string_view text, Json::Value& document, std::string* error, std::string_view source,
               const JsonReadOptions& options)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = options.collectComments;
    // The clamp means options can lower the limit but not raise it, and the error message quotes
    // the clamped figure.
    const unsigned depth = std::min(options.maxDepth, k_maxJsonDepth);
    builder["stackLimit"] = depth;
    builder["failIfExtra"] = options.refuseTrailingText;
    std::string reason;
    bool parsed = false;
    // Parsing fills this local, so a half-read tree from a failed or thrown parse never reaches
    // the caller.
    Json::Value value;
    try
    {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &value, &reason);
        if (!parsed)
            reason = OneLine(reason);
    }
    catch (const Json::RuntimeError& thrown)
    {
        // The only runtime error the reader throws is its stack limit.
        const std::string what = thrown.what();
        reason = what.find("stackLimit") != std::string::npos
                     ? "arrays and objects nested deeper than " + std::to_string(depth) + " levels"
                     : OneLine(what);
    }
    catch (const std::exception& thrown)
    {
        reason = OneLine(thrown.what());
    }
    if (!parsed)
    {
        document = Json::Value();
        if (error)
            *error = source.empty() ? reason : std::string(source) + ": " + reason;
        return false;
    }
    document = std::move(value);
    return true;
}

size_t JsonNestingDepth(std::string_view text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // Skips the escaped character, so \" does not close the string; a backslash at the
            // very end just ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // Bracket kinds are not matched, and a surplus closer is ignored because the unsigned
        // depth would wrap below zero. For [[1],{}] the depth runs 1, 2, 1, 2, 1, 0, giving 2.
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}
} // namespace QV
