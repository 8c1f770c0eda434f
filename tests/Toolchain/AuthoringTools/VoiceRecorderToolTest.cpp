// The voice recorder driven through the tool chain over the real audio recorder, which encodes MP3 files into
// a dated folder of the private home's music folder: the radial Record / Stop button, the level meter and the
// blinking indicator at the controller (not during a movie capture), both hands' pages with their buttons,
// caption and list of recordings, and the saving: a recording appears under its name only once it is whole, a
// process killed while recording leaves no file under that name, and a full disk is reported and leaves
// nothing behind.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Audio/AudioRecorder.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIScrollWindow.h"
#include "Support/ChildTest.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"
#include "Support/ToolTestKit.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolLogic.h"
#include "Toolchain/Components/VoiceRecorderTool/VoiceRecorderToolMenuHandler.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// One second of a tone at the capture rate, in the 1,354-sample blocks the audio scene hands over.
void EncodeTone(AudioRecorder& recorder, int blocks)
{
    std::vector<int16_t> samples(1354);
    for (int block = 0; block < blocks; ++block)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(8000.0 * std::sin(0.05 * double(block * 1354 + int(i))));
        recorder.EncodeAudioFrame(samples.data(), int(samples.size() * 2));
    }
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class VoiceRecorderToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AppTest::UsePrivateHome("VoiceRecorderToolTest");
        QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
    }
    void SetUp() override
    {
        ConfigManager::Init();
        ConfigManager::LoadConfig();
        ConfigManager::SetVariableChangedCallback({});
        for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
            ConfigManager::SetBoolVariable(key, false);
        ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
        ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
        QV::GUILoader::GetInstance()->SetResourcePath("");
        for (const char* key : {"tool_0_primary", "tool_0_secondary"})
            ConfigManager::SetStringVariable(key, "VoiceRecorderTool");
        for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(key, "None");
        // Recordings go to a folder named by the second: one left by an earlier test of the same second is gone.
        boost::system::error_code error;
        boost::filesystem::remove_all(QV::FileSystem::GetAbsolutePath("", QV::Location::UserMusic), error);
        m_kit = std::make_unique<TestSupport::TwoHandToolchain>(TestSupport::ShippedToolchainXml());
        Core& core = m_kit->GetCore();
        m_recorder = new AudioRecorder();
        CoreTestAccess::InstallAudio(core, nullptr, m_recorder, nullptr);
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
        m_kit->AssignControllers();
        m_right = Page(true).BuildMenu();
        m_left = Page(false).BuildMenu();
        ASSERT_TRUE(m_right && m_left);
        Frame();
    }
    void TearDown() override
    {
        m_right.reset();
        m_left.reset();
        m_kit.reset(); // the core deletes the recorder
    }
    VoiceRecorderToolMenuHandler& Page(bool right)
    {
        return *m_kit->GetActiveTool(right)->GetComponent<VoiceRecorderToolMenuHandler>();
    }
    const RadialMenuComponent& Radial() { return *m_kit->GetActiveTool(true)->GetRadialMenu(); }
    void Frame(float dt = 0.0f) { m_kit->Frame(dt); }
    void ClickRadialUp()
    {
        m_kit->Controller(true).SetAxis(0, 0.9f * RadialDirectionVector(RadialUp));
        m_kit->Touch(true, Button::Touchpad);
        m_kit->Press(true, Button::Touchpad);
        Frame();
        m_kit->Release(true, Button::Touchpad);
        m_kit->Untouch(true, Button::Touchpad);
        m_kit->Controller(true).SetAxis(0, glm::vec2(0.0f));
        Frame();
        TaskManager::GetInstance()->Update();
        Frame();
    }
    static QV::BasicEvents::GUIAction Action(const char* name)
    {
        QV::BasicEvents::GUIAction action;
        action.action = name;
        return action;
    }
    static std::vector<std::string> Listed(const std::unique_ptr<QV::GUIElement>& root)
    {
        std::vector<std::string> names;
        for (QV::GUIElement* entry : root->GetElement("recordings_scrollwindow")->GetChildren())
            if (auto* label = dynamic_cast<QV::GUILabel*>(entry->GetElement("ButtonLabel")))
                names.push_back(label->GetText());
        return names;
    }
    static QV::GUIScrollWindow& List(const std::unique_ptr<QV::GUIElement>& root)
    {
        return *dynamic_cast<QV::GUIScrollWindow*>(root->GetElement("recordings_scrollwindow"));
    }
    static std::string Caption(const std::unique_ptr<QV::GUIElement>& root)
    {
        return dynamic_cast<QV::GUILabel*>(root->GetElement("state_description"))->GetText();
    }
    // The meter's and the dot's vertices the tools queued since the last look (the pointer's are not theirs).
    std::vector<TestSupport::RecordingGeometryRenderer::Call> Vertices()
    {
        std::vector<TestSupport::RecordingGeometryRenderer::Call> vertices;
        for (const auto& call : m_kit->Geometry().GetCalls())
        {
            const glm::ivec4 c = call.colour;
            const bool meter = c == glm::ivec4(255, 128, 0, 255) || c == glm::ivec4(100, 0, 200, 255);
            const bool dot = c.g == 0 && c.b == 0 && c.a == 255;
            if (call.name == "AddVertex" && call.value == 0.01f && (meter || dot))
                vertices.push_back(call);
        }
        m_kit->Geometry().ClearCalls();
        return vertices;
    }

    std::unique_ptr<TestSupport::TwoHandToolchain> m_kit;
    AudioRecorder* m_recorder = nullptr; // the core's
    std::unique_ptr<QV::GUIElement> m_right;
    std::unique_ptr<QV::GUIElement> m_left;
};

