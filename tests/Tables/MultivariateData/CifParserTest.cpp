// The CIF reader: values and names as the tokenizer gives them, the errors with their lines, categories
// deferred behind their dependencies, the fixed-width reading of the archive's layout against plain tokenising,
// and files mapped from disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tables/MultivariateData/CifParser.h"
#include "Support/ScratchFolder.h"

namespace
{
// Registers categories whose callbacks write every row of every column into a log line:
// "category: [col=value col=value] [...]".
struct CifRecorder
{
    // Callbacks registered through Want hold the recorder's address, so a recorder must stay where
    // it is while its parser is in use.
    CifParser parser;
    std::vector<std::string> log;

    // Dependencies must be registered before the categories that name them, since the parser
    // refuses an unknown one. The order of Want calls also sets the order in which deferred
    // categories are run.
    void Want(const std::string& name, const std::vector<std::string>& dependencies = {})
    {
        parser.RegisterCategory(name, [this] { Record(); }, dependencies);
    }
    // Works only while the parser is calling back, because the category name, the columns and the
    // rows belong to the table being read at that moment. It serves registered categories and the
    // catch-all alike.
    void Record()
    {
        const std::vector<std::string> columns = parser.GetColumnNames();
        // Sized before the bindings are made: each binding writes to its slot by index, and every
        // column is bound, so each row overwrites all the values of the row before.
        std::vector<std::string> values(columns.size());
        std::vector<CifColumnBinding> bindings(columns.size());
        for (size_t i = 0; i < columns.size(); ++i)
        {
            // Positions are looked up before the rows are read, because the parser refuses the
            // question once the table is finished.
            bindings[i].column = parser.GetColumnIndex(columns[i], true);
            bindings[i].textRange = true;
            // The index is captured by value since the loop goes on changing it. The text is
            // handed over as a begin and end pointer, so it is copied by range and not as a
            // terminated string.
            bindings[i].onRange = [&values, i](const char* b, const char* e) { values[i].assign(b, e); };
        }
        std::string entry = parser.GetCategoryName() + ":";
        while (parser.ReadRow(bindings))
        {
            entry += " [";
            for (size_t i = 0; i < columns.size(); ++i)
                entry += (i ? " " : "") + columns[i] + "=" + values[i];
            entry += "]";
        }
        // The entry is added after the last row, so a table whose reading throws leaves nothing in
        // the log.
        log.push_back(entry);
    }
    // Clearing first lets one recorder parse several texts in turn, with each result holding the
    // entries of its own text alone.
    std::vector<std::string> Parse(const std::string& text)
    {
        log.clear();
        parser.Parse(text.c_str());
        return log;
    }
};

// Gives the message of a failed parse. A parse that succeeds gives "no error", so a missing error
// shows up as a plain text mismatch in the calling test.
std::string ErrorOf(CifRecorder& recorder, const std::string& text)
{
    try
    {
        recorder.Parse(text);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "no error";
}

using Log = std::vector<std::string>;

TEST(CifParserTest, ValuesAndNamesAsTheTokenizerReadsThem)
{
    struct Case
    {
        const char* what;
        std::string text;
        // One entry per callback call, in call order. Names appear as the file writes them, not as
        // they were registered: _A.V is logged as "A: [V=1]" though "a" was wanted.
        Log expected;
    };
    // A quote closes a value only when a blank or line end follows, so 'a'b' reads as a'b. The
    // line break before the closing semicolon is not part of a text field, and CR LF inside one
    // becomes a single line feed. Separate items of one category form one row, so _a.v 1 and _a.w
    // 2 give [v=1 w=2]. In a loop the values fill rows by count and not by line: 1, then 2 3 4,
    // make two rows of two.
    const Case cases[] = {
        {"quote inside a quoted value", "data_x\n_a.v 'a'b' \n", {"a: [v=a'b]"}},
        {"double quotes, blanks inside", "data_x\n_a.v \"x y\"\n", {"a: [v=x y]"}},
        {"text field", "data_x\n_a.v\n;abc\ndef\n;\n", {"a: [v=abc\ndef]"}},
        {"text field, CR LF", "data_x\r\n_a.v\r\n;abc\r\ndef\r\n;\r\n", {"a: [v=abc\ndef]"}},
        {"semicolon inside a line is a word", "data_x\n_a.v x;y\n", {"a: [v=x;y]"}},
        {"underscore form", "data_x\n_a_v 1\n_a_w 2\n", {"a: [v=1 w=2]"}},
        {"names in any case", "data_x\n_A.V 1\n", {"A: [V=1]"}},
        {"keywords in any case", "Data_x\nLOOP_\n_a.v\n1\n2\n", {"a: [v=1] [v=2]"}},
        {"comments and CR-only lines", "data_x\r# c\r_a.v 1 # t\r_a.w 2\r", {"a: [v=1 w=2]"}},
        {"unwanted categories between", "data_x\n_b.v 1\nloop_\n_c.v\n1 2 3\n_a.v 9\n", {"a: [v=9]"}},
        {"two blocks", "data_1\n_a.v 1\ndata_2\n_a.v 2\n", {"a: [v=1]", "a: [v=2]"}},
        {"loop rows over lines", "data_x\nloop_\n_a.v\n_a.w\n1\n2 3 4\n", {"a: [v=1 w=2] [v=3 w=4]"}},
    };
    for (const Case& c : cases)
    {
        // A new recorder for each case keeps the cases independent of each other.
        CifRecorder recorder;
        recorder.Want("a");
        EXPECT_EQ(recorder.Parse(c.text), c.expected) << c.what;
    }
}

TEST(CifParserTest, VersionLineIsReadAndParsingStartsBelowIt)
{
    CifRecorder recorder;
    recorder.Want("a");
    EXPECT_EQ(recorder.Parse("#\\#CIF_1.1\ndata_x\n_a.v 1\n"), Log{"a: [v=1]"});
    EXPECT_EQ(recorder.parser.GetVersion(), "CIF_1.1");
    // The block name is what follows the data_ prefix, so data_x gives x.
    EXPECT_EQ(recorder.parser.GetDataBlockName(), "x");
    EXPECT_EQ(ErrorOf(recorder, "#\\#CIF_2.0 trailing words\n]\n"),
              "right square bracket is illegal outside of quotes in CIF 1.1 near line 2");
    // Asked after the failed parse: the version was stored before the error and replaces the one
    // of the earlier text.
    EXPECT_EQ(recorder.parser.GetVersion(), "CIF_2.0");
}

TEST(CifParserTest, SyntaxErrorsNameTheirLine)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"data_x\n_a.v 'ab\n", "unterminated string near line 2"},
        {"data_x\n_a.v 'ab'", "unterminated string near line 2"},
        {"data_x\r_a.v\r'x\r", "unterminated string near line 3"},
        {";abc\n;\n", "string outside of data block near line 1"},
        {"data_x\n_a.v\n;abc\ndef\n", "incomplete multiline data value near line 3"},
        {"data_x\nstop_\n", "unexpected stop_ keyword near line 2"},
        {"data_x\n\nvalue\n", "unexpected data value near line 3"},
        {"data_x\n[\n", "left square bracket is illegal outside of quotes in CIF 1.1 near line 2"},
        {"data_x\n]\n", "right square bracket is illegal outside of quotes in CIF 1.1 near line 2"},
        {"data_x\nglobal_\n", "unexpected global_ keyword near line 2"},
        {"data_x\nsave_frame\n", "unexpected save_ keyword near line 2"},
        {"data_x\nloop_\nvalue\n", "expected data name after loop_, not data value near line 3"},
        {"data_x\nloop_\n", "expected data name after loop_, not End of input near line 3"},
        {"data_x\nloop_\n_a.v\n_b.w\n1 2\n", "loop_ may only be for one category near line 4"},
        {"data_x\nloop_\n_a_v\n_b_w\n1 2\n", "loop_ may only be for one category near line 4"},
        {"data_x\n_a.v\nloop_\n", "expected data value after data name, not loop_ keyword near line 3"},
        {"data_x\nloop_\n_a.v\n_a.w\n_a.x\n1 2 3\n4 5\nloop_\n_e.f\n1\n",
         "not enough data values, found loop_ keyword near line 8"},
    };
    for (const Case& c : cases)
    {
        // The same recorder serves the failing text and the good one after it, since the second
        // parse checks what the first left behind.
        CifRecorder recorder;
        recorder.Want("a");
        EXPECT_EQ(ErrorOf(recorder, c.text), c.expected) << c.text;
        // A failed parse leaves the parser ready for the next one.
        EXPECT_EQ(recorder.Parse("data_y\n_a.v 1\n"), Log{"a: [v=1]"});
    }
}

