/*
 * Feeds a live acquisition into an open project, either from TIFF files that appear in a folder or
 * from frames handed over in memory. Update scans the folder and passes at most one group of
 * files, together with the time points to fill by repeats, to a task; AddDataFrame queues a task
 * that writes one frame as an image fragment. Builder and tasks share one State, whose busy flag
 * keeps Update from scanning until queued work has cleared it. A project with a pending header
 * needs a first group converted before it accepts frames.
 */
#include "Import/Conversion/LiveProjectBuilder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/filesystem.hpp>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Import/Conversion/LiveFolderScan.h"
#include "Volumes/ReaderFilters.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/VolumeFile.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

// Held by shared_ptr from the builder and from each queued task, so a task can still finish after
// the builder is gone. The atomics carry results and flags between the tasks and the calling
// threads.
struct LiveProjectBuilder::State
{
    ProjectIO::Project project;
    // The watched folder; empty: none.
    std::string liveDirectory;
    int filesPerImage = 0;

    std::atomic<bool> busy{false};
    // Set while the header has no block geometry; ConvertGroup clears it, and AddDataFrame refuses
    // frames until then.
    std::atomic<bool> headerPending{false};
    std::atomic<int> droppedFrames{0};
    std::atomic<float> lastFrameSeconds{-1.0f};
    // The time point of a folder group whose conversion failed, until Update has dealt with it; -1: none.
    std::atomic<int> failedTimepoint{-1};

    std::mutex hookMutex;
    std::function<void()> clearCache;

    // Main thread only.
    LiveFolderScan::SizeMemory sizes;
    // Limits the warning about unavailable leases to one per builder, since Update meets the same
    // condition at each scan.
    bool leaseWarned = false;
};

namespace
{
using State = LiveProjectBuilder::State;

// Null when the project has no implementation or one of another kind, so callers test the result
// before use.
std::shared_ptr<ProjectIO::VolumeFile> VolumeOf(const ProjectIO::Project& project)
{
    auto standard = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImpl());
    return standard ? standard->GetVolumeFile() : nullptr;
}

// The main header rewritten in place at byte 8, under the volume file's mutex.
bool WriteHeader(State& state, const ProjectIO::MainHeader& header)
{
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(state.project);
    if (!volume)
    {
        Print(2, "The live project has no native volume file; its header cannot be rewritten.");
        return false;
    }
    if (!volume->SetMainHeader(header))
    {
        Print(2, "IO Error. The main header of %s could not be rewritten.", volume->GetPath().c_str());
        return false;
    }
    return true;
}

// Needs at least one path, because the default case takes the front source; RunGroup does not call
// ConvertGroup for an empty group.
DataProvider OpenGroup(const std::vector<std::string>& paths)
{
    std::vector<DataProvider> sources;
    for (const std::string& path : paths)
    {
        auto reader = std::make_shared<TIFFReader>();
        reader->OpenFile(path);
        sources.emplace_back(IReaderPtr(reader));
    }
    switch (sources.size())
    {
    case 2:
        return Combine2(sources[0], sources[1]);
    case 3:
        return Combine3(sources[0], sources[1], sources[2]);
    case 4:
        return Combine4(sources[0], sources[1], sources[2], sources[3]);
    default:
        // One file, or more than four: only the first one is used.
        return sources.front();
    }
}

// The folder-mode task: one group of files becomes the next time point.
void ConvertGroup(State& state, const std::vector<std::string>& paths)
{
    // Read when the task runs, after RunGroup has made its repeats, so that the group lands behind
    // them.
    const int timePoint = state.project.GetFrameCount();
    bool converted = false;
    try
    {
        DataProvider input = OpenGroup(paths);
        ConversionDriver driver(false);
        // The first group fixes block size, levels, channels and voxel type, which must be in the
        // header before the driver writes blocks. The flag falls only after a successful write, so
        // a failure here leaves the step to the next group.
        if (state.headerPending.load())
        {
            std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(state.project);
            const ConversionDetail::Geometry geometry =
                ConversionDetail::ComputeGeometry(input.GetSize(), driver.GetMaxBlockSize(),
                                                  ConversionDetail::ConfiguredMaxBlockSide());
            if (!volume || !geometry.valid)
                throw std::runtime_error("the first image gives no block geometry");
            ProjectIO::MainHeader header = volume->GetMainHeader();
            header.m_blockSize = geometry.blockSize;
            header.m_levels = geometry.levels;
            header.m_channels = int32_t(input.GetChannelsCount());
            header.m_dataType = int32_t(input.GetDataType());
            if (!WriteHeader(state, header))
                throw std::runtime_error("the header could not be written");
            state.headerPending = false;
        }
        driver.SetInput(input);
        driver.SetOutput(state.project);
        driver.AddTimepoint();
        state.lastFrameSeconds = driver.GetElapsedTime();
        const std::string error = driver.GetError();
        converted = error.empty();
        if (!converted)
            Print(2, "Live time point %d was not added: %s", timePoint, error.c_str());
    }
    catch (const std::exception& exception)
    {
        Print(2, "Live time point %d was not added: %s", timePoint, exception.what());
    }
    catch (...)
    {
        Print(2, "Live time point %d was not added: unknown exception", timePoint);
    }
    // The failure is stored before busy falls. In the other order Update could start a scan in
    // between, miss the failure and queue the same files again.
    if (!converted)
        state.failedTimepoint = timePoint;
    state.busy = false;
}

