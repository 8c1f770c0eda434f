// The retrieve of one study from a real DICOM server on loopback into the retrieve folder, and the project
// the retrieved files convert into.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Import/Readers/ReaderRegistry.h"
#include "PACS/DICOMQuery.h"
#include "PACS/PACSTestServer.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/LogCapture.h"

namespace
{
namespace fs = boost::filesystem;
using PACSTest::k_uidRoot;

std::set<std::string> FileNames(const std::string& folder)
{
    std::set<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
        names.insert(it->path().filename().string());
    return names;
}

// Converts the DICOM series of `reference` into the project `name` in `folder` (files of any name are taken
// as DICOM, as retrieved files are named by their UIDs) and opens it.
ProjectIO::Project ConvertDICOM(const std::string& reference, const std::string& folder, const std::string& name)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(reference, true);
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM) << reference;
    DataProvider source = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
    EXPECT_TRUE(source.Valid()) << reference;
    if (!source.Valid())
        return ProjectIO::Project();
    fs::create_directories(folder);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    project.SetVoxelSize(source.GetVoxelDimensions());
    ConversionDriver driver;
    driver.SetInput(source);
    driver.SetOutput(project);
    driver.StartAsynchronous();
    for (int i = 0; i < 6000 && driver.GetPercentage() < 100.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(driver.GetPercentage(), 100.0f);
    return ProjectIO::OpenProject(fs::path(folder) / name / (name + ".tsj"));
}

class DICOMRetrieveTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!PACSTest::Server::Installed())
            return;
        s_server = std::make_unique<PACSTest::Server>();
        PACSTest::Studies& studies = PACSTest::SharedStudies();
        s_loaded = s_server->Running() && studies.Made() &&
                   s_server->Store({studies.Folder("head"), studies.Folder("knee"), studies.Folder("chest"),
                                    studies.Folder("spine")});
    }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override
    {
        if (!PACSTest::Server::Installed())
            GTEST_SKIP() << "the DICOM server " << PACSTest::k_orthanc << " is not installed (package orthanc)";
        ASSERT_TRUE(s_loaded) << "the test server did not start or take the studies:\n" << s_server->Log();
        m_query.SetRetrievePort(s_server->RetrievePort());
        m_query.SetNetworkTimeout(20);
    }
    static DicomServerInfo Server()
    {
        return {"test", PACSTest::k_serverAETitle, "127.0.0.1", std::to_string(s_server->DicomPort())};
    }
    static std::string StudyUID(int number) { return std::string(k_uidRoot) + "." + std::to_string(number); }
    // A stale file in the retrieve folder, as an earlier retrieve leaves them.
    void LeaveStaleFile()
    {
        fs::create_directories(DICOMQuery::GetRetrieveFolder());
        std::ofstream(DICOMQuery::GetRetrieveFolder() + "/CT.1.2.3.stale") << "from an earlier retrieve";
    }

    PACSTest::UserFolders m_user;
    DICOMQuery m_query;
    static std::unique_ptr<PACSTest::Server> s_server;
    static bool s_loaded;
};
std::unique_ptr<PACSTest::Server> DICOMRetrieveTest::s_server;
bool DICOMRetrieveTest::s_loaded = false;

TEST_F(DICOMRetrieveTest, OnlyTheChosenStudyArrivesOneFilePerInstanceNamedByModalityAndUID)
{
    EXPECT_EQ(DICOMQuery::GetRetrieveFolder(), m_user.Path() + "/XDG_DATA_HOME/Tessaly/TempDCM");
    const struct
    {
        int study;
        std::set<std::string> files;
    } cases[] = {
        // Two studies of patient P1: asking for one must not bring the other.
        {2, {"CT." + StudyUID(2) + ".1.1", "CT." + StudyUID(2) + ".1.2", "CT." + StudyUID(2) + ".1.3"}},
        {1,
         {"CT." + StudyUID(1) + ".1.1", "CT." + StudyUID(1) + ".1.2", "CT." + StudyUID(1) + ".1.3",
          "CT." + StudyUID(1) + ".1.4", "MR." + StudyUID(1) + ".2.1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.study);
        LeaveStaleFile();
        TestSupport::LogCapture log;
        EXPECT_NO_THROW(m_query.Load(Server(), "P1", StudyUID(c.study)));
        EXPECT_EQ(m_query.GetLastError(), "") << log.Text() << s_server->Log();
        EXPECT_EQ(FileNames(DICOMQuery::GetRetrieveFolder()), c.files) << log.Text();
        // The log tells what the association agreed on and what the move asked for.
        EXPECT_TRUE(log.Contains("Association Parameters Negotiated:")) << log.Text();
        const std::string text = log.Text();
        const size_t asked = text.find("Request Identifiers:");
        ASSERT_NE(asked, std::string::npos) << text;
        EXPECT_NE(text.find(StudyUID(c.study), asked), std::string::npos) << text;
    }
    // A received file keeps the server's data and names it as its source.
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((DICOMQuery::GetRetrieveFolder() + "/MR." + StudyUID(1) + ".2.1").c_str()).good());
    OFString value;
    file.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, value);
    EXPECT_EQ(std::string(value.c_str()), PACSTest::k_serverAETitle);
    file.getDataset()->findAndGetOFString(DCM_PatientName, value);
    EXPECT_EQ(std::string(value.c_str()), "Doe^Jane");
}

