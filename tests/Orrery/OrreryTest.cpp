/*
 * Runs the relay and both catalogue suppliers against one loopback server that plays the upload
 * service, the storage and the catalogues, then checks the recorded requests, the returned text
 * and the files left on disk. The fixture writes the service addresses into the global settings
 * before each of its tests and clears them afterwards, while progress events and message boxes go
 * to recorders instead of a screen. An upload takes two requests per file: one to /getUrlUpload/
 * that yields a storage address, then a PUT to that address. Answers must be registered before the
 * call that needs them, and since requests are recorded in order, several checks rely on their
 * positions.
 */
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/CSharpCallback.h"
#include "Online/OnlineTestServer.h"
#include "Network/WebUtils/LoopbackServer.h"
#include "Orrery/CatalogueSuppliers.h"
#include "Orrery/OrreryRelay.h"
#include "Platform/MessageBox.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Scene/Room/RoomManager.h"
#include "Support/LogCapture.h"

namespace fs = boost::filesystem;
using OnlineTest::Answer;
using OnlineTest::TestServer;

namespace
{
// Initialised before main runs, so the fixture's m_folder can be built from it.
const fs::path s_home = LoopbackTest::UseScratchHome();

// Encodes exactly the bytes of the text, without a terminator.
std::string B64(const std::string& text)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), uint32_t(text.size()));
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // An output stream does not create missing folders, so without this the write would fail
    // silently.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the code under test opens it.
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names inside a zip, as a standard zip reader lists them.
std::vector<std::string> ZipNames(const fs::path& zip)
{
    std::vector<std::string> names;
    // The quotes keep a path with spaces in one piece. Error text is dropped, so an unreadable zip
    // gives an empty list and the comparison with the expected names fails.
    const std::string command = "/usr/bin/zipinfo -1 '" + zip.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe))
    {
        std::string name = line;
        // fgets keeps the line end, which would make the name differ from the expected one.
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        names.push_back(name);
    }
    ::pclose(pipe);
    return names;
}

// The room's progress bar as the front end sees it.
class RecordingCallback final : public CSharpCallback
{
public:
    // One object is registered for all three progress bar callbacks. The kind of call tells them
    // apart: no argument closes the bar, a text opens it and a number updates it.
    void PerformVoidCallback() override { events.push_back("close"); }
    void PerformVoidCallbackStringArg(const std::string& text) override { events.push_back("open " + text); }
    // The value is not kept, but the entry still counts: a test that compares the whole list fails
    // on an unexpected update.
    void PerformVoidCallbackFloatArg(float) override { events.push_back("update"); }
    std::vector<std::string> events;
};

// Joins a relay, a room and the recorders to the local server. Settings and the message box
// presenter are global to the process, so TearDown has to put back what SetUp replaced.
class OrreryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetIntVariable("onlineRequestSeconds", 30);
        ConfigManager::SetStringVariable("orreryUploadServiceUrl", m_service.Url(""));
        // This host is never contacted here; it only appears in the page addresses that the relay
        // returns.
        ConfigManager::SetStringVariable("orreryWebUrl", "https://catalogue.test");
        ConfigManager::SetStringVariable("presentationCatalogueUrl", m_service.Url("/api/"));
        ConfigManager::SetStringVariable("viewCatalogueUrl", m_service.Url("/views/"));
        m_room.SetProgressBarCallback(&m_bar);
        m_room.SetUpdateProgressBarCallback(&m_bar);
        m_room.SetCloseProgressBarCallback(&m_bar);
        m_relay.SetRoomManager(&m_room, nullptr);
        // The presenter in place until now is kept so that TearDown can restore it; otherwise
        // later tests would write into this fixture's recorder.
        m_previousPresenter = Platform::SetMessageBoxPresenter(m_boxes);
        fs::create_directories(m_folder);
    }
    void TearDown() override
    {
        Platform::SetMessageBoxPresenter(m_previousPresenter);
        for (const char* name : {"orreryUploadServiceUrl", "orreryWebUrl", "presentationCatalogueUrl", "viewCatalogueUrl"})
            ConfigManager::SetStringVariable(name, "");
    }
    // The upload service names `storage` as the place of every file, with a signature in its query.
    void ServeUploads(int storageStatus = 200)
    {
        // The query stands for a signed address. Tests expect it to be missing from the address
        // that ends up in the upload page.
        m_service.OnJson("/getUrlUpload/", "{\"url\":\"" + m_service.Url("/bucket/object?X-Sig=abc") + "\"}");
        m_service.On("/bucket/", Answer{storageStatus, ""});
    }
    // Returns copies in order of arrival, so an index into the result is the position among the
    // requests of that prefix, not among all requests.
    std::vector<OnlineTest::SeenRequest> SeenOn(const std::string& prefix) const
    {
        std::vector<OnlineTest::SeenRequest> found;
        for (const auto& request : m_service.Seen())
            if (request.path.rfind(prefix, 0) == 0)
                found.push_back(request);
        return found;
    }

    // Members are destroyed in reverse order. The relay holds a pointer to m_room, and m_room
    // holds pointers to m_bar, so each must be declared before its user to outlive it.
    TestServer m_service;
    RecordingCallback m_bar;
    RoomManager m_room;
    OrreryRelay m_relay;
    std::shared_ptr<Platform::ScriptedMessageBoxPresenter> m_boxes =
        std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previousPresenter;
    // The folder is not emptied between tests, so each test uses file names of its own.
    fs::path m_folder = s_home / "items";
};
}

