// MP4 videos written by the video receiver, checked with ffprobe and decoded back with ffmpeg: codecs, frame
// counts and timestamps, picture orientation, the sound of generated tones, the end of open-ended captures and
// a disk that fills up during a capture.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Capture/KeyFrameCaptureReceiver.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Support/ChildProcess.h"
#include "Support/ScratchFolder.h"
#include "Support/ScriptedCaptureScene.h"

namespace
{
namespace fs = boost::filesystem;

// Everything a command prints on standard output.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string Probe(const std::string& file, const std::string& arguments)
{
    return RunCommand("ffprobe -v error " + arguments + " -of csv=p=0 '" + file + "'");
}

// "video:h264,audio:aac" and the like, in stream order.
std::string Streams(const std::string& file)
{
    std::istringstream lines(Probe(file, "-show_entries stream=codec_type,codec_name"));
    std::string line, result;
    while (std::getline(lines, line))
    {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        result += (result.empty() ? "" : ",") + line.substr(comma + 1) + ":" + line.substr(0, comma);
    }
    return result;
}

int VideoFrames(const std::string& file)
{
    return std::atoi(Probe(file, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames").c_str());
}

// Whether a shared library whose file name starts with `stem` ("libavcodec.so") is mapped into this process.
bool KeyFrameCaptureLibraryMapped(const char* stem)
{
    struct Search
    {
        const char* stem;
        bool found;
    } search{stem, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string name = fs::path(info->dlpi_name ? info->dlpi_name : "").filename().string();
            s->found = s->found || name.rfind(s->stem, 0) == 0;
            return 0;
        },
        &search);
    return search.found;
}

// An RGB8 raster of one colour, the bottom `bottomRows` rows in a second colour.
Raster Picture(glm::ivec2 size, glm::u8vec3 colour, glm::u8vec3 bottom = {}, int bottomRows = 0)
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(size, 1));
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
            std::memcpy(r.GetScanLinePtr(y, 0) + 3 * x, y < bottomRows ? &bottom : &colour, 3);
    return r;
}

// A grey raster whose voxels end exactly where readable memory does: the page after its last byte is mapped
// without access, as the page after a large raster's own mapping may be (another mapping's guard page).
Raster PictureBeforeUnreadablePage(Raster::DataType type, glm::ivec2 size)
{
    const glm::ivec3 extent(size, 1);
    const size_t bytes = size_t(Raster::ConstructFromData(type, extent, nullptr).GetDataSize());
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t readable = (bytes + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return Raster();
    auto* first = static_cast<uint8_t*>(mapping);
    if (::mprotect(first + readable, page, PROT_NONE) != 0)
    {
        ::munmap(mapping, readable + page);
        return Raster();
    }
    uint8_t* data = first + (readable - bytes);
    std::memset(data, 128, bytes);
    return Raster::ConstructFromData(
        type, extent, std::shared_ptr<uint8_t>(data, [mapping, length = readable + page](uint8_t*) {
            ::munmap(mapping, length);
        }));
}

class KeyFrameCaptureReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("XDG_VIDEOS_DIR", (folder.Path() / "Videos").c_str(), 1);
        ConfigManager::SetIntVariable("captureFrameRate", 10);
        ConfigManager::SetFloatVariable("captureBitRateMbps", 2.0f);
        ConfigManager::SetStringVariable("videoCaptureMode", "Mono");
    }
    void TearDown() override { ConfigManager::SetStringVariable("videoCaptureMode", "Mono"); }

    // The end of a death test's child: _Exit skips the destructors, so the folder is removed here. The death
    // tests run threadsafe: the child is a fresh run of this program whose fixture made a folder of its own.
    [[noreturn]] void LeaveDeathTest()
    {
        boost::system::error_code ignored;
        fs::remove_all(folder.Path(), ignored);
        std::_Exit(0);
    }

    std::string Base(const std::string& name) const { return (folder.Path() / "Videos" / "clips" / name).string(); }

    TestSupport::BasicScratchFolder<fs::path> folder{"ts-capture"};
};