TEST_F(VoiceRecorderToolTest, RecordAndStopFromTheRadialMenuListTheRecordingOnBothPages)
{
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Record");
    EXPECT_TRUE(Listed(m_right).empty()) << "a recorder without a folder lists nothing";
    EXPECT_FLOAT_EQ(List(m_right).GetInternalLength(), -30.0f);
    EXPECT_EQ(Caption(m_right), VoiceRecorderToolMenuHandler::k_idleCaption);
    EXPECT_TRUE(m_right->GetElement("recording_capture_button")->IsActive());
    EXPECT_FALSE(m_right->GetElement("recording_stop_button")->IsActive());

    ClickRadialUp();
    ASSERT_EQ(m_recorder->GetIsRecording(), 1);
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Stop");
    EXPECT_EQ(Caption(m_left), VoiceRecorderToolMenuHandler::k_recordingCaption);
    EXPECT_FALSE(m_left->GetElement("recording_capture_button")->IsActive());
    EXPECT_TRUE(m_left->GetElement("recording_stop_button")->IsActive());
    EXPECT_TRUE(Listed(m_right).empty()) << "starting does not list the file being written";
    EncodeTone(*m_recorder, 40);

    ClickRadialUp();
    EXPECT_EQ(m_recorder->GetIsRecording(), 0);
    EXPECT_EQ(m_recorder->GetLastError(), "");
    const std::vector<std::string> files = FolderNames(m_recorder->GetFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(boost::filesystem::path(files[0]).extension(), ".mp3");
    EXPECT_GT(boost::filesystem::file_size(boost::filesystem::path(m_recorder->GetFolder()) / files[0]), 1000u);
    for (const auto* root : {&m_right, &m_left})
    {
        EXPECT_EQ(Listed(*root), files);
        EXPECT_FLOAT_EQ(List(*root).GetInternalLength(), 55.0f);
    }
    EXPECT_EQ(m_recorder->GetAreMenusDirty(), (std::pair<bool, bool>{false, false})) << "each page took its flag";
}

TEST_F(VoiceRecorderToolTest, ThePagesButtonsRecordAndStopAndTheListTakesEveryFile85PointsApart)
{
    Page(false).OnGUIAction(Action("recording_capture"));
    ASSERT_EQ(m_recorder->GetIsRecording(), 1);
    EncodeTone(*m_recorder, 5);
    Page(false).OnGUIAction(Action("recording_stop"));
    ASSERT_EQ(m_recorder->GetIsRecording(), 0);
    // Two more files beside it, named to sort after and before it.
    for (const char* name : {"2999-01-01_00-00-00.mp3", "1999-01-01_00-00-00.mp3"})
        std::ofstream(boost::filesystem::path(m_recorder->GetFolder()) / name) << "x";
    m_recorder->SetAreMenusDirty({true, true});
    Frame();
    const std::vector<std::string> listed = Listed(m_right);
    ASSERT_EQ(listed.size(), 3u);
    float top = 0.0f;
    for (QV::GUIElement* entry : List(m_right).GetChildren())
    {
        bool found = false;
        for (const QV::GUIConstraint& constraint : entry->GetConstraints())
            if (constraint.kind == QV::ConstraintKind::top)
                found = constraint.value == top && constraint.unit == QV::ConstraintUnit::pt;
        EXPECT_TRUE(found) << "entry at " << top;
        for (const char* gone : {"ButtonIconOpen", "ButtonIconClosed", "RenameButton"})
            EXPECT_FALSE(entry->GetElement(gone)) << gone;
        top += 85.0f;
    }
    EXPECT_FLOAT_EQ(List(m_right).GetInternalLength(), 225.0f);
    EXPECT_FLOAT_EQ(List(m_right).GetSnapLength(), 75.0f);

    // A stop while idle is refused with the assertion, and the recorder is not touched.
    TestSupport::LogCapture log;
    Page(true).OnGUIAction(Action("recording_stop"));
    EXPECT_TRUE(log.Contains("Cannot stop recording in current state."));
    EXPECT_EQ(FolderNames(m_recorder->GetFolder()).size(), 3u);
}

TEST_F(VoiceRecorderToolTest, TheMeterAndTheBlinkingDotAreDrawnAtTheControllerButNotDuringACapture)
{
    m_kit->Controller(true).SetPosition(glm::vec3(0.1f, 1.2f, -0.3f));
    Vertices();
    Frame();
    std::vector<TestSupport::RecordingGeometryRenderer::Call> vertices = Vertices();
    // Both hands hold the tool: five bars of two vertices each, per hand, and no dot.
    ASSERT_EQ(vertices.size(), 20u);
    EXPECT_EQ(glm::ivec4(vertices[0].colour), glm::ivec4(255, 128, 0, 255));
    EXPECT_EQ(glm::ivec4(vertices[1].colour), glm::ivec4(100, 0, 200, 255));
    // Silence: every bar is 1 mm long, and the bars stand 25 mm apart.
    EXPECT_NEAR(glm::distance(vertices[0].a, vertices[1].a), 0.001f + 0.000005f, 1e-6f);
    EXPECT_NEAR(glm::distance(vertices[0].a, vertices[2].a), 0.025f, 1e-5f);

    m_recorder->StartRecordingInFolder();
    // The phase grows at twice the time: from nothing, a quarter of pi seconds later the dot is brightest, half
    // of pi seconds after that darkest.
    struct Step
    {
        float dt;
        int red;
    };
    for (const Step step : {Step{0.0f, 127}, Step{0.25f * glm::pi<float>(), 254}, Step{0.5f * glm::pi<float>(), 0}})
    {
        Frame(step.dt);
        vertices = Vertices();
        ASSERT_EQ(vertices.size(), 22u) << "a dot per hand while recording";
        EXPECT_EQ(vertices[10].colour.r, step.red);
        // Beside the meter: 0.1 to the left of the middle bar's base and 5 mm ahead (the bars run along -z).
        const glm::vec3 x = (vertices[2].a - vertices[0].a) / 0.025f;
        const glm::vec3 z = (vertices[4].a - vertices[5].a) / (0.001f + 0.000005f);
        EXPECT_LT(glm::distance(vertices[10].a, vertices[4].a - 0.1f * x - 0.005f * z), 1e-3f);
    }
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(true);
    Frame();
    EXPECT_TRUE(Vertices().empty());
    EXPECT_EQ(Radial().GetButtonLabel(RadialUp), "Stop") << "the button still follows the recorder";
    m_kit->GetCore().GetKeyFrameManager()->SetIsCapturing(false);
    m_recorder->StopRecording();
}

TEST_F(VoiceRecorderToolTest, AFullDiskIsToldAndLeavesNoFile)
{
    Page(true).OnGUIAction(Action("recording_capture"));
    ASSERT_EQ(m_recorder->GetIsRecording(), 1);
    const std::string folder = m_recorder->GetFolder();
    ASSERT_EQ(FolderNames(folder).size(), 1u) << "the file being written";
    {
        // The disk fills up 8 KiB into the recording.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit saved = limit;
        limit.rlim_cur = 8192;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EncodeTone(*m_recorder, 200);
        Page(true).OnGUIAction(Action("recording_stop"));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(m_recorder->GetIsRecording(), 0);
    EXPECT_NE(m_recorder->GetLastError(), "");
    EXPECT_TRUE(FolderNames(folder).empty()) << "neither the recording nor its partial file is left";
    ASSERT_FALSE(m_kit->Notices().messages.empty());
    EXPECT_EQ(m_kit->Notices().messages.back(), m_recorder->GetLastError());

    // The next recording is saved as usual and clears the error.
    Page(true).OnGUIAction(Action("recording_capture"));
    EncodeTone(*m_recorder, 5);
    Page(true).OnGUIAction(Action("recording_stop"));
    EXPECT_EQ(m_recorder->GetLastError(), "");
    EXPECT_EQ(FolderNames(folder).size(), 1u);
}

// The process killed while it records: nothing under the recording's name, only the partial file, which no
// list shows. The child records into the folder given and reports it through the pipe, then waits to be killed.
TEST(VoiceRecorderSaving, AProcessKilledWhileRecordingLeavesNoFileUnderTheRecordingsName)
{
    TestSupport::ScratchFolder scratch("VoiceRecorderSaving");
    const std::string fifo = (scratch.Path() / "ready").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> variables = TestSupport::UserEnvironment(boost::filesystem::path(scratch.Path().string()) / "user");
    variables.push_back("TS_VOICE_RECORDER_CHILD_PIPE=" + fifo);
    const pid_t child = TestSupport::SpawnChildTest("VoiceRecorderSaving.ChildRecordsUntilKilled", variables);
    ASSERT_GT(child, 0);
    std::string folder;
    {
        std::ifstream ready(fifo); // opens once the child opened its end
        std::getline(ready, folder);
    }
    ASSERT_FALSE(folder.empty()) << "the child did not start recording";
    ::kill(child, SIGKILL);
    const int status = TestSupport::WaitForChild(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> names = FolderNames(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(boost::filesystem::path(names[0]).extension(), AudioRecorder::k_partSuffix);
    for (const std::string& name : names)
        EXPECT_NE(boost::filesystem::path(name).extension(), ".mp3");
}

TEST(VoiceRecorderSaving, ChildRecordsUntilKilled)
{
    const char* pipe = std::getenv("TS_VOICE_RECORDER_CHILD_PIPE");
    if (!pipe)
        GTEST_SKIP() << "run by AProcessKilledWhileRecordingLeavesNoFileUnderTheRecordingsName";
    AudioRecorder recorder;
    recorder.StartRecordingInFolder();
    EncodeTone(recorder, 40);
    {
        std::ofstream ready(pipe);
        ready << recorder.GetFolder() << "\n";
    }
    // Killed from here on; the pause only keeps the child from ending on its own.
    for (;;)
        ::pause();
}
} // namespace