TEST_F(DICOMRetrieveTest, ARetrievedStudyConvertsIntoTheSameVoxelsAsItsFilesOnDisk)
{
    m_query.Load(Server(), "P1", StudyUID(2));
    ASSERT_EQ(m_query.GetLastError(), "");
    const std::string projects = m_user.Path() + "/projects";
    // Each named by one file of its series, as the application names a DICOM series it imports.
    ProjectIO::Project retrieved =
        ConvertDICOM(DICOMQuery::GetRetrieveFolder() + "/CT." + StudyUID(2) + ".1.2", projects, "retrieved");
    ProjectIO::Project original =
        ConvertDICOM(PACSTest::SharedStudies().Folder("knee") + "/knee-1-2.dcm", projects, "original");
    ASSERT_EQ(retrieved.GetUnpaddedImageDimensions(), glm::ivec3(7, 5, 3));
    ASSERT_EQ(original.GetUnpaddedImageDimensions(), glm::ivec3(7, 5, 3));
    const glm::vec3 size(7, 5, 3);
    const Raster a = GetCustomBlock(retrieved, 0, 0, glm::vec3(0), size, true);
    const Raster b = GetCustomBlock(original, 0, 0, glm::vec3(0), size, true);
    ASSERT_EQ(a.GetDataType(), b.GetDataType());
    ASSERT_EQ(a.GetSize(), glm::ivec3(size));
    ASSERT_EQ(b.GetSize(), glm::ivec3(size));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 5; ++y)
        {
            SCOPED_TRACE(testing::Message() << "row " << y << " of slice " << z);
            ASSERT_EQ(std::memcmp(a.GetScanLinePtr(y, z), b.GetScanLinePtr(y, z), a.GetScanLineSize()), 0);
        }
    // The voxels are the studies' own, not both empty: the first voxel of slice 1 is 1009 + 2 * 499.
    uint16_t first = 0;
    std::memcpy(&first, a.GetScanLinePtr(0, 1), 2);
    EXPECT_EQ(first, 1009 + 2 * 499);
}

TEST_F(DICOMRetrieveTest, ACompressedStudyIsWrittenAsTheServerHoldsIt)
{
    m_query.Load(Server(), "P3", StudyUID(4));
    ASSERT_EQ(m_query.GetLastError(), "");
    const std::set<std::string> files = {"CT." + StudyUID(4) + ".1.1", "CT." + StudyUID(4) + ".1.2"};
    ASSERT_EQ(FileNames(DICOMQuery::GetRetrieveFolder()), files);
    for (const std::string& name : files)
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile((DICOMQuery::GetRetrieveFolder() + "/" + name).c_str()).good());
        EXPECT_EQ(file.getDataset()->getOriginalXfer(), EXS_JPEGProcess14SV1) << name;
    }
}

TEST_F(DICOMRetrieveTest, DeliveriesFromAnotherAETitleAreRefused)
{
    // The server answers to any called AE title, but delivers as itself: a record naming another AE title
    // must not let the deliveries in.
    DicomServerInfo impostor = Server();
    impostor.aeTitle = "OTHERPACS";
    LeaveStaleFile();
    TestSupport::LogCapture log;
    m_query.Load(impostor, "P1", StudyUID(2));
    EXPECT_NE(log.Text().find("Refused a storage association from \"TSPACS\" to \"TESSALY\""), std::string::npos)
        << log.Text();
    EXPECT_NE(m_query.GetLastError(), "");
    EXPECT_EQ(FileNames(DICOMQuery::GetRetrieveFolder()), std::set<std::string>());
}

