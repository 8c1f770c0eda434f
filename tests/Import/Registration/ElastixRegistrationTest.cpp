// Registration through the real registration program on small synthetic volumes written as TIFF stacks: blobs
// shifted by known amounts are found within a voxel and brought back onto the first image, every written image
// spans the whole unsigned 16-bit range and reads back through the engine's own reader; refused calls start
// nothing; a missing or failing program, an unreadable result, a full disk and a kill mid-save leave the targets
// as they were.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Import/Registration/ElastixRegistration.h"
#include "Volumes/DataProvider.h"
#include "Volumes/Raster.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Volumes/TIFFWriter.h"
#include "Support/ChildProcess.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

constexpr int k_blobSide = 32;
const glm::vec3 k_blobCentre(14.0f, 15.0f, 16.0f);

// A bright Gaussian blob on a dim background, as 16-bit voxels, x fastest.
std::vector<uint16_t> BlobVoxels(const glm::vec3& centre, int side = k_blobSide)
{
    std::vector<uint16_t> voxels(size_t(side) * side * side);
    size_t i = 0;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x, ++i)
            {
                const float d2 = glm::dot(glm::vec3(x, y, z) - centre, glm::vec3(x, y, z) - centre);
                voxels[i] = uint16_t(100.0f + 3000.0f * std::exp(-d2 / (2.0f * 3.0f * 3.0f)));
            }
    return voxels;
}

// Writes the voxels as a 16-bit TIFF stack (rows padded to 4 bytes for the writer).
// sampleFormat: 1 unsigned, 2 signed (the voxels then hold two's-complement bit patterns).
void WriteRegistrationStack(const std::string& path, const std::vector<uint16_t>& voxels, int side = k_blobSide,
                            int sampleFormat = 1)
{
    const size_t rowBytes = (size_t(side) * 2 + 3) / 4 * 4;
    std::vector<uint8_t> rows(rowBytes * size_t(side) * size_t(side), 0);
    for (size_t row = 0; row < size_t(side) * size_t(side); ++row)
        std::memcpy(rows.data() + row * rowBytes, voxels.data() + row * size_t(side), size_t(side) * 2);
    ASSERT_EQ(WriteTiffStack(rows.data(), side, side, side, 2, 1, sampleFormat, fs::path(path).wstring()), k_tiffWritten)
        << path;
}

// The stack as the engine reads it back, x fastest; empty when it cannot be read.
std::vector<uint16_t> ReadRegistrationStack(const std::string& path, glm::ivec3& size)
{
    DataProvider source = ReaderRegistry::Get().Open(InputFileType::TIFF, {path}, false);
    size = source.Valid() ? glm::ivec3(source.GetSize()) : glm::ivec3(0);
    if (size.x < 1)
        return {};
    const Raster raster = source.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(size), 0);
    if (raster.GetDataType() != Raster::R16)
        return {};
    std::vector<uint16_t> voxels;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint16_t* row = reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z));
            voxels.insert(voxels.end(), row, row + size.x);
        }
    return voxels;
}

// The centre of the brightness above half the image's maximum: the blob's core, whatever the background (the
// part of a moved image that came from outside its volume is darker than the rest).
glm::vec3 BrightCentre(const std::vector<uint16_t>& voxels, int side = k_blobSide)
{
    const double low = 0.5 * double(*std::max_element(voxels.begin(), voxels.end()));
    glm::dvec3 sum(0.0);
    double weight = 0.0;
    size_t i = 0;
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x, ++i)
            {
                const double w = std::max(0.0, double(voxels[i]) - low);
                sum += w * glm::dvec3(x, y, z);
                weight += w;
            }
    return weight > 0.0 ? glm::vec3(sum / weight) : glm::vec3(-1.0f);
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A rising and a falling ramp of 0 ... 4000 over a cube of `side` voxels.
struct Ramps
{
    std::vector<uint16_t> up, down;
    explicit Ramps(int side) : up(size_t(side) * side * side), down(up.size())
    {
        for (size_t i = 0; i < up.size(); ++i)
        {
            up[i] = uint16_t(i % 4001);
            down[i] = uint16_t(4000 - i % 4001);
        }
    }
    // What a written result holds: the ramp rescaled from 0 ... 4000 onto 0 ... 65535.
    static std::vector<uint16_t> Rescaled(const std::vector<uint16_t>& voxels)
    {
        std::vector<uint16_t> out(voxels.size());
        for (size_t i = 0; i < voxels.size(); ++i)
            out[i] = uint16_t(std::round(65535.0 * double(voxels[i]) / 4000.0));
        return out;
    }
};

