// The capture manager driven with numbered fake frames: a test application whose renders return rasters whose
// first byte counts the renders, and receivers that record what reaches them.

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Scene/Projects/SceneTestSupport.h"
#include "App/CaptureFrame/CaptureManagerFrame.h"
#include "App/tsApplication.h"
#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/KeyFrameCaptureReceiver.h"
#include "Support/ScratchFolder.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Support/ScriptedCaptureScene.h"

namespace
{
struct Render
{
    std::string kind; // "plain", "stereo", "mono360", "grab"
    glm::tvec2<int> size;
    bool alpha = false;
    float fov = 0.0f;
    bool anaglyph = false;
    bool panoramicFlag = false;
};

class NumberingApplication : public tsApplication
{
public:
    QV::Camera* camera = nullptr;
    std::vector<Render> renders;

    Raster OffScreenRender(glm::tvec2<int> size, bool alpha, float fov, bool anaglyph) override
    {
        return Next({"plain", size, alpha, fov, anaglyph});
    }
    Raster OffScreenRenderStereoVR(glm::tvec2<int> size, bool alpha) override { return Next({"stereo", size, alpha}); }
    Raster OffScreenRenderMonoVR(glm::tvec2<int> size, bool alpha) override { return Next({"mono360", size, alpha}); }
    Raster GrabScreen(glm::tvec2<int> size, bool alpha) override { return Next({"grab", size, alpha}); }

private:
    Raster Next(Render render)
    {
        render.panoramicFlag = camera && camera->m_panoramicCapture != 0;
        renders.push_back(render);
        Raster frame = Raster::ConstructEmpty(render.alpha ? Raster::RGBA8 : Raster::RGB8,
                                              glm::ivec3(render.size.x, render.size.y, 1));
        frame.GetScanLinePtr(0, 0)[0] = uint8_t(renders.size());
        return frame;
    }
};

// Numbers of the frames pushed, 0 for an empty (skipped) frame.
class RecordingReceiver : public CaptureReciever
{
public:
    std::vector<int> frames;
    std::vector<std::string> calls;
    bool offscreen = true, needed = true, done = false;
    float clock = 0.0f;

    void Update(float) override { calls.push_back("Update"); }
    void PushFrame(Raster frame) override
    {
        frames.push_back(frame.Valid() ? frame.GetScanLinePtr(0, 0)[0] : 0);
        clock += 0.5f;
    }
    void PushAudioBuffer(const uint8_t* data, int count) override
    {
        calls.push_back("Audio " + std::to_string(count) + " " + std::to_string(data[0]));
    }
    bool IsFrameNeeded() override { return needed; }
    bool IsDone() override { return done; }
    bool IsOffscreen() override { return offscreen; }
    glm::tvec2<int> GetSize() override { return {8, 6}; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return clock; }
    float GetFOV() override { return 42.0f; }
    void PreRender(ICaptureScene* scene) override
    {
        calls.push_back("PreRender");
        scenes.push_back(scene);
    }
    void PostRender(ICaptureScene* scene) override
    {
        calls.push_back("PostRender");
        scenes.push_back(scene);
    }
    // The scene handed to each PreRender and PostRender, in order.
    std::vector<ICaptureScene*> scenes;
};

class PromptRecorder : public MenuStateMachine
{
public:
    std::vector<std::string> prompts;
    bool ShowPrompt(const std::string& text, float seconds) override
    {
        prompts.push_back(text + " " + std::to_string(seconds));
        return true;
    }
    using MenuStateMachine::ShowPrompt;
};

class CaptureManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
        CoreTestAccess::InstallSceneServices(core);
        CoreTestAccess::InstallObjectSceneAndNarration(core);
        menus = new PromptRecorder();
        CoreTestAccess::InstallCaptureServices(core, new CaptureManager(), menus);
        capture = core.GetCaptureManager();
        steps = core.GetCaptureFrame();
        app.camera = core.GetCamera();
        keyFrames = core.GetKeyFrameManager();
    }
    void TearDown() override
    {
        // Prompts still queued reach this test's menus, not a later test's.
        TaskManager::GetInstance()->Update();
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", false);
    }
    // One frame of the application: update, then the drawing's two capture steps.
    void Frame()
    {
        steps->Update(0.016f);
        steps->DoOffScreenRender(&app);
        steps->OnScreenRenderDone(&app);
    }

    Core core{glm::tvec2<int>(96, 96), false};
    NumberingApplication app;
    CaptureManager* capture = nullptr;
    CaptureManagerFrame* steps = nullptr;
    KeyFrameManager* keyFrames = nullptr;
    PromptRecorder* menus = nullptr;
};

