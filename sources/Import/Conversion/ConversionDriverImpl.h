#pragma once

// The state shared by the handles of one ConversionDriver, and the octree and memory arithmetic of a
// conversion. Internal to the conversion library (and its tests); the front end includes ConversionDriver.h.
//
// Lifetime: handles point at the implementation through an owner object (see ConversionDriver.cpp); the
// conversion thread and every queued task hold the implementation itself, so it outlives the last handle
// while work is in flight, and is then destroyed by whichever of them lets go last - possibly the
// conversion thread or a pool worker, which therefore never join themselves.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <glm/glm.hpp>

#include "Import/Conversion/ConversionDriver.h"
#include "Volumes/DataProvider.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/RecordCodec.h"
#include "Framework/TaskManager/TaskManager.h"

namespace ConversionDetail
{
// The largest block, in voxels.
constexpr uint64_t k_maxBlockVoxels = 0x4000000;
// The longest side of a block: what every GL of version 4 takes as a side of a 3-D texture. The setting
// "maxBlockSide" may change it (a GPU that takes more); ConfiguredMaxBlockSide reads it.
constexpr int k_maxBlockSide = 2048;
int ConfiguredMaxBlockSide();

// Block size, levels and node count of the tree over an image.
struct Geometry
{
    glm::ivec3 blockSize = glm::ivec3(0);
    // Levels below the root.
    int levels = 0;
    // Block size * 2^levels: the box the tree covers.
    glm::ivec3 paddedExtent = glm::ivec3(0);
    // Nodes per time point: (8^(levels+1) - 1) / 7.
    int blockCountPerFrame = 0;
    // False for an empty image or one whose tree does not fit 32-bit voxel coordinates and node numbers.
    bool valid = false;
};

// Halves every axis (rounding up) until a block holds at most `maxBlockVoxels` and no side is longer than
// `maxBlockSide`, then raises each edge to a multiple of 4.
Geometry ComputeGeometry(glm::ivec3 imageSize, uint64_t maxBlockVoxels, int maxBlockSide = k_maxBlockSide);
// The least budget a conversion needs: three blocks for a single-block image, 24 otherwise (here the axes
// are halved rounding down).
uint64_t MinimalNeededRAM(glm::ivec3 imageSize, uint64_t bytesPerVoxel, uint64_t maxBlockVoxels,
                          int maxBlockSide = k_maxBlockSide);
// The engine's estimate of the size of a converted project: every block of every time point as its voxels
// take in memory (stored blocks are compressed, so the file rarely grows that large). Saturates instead of
// wrapping.
uint64_t EstimatedProjectBytes(int frames, int blockCountPerFrame, uint64_t blockBytes);
// The most memory a run can use: every block twice (raw, and its compressed bound while it is written), one
// parent task's reservation and the run's minimum. The budget's ceiling for a run; saturates.
uint64_t BudgetCeiling(uint64_t estimate, uint64_t blockBytes, bool mask, uint64_t minimalNeededRAM);
// Work units of a run: a finest block counts 1, a parent 8.
int64_t TotalWork(int frames, int blockCountPerFrame);
// Bytes reserved by one finest-level task (the raw block and its LZ4 bound) and one parent task (eight
// children, the double-size assembly and the parent), for blocks of n bytes.
uint64_t FinestReservation(uint64_t n, bool mask);
uint64_t ParentReservation(uint64_t n, bool mask);
// The parent task: block `path` of `timePoint` from its eight children read back through `output`, handed
// to `output`; counts 8 work units. Failures are recorded on `d`. `mask` reduces as labels; `publish` makes
// the block visible at once (readers already look at a project that grows while open).
void BuildParent(ConversionDriver::Impl& d, ProjectIO::Project& output, int path, int timePoint, bool mask,
                 bool publish);
// Waits for the project's queued writes, then fails the run when writes failed since the project's failed
// write count was `failedBefore` (the writes happen in the background; AddBlock only queued them).
void FailOnLostWrites(ConversionDriver::Impl& d, ProjectIO::Project& output, uint64_t failedBefore);
// The printf-style text of a failure message (at most 511 bytes).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands a finished block of `path` to `output` and counts `workUnits`. While the run builds parents in
// memory, the block is then also reduced into its octant of its parent, and the child that completes a
// parent hands that parent over in turn, up to the root. Failures are recorded on `d`.
// Counts the NaN and infinite voxels of a finest-level block of a float or half-float source per channel into
// d.m_nonFinite (every source voxel is in exactly one such block).
void CountNonFinite(ConversionDriver::Impl& d, const Raster& block);
void HandOver(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& block, int timePoint, int path,
              MemoryReservation reservation, bool publish, int workUnits);
// The same for a finest-level block already encoded as its record (never published), whose parent, while the
// run builds parents in memory, has been given the block's voxels part by part (ReducePartIntoParent).
void HandOverEncoded(ConversionDriver::Impl& d, ProjectIO::Project& output,
                     std::shared_ptr<ProjectIO::RecordBuffer> record, int timePoint, int path,
                     MemoryReservation reservation);
// What follows the hand-over of such a block once the project holds its record (a record the run wrote to the
// file itself, as it was encoded): its work is counted and its parent, while built in memory, counts it in.
void EncodedBlockStored(ConversionDriver::Impl& d, ProjectIO::Project& output, int timePoint, int path);
// Reduces planes [firstPlane, firstPlane + part depth) of child `path` (`part`: the child's width and height,
// an even number of planes from an even first plane) into their place in the parent's assembly, as reducing
// the whole child there would. False when the part cannot be reduced.
bool ReducePartIntoParent(ConversionDriver::Impl& d, ProjectIO::Project& output, const Raster& part, int path,
                          int firstPlane);
// Parent assemblies a plane-wise run starts with finest block layer `layer`: at each level whose layers of
// parents begin there, one layer of parents (4^level).
uint64_t NewParentsOfLayer(int layer, int levels);
// Parent assemblies that can be waiting for children at once: for plane-wise reading, one layer of parents
// per level (blocks arrive layer by layer); otherwise every parent of a time point.
uint64_t PendingParentBound(int levels, bool planeWise);
// The padding the parent task uses for reducing the children of `parent`: the largest padding table entry
// of its children, computed from the geometry alone (the entries of children not yet built are not known).
glm::ivec3 ChildrenPadding(int parent, glm::ivec3 blockSize, glm::ivec3 imageSize, int levels);
// Finest-level path of the block at block-grid coordinates (x, y, z) in a tree of `levels` levels: the
// first path of the level plus the coordinates' bits interleaved (x lowest, then y, then z).
int FinestPath(glm::ivec3 blockCoordinates, int levels);
}

