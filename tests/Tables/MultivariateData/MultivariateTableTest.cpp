// Per-object tables read from comma-separated files into a project's store: the column types the first data
// line decides, the rows kept and refused, the stored record's bytes, and a reload that keeps every row's values
// together.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Annotations/MeasuringToolManager/MeasuringTestSupport.h"
#include "Tables/MultivariateData/MVDLoader.h"

namespace
{
// Writes small CSV texts to disk, imports them into a scratch store and checks what comes back;
// two further tests exercise the columns and the table record without a file. ImportTableText is
// the common path: text to file, file to store, store to a newly loaded table, with the printed
// notice and the stored row count gathered in one TableImport. The import tests therefore judge
// the reloaded table, not the state the parser held. The record and lookup tests add values to
// columns directly, which lets them choose the row identifiers themselves.
struct TableImport
{
    bool accepted = false;
    std::string notified;
    MVD::DataTable table;
    // Stays empty when the count key is missing or its value is not four bytes long, so a refused
    // file (no count) differs from an accepted empty table (count 0).
    std::optional<int32_t> count;
};

// The file is called cells.csv because the table is loaded back under "cells". The load also runs
// after a refusal; the refused cases then expect a table without columns.
TableImport ImportTableText(MeasuringTest::ScratchStore& store, const std::string& text, bool header = true)
{
    const std::string path = store.Path("cells.csv");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import opens it.
    std::ofstream(path, std::ios::binary) << text;
    TableImport result;
    // Only the import runs under capture, so the text holds what it printed and nothing from the
    // reload.
    testing::internal::CaptureStdout();
    result.accepted = MVD::Loader::IngestFromCSV(store.db, path, header);
    result.notified = testing::internal::GetCapturedStdout();
    result.table = MVD::Loader::LoadTable(store.db, "cells");
    std::string bytes;
    if (store.db.Get("default::mvdCount", bytes) && bytes.size() == 4)
    {
        int32_t count = 0;
        // Copied rather than read through a cast pointer, since the bytes of a string need not be
        // aligned for an int32_t.
        std::memcpy(&count, bytes.data(), 4);
        result.count = count;
    }
    return result;
}

// Gives the type codes in column order. In these tests number columns read from a file have code
// 0, an IntColumn 1 and text columns 2.
std::vector<int> TableTypes(const MVD::DataTable& table)
{
    std::vector<int> types;
    for (const MVD::ColumnPtr& column : table.GetColumns())
        types.push_back(column->GetType());
    return types;
}

std::vector<std::string> TableColumnTexts(const MVD::Column& column, int rows)
{
    std::vector<std::string> texts;
    for (int r = 0; r < rows; ++r)
        texts.push_back(column.GetText(std::to_string(r)).value_or("<none>"));
    return texts;
}

TEST(MultivariateTableTest, FilesAreStoredOrRefusedWhole)
{
    // The first data line settles the types, so " 1 " and an empty field both lead to code 0 and
    // "abc" to code 2. The out-of-range case has a good first line and then 1 followed by 40
    // zeros, above the float limit of about 3.4e38: a failure in a later line must still leave
    // nothing of the earlier one in the store.
    const struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
        std::vector<int> types;
        std::optional<int32_t> count;
    } cases[] = {
        {"a header without a line break: an empty table", "a,b,c", true, {}, 0},
        {"a header and a line break: the empty line is the first data line", "a,b,c\n", false, {}, std::nullopt},
        {"two columns are too few", "x,y\n1,2\n", false, {}, std::nullopt},
        {"numbers and text", "a,b,c\n 1 , 2.5 ,abc\n3,4,def\n", true, {0, 0, 2}, 2},
        {"an exponent makes a float column", "a,b,c\n1e5,1,x\n", true, {0, 0, 2}, 1},
        {"an empty first field is a number too", "a,b,c\n,1,x\n", true, {0, 0, 2}, 1},
        {"a float beyond the float range refuses the file", "a,b,c\n1,2,x\n1" + std::string(40, '0') + ",3,y\n",
         false, {}, std::nullopt},
        {"the line break a file ends with adds no row", "a,b,c\n1,2,x\n4,5,y\n", true, {0, 0, 2}, 2},
        {"carriage returns are trimmed", "a,b,c\r\n1,2,x\r\n4,5,y\r\n", true, {0, 0, 2}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps a count or table from an earlier case from answering for
        // a refused file.
        MeasuringTest::ScratchStore store;
        const TableImport imported = ImportTableText(store, c.text);
        EXPECT_EQ(imported.accepted, c.accepted);
        // An empty type list alone does not tell a refused file from a header-only one; the return
        // value and the count do.
        EXPECT_EQ(TableTypes(imported.table), c.types);
        EXPECT_EQ(imported.count, c.count);
        if (!c.accepted)
        {
            EXPECT_TRUE(store.Keys("").empty()) << "a refused file stores nothing";
        }
        if (c.text == "x,y\n1,2\n")
        {
            EXPECT_NE(imported.notified.find("CSV must contain at least 3 columns, delimited by commas."),
                      std::string::npos)
                << imported.notified;
        }
    }
}

TEST(MultivariateTableTest, NamesAreTrimmedAndValuesKeepTheirRowsAcrossAStoreAndReload)
{
    MeasuringTest::ScratchStore store;
    // Row 2 has a field too many and is skipped; row 3 lacks its last field; "1e5" makes the first column a
    // number column but is no value in it; the text column repeats "round".
    const TableImport imported = ImportTableText(store, " size , depth ,shape\n1e5,2,round\n3.5,-1,flat\n"
                                                        "9,9,9,9\n1e5,7\n+.5,4,round\n");
    ASSERT_TRUE(imported.accepted);
    // Stops the test here if a column is missing, because the references below index the list
    // without a check.
    ASSERT_EQ(imported.table.GetColumns().size(), 3u);
    EXPECT_EQ(imported.table.GetName(), "cells");
    // Five data lines less the one with four fields. The line that lacks its last field counts as
    // a row.
    EXPECT_EQ(imported.count, 4);
    const MVD::Column& size = *imported.table.GetColumns()[0];
    const MVD::Column& depth = *imported.table.GetColumns()[1];
    const MVD::Column& shape = *imported.table.GetColumns()[2];
    EXPECT_EQ(size.GetName(), "size");
    EXPECT_EQ(depth.GetName(), "depth");
    EXPECT_EQ(shape.GetName(), "shape");
    // The reload numbers the kept rows 0 to 3: the line of four fields leaves no gap behind.
    EXPECT_EQ(TableColumnTexts(size, 4), (std::vector<std::string>{"-3.40282e+38", "3.5", "-3.40282e+38", "0.5"}));
    EXPECT_EQ(TableColumnTexts(depth, 4), (std::vector<std::string>{"2", "-1", "7", "4"}));
    EXPECT_EQ(TableColumnTexts(shape, 4), (std::vector<std::string>{"round", "flat", "", "round"}));
    // "1e5" is held as the lowest float, shown as -3.40282e+38. If it took part, the minimum below
    // would be that marker instead of 0.5.
    EXPECT_FLOAT_EQ(size.GetMax(), 3.5f) << "the missing marker does not count";
    EXPECT_FLOAT_EQ(size.GetMin(), 0.5f);
    EXPECT_FLOAT_EQ(depth.GetMin(), -1.0f);
    // The text missing from the short line is a category of its own, the empty text, numbered 0
    // like "flat". It counts towards the maximum: three entries give 2.
    const std::map<std::string, int32_t> categories{{"", 0}, {"flat", 0}, {"round", 1}};
    EXPECT_EQ(shape.GetCategories(), categories);
    EXPECT_FLOAT_EQ(shape.GetMax(), 2.0f);
    EXPECT_FLOAT_EQ(shape.GetMin(), 0.0f);
}

TEST(MultivariateTableTest, TwelveRowsComeBackUnderTheirOwnNumbers)
{
    // Row identifiers sort as texts ("10" before "2"); the record keeps them in numeric order, so that the
    // reload's numbering by position gives every row its own values back.
    MeasuringTest::ScratchStore store;
    // Row r holds r, 2r and "r" followed by r, so a misplaced row shows in each column. Twelve
    // rows are enough for text order to differ: "10" and "11" would come between "1" and "2", and
    // position 2 would then hold 10.
    std::string text = "n,twice,name\n";
    for (int r = 0; r < 12; ++r)
        text += std::to_string(r) + "," + std::to_string(2 * r) + ",r" + std::to_string(r) + "\n";
    const TableImport imported = ImportTableText(store, text);
    ASSERT_EQ(imported.table.GetColumns().size(), 3u);
    for (int r = 0; r < 12; ++r)
    {
        const std::string row = std::to_string(r);
        EXPECT_EQ(imported.table.GetColumns()[0]->GetValue(row), r) << row;
        EXPECT_EQ(imported.table.GetColumns()[1]->GetValue(row), 2 * r) << row;
        EXPECT_EQ(imported.table.GetColumns()[2]->GetText(row), "r" + row);
    }
}

TEST(MultivariateTableTest, TheRecordHasItsByteLayoutAndEveryDamagedFormIsRefused)
{
    // The rows are added as "10" and then "9", so neither insertion order nor text order yields
    // the expected bytes; only numeric order puts -2 before 7.
    auto count = std::make_shared<MVD::IntColumn>("n");
    count->AddValue("10", "7");
    count->AddValue("9", "-2");
    auto kind = std::make_shared<MVD::StringColumn>("k");
    kind->AddValue("0", "b");
    kind->AddValue("1", "a");
    kind->AddValue("2", "b");
    const MVD::DataTable table("t", {count, kind});

    // The expected record is put together by hand, independently of the encoder. Numbers are
    // appended as their four bytes in memory, texts as a length followed by the characters without
    // a terminator.
    std::string expected;
    const auto i32 = [&](int32_t v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
    const auto f32 = [&](float v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
    const auto str = [&](const std::string& s) { i32(int32_t(s.size())); expected += s; };
    i32(2), str("t"), i32(2), i32(1), i32(2);
    // A column is its name, its row count, the values, the maximum, the minimum and the category
    // count, which is 0 for numbers. The text column below adds each category's text and number.
    str("n"), i32(2), i32(-2), i32(7), f32(7.0f), f32(-2.0f), i32(0);                     // row 9 before row 10
    str("k"), i32(3), str("b"), str("a"), str("b"), f32(1.0f), f32(0.0f), i32(2), str("a"), i32(0), str("b"), i32(1);
    const std::string record = MVD::EncodeTable(table);
    EXPECT_EQ(record, expected);

    MVD::DataTable read;
    ASSERT_TRUE(MVD::DecodeTable(record, read));
    // Row identifiers are not part of the record. The reload numbers the rows by position, "9" and
    // "10" becoming "0" and "1", and the same order gives the same bytes again.
    EXPECT_EQ(MVD::EncodeTable(read), record);
    EXPECT_EQ(read.GetColumnTypes(), (std::vector<int>{1, 2}));
    // Tries each proper prefix, from the empty record to the one that lacks only its last byte.
    for (size_t length = 0; length < record.size(); ++length)
        EXPECT_FALSE(MVD::DecodeTable(record.substr(0, length), read)) << "cut at " << length;
    // Adds a char, not a string literal: "\0" as a literal would append nothing and the record
    // would still be valid.
    EXPECT_FALSE(MVD::DecodeTable(record + '\0', read)) << "a byte left over";
    std::string mismatched = record;
    // Bytes 0 to 3 are the first integer, 4 to 7 the length of the name and 8 is the "t", so byte
    // 9 is the low byte of the number of type codes.
    mismatched[9] = 3; // three type codes for two columns
    EXPECT_FALSE(MVD::DecodeTable(mismatched, read));
}

TEST(MultivariateTableTest, ColumnLookupsReportWhatTheyCannotAnswer)
{
    MVD::FloatColumn sizes("s");
    MVD::IntColumn counts("c");
    MVD::StringColumn texts("t");
    // A column without values answers 0 for its limits instead of throwing.
    EXPECT_EQ(sizes.GetMax(), 0.0f);
    EXPECT_EQ(texts.GetMin(), 0.0f);
    sizes.AddValue("0", "-2.75");
    counts.AddValue("0", "12");
    // Not a whole number, so the row is kept with the missing marker. That differs from a whole
    // number too large for an int, which throws further down.
    counts.AddValue("1", "1.5");
    texts.AddValue("0", "17b");
    texts.AddValue("1", "abc");
    // A text column takes this without complaint; the conversion, and with it the exception, comes
    // only when GetValue is called.
    texts.AddValue("2", "99999999999");
    EXPECT_EQ(sizes.GetValue("0"), -2) << "truncated toward zero";
    EXPECT_EQ(counts.GetValue("1"), MVD::k_missingInt);
    // The conversion reads the leading digits and stops at the "b"; a text without leading digits
    // throws instead.
    EXPECT_EQ(texts.GetValue("0"), 17);
    // Puts the exception's type in front of its message, so one comparison checks both. An
    // exception of another type is not caught here and fails the test.
    const auto message = [](auto&& call) -> std::string
    {
        try
        {
            call();
        }
        catch (const std::invalid_argument& e)
        {
            return std::string("invalid_argument: ") + e.what();
        }
        catch (const std::out_of_range& e)
        {
            return std::string("out_of_range: ") + e.what();
        }
        return "nothing thrown";
    };
    EXPECT_EQ(message([&] { (void)sizes.GetValue("7"); }), "out_of_range: Value not found");
    EXPECT_EQ(message([&] { (void)texts.GetValue("1"); }), "invalid_argument: invalid stoi argument");
    EXPECT_EQ(message([&] { (void)texts.GetValue("2"); }), "out_of_range: stoi argument out of range");
    // 3000000000 is above the int limit of 2147483647, and 1 followed by 60 zeros in the next
    // check is above the float limit. Both throw while the value is being added, not when it is
    // read.
    EXPECT_EQ(message([&] { counts.AddValue("2", "3000000000"); }), "out_of_range: stoi argument out of range");
    EXPECT_EQ(message([&] { sizes.AddValue("1", "1" + std::string(60, '0')); }),
              "out_of_range: stof argument out of range");
}
} // namespace
