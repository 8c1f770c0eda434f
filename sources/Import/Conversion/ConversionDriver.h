#pragma once

// ConversionDriver: turns a volume source (DataProvider) into the block octree of a native project.
//
// Use: SetInput, SetOutput (a project made by ProjectIO::CreateProject), then Start (on the calling thread)
// or StartAsynchronous (on a thread of the driver's own), and poll GetPercentage until it reads 100. Then
// GetError tells whether the run succeeded: a run that failed (a source that cannot be read, a store that
// refuses blocks, a worker that threw) still ends at 100 percent, but leaves the project unfinalised, so it
// reopens as an interrupted conversion.
//
// Octree: every node is one block of GetBlockSize voxels; the root is path 0 and the children of path p are
// 8p + 1 .. 8p + 8 (bit 0 of the child index: upper half in x, bit 1 in y, bit 2 in z). Finest blocks are
// read from the source (zero beyond the image), every coarser block is the 2x2x2 reduction of its children
// read back through the project.
//
// A driver is a value handle: copies share one implementation (and one run). Dropping the last handle waits
// for a running StartAsynchronous conversion to end, except on a thread of the conversion itself.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "Volumes/DataProvider.h"
#include "ProjectFileIO/Project.h"
#include "TsApi.h"

class TS_API ConversionDriver
{
public:
    struct Impl;

    // `mask`: the source is a 16-bit label mask; parents keep the most frequent label of each 2x2x2 group.
    explicit ConversionDriver(bool mask = false);
    // Shares `other`'s implementation and sets its mask flag to `mask` for every handle on it.
    ConversionDriver(const ConversionDriver& other, bool mask = false);
    ConversionDriver& operator=(const ConversionDriver& other);
    ~ConversionDriver();

    void SetInput(DataProvider input);
    void SetOutput(ProjectIO::Project output);

    // The byte limit of the output's memory budget; both do nothing (0) before an input is set.
    void SetRAMLimit(uint64_t bytes);
    uint64_t GetRAMLimit();
    // Physical memory the system can still give without swapping, in bytes.
    uint64_t GetFreeRAM();
    // The largest block, in voxels.
    uint64_t GetMaxBlockSize();
    // The least budget a conversion of the input needs, in bytes; 0 without an input.
    uint64_t GetMinimalNeededRAM();
    // The engine's estimate of the size of the project a conversion of the input makes: every block of every
    // time point as large as its voxels, in bytes (saturating); 0 without an input or for a source too large
    // to convert. It bounds the conversion's memory budget too.
    uint64_t GetEstimatedProjectSize();
    // Why a conversion of the input into a project in `folder` is refused for the room on the folder's file
    // system, naming both sizes; empty when the estimate fits or the free space cannot be read. Start checks
    // the project's folder itself; a caller may ask before it creates the project.
    std::string CheckDiskSpace(const std::string& folder);

    // 0 to 100; stays below 98 until the project is finalised.
    float GetPercentage();
    // Seconds since the run started.
    float GetElapsedTime();
    // Seconds left at the rate measured since the run's first progress (source bytes read and blocks handed
    // over); very large (above 1e6) while no rate is known, 0 once finished.
    float GetRemainingTime();

    // The whole conversion; returns when it has ended (successfully or not).
    void Start();
    // Start on a new thread, after waiting for the previous one. Throws std::system_error when that thread
    // cannot be joined (a call from the conversion itself) or a new one cannot be made.
    void StartAsynchronous();

    // Appends the input as one more time point of the open output project, and writes an image fragment
    // (placed by `transform`) into time point `timePoint` of it.
    void AddTimepoint();
    void AddImageFragment(const Raster& fragment, const glm::mat4& transform, int timePoint);

    // Why the last run failed (the first failure met); empty while none failed.
    std::string GetError() const;

private:
    friend class ConversionDriverProbe; // tests: seams for free memory and the largest block, the padding

    explicit ConversionDriver(std::shared_ptr<Impl> impl);

    // The body of Start; may throw, Start turns that into a failed run.
    void Run();

    // Queues the finest-level tasks below the node `path` at `depth`, whose box starts at `offset`.
    void Process(int path, int depth, glm::ivec3 offset, int timePoint);
    // The finest level of one time point for sources that deliver whole planes only.
    void ProcessImagePlaneWise(int timePoint);
    // Lets the coming time point build its parents from the children in memory when the budget can hold
    // the assemblies that may wait at once; otherwise the parents are read back after the finest level.
    void PrepareParentsInMemory(bool planeWise);
    // Before a plane-wise run cuts finest block layer `layer`: waits for the project's writes when the
    // parents handed over so far still hold the room that the layer's new assemblies take.
    void MakeRoomForNewParents(int layer);
    void EndParentsInMemory();

    std::shared_ptr<Impl> m_impl;
};
