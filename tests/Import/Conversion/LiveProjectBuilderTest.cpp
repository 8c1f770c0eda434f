// LiveProjectBuilder: folder scans fed by TIFF files (some written by another process while the builder
// runs), dropped frames, the main header, pushed frames, and a builder process killed in the middle of a group.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "Import/Conversion/LiveFolderScan.h"
#include "Import/Conversion/LiveProjectBuilder.h"
#include "Volumes/TIFFWriter.h"
#include "GrowingProjectSupport.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Framework/TaskManager/TaskManager.h"

// Feeds acquisition files or in-memory frames to a builder and compares the resulting project,
// block by block, with volumes computed from a test pattern that depends on the frame number.
// Files enter the folder through PutTiff or from a child process, and Pump then alternates builder
// scans with task completions on the test's thread until a condition holds. Results are read
// through project handles, while the header and the committed frame count are also read straight
// from the file's bytes. A time point can become visible before the builder's task has ended, so
// checks of what comes after it need a wait for the tasks.
extern char** environ;

namespace
{
using namespace GrowingTest;
namespace fs = boost::filesystem;

// A small image of one block: 24 x 16 x 4 voxels of 8 bits.
constexpr glm::ivec3 k_small(24, 16, 4);

// The voxels of acquisition file `frame`: the test pattern of that frame, one 8-bit channel.
Raster FrameImage(glm::ivec3 size, int frame)
{
    Raster image = Raster::ConstructEmpty(Raster::R8, size);
    // The pattern depends on the frame number, so a block read back later can be traced to the
    // file it came from.
    FillPattern(image, glm::ivec3(0), frame);
    return image;
}

// Renders the TIFF in the scratch folder, outside the acquisition folder, and returns its bytes. A
// child process can then write them with plain system calls at its own pace, without running the
// TIFF writer.
std::vector<uint8_t> TiffBytes(const fs::path& scratch, glm::ivec3 size, int frame)
{
    const fs::path path = scratch / ("render-" + std::to_string(frame) + ".bin");
    Raster image = FrameImage(size, frame);
    EXPECT_EQ(WriteTiffStack(image.m_data.get(), size.x, size.y, size.z, 1, 1, 1, path.wstring()), k_tiffWritten);
    std::ifstream in(path.string(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return bytes;
}

// Written complete under a name the builder ignores, then renamed into place.
void PutTiff(const fs::path& folder, const std::string& name, glm::ivec3 size, int frame)
{
    // "a.tif" is written as "a.tif.part", whose extension is ".part". Both names lie in the same
    // folder, so the rename stays on one file system and the final name appears with the complete
    // content behind it.
    const fs::path part = folder / (name + ".part");
    Raster image = FrameImage(size, frame);
    // A failed assertion returns from this helper only: the rename is skipped and the calling test
    // goes on without the file.
    ASSERT_EQ(WriteTiffStack(image.m_data.get(), size.x, size.y, size.z, 1, 1, 1, part.wstring()), k_tiffWritten);
    fs::rename(part, folder / name);
}

// The frame loop of a viewer: the builder's scan, then the global pool's completions.
template <class Done>
bool Pump(LiveProjectBuilder& builder, Done done, int rounds = 20000)
{
    // The condition is tested after both updates, so it sees the effects of the current round.
    // Each failed round sleeps 1 ms, so the default 20000 rounds give the workers at least 20
    // seconds before false is returned.
    for (int i = 0; i < rounds; ++i)
    {
        builder.Update();
        TaskManager::GetInstance()->Update();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void PumpRounds(LiveProjectBuilder& builder, int rounds)
{
    // The condition is never true, so all rounds run and the false result is expected. Tests use
    // this to show that nothing more happens: 30 rounds are at least 30 ms of further scans.
    Pump(builder, [] { return false; }, rounds);
}

std::array<int32_t, 7> MainHeaderOnDisk(const fs::path& file)
{
    // Seven 32-bit values from byte 8, 28 bytes in all. The first three are compared with the
    // block size and the one at index 3 with the frame count. The array starts as zeros, which
    // remain if the file cannot be opened.
    std::array<int32_t, 7> header{};
    std::ifstream in(file.string(), std::ios::binary);
    in.seekg(8);
    in.read(reinterpret_cast<char*>(header.data()), sizeof header);
    return header;
}

int32_t CommittedFramesOnDisk(const fs::path& file)
{
    // Stays -1 when the file cannot be opened, so a failed read differs from a file with 0
    // committed frames.
    int32_t frames = -1;
    std::ifstream in(file.string(), std::ios::binary);
    in.seekg(64);
    in.read(reinterpret_cast<char*>(&frames), sizeof frames);
    return frames;
}

struct LiveFolderProject
{
    explicit LiveFolderProject(int filesPerImage, bool setFolder = true)
    {
        live = scratch.Path() / "acquisition";
        fs::create_directories(live);
        project = ProjectIO::CreateProject(scratch.Path(), "live", false);
        if (setFolder)
            project.SetLiveAcquisitionDirectory(live.string());
        // 0 skips the setter and leaves the key absent, while a negative count is still stored, so
        // the two cases can be tested apart.
        if (filesPerImage != 0)
            project.SetLiveFilesPerImage(filesPerImage);
    }
    // Declared before the project so that it is destroyed after it: the project handle goes first,
    // then the folder its file lies in.
    ScratchFolder scratch;
    fs::path live;
    ProjectIO::Project project;
};

// Component `channel` of the voxels of a time point's only block: the pattern of `frame`.
void ExpectChannelIsFrame(const Raster& block, int channel, int frame, glm::ivec3 image)
{
    // Returns from the helper on an invalid block, before any voxel of it is read.
    ASSERT_TRUE(block.Valid());
    int mismatches = 0;
    for (int z = 0; z < image.z; ++z)
        for (int y = 0; y < image.y; ++y)
            for (int x = 0; x < image.x && mismatches < 3; ++x)
                if (ConversionTest::Component(block, x, y, z, channel) != ConversionTest::PatternValue(x, y, z, frame, 0))
                {
                    ++mismatches;
                    ADD_FAILURE() << "channel " << channel << " at (" << x << ", " << y << ", " << z
                                  << ") is not frame " << frame;
                }
}

// [SECTION] settings and header

struct Settings
{
    const char* name;
    int filesPerImage; // 0: key absent
    bool folder;
};

class LiveSettings : public testing::TestWithParam<Settings>
{
};

TEST_P(LiveSettings, WithoutAPositiveFileCountOrAFolderNothingIsScanned)
{
    const Settings settings = GetParam();
    LiveFolderProject live(settings.filesPerImage, settings.folder);
    // Two readable files are waiting, so the settings alone must keep the frame count at 0.
    PutTiff(live.live, "a.tif", k_small, 0);
    PutTiff(live.live, "b.tif", k_small, 1);
    LiveProjectBuilder builder(live.project);
    PumpRounds(builder, 30);
    EXPECT_EQ(live.project.GetFrameCount(), 0);
    EXPECT_EQ(live.project.GetBlockSize(), glm::ivec3(0));
    // -1 means that no conversion has ended yet, which is why other tests poll for a value of at
    // least 0.
    EXPECT_EQ(builder.GetLastFrameSeconds(), -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveSettings,
                         testing::Values(Settings{"FileCountAbsent", 0, true}, Settings{"FileCountNegative", -2, true},
                                         Settings{"FolderEmpty", 1, false}),
                         [](const testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

TEST(LiveHeader, APendingHeaderIsRewrittenThenFixedByTheFirstImageWithTheBlockRule)
{
    LiveFolderProject live(1);
    const fs::path file = live.project.GetPathToTsjFile();
    LiveProjectBuilder builder(live.project);
    // The project has no frames, so creating the builder must leave all seven values at zero.
    EXPECT_EQ(MainHeaderOnDisk(file), (std::array<int32_t, 7>{0, 0, 0, 0, 0, 0, 0}));

    // No geometry yet: pushed frames are refused, and their bytes are released at once.
    std::vector<uint8_t> bytes(64, 1);
    LiveProjectBuilder::DataFrame frame;
    frame.data = bytes.data();
    frame.dataSize = {4, 4, 4};
    frame.channels = {0};
    std::atomic<bool> consumed{false};
    // A refused frame also sets the flag. A caller that waits for it before reusing its buffer
    // would otherwise wait forever.
    EXPECT_FALSE(builder.AddDataFrame(frame, &consumed));
    EXPECT_TRUE(consumed.load());

    // 30 x 18 x 5 voxels: one block, each edge raised to a multiple of 4.
    PutTiff(live.live, "first.tif", {30, 18, 5}, 3);
    // The frame count grows with the root; the conversion has ended once its duration is known.
    ASSERT_TRUE(Pump(builder, [&] { return builder.GetLastFrameSeconds() >= 0.0f; }));
    EXPECT_EQ(live.project.GetFrameCount(), 1);
    // The image edges 30, 18 and 5 become 32, 20 and 8, and the fourth value is the frame count of
    // 1.
    EXPECT_EQ(MainHeaderOnDisk(file), (std::array<int32_t, 7>{32, 20, 8, 1, 0, 1, 0}));
    ExpectChannelIsFrame(ReadBlock(live.project, 0, 0), 0, 3, {30, 18, 5});
    EXPECT_EQ(CommittedFramesOnDisk(file), 1);
}

// [SECTION] folder mode

TEST(LiveFolder, TwoFilesPerImageGrowGroupByGroupAndAnUnpairedFileWaits)
{
    LiveFolderProject live(2);
    LiveProjectBuilder builder(live.project);
    const char* names[] = {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"};
    for (int i = 0; i < 5; ++i)
        PutTiff(live.live, names[i], k_small, i);
    // Files a and b form time point 0, c and d time point 1, and e has no partner. Both groups are
    // in the folder before the first scan, yet both are converted and none is dropped.
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 2; }));
    PumpRounds(builder, 30);
    EXPECT_EQ(live.project.GetFrameCount(), 2);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 0);
    EXPECT_EQ(live.project.GetChannelCount(), ProjectIO::TwoChannels);
    for (int t = 0; t < 2; ++t)
    {
        const Raster block = ReadBlock(live.project, t, 0);
        // The place in the group gives the channel: time point 1 holds file 2 (c.tif) in channel 0
        // and file 3 (d.tif) in channel 1.
        ExpectChannelIsFrame(block, 0, 2 * t, k_small);
        ExpectChannelIsFrame(block, 1, 2 * t + 1, k_small);
    }
}

TEST(LiveFolder, GroupsThatFellBehindBecomeRepeatsAndOnlyTheNewestIsConverted)
{
    LiveFolderProject live(1);
    LiveProjectBuilder builder(live.project);
    PutTiff(live.live, "a.tif", k_small, 0);
    // Time point 0 has to exist first, as it is the one the later repeats refer to.
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 1; }));

    TestSupport::LogLines log;
    // Creates b.tif to f.tif with no scan in between, so the next scans find five complete groups
    // waiting.
    for (int i = 1; i < 6; ++i)
        PutTiff(live.live, std::string(1, char('a' + i)) + ".tif", k_small, i);
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 6; }));
    // Files 1 to 4 become repeats and file 5 is converted, which gives six time points with four
    // drops.
    EXPECT_EQ(builder.GetDroppedFramesCount(), 4);
    // A repeat stores no voxels of its own: its block offsets are those of time point 0.
    const std::vector<uint64_t> first = Offsets(live.project, 0);
    for (int t = 1; t <= 4; ++t)
        EXPECT_EQ(Offsets(live.project, t), first) << "time point " << t;
    // Each time point has one block here, so block 4 is the block of time point 4, the last
    // repeat.
    EXPECT_TRUE(log.Contains("Offset for block 4 set to " + std::to_string(first[0]) + "."));
    ExpectChannelIsFrame(ReadBlock(live.project, 5, 0), 0, 5, k_small);
    ExpectChannelIsFrame(ReadBlock(live.project, 3, 0), 0, 0, k_small);

    const fs::path file = live.project.GetPathToTsjFile();
    // The frame count rises before the newest time point's blocks are written: let the builder's task end.
    TaskManager::GetInstance()->WaitAll();
    // The tasks have ended, but their completions still have to run on this thread before the
    // project is waited for and its file is examined.
    TaskManager::GetInstance()->Update();
    live.project.Wait();
    // The count is stored twice, in the main header and at byte 64, and both places must agree
    // once everything is written.
    EXPECT_EQ(MainHeaderOnDisk(file)[3], 6);
    EXPECT_EQ(CommittedFramesOnDisk(file), 6);
    live.project.Close();
    // Reading through a new handle shows that the repeats are in the file and not just in the
    // first handle's memory.
    ProjectIO::Project reopened = ProjectIO::OpenProject(file);
    EXPECT_EQ(reopened.GetFrameCount(), 6);
    ExpectChannelIsFrame(ReadBlock(reopened, 4, 0), 0, 0, k_small);
}