TEST_F(CaptureManagerTest, WithoutReceiverNothingHappens)
{
    std::vector<uint8_t> sound(16, 1);
    capture->PushAudioBuffer(sound.data(), sound.size());
    Frame();
    EXPECT_TRUE(app.renders.empty());
    EXPECT_FALSE(capture->GetLastRaster().Valid());
    EXPECT_FALSE(capture->GetCaptureReceiver());
}

TEST_F(CaptureManagerTest, CallbackReceiverGetsExactlyOneFrame)
{
    std::vector<int> delivered;
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(16, 9), true, [&](Raster r)
    {
        delivered.push_back(r.GetScanLinePtr(0, 0)[0]);
        EXPECT_EQ(r.GetDataType(), Raster::RGBA8);
    }));
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(delivered, std::vector<int>{1});
    ASSERT_EQ(app.renders.size(), 1u);
    EXPECT_EQ(app.renders[0].size, glm::tvec2<int>(16, 9));
    EXPECT_FLOAT_EQ(app.renders[0].fov, 60.0f);
    EXPECT_FALSE(capture->GetCaptureReceiver());
    // The last frame stays after the receiver is gone.
    EXPECT_EQ(capture->GetLastRaster().GetScanLinePtr(0, 0)[0], 1);

    // A receiver built without a function is done after its frame, without throwing.
    capture->SetReciever(std::make_shared<CallbackCaptureReceiver>(glm::tvec2<int>(4, 4), false, nullptr));
    Frame();
    Frame();
    EXPECT_FALSE(capture->GetCaptureReceiver());
}

// A one-shot picture asks its scene for full resolution around its render and for nothing else; without a scene
// it asks no one.
TEST(CallbackCaptureReceiverTest, SwitchesTheSceneToFullResolutionAroundItsRender)
{
    TestSupport::ScriptedCaptureScene scene;
    CallbackCaptureReceiver picture({4, 4}, false, [](Raster) {});
    picture.PreRender(&scene);
    EXPECT_EQ(scene.switches, std::vector<std::string>{"on"});
    picture.PostRender(&scene);
    picture.PreRender(nullptr);
    picture.PostRender(nullptr);
    picture.PushFrame(Raster());
    EXPECT_EQ(scene.switches, (std::vector<std::string>{"on", "off"}));
}

TEST_F(CaptureManagerTest, NumberedFramesReachOffscreenAndOnscreenReceivers)
{
    auto off = std::make_shared<RecordingReceiver>();
    capture->SetReciever(off);
    Frame();
    Frame();
    EXPECT_EQ(off->frames, (std::vector<int>{1, 2}));
    EXPECT_EQ(off->calls,
              (std::vector<std::string>{"Update", "PreRender", "PostRender", "Update", "PreRender", "PostRender"}));
    // Around each render the receiver is handed the hub's scene.
    EXPECT_EQ(off->scenes, std::vector<ICaptureScene*>(4, static_cast<ICaptureScene*>(&core)));
    EXPECT_FLOAT_EQ(app.renders[0].fov, 42.0f);

    auto on = std::make_shared<RecordingReceiver>();
    on->offscreen = false;
    capture->SetReciever(on);
    Frame();
    on->needed = false;
    Frame();
    EXPECT_EQ(on->frames, std::vector<int>{3});
    EXPECT_EQ(app.renders.back().kind, "grab");
    EXPECT_EQ(capture->GetLastRaster().GetScanLinePtr(0, 0)[0], 3);

    // Sound goes to the receiver as it comes.
    uint8_t block[6] = {9, 0, 0, 0, 0, 0};
    capture->PushAudioBuffer(block, sizeof(block));
    EXPECT_EQ(on->calls.back(), "Audio 6 9");
}

