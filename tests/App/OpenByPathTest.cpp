// Opening projects by path: which library entries are made or kept, the card handed to the card manager and
// the request that reaches the restore handler; paths that are not projects touch nothing.

#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/Core.h"
#include "App/tsApplication.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
namespace fs = boost::filesystem;

// Runs OpenProjectByPath against real project files in a temporary folder and a fresh Core for
// each test. An opening is checked in two places: the library entries, read straight after the
// call, and the restore requests, which the handler installed in SetUp appends to m_requests.
// Tests call RunFrame before they look at those requests, since the task manager's update is what
// lets pending ones arrive. Several openings may share one frame, and their requests are then
// compared in call order.
class OpenByPathTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("OpenByPathTest"); }

    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / fs::unique_path("OpenByPath-%%%%%%%%");
        fs::create_directories(m_folder);
        m_core = std::make_unique<Core>();
        // A fatal failure here keeps the test body from running and guards the dereference below.
        ASSERT_NE(m_core->GetCardManager(), nullptr);
        m_core->GetCardManager()->SetRestoreHandler(
            [this](const CardManager::RestoreRequest& request) { m_requests.push_back(request); });
    }
    void TearDown() override
    {
        // The core goes first: its handler captures this fixture, and its projects lie in the
        // folder removed next.
        m_core.reset();
        boost::system::error_code error;
        // The error_code overload reports a failed removal without throwing, so leftovers do not
        // fail a test.
        fs::remove_all(m_folder, error);
    }

    // A real (empty, finished) project file named `name`, below the folder `under` when one is given.
    std::string Project(const std::string& name, const std::string& under = "")
    {
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder / under / name, name, false);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(16), 1, 0);
        project.FinilizeConversion();
        return project.GetPathToTsjFile().string();
    }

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
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is opened.
    std::ofstream(text.string()) << "not a project";
    // Counted after Project() has run, so anything that making the file might add is not mistaken
    // for an effect of opening.
    const size_t entries = Library().GetLibraryEntries().size();
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), text.string(), "", false));
    // The first path is a real project, so only the second can cause the refusal; "Brain" must
    // still gain no entry.
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), brain, text.string(), false));
    EXPECT_FALSE(OpenProjectByPath(m_core.get(), (m_folder / "missing.tsj").string(), "", false));
    // Gives a wrongly queued request the chance to arrive; without it the empty list would prove
    // little.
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
    // A lone newline, not an empty string, marks the absent second project in the card.
    EXPECT_EQ(m_requests[0].card.m_projectName_2, "\n");
    EXPECT_TRUE(m_requests[0].adoptSharedNames); // silent
}

TEST_F(OpenByPathTest, KnownProjectKeepsItsEntryPlaceholdersStartAfresh)
{
    const std::string brain = Project("Brain");
    const std::string empty = Project("empty");
    const std::string second = Project("Second");
    VolumeLibrary::LibraryEntry stored;
    stored.path = brain;
    stored.name = "Brain";
    // The notes act as a marker: an entry rebuilt from the file would lose them.
    stored.notes = "kept";
    Library().PutEntry(stored, "", true);
    VolumeLibrary::LibraryEntry placeholder;
    placeholder.path = "/elsewhere/empty.tsj";
    // Under the name "empty" a stored entry with another path is overwritten, whereas other names
    // get a numbered entry beside it.
    placeholder.name = "empty";
    placeholder.notes = "old";
    Library().PutEntry(placeholder, "", true);

    ASSERT_TRUE(OpenProjectByPath(m_core.get(), brain, second, false));
    EXPECT_EQ(Library().GetEntry("Brain").notes, "kept");
    ASSERT_TRUE(Library().HasEntry("Second"));
    ASSERT_TRUE(OpenProjectByPath(m_core.get(), empty, "", true));
    EXPECT_EQ(Library().GetEntry("empty").path, empty);
    EXPECT_EQ(Library().GetEntry("empty").notes, "");
    RunFrame();
    ASSERT_EQ(m_requests.size(), 2u);
    EXPECT_EQ(m_requests[0].card.m_projectName, "Brain");
    EXPECT_EQ(m_requests[0].card.m_projectName_2, "Second");
    EXPECT_EQ(m_requests[1].card.m_projectName, "empty");
}

namespace
{
// Two projects of one name in two folders: each path opens its own file, the second under an entry of its own
// (kept for the next opening); another spelling of the first path (through a link) finds the stored entry.
TEST_F(OpenByPathTest, AnotherProjectOfAKnownNameOpensUnderItsOwnEntry)
{
    const std::string first = Project("twin", "A");
    const std::string second = Project("twin", "B");
    fs::create_directory_symlink(m_folder / "A", m_folder / "link");
    // Same file as first, spelled through link instead of A, so comparing the path strings alone
    // would not match them.
    const std::string linked = (m_folder / "link" / fs::relative(first, m_folder / "A")).string();
    // Order matters: first claims "twin", second becomes "twin (2)", its repeat reuses that entry,
    // and linked resolves back to "twin".
    for (const std::string& path : {first, second, second, linked})
        ASSERT_TRUE(OpenProjectByPath(m_core.get(), path, "", false)) << path;
    EXPECT_EQ(Library().GetEntry("twin").path, first);
    EXPECT_EQ(Library().GetEntry("twin (2)").path, second);
    // A third entry would mean the repeat or the linked spelling was taken for a new project.
    EXPECT_FALSE(Library().HasEntry("twin (3)"));
    RunFrame();
    std::vector<std::string> opened;
    for (const CardManager::RestoreRequest& request : m_requests)
        opened.push_back(request.card.m_projectName);
    EXPECT_EQ(opened, (std::vector<std::string>{"twin", "twin (2)", "twin (2)", "twin"}));
}
} // namespace