TEST_F(KeyFrameCaptureReceiverTest, ModeChoosesTheVideoCodec)
{
    struct Case
    {
        const char* mode;
        const char* streams;
    };
    const Case cases[] = {
        {"Mono", "video:h264,audio:aac"},       {"Anaglyph", "video:h264,audio:aac"},
        {"Stereo 360", "video:hevc,audio:aac"}, {"Stereo 180", "video:hevc,audio:aac"},
        {"Mono 360", "video:hevc,audio:aac"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        const std::string base = Base("mode" + std::to_string(n++));
        {
            KeyFrameCaptureReceiver video(base, {64, 32}, 48000, 700, nullptr);
            ASSERT_FALSE(video.HasFailed());
            EXPECT_EQ(video.GetFilePath(), base + ".mp4");
            std::vector<uint8_t> silence(4096 * 2, 0);
            video.PushAudioBuffer(silence.data(), int(silence.size()));
            int pushed = 0;
            while (!video.IsDone())
            {
                video.PushFrame(Picture({64, 32}, {uint8_t(20 * pushed), 90, 200}));
                ++pushed;
            }
            // 0.7 s at 10 frames a second: done once more than 7 frames were counted.
            EXPECT_EQ(pushed, 8);
            EXPECT_TRUE(video.Finish());
        }
        EXPECT_EQ(Streams(base + ".mp4"), c.streams);
        EXPECT_EQ(VideoFrames(base + ".mp4"), 8);
    }
}

TEST_F(KeyFrameCaptureReceiverTest, SkippedFramesAdvanceTheClockButNotTheVideo)
{
    const std::string base = Base("skipped");
    {
        KeyFrameCaptureReceiver video(base, {32, 32}, 12000, 100000, nullptr);
        EXPECT_FLOAT_EQ(video.GetNextFrameTime(), 0.0f);
        for (int i = 0; i < 3; ++i)
            video.PushFrame(Raster());
        video.PushFrame(Picture({32, 32}, {10, 10, 10}));
        video.PushFrame(Picture({32, 32}, {200, 200, 200}));
        EXPECT_FLOAT_EQ(video.GetNextFrameTime(), 0.5f);
        EXPECT_EQ(video.GetFramesWritten(), 2);
        EXPECT_EQ(video.GetFramesSkipped(), 3);
    }
    // The frames' presentation times, one a line (ffprobe adds lines for side data, left out here).
    std::istringstream lines(Probe(base + ".mp4", "-select_streams v:0 -show_entries frame=pts_time"));
    std::vector<std::string> times;
    for (std::string line; std::getline(lines, line);)
        if (const std::string time = line.substr(0, line.find(',')); !time.empty())
            times.push_back(time);
    EXPECT_EQ(times, (std::vector<std::string>{"0.000000", "0.100000"}));
}

TEST_F(KeyFrameCaptureReceiverTest, OpenEndedCaptureEndsWithEndTimeZero)
{
    KeyFrameCaptureReceiver video(Base("open"), {32, 32}, 48000, KeyFrameCaptureReceiver::k_openEnded, nullptr);
    for (int i = 0; i < 50; ++i)
        video.PushFrame(Raster());
    EXPECT_FALSE(video.IsDone());
    video.SetEndTime(0);
    EXPECT_TRUE(video.IsDone());
    video.SetEndTime(KeyFrameCaptureReceiver::k_openEnded);
    EXPECT_FALSE(video.IsDone());
    // Ended before any frame was counted, it becomes done with the first.
    KeyFrameCaptureReceiver early(Base("early"), {32, 32}, 48000, KeyFrameCaptureReceiver::k_openEnded, nullptr);
    early.SetEndTime(0);
    EXPECT_FALSE(early.IsDone());
    early.PushFrame(Picture({32, 32}, {1, 2, 3}));
    EXPECT_TRUE(early.IsDone());
}

TEST_F(KeyFrameCaptureReceiverTest, FramesWaitForTheScene)
{
    TestSupport::ScriptedCaptureScene scene;
    scene.ready = false;
    KeyFrameCaptureReceiver video(Base("gate"), {32, 32}, 48000, 100000, &scene);
    EXPECT_FALSE(video.IsFrameNeeded());
    scene.ready = true;
    EXPECT_TRUE(video.IsFrameNeeded());
    KeyFrameCaptureReceiver sceneless(Base("sceneless"), {32, 32}, 48000, 100000, nullptr);
    EXPECT_TRUE(sceneless.IsFrameNeeded());
}

TEST_F(KeyFrameCaptureReceiverTest, PicturesKeepTheirTopAtTheTop)
{
    const std::string base = Base("orientation");
    {
        KeyFrameCaptureReceiver video(base, {64, 64}, 48000, 100000, nullptr);
        // Raster rows run bottom up: the first 16 rows are the picture's bottom (blue), the rest red.
        video.PushFrame(Picture({64, 64}, {230, 20, 20}, {20, 20, 230}, 16));
    }
    const std::string rgb = RunCommand("ffmpeg -v error -i '" + base + ".mp4' -map 0:v -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), size_t(64 * 64 * 3));
    auto at = [&](int row, int channel) { return int(uint8_t(rgb[size_t(row * 64 + 32) * 3 + size_t(channel)])); };
    EXPECT_GT(at(2, 0), 180);  // top row red
    EXPECT_LT(at(2, 2), 70);
    EXPECT_GT(at(61, 2), 180); // bottom row blue
    EXPECT_LT(at(61, 0), 70);
}

// The pixel converter loads whole groups of pixels at a time and so reads a little past the end of each row it
// is given. A frame whose last row ends where readable memory ends is written all the same, whatever its width
// (a multiple of the group or not) and size (a raster of a megabyte or more is a mapping of its own). Each
// case runs in a child process, so that a read past the end shows as that case's death.
TEST_F(KeyFrameCaptureReceiverTest, AFrameEndingWhereReadableMemoryEndsIsWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        Raster::DataType type;
        glm::ivec2 size;
    };
    const Case cases[] = {
        {Raster::RGB8, {1280, 720}}, {Raster::RGB8, {100, 60}}, {Raster::RGB8, {36, 20}},
        {Raster::RGBA8, {1024, 768}}, {Raster::RGBA8, {100, 60}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE((c.type == Raster::RGB8 ? "RGB8 " : "RGBA8 ") + std::to_string(c.size.x) + " x " +
                     std::to_string(c.size.y));
        const auto writeOneFrame = [&] {
            const std::string base = Base("edge" + std::to_string(n));
            bool valid = false, finished = false;
            {
                const Raster frame = PictureBeforeUnreadablePage(c.type, c.size);
                valid = frame.Valid();
                KeyFrameCaptureReceiver video(base, {64, 48}, 48000, 100000, nullptr);
                video.PushFrame(frame);
                finished = video.Finish();
            }
            std::fprintf(stderr, "valid %d finished %d frames %d\n", int(valid), int(finished),
                         VideoFrames(base + ".mp4"));
            std::fflush(stderr);
            LeaveDeathTest();
        };
        EXPECT_EXIT(writeOneFrame(), ::testing::ExitedWithCode(0), "valid 1 finished 1 frames 1");
        ++n;
    }
}

TEST_F(KeyFrameCaptureReceiverTest, ToneComesBackAtItsPitchAndLength)
{
    struct Case
    {
        int rate;
        double frequency;
    };
    for (const Case c : {Case{48000, 440.0}, Case{12000, 1000.0}})
    {
        SCOPED_TRACE(c.rate);
        const std::string base = Base("tone" + std::to_string(c.rate));
        {
            KeyFrameCaptureReceiver video(base, {32, 32}, c.rate, 100000, nullptr);
            // Two seconds of tone in the engine's 1,354-sample blocks, with a frame now and then.
            std::vector<int16_t> tone(size_t(c.rate) * 2);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * c.frequency * double(i) / c.rate)));
            for (size_t at = 0; at < tone.size(); at += 1354)
            {
                const size_t n = std::min<size_t>(1354, tone.size() - at);
                video.PushAudioBuffer(reinterpret_cast<const uint8_t*>(tone.data() + at), int(n * 2));
                if (at % (1354 * 4) == 0)
                    video.PushFrame(Picture({32, 32}, {50, 60, 70}));
            }
        }
        EXPECT_EQ(Streams(base + ".mp4"), "video:h264,audio:aac");
        const std::string pcm = RunCommand("ffmpeg -v error -i '" + base + ".mp4' -map 0:a -f s16le -ac 1 -");
        std::vector<int16_t> samples(pcm.size() / 2);
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
        // Whole encoder frames only: two seconds less the last partial frame, give or take the codec's priming.
        EXPECT_NEAR(double(samples.size()) / c.rate, 2.0, 0.1);
        // Rising zero crossings over the middle second give the pitch.
        int crossings = 0;
        for (size_t i = size_t(c.rate / 2) + 1; i < size_t(c.rate * 3 / 2) && i < samples.size(); ++i)
            crossings += samples[i - 1] < 0 && samples[i] >= 0;
        EXPECT_NEAR(crossings, c.frequency, c.frequency * 0.01);
        double sum = 0;
        for (size_t i = size_t(c.rate / 2); i < size_t(c.rate * 3 / 2) && i < samples.size(); ++i)
            sum += std::abs(double(samples[i]));
        EXPECT_NEAR(sum / c.rate, 12000.0 * 2.0 / M_PI, 800.0); // mean |x| of a sine
    }
}