struct ConversionDriver::Impl : std::enable_shared_from_this<ConversionDriver::Impl>
{
    // A parent being reduced from its children as they are handed over: each child writes its own octant.
    struct PendingParent
    {
        std::once_flag made;
        Raster assembly;
        MemoryReservation reservation;
        std::atomic<int> arrived{0};
        // While the run streams parents: the assembly's planes are encoded as they become final (each plane
        // is the reduction of four children, whose parts arrive in any order), counted per plane.
        std::unique_ptr<ProjectIO::BodyStream> stream;
        std::unique_ptr<std::atomic<int>[]> planeParts;
    };

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Clears what a run reports (percentage, work done, error) and the padding table before a new run.
    void ResetRunState();
    // Records the first failure of the run (later ones are only logged); tasks then skip their work.
    void Fail(const std::string& message);
    bool Failed() const { return m_failed.load(); }
    void AddWork(int units);
    // Counts `bytes` of the source read (voxels inside the image), for the estimate of the time left.
    void AddRead(uint64_t bytes);
    // The part of the run done, 0 to 1: blocks handed over (work units) and source bytes read, a block's
    // worth of bytes read counting as one unit. Reads keep the figure moving while blocks are still being
    // read, so that the estimate follows the run from its first plane.
    double DoneFraction() const;
    // Seconds left at the rate measured from the first progress of the run to the latest; very large while
    // no rate has been measured (no progress beyond the first yet), 0 once finished.
    float RemainingSeconds() const;
    void StorePadding(int path, glm::ivec3 padding);
    glm::ivec3 TakeChildPadding(int path);
    uint64_t FreeRAM() const;
    // Runs `work` as a pool task that holds this implementation, marks its thread as working for it, skips
    // the work once the run failed and turns an exception into a failure of the run.
    void Queue(std::function<void()> work);
    // Joins the conversion thread unless called from that thread or from a worker of this driver.
    void JoinUnlessOwnThread();