TEST_F(DICOMRetrieveTest, RequestsThatCannotBeSentAreErrorsAndLeaveTheFolderEmpty)
{
    const struct
    {
        const char* what;
        std::string port;
        std::string study;
        const char* error;
    } cases[] = {
        {"port no number", "pacs", StudyUID(2), "is not a number"},
        {"port out of range", "70000", StudyUID(2), "is not a port"},
        {"no study", "", "", "is no Study Instance UID"},
        {"several studies", "", StudyUID(1) + "\\" + StudyUID(2), "is no Study Instance UID"},
        {"wildcard", "", "*", "is no Study Instance UID"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DicomServerInfo server = Server();
        if (!c.port.empty())
            server.port = c.port;
        LeaveStaleFile();
        TestSupport::LogCapture log;
        EXPECT_NO_THROW(m_query.Load(server, "P1", c.study));
        EXPECT_NE(m_query.GetLastError().find(c.error), std::string::npos) << m_query.GetLastError();
        EXPECT_NE(log.Text().find("Could not load study " + c.study + " from 127.0.0.1."), std::string::npos)
            << log.Text();
        EXPECT_EQ(FileNames(DICOMQuery::GetRetrieveFolder()), std::set<std::string>());
    }
}

TEST_F(DICOMRetrieveTest, AStudyTheServerLacksOrAnUnreachableServerLeaveNothingAndSaySo)
{
    m_query.Load(Server(), "P1", StudyUID(9));
    EXPECT_TRUE(FileNames(DICOMQuery::GetRetrieveFolder()).empty());
    EXPECT_NE(m_query.GetLastError().find("has no study " + StudyUID(9)), std::string::npos) << m_query.GetLastError();

    DicomServerInfo closed = Server();
    const PACSTest::ReservedPort nobodyListens;
    closed.port = std::to_string(nobodyListens.Port());
    m_query.Load(closed, "P1", StudyUID(2));
    EXPECT_NE(m_query.GetLastError().find("Cannot reach the server"), std::string::npos) << m_query.GetLastError();
    EXPECT_TRUE(FileNames(DICOMQuery::GetRetrieveFolder()).empty());

    // A destination the server does not know, or knows at another port: it fails the move, and the caller is
    // told which settings to check.
    ConfigManager::SetStringVariable("aeTitle", "NOWHERE");
    m_query.Load(Server(), "P1", StudyUID(2));
    ConfigManager::SetStringVariable("aeTitle", PACSTest::k_ownAETitle);
    EXPECT_NE(m_query.GetLastError().find("AE title \"NOWHERE\" (setting aeTitle)"), std::string::npos)
        << m_query.GetLastError();
    EXPECT_TRUE(FileNames(DICOMQuery::GetRetrieveFolder()).empty());
    const PACSTest::ReservedPort elsewhere;
    m_query.SetRetrievePort(elsewhere.Port());
    m_query.Load(Server(), "P1", StudyUID(2));
    m_query.SetRetrievePort(s_server->RetrievePort());
    EXPECT_NE(m_query.GetLastError().find("retrieve port " + std::to_string(elsewhere.Port())), std::string::npos)
        << m_query.GetLastError();
    EXPECT_TRUE(FileNames(DICOMQuery::GetRetrieveFolder()).empty());

    // The retrieve port in use by another program: said, not hidden.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1; // as the server's reservation of the port has it
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s_server->RetrievePort());
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    m_query.Load(Server(), "P1", StudyUID(2));
    ::close(blocker);
    EXPECT_NE(m_query.GetLastError().find("Cannot listen on the retrieve port"), std::string::npos)
        << m_query.GetLastError();
}

