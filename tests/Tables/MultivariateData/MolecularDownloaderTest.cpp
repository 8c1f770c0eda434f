// Structure downloads against a local archive (a python3-flask server of ours on 127.0.0.1, port 0) serving
// structures that python3-gemmi wrote: what is saved and cached on success, and that every failure (an unknown
// identifier, a server error, a reply too large, a file that does not read, credentials over plain http, a
// cancel while the server holds the reply) says why and leaves the user's files as they were.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "App/AppTestSupport.h"
#include "Tables/MultivariateData/MolecularDownloader.h"
#include "Network/WebUtils/WebUtils.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVRecordsStructure.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

// Writes the archive the server hands out. 1ABC exists only as a PDB file and 2CIF only as mmCIF,
// so the second needs two requests. Each chain has one residue of four atoms, hence 4 atoms in
// 1ABC and 8 in 2CIF. 4BIG has twelve atoms, to exceed a small size limit, and 3BAD is an empty
// file.
const char* const k_archiveWriterScript = R"(
import gemmi, sys, os
folder = sys.argv[1]
def structure(name, chains):
    st = gemmi.Structure(); st.name = name
    m = gemmi.Model('1')
    serial = 1
    for cname, x0 in chains:
        ch = gemmi.Chain(cname)
        res = gemmi.Residue(); res.name = "GLY"; res.seqid = gemmi.SeqId(1, ' ')
        for an, el, dx in (("N", "N", 0.0), ("CA", "C", 1.5), ("C", "C", 3.0), ("O", "O", 4.5)):
            a = gemmi.Atom(); a.name = an; a.element = gemmi.Element(el); a.occ = 1.0
            a.pos = gemmi.Position(x0 + dx, 0.0, 0.0); a.serial = serial; serial += 1
            res.add_atom(a)
        ch.add_residue(res)
        m.add_chain(ch)
    st.add_model(m)
    st.setup_entities()
    return st
structure("1ABC", [("A", 0.0)]).write_pdb(os.path.join(folder, "1ABC.pdb"))
structure("2CIF", [("A", 0.0), ("B", 10.0)]).make_mmcif_document().write_file(os.path.join(folder, "2CIF.cif"))
structure("4BIG", [("A", 0.0), ("B", 10.0), ("C", 20.0)]).write_pdb(os.path.join(folder, "4BIG.pdb"))
open(os.path.join(folder, "3BAD.pdb"), "w").write("")
)";

// The archive server as a child process: its port, and the requests it reports one line at a time.
class StructureArchiveServer
{
public:
    // Returns once the server has announced its port. If a pipe, the fork or the start of Python
    // fails, the port stays 0, and the fixture checks for that.
    explicit StructureArchiveServer(const std::string& folder)
    {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
            // The child now has the pipes as its standard input and output. If Python cannot be
            // started it leaves through _exit, so it does not run the parent's exit handlers or
            // flush its buffers a second time.
            const std::string script =
                std::string(TS_SOURCE_DIR) + "/tests/Tables/MultivariateData/structure_archive_server.py";
            ::execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // Nothing is written to this pipe. The server's standard input stays open as long as this
        // end does, and closing it is the signal to let held replies go.
        m_input = input[1];
        // The stream takes over the descriptor, so the fclose in the destructor closes both.
        m_output = ::fdopen(output[0], "r");
        // Waits for the first line, which has the form "PORT 5000"; the number starts at offset 5.
        // A server that ended early gives an empty line and leaves the port at 0.
        const std::string first = NextLine();
        if (first.rfind("PORT ", 0) == 0)
            m_port = std::atoi(first.c_str() + 5);
    }
    // Held replies are let go before the server is stopped, and the wait afterwards collects the
    // child so that no zombie is left.
    ~StructureArchiveServer()
    {
        Release();
        // The check matters: the pid is -1 when no child was started, and kill with -1 would
        // signal every process the user may signal.
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }

