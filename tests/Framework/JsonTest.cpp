/*
 * Checks that ParseJson turns unreadable text into a false result, a null document and a one-line
 * error, and that comments are kept only on request. The first test runs a table of texts through
 * one loop, each row with its own depth limit and expected outcome. The second parses the same
 * text twice, with default options and with comment collection on.
 */
#include "Framework/QVJson.h"

#include <gtest/gtest.h>

#include "Support/DeepJson.h"

namespace
{
// Every failure is a false and one line naming the source, whatever the library does with the text; text the
// library reads comes back whole.
TEST(ParseJson, RefusesWhatTheLibraryCannotReadWithoutThrowing)
{
    const struct
    {
        const char* name;
        std::string text;
        // Passed on as JsonReadOptions::maxDepth. The rows sit on both sides of the limit: 1000
        // levels pass and 1001 fail, and asking for 5000 still stops at 1000.
        unsigned maxDepth;
        bool parsed;
        const char* reason; // in the error after "in.json: "
    } cases[] = {
        {"1000 arrays deep", TestSupport::DeepJsonArrays(1000), QV::k_maxJsonDepth, true, ""},
        {"1001 arrays deep", TestSupport::DeepJsonArrays(1001), QV::k_maxJsonDepth, false,
         "arrays and objects nested deeper than 1000 levels"},
        {"2000 arrays deep", TestSupport::DeepJsonArrays(), QV::k_maxJsonDepth, false,
         "arrays and objects nested deeper than 1000 levels"},
        {"2000 objects deep", TestSupport::DeepJsonObjects(), QV::k_maxJsonDepth, false,
         "arrays and objects nested deeper than 1000 levels"},
        {"a million arrays deep", TestSupport::DeepJsonArrays(1000000), QV::k_maxJsonDepth, false,
         "arrays and objects nested deeper than 1000 levels"},
        {"deeper than a lower limit", TestSupport::DeepJsonArrays(65), 64, false,
         "arrays and objects nested deeper than 64 levels"},
        {"a limit above the library's own is held to it", TestSupport::DeepJsonArrays(1001), 5000, false,
         "arrays and objects nested deeper than 1000 levels"},
        {"cut short", "{\"a\": [1, 2", QV::k_maxJsonDepth, false, "Line 1, Column 12: Missing ',' or ']' in array declaration"},
        {"empty", "", QV::k_maxJsonDepth, false, "Line 1, Column 1: Syntax error: value, object or array expected."},
        {"two errors on one line", "{\"a\" 1, \"b\" 2}", QV::k_maxJsonDepth, false, "Line 1, Column 6"},
        {"a comment", "// hand-written\n{\"a\": 1}", QV::k_maxJsonDepth, true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QV::JsonReadOptions options;
        options.maxDepth = c.maxDepth;
        // Starts as a non-null value, so the null check after a failure proves that ParseJson
        // cleared the document rather than left it alone.
        Json::Value document(7);
        std::string error;
        bool parsed = false;
        // The result is assigned inside the macro, so an escaping exception is reported as a
        // failure and parsed stays false.
        EXPECT_NO_THROW(parsed = QV::ParseJson(c.text, document, &error, "in.json", options));
        EXPECT_EQ(parsed, c.parsed) << error;
        if (c.parsed)
        {
            EXPECT_FALSE(document.isNull());
            continue;
        }
        EXPECT_TRUE(document.isNull());
        EXPECT_EQ(error.rfind(std::string("in.json: ") + c.reason, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(ParseJson, CommentsAreDroppedOrKeptAsAsked)
{
    const std::string text = "{\n  // the level\n  \"a\": 1\n}";
    Json::Value dropped;
    ASSERT_TRUE(QV::ParseJson(text, dropped));
    EXPECT_FALSE(dropped["a"].hasComment(Json::commentBefore));

    QV::JsonReadOptions keep;
    keep.collectComments = true;
    Json::Value kept;
    ASSERT_TRUE(QV::ParseJson(text, kept, nullptr, {}, keep));
    // The comment hangs on the value that follows it, and comes back without its indentation or
    // line break.
    EXPECT_EQ(kept["a"].getComment(Json::commentBefore), "// the level");

}
} // namespace
