// The card store, saving a card in the background, card files, capture and the restore requests.

#include <regex>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <stb_image.h>

#include "../LibraryTestSupport.h"
#include "../../ProjectFileIO/ProjectTestSupport.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Platform/MessageBox.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/CSharpCallback.h"
#include "Framework/Base64.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Support/ScriptedCardHost.h"

using namespace LibraryTest;

namespace
{
// Only the project name and title are set. The other fields keep their defaults, so comparing a
// read card with CardRecord() tells a stored card from an absent one.
CardRecord Card(const std::string& project, const std::string& title)
{
    CardRecord c;
    c.m_projectName = project;
    c.m_title = title;
    return c;
}

// Brings a background save or a restore to its end. The wait comes first, so that Update, on the
// calling thread, finds what the finished tasks left for it. Without this call the tests would
// look at answers and requests that have not been delivered.
void Drain()
{
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
}

// Counts how often the manager says that a card was saved. The count is atomic, so it may be
// raised on another thread than the one that reads it.
struct Counter : CSharpCallback
{
    void PerformVoidCallback() override { ++calls; }
    std::atomic<int> calls{0};
};

// Each test gets a new fixture. Members are destroyed in reverse order and after the test body's
// locals, so a CardManager made inside a test is gone before the host, the log and the home folder
// it works with.
class CardManagerTest : public ::testing::Test
{
protected:
    // The store lies in this home's Data() folder under CardManager::k_storeName. Some tests put a
    // plain file or a raw LevelDB record there before a manager opens it.
    PrivateHome m_home;
    TestSupport::LogLines m_log;
    // The running application, as the manager asks it.
    TestSupport::ScriptedCardHost m_host;
};

// "Brain" is also the beginning of "Brain2" and "BrainX". A lookup by bare prefix would return
// four cards for "Brain"; the exact one returns two, and "Bra" returns none.
TEST_F(CardManagerTest, ProjectCardsAreFoundByExactName)
{
    CardManager cards;
    ASSERT_TRUE(cards.IsStoreOpen());
    ASSERT_TRUE(cards.SaveCardToDB("Brain2", "a", Card("Brain2", "a")));
    ASSERT_TRUE(cards.SaveCardToDB("Brain", "b", Card("Brain", "b")));
    ASSERT_TRUE(cards.SaveCardToDB("Brain", "c", Card("Brain", "c")));
    ASSERT_TRUE(cards.SaveCardToDB("BrainX", "d", Card("BrainX", "d")));
    const ProjectCards brain = cards.GetProjectCards("Brain");
    ASSERT_EQ(brain.size(), 2u);
    EXPECT_EQ(brain.at("b").m_title, "b");
    EXPECT_EQ(brain.at("c").m_title, "c");
    EXPECT_EQ(cards.GetProjectCards("Brain2").size(), 1u);
    EXPECT_TRUE(cards.GetProjectCards("Bra").empty());
    EXPECT_TRUE(cards.GetProjectCards("Nothing").empty());

    // Names holding ':' list their own cards only.
    const std::string id = "0123456789abcdef0123456789abcdef";
    // "A" is what stands before the colon in "A:B". Cutting a key at its first colon would list
    // both cards under "A"; one card for each name shows that this does not happen.
    ASSERT_TRUE(cards.SaveCardToDB("A:B", id, Card("A:B", "colon")));
    ASSERT_TRUE(cards.SaveCardToDB("A", "x", Card("A", "plain")));
    const ProjectCards colon = cards.GetProjectCards("A:B");
    ASSERT_EQ(colon.size(), 1u);
    EXPECT_EQ(colon.at(id).m_title, "colon");
    EXPECT_EQ(cards.GetProjectCards("A").size(), 1u);
    EXPECT_EQ(cards.GetCard("A:B", id).m_title, "colon");

    EXPECT_TRUE(cards.DeleteCard("Brain", "b"));
    // Deleting a card that is not there also returns true, so the result does not tell whether the
    // card existed.
    EXPECT_TRUE(cards.DeleteCard("Brain", "never"));
    EXPECT_EQ(cards.GetProjectCards("Brain").size(), 1u);
    EXPECT_EQ(cards.GetCard("Brain", "b"), CardRecord());
}

// LevelDB lets a store folder be opened once at a time. The scopes close the first manager before
// the raw open, and the raw handle is deleted before the last manager opens the store.
TEST_F(CardManagerTest, DamagedRecordsReadAsDefaultCards)
{
    {
        CardManager cards;
        ASSERT_TRUE(cards.SaveCardToDB("P", "good", Card("P", "good")));
    }
    {
        // A damaged value put straight into the store.
        leveldb::DB* raw = nullptr;
        // The default options do not create a missing store, so this open also relies on the
        // manager above having made it.
        ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), (m_home.Data() / CardManager::k_storeName).string(), &raw).ok());
        // The key is the project name, "::" and the card id, which is how the manager finds it as
        // card "bad" of project "P". Two bytes are too few for a record.
        ASSERT_TRUE(raw->Put(leveldb::WriteOptions(), "P::bad", "xx").ok());
        delete raw;
    }
    CardManager cards;
    EXPECT_EQ(cards.GetCard("P", "bad"), CardRecord());
    const ProjectCards listed = cards.GetProjectCards("P");
    // A damaged record is not dropped from the list: it keeps its id and reads as a default card
    // beside the good one.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.at("good").m_title, "good");
    EXPECT_EQ(listed.at("bad"), CardRecord());
    EXPECT_TRUE(m_log.Contains("Damaged card record"));

    ProjectTestSupport::ScratchFolder folder;
    const fs::path file = folder.Path() / "card.tsc";
    ASSERT_TRUE(cards.SaveCardToFile(Card("P", "in file"), file));
    EXPECT_EQ(cards.GetSupplementalCard(file).m_title, "in file");
    // Replaces the good card file with five bytes. A damaged file and a missing one both read as a
    // default card, so the returned record alone does not tell them apart.
    WriteFile(file, "short");
    EXPECT_EQ(cards.GetSupplementalCard(file), CardRecord());
    EXPECT_EQ(cards.GetSupplementalCard(folder.Path() / "missing.tsc"), CardRecord());
    // The folders "no/dir" do not exist and saving does not create them, so it returns false.
    EXPECT_FALSE(cards.SaveCardToFile(Card("P", "x"), folder.Path() / "no" / "dir" / "c.tsc"));
    EXPECT_TRUE(m_log.Contains("Damaged card file"));
}