// [SECTION] The relay

TEST(OrreryRelayFormTest, UploadPageAddressCarriesEachPartInItsPlace)
{
    // This test has no fixture, so it sets the address itself and clears it at the end.
    ConfigManager::SetStringVariable("orreryWebUrl", "https://catalogue.test");
    // Notes are cut to 700 characters before encoding: 700 go whole, while with the added X there
    // are 701 and the last one is lost. Empty notes become the plain word noNotes, and noThumbnail
    // likewise passes unencoded.
    const std::string notes700(700, 'n');
    const struct
    {
        std::string thumbnail;
        std::string notes;
        std::string thumbnailPart;
        std::string notesPart;
    } cases[] = {
        {"noThumbnail", "", "noThumbnail", "noNotes"},
        {"https://s/t.png", "short", B64("https://s/t.png"), B64("short")},
        {"noThumbnail", notes700, "noThumbnail", B64(notes700)},
        {"noThumbnail", notes700 + "X", "noThumbnail", B64(notes700)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrreryRelay::BuildUploadFormUrl("https://s/data.zip", "presentation", c.thumbnail, c.notes, "Heart"),
                  "https://catalogue.test/upload/presentation/" + B64("https://s/data.zip") + "/" + c.thumbnailPart +
                      "/" + c.notesPart + "/" + B64("Heart"))
            << c.notes.size();
    ConfigManager::SetStringVariable("orreryWebUrl", "");
}

// A presentation with its thumbnail file: two transfers, each behind the room's progress bar, the data address
// without the upload's signature, the singular kind in the page's path; the caller's thumbnail stays.
TEST_F(OrreryTest, UploadSendsFileAndThumbnailAndGivesTheUploadPage)
{
    ServeUploads();
    const fs::path data = m_folder / "Heart tour.tsp";
    const fs::path thumbnail = m_folder / "thumb.png";
    WriteFile(data, std::string(3000, 'p'));
    WriteFile(thumbnail, "PNGBYTES");
    TestSupport::LogCapture log;
    // The thumbnail is given as a path here, with the first flag true; the project test passes
    // Base64 with that flag false.
    const std::string page =
        m_relay.HandleUpload("presentations", "Heart tour", thumbnail.string(), true, false, data.string(), "");
    // The server names the same object for every file, so both address parts of the page are
    // equal. Which file went first shows only in the requests below.
    const std::string stored = m_service.Url("/bucket/object");
    EXPECT_EQ(page, "https://catalogue.test/upload/presentation/" + B64(stored) + "/" + B64(stored) + "/noNotes/" +
                        B64("Heart tour"));

    const auto urls = SeenOn("/getUrlUpload/");
    ASSERT_EQ(urls.size(), 2u);
    // The last part is the size in bytes: PNGBYTES has 8 and the data file 3000. The thumbnail
    // goes first, and the space in the data file's name arrives as %20.
    EXPECT_EQ(urls[0].path, "/getUrlUpload/thumbnails/thumb.png/8/");
    EXPECT_EQ(urls[1].path, "/getUrlUpload/presentations/Heart%20tour.tsp/3000/");
    const auto puts = SeenOn("/bucket/");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].body, "PNGBYTES");
    EXPECT_EQ(puts[1].body, std::string(3000, 'p'));
    EXPECT_EQ(puts[1].Header("x-amz-acl"), "public-read");
    EXPECT_EQ(m_bar.events, (std::vector<std::string>{"open Uploading to the Orrery ...", "close",
                                                      "open Uploading to the Orrery ...", "close"}));
    EXPECT_TRUE(fs::exists(thumbnail));
    EXPECT_TRUE(log.Contains("We won't delete something we didn't create"));
    // Each finished transfer reports its speed.
    const std::string text = log.Text();
    // Counting the matches, rather than looking for one, shows that the small thumbnail transfer
    // reports its speed too.
    size_t speeds = 0;
    for (size_t at = text.find(" bytes/sec during "); at != std::string::npos; at = text.find(" bytes/sec during ", at + 1))
        ++speeds;
    EXPECT_EQ(speeds, 2u) << text;
    EXPECT_TRUE(log.Contains("Speed: ")) << text;
}