TEST(CifParserTest, MisuseByClientsIsRefused)
{
    CifParser parser;
    // The braces pass an empty callback. The name is not used up by the refusal: it is registered
    // below with a real callback.
    EXPECT_THROW(parser.RegisterCategory("a", {}), std::runtime_error);
    try
    {
        // Expected as a logic_error. A runtime_error is not derived from it and would escape the
        // handler, failing the test.
        parser.RegisterCategory("b", [] {}, {"Atom_Site"});
        ADD_FAILURE() << "an unregistered dependency was taken";
    }
    catch (const std::logic_error& error)
    {
        // The dependency appears in lower case although it was given as Atom_Site, which shows
        // that names are folded before they are compared.
        EXPECT_STREQ(error.what(), "Reference to unregistered dependency 'atom_site' in category 'b'");
    }

    // Filled inside the callback and compared after Parse returns. They start empty, so a callback
    // that did not run, or a call that did not throw, fails the comparisons.
    std::string missing, again, table;
    CifParser& p = parser;
    parser.RegisterCategory("a", [&] {
        try
        {
            p.GetColumnIndex("nothere", true);
        }
        catch (const std::exception& error)
        {
            missing = error.what();
        }
        // The second argument says whether the column is required: with true a missing column
        // throws, with false it gives -1.
        EXPECT_EQ(p.GetColumnIndex("nothere", false), -1);
        EXPECT_EQ(p.GetColumnIndex("V", true), 0);
        try
        {
            // A nested parse must be refused without disturbing the outer one; the rows of the
            // outer table are still read below.
            p.Parse("data_z\n");
        }
        catch (const std::exception& error)
        {
            again = error.what();
        }
        // With no bindings ReadRow still steps through the rows: the single row gives true, the
        // end of the table false.
        std::vector<CifColumnBinding> none;
        EXPECT_TRUE(p.ReadRow(none));
        EXPECT_FALSE(p.ReadRow(none));
        try
        {
            // The table is finished once ReadRow has returned false, so even a column that exists
            // can no longer be looked up.
            p.GetColumnIndex("v", true);
        }
        catch (const std::runtime_error& error)
        {
            table = error.what();
        }
    });
    parser.Parse("data_x\n\n_a.v 1\n");
    EXPECT_EQ(missing, "Missing column 'nothere' near line 4");
    EXPECT_EQ(again, "Already parsing near line 4");
    EXPECT_EQ(table, "must be parsing a table before getting a column position");
}