TEST_F(CardManagerTest, StoreThatDoesNotOpenGivesEmptyAnswers)
{
    // The store is opened while the manager is constructed, so the file has to be in the way
    // before that.
    WriteFile(m_home.Data() / CardManager::k_storeName, "a file where the store's folder should be");
    CardManager cards(&m_host);
    EXPECT_FALSE(cards.IsStoreOpen());
    EXPECT_FALSE(cards.SaveCardToDB("P", "i", Card("P", "t")));
    EXPECT_EQ(cards.GetCard("P", "i"), CardRecord());
    EXPECT_TRUE(cards.GetProjectCards("P").empty());
    EXPECT_FALSE(cards.DeleteCard("P", "i"));

    // SaveCard still writes the picture and calls back, but its answer says that the card was not stored.
    Counter saved;
    cards.SetCardSavedCallback(&saved);
    std::vector<bool> answers;
    const std::string name =
        cards.SaveCard(Card("P", "t"), ProjectTestSupport::MakeBlock(Raster::RGB8, glm::ivec3(16, 8, 1), 3),
                       [&answers](bool ok) { answers.push_back(ok); });
    Drain();
    // The saved callback comes even though nothing was stored. Only the bool given to the answer
    // function tells the two outcomes apart.
    EXPECT_EQ(saved.calls, 1);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(fs::exists(QV::FileSystem::GetAbsolutePath(name, QV::Location::UserPictures)));
}