TEST(LiveFolder, ExtensionsAreComparedInLowerCaseAndOtherFilesAreIgnored)
{
    LiveFolderProject live(1);
    LiveProjectBuilder builder(live.project);
    PutTiff(live.live, "a.TIF", k_small, 0);
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 1; }));
    // This file and c.tif.bak hold valid TIFF data, so only their names can keep them out. Their
    // frame numbers 7 and 8 would show up in the voxels if they were taken.
    PutTiff(live.live, "notes.txt", k_small, 7);
    PutTiff(live.live, "b.Tiff", k_small, 1);
    PutTiff(live.live, "c.tif.bak", k_small, 8);
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 2; }));
    PumpRounds(builder, 30);
    EXPECT_EQ(live.project.GetFrameCount(), 2);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 0);
    ExpectChannelIsFrame(ReadBlock(live.project, 1, 0), 0, 1, k_small);
}

TEST(LiveFolder, AnImageThatCannotBeReadBecomesARepeatInsteadOfBlockingTheFolder)
{
    LiveFolderProject live(1);
    LiveProjectBuilder builder(live.project);
    PutTiff(live.live, "a.tif", k_small, 0);
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 1; }));
    {
        // The inner scope closes the stream before the scans start. The file must count as
        // finished, so that its content and not an open writer is what the builder meets.
        std::ofstream broken((live.live / "b.tif").string(), std::ios::binary);
        broken << "not an image at all";
    }
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 2; }));
    // The repeat is made, committed and then counted on the builder's task: let it end.
    TaskManager::GetInstance()->WaitAll();
    EXPECT_EQ(builder.GetDroppedFramesCount(), 1);
    EXPECT_EQ(Offsets(live.project, 1), Offsets(live.project, 0));
    // A good file after the broken one is converted as usual, so the failure does not stay in the
    // builder's state.
    PutTiff(live.live, "c.tif", k_small, 2);
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 3; }));
    ExpectChannelIsFrame(ReadBlock(live.project, 2, 0), 0, 2, k_small);
}