    DataProvider m_input;
    ProjectIO::Project m_output;
    std::unique_ptr<TaskManager> m_pool;
    glm::ivec3 m_blockSize = glm::ivec3(0);
    glm::ivec3 m_imageSize = glm::ivec3(0);
    glm::ivec3 m_paddedExtent = glm::ivec3(0);
    int m_levels = 0;
    int m_blockCountPerFrame = 0;
    // Of the current run: the raster type of every block, and the bytes of one block.
    Raster::DataType m_rasterType = Raster::R8;
    uint64_t m_blockBytes = 0;
    std::shared_ptr<std::thread> m_thread;
    int m_totalWork = 0;
    std::atomic<int> m_doneWork{0};
    std::atomic<float> m_percent{0.0f};
    std::atomic<int64_t> m_startTime{0};
    // Of the current run: source bytes read, the bytes it reads in all, and the first progress seen (the
    // fraction done then and when, in microseconds of the platform clock; a fraction below 0 when none yet),
    // guarded by m_rateMutex.
    std::atomic<uint64_t> m_readBytes{0};
    uint64_t m_totalReadBytes = 0;
    mutable std::mutex m_rateMutex;
    double m_firstFraction = -1.0;
    uint64_t m_firstFractionUs = 0;
    void NoteProgress();
    std::map<int, glm::ivec3> m_padding;
    std::atomic<bool> m_mask{false};

    // Guards m_padding.
    std::mutex m_paddingMutex;
    // Serialises StartAsynchronous and guards m_thread.
    std::mutex m_threadMutex;
    // Set by StartAsynchronous, so that the run it starts keeps the start time of that call.
    std::atomic<bool> m_startTimeSet{false};

    // Of the current run: the source's NaN and infinite voxels per channel (float sources only).
    std::array<std::atomic<uint64_t>, 4> m_nonFinite{};

    std::atomic<bool> m_failed{false};
    mutable std::mutex m_errorMutex;
    std::string m_error;

    // Whether the current time point builds its parents from the children in memory (HandOver), and the
    // budget share its parent assemblies are carved from; both set by the run per time point.
    std::atomic<bool> m_parentsInMemory{false};
    MemoryReservation m_parentsReservation;
    // The bytes reserved for the assemblies, which the budget's floor must keep room for (the budget follows
    // the free memory); 0 without assemblies. Read and written by the thread that runs the conversion.
    uint64_t m_parentsFloor = 0;
    // Guards m_pendingParents and the carving of m_parentsReservation.
    std::mutex m_pendingMutex;
    std::map<int, std::shared_ptr<PendingParent>> m_pendingParents;

    // Test seams: where the free memory and the free disk space of the output come from (empty: the system)
    // and the largest block in voxels.
    std::function<uint64_t()> m_freeRAMSource;
    std::function<std::optional<uint64_t>()> m_freeDiskSource;
    uint64_t m_maxBlockVoxels = ConversionDetail::k_maxBlockVoxels;
    // False keeps the read-back parents whatever the budget allows.
    bool m_allowParentsInMemory = true;
    // False hands plane-wise blocks to the project whole even where it takes records.
    bool m_streamBlocks = true;
    // Blocks handed over as records encoded while their planes were read, over the driver's life.
    std::atomic<int> m_blocksStreamed{0};
    // Whether the parents built in memory in the current time point are encoded plane by plane as their
    // children arrive (into a project that takes records, during a conversion); set with m_parentsInMemory.
    std::atomic<bool> m_streamParents{false};
    // Assemblies whose bytes came from the budget because the up-front share was short, over the driver's life.
    std::atomic<int> m_assembliesFromBudget{0};
    // Parents built by reading their children back from the project, over the driver's life.
    std::atomic<int> m_parentsReadBack{0};
};
