// The exhibit screen saver on the time steps it is given: 15 idle seconds start the attract loop, any input
// stops it, and while it runs a tagged library project opens every 38 seconds (at once without a project).
// Input is a held movement key on the desktop and a head that moves with a headset.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/BaseProject.h"
#include "Support/CallJournal.h"
#include "Support/RecordingDeviceChoice.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/Scene/QVCamera.h"
#include "Render/VR/DeviceTestSupport.h"
#include "Framework/VRWorldTransform.h"
#include "Interface/ScreenSaver/ScreenSaver.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
namespace fs = boost::filesystem;

class HeadsetDevice : public TestSupport::StubDevice
{
public:
    glm::vec3 GetHeadPosition() override { return head; }
    bool IsHeadsetWorn() override { return worn; }

    glm::vec3 head{0.0f};
    bool worn = false;
};

class NamedProject : public BaseProject
{
public:
    NamedProject(Core* core, const std::string& name) : BaseProject(core) { SetProjectName(name); }
    Type GetType() const override { return Type::Voxel; }
    void OnNonUIRender(unsigned int, bool, QV::Camera*, unsigned int) override {}
};

class ScreenSaverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AppTest::UsePrivateHome("ScreenSaverTest"); }

    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        // The core the bindings make: the libraries and the card manager; the scene services come from the test.
        m_core = std::make_unique<Core>();
        CoreTestAccess::InstallSceneServices(*m_core);
        CoreTestAccess::InstallVoxelServices(*m_core);
        CoreTestAccess::InstallCameraController(*m_core);
        CoreTestAccess::InstallVirtualDisplay(*m_core);
        m_core->GetCardManager()->SetRestoreHandler([this](const CardManager::RestoreRequest& request)
                                                     { m_opened.push_back(request.card.m_projectName); });
        m_device = std::make_shared<HeadsetDevice>();
        m_choice.device = m_device;
        CoreTestAccess::InstallDeviceChoice(*m_core, &m_choice);
        TestSupport::CallJournal::Clear();
    }

    void TearDown() override
    {
        CoreTestAccess::InstallDeviceChoice(*m_core, nullptr);
        m_core.reset();
    }

    ScreenSaver& Saver() { return *m_core->GetScreenSaver(); }

    // The names of the projects asked to open so far: the card manager hands its requests over on the frame
    // thread's completion list.
    const std::vector<std::string>& Opened()
    {
        TaskManager::GetInstance()->Update();
        return m_opened;
    }

    void Key(int key, int phase)
    {
        QV::BasicEvents::OnKeyEvent event;
        event.key = key;
        event.phase = phase;
        m_core->GetEventManager()->Dispatch(event, QV::k_allEventsMask);
    }

    // Seconds in steps of a quarter (exact in binary, so the sums are); true when the loop runs afterwards.
    bool Run(float seconds)
    {
        for (; seconds > 0.0f; seconds -= 0.25f)
            Saver().Update(0.25f);
        return Saver().GetIsScreenSaverOn();
    }

    // A library entry whose path is a project (a folder holding OME-Zarr metadata).
    void AddEntry(const std::string& name, const std::string& notes, bool isProject = true)
    {
        const fs::path folder = fs::temp_directory_path() / fs::unique_path("exhibit-%%%%%%%%");
        fs::create_directories(folder);
        if (isProject)
            fs::ofstream(folder / ".zattrs") << "{}";
        m_folders.push_back(folder);
        VolumeLibrary::LibraryEntry entry;
        entry.name = name;
        entry.notes = notes;
        entry.path = folder.string();
        m_core->GetVolumeLibrary()->PutEntry(entry);
    }

    ~ScreenSaverTest() override
    {
        for (const fs::path& folder : m_folders)
            fs::remove_all(folder);
    }

    std::unique_ptr<Core> m_core;
    std::shared_ptr<HeadsetDevice> m_device;
    TestSupport::RecordingDeviceChoice m_choice;
    std::vector<std::string> m_opened;
    std::vector<fs::path> m_folders;
};
} // namespace

TEST_F(ScreenSaverTest, TheDesktopLoopFollowsIdleTimeAndHeldKeys)
{
    m_core->SetProject(new NamedProject(m_core.get(), "open"));
    KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    Saver().SetIsExhibitMode(true);
    EXPECT_FALSE(Run(14.75f));
    EXPECT_TRUE(Run(0.25f)) << "15 idle seconds";
    EXPECT_TRUE(keyFrames->GetPlayIntroSequence());

    Key(QV::KEY_W, 1);
    EXPECT_FALSE(Run(0.25f)) << "a held key is input";
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());
    EXPECT_FALSE(Run(60.0f)) << "held, it keeps the loop off";
    Key(QV::KEY_W, 2);
    EXPECT_FALSE(Run(14.75f)) << "the idle time started again when the key was let go";
    EXPECT_TRUE(Run(0.25f));

    // Head movement does not count on the desktop.
    m_device->head = glm::vec3(1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(Run(1.0f));
    EXPECT_TRUE(Opened().empty()) << "nothing is due before 38 seconds with a project open";
}

