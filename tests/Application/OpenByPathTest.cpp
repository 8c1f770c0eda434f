// Opening projects by path: which library entries are made or kept, the card handed to the card manager and
// the request that reaches the restore handler; paths that are not projects touch nothing.

#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "Application/Core.h"
#include "Application/tsApplication.h"
#include "Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/ProjectIO.h"
#include "TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

// Each test gets a new folder and a new Core, while the private home is set once for the suite.
// What a test opens is seen in two places: the library entries of that Core, and the restore
// requests that the handler collects in m_requests.
class OpenByPathTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("OpenByPathTest"); }

    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / fs::unique_path("OpenByPath-%%%%%%%%");
        fs::create_directories(m_folder);
        m_core = std::make_unique<Core>();
        ASSERT_NE(m_core->GetCardManager(), nullptr);
        // The handler keeps a pointer to the fixture, so the Core that holds it must not outlive
        // m_requests.
        m_core->GetCardManager()->SetRestoreHandler(
            [this](const CardManager::RestoreRequest& request) { m_requests.push_back(request); });
    }
    void TearDown() override
    {
        // The Core goes first, while m_requests still exists and before the project files are
        // deleted. The error_code overload then keeps a failed removal from throwing.
        m_core.reset();
        boost::system::error_code error;
        fs::remove_all(m_folder, error);
    }

    // A real (empty, finished) project file named `name`.
    std::string Project(const std::string& name)
    {
        // The name serves both as the folder under m_folder and as the project's name, which the
        // tests look up in the library afterwards. The returned .tsj path is the form that
        // OpenProjectByPath is given.
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder / name, name, false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(16), 1, 0);
        project.FinilizeConversion();
        return project.GetPathToTsjFile().string();
    }

    // Requests are checked after one such update, which also gives an unwanted one the chance to
    // arrive before a test claims there is none.
    void RunFrame() { TaskManager::GetInstance()->Update(); }

    VolumeLibrary& Library() { return *m_core->GetVolumeLibrary(); }

    fs::path m_folder;
    std::unique_ptr<Core> m_core;
    std::vector<CardManager::RestoreRequest> m_requests;
};
} // namespace

TEST_F(OpenByPathTest, NotAProjectTouchesNothing)
{
    const std::string brain = Project("Brain");
    const fs::path text = m_folder / "notes.txt";
    std::ofstream(text.string()) << "not a project";
    // Counted after the project is made, so the comparison below sees just what the three refused
    // calls did.
    const size_t entries = Library().GetLibraryEntries().size();
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), text.string(), "", false));
    // The first path is a real project and the second is not. The pair must be refused as a whole,
    // so Brain must not be left in the library by a call that fails on its second path.
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), brain, text.string(), false));
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), (m_folder / "missing.tsj").string(), "", false));
    RunFrame();
    EXPECT_EQ(Library().GetLibraryEntries().size(), entries);
    EXPECT_FALSE(Library().HasEntry("Brain"));
    EXPECT_TRUE(m_requests.empty());
    EXPECT_FALSE(m_core->GetCardManager()->GetIsRestoringSharedCard().first);
}

TEST_F(OpenByPathTest, OneProjectNamesNoAttachedProject)
{
    const std::string brain = Project("Brain");
    ASSERT_TRUE(OpenProjectByPath(m_core.get(), brain, "", true));
    ASSERT_TRUE(Library().HasEntry("Brain"));
    EXPECT_EQ(Library().GetEntry("Brain").path, brain);
    RunFrame();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].card.m_projectName, "Brain");
    // A lone line break in the second name stands for no attached project; an empty string would
    // not match.
    EXPECT_EQ(m_requests[0].card.m_projectName_2, "\n");
    EXPECT_TRUE(m_requests[0].adoptSharedNames); // silent
}

TEST_F(OpenByPathTest, KnownProjectKeepsItsEntryPlaceholdersStartAfresh)
{
    // The two stored entries differ in what survives: Brain is stored with the path it is opened
    // by and keeps its notes, while the entry named empty points elsewhere and ends with the new
    // path and no notes.
    const std::string brain = Project("Brain");
    const std::string empty = Project("empty");
    const std::string second = Project("Second");
    VolumeLibrary::LibraryEntry stored;
    stored.path = brain;
    stored.name = "Brain";
    stored.notes = "kept";
    Library().PutEntry(stored, "", true);
    VolumeLibrary::LibraryEntry placeholder;
    placeholder.path = "/elsewhere/empty.tsj";
    placeholder.name = "empty";
    placeholder.notes = "old";
    Library().PutEntry(placeholder, "", true);

    // Two paths in one call give one request that carries both names, and Second gains a library
    // entry although it was not stored before.
    ASSERT_TRUE(OpenProjectByPath(m_core.get(), brain, second, false));
    EXPECT_EQ(Library().GetEntry("Brain").notes, "kept");
    ASSERT_TRUE(Library().HasEntry("Second"));
    ASSERT_TRUE(OpenProjectByPath(m_core.get(), empty, "", true));
    EXPECT_EQ(Library().GetEntry("empty").path, empty);
    EXPECT_EQ(Library().GetEntry("empty").notes, "");
    RunFrame();
    // Two calls before a single frame give two requests, delivered in the order of the calls.
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_requests[0].card.m_projectName, "Brain");
    EXPECT_EQ(m_requests[0].card.m_projectName_2, "Second");
    EXPECT_EQ(m_requests[1].card.m_projectName, "empty");
}
