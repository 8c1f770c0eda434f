// The engine's modules as the engine opens them: from a folder, with the reason for a failure naming what is
// missing (the module, or a library the module needs), and refusing a module built with another table layout.
// The SQLite module stands for all of them: small, with one outside library.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DataLibraries/Cards/SqliteLibrary.h"
#include "Platform/EngineModule.h"

namespace fs = std::filesystem;

namespace
{

// The module as built, found as the engine finds it: this program links the archives, so not beside it but
// by the program's run path.
fs::path BuiltModule()
{
    return Platform::FindEngineModule(k_sqliteModule);
}

// Copies the module into `folder`, with every `from` in its bytes replaced by `to` (of the same length).
void CopyModule(const fs::path& folder, const std::string& from = "", const std::string& to = "")
{
    std::ifstream in(BuiltModule(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    if (!from.empty())
    {
        ASSERT_EQ(from.size(), to.size());
        size_t replaced = 0;
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++replaced)
            bytes.replace(at, from.size(), to);
        ASSERT_GT(replaced, 0u) << from;
    }
    std::ofstream(folder / k_sqliteModule, std::ios::binary) << bytes;
}

class EngineModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("ts-engine-module-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        ASSERT_FALSE(BuiltModule().empty());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path m_folder;
};

} // namespace

TEST_F(EngineModuleTest, OpensTheModuleOrSaysWhatIsMissing)
{
    struct Case
    {
        const char* name;
        bool copied;
        const char* needed; // the library the copy names instead of SQLite's (same length), or ""
        size_t tableSize;
        bool opens;
        const char* reason; // a piece of the error
    };
    const Case cases[] = {
        {"intact", true, "", sizeof(SqliteFunctions), true, ""},
        {"absent", false, "", sizeof(SqliteFunctions), false, "could not be loaded: it is not in"},
        {"its library missing", true, "libsqlite3.so.9", sizeof(SqliteFunctions), false,
         "libsqlite3.so.9: cannot open shared object file"},
        {"another table", true, "", sizeof(SqliteFunctions) + 8, false, "built with another version"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A folder of its own: the loader keeps a module it opened by its path for the rest of the process.
        const fs::path folder = m_folder / c.name;
        fs::create_directories(folder);
        if (c.copied)
            CopyModule(folder, *c.needed ? "libsqlite3.so.0" : "", c.needed);
        std::string error;
        const void* table = Platform::OpenEngineModule(k_sqliteModule, k_sqliteModuleEntry, c.tableSize, error,
                                                       folder.c_str());
        EXPECT_EQ(table != nullptr, c.opens) << error;
        if (c.opens)
        {
            EXPECT_NE(static_cast<const SqliteFunctions*>(table)->open_v2, nullptr);
            continue;
        }
        EXPECT_NE(error.find(k_sqliteModule), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