// A second Tessaly of the same user finds the store locked by the first: it says so in words, as what it goes
// without, and the first's store works on.
TEST_F(CardManagerTest, AStoreHeldByAnotherTessalyIsSaidInWords)
{
    // LevelDB refuses a second open of the same folder within one process too, so two managers can
    // play the two programs.
    CardManager first(&m_host);
    ASSERT_TRUE(first.IsStoreOpen());
    // Drops what the first manager logged, so the checks below see only what came after it opened.
    m_log.Clear();
    {
        CardManager second(&m_host);
        EXPECT_FALSE(second.IsStoreOpen());
    }
    EXPECT_TRUE(m_log.Contains("The saved views (cards) are in use by another Tessaly, started before this one: this "
                               "one lists none and keeps none; its screenshots are saved as pictures only."))
        << m_log.Text();
    // A locked store has its own message and must not also be reported as a general failure to
    // open.
    EXPECT_FALSE(m_log.Contains("did not open")) << m_log.Text();
    EXPECT_TRUE(first.SaveCardToDB("P", "i", Card("P", "t")));
    EXPECT_EQ(first.GetCard("P", "i").m_title, "t");
}

TEST_F(CardManagerTest, SaveCardStoresPictureThumbnailAndRandomId)
{
    CardManager cards(&m_host);
    Counter saved;
    cards.SetCardSavedCallback(&saved);
    const Raster picture = ProjectTestSupport::MakeBlock(Raster::RGBA8, glm::ivec3(64, 32, 1), 9);
    CardRecord card = Card("Brain", "view");
    card.m_hasPose = true;
    std::vector<bool> answers;
    // The file name is returned at once, while the storing goes on in the background; whether it
    // worked is known only after Drain.
    const std::string name = cards.SaveCard(card, picture, [&answers](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Brain/\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"))) << name;
    EXPECT_TRUE(answers.empty()) << "the answer comes on the frame thread";
    Drain();
    EXPECT_EQ(saved.calls, 1);
    EXPECT_EQ(answers, std::vector<bool>{true});

    const ProjectCards stored = cards.GetProjectCards("Brain");
    ASSERT_EQ(stored.size(), 1u);
    const auto& [id, record] = *stored.begin();
    // The id is a random (version 4) UUID without dashes: 12 + 1 + 3 + 1 + 15 = 32 hex digits,
    // with "4" in 13th place and one of 8, 9, a or b in 17th.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
    EXPECT_EQ(record.m_title, "view");
    // The record carries the picture itself as Base64 and leaves the file name empty, although a
    // picture file is written as well.
    EXPECT_EQ(record.m_imageFilename, "");

    // The full picture decodes to the raster, last row first.
    const std::string png = Base64Decode(record.m_imageDataFull);
    // The last argument of the load asks for four channels whatever the PNG holds, so a decoded
    // row is 64 * 4 bytes, as in the RGBA8 raster.
    int w = 0, h = 0, n = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h, &n, 4),
        stbi_image_free);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 32);
    Raster copy = picture;
    // Row 0 of the PNG is compared with row 31 of the raster, and row 31 with row 0.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(pixels.get() + size_t(y) * 64 * 4, copy.GetScanLinePtr(h - 1 - y, 0), 64 * 4), 0) << y;
    // The thumbnail of the 64 x 32 picture is 8 x 4, an eighth each way. It must match byte for
    // byte what Resize and Raster2PNG give, so a change to the scaling or the encoding of either
    // side shows here.
    const std::vector<uint8_t> thumbnail = Raster2PNG(Resize(picture, glm::ivec2(8, 4)));
    EXPECT_EQ(Base64Decode(record.m_imageDataThumbnail), std::string(thumbnail.begin(), thumbnail.end()));
    EXPECT_TRUE(fs::exists(QV::FileSystem::GetAbsolutePath(name, QV::Location::UserPictures)));
    EXPECT_EQ(CardManager::MakeCardId().size(), 32u);
    EXPECT_NE(CardManager::MakeCardId(), CardManager::MakeCardId());
}