TEST(CifParserTest, ThrowingCallbackLeavesParserReusable)
{
    CifParser parser;
    int calls = 0;
    parser.RegisterCategory("a", [&] {
        // The first call throws and the second returns without reading its row, so the second
        // parse also shows that a callback may leave its rows unread.
        if (++calls == 1)
            throw std::runtime_error("client refused");
    });
    EXPECT_THROW(parser.Parse("data_x\n_a.v 1\n"), std::runtime_error);
    parser.Parse("data_x\n_a.v 1\n");
    EXPECT_EQ(calls, 2);
}

TEST(CifParserTest, DeferredCategoriesFollowTheirDependenciesInRegistrationOrder)
{
    struct Case
    {
        const char* what;
        std::string text;
        Log expected;
    };
    // In the first case c and b are held back because a has not been seen. When a comes it is read
    // first, then b and c in registration order, not in file order. If a never comes they run at
    // the end of the block, which is why b of data_1 precedes everything of data_2. Once a has
    // been read, later dependants run at once, in file order: c, then b.
    const Case cases[] = {
        {"dependants written first", "data_x\n_c.v 1\nloop_\n_b.v\n2\n3\n_a.v 4\n",
         {"a: [v=4]", "b: [v=2] [v=3]", "c: [v=1]"}},
        {"dependency never written", "data_x\n_c.v 1\n_b.v 2\n", {"b: [v=2]", "c: [v=1]"}},
        {"dependency first: no deferral", "data_x\n_a.v 4\n_c.v 1\n_b.v 2\n", {"a: [v=4]", "c: [v=1]", "b: [v=2]"}},
        {"deferred within its own block", "data_1\n_b.v 1\ndata_2\n_a.v 2\n_b.v 3\n",
         {"b: [v=1]", "a: [v=2]", "b: [v=3]"}},
        {"underscore form", "data_x\n_b_v 1\n_a_v 2\n", {"a: [v=2]", "b: [v=1]"}},
    };
    for (const Case& c : cases)
    {
        CifRecorder recorder;
        recorder.Want("a");
        recorder.Want("b", {"a"});
        // The dependency is written "A" but registered as "a": the match ignores case, as it does
        // for categories and columns.
        recorder.Want("c", {"A"});
        EXPECT_EQ(recorder.Parse(c.text), c.expected) << c.what;
    }
}

