// The tracking helper's run for one box: the frames it reads written into a private folder, the helper started
// from an argument list, its answer checked whole and stored as one lineage track.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Annotations/AutoTracker/AutoTracker.h"
#include "Annotations/AutoTracker/TrackAnswer.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"

namespace
{
// A frame larger than this is not handed to a helper: the folder would fill the disk before the helper starts.
constexpr uint64_t k_maxFrameBytes = uint64_t(2) << 30;

// The values passed in here start as floats, whose longest "%f" text is 47 characters, so the
// 64-byte buffer cuts nothing off.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// A folder only this user may enter, removed with what it holds when the run is over.
class PrivateFolder
{
public:
    // mkdtemp replaces the six X's in place and creates the folder with access for its owner
    // alone. m_path is set only when that worked, so an empty path is the sign of failure that
    // TrackBox checks.
    PrivateFolder()
    {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "ts-tracking-XXXXXX").string();
        if (ec)
            pattern = "/tmp/ts-tracking-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // Runs on each return from TrackBox, failed or not. The error_code overload reports trouble
    // instead of throwing, since an exception leaving a destructor would end the program.
    ~PrivateFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// One channel of the raster, x fastest, without row padding.
bool WriteChannel(const Raster& raster, int channel, int channels, const std::string& file)
{
    const glm::ivec3 size = raster.GetSize();
    const size_t voxelBytes = size_t(raster.GetBytesPerVoxel());
    // With 2 channels in 4-byte voxels a sample takes 2 bytes, so channel 1 of voxel x = 3 is read
    // from byte 3 * 4 + 2 = 14 of its line.
    const size_t sampleBytes = voxelBytes / size_t(channels);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    std::vector<uint8_t> row(size_t(size.x) * sampleBytes);
    bool written = true;
    for (int z = 0; z < size.z && written; ++z)
        for (int y = 0; y < size.y && written; ++y)
        {
            const uint8_t* line = raster.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x)
                std::memcpy(row.data() + size_t(x) * sampleBytes,
                            line + size_t(x) * voxelBytes + size_t(channel) * sampleBytes, sampleBytes);
            written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
        }
    // Buffered data can still fail to reach the disk here, so flush and close both count towards
    // the answer. fclose stands first in its expression so that the file is closed after a failed
    // write too.
    written = std::fflush(out) == 0 && written;
    return std::fclose(out) == 0 && written;
}
} // namespace