// Makes time point t a repeat of t - 1 (its records are shared, not copied) and counts it in the header; the
// caller commits.
bool ShareRepeat(State& state, int t)
{
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(state.project);
    if (!volume || t < 1)
        return false;
    const uint64_t nodes = volume->GetNodesPerFrame();
    std::vector<uint64_t> offsets(nodes);
    for (uint64_t i = 0; i < nodes; ++i)
    {
        offsets[i] = volume->GetRecordOffset(t - 1, int(i));
        if (offsets[i] == 0)
            Print(2, "Out of order block processing: tried to get offset of block at path %d, but it was zero.",
                  int(i));
    }
    if (!volume->ShareTimepoint(t))
    {
        TSASSERT(false, "Out of index.");
        return false;
    }
    // Block numbers run on through the time points: with 73 nodes per time point, node 5 of time
    // point 3 is logged as 3 * 73 + 5 = 224.
    for (uint64_t i = 0; i < nodes; ++i)
        Print(0, "Offset for block %d set to %llu.", int(uint64_t(t) * nodes + i),
              static_cast<unsigned long long>(offsets[i]));
    ProjectIO::MainHeader header = volume->GetMainHeader();
    // The count only grows: with 10 frames, repeating time point 4 leaves 10, while repeating time
    // point 10 gives 11.
    header.m_frameCount = std::max(header.m_frameCount, t + 1);
    WriteHeader(state, header);
    return true;
}

// One group's work on the builder's task: the repeats that fell behind, one commit for all of them (durable
// before they are counted: a crash from there on reopens with them), then the newest group's conversion.
void RunGroup(State& state, const std::vector<int>& repeats, const std::vector<std::string>& paths)
{
    // The repeats must be in ascending order, since each one shares the records of the time point
    // before it: for 1 and 2, time point 1 takes those of 0, and 2 then takes those of 1.
    int shared = 0;
    for (int t : repeats)
        shared += ShareRepeat(state, t) ? 1 : 0;
    if (shared > 0)
    {
        std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(state.project);
        if (!volume || !volume->CommitIfRootWritten())
            Print(2, "Live time points %d to %d could not be committed.", repeats.front(), repeats.back());
        state.droppedFrames += shared;
    }
    // ConvertGroup clears busy itself. Without a group it has to happen here, or Update would
    // return early from then on.
    if (paths.empty())
        state.busy = false;
    else
        ConvertGroup(state, paths);
}