TEST(CifParserTest, CatchAllTakesUnregisteredCategories)
{
    CifRecorder recorder;
    recorder.Want("a");
    // Record asks the parser for the current category name, so one callback can log categories it
    // was never told about.
    recorder.parser.SetCatchAllCallback([&] { recorder.Record(); });
    // Three entries for three categories: a goes to its own callback and is not handed to the
    // catch-all as well.
    EXPECT_EQ(recorder.Parse("data_x\n_a.v 1\nloop_\n_b.w\n2\n_c.u 3\n"),
              (Log{"a: [v=1]", "b: [w=2]", "c: [u=3]"}));
}

// The body of an archive-layout file: an atom table in fixed columns with quoted names, blank padding and a
// row whose last column is shorter.
const char* const k_cifAtomTable = "loop_\n"
                                   "_atom_site.group_PDB\n"
                                   "_atom_site.id\n"
                                   "_atom_site.label_atom_id\n"
                                   "_atom_site.Cartn_x\n"
                                   "_atom_site.note\n"
                                   "ATOM   1  N     11.104 first  \n"
                                   "ATOM   2  \"C A\" -2.5   x      \n"
                                   "HETATM 30 'O''' 100.25 'q r'  \n"
                                   "#\n"
                                   "loop_\n"
                                   "_other.v\n"
                                   "5\n"
                                   "#\n";

// Reads atom_site the way the structure reader does: a start-only number and text ranges.
struct CifAtomReader
{
    CifParser parser;
    std::vector<std::string> rows;
    // Style detection must be asked for, and is switched on before parsing. The callbacks capture
    // this, so a reader must not be copied or moved once built.
    explicit CifAtomReader(bool detection)
    {
        if (detection)
            parser.EnablePDBxStyleDetection();
        parser.RegisterCategory("atom_site", [this] {
            std::string group, id, name, note;
            double x = 0;
            std::vector<CifColumnBinding> b(5);
            // Makes a range callback that writes into the given string. It refers to the caller's
            // variable and not to the parameter, so it stays valid after this helper returns, for
            // as long as those locals live.
            auto text = [](std::string& into) {
                return [&into](const char* s, const char* e) { into.assign(s, e); };
            };
            // The fields are column, textRange, the start-only callback and the range callback, in
            // that order. Columns are asked for in a different case from the file's headings on
            // purpose.
            b[0] = {parser.GetColumnIndex("group_pdb", true), true, {}, text(group)};
            b[1] = {parser.GetColumnIndex("ID", true), true, {}, text(id)};
            b[2] = {parser.GetColumnIndex("label_atom_id", true), true, {}, text(name)};
            // A start-only callback gets no end pointer. That is enough for strtod, which stops at
            // the first character that cannot belong to a number: "11.104 first" gives 11.104.
            b[3] = {parser.GetColumnIndex("cartn_x", true), false, [&x](const char* s) { x = std::strtod(s, nullptr); },
                    {}};
            b[4] = {parser.GetColumnIndex("note", true), true, {}, text(note)};
            while (parser.ReadRow(b))
                rows.push_back(group + "|" + id + "|" + name + "|" + std::to_string(x) + "|" + note);
        });
        // The table after the atoms shows whether the parser goes on at the right place once a
        // fixed-width table has ended.
        parser.RegisterCategory("other", [this] {
            int v = 0;
            std::vector<CifColumnBinding> b(1);
            b[0] = {parser.GetColumnIndex("v", true), false, [&v](const char* s) { v = std::atoi(s); }, {}};
            while (parser.ReadRow(b))
                rows.push_back("other " + std::to_string(v));
        });
    }
};