// Works in the order check, export, run, parse, store. The store is written by the last step
// alone, so a failure before it leaves the tracks as they were.
bool AutoTracker::TrackBox(int number, const BoundingBox& box, int channel, float lambda,
                           std::chrono::steady_clock::time_point deadline)
{
    const auto failed = [number](const std::string& why)
    {
        // The console counts boxes from 1, while their stored numbers start one lower.
        PrintFuncConsole("\nTracking of box %d failed: %s", number + 1, why.c_str());
        return false;
    };
    const IAnnotatedProject* project = Project();
    if (!project)
        return failed("no project is open");
    // Asked before any frame is exported, because a run whose track cannot be stored would waste
    // the whole helper time.
    if (StoreLocked())
        return failed("tracks are not stored in demo mode or a shared session");
    const ProjectIO::Project file = project->GetProjectFile();
    const int frameCount = file.GetFrameCount();
    const int channels = std::max(int(file.GetChannelCount()), 1);
    const glm::vec3 voxel = VoxelSize();
    const glm::vec3 stack = project->GetStackSize();
    // Rounded, not truncated: a quotient of 99.99999 must give 100 voxels.
    const glm::ivec3 volume = glm::max(glm::ivec3(glm::round(stack / voxel)), glm::ivec3(0));
    if (frameCount <= 0 || box.frame < 0 || box.frame >= frameCount || glm::any(glm::lessThanEqual(volume, glm::ivec3(0))))
        return failed("the box lies outside the project's time points or volume");
    // A channel the project does not have falls back to the first one instead of failing the run.
    if (channel < 0 || channel >= channels)
        channel = 0;

    // The box in voxels of its time point, at least one voxel wide.
    const glm::vec3 low = (box.min + stack * 0.5f) / voxel;
    const glm::vec3 high = (box.max + stack * 0.5f) / voxel;
    // Object space has its origin at the volume's centre, hence the half stack added above. In 100
    // voxels of size 1, a box from -47.7 to -47.1 becomes 2.3 to 2.9 and so voxels 2 up to, but
    // not including, 3.
    const glm::ivec3 from = glm::clamp(glm::ivec3(glm::floor(low)), glm::ivec3(0), volume - 1);
    // A flat box at exactly 5.0 gives from = 5 and to = 6, so the helper is never handed an empty
    // range. The clamp keeps the exclusive end within the volume.
    const glm::ivec3 to = glm::clamp(glm::max(glm::ivec3(glm::ceil(high)), from + 1), glm::ivec3(1), volume);

    PrivateFolder folder;
    if (folder.Path().empty())
        return failed(std::string("no private folder for the frames: ") + std::strerror(errno));
    int sampleBytes = 0;
    for (int t = box.frame; t < frameCount; ++t)
    {
        Raster frame = GetCustomBlock(file, t, file.GetPyramidHeight(), glm::vec3(0.0f), glm::vec3(volume), true);
        if (!frame.Valid())
            return failed("time point " + std::to_string(t) + " could not be read");
        const uint64_t bytes = frame.GetBytesPerVoxel() * uint64_t(volume.x) * uint64_t(volume.y) * uint64_t(volume.z);
        // 1024 x 1024 x 1024 voxels of 2 bytes come to exactly 2 GiB and still pass.
        if (bytes > k_maxFrameBytes)
            return failed("the volume is too large to hand to the tracking helper");
        sampleBytes = int(frame.GetBytesPerVoxel()) / channels;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.raw", t);
        if (!WriteChannel(frame, channel, channels, (std::filesystem::path(folder.Path()) / name).string()))
            return failed("the frames could not be written to " + folder.Path() + ": " + std::strerror(errno));
    }

    // Measured after the export, so the time spent writing frames counts against the pass as well.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return failed("the tracking pass ran out of time");
    Platform::HelperLimits limits = m_helperLimits;
    // The copy keeps the configured answer cap but replaces the time allowance with what is left,
    // which is how the boxes of one pass share a single deadline.
    limits.deadline = left;
    const std::vector<std::string> arguments{
        "--frames", folder.Path(),
        "--size", std::to_string(volume.x), std::to_string(volume.y), std::to_string(volume.z),
        "--bytesPerSample", std::to_string(sampleBytes),
        "--firstFrame", std::to_string(box.frame), "--lastFrame", std::to_string(frameCount - 1),
        "--box", std::to_string(from.x), std::to_string(from.y), std::to_string(from.z),
        std::to_string(to.x), std::to_string(to.y), std::to_string(to.z),
        "--voxelSize", Number(voxel.x), Number(voxel.y), Number(voxel.z),
        "--channel", std::to_string(channel), "--lambda", Number(lambda)};
    const Platform::HelperRun run = Platform::RunPythonToolScript(k_helperFolder, k_helperScript, arguments, limits);
    if (!run.Succeeded())
        return failed(run.error);

    std::map<int32_t, glm::vec3> found;
    std::string error;
    if (!ParseTrackAnswer(run.output, {box.frame, frameCount, volume}, found, error))
        return failed(error);
    // Voxel centres to the project's object space, where the lineage manager keeps positions in memory.
    LineageTrackingManager::FramePositions positions;
    // Answers name voxel centres by whole numbers, so half a voxel is added before scaling. With
    // 100 voxels of size 0.5, voxel 0 lands at 0.25 - 25 = -24.75.
    for (const auto& [t, at] : found)
        positions[t] = (at + 0.5f) * voxel - stack * 0.5f;
    LineageTrackingManager tracks;
    tracks.InjectDB(m_db);
    // Has to describe the space the positions were just computed in: physical units, measured from
    // the volume's centre.
    ProjectIO::CoordinateFrame objectSpace(voxel, volume);
    objectSpace.SetOrigin(ProjectIO::CoordinateFrame::Center);
    objectSpace.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
    // Colours repeat after seven boxes, so box numbers 0 and 7 share one.
    if (!tracks.AddOnionSeries(positions, objectSpace, LineageTrackingManager::GetLineageColorValue(number % 7), true))
        return failed("its track could not be stored");
    PrintFuncConsole("\nBox %d followed through %d time points", number + 1, int(positions.size()));
    return true;
}
