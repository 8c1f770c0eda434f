/*
 * Checks how custom colours are read from and saved to an XML settings file, using a fake
 * installation built for each test. SetUp points the library folder at root/bin, WriteBytes puts a
 * file in one of the two places searched, and the tests then look at the colours returned, the
 * bytes on disk or the captured log. The folder setting is process-wide, so TearDown resets it.
 */
#include "Framework/CustomColors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <pugixml.hpp>

#include "Framework/QVAssert.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace CustomColorsTestLocal
{

namespace fs = boost::filesystem;

namespace
{
// Sixteen times 0xFFFFFF, the expected answer whenever no usable entry is found.
const std::vector<int> k_defaults(16, 16777215);

// Binary mode, so that comparisons see the exact bytes; a file that cannot be opened reads as
// empty.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Replaces the whole content. The stream closes on return, so the code under test sees the
// complete file.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Puts the settings text, which must already be valid XML, inside appSettings. The startup element
// stands for content that saving has to preserve.
std::string ConfigWithSettings(const std::string& settings)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <startup><supportedRuntime "
           "version=\"v4.0\" /></startup>\n  <appSettings>\n" +
           settings + "  </appSettings>\n</configuration>\n";
}

// Throws if the folder does not exist. The order is unspecified, so callers compare only empty or
// one-name lists.
std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A fake installation in a temporary folder: root/bin plays the folder of libtessaly.so, root/build/Debug the
// development build.
class CustomColorsTest : public ::testing::Test
{
protected:
    // Creates the folders but neither settings file; each test writes the ones it needs, and their
    // absence is a case of its own.
    void SetUp() override
    {
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "build" / "Debug");
        m_installed = m_root / "bin" / "Tessaly.exe.config";
        m_development = m_root / "build" / "Debug" / "TessalyUIShell.exe.config";
        // Both settings files are looked up from this folder, so the real installation is not
        // touched.
        QV::CustomColorsDetail::SetLibraryFolder(m_root / "bin");
        // Tests that expect an empty log must not see lines from the set-up.
        m_log.Clear();
    }

    void TearDown() override
    {
        QV::CustomColorsDetail::SetLibraryFolder({});
    }

    TestSupport::LogCapture m_log;
    // Declared before m_root, whose initializer reads its path.
    TestSupport::BasicScratchFolder<fs::path> m_scratch{"CustomColorsTest"};
    const fs::path m_root = m_scratch.Path();
    fs::path m_installed;
    fs::path m_development;
};

TEST_F(CustomColorsTest, ReadsTheCustomColorEntriesInOrder)
{
    struct Case
    {
        const char* name;
        std::string settings;
        std::vector<int> expected;
    };
    // An entry counts only if it is an add element whose first attribute is exactly
    // key="CustomColor". The number then comes from the second attribute, whatever its name: with
    // colour="9" before value="8" the result is 9.
    const std::vector<Case> cases = {
        {"other keys are skipped",
         "<add key=\"CustomColor\" value=\"255\" />\n<add key=\"Theme\" value=\"7\" />\n"
         "<add key=\"CustomColor\" value=\"65280\" />\n",
         {255, 65280}},
        {"no entries", "<add key=\"Theme\" value=\"7\" />\n", k_defaults},
        {"empty section", "", k_defaults},
        {"key must come first", "<add value=\"5\" key=\"CustomColor\" />\n", k_defaults},
        {"key and value compared exactly",
         "<add key=\"customcolor\" value=\"1\" /><add Key=\"CustomColor\" value=\"2\" />"
         "<add key=\"CustomColor \" value=\"3\" /><add key=\"CustomColor\" value=\"4\" />",
         {4}},
        {"second attribute taken whatever its name", "<add key=\"CustomColor\" colour=\"9\" value=\"8\" />", {9}},
        {"only add elements", "<set key=\"CustomColor\" value=\"1\" /><add key=\"CustomColor\" value=\"2\" />", {2}},
        {"more than sixteen kept",
         [] {
             // Twenty entries come back as twenty: the sixteen defaults are not an upper limit.
             std::string s;
             for (int i = 0; i < 20; ++i)
                 s += "<add key=\"CustomColor\" value=\"" + std::to_string(i) + "\" />";
             return s;
         }(),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_installed, ConfigWithSettings(c.settings));
        EXPECT_EQ(GetCustomColorsFromConfig(), c.expected);
    }
}