// Both ways of reading must give exactly these rows: no quotes or padding left, 'O''' read as O'',
// and numbers with the six decimals of std::to_string.
const std::vector<std::string> k_cifAtomRows = {
    "ATOM|1|N|11.104000|first", "ATOM|2|C A|-2.500000|x", "HETATM|30|O''|100.250000|q r", "other 5"};

TEST(CifParserTest, FixedWidthReadingAgreesWithTokenising)
{
    const std::string conform = "data_t\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.3\n";
    // The second way a file can announce its layout: a flag for case and a list of the categories
    // in fixed columns, here both tables of the body.
    const std::string syntax = "data_t\nloop_\n_audit_syntax.case_sensitive_flag\n_audit_syntax.fixed_width\n"
                               "Y 'atom_site other'\n";
    struct Case
    {
        const char* what;
        std::string text;
        // Detection is what the client asks for; stylized is what the parser should conclude. They
        // differ for the old dictionary version, where the client asks but the file does not
        // qualify.
        bool detection;
        bool stylized;
    };
    std::string crlf;
    for (const char* p = k_cifAtomTable; *p; ++p)
        crlf += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    // One blank of the first row becomes a line break. The replaced text has the same twelve
    // characters, so nothing after it moves, but the row no longer lies on one line.
    std::string spanning = k_cifAtomTable;
    spanning.replace(spanning.find("11.104 first"), 12, "11.104\nfirst");
    const Case cases[] = {
        {"tokenised", conform + k_cifAtomTable, false, false},
        {"fixed width", conform + k_cifAtomTable, true, true},
        {"fixed width, CR LF", conform + crlf, true, true},
        {"fixed width by audit_syntax", syntax + k_cifAtomTable, true, true},
        {"old dictionary version", "data_t\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 4\n" +
                                       std::string(k_cifAtomTable),
         true, false},
        {"first row spans two lines", conform + spanning, true, true},
    };
    for (const Case& c : cases)
    {
        CifAtomReader reader(c.detection);
        reader.parser.Parse(c.text.c_str());
        // Asked after the parse, because the answer depends on items inside the file.
        EXPECT_EQ(reader.parser.IsStylized(), c.stylized) << c.what;
        EXPECT_EQ(reader.rows, k_cifAtomRows) << c.what;
    }
}