// Copies the caller's frame into a raster of the project's type: components go to the channels the frame
// names; source rows are padded to a multiple of 4 bytes, as raster rows are.
void CopyFrame(Raster& raster, const uint8_t* data, const std::vector<int>& channels, int channelCount)
{
    const uint64_t bpv = raster.GetBytesPerVoxel();
    // Bytes of one component in one channel; m is the number of components per voxel in the
    // caller's frame.
    const uint64_t d = bpv / uint64_t(channelCount);
    const uint64_t m = channels.size();
    bool identity = m == uint64_t(channelCount);
    for (uint64_t i = 0; identity && i < m; ++i)
        identity = channels[i] == int(i);
    // With channels 0, 1, 2 and so on complete and in order, both layouts match and one copy does
    // it. The caller's buffer must then hold GetDataSize() bytes, row padding included.
    if (identity)
    {
        std::memcpy(raster.m_data.get(), data, raster.GetDataSize());
        return;
    }
    if (m == 0 || (d != 1 && d != 2 && d != 4))
        return;
    const glm::ivec3 size = raster.GetSize();
    const uint64_t sourceVoxel = d * m;
    // Rounded up to 4 bytes: a row of 5 voxels with one 2-byte component has 10 bytes of data and
    // a pitch of (10 + 3) / 4 * 4 = 12.
    const uint64_t sourcePitch = (uint64_t(size.x) * sourceVoxel + 3) / 4 * 4;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* source = data + sourcePitch * (uint64_t(z) * uint64_t(size.y) + uint64_t(y));
            uint8_t* target = raster.GetScanLinePtr(y, z);
            // Example with three 2-byte channels and a frame naming channels 2 and 0: the first
            // component goes to byte 4 of the voxel, the second to byte 0, and channel 1 is not
            // touched. An entry must lie below channelCount, or the copy would leave the voxel;
            // AddDataFrame checks that.
            for (int x = 0; x < size.x; ++x)
                for (uint64_t i = 0; i < m; ++i)
                    std::memcpy(target + uint64_t(x) * bpv + uint64_t(channels[i]) * d,
                                source + uint64_t(x) * sourceVoxel + i * d, d);
        }
}
}  // namespace

LiveProjectBuilder::LiveProjectBuilder(ProjectIO::Project project) : m_state(std::make_shared<State>())
{
    State& s = *m_state;
    s.project = std::move(project);
    if (std::shared_ptr<ProjectIO::ProjectImplInterface> impl = s.project.GetImpl())
    {
        try
        {
            s.liveDirectory = impl->GetLiveAcquisitionDirectory();
            s.filesPerImage = impl->GetLiveFilesPerImage();
        }
        catch (const std::exception& exception)
        {
            // Whichever call throws, the folder stays empty or the file count stays 0, and either
            // makes Update return at once. The other ways to add data do not depend on these
            // settings.
            Print(2, "The live acquisition settings could not be read: %s", exception.what());
        }
    }
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(s.project);
    if (volume && volume->GetMainHeader().IsPending())
    {
        // The header is stored with no frames, and the flag tells ConvertGroup to fill in the
        // geometry from the first image.
        s.headerPending = true;
        ProjectIO::MainHeader header = volume->GetMainHeader();
        header.m_frameCount = 0;
        OverwriteProjectHeader(header);
    }
}

// Does not wait for queued tasks; they keep the state, and with it the project, alive through
// their own shared_ptr.
LiveProjectBuilder::~LiveProjectBuilder() = default;

void LiveProjectBuilder::SetClearCacheHook(std::function<void()> clearCache)
{
    // The lock pairs with the one in the completion of AddDataFrame, which copies the hook before
    // calling it. A hook replaced at that moment may therefore run once more.
    std::lock_guard lock(m_state->hookMutex);
    m_state->clearCache = std::move(clearCache);
}

float LiveProjectBuilder::GetLastFrameSeconds() const
{
    return m_state->lastFrameSeconds.load();
}

int LiveProjectBuilder::GetDroppedFramesCount() const
{
    // Counts time points filled by repeats, from RunGroup as well as from AddDummyTimepoint.
    return m_state->droppedFrames.load();
}

bool LiveProjectBuilder::OverwriteProjectHeader(const ProjectIO::MainHeader& header)
{
    return WriteHeader(*m_state, header);
}