TEST_F(KeyFrameCaptureReceiverTest, BadSetUpEndsTheCaptureAtOnce)
{
    struct Case
    {
        const char* name;
        glm::tvec2<int> size;
        int rate;
    };
    const Case cases[] = {{"odd", {33, 32}, 48000}, {"empty", {0, 0}, 48000}, {"noRate", {32, 32}, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyFrameCaptureReceiver video(Base(c.name), c.size, c.rate, 100000, nullptr);
        EXPECT_TRUE(video.HasFailed());
        EXPECT_TRUE(video.IsDone());
        EXPECT_FALSE(video.IsFrameNeeded());
        video.PushFrame(Picture({32, 32}, {1, 2, 3}));
        EXPECT_FALSE(video.Finish());
        EXPECT_FALSE(fs::exists(Base(c.name) + ".mp4"));
    }
    // A folder the file cannot be made in.
    const fs::path blocker = folder.Path() / "blocker";
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
    KeyFrameCaptureReceiver video((blocker / "x").string(), {32, 32}, 48000, 100000, nullptr);
    EXPECT_TRUE(video.IsDone());
    EXPECT_FALSE(video.Finish());
    EXPECT_TRUE(fs::is_regular_file(blocker));
}

TEST_F(KeyFrameCaptureReceiverTest, FullDiskEndsTheCaptureAndLeavesNoFile)
{
    const std::string base = Base("full");
    fs::create_directories(fs::path(base).parent_path());
    TestSupport::RunWithFileSizeLimit(200 * 1024, [&] {
        KeyFrameCaptureReceiver video(base, {256, 256}, 48000, 60000, nullptr);
        ASSERT_FALSE(video.HasFailed());
        // Noise does not compress: the file passes the limit within a few dozen frames.
        uint32_t seed = 12345;
        int pushed = 0;
        while (!video.IsDone() && pushed < 600)
        {
            Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(256, 256, 1));
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256 * 3; ++x)
                    frame.GetScanLinePtr(y, 0)[x] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
            video.PushFrame(frame);
            ++pushed;
        }
        EXPECT_LT(pushed, 600);
        EXPECT_TRUE(video.HasFailed());
        EXPECT_FALSE(video.Finish());
        EXPECT_FALSE(fs::exists(base + ".mp4"));
    });
    EXPECT_FALSE(fs::exists(base + ".mp4"));
}

} // namespace