TEST(CifParserTest, FixedWidthTableEndsSafely)
{
    const std::string conform = "data_t\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5\n";
    const std::string head = "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.label_atom_id\n"
                             "_atom_site.Cartn_x\n_atom_site.note\n"
                             "ATOM   1  N     11.104 first  \n";
    struct Case
    {
        const char* what;
        std::string tail;
        std::vector<std::string> rows;
        // Empty when the parse should succeed.
        std::string error;
    };
    // The first tail fills 30 characters and may end without a line break, while the second stops
    // after 11 and is an error. The longer row has 33 characters, running past the width of the
    // first one. The indented row has its values shifted away from their columns. All three must
    // be reported and not read as wrong values.
    const Case cases[] = {
        {"input ends after the last row", "ATOM   2  C     1.5    x      ",
         {"ATOM|1|N|11.104000|first", "ATOM|2|C|1.500000|x"}, ""},
        {"input ends inside a row", "ATOM   2  C", {}, "PDBx/mmCIF styling lost near line 11"},
        {"next category without a comment line", "loop_\n_other.v\n5\n", {"ATOM|1|N|11.104000|first", "other 5"}, ""},
        {"a longer row", "ATOM   2  C     1.5    xxxxxxxxxx\n#\n", {}, "PDBx/mmCIF styling lost near line 11"},
        {"an indented row", "  ATOM 2  C     1.5    x\n#\n", {}, "PDBx/mmCIF styling lost near line 11"},
    };
    for (const Case& c : cases)
    {
        CifAtomReader reader(true);
        const std::string text = conform + head + c.tail;
        std::string error;
        try
        {
            reader.parser.Parse(text.c_str());
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        // Rows are compared only after a success: the callback may already have stored the first
        // row before the error came.
        if (c.error.empty())
        {
            EXPECT_EQ(reader.rows, c.rows) << c.what;
        }
    }
}

TEST(CifParserTest, StylizedFilesPassOverUnwantedTextByLineStarts)
{
    // Inside the unwanted category a text field holds lines that look like names and keywords, and a keyword
    // stands in the middle of a line: none of them may be taken.
    const std::string body = "loop_\n_u.a\n_u.b\n1 data_no\n"
                             ";\n_other.v 7\nloop_\n;\n"
                             "#\n_other.v 5\n";
    CifAtomReader stylized(true);
    const std::string text =
        "data_t\n_audit_conform.dict_name mmcif_pdbx.dic\n_audit_conform.dict_version 5.0\n" + body;
    stylized.parser.Parse(text.c_str());
    // A single row: the 7 inside the text field was not taken, and the real table after the
    // comment line was.
    EXPECT_EQ(stylized.rows, std::vector<std::string>{"other 5"});

    // Tokenised, the same words are a new data block, and the stray value after it an error.
    CifAtomReader plain(false);
    EXPECT_THROW(plain.parser.Parse(("data_t\n" + body).c_str()), std::runtime_error);
}

TEST(CifParserTest, FilesAreMappedWithATerminator)
{
    TestSupport::ScratchFolder folder;
    // A file of exactly one page ends without any byte after it in the mapping.
    std::string text = "data_x\n_a.v ";
    // The opening text takes 12 bytes and the line break one, which leaves 4083 digits to make
    // 4096. A shorter file would be followed by the zero bytes that fill up its last page, and
    // would not show whether a terminator is provided.
    text += std::string(4096 - text.size() - 1, '7') + "\n";
    ASSERT_EQ(text.size(), 4096u);
    const std::string path = folder / "page.cif";
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before it is mapped.
    std::ofstream(path, std::ios::binary) << text;
    CifRecorder recorder;
    recorder.Want("a");
    recorder.parser.ParseFile(path);
    ASSERT_EQ(recorder.log.size(), 1u);
    // Compares lengths and not texts, so a failure does not print thousands of digits: 7
    // characters of frame plus 4083 of value.
    EXPECT_EQ(recorder.log[0].size(), std::string("a: [v=]").size() + 4096 - 13);

    const std::string empty = folder / "empty.cif";
    // Opening the stream creates the file and nothing is written to it. An empty file is a case of
    // its own because mmap refuses a length of zero; it must parse as a text without categories.
    std::ofstream(empty, std::ios::binary).flush();
    // ParseFile is called on the parser directly and so bypasses the clearing done by the
    // recorder's Parse.
    recorder.log.clear();
    recorder.parser.ParseFile(empty);
    EXPECT_TRUE(recorder.log.empty());

    try
    {
        recorder.parser.ParseFile(folder / "missing.cif");
        ADD_FAILURE() << "a missing file was read";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "opening file for reading: No such file or directory");
    }
}
} // namespace