// A refusal is an empty file name, returned directly. No callback follows it, and nothing is
// stored.
TEST_F(CardManagerTest, SaveCardRefusesWhatItCannotStore)
{
    CardManager cards;
    Counter saved;
    cards.SetCardSavedCallback(&saved);
    // The four refusals are a 16-bit single-channel format, a raster two layers deep, a project
    // name that would lead out of the pictures folder (the name becomes a folder in the file's
    // path), and an empty project name.
    EXPECT_EQ(cards.SaveCard(Card("P", "t"), Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 8, 1))), "");
    EXPECT_EQ(cards.SaveCard(Card("P", "t"), Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(8, 8, 2))), "");
    EXPECT_EQ(cards.SaveCard(Card("../up", "t"), Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(8, 8, 1))), "");
    EXPECT_EQ(cards.SaveCard(Card("", "t"), Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(8, 8, 1))), "");
    Drain();
    EXPECT_EQ(saved.calls, 0);
    EXPECT_TRUE(cards.GetProjectCards("P").empty());
}

TEST_F(CardManagerTest, SaveOutlivingItsManagerStillStoresTheCard)
{
    TaskManager* pool = TaskManager::GetInstance();
    // With a single worker, the task waiting at the gate blocks everything queued behind it, so
    // the save cannot start while its manager is still alive.
    pool->Start(1);
    std::promise<void> release;
    // The future is shared because the task's function has to be copyable, which a lambda holding
    // a plain std::future is not.
    std::shared_future<void> gate = release.get_future().share();
    pool->AddTask(new TaskManager::Task([gate](std::function<void()>&) { gate.wait(); }));
    Counter saved;
    {
        CardManager cards;
        cards.SetCardSavedCallback(&saved);
        EXPECT_NE(cards.SaveCard(Card("Late", "t"), Raster::ConstructEmpty(Raster::R8, glm::ivec3(8, 8, 1))), "");
    }
    // The gate opens only after the manager's scope has ended. Opened earlier, the save could
    // finish with the manager alive and the test would show nothing.
    release.set_value();
    Drain();
    // Gives later tests a full pool again: one worker fewer than the hardware threads, 7 for 8.
    // The max covers one thread, and also an unknown count, which is reported as 0 and would give
    // -1.
    pool->Start(std::max(1, int(std::thread::hardware_concurrency()) - 1));
    EXPECT_EQ(saved.calls, 0) << "the manager that knew the callback is gone";
    // This open succeeds only if the finished save has let go of the store, since LevelDB admits
    // one holder at a time.
    CardManager again;
    EXPECT_EQ(again.GetProjectCards("Late").size(), 1u);
}

