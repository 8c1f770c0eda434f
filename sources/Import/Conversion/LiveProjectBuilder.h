#pragma once

// LiveProjectBuilder: grows an open native project while an instrument is still acquiring.
//
// Folder mode: Update (once per frame, on the main thread) lists the TIFF files of the project's live folder
// (the key "liveDirectory"), oldest first, groups them "liveFilesPerImage" at a time (one file per channel)
// and appends the next complete group as a new time point on the global worker pool. When several complete
// groups wait, all but the newest become time points that repeat the one before them (dropped frames, which
// store nothing), so the project keeps pace with the acquisition. A file is taken only once it is finished:
// no process holds it open for writing, and its size did not change since the previous Update (see
// LiveFolderScan.h). Without a folder, or without a positive file count, Update does nothing.
//
// Push mode: AddDataFrame writes a frame held in memory into a time point at a placement; when it is written
// the completion (run by the global pool's Update on the main thread) calls the cache-clearing hook, so the
// renderer streams the rewritten blocks again.
//
// A project created without a volume ("header pending") takes its block geometry from the first folder
// image; pushed frames are refused until then.
//
// Threads: Update, SetClearCacheHook and the hook itself run on the main thread; the conversions run on
// workers of the global pool. The flags shared with the workers are atomics, and every change of the block
// index and the header goes through the volume file, under its file mutex. Copies of a builder share one
// state (and the tasks in flight hold it), so a copy or the destruction of the builder never leaves a
// worker writing to freed memory.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "ProjectFileIO/Project.h"
#include "TsApi.h"

namespace ProjectIO
{
struct MainHeader;
}

class TS_API LiveProjectBuilder
{
public:
    struct DataFrame
    {
        // The frame's voxels, owned by the caller, kept valid until the frame is consumed. Rows are padded to
        // a multiple of 4 bytes; each voxel holds channels.size() components of the project's data type.
        const uint8_t* data = nullptr;
        // Voxels along x, y and z.
        glm::ivec3 dataSize = glm::ivec3(0);
        int timepointIndex = 0;
        // For each component of a source voxel, the project channel (0 .. channels - 1) it goes to.
        std::vector<int> channels;
        // Placement in project voxels (column vectors), as for ConversionDriver::AddImageFragment.
        glm::mat4 transformation = glm::mat4(1.0f);
    };

    explicit LiveProjectBuilder(ProjectIO::Project project);
    // Copies (and moves, which copy) share the state.
    LiveProjectBuilder(const LiveProjectBuilder& other) = default;
    LiveProjectBuilder& operator=(const LiveProjectBuilder& other) = default;
    ~LiveProjectBuilder();

    // What the renderer's block cache of the project does when pushed frames have rewritten blocks.
    void SetClearCacheHook(std::function<void()> clearCache);

    // The folder scan; see above. Returns at once while a folder conversion is in flight.
    void Update();

    // Queues the frame at the front of the global pool. False (and nothing queued) when the project has no
    // geometry yet, the frame is empty or names a channel outside 0 .. channels - 1. `consumed` turns true
    // once the frame's bytes are no longer needed: copied, or refused.
    bool AddDataFrame(const DataFrame& frame, std::atomic<bool>* consumed);

    // Seconds the last conversion took; -1 until one has ended.
    float GetLastFrameSeconds() const;
    // Time points inserted as repeats of the one before.
    int GetDroppedFramesCount() const;

    struct State;

private:
    void AddTimepoint(std::vector<std::string> paths);
    // Queues one task that makes the repeats, commits them once, then converts the group (either may be empty).
    void QueueGroup(std::vector<int> repeats, std::vector<std::string> paths);
    void AddDummyTimepoint(int t);
    bool OverwriteProjectHeader(const ProjectIO::MainHeader& header);

    std::shared_ptr<State> m_state;
};