// A project goes zipped with its metadata snapshot (the backup when there is no snapshot); the zip and the
// thumbnail the relay wrote from Base64 are gone afterwards.
TEST_F(OrreryTest, ProjectIsZippedWithItsMetadataAndTheTemporaryFilesAreRemoved)
{
    ServeUploads();
    const fs::path project = m_folder / "Brain.tsj";
    WriteFile(project, std::string(500, 'v'));
    // Only the backup exists at this point. Writing the snapshot before the first zip would leave
    // the fallback untested.
    WriteFile(m_folder / "Brain.bak", "backup");
    const std::string zip = m_relay.ZipProjectForUpload(project.string(), "Brain");
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"Brain.tsj", "Brain.bak"}));
    m_relay.DeleteIfTemporary(zip);
    EXPECT_FALSE(fs::exists(zip));

    WriteFile(m_folder / "Brain.tsm", "snapshot");
    const std::string page =
        m_relay.HandleUpload("projects", "Brain", B64("PNG!"), false, true, project.string(), "About the brain");
    EXPECT_NE(page.find("/upload/project/"), std::string::npos);
    EXPECT_NE(page.find("/" + B64("About the brain") + "/"), std::string::npos);
    const auto urls = SeenOn("/getUrlUpload/");
    ASSERT_EQ(urls.size(), 2u);
    // The size is that of the decoded image, 4 bytes for PNG!, not of its longer Base64 text. The
    // file name is built from the title.
    EXPECT_EQ(urls[0].path, "/getUrlUpload/thumbnails/Brain_thumbnailForUpload.png/4/");
    // Only the start is compared, because the size that follows depends on how well the zip
    // compresses.
    EXPECT_EQ(urls[1].path.rfind("/getUrlUpload/projects/Brain_ForUpload.zip/", 0), 0u);
    EXPECT_EQ(SeenOn("/bucket/")[0].body, "PNG!");
    EXPECT_FALSE(fs::exists(QV::FileSystem::GetAbsolutePath("Brain_ForUpload.zip", QV::Location::LocalAppData)));
    EXPECT_FALSE(fs::exists(QV::FileSystem::GetAbsolutePath("Brain_thumbnailForUpload.png", QV::Location::LocalAppData)));
}

// Only what the relay made is deleted: a caller's zip with the mark in its name stays.
TEST_F(OrreryTest, CallersFilesAreNeverDeleted)
{
    ServeUploads();
    // The name ends just like the relay's own zips, so deleting by name alone would remove the
    // caller's file.
    const fs::path own = m_folder / "Mine_ForUpload.zip";
    WriteFile(own, "zipbytes");
    m_relay.HandleUpload("presentations", "Mine", "", false, false, own.string(), "");
    EXPECT_TRUE(fs::exists(own));
    // An empty thumbnail causes no transfer, which leaves the data file's PUT as the only one.
    EXPECT_EQ(SeenOn("/bucket/").size(), 1u);
}