    int Port() const { return m_port; }
    // The user information is put in as given, so the caller must include the closing @ sign.
    std::string Endpoint(const std::string& userInfo = "") const
    {
        return "http://" + userInfo + "127.0.0.1:" + std::to_string(m_port) + "/download/";
    }
    // The next line the server printed; blocks until it comes (empty when the server ended).
    std::string NextLine()
    {
        // A line longer than the buffer would come back in pieces, one for each call.
        char line[512];
        if (!m_output || !std::fgets(line, sizeof(line), m_output))
            return std::string();
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // Lets held replies go.
    void Release()
    {
        // Makes a second call harmless, which is needed because the destructor releases again
        // after a test has done so.
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    FILE* m_output = nullptr;
    int m_port = 0;
};

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened gives
// an empty string, so the tests also check which files exist.
std::string DownloadFileText(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Decodes the cache file back into a structure and adds up the atoms of its chains, which checks
// that the cache can be read and not merely that it exists.
size_t DownloadAtomCount(const fs::path& cache)
{
    MolecularStructure structure;
    ProjectIO::DBAccessor::Decode(DownloadFileText(cache), structure);
    size_t atoms = 0;
    for (const MolecularChain& chain : structure.chains)
        atoms += chain.atoms.size();
    return atoms;
}

class MolecularDownloaderTest : public ::testing::Test
{
protected:
    // Must come before the first test, because SetUp deletes the Documents and ProgramData folders
    // as a whole.
    static void SetUpTestSuite() { AppTest::UsePrivateHome("MolecularDownloaderTest"); }

    void SetUp() override
    {
        const std::string script = m_folder / "write.py";
        std::ofstream(script) << k_archiveWriterScript;
        // The script writes into this folder and does not create it, so it has to exist before
        // Python runs.
        fs::create_directories(m_archive);
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + m_archive.string() + "'").c_str()), 0)
            << "python3-gemmi is needed (scripts/packages.txt)";
        m_documents = QV::FileSystem::GetAbsolutePath("", QV::Location::Documents);
        m_cache = QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData);
        // Leftovers of an earlier test would appear in the exact file lists the tests compare.
        fs::remove_all(m_documents);
        fs::remove_all(m_cache);
        // Started last, when the archive is complete. Each test has its own server, so unread
        // request lines do not pass from one test to the next.
        m_server = std::make_unique<StructureArchiveServer>(m_archive.string());
        ASSERT_GT(m_server->Port(), 0) << "python3-flask is needed (scripts/packages.txt)";
    }

    // Sorted because a directory is listed in no fixed order. A folder that does not exist gives
    // an empty list, the same as an empty one.
    std::vector<std::string> Files(const fs::path& folder) const
    {
        std::vector<std::string> names;
        if (fs::is_directory(folder))
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first because m_archive is built from it. Members are destroyed in reverse order,
    // so the server is stopped before the folder it serves from goes away.
    TestSupport::ScratchFolder m_folder{"ts-structure-download"};
    fs::path m_archive = fs::path(m_folder / "archive");
    fs::path m_documents, m_cache;
    std::unique_ptr<StructureArchiveServer> m_server;
};

