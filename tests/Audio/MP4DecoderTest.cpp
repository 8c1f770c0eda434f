/*
 * Checks MP4Decoder from its sizing arithmetic up to whole playback of small generated clips. The
 * first two tests call static functions alone, while the others use a fixture that builds a Core
 * with its services and then a decoder on top of it. A clip goes through Open, perhaps Play, and
 * repeated Update calls, and the picture is read back from the room's displayed raster. Refused
 * files are recognised by the prompts the recording menus collect.
 */
#include "Audio/MP4Decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SceneTestSupport.h"
#include "AudioTestSupport.h"

namespace
{

TEST(MP4DecoderCanvasTest, PicturesSitOnAFourByThreeCanvas)
{
    struct Case
    {
        int width, height;
        // The offsets place the canvas relative to the picture, so they are zero or negative: the
        // canvas begins before the picture does.
        int canvasWidth, canvasHeight, rowOffset, columnOffset;
    };
    // The canvas grows in one direction until it is 4:3. For 1920x1080 the height becomes 1920 * 3
    // / 4 = 1440 and the offset (1080 - 1440) / 2 = -180; for 1080x1920 the width becomes 2560 and
    // the offset -740. Fractions are dropped towards zero: 161x91 gives 120.75, so 120, and then
    // -14.5, so -14.
    for (const Case& c : {Case{1920, 1080, 1920, 1440, -180, 0}, Case{1080, 1920, 2560, 1920, 0, -740},
                          Case{640, 480, 640, 480, 0, 0}, Case{161, 91, 161, 120, -14, 0},
                          Case{1000, 1001, 1334, 1001, 0, -167}})
    {
        const MP4Decoder::Canvas canvas = MP4Decoder::ComputeCanvas(c.width, c.height);
        EXPECT_EQ(canvas.width, c.canvasWidth) << c.width << "x" << c.height;
        EXPECT_EQ(canvas.height, c.canvasHeight) << c.width << "x" << c.height;
        EXPECT_EQ(canvas.rowOffset, c.rowOffset) << c.width << "x" << c.height;
        EXPECT_EQ(canvas.columnOffset, c.columnOffset) << c.width << "x" << c.height;
    }
}

TEST(MP4DecoderCanvasTest, OneAndAHalfSecondsOfFramesAreKeptAhead)
{
    struct Case
    {
        int numerator, denominator, limit;
    };
    // The frame rate is cut to a whole number before it is multiplied by 1.5: 30000/1001 becomes
    // 29, and 43.5 becomes 43, where the exact rate would give 44. A rate that comes to zero, as
    // 0/0 and 1/2 do, gives 90, the limit for 60 frames a second.
    for (const Case& c : {Case{25, 1, 37}, Case{30000, 1001, 43}, Case{0, 0, 90}, Case{1, 2, 90}, Case{1, 1, 1}})
        EXPECT_EQ(MP4Decoder::ComputeQueueLimit(c.numerator, c.denominator), c.limit)
            << c.numerator << "/" << c.denominator;
}

class MP4DecoderTest : public AudioTest::AudioHome
{
protected:
    // The decoder is made last because it is given a raw pointer to the Core, whose services are
    // installed first.
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        m_core = std::make_unique<Core>(glm::tvec2<int>(96, 96), false);
        CoreTestAccess::InstallSceneServices(*m_core);
        CoreTestAccess::InstallNarrationPlayer(*m_core);
        CoreTestAccess::InstallMenus(*m_core);
        m_decoder = std::make_unique<MP4Decoder>(m_core.get());
    }
    void TearDown() override
    {
        // Reverse order of construction: the decoder goes while the Core it points to still
        // exists.
        m_decoder.reset();
        m_core.reset();
        AudioTest::AudioHome::TearDown();
    }