TEST(LiveFolderScan, CreationTimeTiesAreOrderedByName)
{
    using LiveFolderScan::Entry;
    // Times compare by their first part, then by the second: (4, 999) comes before (5, 0), and (5,
    // 1) after it.
    std::vector<Entry> entries = {
        {"d.tif", std::make_pair(int64_t(5), 0u)}, {"c.tif", std::nullopt},
        {"b.tif", std::make_pair(int64_t(5), 0u)}, {"z.tif", std::make_pair(int64_t(4), 999u)},
        {"a.tif", std::nullopt},                    {"a2.tif", std::make_pair(int64_t(5), 1u)},
    };
    LiveFolderScan::OrderByCreation(entries);
    std::vector<std::string> names;
    for (const Entry& entry : entries)
        names.push_back(entry.name);
    // b.tif and d.tif share a time and are ordered by name. a2.tif follows them in spite of its
    // name because its time is later, and the entries without a time come last, again by name.
    EXPECT_EQ(names, (std::vector<std::string>{"z.tif", "b.tif", "d.tif", "a2.tif", "a.tif", "c.tif"}));
}

// A child process that writes the whole file, keeps it open until told, then closes it and ends.
struct HoldingWriter
{
    HoldingWriter(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        // The pipe is the release signal: the child blocks on reading it and so keeps the file
        // open until the parent writes one byte.
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Built before the fork so that the child has nothing to allocate and can go straight to
        // system calls.
        const std::string name = path.string();
        pid = ::fork();
        // The child leaves through _exit on every path, so it does not run the parent's
        // destructors, exit handlers or remaining tests. The exit code tells a failed write (1)
        // from a lost release signal (2).
        if (pid == 0)
        {
            ::close(fds[1]);
            const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                ::_exit(1);
            char go = 0;
            // If the parent ends without releasing, the read returns 0 and the child exits. This
            // depends on the child having closed its own copy of the write end, which would
            // otherwise keep the pipe open.
            if (::read(fds[0], &go, 1) != 1)
                ::_exit(2);
            ::close(fd);
            ::_exit(0);
        }
        ::close(fds[0]);
        release = fds[1];
        // Opened and written once the size is complete.
        for (int i = 0; i < 5000 && !(fs::exists(path) && fs::file_size(path) == bytes.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Returns once the child has been waited for, so by then its descriptor is closed. The raw
    // wait status is 0 only if the child exited normally with code 0.
    int Release()
    {
        char go = 1;
        EXPECT_EQ(::write(release, &go, 1), 1);
        ::close(release);
        int status = -1;
        ::waitpid(pid, &status, 0);
        return status;
    }
    pid_t pid = -1;
    int release = -1;
};

TEST(LiveFolder, AFileHeldOpenForWritingByAnotherProcessIsNeverTaken)
{
    LiveFolderProject live(1);
    LiveProjectBuilder builder(live.project);
    const fs::path path = live.live / "held.tif";
    HoldingWriter writer(path, TiffBytes(live.scratch.Path(), k_small, 4));
    EXPECT_EQ(LiveFolderScan::QueryWriteState(path.string()), LiveFolderScan::WriteState::OpenForWriting);
    // Complete and of a steady size, but still open: many scans take nothing.
    PumpRounds(builder, 50);
    EXPECT_EQ(live.project.GetFrameCount(), 0);
    EXPECT_EQ(writer.Release(), 0);
    EXPECT_EQ(LiveFolderScan::QueryWriteState(path.string()), LiveFolderScan::WriteState::Closed);
    // The file has not been touched since it was written. Closing it is enough for the next scans
    // to take it.
    ASSERT_TRUE(Pump(builder, [&] { return live.project.GetFrameCount() == 1; }));
    ExpectChannelIsFrame(ReadBlock(live.project, 0, 0), 0, 4, k_small);
    EXPECT_EQ(LiveFolderScan::QueryWriteState((live.live / "missing.tif").string()),
              LiveFolderScan::WriteState::Missing);
}

// A writer process drops `frames` images of two files each into the folder, every file written in several
// pieces with pauses while it is open, while the builder scans and a reader reads every time point there is.
TEST(LiveWriterProcess, GrowsGroupByGroupCountsDropsAndNeverTakesAFileBeingWritten)
{
    constexpr int k_frames = 8;
    constexpr glm::ivec3 k_image(32, 32, 8);
    LiveFolderProject live(2);
    // All contents and paths are prepared before the fork. Fork copies only the calling thread, so
    // a lock held by another thread would stay locked in the child, and an allocation there could
    // hang.
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::string> paths;
    for (int i = 0; i < 2 * k_frames; ++i)
    {
        files.push_back(TiffBytes(live.scratch.Path(), k_image, i));
        char name[32];
        // File 5 becomes "frame002_c1.tif", so the order of the names is the order in which the
        // files are written.
        std::snprintf(name, sizeof name, "frame%03d_c%d.tif", i / 2, i % 2);
        paths.push_back((live.live / name).string());
    }
    LiveProjectBuilder builder(live.project);
    TestSupport::LogLines log;

    const pid_t writer = ::fork();
    if (writer == 0)
    {
        // A pause of 3 ms after each piece and of 15 ms after each pair leaves time for scans
        // while a file is half written and while a pair is incomplete.
        const timespec piece{0, 3'000'000};
        const timespec period{0, 15'000'000};
        for (size_t i = 0; i < files.size(); ++i)
        {
            const int fd = ::open(paths[i].c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0)
                ::_exit(1);
            // The added 1 limits a file to four pieces: 8200 bytes give a step of 2051 and pieces
            // of 2051, 2051, 2051 and 2047 bytes.
            const size_t step = files[i].size() / 4 + 1;
            for (size_t at = 0; at < files[i].size(); at += step)
            {
                const size_t count = std::min(step, files[i].size() - at);
                if (::write(fd, files[i].data() + at, count) != ssize_t(count))
                    ::_exit(2);
                ::nanosleep(&piece, nullptr);
            }
            ::close(fd);
            if (i % 2 == 1)
                ::nanosleep(&period, nullptr);
        }
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);

    // Every time point the reader finds holds one whole frame: one file for channel 0, the next for channel 1.
    std::vector<Raster> images;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    ProjectIO::Project readerHandle;
    std::thread reader;
    auto startReader = [&] {
        readerHandle = ProjectIO::OpenProject(live.project.GetPathToTsjFile());
        reader = std::thread([&] {
            while (!stop.load())
            {
                // Taken once per pass. Time points added during the pass are read in the next one.
                const int frames = readerHandle.GetFrameCount();
                for (int t = 0; t < frames; ++t)
                {
                    const Raster block = ReadBlock(readerHandle, t, 0, t % 2 == 0);
                    ++reads;
                    bool whole = false;
                    // Compared with the images of all frames, as a time point may be a repeat of
                    // an earlier one. A block that mixes two frames or holds part of one matches
                    // none of them.
                    for (const Raster& image : images)
                        whole = whole || SameBytes(block, image);
                    if (!whole)
                        ++bad;
                }
            }
        });
    };

    int status = -1;
    bool exited = false;
    const bool grown = Pump(builder, [&] {
        // Starts the reader once, in the first round that sees a time point, because the block
        // size is needed to build the expected blocks.
        if (!reader.joinable() && live.project.GetFrameCount() > 0)
        {
            // The geometry is known now: the image of each frame as its block stores it.
            for (int f = 0; f < k_frames; ++f)
            {
                Raster block = Raster::ConstructEmpty(Raster::RG8, live.project.GetBlockSize());
                Raster pair = Raster::Combine(FrameImage(k_image, 2 * f), FrameImage(k_image, 2 * f + 1));
                block.Place(pair, glm::ivec3(0));
                images.push_back(block);
            }
            startReader();
        }
        // WNOHANG lets the scans go on while the writer runs. The flag stops further calls after
        // the child has been collected, since its process id is no longer valid then.
        if (!exited && ::waitpid(writer, &status, WNOHANG) == writer)
            exited = true;
        return exited && live.project.GetFrameCount() == k_frames;
    }, 60000);
    // The reader is stopped and joined before the first ASSERT below. Returning from the test with
    // a joinable thread would end the whole process.
    stop = true;
    if (reader.joinable())
        reader.join();
    // Still running only when the pump gave up. The writer is then killed and collected so that it
    // does not outlive the test.
    if (!exited)
    {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
    }
    ASSERT_TRUE(grown) << "time points: " << live.project.GetFrameCount();
    EXPECT_EQ(status, 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_FALSE(log.Contains("was not added")) << log.Text();

    int repeats = 0;
    for (int t = 0; t < k_frames; ++t)
    {
        const Raster block = ReadBlock(live.project, t, 0);
        // A time point counts as a repeat if it equals its predecessor and differs from its own
        // image. If frame 3 was dropped, time point 3 equals time point 2 and not images[3]. Any
        // other time point must hold its own image.
        if (t > 0 && SameBytes(block, ReadBlock(live.project, t - 1, 0)) && !SameBytes(block, images[size_t(t)]))
            ++repeats;
        else
            EXPECT_TRUE(SameBytes(block, images[size_t(t)])) << "time point " << t;
    }
    EXPECT_EQ(builder.GetDroppedFramesCount(), repeats);
    // No newer group exists to replace the last one, so it must have been converted.
    EXPECT_TRUE(SameBytes(ReadBlock(live.project, k_frames - 1, 0), images.back()));
}

// [SECTION] push mode

class LivePush : public testing::Test
{
protected:
    // 64 x 64 x 8 voxels, two 16-bit channels, blocks of 32 x 32 x 4: one level below the root.
    static constexpr glm::ivec3 k_image{64, 64, 8};
    static constexpr glm::ivec3 k_block{32, 32, 4};

    void SetUp() override
    {
        SyntheticSource::Options options;
        options.type = Raster::RG16;
        options.size = k_image;
        project = Convert(scratch.Path(), "push", options, 32 * 32 * 4);
        // A fatal failure in SetUp skips the test body, so the tests can rely on this geometry: 2
        // x 2 x 2 finest blocks under one root.
        ASSERT_EQ(project.GetBlockSize(), k_block);
        ASSERT_EQ(project.GetPyramidHeight(), 1);
    }

    // The whole finest level of time point 0 as converted.
    Raster Before() const
    {
        // Computed from the pattern and not read from the project, so that the expected volume
        // does not depend on the code under test.
        Raster volume = Raster::ConstructEmpty(Raster::RG16, k_image);
        FillPattern(volume, glm::ivec3(0), 0);
        return volume;
    }

    ScratchFolder scratch;
    ProjectIO::Project project;
};

struct Push
{
    const char* name;
    std::vector<int> channels;
};

class LivePushChannels : public LivePush, public testing::WithParamInterface<Push>
{
};

// The frame's rows hold 5 voxels of channels.size() 16-bit components, padded to a multiple of 4 bytes.
TEST_P(LivePushChannels, FramesLandAtTheirTransformAndTheCacheHookRunsOnTheMainThread)
{
    const Push push = GetParam();
    const glm::ivec3 size(5, 6, 2);
    const glm::ivec3 at(30, 12, 3); // across the x = 32 and z = 4 block faces
    const size_t m = push.channels.size();
    // With two channels a row has 20 bytes and needs no padding. With one it has 10 bytes and is
    // padded to 12.
    const size_t pitch = (size.x * 2 * m + 3) / 4 * 4;
    // 0xEE marks the padding, so reading it as voxels gives values that the comparison catches.
    std::vector<uint8_t> bytes(pitch * size.y * size.z, 0xEE);
    // Every component of the frame gets its own value: x + 7 y + 50 z is at most 89, less than the
    // 100 between channels. A swapped axis or channel therefore changes the result.
    auto value = [](int x, int y, int z, size_t i) { return uint16_t(1000 + 100 * i + x + 7 * y + 50 * z); };
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (size_t i = 0; i < m; ++i)
                {
                    const uint16_t v = value(x, y, z, i);
                    std::memcpy(&bytes[pitch * (z * size.y + y) + (x * m + i) * 2], &v, 2);
                }

    Raster after = Before();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                // A channel the frame does not name is expected to become 0 inside the frame's
                // box, not to keep its old value. "SecondOnly" covers this.
                uint16_t voxel[2] = {0, 0};
                for (size_t i = 0; i < m; ++i)
                    voxel[push.channels[i]] = value(x, y, z, i);
                std::memcpy(after.GetScanLinePtr(at.y + y, at.z + z) + (at.x + x) * 4, voxel, 4);
            }
    const std::vector<Raster> beforeTree = TreeOf(Before(), k_block, 1);
    const std::vector<Raster> afterTree = TreeOf(after, k_block, 1);
    LoopingReader::Allowed allowed;
    // While the frame is merged, a reader may see each block of the tree as it was or as it will
    // be, and nothing in between.
    for (int path = 0; path < NodesPerFrame(1); ++path)
        allowed[{0, path}] = {beforeTree[size_t(path)], afterTree[size_t(path)]};
    LoopingReader reader(ProjectIO::OpenProject(project.GetPathToTsjFile()), allowed);

    LiveProjectBuilder builder(project);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> clears{0};
    bool clearedOnMainThread = false;
    builder.SetClearCacheHook([&] {
        // Set before the counter is raised, so a loop that sees the counter at 1 also sees this
        // result.
        clearedOnMainThread = std::this_thread::get_id() == mainThread;
        ++clears;
    });
    LiveProjectBuilder::DataFrame frame;
    frame.data = bytes.data();
    frame.dataSize = size;
    frame.timepointIndex = 0;
    frame.channels = push.channels;
    frame.transformation = glm::translate(glm::mat4(1.0f), glm::vec3(at));
    std::atomic<bool> consumed{false};
    // The frame carries a pointer to the caller's bytes, so the buffer has to live until the flag
    // is set. Here it lasts to the end of the test.
    ASSERT_TRUE(builder.AddDataFrame(frame, &consumed));
    ASSERT_TRUE(Pump(builder, [&] { return clears.load() == 1; }));
    // The reader has to end before its list of failures is examined.
    reader.Stop();
    EXPECT_TRUE(consumed.load());
    EXPECT_TRUE(clearedOnMainThread);
    EXPECT_GE(builder.GetLastFrameSeconds(), 0.0f);
    EXPECT_EQ(reader.Failures(), std::vector<std::string>());
    // Covers the whole tree: the blocks the frame touches, the root computed from them and the
    // blocks that must stay as they were.
    for (int path = 0; path < NodesPerFrame(1); ++path)
        EXPECT_TRUE(SameBytes(ReadBlock(project, 0, path), afterTree[size_t(path)])) << "block " << path;
}

INSTANTIATE_TEST_SUITE_P(Channels, LivePushChannels,
                         testing::Values(Push{"BothInOrder", {0, 1}}, Push{"Swapped", {1, 0}},
                                         Push{"SecondOnly", {1}}),
                         [](const testing::TestParamInfo<Push>& info) { return std::string(info.param.name); });

TEST_F(LivePush, FramesNamingAChannelOutsideTheProjectOrEmptyAreRefusedBeforeAnyCopy)
{
    LiveProjectBuilder builder(project);
    std::vector<uint8_t> bytes(4096, 1);
    const std::vector<uint64_t> offsets = Offsets(project, 0);
    struct Case
    {
        const char* name;
        std::vector<int> channels;
        const uint8_t* data;
        glm::ivec3 size;
        int timePoint;
    };
    // Each case departs from a valid frame in one respect, so a refusal points to that check. The
    // project's channels are 0 and 1, which makes 2 the first number out of range.
    const Case cases[] = {
        {"channel 2 of two", {0, 2}, bytes.data(), {4, 4, 1}, 0},
        {"negative channel", {-1}, bytes.data(), {4, 4, 1}, 0},
        {"no bytes", {0, 1}, nullptr, {4, 4, 1}, 0},
        {"empty size", {0, 1}, bytes.data(), {4, 0, 1}, 0},
        {"negative time point", {0, 1}, bytes.data(), {4, 4, 1}, -1},
    };
    for (const Case& c : cases)
    {
        LiveProjectBuilder::DataFrame frame;
        frame.data = c.data;
        frame.dataSize = c.size;
        frame.channels = c.channels;
        frame.timepointIndex = c.timePoint;
        std::atomic<bool> consumed{false};
        EXPECT_FALSE(builder.AddDataFrame(frame, &consumed)) << c.name;
        EXPECT_TRUE(consumed.load()) << c.name;
    }
    // Anything a refused frame might have started would have ended after these waits, so unchanged
    // offsets mean that nothing was written.
    TaskManager::GetInstance()->WaitAll();
    project.Wait();
    EXPECT_EQ(Offsets(project, 0), offsets);
}

// [SECTION] a builder process killed in the middle of a group

// Runs only as the child of LiveCrash: the builder's frame loop on the project named by the environment,
// until the parent kills it.
TEST(LiveCrashChild, Run)
{
    const char* path = std::getenv("TS_LIVE_CRASH_PROJECT");
    // An ordinary run of the test program also reaches this test, without the variable, and skips
    // it.
    if (!path)
        GTEST_SKIP() << "runs as the builder process of LiveCrash only";
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    LiveProjectBuilder builder(project);
    // Bounded, so that a child whose parent is gone ends by itself.
    PumpRounds(builder, 60000);
}

TEST(LiveCrash, AKilledBuilderProcessReopensWithEveryCommittedTimepoint)
{
    // With blocks of 16 x 16 x 4 this is 4 x 4 x 4 finest blocks and two levels above them.
    // Writing that many blocks per frame gives the parent time to catch a group half written.
    constexpr glm::ivec3 k_image(64, 64, 16);
    constexpr glm::ivec3 k_block(16, 16, 4);
    ScratchFolder scratch;
    const fs::path live = scratch.Path() / "acquisition";
    fs::create_directories(live);
    SyntheticSource::Options options;
    options.size = k_image;
    fs::path file;
    {
        // The inner scope writes the settings and closes the project before the child opens the
        // same file and reads them from it.
        ProjectIO::Project project = Convert(scratch.Path(), "crash", options, 16 * 16 * 4);
        ASSERT_EQ(project.GetBlockSize(), k_block);
        project.SetLiveAcquisitionDirectory(live.string());
        project.SetLiveFilesPerImage(1);
        file = project.GetPathToTsjFile();
        project.Close();
    }

    // The environment array holds pointers into this string and into the parent's own variables,
    // so the string must live until the child has been spawned.
    std::string variable = "TS_LIVE_CRASH_PROJECT=" + file.string();
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    // The child is this same test program, started anew with a filter for one test. Unlike after a
    // fork, it inherits no locks or half-finished work from the parent's threads.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LiveCrashChild.Run";
    char* arguments[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, environment.data()), 0);

    // Frames arrive faster than the child converts them, so it is nearly always inside a group: records
    // written after the last committed index, which then no longer ends the file.
    auto tailIsIndex = [&] {
        char tail[4] = {};
        std::ifstream in(file.string(), std::ios::binary);
        in.seekg(-4, std::ios::end);
        in.read(tail, 4);
        return std::string(tail, 4) == "INDX";
    };
    bool midGroup = false;
    // Starts at 1 because time point 0 was converted with pattern 0. The loop stops adding files
    // as soon as a group is caught half written, or after 200 files.
    for (int frame = 1; frame <= 200 && !midGroup; ++frame)
    {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.tif", frame);
        PutTiff(live, name, k_image, frame);
        for (int i = 0; i < 10 && !midGroup; ++i)
        {
            // At least three committed time points are required, so that the reopened project
            // holds frames added by the child and not just the converted one.
            midGroup = CommittedFramesOnDisk(file) >= 3 && !tailIsIndex();
            if (!midGroup)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(midGroup);
    // Shows that the kill ended the child. A child that had failed or finished earlier would have
    // exited normally.
    EXPECT_TRUE(WIFSIGNALED(status));

    // Read before the project is opened again, so the expected count is the one the killed process
    // left on disk.
    const int committed = CommittedFramesOnDisk(file);
    ASSERT_GE(committed, 3);
    ProjectIO::Project reopened = ProjectIO::OpenProject(file);
    ASSERT_EQ(reopened.GetStatus(), ProjectIO::PS_VALID);
    ASSERT_EQ(reopened.GetFrameCount(), committed);
    // Each committed time point is one whole tree: of a frame the child converted, or a repeat of one.
    int previousFrame = -1;
    for (int t = 0; t < committed; ++t)
    {
        const Raster leaf = ReadBlock(reopened, t, FirstLeaf(2));
        ASSERT_TRUE(leaf.Valid()) << "time point " << t;
        // Voxel (0, 0, 0) of frame f is 53 f mod 251, which names f.
        int frame = -1;
        // The first voxel identifies the frame because 251 is prime and the candidates stay below
        // it, so all their values differ. Frame 5, for example, gives 265 mod 251 = 14.
        for (int candidate = 0; candidate <= 200 && frame < 0; ++candidate)
            if (leaf.m_data.get()[0] == ConversionTest::PatternValue(0, 0, 0, candidate, 0))
                frame = candidate;
        ASSERT_GE(frame, 0) << "time point " << t;
        // Repeats keep the frame number and drops skip some, so the numbers may stand still or
        // jump ahead but must not go back.
        EXPECT_GE(frame, previousFrame) << "time point " << t;
        previousFrame = frame;
        // The first voxel only names the frame. The whole expected tree is then computed from it,
        // so a block left over from another frame at any level is found.
        const std::vector<Raster> tree = TreeOf(PatternVolume(Raster::R8, k_image, k_image, frame), k_block, 2);
        const std::vector<Raster> blocks = ReadTimepoint(reopened, t);
        for (int path = 0; path < NodesPerFrame(2); ++path)
            EXPECT_TRUE(SameBytes(blocks[size_t(path)], tree[size_t(path)])) << "time point " << t << " block " << path;
    }
}
}  // namespace