TEST_F(CardManagerTest, CreateCardTakesTheCaptureHook)
{
    // A manager without a host returns a default card, with no title or description filled in.
    EXPECT_EQ(CardManager().CreateCard(), CardRecord());
    CardManager cards(&m_host);
    CardRecord plain = cards.CreateCard();
    EXPECT_TRUE(std::regex_match(plain.m_title, std::regex(R"(\d{14})")));
    EXPECT_EQ(plain.m_description, "No Description");

    // The hook supplies the viewer and up to two projects. CreateCard puts the bound one in the
    // card's main fields and the attached one in the fields ending in _2.
    cards.SetCaptureHook([]
    {
        CardManager::CaptureState s;
        s.viewerPosition = {1, 2, 3};
        s.hasBound = true;
        s.bound.name = "Bound";
        s.bound.scale = 2.0f;
        s.bound.isVoxelProject = true;
        s.bound.frame = 4;
        s.bound.renderSettings = "{}";
        s.hasAttached = true;
        s.attached.name = "Second";
        s.attached.position = {5, 5, 5};
        return s;
    });
    const CardRecord c = cards.CreateCard();
    EXPECT_TRUE(c.m_hasPose);
    EXPECT_EQ(c.m_user_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(c.m_projectName, "Bound");
    // The project's single scale factor is spread over all three axes.
    EXPECT_EQ(c.m_scene_scale, glm::vec3(2));
    EXPECT_EQ(c.m_currentFrame, 4);
    EXPECT_EQ(c.m_shaderSettings, "{}");
    EXPECT_TRUE(c.m_has_2);
    EXPECT_EQ(c.m_projectName_2, "Second");
    EXPECT_EQ(c.m_position_2, glm::vec3(5));

    // std::tm counts years from 1900 and months from 0, so 125 and 2 mean 2025 and March.
    // One-digit parts are padded with a zero, which keeps the title at 14 digits.
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 5;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(CardManager::MakeTitle(t), "20250303050709");
}

// A room with fake hooks: what the session shares and what reaches the restore handler.
class CardRestoreTest : public CardManagerTest
{
protected:
    // Publishing writes the names back to where sharedNames reads them, so a later restore in the
    // same test sees what an earlier one published, as it would in a real room.
    void SetUp() override
    {
        CardManager::SessionHooks hooks;
        hooks.sharedNames = [this] { return std::make_pair(m_opened, m_attached); };
        hooks.publish = [this](const std::string& o, const std::string& a)
        {
            m_published.emplace_back(o, a);
            m_opened = o;
            m_attached = a;
        };
        hooks.connected = [this] { return m_connected; };
        hooks.narrationPlaying = [this] { return m_narration; };
        m_cards.SetSessionHooks(hooks);
        m_cards.SetRestoreHandler([this](const CardManager::RestoreRequest& r)
        {
            m_requests.push_back(r);
            m_heldDuringHandler = m_cards.GetIsRestoringSharedCard().first;
        });
    }

    // The host belongs to the base fixture, so it is constructed before this manager and outlives
    // it.
    CardManager m_cards{&m_host};
    std::string m_opened, m_attached;
    bool m_connected = false;
    bool m_narration = false;
    bool m_heldDuringHandler = false;
    std::vector<std::pair<std::string, std::string>> m_published;
    std::vector<CardManager::RestoreRequest> m_requests;
};

// When connected, a card whose names differ from the room's is published and held, and the handler
// hears nothing. The restore happens only when the held card is passed back with forceLocal.
TEST_F(CardRestoreTest, SessionHoldsTheCardUntilForcedLocally)
{
    m_connected = true;
    m_cards.RestoreState(Card("Brain", "t"));
    Drain();
    EXPECT_EQ(m_published, (std::vector<std::pair<std::string, std::string>>{{"Brain", "\n"}}));
    EXPECT_TRUE(m_requests.empty());
    EXPECT_TRUE(m_cards.GetIsRestoringSharedCard().first);
    EXPECT_EQ(m_cards.GetIsRestoringSharedCard().second.m_title, "t");

    // The session's opening calls back with the held card and forceLocal.
    m_cards.RestoreStateFromCard(m_cards.GetIsRestoringSharedCard().second, true, false);
    // The room holds "\n" for "no attached project", which never equals the card's empty name: published again.
    EXPECT_EQ(m_published.size(), 2u);
    Drain();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_TRUE(m_requests[0].forceLocal);
    EXPECT_FALSE(m_requests[0].adoptSharedNames);
    EXPECT_EQ(m_requests[0].form, CardManager::RestoreRequest::Form::Card);
    EXPECT_EQ(m_requests[0].sharedOpened, "Brain");
    // The hold ends once the handler has had its request.
    EXPECT_FALSE(m_cards.GetIsRestoringSharedCard().first);
}

TEST_F(CardRestoreTest, LocalCasesRestoreAtOnce)
{
    struct Case
    {
        const char* name;
        bool connected;
        bool narration;
        bool adopt;
        std::string opened, attached;
        size_t published;
    };
    // The last column is how often names are published. Offline they are published once and the
    // restore still goes ahead; in the other rows nothing is published, because the names already
    // match, narration plays or the shared names are adopted.
    const Case cases[] = {
        {"offline", false, false, false, "", "", 1},
        {"names equal the room's", true, false, false, "Brain", "Second", 0},
        {"narration playing", true, true, false, "", "", 0},
        {"adopting shared names", true, false, true, "", "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_connected = c.connected;
        m_narration = c.narration;
        // The names are set anew for each case because publishing changes them. After "offline"
        // they would be "Brain" and "Second", and the later cases would pass just because the
        // names match.
        m_opened = c.opened;
        m_attached = c.attached;
        m_published.clear();
        m_requests.clear();
        CardRecord card = Card("Brain", "t");
        card.m_projectName_2 = "Second";
        m_cards.RestoreState(card, false, c.adopt);
        // Publishing happens inside RestoreState and is checked before Drain; the request reaches
        // the handler only during Drain.
        EXPECT_EQ(m_published.size(), c.published);
        Drain();
        ASSERT_EQ(m_requests.size(), 1u);
        EXPECT_EQ(m_requests[0].adoptSharedNames, c.adopt);
        EXPECT_EQ(m_requests[0].card.m_projectName_2, "Second");
        EXPECT_FALSE(m_cards.GetIsRestoringSharedCard().first);
    }
}

TEST_F(CardRestoreTest, SecondFormAndMissingHandler)
{
    m_connected = true;
    // The form with an attached project name goes to the handler although the session is connected
    // and the names differ: it is neither held nor published.
    m_cards.RestoreState(Card("Brain", "t"), "Other");
    Drain();
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(m_requests[0].form, CardManager::RestoreRequest::Form::WithAttached);
    EXPECT_EQ(m_requests[0].attachedProjectName, "Other");
    EXPECT_TRUE(m_published.empty());

    m_cards.SetRestoreHandler(nullptr);
    // Offline, the restore does not wait for the session, so it gets as far as the missing
    // handler. The card is held until Drain, then released with a log line.
    m_connected = false;
    m_cards.RestoreState(Card("Brain", "t"));
    EXPECT_TRUE(m_cards.GetIsRestoringSharedCard().first);
    Drain();
    EXPECT_FALSE(m_cards.GetIsRestoringSharedCard().first);
    EXPECT_TRUE(m_log.Contains("No restore handler"));

    // Without a core nothing happens at all.
    CardManager coreless;
    coreless.SetRestoreHandler([this](const CardManager::RestoreRequest& r) { m_requests.push_back(r); });
    coreless.RestoreState(Card("Brain", "t"));
    coreless.RestoreState(Card("Brain", "t"), "x");
    Drain();
    // Still the one request from the start of the test.
    EXPECT_EQ(m_requests.size(), 1u);
}

} // namespace

namespace
{
// The store message shows only inside the front end's window, with a core, and when the headset does not
// bind on its own.
TEST_F(CardManagerTest, StoreMessageConditions)
{
    // Records messages instead of showing them. The previous presenter is kept because the setting
    // is global and has to be put back at the end.
    auto presenter = std::make_shared<Platform::ScriptedMessageBoxPresenter>();
    auto previous = Platform::SetMessageBoxPresenter(presenter);
    ConfigManager::LoadConfig();
    WriteFile(m_home.Data() / CardManager::k_storeName, "in the way");
    const std::string text = "Tessaly can't seem to access your cards. Card features will be disabled for now, and "
                             "pictures taken in Tessaly will just be saved in your user pictures directory.\n";
    struct Case
    {
        const char* name;
        bool childWindow;
        bool withCore;
        bool autoBind;
        bool shown;
    };
    // The first row meets all three conditions and shows the message; each later row changes just
    // one of them, so each condition is shown to be needed.
    const Case cases[] = {
        {"front end, no auto-bind", true, true, false, true},
        {"own window", false, true, false, false},
        {"no core", true, false, false, false},
        {"headset binds itself", true, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("childWindow", c.childWindow);
        m_host.autoBinds = c.autoBind;
        // The presenter keeps its messages from case to case, so each case is judged by the
        // increase: one more, or none.
        const size_t before = presenter->GetShown().size();
        CardManager cards(c.withCore ? &m_host : nullptr);
        EXPECT_FALSE(cards.IsStoreOpen());
        const auto shown = presenter->GetShown();
        ASSERT_EQ(shown.size(), before + (c.shown ? 1 : 0));
        if (c.shown)
        {
            EXPECT_EQ(shown.back().text, text);
        }
    }
    // Configuration values outlast the test, and the last case leaves childWindow true.
    ConfigManager::SetBoolVariable("childWindow", false);
    Platform::SetMessageBoxPresenter(previous);
}
} // namespace