TEST_F(CaptureManagerTest, RenderFollowsModeAndCapture)
{
    struct Case
    {
        const char* mode;
        bool capturing, toolAnaglyph;
        const char* kind;
        bool anaglyph, panoramic;
    };
    const Case cases[] = {
        {"Stereo 360", true, false, "stereo", false, true},
        {"Stereo 180", true, false, "stereo", false, true},
        {"Mono 360", true, false, "mono360", false, true},
        {"Anaglyph", true, false, "plain", true, false},
        {"Mono", true, false, "plain", false, false},
        // Without a video, thumbnails and previews get the ordinary render whatever the mode says.
        {"Stereo 360", false, false, "plain", false, false},
        {"Mono 360", false, false, "plain", false, false},
        {"Anaglyph", false, false, "plain", false, false},
        {"Mono", false, true, "plain", true, false},
        {"Mono", true, true, "plain", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + (c.capturing ? " capturing" : "") + (c.toolAnaglyph ? " tool" : ""));
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        ConfigManager::SetBoolVariable("cameraToolAnaglyph", c.toolAnaglyph);
        keyFrames->SetIsCapturing(c.capturing);
        capture->SetReciever(std::make_shared<RecordingReceiver>());
        app.renders.clear();
        steps->DoOffScreenRender(&app);
        ASSERT_EQ(app.renders.size(), 1u);
        EXPECT_EQ(app.renders[0].kind, c.kind);
        EXPECT_EQ(app.renders[0].anaglyph, c.anaglyph);
        EXPECT_EQ(app.renders[0].panoramicFlag, c.panoramic);
        EXPECT_EQ(core.GetCamera()->m_panoramicCapture, 0);
    }
}