TEST_F(MolecularDownloaderTest, AStructureIsSavedAndCachedAndACifFileIsAskedForWhenThereIsNoPdbFile)
{
    // The requests are listed in the order they must arrive: the PDB form first, and the CIF form
    // only after the archive has no PDB file.
    const struct
    {
        const char* identifier;
        std::vector<std::string> asked;
        std::string saved;
        size_t atoms;
    } cases[] = {
        {"1ABC", {"GET 1ABC.pdb"}, "1ABC.pdb", 4},
        {"2CIF", {"GET 2CIF.pdb", "GET 2CIF.cif"}, "2CIF.cif", 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        MolecularDownloader downloader(m_server->Endpoint());
        EXPECT_EQ(downloader.GetParsingPercentage(), 0);
        ASSERT_TRUE(downloader.DownloadPDB(c.identifier)) << downloader.GetLastMessage();
        EXPECT_EQ(downloader.GetState(), MolecularDownloader::Done);
        EXPECT_GT(downloader.GetParsingPercentage(), 90) << "the reader's progress, kept after the reading";
        EXPECT_EQ(downloader.GetDownloadPercentage(), 0);
        // Request lines are taken in order, so an unexpected extra request in one case would be
        // met as a mismatch in the next.
        for (const std::string& request : c.asked)
            EXPECT_EQ(m_server->NextLine(), request);
        EXPECT_EQ(Files(m_documents), std::vector<std::string>{c.saved}) << "no file left of the first try";
        EXPECT_EQ(DownloadFileText(m_documents / c.saved), DownloadFileText(m_archive / c.saved));
        // The cache file is named after the identifier whichever format was downloaded. For 2CIF,
        // two chains of four atoms give 8.
        EXPECT_EQ(DownloadAtomCount(m_cache / (std::string(c.identifier) + ".bin")), c.atoms);
        // Empties the folder for the next case, whose file list must hold its own download alone.
        // The cache may stay, since it is looked up by name.
        fs::remove_all(m_documents);
    }
}

TEST_F(MolecularDownloaderTest, AFailedDownloadSaysWhyAndLeavesTheUsersFilesAsTheyWere)
{
    // A file of the user's under the name a download would take, and a cache file of an earlier structure.
    fs::create_directories(m_documents);
    fs::create_directories(m_cache);
    std::ofstream((m_documents / "4BIG.pdb").string()) << "mine";
    std::ofstream((m_cache / "3BAD.bin").string()) << "earlier";
    // A 404 leads to a second request for the CIF form, while a 500 ends the attempt after one.
    // Response 0 stands where no usable status was obtained: a reply over the limit or a request
    // that was not sent. An empty list of requests means the server must not be contacted at all.
    const struct
    {
        const char* name;
        std::string endpoint, identifier;
        std::vector<std::string> asked;
        std::string message;
    } cases[] = {
        {"unknown in both forms", m_server->Endpoint(), "9XYZ", {"GET 9XYZ.pdb", "GET 9XYZ.cif"},
         "Failed to download 9XYZ Response: 404"},
        {"a server error is not retried", m_server->Endpoint(), "E500", {"GET E500.pdb"},
         "Failed to download E500 Response: 500"},
        {"a reply over the size limit", m_server->Endpoint(), "4BIG", {"GET 4BIG.pdb"},
         "Failed to download 4BIG Response: 0"},
        {"a file that does not read", m_server->Endpoint(), "3BAD", {"GET 3BAD.pdb"}, ""},
        {"credentials are never sent over plain http", m_server->Endpoint("reader:secret@"), "1ABC", {},
         "Failed to download 1ABC Response: 0"},
        {"no archive identifier", m_server->Endpoint(), "../1ABC", {}, "Not a structure identifier"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MolecularDownloader downloader(c.endpoint);
        // 512 bytes is too little for 4BIG: its twelve atom records of 80 columns take 960 bytes
        // by themselves.
        downloader.SetLimits(512, 60);
        EXPECT_FALSE(downloader.DownloadPDB(c.identifier));
        EXPECT_EQ(downloader.GetState(), MolecularDownloader::Failed);
        // Compares the start of the message, so further detail may follow. The empty text for 3BAD
        // matches any message, which leaves that case to the other checks.
        EXPECT_EQ(downloader.GetLastMessage().rfind(c.message, 0), 0u) << downloader.GetLastMessage();
        for (const std::string& request : c.asked)
            EXPECT_EQ(m_server->NextLine(), request);
        // The list and the contents are both checked, so neither a partial file beside the user's
        // nor an overwritten one can pass.
        EXPECT_EQ(Files(m_documents), std::vector<std::string>{"4BIG.pdb"});
        EXPECT_EQ(DownloadFileText(m_documents / "4BIG.pdb"), "mine");
        EXPECT_EQ(Files(m_cache), std::vector<std::string>{"3BAD.bin"});
        EXPECT_EQ(DownloadFileText(m_cache / "3BAD.bin"), "earlier");
    }
    // The server saw nothing of the refused requests: the next request it reports is this one.
    MolecularDownloader downloader(m_server->Endpoint());
    ASSERT_TRUE(downloader.DownloadPDB("1ABC")) << downloader.GetLastMessage();
    // Had one of the refused cases reached the server, its line would still be waiting and would
    // be read here first.
    EXPECT_EQ(m_server->NextLine(), "GET 1ABC.pdb");
}

TEST_F(MolecularDownloaderTest, ACancelWhileTheServerHoldsTheReplyEndsTheDownloadWithoutARetry)
{
    MolecularDownloader downloader(m_server->Endpoint());
    // DownloadPDB blocks until it is finished, so it runs on its own thread. The downloader is
    // declared before the future, whose destructor waits for that thread, so the reference it
    // holds stays valid.
    std::future<bool> download = std::async(std::launch::async, [&] { return downloader.DownloadPDB("HELD1"); });
    // This line proves that the request has arrived, so the cancel falls while the reply is being
    // held and not before the request was sent.
    ASSERT_EQ(m_server->NextLine(), "GET HELD1.pdb");
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::Downloading);
    downloader.Cancel();
    // Returns while the server still holds the reply, since Release comes later: it is the cancel
    // that ends the wait.
    EXPECT_FALSE(download.get());
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::Failed);
    EXPECT_EQ(downloader.GetLastMessage().rfind("Failed to download HELD1 Response: 0", 0), 0u)
        << downloader.GetLastMessage();
    m_server->Release();
    EXPECT_TRUE(Files(m_documents).empty());
    EXPECT_TRUE(Files(m_cache).empty());

    // A file read by hand: the extension decides the reader, case included.
    fs::copy_file(m_archive / "1ABC.pdb", m_folder / "1abc.ent");
    fs::copy_file(m_archive / "1ABC.pdb", m_folder / "1abc.PDB");
    // The same downloader is used again after the cancel, which must not make later readings fail.
    EXPECT_TRUE(downloader.LoadPDB(m_folder / "1abc.ent"));
    // The cache takes the name 1ABC although the file is called 1abc.ent.
    EXPECT_EQ(Files(m_cache), std::vector<std::string>{"1ABC.bin"});
    EXPECT_FALSE(downloader.LoadPDB(m_folder / "1abc.PDB"));
    EXPECT_EQ(downloader.GetState(), MolecularDownloader::Failed);
}
TEST_F(MolecularDownloaderTest, ACancelOfAFetchStillQueuedEndsItThoughTheServiceNeverCallsBack)
{
    // Every connection of the service busy with a reply the server holds: the next fetch waits in the queue.
    MolecularDownloader first(m_server->Endpoint());
    std::future<bool> held = std::async(std::launch::async, [&] { return first.DownloadPDB("HELD0"); });
    ASSERT_EQ(m_server->NextLine(), "GET HELD0.pdb");
    // The number is taken from the service itself, so the test fills all connections however many
    // there are. HELD0 already has one, and the loop below starts at 1 for that reason.
    const size_t connections = WebUtils::Service::GetInstance().GetConnections().size();
    // Held through pointers, because the running threads keep the downloaders' addresses while the
    // vector grows. Declared before the futures, so the threads are waited for before the
    // downloaders are destroyed.
    std::vector<std::unique_ptr<MolecularDownloader>> busy;
    std::vector<std::future<bool>> holding;
    for (size_t i = 1; i < connections; ++i)
    {
        busy.push_back(std::make_unique<MolecularDownloader>(m_server->Endpoint()));
        MolecularDownloader* downloader = busy.back().get();
        const std::string identifier = "HELD" + std::to_string(i);
        holding.push_back(std::async(std::launch::async, [downloader, identifier] { return downloader->DownloadPDB(identifier); }));
        // Waiting for each request before starting the next confirms that every connection is
        // really taken. With four connections, HELD0 to HELD3 would be seen here.
        ASSERT_EQ(m_server->NextLine(), "GET " + identifier + ".pdb");
    }
    MolecularDownloader queued(m_server->Endpoint());
    // 1ABC is in the archive and would download if it were sent, so a false result must come from
    // the cancel.
    std::future<bool> waiting = std::async(std::launch::async, [&] { return queued.DownloadPDB("1ABC"); });
    // The server cannot report a request that is still queued, so the state is watched to learn
    // that the download has begun.
    while (queued.GetState() != MolecularDownloader::Downloading)
        std::this_thread::yield();
    queued.Cancel();
    EXPECT_FALSE(waiting.get()) << "the cancelled fetch ended while every connection was still held";
    EXPECT_EQ(queued.GetState(), MolecularDownloader::Failed);
    EXPECT_TRUE(Files(m_documents).empty());

    // Released only after the queued fetch has ended; doing it earlier would free a connection and
    // let that fetch run.
    m_server->Release();
    EXPECT_FALSE(held.get());
    // Each result is collected before the test ends. The held identifiers give no structure even
    // after the release, so these downloads fail too.
    for (std::future<bool>& download : holding)
        EXPECT_FALSE(download.get());
}
} // namespace