// Meant to be called again and again: one call queues at most one task, and a new file passes only
// after its size was the same in two successive scans. Calls made while busy return before the
// scan, so the sizes of the last full scan remain the reference.
void LiveProjectBuilder::Update()
{
    namespace fs = boost::filesystem;
    State& s = *m_state;
    if (s.busy.load() || s.liveDirectory.empty() || s.filesPerImage <= 0)
        return;
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(s.project);
    if (!volume || !volume->IsWritable() || s.project.GetStatus() != ProjectIO::PS_VALID)
        return;
    // 64-bit: the file count comes from the project's settings, and c times the frame count must not wrap.
    const int64_t c = s.filesPerImage;

    // A group that could not be converted is not tried for ever: it becomes a repeat of the time point before.
    // Repeats are made on the builder's task with the next group, not here on the main thread.
    std::vector<int> repeats;
    // The exchange hands over each failure once. Time point 0 has no predecessor to repeat, so its
    // group is simply tried again, and a failure that no longer matches the frame count is
    // dropped.
    const int failed = s.failedTimepoint.exchange(-1);
    if (failed >= 1 && failed == s.project.GetFrameCount())
        repeats.push_back(failed);

    std::vector<std::string> names;
    QV::FileSystem::GetFileList((fs::path(s.liveDirectory) / "*").string(), names, false);
    std::vector<LiveFolderScan::Entry> entries;
    for (const std::string& name : names)
        if (LiveFolderScan::HasTiffExtension(name))
            entries.push_back({name, LiveFolderScan::CreationTime((fs::path(s.liveDirectory) / name).string())});
    // The position in this order ties a file to its time point: file i belongs to time point i /
    // c. Files already converted must therefore stay in the folder, or the later ones would move
    // to other groups.
    LiveFolderScan::OrderByCreation(entries);

    // Files already in the project are counted, not checked. From the first file not yet in the project on,
    // the list ends at the first file that is not finished, so that a group never mixes two acquisitions.
    const int frames = s.project.GetFrameCount() + int(repeats.size());
    // Index of the first file not yet used. The failed group counts as used although its repeat is
    // still to be made: with c = 2, 3 frames and time point 3 failed, d is 8 and files 6 and 7 are
    // passed over.
    int64_t d = c * frames;
    std::vector<std::string> kept;
    bool unfinished = false;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const std::string& name = entries[i].name;
        if (int64_t(i) < d)
        {
            kept.push_back(name);
            continue;
        }
        const std::string path = (fs::path(s.liveDirectory) / name).string();
        boost::system::error_code error;
        const int64_t size = int64_t(fs::file_size(path, error));
        // When the size cannot be read, nothing is recorded, so the file starts over as new at the
        // next scan.
        const bool unchanged = !error && s.sizes.SeenUnchanged(name, size);
        const LiveFolderScan::WriteState state = LiveFolderScan::QueryWriteState(path);
        if (state == LiveFolderScan::WriteState::Unknown && !s.leaseWarned)
        {
            s.leaseWarned = true;
            Print(1, "Live folder %s: whether %s is still being written cannot be asked; only its size is watched.",
                  s.liveDirectory.c_str(), name.c_str());
        }
        // Unknown passes as closed, which leaves the decision to the size; Missing and
        // OpenForWriting hold the file back.
        const bool closed =
            state == LiveFolderScan::WriteState::Closed || state == LiveFolderScan::WriteState::Unknown;
        // Once set, this stays set for the rest of the list, but the loop goes on: the sizes of
        // later files must be recorded now for them to pass at the next scan.
        if (!unchanged || !closed)
            unfinished = true;
        if (!unfinished)
            kept.push_back(name);
    }
    s.sizes.EndScan();

    const int64_t n = int64_t(kept.size());
    while (d < n)
    {
        // Groups that fell behind become repeats, so only the newest complete group is converted.
        // With c = 2, n = 9 and d = 2 the bound is 9 - 1 - 2 = 6: time points 1 and 2 are repeats,
        // files 6 and 7 are converted as time point 3, and file 8 waits for its partner. The first
        // group is exempt, as there is nothing to repeat yet.
        if (d > 0 && d < n - (n % c) - c)
        {
            repeats.push_back(int(d / c));
            d += c;
            continue;
        }
        if (d + c <= n)
        {
            std::vector<std::string> paths;
            for (int64_t i = d; i < d + c; ++i)
            {
                paths.push_back((fs::path(s.liveDirectory) / kept[size_t(i)]).string());
                // Checked again at queueing time: the writer may have opened it since the listing.
                const LiveFolderScan::WriteState state = LiveFolderScan::QueryWriteState(paths.back());
                if (state == LiveFolderScan::WriteState::OpenForWriting || state == LiveFolderScan::WriteState::Missing)
                {
                    // The group is left to a later Update, while repeats already collected are
                    // still queued. With neither, QueueGroup does nothing.
                    paths.clear();
                    break;
                }
            }
            QueueGroup(std::move(repeats), std::move(paths));
            return;
        }
        // Reached when fewer than c files remain, so this step ends the loop.
        d += c;
    }
    // Covers a failed time point whose repeat is due although no complete new group has arrived.
    if (!repeats.empty())
        QueueGroup(std::move(repeats), {});
}