TEST_F(CustomColorsTest, ValuesReadAsLeadingDecimalNumbersAndBadOnesAreSkippedWithALogLine)
{
    struct Case
    {
        const char* value;
        bool parses;
        int expected;
    };
    // Reading skips leading blanks, takes one optional sign and stops at the first character that
    // is not a digit, so "0x10" gives 0 and "1e3" gives 1. Without any digit, or outside the range
    // of int, the entry is refused: 2147483648 is one above INT_MAX and must not wrap.
    const Case cases[] = {
        {"12abc", true, 12},           {"-5", true, -5},
        {" \t+7", true, 7},            {"0", true, 0},
        {"007", true, 7},              {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN}, {"16777215", true, 16777215},
        {"abc", false, 0},             {"", false, 0},
        {"-", false, 0},               {"+-5", false, 0},
        {" ", false, 0},               {"2147483648", false, 0},
        {"-2147483649", false, 0},     {"99999999999999999999999", false, 0},
        {"0x10", true, 0},             {"1e3", true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("value \"") + c.value + "\"");
        m_log.Clear();
        // A good entry after the tested one shows that reading goes on past a bad value.
        WriteBytes(m_installed, ConfigWithSettings(std::string("<add key=\"CustomColor\" value=\"") + c.value +
                                                   "\" />\n<add key=\"CustomColor\" value=\"42\" />\n"));
        const std::vector<int> colors = GetCustomColorsFromConfig();
        if (c.parses)
        {
            EXPECT_EQ(colors, (std::vector<int>{c.expected, 42}));
            // Ignored trailing text, as in "12abc", is not worth a warning.
            EXPECT_EQ(m_log.Text(), "");
        }
        else
        {
            // Only the following good entry is left; the defaults do not fill in for a single bad
            // one.
            EXPECT_EQ(colors, std::vector<int>{42});
            EXPECT_NE(m_log.Find("W: "), std::string::npos) << m_log.Text();
            EXPECT_NE(m_log.Find("skipped"), std::string::npos) << m_log.Text();
        }
    }
}

// Skipping the only entry leaves none, so the defaults apply, but the log still tells why.
TEST_F(CustomColorsTest, EntryWithoutValueIsSkipped)
{
    WriteBytes(m_installed, ConfigWithSettings("<add key=\"CustomColor\" />\n"));
    EXPECT_EQ(GetCustomColorsFromConfig(), k_defaults);
    EXPECT_NE(m_log.Find("has no value"), std::string::npos) << m_log.Text();
}

TEST_F(CustomColorsTest, MissingSectionsGiveTheDefaults)
{
    // The first text has no appSettings. The second has a valid entry under the wrong root
    // element, which must not be found.
    for (const char* text : {"<configuration><startup /></configuration>", "<settings><appSettings><add "
                                                                           "key=\"CustomColor\" value=\"1\" />"
                                                                           "</appSettings></settings>"})
    {
        WriteBytes(m_installed, text);
        EXPECT_EQ(GetCustomColorsFromConfig(), k_defaults) << text;
    }
}

TEST_F(CustomColorsTest, SaveWritesOneEntryPerColourInANewSectionAtTheEnd)
{
    WriteBytes(m_installed, "<configuration><startup /></configuration>");
    SaveCustomColorsToConfig({-1});
    // Fixes the exact layout: the declaration is added, indentation uses tabs, and the new section
    // follows the existing elements. The colour is written as a signed number.
    EXPECT_EQ(ReadBytes(m_installed), "<?xml version=\"1.0\"?>\n"
                                      "<configuration>\n"
                                      "\t<startup />\n"
                                      "\t<appSettings>\n"
                                      "\t\t<add key=\"CustomColor\" value=\"-1\" />\n"
                                      "\t</appSettings>\n"
                                      "</configuration>\n");
    EXPECT_EQ(GetCustomColorsFromConfig(), std::vector<int>{-1});
}

