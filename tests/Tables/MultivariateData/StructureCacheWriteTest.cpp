// The structure cache file a read structure is written to: a process killed at a random moment while it
// rewrites the file leaves one of the two whole structures, and a full disk leaves the earlier file and says so.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "App/AppTestSupport.h"
#include "Tables/MultivariateData/MolecularDownloader.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVRecordsStructure.h"
#include "Support/ChildProcess.h"
#include "Support/ChildTest.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

constexpr const char* k_cacheRewriteFolders = "TS_STRUCTURE_CACHE_REWRITE";
constexpr const char* k_cacheRewriteState = "TS_STRUCTURE_CACHE_STATE";

// A PDB file of `atoms` carbon atoms in one chain, one residue of four atoms each.
void WriteCacheTestStructure(const fs::path& path, int atoms)
{
    std::ofstream file(path.string());
    char line[96];
    for (int i = 0; i < atoms; ++i)
    {
        std::snprintf(line, sizeof(line), "ATOM  %5d  CA  GLY A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n",
                      i + 1, i / 4 + 1, double(i % 100), double(i / 100), 0.0);
        file << line;
    }
    file << "END\n";
}

// The atoms of the cache file, -1 when it is absent or does not read whole.
long CachedAtoms(const fs::path& cache)
{
    std::ifstream file(cache.string(), std::ios::binary);
    if (!file)
        return -1;
    std::stringstream bytes;
    bytes << file.rdbuf();
    try
    {
        MolecularStructure structure;
        ProjectIO::DBAccessor::Decode(bytes.str(), structure);
        long atoms = 0;
        for (const MolecularChain& chain : structure.chains)
            atoms += long(chain.atoms.size());
        return atoms;
    }
    catch (const std::exception&)
    {
        return -1;
    }
}

class StructureCacheWriteTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("StructureCacheWriteTest"); }
    void SetUp() override
    {
        fs::create_directories(m_folder.Path() / "small");
        fs::create_directories(m_folder.Path() / "large");
        WriteCacheTestStructure(m_folder.Path() / "small" / "cell.pdb", 400);
        WriteCacheTestStructure(m_folder.Path() / "large" / "cell.pdb", 12000);
        m_cache = QV::FileSystem::GetAbsolutePath("CELL.bin", QV::Location::ProgramData);
        fs::remove(m_cache);
    }

    TestSupport::BasicScratchFolder<fs::path> m_folder;
    fs::path m_cache;
};

// Run by AKilledRewriteLeavesAWholeStructure in a second process: reads the two files in turn, each rewriting
// the cache, and counts the rewrites in a file beside them.
TEST_F(StructureCacheWriteTest, ChildRewritesUntilKilled)
{
    const char* folder = std::getenv(k_cacheRewriteFolders);
    if (!folder)
        GTEST_SKIP() << "runs only as the child of AKilledRewriteLeavesAWholeStructure";
    // This process's own fixture folder is not used, and the kill would leave it behind.
    fs::remove_all(m_folder.Path());
    // The parent's per-user folders, not the ones this process made for itself.
    ::setenv("XDG_STATE_HOME", std::getenv(k_cacheRewriteState), 1);
    MolecularDownloader downloader("http://127.0.0.1:9/");
    for (long round = 1;; ++round)
    {
        ASSERT_TRUE(downloader.LoadPDB((fs::path(folder) / (round % 2 ? "large" : "small") / "cell.pdb").string()));
        std::ofstream((fs::path(folder) / "rounds").string(), std::ios::trunc) << round;
    }
}

TEST_F(StructureCacheWriteTest, AKilledRewriteLeavesAWholeStructure)
{
    const fs::path rounds = m_folder.Path() / "rounds";
    std::mt19937 random(20261219u);
    for (int kill = 0; kill < 6; ++kill)
    {
        SCOPED_TRACE(kill);
        fs::remove(rounds);
        const pid_t child = TestSupport::SpawnChildTest(
            "StructureCacheWriteTest.ChildRewritesUntilKilled",
            {std::string(k_cacheRewriteFolders) + "=" + m_folder.Path().string(),
             std::string(k_cacheRewriteState) + "=" + std::getenv("XDG_STATE_HOME")});
        ASSERT_GT(child, 0);
        // After the child has reported a chosen number of rewrites, a random moment into the next ones.
        const long wanted = 1 + kill % 3;
        long done = 0;
        while (done < wanted && ::waitpid(child, nullptr, WNOHANG) == 0)
        {
            std::ifstream(rounds.string()) >> done;
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
        ::kill(child, SIGKILL);
        const int status = TestSupport::WaitForChild(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        const long atoms = CachedAtoms(m_cache);
        EXPECT_TRUE(atoms == 400 || atoms == 12000) << "the cache holds " << atoms << " atoms";
    }
}

TEST_F(StructureCacheWriteTest, AFullDiskLeavesTheEarlierCacheAndSaysSo)
{
    MolecularDownloader downloader("http://127.0.0.1:9/");
    ASSERT_TRUE(downloader.LoadPDB((m_folder.Path() / "small" / "cell.pdb").string()));
    ASSERT_EQ(CachedAtoms(m_cache), 400);
    const uintmax_t smallSize = fs::file_size(m_cache);
    TestSupport::RunWithFileSizeLimit(smallSize + 1024, [&] {
        MolecularDownloader full("http://127.0.0.1:9/");
        EXPECT_FALSE(full.LoadPDB((m_folder.Path() / "large" / "cell.pdb").string()));
        EXPECT_EQ(full.GetState(), MolecularDownloader::Failed);
        EXPECT_EQ(full.GetLastMessage().rfind("Failed to save ", 0), 0u) << full.GetLastMessage();
    });
    EXPECT_EQ(CachedAtoms(m_cache), 400);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_cache.parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"CELL.bin"}) << "no temporary file is left";
}
} // namespace