void LiveProjectBuilder::QueueGroup(std::vector<int> repeats, std::vector<std::string> paths)
{
    if (repeats.empty() && paths.empty())
        return;
    // Set before the task is queued: a quick task could otherwise clear the flag first, and it
    // would then stay set with no work left.
    m_state->busy = true;
    std::shared_ptr<State> state = m_state;
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [state, repeats = std::move(repeats), paths = std::move(paths)](std::function<void()>&)
        { RunGroup(*state, repeats, paths); }));
}

// The paths are taken as given, without the size and lease tests of Update; an empty list does
// nothing.
void LiveProjectBuilder::AddTimepoint(std::vector<std::string> paths)
{
    QueueGroup({}, std::move(paths));
}

// Works on the calling thread, unlike the repeats of Update, and does nothing for t below 1.
void LiveProjectBuilder::AddDummyTimepoint(int t)
{
    if (!ShareRepeat(*m_state, t))
        return;
    // The repeat is durable before it is counted: a crash from here on reopens with it.
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(m_state->project);
    if (!volume || !volume->CommitIfRootWritten())
        Print(2, "Live time point %d could not be committed.", t);
    ++m_state->droppedFrames;
}

// True means only that the frame was queued; a later write error is printed, not returned. The
// frame's data, and the consumed flag itself, must stay valid until the flag turns true, which
// happens on refusal as well.
bool LiveProjectBuilder::AddDataFrame(const DataFrame& frame, std::atomic<bool>* consumed)
{
    if (consumed)
        consumed->store(false);
    auto refuse = [consumed](const char* reason)
    {
        Print(2, "Live frame refused: %s", reason);
        if (consumed)
            consumed->store(true);
        return false;
    };
    State& s = *m_state;
    std::shared_ptr<ProjectIO::VolumeFile> volume = VolumeOf(s.project);
    if (!volume)
        return refuse("the project has no native volume file");
    const ProjectIO::MainHeader header = volume->GetMainHeader();
    // Only a converted group clears headerPending, so a frame cannot be the first image of a
    // pending project.
    if (s.headerPending.load() || header.IsPending())
        return refuse("the project has no block geometry yet");
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::DataType(header.m_dataType),
                                                                             ProjectIO::Channels(header.m_channels));
    if (int(type) < 0)
        return refuse("the project's voxel type is not known");
    if (!frame.data || glm::any(glm::lessThanEqual(frame.dataSize, glm::ivec3(0))))
        return refuse("the frame is empty");
    if (frame.timepointIndex < 0)
        return refuse("the time point is negative");
    // CopyFrame turns each entry into a write offset within the voxel, so the range must be
    // checked before the task is queued.
    for (int channel : frame.channels)
        if (channel < 0 || channel >= header.m_channels)
            return refuse("a channel entry lies outside the project's channels");

    // Set after the last refusal, because a refused frame has no task that would clear it.
    s.busy = true;
    std::shared_ptr<State> state = m_state;
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [state, frame, consumed, type, channelCount = header.m_channels](std::function<void()>& completion)
        {
            Raster raster;
            try
            {
                raster = Raster::ConstructEmpty(type, frame.dataSize);
                if (raster.Valid())
                    CopyFrame(raster, frame.data, frame.channels, channelCount);
            }
            catch (const std::exception& exception)
            {
                Print(2, "Live frame not copied: %s", exception.what());
                // An invalid raster skips the write below, while consumed and busy are still
                // updated.
                raster = Raster();
            }
            // The raster holds its own copy by now, so the caller may reuse the buffer while the
            // blocks are being written.
            if (consumed)
                consumed->store(true);
            if (raster.Valid())
            {
                ConversionDriver driver(false);
                driver.SetOutput(state->project);
                driver.AddImageFragment(raster, frame.transformation, frame.timepointIndex);
                state->lastFrameSeconds = driver.GetElapsedTime();
                const std::string error = driver.GetError();
                if (!error.empty())
                    Print(2, "Live frame for time point %d not written: %s", frame.timepointIndex, error.c_str());
            }
            state->busy = false;
            // Set after a failed write too, as some blocks may have been replaced before the
            // error.
            completion = [state]
            {
                std::function<void()> clearCache;
                {
                    std::lock_guard lock(state->hookMutex);
                    clearCache = state->clearCache;
                }
                // Called outside the lock, so the hook may itself call SetClearCacheHook without a
                // deadlock.
                if (clearCache)
                    clearCache();
            };
        }));
    return true;
}
