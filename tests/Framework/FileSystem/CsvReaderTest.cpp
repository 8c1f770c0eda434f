// The CSV record reader that every import uses: RFC 4180 quoting, a byte-order mark, line numbers, broken
// quoting reported and passed over, and text written by Python's csv module read back field for field.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Framework/FileSystem/QVCsv.h"
#include "Support/ScratchFolder.h"

namespace
{
using Fields = std::vector<std::string>;

// Holds what one call of Next delivered, so that a whole text can be compared after reading.
struct Read
{
    Fields fields;
    size_t line;
    std::string error;
};

std::vector<Read> ReadAll(std::string_view text, QV::CsvReader::Options options = {})
{
    QV::CsvReader reader(text, options);
    QV::CsvRecord record;
    std::vector<Read> records;
    // The same record object is filled again on each call, so its parts are copied out before the
    // next one. A broken record does not end the loop; it arrives with its error text set.
    while (reader.Next(record))
        records.push_back({record.fields, record.line, record.error});
    return records;
}
} // namespace

TEST(CsvReaderTest, RecordsAndFields)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<Read> expected;
    };
    // Each expected record lists its fields, its starting line and its error. In the first row \n,
    // \r\n and a lone \r each end one line, the last record needs no line end, and "f,," yields
    // three fields, two of them empty.
    const Case cases[] = {
        {"plain, every line end", "a,b\nc,d\r\ne\rf,,", {{{"a", "b"}, 1, ""}, {{"c", "d"}, 2, ""}, {{"e"}, 3, ""}, {{"f", "", ""}, 4, ""}}},
        {"a mark before the first field", "\xEF\xBB\xBF" "id,x\n1,2\n", {{{"id", "x"}, 1, ""}, {{"1", "2"}, 2, ""}}},
        {"quoted separators, quotes and line breaks",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\nnext\n",
         {{{"a,b", "say \"hi\"", "two\nlines"}, 1, ""}, {{"next"}, 3, ""}}},
        {"blanks around a quoted field, a quote inside an unquoted one", " \"a\" ,5\" disk\n",
         {{{"a", "5\" disk"}, 1, ""}}},
        {"an empty quoted field and an empty line", "\"\",x\n\n", {{{"", "x"}, 1, ""}, {{""}, 2, ""}}},
        {"text after a closing quote breaks only its record", "\"a\"b,c\n1,2\n",
         {{{"a"}, 1, "text follows the closing quote of field 1"}, {{"1", "2"}, 2, ""}}},
        {"a quote never closed ends with its line", "1,2\n\"open,3\n4\n",
         {{{"1", "2"}, 1, ""}, {{"open,3"}, 2, "a quoted field is not closed"}, {{"4"}, 3, ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Read> records = ReadAll(c.text);
        // Stops here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(records.size(), c.expected.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ(records[i].fields, c.expected[i].fields) << i;
            EXPECT_EQ(records[i].line, c.expected[i].line) << i;
            EXPECT_EQ(records[i].error, c.expected[i].error) << i;
        }
    }
}

TEST(CsvReaderTest, CommentsAndBackslashEscapes)
{
    QV::CsvReader::Options options;
    options.comment = '#';
    // A line that starts with the comment character comes back as one field with the mark kept,
    // and the quote in it opens nothing. The # inside the quoted field of the next line is plain
    // data.
    const std::vector<Read> comments = ReadAll("# a \"quote\nx,\"#y\"\n", options);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].fields, Fields{"# a \"quote"});
    EXPECT_EQ(comments[1].fields, (Fields{"x", "#y"}));

    options = {};
    options.backslashEscapes = true;
    // A backslash before a quote normally escapes it, but in "C:\" the quote stands before a
    // separator, so it closes the field and the backslash stays. It also stays before an ordinary
    // letter and in an unquoted field.
    const std::vector<Read> escaped = ReadAll("\"a\\\"b\",\"c\\\\d\",\"C:\\\",\"e\\f\",g\\h\n", options);
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0].error, "");
    EXPECT_EQ(escaped[0].fields, (Fields{"a\"b", "c\\d", "C:\\", "e\\f", "g\\h"}));
    // A quote before the separator or a line break, as the landmark exports write it: \"\, and \"\<line break>.
    const std::vector<Read> beforeBreaks = ReadAll("\"a\\\"\\,b\",\"c\\\"\\\nd\\\"\\\r\ne\"\nf\n", options);
    ASSERT_EQ(beforeBreaks.size(), 2u);
    EXPECT_EQ(beforeBreaks[0].error, "");
    // The backslashes before the comma and before both line breaks are dropped, and the characters
    // after them become part of the field. The \r\n is kept as two characters.
    EXPECT_EQ(beforeBreaks[0].fields, (Fields{"a\",b", "c\"\nd\"\r\ne"}));
    EXPECT_EQ(beforeBreaks[1].fields, Fields{"f"});
    EXPECT_EQ(beforeBreaks[1].line, 4u) << "the escaped line breaks count";
    // Here the quote after the backslash closes the field, so the b behind it is stray text.
    EXPECT_EQ(ReadAll("\"a\\\"b\"\n")[0].error, "text follows the closing quote of field 1")
        << "without the option a backslash is an ordinary character";
}

TEST(CsvReaderTest, WhatPythonsCsvModuleWrites)
{
    TestSupport::ScratchFolder folder;
    const std::string path = folder / "py.csv";
    const std::string script = folder / "w.py";
    // The text is unescaped twice, by C++ and by Python: four backslashes here are one in the
    // data. The utf-8-sig encoding puts a byte-order mark first, and newline='' keeps the line
    // ends as the csv module writes them.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = [['label', 'x'], ['a,b', 1.5], ['say \"hi\"', -2], ['two\\nlines', 3],"
                             " ['C:\\\\dir\\\\', 4], ['', 5]]\n"
                             "with open(sys.argv[1], 'w', newline='', encoding='utf-8-sig') as f:\n"
                             "    csv.writer(f, quoting=csv.QUOTE_ALL).writerows(rows)\n";
    // Without the written file there is nothing to compare, so a missing interpreter or a failing
    // script ends the test.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path).c_str()), 0);
    std::ifstream stream(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());

    const std::vector<Read> records = ReadAll(text);
    // Numbers come back as text. "C:\dir\" keeps its last backslash because backslash escapes are
    // off by default, so the quote after it closes the field.
    const std::vector<Fields> expected = {{"label", "x"},         {"a,b", "1.5"},  {"say \"hi\"", "-2"},
                                          {"two\nlines", "3"},    {"C:\\dir\\", "4"}, {"", "5"}};
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(records[i].fields, expected[i]) << i;
        EXPECT_EQ(records[i].error, "") << i;
    }
    EXPECT_EQ(records[4].line, 6u) << "the quoted line break counts";
}