TEST_F(OrreryTest, FailedOrImpossibleUploadsReportTheFailureText)
{
    // Failures come back as this text in place of an address, so a caller has to compare the
    // result with it.
    const std::string failed = OrreryRelay::k_uploadFailedText;
    const fs::path data = m_folder / "d.tsp";
    WriteFile(data, "abc");
    // The storage refuses the file.
    ServeUploads(403);
    EXPECT_EQ(m_relay.UploadFile("presentations", data.string()), failed);
    // The upload service does not answer with an address.
    m_service.On("/getUrlUpload/", Answer{500, "{}"});
    EXPECT_EQ(m_relay.UploadFile("presentations", data.string()), failed);
    // A file that is not there.
    EXPECT_EQ(m_relay.UploadFile("presentations", (m_folder / "missing.tsp").string()), failed);
    // Nothing named.
    EXPECT_EQ(m_relay.UploadFile("presentations", ""), "");
}

// The result is the bare orreryWebUrl from SetUp, with nothing appended.
TEST_F(OrreryTest, BrowsePageForAUserWhoIsNotSignedIn)
{
    EXPECT_EQ(m_relay.OrreryAddress(), "https://catalogue.test");
}

// [SECTION] The catalogue suppliers

TEST(CatalogueTextTest, SizesAndSpaces)
{
    // A megabyte is 1000000 bytes here, written with six decimals, so a single byte still shows.
    // Dividing by 1048576 would give 1.430511 instead.
    EXPECT_EQ(Catalogue::DataSizeText(1500000), "1.500000");
    EXPECT_EQ(Catalogue::DataSizeText(1), "0.000001");
    // Only spaces are replaced. The percent sign stays as it is, so an address that is already
    // escaped is not escaped twice.
    EXPECT_EQ(Catalogue::SpacesEscaped("http://h/a b/c%d e"), "http://h/a%20b/c%d%20e");
}

TEST_F(OrreryTest, RecordIsCreatedOnlyForALinkThatAnnouncesData)
{
    PresentationsDataSupplier supplier;
    m_service.On("/data/sized", Answer{200, std::string(1500000, 'd'), "application/octet-stream"});
    m_service.On("/data/error", Answer{404, std::string(2000000, 'e'), "text/plain"});
    m_service.On("/data/chunked", Answer{200, "", "application/octet-stream", Answer::ENDLESS});
    m_service.On("/data/empty", Answer{200, "", "application/octet-stream"});
    m_service.OnJson("/api/presentation/", "{}");

    ASSERT_TRUE(supplier.CreateEntry(m_service.Url("/data/sized"), "T", "A", "D", "c@x", "http://t/t.png"));
    auto posts = SeenOn("/api/presentation/");
    ASSERT_EQ(posts.size(), 1u);
    // The body is compared byte for byte: keys in alphabetical order, the size as text and a line
    // end after the object.
    EXPECT_EQ(posts[0].body, "{\"author\":\"A\",\"contact\":\"c@x\",\"dataSize\":\"1.500000\",\"description\":\"D\","
                             "\"hyperlink\":\"" + m_service.Url("/data/sized") +
                                 "\",\"thumbnailUrl\":\"http://t/t.png\",\"title\":\"T\"}\n");
    // Only the announced length counts, not the status.
    EXPECT_TRUE(supplier.CreateEntry(m_service.Url("/data/error"), "T", "A", "D", "c", ""));
    // A body without a length (chunked, endless here) and an empty one are links without data.
    EXPECT_FALSE(supplier.CreateEntry(m_service.Url("/data/chunked"), "T", "A", "D", "c", ""));
    EXPECT_FALSE(supplier.CreateEntry(m_service.Url("/data/empty"), "T", "A", "D", "c", ""));
    // The two posts belong to the sized link and the 404 link; the refused links never reach the
    // catalogue.
    EXPECT_EQ(SeenOn("/api/presentation/").size(), 2u);

    const auto shown = m_boxes->GetShown();
    // Each of the four calls shows one box, so index 2 is the first refusal, for the chunked link.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, "Your presentation has been submitted for review.\n");
    EXPECT_EQ(shown[2].text.rfind("No data was found at the link provided. Please contact ", 0), 0u);
}