    // A clip whose top half is red and bottom half blue.
    std::string MakeClip(const std::string& name, const std::string& size, int frames, int rate,
                         const std::string& options = "-c:v mpeg4 -q:v 2")
    {
        const std::string path = Scratch(name);
        // The size of the blue half: "160x90" gives "160x45".
        const std::string half = size.substr(0, size.find('x')) + "x" +
                                 std::to_string(std::stoi(size.substr(size.find('x') + 1)) / 2);
        std::ostringstream graph;
        // The duration is the frame count over the rate, divided as doubles: 5 frames at 10 a
        // second last 0.5 s, where integer division would give 0. The overlay puts the blue
        // picture at half the height, covering the lower half of the red one.
        graph << "-f lavfi -i color=c=red:s=" << size << ":r=" << rate << ":d=" << double(frames) / rate
              << " -f lavfi -i color=c=blue:s=" << half << ":r=" << rate << ":d=" << double(frames) / rate
              << " -filter_complex '[0][1]overlay=0:H/2'";
        AudioTest::MakeMedia(path, graph.str(), options);
        return path;
    }
    // Frame updates of `dt` until `done` holds (a few seconds at most).
    template <class Done>
    bool RunUntil(Done done, double dt = 0.02)
    {
        // At least 3 s of real time through the 5 ms sleeps, and 12 s of playback time at the
        // default step. A condition that is not met by then gives false instead of hanging the
        // test.
        for (int i = 0; i < 600; ++i)
        {
            // The update comes before the check, so the condition sees the state this frame
            // produced.
            m_decoder->Update(dt);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    static glm::u8vec4 Pixel(const Raster& raster, int x, int y)
    {
        // Four bytes a pixel are assumed, so the raster has to be RGBA8.
        const uint8_t* p = raster.GetScanLinePtr(y, 0) + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    RoomManager* Room() { return m_core->GetRoom(); }

    // Declared before the decoder, so that member destruction, which runs in reverse, also removes
    // the decoder first.
    std::unique_ptr<Core> m_core;
    std::unique_ptr<MP4Decoder> m_decoder;
};

TEST_F(MP4DecoderTest, StoppedFileShowsItsFirstFrameLetterboxedBottomRowFirst)
{
    const std::string clip = MakeClip("wide.mp4", "160x90", 10, 10);
    // Nothing is open yet, so there is nothing to play.
    EXPECT_FALSE(m_decoder->Play());
    ASSERT_TRUE(m_decoder->Open(clip.c_str()));
    EXPECT_EQ(m_decoder->GetCanvasSize(), glm::ivec2(160, 120));
    // 1.5 s at 10 frames a second.
    EXPECT_EQ(m_decoder->GetQueueLimit(), 15);
    // Play has not succeeded, yet updates alone must bring the first frame to the room.
    ASSERT_TRUE(RunUntil([&] { return Room()->GetDisplayedRaster().Valid(); }));
    const Raster& shown = Room()->GetDisplayedRaster();
    ASSERT_EQ(shown.GetDataType(), Raster::RGBA8);
    ASSERT_EQ(shown.GetSize(), glm::ivec3(160, 120, 1));
    // Bars of 15 rows above and below stay transparent black; the picture's bottom (blue) comes first.
    EXPECT_EQ(Pixel(shown, 80, 5), glm::u8vec4(0, 0, 0, 0));
    EXPECT_EQ(Pixel(shown, 80, 114), glm::u8vec4(0, 0, 0, 0));
    // The picture fills rows 15 to 104, blue in 15 to 59 and red in 60 to 104. Both samples lie 10
    // rows inside its edges, and the colour limits are loose because the codec is lossy.
    const glm::u8vec4 bottom = Pixel(shown, 80, 25), top = Pixel(shown, 80, 95);
    EXPECT_LT(bottom.r, 40);
    EXPECT_GT(bottom.b, 200);
    EXPECT_GT(top.r, 200);
    EXPECT_LT(top.b, 40);
    EXPECT_EQ(top.a, 255);
    // While stopped only the preview frame is decoded.
    EXPECT_LE(m_decoder->GetQueuedFrameCount(), 1u);
    EXPECT_EQ(m_decoder->GetClock(), 0.0);
}

TEST_F(MP4DecoderTest, VideoStopsAndRewindsAtItsEndAndAGifGoesOn)
{
    const std::string clip = MakeClip("short.mp4", "64x48", 5, 10);
    ASSERT_TRUE(m_decoder->Open(clip.c_str()));
    ASSERT_TRUE(m_decoder->Play());
    double furthest = 0.0;
    ASSERT_TRUE(RunUntil([&] {
        // The clock is back at zero once playback has stopped, so its highest value has to be
        // noted during the run.
        furthest = std::max(furthest, m_decoder->GetClock());
        return !m_decoder->GetIsPlaying();
    }));
    // The last of the 5 frames starts at 0.4 s.
    EXPECT_GE(furthest, 0.4);
    EXPECT_EQ(m_decoder->GetClock(), 0.0);
    EXPECT_TRUE(m_decoder->IsOpen());

    const std::string gif = MakeClip("loop.gif", "64x48", 5, 10, "");
    // Opened over the previous file without a Close in between.
    ASSERT_TRUE(m_decoder->Open(gif.c_str()));
    ASSERT_TRUE(m_decoder->Play());
    bool rewound = false;
    double last = 0.0;
    ASSERT_TRUE(RunUntil([&] {
        const double clock = m_decoder->GetClock();
        // A clock lower than in the frame before means the file began again. The flag stays set
        // from then on.
        rewound = rewound || clock < last;
        last = clock;
        // Waiting for the clock to pass 0.1 after the rewind shows that the second round really
        // plays.
        return rewound && clock > 0.1;
    }));
    EXPECT_TRUE(m_decoder->GetIsPlaying());
}

TEST_F(MP4DecoderTest, FileWithoutSoundPlaysAndBadFilesArePrompted)
{
    const std::string clip = MakeClip("mute.mp4", "64x48", 5, 10);
    // The notice about missing sound goes to standard output. Each capture must be ended by
    // GetCapturedStdout before the next one starts.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_decoder->Open(clip.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not find audio stream"), std::string::npos);
    ASSERT_TRUE(m_decoder->Play());
    EXPECT_TRUE(RunUntil([&] { return m_decoder->GetClock() > 0.2; }));
    m_decoder->Close();
    EXPECT_FALSE(m_decoder->IsOpen());

    // An M4A file belongs to the MP4 family, so its container is accepted and the missing video
    // stream is what stops it.
    const std::string sound = Scratch("sound.m4a");
    AudioTest::MakeMedia(sound, "-f lavfi -i sine=frequency=440:duration=0.5", "-c:a aac");
    auto* menus = dynamic_cast<TestSupport::RecordingMenuStateMachine*>(m_core->GetMenuStateMachine());
    ASSERT_NE(menus, nullptr);
    struct Case
    {
        std::string path;
        std::string prompt;
    };
    for (const Case& c : {Case{sound, "ShowPrompt Could not find video stream"},
                          Case{Scratch("none.mp4"), "ShowPrompt Could not open file: No such file or directory"}})
    {
        // Clears the prompts of the previous case, so that the count below covers this Open alone.
        menus->ClearCalls();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(m_decoder->Open(c.path.c_str()));
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(m_decoder->IsOpen());
        // Must stop the test on failure, since the next line reads the first entry.
        ASSERT_EQ(menus->GetCalls().size(), 1u) << c.path;
        EXPECT_EQ(menus->GetCalls()[0], c.prompt);
    }
}

TEST_F(MP4DecoderTest, ThumbnailComesFromTheLastVideoStream)
{
    const std::string path = Scratch("two.mp4");
    // The widths differ, 48 against 32, so the size alone tells which stream was used.
    AudioTest::MakeMedia(path, "-f lavfi -i color=c=red:s=32x24:d=0.5 -f lavfi -i color=c=green:s=48x24:d=0.5",
                         "-map 0 -map 1 -c:v mpeg4 -q:v 2");
    testing::internal::CaptureStdout();
    const Raster thumbnail = m_decoder->GetThumbnail(path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(thumbnail.GetSize(), glm::ivec3(48, 24, 1));
    const glm::u8vec4 pixel = Pixel(thumbnail, 24, 12);
    EXPECT_LT(pixel.r, 40);
    // FFmpeg's "green" is half intensity, 128 of 255, hence a lower limit than for the pure red
    // and blue elsewhere.
    EXPECT_GT(pixel.g, 100);
    // Open uses the first: a red picture on a 32 x 24 canvas.
    ASSERT_TRUE(m_decoder->Open(path.c_str()));
    // 32x24 is 4:3 already, so the canvas equals the picture. The second stream would have given
    // 48x36.
    EXPECT_EQ(m_decoder->GetCanvasSize(), glm::ivec2(32, 24));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_decoder->GetThumbnail(Scratch("none.mp4").c_str()).Valid());
    testing::internal::GetCapturedStdout();
}

// Slides come from other users' presentations and rooms: only the containers a slide video comes in are opened
// (the QuickTime family and GIF), whatever the file is called; any other is refused before its reader runs, with
// a prompt that says so, and gives no thumbnail.
TEST_F(MP4DecoderTest, OnlyTheContainersOfSlideVideosAreOpened)
{
    const std::string video = "-f lavfi -i color=c=red:s=32x24:r=10:d=0.5";
    struct Case
    {
        std::string name;
        std::string options;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"clip.mov", "-c:v mpeg4", true},
        {"clip.gif", "", true},
        {"matroska.mkv", "-c:v mpeg4", false},
        {"interleaved.avi", "-c:v mpeg4", false},
        {"stream.ts", "-c:v mpeg4", false},
        // A Matroska file named as an MP4: the bytes decide, not the name.
        {"disguised.mp4", "-c:v mpeg4 -f matroska", false},
        {"sound.wav", "", false},
    };
    auto* menus = dynamic_cast<TestSupport::RecordingMenuStateMachine*>(m_core->GetMenuStateMachine());
    ASSERT_NE(menus, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        // The sound file has no picture, so it comes from the tone helper instead of the video
        // source.
        if (c.name == "sound.wav")
            AudioTest::MakeTone(path, 440, 0.5);
        else
            AudioTest::MakeMedia(path, video, c.options);
        menus->ClearCalls();
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_decoder->Open(path.c_str()), c.opens);
        // The thumbnail opens the path by itself, so it has to apply the same container rule as
        // Open.
        EXPECT_EQ(m_decoder->GetThumbnail(path.c_str()).Valid(), c.opens);
        testing::internal::GetCapturedStdout();
        if (c.opens)
        {
            EXPECT_TRUE(menus->GetCalls().empty());
            EXPECT_EQ(m_decoder->GetCanvasSize(), glm::ivec2(32, 24));
        }
        else
        {
            // Exactly one prompt although two calls were refused: Open reports the refusal, while
            // GetThumbnail just returns an invalid raster.
            EXPECT_EQ(menus->GetCalls(),
                      std::vector<std::string>{"ShowPrompt Could not open file: not a local MP4, MOV or GIF video"});
        }
        // Also runs after a refused Open, and leaves nothing open for the next case.
        m_decoder->Close();
    }
}

} // namespace