TEST_F(CustomColorsTest, SaveAndReadRoundTrip)
{
    WriteBytes(m_installed, ConfigWithSettings("<add key=\"CustomColor\" value=\"3\" />\n"));
    // Covers both ends of int and a repeated 255, since order and duplicates must survive.
    const std::vector<int> colors = {0, 255, 65280, 16711680, 16777215, -1, INT_MIN, INT_MAX, 255};
    SaveCustomColorsToConfig(colors);
    EXPECT_EQ(GetCustomColorsFromConfig(), colors);

    // Saving an empty list removes the entries but keeps the section. Reading then gives the
    // sixteen defaults, so an empty list does not come back as empty.
    SaveCustomColorsToConfig({});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(m_installed.c_str()));
    const pugi::xml_node settings = document.child("configuration").child("appSettings");
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings.first_child());
    EXPECT_EQ(GetCustomColorsFromConfig(), k_defaults);
}

// The front end keeps its own settings in the same section; replacing the colours must not lose them.
TEST_F(CustomColorsTest, SaveReplacesOnlyTheColourEntries)
{
    // Colours and foreign settings alternate, so removing entries while walking the section must
    // not skip a neighbour. The &amp; checks that escaped text survives the rewrite.
    WriteBytes(m_installed, ConfigWithSettings("<add key=\"Theme\" value=\"dark\" />\n"
                                               "<add key=\"CustomColor\" value=\"1\" />\n"
                                               "<add key=\"LastFolder\" value=\"/data/a &amp; b\" />\n"
                                               "<add key=\"CustomColor\" value=\"2\" />\n"));
    SaveCustomColorsToConfig({10, 20, 30});

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(m_installed.c_str()));
    const pugi::xml_node configuration = document.child("configuration");
    EXPECT_TRUE(configuration.child("startup").child("supportedRuntime"));
    std::vector<std::string> entries;
    for (const pugi::xml_node add : configuration.child("appSettings").children())
    {
        // Key first and value second is required, because reading goes by attribute position.
        const pugi::xml_attribute key = add.first_attribute();
        ASSERT_STREQ(key.name(), "key");
        ASSERT_STREQ(key.next_attribute().name(), "value");
        entries.push_back(std::string(key.value()) + "=" + key.next_attribute().value());
    }
    // Foreign entries keep their order, the old colours 1 and 2 are gone, and the new ones follow
    // at the end.
    EXPECT_EQ(entries, (std::vector<std::string>{"Theme=dark", "LastFolder=/data/a & b", "CustomColor=10",
                                                 "CustomColor=20", "CustomColor=30"}));
    EXPECT_EQ(GetCustomColorsFromConfig(), (std::vector<int>{10, 20, 30}));
}

TEST_F(CustomColorsTest, SaveReplacesTheFileAtomicallyAndKeepsItsPermissions)
{
    WriteBytes(m_installed, ConfigWithSettings(""));
    // Set explicitly, so that a replacement file created with default permissions would be
    // noticed.
    ASSERT_EQ(chmod(m_installed.c_str(), 0640), 0);
    struct stat before{};
    ASSERT_EQ(stat(m_installed.c_str(), &before), 0);

    SaveCustomColorsToConfig({5});

    struct stat after{};
    ASSERT_EQ(stat(m_installed.c_str(), &after), 0);
    // A different inode shows that a new file took the place of the old one, so a reader never
    // meets a half-written file.
    EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place, not replaced";
    // The mask removes the file type bits and leaves only the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // No temporary file may stay behind.
    EXPECT_EQ(FolderEntries(m_root / "bin"), std::vector<std::string>{"Tessaly.exe.config"});
    EXPECT_EQ(GetCustomColorsFromConfig(), std::vector<int>{5});
}