// The server knows our AE title at a port where another program takes the study (as another machine would, or
// an old address): it reports the move done, but nothing came here, and the caller is told so.
TEST_F(DICOMRetrieveTest, AStudyDeliveredElsewhereIsNoRetrieve)
{
    TestSupport::ScratchFolder elsewhereFolder("ts-pacs-elsewhere");
    const std::string port = std::to_string(s_server->RetrievePort());
    const pid_t receiver = ::fork();
    if (receiver == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("storescp", "storescp", "-aet", PACSTest::k_ownAETitle, "-od", elsewhereFolder.Path().c_str(),
                 port.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(receiver, 0);
    for (int i = 0; i < 300 && !PACSTest::Accepts(s_server->RetrievePort()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const PACSTest::ReservedPort ours;
    m_query.SetRetrievePort(ours.Port());
    LeaveStaleFile();
    m_query.Load(Server(), "P1", StudyUID(2));
    m_query.SetRetrievePort(s_server->RetrievePort());
    ::kill(receiver, SIGTERM);
    ::waitpid(receiver, nullptr, 0);
    EXPECT_EQ(FileNames(elsewhereFolder.Path().string()).size(), 3u) << "the other program took the study";
    EXPECT_NE(m_query.GetLastError().find("The server reports 3 instance(s) sent, but 0 arrived here"),
              std::string::npos)
        << m_query.GetLastError();
    EXPECT_NE(m_query.GetLastError().find("retrieve port " + std::to_string(ours.Port())), std::string::npos)
        << m_query.GetLastError();
    EXPECT_TRUE(FileNames(DICOMQuery::GetRetrieveFolder()).empty());
}

TEST_F(DICOMRetrieveTest, RetrievesFromTwoThreadsRunOneAfterTheOther)
{
    // Both listen on the one retrieve port and fill the one folder: the second waits for the first, so
    // neither fails, and the folder ends holding exactly one whole study.
    DICOMQuery other;
    other.SetRetrievePort(s_server->RetrievePort());
    std::thread first([this] { m_query.Load(Server(), "P1", StudyUID(2)); });
    std::thread second([&other] { other.Load(Server(), "P2", StudyUID(3)); });
    first.join();
    second.join();
    EXPECT_EQ(m_query.GetLastError(), "");
    EXPECT_EQ(other.GetLastError(), "");
    const std::set<std::string> files = FileNames(DICOMQuery::GetRetrieveFolder());
    const std::set<std::string> knee = {"CT." + StudyUID(2) + ".1.1", "CT." + StudyUID(2) + ".1.2",
                                        "CT." + StudyUID(2) + ".1.3"};
    const std::set<std::string> chest = {"MR." + StudyUID(3) + ".1.1", "MR." + StudyUID(3) + ".1.2"};
    EXPECT_TRUE(files == knee || files == chest) << files.size() << " files";
}

TEST_F(DICOMRetrieveTest, AServerThatStopsAnsweringEndsTheRetrieveAfterTheTimeOut)
{
    PACSTest::SilentServer silent;
    m_query.SetNetworkTimeout(1);
    // The server holds the association open and never answers: only the time-out of 1 s ends the retrieve; the
    // default (a minute) would still be waiting when the wait below gives up.
    std::future<void> retrieve = std::async(std::launch::async, [&] {
        m_query.Load({"silent", "SILENT", "127.0.0.1", std::to_string(silent.Port())}, "P1", StudyUID(2));
    });
    ASSERT_EQ(retrieve.wait_for(std::chrono::seconds(40)), std::future_status::ready)
        << "the retrieve did not end at the time-out it was given";
    EXPECT_NE(m_query.GetLastError().find("Move Request Failed"), std::string::npos) << m_query.GetLastError();
}
// The retrieve port takes the server's storage association at the route to the server (the loopback for this
// one) unless the setting names another address; and a retrieve from a peer that trickles its answer ends at
// the association's time limit.
TEST_F(DICOMRetrieveTest, TheRetrievePortListensAtTheRouteToTheServerAndTheAssociationHasATimeLimit)
{
    ConfigManager::SetIntVariable("pacsAssociationTimeLimit", 1);
    m_query.SetNetworkTimeout(30);
    const struct
    {
        const char* setting;
        std::set<std::string> listening;
    } cases[] = {{"", {"0100007F"}}, {"0.0.0.0", {"00000000"}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        ConfigManager::SetStringVariable("pacsRetrieveAddress", c.setting);
        PACSTest::TricklingServer trickling;
        ASSERT_NE(trickling.Port(), 0);
        const PACSTest::ReservedPort retrievePort;
        m_query.SetRetrievePort(retrievePort.Port());
        std::thread retrieve([&] { m_query.Load({"slow", "SLOW", "127.0.0.1", std::to_string(trickling.Port())},
                                                "P1", StudyUID(2)); });
        // The association is asked for once the port listens.
        const bool connected = trickling.WaitForConnection();
        const std::set<std::string> listening = PACSTest::ListeningAddresses(retrievePort.Port());
        retrieve.join();
        ASSERT_TRUE(connected);
        EXPECT_EQ(listening, c.listening);
        EXPECT_NE(m_query.GetLastError().find("time limit of 1 s (setting pacsAssociationTimeLimit)"),
                  std::string::npos)
            << m_query.GetLastError();
    }
    ConfigManager::ResetVariable("pacsRetrieveAddress");
    ConfigManager::ResetVariable("pacsAssociationTimeLimit");
    ConfigManager::SetStringVariable("pacsRetrieveAddress", "not an address");
    m_query.Load(Server(), "P1", StudyUID(2));
    ConfigManager::ResetVariable("pacsRetrieveAddress");
    EXPECT_NE(m_query.GetLastError().find("(setting pacsRetrieveAddress) is no IPv4 address"), std::string::npos)
        << m_query.GetLastError();
}
} // namespace