bool RegistrationProgramInstalled() { return ::access("/usr/bin/elastix", X_OK) == 0; }

class ElastixRegistrationTest : public testing::Test
{
protected:
    TestSupport::ScratchFolder folder{"ts-registration-test"};
};

// Three blobs shifted by known amounts are registered onto the first: each shift is found within a voxel, each
// written result has its blob where the first image has it, every file uses 0 ... 65535, and the progress goes
// up in the four images' steps.
TEST_F(ElastixRegistrationTest, ShiftedBlobsAreFoundWithinAVoxelAndWrittenOntoTheFirst)
{
    if (!RegistrationProgramInstalled())
        GTEST_SKIP() << "the registration program is not installed";
    const std::vector<glm::vec3> shifts = {{3.0f, -2.0f, 1.0f}, {-2.0f, 0.0f, 2.0f}, {0.0f, 1.5f, -3.0f}};
    ElastixRegistration registration;
    std::vector<std::string> targets;
    for (size_t i = 0; i <= shifts.size(); ++i)
    {
        const std::string input = folder / ("input" + std::to_string(i) + ".tif");
        WriteRegistrationStack(input, BlobVoxels(k_blobCentre + (i == 0 ? glm::vec3(0.0f) : shifts[i - 1])));
        ASSERT_TRUE(registration.AddImageSeries({input})) << input;
        targets.push_back(folder / ("registered" + std::to_string(i) + ".tif"));
    }
    std::mutex mutex;
    std::vector<float> progress;
    registration.SetProgressListener([&](float value) {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(value);
    });
    ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
    ASSERT_TRUE(registration.WaitUntilFinished()) << registration.GetError();

    const std::vector<float> steps = {0.0f, 0.1f, 0.4f, 0.7f, 1.0f};
    ASSERT_EQ(progress.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_NEAR(progress[i], steps[i], 1e-5f) << "step " << i;
    EXPECT_FLOAT_EQ(registration.GetProgress(), 1.0f);

    const std::vector<glm::vec3> found = registration.GetFoundShifts();
    ASSERT_EQ(found.size(), shifts.size());
    for (size_t i = 0; i < shifts.size(); ++i)
    {
        SCOPED_TRACE(i + 1);
        EXPECT_LT(glm::length(found[i] - shifts[i]), 1.0f) << found[i].x << " " << found[i].y << " " << found[i].z;
        // What was stored reads back as a whole stack with the blob brought onto the first image's.
        glm::ivec3 size(0);
        const std::vector<uint16_t> written = ReadRegistrationStack(targets[i + 1], size);
        ASSERT_EQ(size, glm::ivec3(k_blobSide));
        EXPECT_EQ(*std::min_element(written.begin(), written.end()), 0);
        EXPECT_EQ(*std::max_element(written.begin(), written.end()), 65535);
        EXPECT_LT(glm::length(BrightCentre(written) - k_blobCentre), 1.0f);
    }
    glm::ivec3 size(0);
    const std::vector<uint16_t> first = ReadRegistrationStack(targets[0], size);
    ASSERT_EQ(size, glm::ivec3(k_blobSide));
    // The first image is only rescaled: its darkest voxel becomes 0, its brightest 65535, the order stays.
    const std::vector<uint16_t> input = BlobVoxels(k_blobCentre);
    const auto [low, high] = std::minmax_element(input.begin(), input.end());
    EXPECT_EQ(first[size_t(low - input.begin())], 0);
    EXPECT_EQ(first[size_t(high - input.begin())], 65535);
    EXPECT_LT(glm::length(BrightCentre(first) - k_blobCentre), 0.01f);
    for (const std::string& target : targets)
        EXPECT_FALSE(fs::exists(target + ".registering.tif"));
}

// Calls that cannot be served are refused and start nothing.
TEST_F(ElastixRegistrationTest, AFifthImageAndTargetsThatDoNotFitAreRefused)
{
    const std::string input = folder / "input.tif";
    WriteRegistrationStack(input, BlobVoxels(k_blobCentre, 8), 8);
    ElastixRegistration registration;
    TestSupport::LogCapture log;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(registration.AddImageSeries({input}));
    EXPECT_FALSE(registration.AddImageSeries({input}));
    EXPECT_NE(log.Text().find("Cannot register more than four images."), std::string::npos);
    EXPECT_EQ(registration.GetImageCount(), 4u);
    EXPECT_FALSE(registration.AddImageSeries({folder / "missing.tif"}));
    EXPECT_FALSE(registration.AddImageSeries({}));
    EXPECT_EQ(registration.GetImageCount(), 4u);

    const std::string a = folder / "a.tif", b = folder / "b.tif", c = folder / "c.tif", d = folder / "d.tif";
    struct RefusedTargets
    {
        std::vector<std::string> targets;
        const char* message;
    };
    for (const RefusedTargets& refused :
         {RefusedTargets{{a, b, c}, "Number of target paths given for registration must match number of images"},
          RefusedTargets{{a, b, c, d, d}, "must match number of images"},
          RefusedTargets{{a, b, c, folder / "d.png"}, "is not a TIFF name"}})
    {
        SCOPED_TRACE(refused.targets.size());
        EXPECT_FALSE(registration.WriteRegisteredFiles(refused.targets));
        EXPECT_NE(log.Text().find(refused.message), std::string::npos);
        EXPECT_FALSE(registration.IsRunning());
        EXPECT_FLOAT_EQ(registration.GetProgress(), 0.0f);
    }
    for (const std::string& target : {a, b, c, d})
        EXPECT_FALSE(fs::exists(target));
}

// A single image is written on its own, without the program: unsigned or signed, its own range becomes the whole
// unsigned 16-bit range, in order.
TEST_F(ElastixRegistrationTest, ASingleImageIsWrittenWithoutTheProgram)
{
    struct SingleCase
    {
        const char* name;
        int sampleFormat;
    };
    for (const SingleCase& c : {SingleCase{"unsigned", 1}, SingleCase{"signed", 2}})
    {
        SCOPED_TRACE(c.name);
        // Unsigned: the blob. Signed: a ramp from -1000 to 3000 over the voxels.
        std::vector<int> values;
        std::vector<uint16_t> stored;
        const std::vector<uint16_t> blob = BlobVoxels(k_blobCentre);
        for (size_t i = 0; i < blob.size(); ++i)
        {
            const int v = c.sampleFormat == 1 ? int(blob[i]) : -1000 + int(4000 * i / (blob.size() - 1));
            values.push_back(v);
            stored.push_back(uint16_t(int16_t(v)));
        }
        const std::string input = folder / (std::string(c.name) + ".tif");
        WriteRegistrationStack(input, stored, k_blobSide, c.sampleFormat);
        ElastixRegistration registration;
        registration.SetProgram("/nonexistent/registration-program");
        ASSERT_TRUE(registration.AddImageSeries({input}));
        std::vector<float> progress;
        registration.SetProgressListener([&](float value) { progress.push_back(value); });
        const std::string target = folder / (std::string(c.name) + "-out.TIFF");
        ASSERT_TRUE(registration.WriteRegisteredFiles({target}));
        ASSERT_TRUE(registration.WaitUntilFinished()) << registration.GetError();
        EXPECT_EQ(progress, (std::vector<float>{0.0f, 1.0f}));
        glm::ivec3 size(0);
        const std::vector<uint16_t> written = ReadRegistrationStack(target, size);
        ASSERT_EQ(written.size(), values.size());
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        for (size_t i = 0; i < values.size(); i += 97)
        {
            const double expected = std::round(65535.0 * double(values[i] - *low) / double(*high - *low));
            ASSERT_NEAR(double(written[i]), expected, 0.5) << "voxel " << i;
        }
        EXPECT_EQ(written[size_t(low - values.begin())], 0);
        EXPECT_EQ(written[size_t(high - values.begin())], 65535);
    }
}

// The object goes while its work runs: its end waits for the work, which puts the whole result in place.
TEST_F(ElastixRegistrationTest, TheEndOfTheObjectWaitsForItsWork)
{
    const std::string input = folder / "outlived.tif";
    WriteRegistrationStack(input, BlobVoxels(k_blobCentre));
    const std::string target = folder / "outlived-out.tif";
    {
        ElastixRegistration registration;
        ASSERT_TRUE(registration.AddImageSeries({input}));
        ASSERT_TRUE(registration.WriteRegisteredFiles({target}));
    }
    glm::ivec3 size(0);
    EXPECT_EQ(ReadRegistrationStack(target, size).size(), size_t(k_blobSide) * k_blobSide * k_blobSide);
    EXPECT_FALSE(fs::exists(target + ".registering.tif"));
}

// A program that is missing, fails, leaves no readable result or never ends: a message says so and the targets keep what
// they held.
TEST_F(ElastixRegistrationTest, AFailedRunLeavesEveryTargetAsItWas)
{
    const std::string fixed = folder / "fixed.tif", moving = folder / "moving.tif";
    WriteRegistrationStack(fixed, BlobVoxels(k_blobCentre, 8), 8);
    WriteRegistrationStack(moving, BlobVoxels(k_blobCentre + glm::vec3(1.0f), 8), 8);
    const std::string resultScript = folder / "leaves-bad-result.sh";
    {
        // Succeeds and leaves a transform that is not a translation.
        std::ofstream script(resultScript);
        script << "#!/bin/sh\nwhile [ \"$1\" != \"-out\" ]; do shift; done\n"
               << "printf '(Transform \"AffineTransform\")\\n(TransformParameters 1 0 0)\\n' > \"$2/TransformParameters.0.txt\"\n";
    }
    fs::permissions(resultScript, fs::perms::owner_all);
    const std::string sleeper = folder / "never-ends.sh";
    {
        std::ofstream script(sleeper);
        script << "#!/bin/sh\nsleep 600 &\nwait\n";
    }
    fs::permissions(sleeper, fs::perms::owner_all);
    struct FailedRun
    {
        std::string program;
        const char* message;
    };
    for (const FailedRun& run : {FailedRun{"/nonexistent/registration-program", "could not be started"},
                                 FailedRun{"false", "did not succeed"},
                                 FailedRun{"true", "output could not be read"},
                                 FailedRun{resultScript, "is not a translation"},
                                 FailedRun{sleeper, "ran longer than 2 s and was stopped"}})
    {
        SCOPED_TRACE(run.program);
        const std::vector<std::string> targets = {folder / "kept0.tif", folder / "kept1.tif"};
        for (const std::string& target : targets)
        {
            std::ofstream old(target, std::ios::binary | std::ios::trunc);
            old << "what the user had in " << target;
        }
        ElastixRegistration registration;
        registration.SetProgram(run.program);
        registration.SetProgramTimeLimit(std::chrono::seconds(2));
        ASSERT_TRUE(registration.AddImageSeries({fixed}));
        ASSERT_TRUE(registration.AddImageSeries({moving}));
        ASSERT_TRUE(registration.WriteRegisteredFiles(targets));
        EXPECT_FALSE(registration.WaitUntilFinished());
        EXPECT_NE(registration.GetError().find(run.message), std::string::npos) << registration.GetError();
        EXPECT_LT(registration.GetProgress(), 1.0f);
        for (const std::string& target : targets)
        {
            EXPECT_EQ(FileBytes(target), "what the user had in " + target);
            EXPECT_FALSE(fs::exists(target + ".registering.tif"));
        }
    }
}

// A disk that fills up while the images are written: the failure is reported and the target stays.
TEST_F(ElastixRegistrationTest, AFullDiskIsReportedAndTheTargetStays)
{
    const std::string input = folder / "big.tif";
    WriteRegistrationStack(input, BlobVoxels(k_blobCentre));
    const std::string target = folder / "full.tif";
    {
        std::ofstream old(target, std::ios::binary);
        old << "old";
    }
    TestSupport::RunWithFileSizeLimit(16 * 1024, [&] {
        ElastixRegistration registration;
        ASSERT_TRUE(registration.AddImageSeries({input}));
        ASSERT_TRUE(registration.WriteRegisteredFiles({target}));
        EXPECT_FALSE(registration.WaitUntilFinished());
        EXPECT_NE(registration.GetError().find("disk full"), std::string::npos) << registration.GetError();
    });
    EXPECT_EQ(FileBytes(target), "old");
    EXPECT_FALSE(fs::exists(target + ".registering.tif"));
}

// Saves killed at random moments leave the target either as one complete result or as the other.
TEST_F(ElastixRegistrationTest, KilledSavesLeaveAWholeResult)
{
    constexpr int side = 48;
    const std::string rising = folder / "rising.tif", falling = folder / "falling.tif";
    const Ramps ramps(side);
    const std::vector<uint16_t>& up = ramps.up;
    const std::vector<uint16_t>& down = ramps.down;
    WriteRegistrationStack(rising, up, side);
    WriteRegistrationStack(falling, down, side);
    const std::vector<uint16_t> upResult = Ramps::Rescaled(up), downResult = Ramps::Rescaled(down);
    const std::string target = folder / "saved.tif";
    std::mt19937 random(203);
    int whole = 0;
    for (int trial = 0; trial < 20; ++trial)
    {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(report[0]);
            ElastixRegistration first, second;
            if (!first.AddImageSeries({rising}) || !second.AddImageSeries({falling}))
                ::_exit(3);
            for (int round = 0;; ++round)
            {
                ElastixRegistration& registration = round % 2 ? second : first;
                if (!registration.WriteRegisteredFiles({target}) || !registration.WaitUntilFinished())
                    ::_exit(4);
                const char done = 1;
                if (::write(report[1], &done, 1) != 1)
                    ::_exit(5);
            }
        }
        ::close(report[1]);
        // A chosen number of finished saves, then a random moment within the next.
        const int saves = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < saves; ++i)
        {
            char done = 0;
            ASSERT_EQ(::read(report[0], &done, 1), 1) << "trial " << trial;
        }
        ::usleep(useconds_t(std::uniform_int_distribution<int>(0, 20000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        glm::ivec3 size(0);
        const std::vector<uint16_t> read = ReadRegistrationStack(target, size);
        ASSERT_EQ(size, glm::ivec3(side)) << "trial " << trial;
        EXPECT_TRUE(read == upResult || read == downResult) << "trial " << trial << ": a partial result";
        whole += read == upResult || read == downResult;
    }
    EXPECT_EQ(whole, 20);
}

// Runs of two images onto two targets, killed at random moments (writing the outputs, in the program's folder,
// while putting the outputs in place): once the next run has settled what the killed one left, the targets hold
// the results of one run, both of them, and nothing is left beside them or in the temporary folder.
TEST_F(ElastixRegistrationTest, KilledRunsLeaveBothTargetsOfOneRunAndNoLeftovers)
{
    constexpr int side = 40;
    const std::string rising = folder / "rising.tif", falling = folder / "falling.tif";
    const Ramps ramps(side);
    const std::vector<uint16_t>& up = ramps.up;
    const std::vector<uint16_t>& down = ramps.down;
    WriteRegistrationStack(rising, up, side);
    WriteRegistrationStack(falling, down, side);
    // A stand-in for the registration program: no shift, the moving image itself as the result.
    const std::string program = folder / "no-shift.sh";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in -m) m=\"$2\";; -out) o=\"$2\";; esac; shift; done\n"
               << "cp \"$(dirname \"$m\")/moving.raw\" \"$o/moving.raw\" && cp \"$m\" \"$o/result.0.mhd\" &&\n"
               << "printf '(Transform \"TranslationTransform\")\\n(TransformParameters 0 0 0)\\n' > "
                  "\"$o/TransformParameters.0.txt\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    const std::vector<uint16_t> upResult = Ramps::Rescaled(up), downResult = Ramps::Rescaled(down);
    const std::vector<std::string> targets = {folder / "first.tif", folder / "second.tif"};
    // The program's folders go to a temporary folder of this test's own.
    const std::string temporary = folder / "tmp";
    fs::create_directory(temporary);
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    std::mt19937 random(139);
    for (int trial = 0; trial < 15; ++trial)
    {
        const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 30000)(random));
        const int status = TestSupport::KillDuringWork(delay, [&](const std::function<void()>& begun) {
            ElastixRegistration upFirst, downFirst;
            for (ElastixRegistration* registration : {&upFirst, &downFirst})
                registration->SetProgram(program);
            if (!upFirst.AddImageSeries({rising}) || !upFirst.AddImageSeries({falling}) ||
                !downFirst.AddImageSeries({falling}) || !downFirst.AddImageSeries({rising}))
                ::_exit(3);
            for (int round = 0;; ++round)
            {
                ElastixRegistration& registration = round % 2 ? downFirst : upFirst;
                if (!registration.WriteRegisteredFiles(targets) || !registration.WaitUntilFinished())
                    ::_exit(4);
                begun();
            }
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial;

        // A program the killed process started may still run in its folder, which stays locked until it ends.
        for (const fs::directory_entry& entry : fs::directory_iterator(temporary))
        {
            const int locked = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY);
            if (locked >= 0)
            {
                ::flock(locked, LOCK_EX);
                ::close(locked);
            }
        }
        ElastixRegistration::SettleInterruptedRuns(targets);
        glm::ivec3 size(0);
        const std::vector<uint16_t> first = ReadRegistrationStack(targets[0], size);
        const std::vector<uint16_t> second = ReadRegistrationStack(targets[1], size);
        EXPECT_TRUE((first == upResult && second == downResult) || (first == downResult && second == upResult))
            << "trial " << trial << ": the targets are not of one run";
        for (const std::string& target : targets)
        {
            EXPECT_FALSE(fs::exists(target + ".registering.tif")) << "trial " << trial;
            EXPECT_FALSE(fs::exists(target + ".registering.list")) << "trial " << trial;
        }
        EXPECT_TRUE(fs::is_empty(temporary)) << "trial " << trial << ": a scratch folder was left";
    }
    if (previous)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
} // namespace