TEST_F(ScreenSaverTest, WithAHeadsetTheHeadMovingIsInput)
{
    m_choice.state = 3;
    m_core->SetProject(new NamedProject(m_core.get(), "open"));
    Saver().SetIsExhibitMode(true);
    EXPECT_FALSE(m_core->GetVirtualDisplay()->IsViewVisible(2));
    EXPECT_FALSE(m_core->GetVirtualDisplay()->IsViewVisible(5));
    EXPECT_TRUE(m_core->GetVirtualDisplay()->IsViewVisible(1));

    struct Step
    {
        float headX;
        float seconds;
        bool on;
    };
    // Thresholds: 0.005 while off, 0.05 while on, measured from the head position last taken.
    const Step steps[] = {
        {0.004f, 14.0f, false}, {0.004f, 1.0f, true},  // 0.004 is not movement: 15 s idle
        {0.05f, 0.25f, true},                          // taken at the start (0.004): 0.046 is not enough
        {0.06f, 0.25f, false},                         // 0.056 ends the loop; 0.06 is taken
        {0.066f, 14.75f, false},                       // 0.006 is movement: the idle time starts again
        {0.066f, 0.25f, false}, {0.066f, 14.75f, true},
    };
    for (const Step& step : steps)
    {
        m_device->head.x = step.headX;
        EXPECT_EQ(Run(step.seconds), step.on) << "head at " << step.headX << " for " << step.seconds << " s";
    }
    EXPECT_NEAR(Saver().GetHeadMovement(), 0.0f, 1e-6f);
}

// Putting the headset on brings the room back in front of the wearer, once per putting on: looking along +x, the
// room turns a quarter and drops half a metre below the head.
TEST_F(ScreenSaverTest, PuttingTheHeadsetOnResetsTheCameraOnce)
{
    CoreTestAccess::InstallCamera(*m_core);
    m_choice.state = 3;
    QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    QV::Camera* camera = m_core->GetCamera();
    camera->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    const glm::vec3 away(5.0f, 5.0f, 5.0f);
    const glm::vec3 placed(0.0f, -0.5f, 0.0f);
    const auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; };
    world->SetPosition(away);
    Saver().Update(0.1f);
    EXPECT_EQ(world->GetPosition(), away) << "not worn yet";
    m_device->worn = true;
    Saver().Update(0.1f);
    EXPECT_TRUE(near(world->GetPosition(), placed));
    EXPECT_NEAR(world->GetAngle(), glm::half_pi<float>(), 1e-5f);
    world->SetPosition(away);
    Saver().Update(0.1f);
    EXPECT_EQ(world->GetPosition(), away) << "once while it stays on";
    m_device->worn = false;
    Saver().Update(0.1f);
    m_device->worn = true;
    Saver().Update(0.1f);
    EXPECT_TRUE(near(world->GetPosition(), placed)) << "again when put on again";
}

TEST_F(ScreenSaverTest, TheLoopOpensTheNextTaggedProject)
{
    AddEntry("a", "tour, stand");
    AddEntry("b", "nothing here");
    AddEntry("c", "the stand item");
    AddEntry("d", "stand", false); // tagged, but not a project
    ConfigManager::SetStringVariable("exhibitModeKeywords", " stand ,  ");

    // Without a project the loop opens one at once, and again every frame until one is open.
    Saver().SetIsExhibitMode(true);
    Run(15.0f);
    ASSERT_TRUE(Saver().GetIsScreenSaverOn());
    Saver().Update(0.25f);
    EXPECT_EQ(Opened(), std::vector<std::string>{"a"}) << "the first tagged project";
    EXPECT_TRUE(m_core->GetKeyFrameManager()->GetPlayIntroSequence());

    struct Case
    {
        std::string open;
        std::string keywords;
        std::string expected; // "" when nothing opens
    };
    const Case cases[] = {
        {"a", "stand", "c"},         // after the open one, skipping untagged b and non-project d
        {"c", "stand", "a"},         // wrapping round
        {"a", "tour", ""},           // the only candidate is open: it stays
        {"b", "", "c"},              // an empty keyword tags every entry
        {"zz", "stand", "a"},        // an open project the library lacks: one pass from the first entry
        {"a", "STAND", ""},          // the search is case-sensitive
    };
    for (const Case& c : cases)
    {
        m_opened.clear();
        ConfigManager::SetStringVariable("exhibitModeKeywords", c.keywords);
        m_core->SetProject(new NamedProject(m_core.get(), c.open));
        Saver().OpenNextExhibitProject();
        EXPECT_EQ(Opened(), c.expected.empty() ? std::vector<std::string>() : std::vector<std::string>{c.expected})
            << "open " << c.open << ", keywords \"" << c.keywords << "\"";
    }

    // With a project open the next one is due after 38 seconds.
    ConfigManager::SetStringVariable("exhibitModeKeywords", "stand");
    m_core->SetProject(new NamedProject(m_core.get(), "a"));
    m_opened.clear();
    Run(37.5f);
    EXPECT_TRUE(Opened().empty());
    Run(0.5f);
    EXPECT_EQ(Opened(), std::vector<std::string>{"c"});
}

// The opened project's intro is asked for on the frame thread's completion list, which outlives any saver: a
// saver gone before that list runs leaves the core alone (the core it pointed at may be gone with it).
TEST_F(ScreenSaverTest, TheIntroIsAskedForOnlyWhileTheSaverLives)
{
    AddEntry("a", "stand");
    ConfigManager::SetStringVariable("exhibitModeKeywords", "stand");
    struct Case
    {
        bool saverLives;
        bool introAsked;
    };
    for (const Case c : {Case{true, true}, Case{false, false}})
    {
        KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
        keyFrames->SetPlayIntroSequence(false);
        m_opened.clear();
        auto saver = std::make_unique<ScreenSaver>(m_core.get());
        saver->OpenNextExhibitProject();
        if (!c.saverLives)
            saver.reset();
        EXPECT_EQ(Opened(), std::vector<std::string>{"a"}) << "the card manager opens it either way";
        EXPECT_EQ(keyFrames->GetPlayIntroSequence(), c.introAsked) << "saver lives: " << c.saverLives;
    }
}