TEST_F(CaptureManagerTest, VideoStartsOnAPassThatRendersNothingAndFollowsTheClock)
{
    auto video = std::make_shared<RecordingReceiver>();
    capture->SetReciever(video);
    keyFrames->SetShouldStartCapture(true);
    steps->DoOffScreenRender(&app);
    EXPECT_TRUE(app.renders.empty());
    EXPECT_TRUE(keyFrames->GetIsCapturing());
    EXPECT_FALSE(keyFrames->GetShouldStartCapture());

    // Key frames: each update moves the key-frame time to the receiver's clock (0.5 s a frame here).
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(video->frames, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(keyFrames->GetTime(), 1000);

    // A narration is stepped by the difference between the clock and its own time.
    NarrationPlayer* narration = core.GetNarrationPlayer();
    // A narration of ten seconds (an empty packet each second) plays, its clock a quarter second behind the
    // video's, its viewer in place.
    NarrationFile tour;
    tour.header.formatVersion = 5;
    for (int second = 0; second <= 10; ++second)
    {
        tour.narration.recording.WriteDouble(second);
        tour.narration.recording.WriteUInt(0);
    }
    ASSERT_TRUE(narration->PlayNarration(tour, "tour"));
    narration->SetElapsedSecondsForTest(1.25f);
    narration->SetHasAppliedViewerPositionForTest(true);
    StateSync::WorldState* world = core.GetWorldState();
    world->Set(StateSync::Global::HeadTransform, 0, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 1.7f)));
    Frame();
    EXPECT_FLOAT_EQ(narration->GetElapsedSeconds(), 1.5f);

    // Until the recorded viewer is in place the frames are skipped and the last frame is kept.
    world->Set(StateSync::Global::HeadTransform, 0, glm::mat4(0.0f));
    Frame();
    narration->SetHasAppliedViewerPositionForTest(false);
    world->Set(StateSync::Global::HeadTransform, 0, glm::mat4(1.0f));
    Frame();
    EXPECT_EQ(video->frames, (std::vector<int>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(capture->GetLastRaster().GetScanLinePtr(0, 0)[0], 4);

    // While the receiver needs no frame, nothing is rendered and the clock stands still.
    narration->SetStateForTest(NarrationPlayer::Idle);
    video->needed = false;
    const size_t renders = app.renders.size();
    keyFrames->SetTime(777, false);
    Frame();
    EXPECT_EQ(app.renders.size(), renders);
    EXPECT_EQ(keyFrames->GetTime(), 777);
}

TEST_F(CaptureManagerTest, FinishedVideoIsAnnouncedAndTheTimeReset)
{
    auto video = std::make_shared<RecordingReceiver>();
    capture->SetReciever(video);
    keyFrames->SetIsCapturing(true);
    Frame();
    video->done = true;
    keyFrames->SetTime(1234, false);
    steps->Update(0.016f);
    EXPECT_FALSE(capture->GetCaptureReceiver());
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_EQ(keyFrames->GetTime(), 0);
    EXPECT_TRUE(keyFrames->GetAreMenusDirty());
    // The finished receiver gets no update in its last frame; the prompt comes with the next task update.
    EXPECT_EQ(std::count(video->calls.begin(), video->calls.end(), "Update"), 1);
    EXPECT_TRUE(menus->prompts.empty());
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(menus->prompts, std::vector<std::string>{"Video export complete 1.000000"});

    // With a narration playing the time is left alone; a preview only ends the preview.
    auto narrated = std::make_shared<RecordingReceiver>();
    narrated->done = true;
    capture->SetReciever(narrated);
    keyFrames->SetIsCapturing(true);
    core.GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    keyFrames->SetTime(4321, false);
    steps->Update(0.016f);
    EXPECT_EQ(keyFrames->GetTime(), 4321);

    auto preview = std::make_shared<RecordingReceiver>();
    preview->done = true;
    capture->SetReciever(preview);
    keyFrames->SetIsCapturingPreview(true);
    steps->Update(0.016f);
    EXPECT_FALSE(keyFrames->GetIsCapturingPreview());
    EXPECT_FALSE(capture->GetCaptureReceiver());
}

// The prompt waits in the process-wide task pool, which outlives every Core: a manager that goes (with its Core)
// before the next task update leaves a prompt that must reach no one, since the next update may be a later
// Core's, when the Core that queued it is freed.
TEST_F(CaptureManagerTest, PromptOfAVideoWhoseManagerIsGoneReachesNoOne)
{
    for (const bool managerStays : {true, false})
    {
        SCOPED_TRACE(managerStays ? "manager stays" : "manager gone");
        menus->prompts.clear();
        auto manager = std::make_unique<CaptureManager>();
        auto managerSteps = std::make_unique<CaptureManagerFrame>(core, *manager);
        auto video = std::make_shared<RecordingReceiver>();
        video->done = true;
        manager->SetReciever(video);
        keyFrames->SetIsCapturing(true);
        managerSteps->Update(0.016f);
        EXPECT_FALSE(keyFrames->GetIsCapturing());
        if (!managerStays)
        {
            managerSteps.reset();
            manager.reset();
        }
        TaskManager::GetInstance()->Update();
        EXPECT_EQ(menus->prompts, managerStays ? std::vector<std::string>{"Video export complete 1.000000"}
                                               : std::vector<std::string>{});
    }
}

TEST_F(CaptureManagerTest, FailedVideoIsNeverAnnouncedAsSaved)
{
    // A video that cannot be written (its folder is a file) ends at once; the manager says so instead of
    // announcing an export, and no file is left.
    TestSupport::BasicScratchFolder<boost::filesystem::path> folder("ts-capture-manager");
    const boost::filesystem::path blocker = folder.Path() / "blocker";
    std::fclose(std::fopen(blocker.c_str(), "w"));
    std::vector<std::string> uploads;
    capture->SetVideoUpload([&](const std::string& path) { uploads.push_back(path); });
    auto video = std::make_shared<KeyFrameCaptureReceiver>((blocker / "video").string(), glm::tvec2<int>(32, 32),
                                                           48000, 1000, &core);
    capture->SetReciever(video);
    keyFrames->SetShouldStartCapture(true);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_FALSE(capture->GetCaptureReceiver());
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(menus->prompts, std::vector<std::string>{"Video export failed 1.000000"});
    EXPECT_FALSE(boost::filesystem::exists(video->GetFilePath()));
    EXPECT_TRUE(uploads.empty()) << "a video that failed is not uploaded";

    // A video that was written is finished before it is announced: complete on disk when the prompt shows.
    menus->prompts.clear();
    ConfigManager::SetIntVariable("captureFrameRate", 10);
    auto good = std::make_shared<KeyFrameCaptureReceiver>((folder.Path() / "good").string(), glm::tvec2<int>(8, 6),
                                                          48000, 300, &core);
    capture->SetReciever(good);
    keyFrames->SetShouldStartCapture(true);
    for (int i = 0; i < 10 && capture->GetCaptureReceiver(); ++i)
        Frame();
    EXPECT_FALSE(capture->GetCaptureReceiver());
    TaskManager::GetInstance()->Update();
    EXPECT_EQ(menus->prompts, std::vector<std::string>{"Video export complete 1.000000"});
    EXPECT_EQ(good->GetFramesWritten(), 4);
    EXPECT_GT(boost::filesystem::file_size(good->GetFilePath()), 0u);
    EXPECT_TRUE(good->Finish());
    // The saved video, and only it, goes to the upload, finished.
    EXPECT_EQ(uploads, std::vector<std::string>{good->GetFilePath()});
}

TEST_F(CaptureManagerTest, StudioCameraReceiverRendersEveryFrameUntilFinished)
{
    auto studio = std::make_shared<DroneCameraCaptureReceiver>(glm::tvec2<int>(870, 546));
    EXPECT_FLOAT_EQ(studio->GetFOV(), 75.0f);
    capture->SetReciever(studio);
    Frame();
    studio->SetSize({320, 200});
    Frame();
    ASSERT_EQ(app.renders.size(), 2u);
    EXPECT_EQ(app.renders[0].size, glm::tvec2<int>(870, 546));
    EXPECT_EQ(app.renders[1].size, glm::tvec2<int>(320, 200));
    EXPECT_FLOAT_EQ(app.renders[1].fov, 75.0f);
    EXPECT_EQ(capture->GetLastRaster().GetScanLinePtr(0, 0)[0], 2);
    studio->Finish();
    Frame();
    EXPECT_FALSE(capture->GetCaptureReceiver());
    studio->Restart();
    EXPECT_FALSE(studio->IsDone());
}

// While the key-frame preview runs, every frame of the active manager asks the capture manager for one picture of
// the preview's size without alpha; a movie requested or running keeps its receiver. (The picture's upload and
// frame are drawn in CaptureEndToEndGLTest.)
TEST_F(CaptureManagerTest, KeyFramePreviewAsksForOnePictureAFrameButNeverDuringAMovie)
{
    keyFrames->SetAreKeyFramesActive(true);
    keyFrames->Update(0.016f);
    EXPECT_FALSE(capture->GetCaptureReceiver()) << "no preview asked for";

    keyFrames->SetIsCapturingPreview(true);
    keyFrames->Update(0.016f);
    const std::shared_ptr<CaptureReciever> first = capture->GetCaptureReceiver();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSize(), glm::tvec2<int>(640, 360));
    EXPECT_FALSE(first->IsAlphaNeeded());
    EXPECT_TRUE(first->IsOffscreen());
    keyFrames->Update(0.016f);
    EXPECT_NE(capture->GetCaptureReceiver(), first) << "a new picture every frame";

    for (const bool running : {false, true})
    {
        auto video = std::make_shared<RecordingReceiver>();
        capture->SetReciever(video);
        keyFrames->SetShouldStartCapture(!running);
        keyFrames->SetIsCapturing(running);
        keyFrames->Update(0.016f);
        EXPECT_EQ(capture->GetCaptureReceiver(), video) << (running ? "a running movie" : "a requested movie");
    }
    keyFrames->SetIsCapturing(false);
    keyFrames->SetShouldStartCapture(false);
    keyFrames->SetIsCapturingPreview(false);
    keyFrames->SetAreKeyFramesActive(false);
    capture->SetReciever(nullptr);
}

} // namespace