TEST_F(OrreryTest, DeletePublishAndReadUseTheTwinsWords)
{
    PresentationsDataSupplier presentations;
    ViewDataSupplier views;
    // These two answer whatever the specific paths below do not, such as the publish requests and
    // view project 9.
    m_service.OnJson("/api/", "{}");
    m_service.OnJson("/views/", "{}");
    m_service.OnJson("/api/presentation/12",
                     R"({"id":12,"title":"Tour","author":"Ann","date_submitted":"2026-01-02","description":"d",)"
                     R"("hyperlink":"http://h/x","thumbnailUrl":"http://h/t","is_active":true,"dataSize":"2.5"})");
    m_service.OnJson("/views/project/7", R"({"id":7,"title":"Brain","is_active":true,"dataSize":"","description":"cite"})");
    m_service.OnJson("/views/project/8", R"({"id":8,"title":"Hidden","is_active":false})");

    // The order of these three calls matters, since the end of the test reads their requests as
    // seen[0] to seen[2].
    EXPECT_TRUE(presentations.DeleteEntry(12));
    EXPECT_TRUE(presentations.SetPublished(12, true));
    EXPECT_TRUE(views.SetPublished(7, false));
    const PresentationEntry entry = presentations.GetPresentation(12);
    EXPECT_EQ(entry.id, 12);
    EXPECT_EQ(entry.author, "Ann");
    EXPECT_EQ(entry.creationDateString, "2026-01-02");
    EXPECT_FLOAT_EQ(entry.dataSizeMB, 2.5f);
    EXPECT_TRUE(entry.published);
    const ViewProject brain = views.GetViewProject(7);
    EXPECT_EQ(brain.projectName, "Brain");
    EXPECT_EQ(brain.citation, "cite");
    // An empty size text is read as zero, not as an error.
    EXPECT_EQ(brain.dataSizeMB, 0.0f);
    // Project 8 exists but is not active, so it comes back as an empty record, just like project
    // 9, whose reply has no fields.
    EXPECT_TRUE(views.GetViewProject(8).projectName.empty());
    EXPECT_TRUE(views.GetViewProject(9).projectName.empty());

    const auto seen = m_service.Seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/presentation/12");
    // "Bearer " with the empty token; the server's reading of the header drops the trailing space.
    EXPECT_EQ(seen[0].Header("Authorization"), "Bearer");
    EXPECT_EQ(seen[1].path, "/api/publishPresentation/12");
    // The flag selects the word in the path: false gives unpublish, true gives publish as in the
    // request before.
    EXPECT_EQ(seen[2].path, "/views/unpublishProject/7");
}

TEST_F(OrreryTest, ThumbnailAndDownloadAndAFailedDownloadThatKeepsTheOldFile)
{
    PresentationsDataSupplier supplier;
    m_service.On("/files/my%20thumb.png", Answer{200, "IMG", "image/png"});
    m_service.On("/files/data.tsp", Answer{200, std::string(100000, 'z'), "application/octet-stream"});
    m_service.On("/files/gone.tsp", Answer{404, "missing", "text/plain"});
    // The address is passed with a raw space and must reach the server escaped. The image comes
    // back as Base64 text, not as bytes.
    EXPECT_EQ(supplier.GetThumbnail(m_service.Url("/files/my thumb.png")), B64("IMG"));
    EXPECT_EQ(SeenOn("/files/")[0].path, "/files/my%20thumb.png");

    const fs::path destination = m_folder / "downloaded.tsp";
    EXPECT_EQ(supplier.GetDownloadPercentage(), 0);
    ASSERT_TRUE(supplier.DownloadPresentation(m_service.Url("/files/data.tsp"), destination));
    EXPECT_EQ(ReadFile(destination), std::string(100000, 'z'));
    // The percentage is back at 0 after a finished download, so 0 does not tell a completed one
    // from one that never began.
    EXPECT_EQ(supplier.GetDownloadPercentage(), 0);

    // The same destination is used on purpose: the 404 reply has a body, and it must not replace
    // the 100000 bytes already there.
    EXPECT_FALSE(supplier.DownloadPresentation(m_service.Url("/files/gone.tsp"), destination));
    EXPECT_EQ(ReadFile(destination), std::string(100000, 'z'));
    EXPECT_FALSE(fs::exists(destination.string() + ".download"));
}