TEST_F(CustomColorsTest, AFullDiskLeavesTheFileAsItWasAndIsLogged)
{
    const std::string original = ConfigWithSettings("<add key=\"CustomColor\" value=\"7\" />\n");
    // Each entry takes 43 bytes with its tabs and line end, so 2000 of them need about 86,000
    // bytes.
    WriteBytes(m_installed, original);
    // The new file would be far larger than the limit.
    const std::vector<int> many(2000, 123456);
    // The limit lies 100 bytes above the original size, so the write fails partway, after some of
    // the new content has been accepted.
    TestSupport::RunWithFileSizeLimit(original.size() + 100, [&] {
        SaveCustomColorsToConfig(many);
        EXPECT_EQ(ReadBytes(m_installed), original);
        EXPECT_EQ(FolderEntries(m_root / "bin"), std::vector<std::string>{"Tessaly.exe.config"});
        EXPECT_NE(m_log.Find("Cannot write"), std::string::npos) << m_log.Text();
    });
    // The same save without the limit succeeds, which ties the failure above to the limit alone.
    SaveCustomColorsToConfig(many);
    EXPECT_EQ(GetCustomColorsFromConfig(), many);
}

TEST_F(CustomColorsTest, FilesThatCannotBeUsedAreLeftByteIdentical)
{
    // Covers an unclosed root, a broken tag, binary data, an empty file and a well-formed file
    // with another root. The binary string needs its length of 10 because it starts with a zero
    // byte, where a plain C string would end.
    const std::string cases[] = {
        "<configuration><appSettings><add key=\"CustomColor\" value=\"1\" /></appSettings>", // unclosed
        "<configuration><appSettings><add key=\"CustomColor\" value=\"1\" </appSettings></configuration>",
        std::string("\0\1\2garbage", 10),
        "",
        "<settings><appSettings /></settings><!-- no configuration element -->",
    };
    for (const std::string& bytes : cases)
    {
        SCOPED_TRACE(bytes);
        WriteBytes(m_installed, bytes);
        EXPECT_EQ(GetCustomColorsFromConfig(), k_defaults);
        // Saving must not replace a file it could not understand, since that would destroy
        // whatever else the file holds.
        SaveCustomColorsToConfig({1, 2, 3});
        EXPECT_EQ(ReadBytes(m_installed), bytes);
        EXPECT_EQ(FolderEntries(m_root / "bin"), std::vector<std::string>{"Tessaly.exe.config"});
    }
}

// Reading and saving have to choose the same file; otherwise a saved colour would not be seen by
// the next read.
TEST_F(CustomColorsTest, InstalledFileHidesTheDevelopmentFile)
{
    const std::string development = ConfigWithSettings("<add key=\"CustomColor\" value=\"2\" />\n");
    WriteBytes(m_development, development);
    WriteBytes(m_installed, ConfigWithSettings("<add key=\"CustomColor\" value=\"1\" />\n"));

    EXPECT_EQ(GetCustomColorsFromConfig(), std::vector<int>{1});
    SaveCustomColorsToConfig({7});
    EXPECT_EQ(GetCustomColorsFromConfig(), std::vector<int>{7});
    // The development file stays untouched even though it holds a colour entry too.
    EXPECT_EQ(ReadBytes(m_development), development);
}

TEST_F(CustomColorsTest, DevelopmentFileIsUsedWhenNoInstalledFileExists)
{
    WriteBytes(m_development, ConfigWithSettings("<add key=\"CustomColor\" value=\"2\" />\n"));
    EXPECT_EQ(GetCustomColorsFromConfig(), std::vector<int>{2});
    SaveCustomColorsToConfig({8, 9});
    EXPECT_EQ(GetCustomColorsFromConfig(), (std::vector<int>{8, 9}));
    // Saving goes to the file that was found and does not create an installed one, which would
    // hide the development file from then on.
    EXPECT_FALSE(fs::exists(m_installed));
    EXPECT_NE(ReadBytes(m_development).find("value=\"9\""), std::string::npos);
}

// Saving only updates an existing file. With none in either place the colours are dropped, and the
// log line is the only sign of it.
TEST_F(CustomColorsTest, WithoutAnyFileReadingGivesDefaultsAndSavingCreatesNothing)
{
    EXPECT_EQ(GetCustomColorsFromConfig(), k_defaults);
    SaveCustomColorsToConfig({1});
    EXPECT_TRUE(FolderEntries(m_root / "bin").empty());
    EXPECT_TRUE(FolderEntries(m_root / "build" / "Debug").empty());
    EXPECT_NE(m_log.Find("not saved"), std::string::npos) << m_log.Text();
}
} // namespace

} // namespace CustomColorsTestLocal