// The video libraries are loaded with the first video written, not with the engine, so a process that writes or
// reads none never maps them. Checked in a fresh run of this program (the death test's), where no earlier test
// of the same run can have loaded them.
TEST_F(KeyFrameCaptureReceiverTest, TheVideoLibrariesLoadWithTheFirstVideo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto writeOneVideo = [this] {
        const char* const libraries[] = {"libavcodec.so", "libavformat.so", "libavutil.so", "libswscale.so"};
        std::string before, after;
        for (const char* library : libraries)
            before += KeyFrameCaptureLibraryMapped(library) ? std::string(library) + " " : "";
        const std::string base = Base("lazy");
        {
            KeyFrameCaptureReceiver video(base, {32, 32}, 48000, 100000, nullptr);
            video.PushFrame(Picture({32, 32}, {200, 100, 50}));
        }
        for (const char* library : libraries)
            after += KeyFrameCaptureLibraryMapped(library) ? "" : std::string(library) + " ";
        std::fprintf(stderr, "mapped before: [%s] missing after: [%s] frames: %d\n", before.c_str(), after.c_str(),
                     VideoFrames(base + ".mp4"));
        std::fflush(stderr);
        LeaveDeathTest();
    };
    EXPECT_EXIT(writeOneVideo(), ::testing::ExitedWithCode(0), "mapped before: \\[\\] missing after: \\[\\] frames: 1");
}
