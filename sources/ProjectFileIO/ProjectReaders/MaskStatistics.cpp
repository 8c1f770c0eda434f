/*
 * Measures the objects of a 16-bit mask inside a box, giving one result row per time point and
 * mask id with volume, centroid, intensity figures and surface area. Calculate sets up the box
 * and, for each time point, lets ForEachBlockInBox hand the finest level's blocks piece by piece
 * to MeasurePiece, which picks the template for the voxel type. MeasureRuns then adds the voxels
 * to their rows, MeasureSurface adds the area, and FinishRows derives means, variances and
 * centroids from the sums so far. The rows, their exact integer sums and the table from id to row
 * are shared by these steps and have to stay in step by index. The status is read once per voxel
 * row, so a stop takes effect in the middle of a piece.
 */
#include "ProjectFileIO/ProjectReaders/MaskStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <type_traits>

#include "Volumes/MarchingCubesTables.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/MaskOctreeReader.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"

namespace
{

// Factor of the sphericity formula in FinishRows.
constexpr double k_cubeRootOfPi = 1.4645918875615231;

glm::ivec3 TruncatedToVoxels(glm::vec3 v)
{
    return glm::ivec3(int(v.x), int(v.y), int(v.z));
}

// Pointers to the fields of one channel inside a MaskStat, so that loops can go over channels by
// number. They point into the row itself and are invalid once m_results grows and moves its rows.
struct ChannelStats
{
    double* min;
    double* max;
    double* sum;
    double* mean;
    double* sumSqrs;
    double* variance;
};

// Channel numbers from 3 upwards all give the A fields, so callers keep the number below 4.
ChannelStats Channel(MaskStat& s, int channel)
{
    switch (channel)
    {
    case 0: return {&s.minR, &s.maxR, &s.sumR, &s.meanR, &s.sumSqrsR, &s.varianceR};
    case 1: return {&s.minG, &s.maxG, &s.sumG, &s.meanG, &s.sumSqrsG, &s.varianceG};
    case 2: return {&s.minB, &s.maxB, &s.sumB, &s.meanB, &s.sumSqrsB, &s.varianceB};
    default: return {&s.minA, &s.maxA, &s.sumA, &s.meanA, &s.sumSqrsA, &s.varianceA};
    }
}

// Uses the stream's default format of six significant digits: 1234567 becomes 1.23457e+06.
std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// The measured region in voxels of the finest level, together with what stays the same for all its
// pieces. Only the time point changes during a run.
struct MaskStatsCalculator::Box
{
    glm::vec3 start{0.0f};
    glm::vec3 size{0.0f};
    glm::vec3 end{0.0f};
    glm::dvec3 centre{0.0};
    double voxelVolume = 1.0;
    int pyramidHeight = 0;
    int treeK = 8;
    int timepoint = 0;
    const MaskOctreeReader* reader = nullptr;
};

// The arguments of one visitor call bundled together. The pointers are borrowed from that call and
// must not be kept after it.
struct MaskStatsCalculator::Piece
{
    const Block* block = nullptr;
    const Raster* voxels = nullptr;
    glm::vec3 begin{0.0f};
    glm::vec3 end{0.0f};
    glm::vec3 probe{0.0f};
};

// Where a piece's voxels find their mask ids, and which faces of the box the piece lies on.
struct MaskStatsCalculator::PieceMask
{
    PieceMask(const Box& box, const Piece& piece)
        : origin(piece.block->offset), begin(piece.begin), n(TruncatedToVoxels(glm::abs(piece.end - piece.begin)))
    {
        // The level goes in as the finest one and is read again below, where its distance from the
        // finest level gives the scale of the mask block found.
        int level = box.pyramidHeight;
        record = box.reader->GetBlockByPoint(box.timepoint, level, piece.probe);
        // A mask of another type than R16 is treated like a missing one: its voxels count under id
        // 0 and it adds no surface.
        hasMask = record.m_raster.Valid() && record.m_raster.GetDataType() == Raster::R16;
        voxels = hasMask ? reinterpret_cast<const uint16_t*>(record.m_raster.m_data.get()) : nullptr;
        size = hasMask ? record.m_raster.GetSize() : glm::ivec3(0);
        // The aligned row length is in bytes, while rows are stepped through as uint16_t.
        stride = hasMask ? record.m_raster.GetScanLineSizeAligned() / sizeof(uint16_t) : 0;
        const int levels = box.pyramidHeight - level;
        // One halving per level between the mask block and the data: two levels apart gives 0.25.
        const float halving = std::ldexp(1.0f, -levels);
        // With a tree of four children per node the levels keep their depth, so z is not scaled.
        scale = glm::vec3(halving, halving, box.treeK == 4 ? 1.0f : halving);
        fullResolution = levels == 0;
        for (int a = 0; a < 3; ++a)
        {
            // The walk's first probe along an axis is the rounded box start, and later ones lie
            // whole blocks further on. With a start of 10 and blocks of 64 the probes are 10, 74
            // and so on, and just the piece found by 10 lies on the near face.
            onNear[a] = int(piece.probe[a]) == int(box.start[a] + 0.5f);
            // For example, a block at 64 whose piece ends at 36 inside it reaches 100, which is
            // the far face of a box ending at 100.
            onFar[a] = int(origin[a] + piece.end[a]) == int(box.end[a] + 0.5f);
        }
        // Place of the piece's first voxel within the box. For a box starting at 10, the block at
        // 0 gives 0, as its piece begins at the box start, and the block at 64 gives 54.
        boxOffset = glm::max(glm::dvec3(0.0), glm::dvec3(origin) - glm::dvec3(box.start));
    }
    // Mask voxel of the piece voxel p along one axis.
    int Coordinate(int axis, int p) const
    {
        // At the finest level the mask block has the same grid as the data block, so the position
        // inside the block serves for both.
        if (fullResolution)
            return int(begin[axis]) + p;
        // The position on the level, taken relative to the mask block and scaled down. With a
        // scale of 0.25 and a mask origin of 0, voxel 69 gives 17.25 and so mask voxel 17, as do
        // 68, 70 and 71.
        return int(((origin[axis] + begin[axis] + float(p)) - record.m_origin[axis]) * scale[axis]);
    }
    // The mask row of mask voxels (my, mz); null outside the mask block or without one.
    const uint16_t* Row(int my, int mz) const
    {
        if (!hasMask || my < 0 || my >= size.y || mz < 0 || mz >= size.z)
            return nullptr;
        // Slices follow each other without a gap, each size.y rows long. The factors are widened
        // first so that the product is formed in 64 bits.
        return voxels + (uint64_t(mz) * uint64_t(size.y) + uint64_t(my)) * stride;
    }

    glm::vec3 origin;
    glm::vec3 begin;
    // The piece's size in voxels.
    glm::ivec3 n;
    // The pointer in voxels leads into this record's raster, so the record has to live as long as
    // rows are read through it.
    MaskBlockRecord record;
    bool hasMask = false;
    const uint16_t* voxels = nullptr;
    glm::ivec3 size{0};
    uint64_t stride = 0;
    glm::vec3 scale{1.0f};
    bool fullResolution = true;
    // Per axis, whether the piece touches the low or the high face of the box. The surface is
    // closed there, and the stereology rule looks at the low faces.
    glm::tvec3<bool> onNear{false}, onFar{false};
    glm::dvec3 boxOffset{0.0};
};

MaskStatsCalculator::MaskStatsCalculator(ProjectIO::Project project) : m_project(std::move(project)) {}

// The copying is all in the assignment operator; a new member has to be added there or copies will
// lack its value.
MaskStatsCalculator::MaskStatsCalculator(const MaskStatsCalculator& other)
{
    *this = other;
}

MaskStatsCalculator& MaskStatsCalculator::operator=(const MaskStatsCalculator& other)
{
    if (this == &other)
        return *this;
    m_project = other.m_project;
    // The atomics are copied one by one and the vectors without a lock, so neither object should
    // be calculating during the copy.
    m_status.store(other.m_status.load());
    m_voxelsProcessed.store(other.m_voxelsProcessed.load());
    m_totalVoxelCount.store(other.m_totalVoxelCount.load());
    m_results = other.m_results;
    m_areaTable = other.m_areaTable;
    std::copy(std::begin(other.m_cubeCorners), std::end(other.m_cubeCorners), std::begin(m_cubeCorners));
    m_isStereology = other.m_isStereology;
    m_frameProgress.store(other.m_frameProgress.load());
    // The table holds indices into m_results and is valid for m_rowsTimepoint alone, so the three
    // are copied together.
    m_rowOfId = other.m_rowOfId;
    m_rowsTimepoint = other.m_rowsTimepoint;
    m_surfaceMeasured = other.m_surfaceMeasured;
    m_exactSumsUsed = other.m_exactSumsUsed;
    m_exactSums = other.m_exactSums;
    return *this;
}

// Runs the whole measurement on the calling thread. It starts from the idle status only, so after
// a finished or stopped run it returns false until the status is idle again. A false result can
// also mean that a piece failed, the run was stopped or voxels of the box were not reached.
bool MaskStatsCalculator::Calculate(const std::string& experiment, bool wholeVolume, int roiIndex)
{
    if (m_status.load() != MASK_STATS_IDLE)
        return false;

    const int frames = m_project.GetFrameCount();
    MaskOctreeReader reader;
    reader.Init(m_project, m_project.GetDataType(), m_project.GetChannelCount(), m_project.GetBlockSize(), frames,
                m_project.GetPyramidHeight());

    Box box;
    box.reader = &reader;
    box.pyramidHeight = m_project.GetPyramidHeight();
    box.treeK = m_project.GetTreeK();
    const glm::vec3 dimensions(m_project.GetProjectDimensionsInUnitVoxels());
    if (wholeVolume)
    {
        box.size = dimensions;
        box.end = dimensions;
    }
    else
    {
        // Region points are relative to the centre of the volume; adding half the dimensions moves
        // them to voxel positions. In a volume 100 wide, -20 and 30 become a start of 30, an end
        // of 80 and a size of 50.
        const glm::vec3 low = glm::trunc(m_project.GetMinROIPoint(experiment, roiIndex));
        const glm::vec3 high = glm::trunc(m_project.GetMaxROIPoint(experiment, roiIndex));
        box.size = glm::abs(high - low);
        box.start = low + dimensions / 2.0f;
        box.end = high + dimensions / 2.0f;
    }
    // Voxel positions run from 0 to size - 1, so the middle of 5 voxels is 2 and that of 4 voxels
    // is 1.5.
    box.centre = (glm::dvec3(box.size) - 1.0) / 2.0;
    // This is the count for one time point; the processed count is compared with it and set back
    // after each one.
    m_totalVoxelCount.store(uint64_t(box.size.x) * uint64_t(box.size.y) * uint64_t(box.size.z));
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    box.voxelVolume = double(voxelSize.x) * double(voxelSize.y) * double(voxelSize.z);

    m_status.store(MASK_STATS_CALCULATING);
    // Without time points the run ends as a success with no rows.
    if (frames < 1)
    {
        m_status.store(MASK_STATS_FINISHED);
        return true;
    }

    bool result = true;
    for (int t = 0; t < frames; ++t)
    {
        // Share of the time points already done: with four of them it goes 0, 0.25, 0.5, 0.75.
        m_frameProgress.store(double(t) / double(frames));
        // A time point without this mask block gets no rows at all, not even one for id 0.
        if (!reader.DoesBlockExist(t, 0))
            continue;
        box.timepoint = t;
        // Blocks are read synchronously, and a false from MeasurePiece ends the walk of this time
        // point.
        const bool walked = ForEachBlockInBox(
            m_project, t, box.pyramidHeight, box.start, box.size, true,
            [&](const Block& block, Raster cropped, glm::vec3 begin, glm::vec3 end, glm::vec3 probe) {
                Piece piece;
                piece.block = &block;
                piece.voxels = &cropped;
                piece.begin = begin;
                piece.end = end;
                piece.probe = probe;
                return MeasurePiece(box, piece);
            });
        // The walk passes over blocks without a valid raster and still returns true. Comparing the
        // counts is what reveals such a gap, as well as a stop or failure in the middle of a
        // piece.
        if (m_voxelsProcessed.load() != m_totalVoxelCount.load())
            return false;
        m_voxelsProcessed.store(0);
        result = result && walked;
    }

    // A stop that arrives after the last voxels were counted must stay visible, so it is not
    // overwritten.
    if (m_status.load() != MASK_STATS_STOPPED)
        m_status.store(MASK_STATS_FINISHED);
    return result;
}

// Turns the raster's run-time type into the template arguments for component type and channel
// count. A false return ends the walk.
bool MaskStatsCalculator::MeasurePiece(const Box& box, const Piece& piece)
{
    // The table depends on the voxel size alone, so it is built for the first piece and kept for
    // the later ones.
    if (m_areaTable.empty())
        m_areaTable = BuildSurfaceAreaTable(m_project.GetVoxelSize());

    bool measured = false;
    switch (piece.voxels->GetDataType())
    {
    case Raster::R8: measured = Measure<uint8_t, 1>(box, piece); break;
    case Raster::RG8: measured = Measure<uint8_t, 2>(box, piece); break;
    case Raster::RGB8: measured = Measure<uint8_t, 3>(box, piece); break;
    case Raster::RGBA8: measured = Measure<uint8_t, 4>(box, piece); break;
    case Raster::R16: measured = Measure<uint16_t, 1>(box, piece); break;
    case Raster::RG16: measured = Measure<uint16_t, 2>(box, piece); break;
    case Raster::RGB16: measured = Measure<uint16_t, 3>(box, piece); break;
    case Raster::RGBA16: measured = Measure<uint16_t, 4>(box, piece); break;
    case Raster::R32: measured = Measure<uint32_t, 1>(box, piece); break;
    case Raster::RG32: measured = Measure<uint32_t, 2>(box, piece); break;
    case Raster::RGB32: measured = Measure<uint32_t, 3>(box, piece); break;
    case Raster::RGBA32: measured = Measure<uint32_t, 4>(box, piece); break;
    case Raster::RF: measured = Measure<float, 1>(box, piece); break;
    case Raster::RGF: measured = Measure<float, 2>(box, piece); break;
    case Raster::RGBF: measured = Measure<float, 3>(box, piece); break;
    case Raster::RGBAF: measured = Measure<float, 4>(box, piece); break;
    // Half floats have no arithmetic here. With C = 0 the intensity part is left out, and voxel
    // counts, volumes, centroids and surface are still measured.
    case Raster::RHF:
    case Raster::RGHF:
    case Raster::RGBHF:
    case Raster::RGBAHF: measured = Measure<uint16_t, 0>(box, piece); break;
    default:
        ErrorMessage("The data type of this project is not supported for statistics");
        return false;
    }
    // Done after each piece, also a failed one, so the derived values always match the sums
    // gathered so far.
    FinishRows();
    return measured;
}

// Goes over the cubes whose lowest corners are the piece's voxels and sends those with differing
// ids, or on a face of the box, to AddSurfaceAreaNearVoxel. Most of the code serves to pass
// quickly over cubes that add nothing.
bool MaskStatsCalculator::MeasureSurface(const Box& box, const PieceMask& mask)
{
    // Nothing to add, yet true, as a false would end the walk.
    if (!mask.hasMask)
        return true;
    const int t = box.timepoint;
    const glm::ivec3 n = mask.n;
    const glm::ivec3 maskSize = mask.size;
    const uint64_t maskStride = mask.stride;
    const glm::tvec3<bool> onNear = mask.onNear, onFar = mask.onFar;
    for (int i = 0; i < n.z; ++i)
        for (int j = 0; j < n.y; ++j)
        {
            if (m_status.load(std::memory_order_relaxed) == MASK_STATS_STOPPED)
                return false;
            const int my = mask.Coordinate(1, j);
            const int mz = mask.Coordinate(2, i);
            const uint16_t* maskRow = mask.Row(my, mz);
            // Without a mask row no cube of this row is at hand.
            if (!maskRow)
                continue;
            // The mask rows of the cubes' other corners, where the row's cubes lie inside the block and off
            // the box's y and z faces.
            const bool rowInterior = my + 1 < maskSize.y && mz + 1 < maskSize.z && !(onNear.y && j == 0) &&
                                     !(onNear.z && i == 0) && !(onFar.y && j + 1 == n.y) && !(onFar.z && i + 1 == n.z);
            // These rows stay null unless rowInterior holds, so they may be read only after that
            // test.
            const uint16_t* nextRow = rowInterior ? maskRow + maskStride : nullptr;
            const uint16_t* upRow = rowInterior ? maskRow + uint64_t(maskSize.y) * maskStride : nullptr;
            const uint16_t* upNextRow = rowInterior ? upRow + maskStride : nullptr;
            // The cube whose lowest corner is mask voxel mx, for piece voxel k. Inside the block and away from the
            // box's faces, a cube of one id adds nothing: tested here, as most cubes are such, before the general
            // step.
            const auto cube = [&](int k, int mx) {
                const bool interior =
                    mx >= 0 && mx + 1 < maskSize.x && rowInterior && !(onNear.x && k == 0) && !(onFar.x && k + 1 == n.x);
                // The interior test comes first and short-circuits the rest, which keeps the null
                // rows and the voxel beyond the row's end from being read.
                const bool uniformCube = interior && maskRow[mx] == maskRow[mx + 1] && nextRow[mx] == maskRow[mx] &&
                                         nextRow[mx + 1] == maskRow[mx] && upRow[mx] == maskRow[mx] &&
                                         upRow[mx + 1] == maskRow[mx] && upNextRow[mx] == maskRow[mx] &&
                                         upNextRow[mx + 1] == maskRow[mx];
                if (!uniformCube && mx >= 0 && mx < maskSize.x)
                {
                    // A face counts only at the piece's outermost voxels, since the flags of the
                    // mask speak for the whole piece.
                    const Faces faces{{onNear.x && k == 0, onNear.y && j == 0, onNear.z && i == 0},
                                      {onFar.x && k + 1 == n.x, onFar.y && j + 1 == n.y, onFar.z && i + 1 == n.z}};
                    AddSurfaceAreaNearVoxel(mask.voxels, maskStride, {mx, my, mz}, maskSize, t, faces);
                }
            };
            if (!mask.fullResolution || !rowInterior)
            {
                // A coarser mask repeats its voxels: each cube once per run of piece voxels in it.
                int previousMaskX = INT32_MIN;
                for (int k = 0; k < n.x; ++k)
                {
                    const int mx = mask.Coordinate(0, k);
                    if (mx == previousMaskX)
                        continue;
                    previousMaskX = mx;
                    cube(k, mx);
                }
                continue;
            }
            // At full resolution mask voxel first + k. The cubes from piece voxel `from` to `to` are interior: they
            // are compared 64 at a time (a loop the compiler vectorises; the file is built at -O3), and only
            // those whose eight corners do not all hold one id go through the general step.
            const int first = int(mask.begin.x);
            // On the near face voxel 0 needs its corners cleared, so it is left to the general
            // step.
            const int from = std::max((onNear.x ? 1 : 0), -first);
            // A cube also reads the voxel to its right, so the last mask column is not interior.
            // With a mask 64 wide, first = 10 and 54 piece voxels, the limit is 53, and voxel 53
            // goes to the loop at the end.
            const int to = std::max(from, std::min(n.x - (onFar.x ? 1 : 0), maskSize.x - 1 - first));
            for (int k = 0; k < std::min(from, n.x); ++k)
                cube(k, first + k);
            constexpr int k_span = 64;
            const uint16_t* r0 = maskRow + first;
            const uint16_t* r1 = nextRow + first;
            const uint16_t* r2 = upRow + first;
            const uint16_t* r3 = upNextRow + first;
            for (int k = from; k < to; k += k_span)
            {
                const int count = std::min(to - k, k_span);
                uint16_t differs[k_span];
                uint16_t any = 0;
                for (int x = 0; x < count; ++x)
                {
                    const int at = k + x;
                    const uint16_t id = r0[at];
                    // An exclusive or is 0 only for equal ids, so the combined value is 0 exactly
                    // when all seven other corners match. For id 5 beside 7 it is 2.
                    differs[x] = uint16_t((id ^ r0[at + 1]) | (id ^ r1[at]) | (id ^ r1[at + 1]) | (id ^ r2[at]) |
                                          (id ^ r2[at + 1]) | (id ^ r3[at]) | (id ^ r3[at + 1]));
                    // Gathers the span's differences so that a span without one is left with a
                    // single test.
                    any |= differs[x];
                }
                if (any == 0)
                    continue;
                for (int x = 0; x < count; ++x)
                    if (differs[x] != 0)
                        cube(k + x, first + k + x);
            }
            // The start allows for a piece that the first loop has used up: with one voxel on both
            // faces, from and to are 1 and this loop runs zero times, so the cube is not added
            // twice.
            for (int k = std::max(to, std::min(from, n.x)); k < n.x; ++k)
                cube(k, first + k);
        }
    return true;
}

// Builds the mask lookup once for both passes. The voxel pass runs first, and a false from it
// leaves out the surface pass.
template<class T, int C> bool MaskStatsCalculator::Measure(const Box& box, const Piece& piece)
{
    const PieceMask mask(box, piece);
    // The passes read mask.n voxels from the raster without further checks, so a smaller raster is
    // refused here.
    if (glm::any(glm::lessThan(piece.voxels->GetSize(), mask.n)))
        return false;
    return MeasureRuns<T, C>(box, piece, mask) && (!m_surfaceMeasured || MeasureSurface(box, mask));
}

namespace
{

// Adds a run of `count` voxels of one id (channel values interleaved, C per voxel) to its row, whose voxelCount
// does not count them yet. Integer values go into the exact sums; float values take the running mean voxel by
// voxel.
template<class T, int C> void AddRun(const T* values, int64_t count, MaskStat& stat, unsigned __int128* sums,
                                     unsigned __int128* squares)
{
    // Decided by the voxel count and not by whether the row is new, because the surface pass can
    // create a row before any voxel of it has been counted.
    const bool first = stat.voxelCount == 0;
    for (int c = 0; c < C; ++c)
    {
        ChannelStats s = Channel(stat, c);
        if constexpr (std::is_integral_v<T>)
        {
            // Eight-bit and 16-bit squares sum in 64 bits for any row, wider ones in the exact width. A plain loop
            // that the compiler vectorises (the file is built at -O3).
            using Sum = std::conditional_t<(sizeof(T) <= 2), uint64_t, unsigned __int128>;
            using Square = std::conditional_t<(sizeof(T) <= 2), uint32_t, Sum>;
            T low = values[c], high = values[c];
            Sum sum = 0, square = 0;
            for (int64_t k = 0; k < count; ++k)
            {
                const T v = values[k * C + c];
                low = std::min(low, v);
                high = std::max(high, v);
                sum += Sum(v);
                // The value is converted before multiplying: 65535 squared is 4294836225, too
                // large for the int that 16-bit values are promoted to but within uint32_t. Wider
                // values are multiplied in 128 bits.
                square += Sum(Square(v) * Square(v));
            }
            *s.min = first ? double(low) : std::min(*s.min, double(low));
            *s.max = first ? double(high) : std::max(*s.max, double(high));
            sums[c] += sum;
            squares[c] += square;
        }
        else
        {
            // A local count, because the caller raises voxelCount once after all channels; each
            // channel has to start from the same number.
            uint64_t n = stat.voxelCount;
            for (int64_t k = 0; k < count; ++k)
            {
                const double v = double(values[k * C + c]);
                // The first voxel of a row sets the fields, so their earlier content does not
                // matter.
                if (++n == 1)
                {
                    *s.min = *s.max = *s.sum = *s.mean = v;
                    *s.sumSqrs = 0.0;
                    continue;
                }
                *s.min = std::min(*s.min, v);
                *s.max = std::max(*s.max, v);
                *s.sum += v;
                // The deviation sum needs the mean before and after the new value. For 2 and then
                // 4 the mean goes from 2 to 3 and the sum grows by (4 - 3) * (4 - 2) = 2, which is
                // the sum of squared deviations from 3.
                const double oldMean = *s.mean;
                const double newMean = oldMean + (v - oldMean) / double(n);
                *s.mean = newMean;
                *s.sumSqrs += (v - newMean) * (v - oldMean);
            }
        }
    }
}

} // namespace

// Splits each voxel row into runs of one mask id and adds each run as a whole, so the result row
// is looked up per run and not per voxel. Voxels outside the mask count under id 0, which has a
// row like any other id.
template<class T, int C>
bool MaskStatsCalculator::MeasureRuns(const Box& box, const Piece& piece, const PieceMask& mask)
{
    const int t = box.timepoint;
    const glm::ivec3 n = mask.n;
    // Tells FinishRows whether mean and deviations come from the integer sums or are already in
    // the row.
    m_exactSumsUsed = std::is_integral_v<T>;
    std::vector<uint16_t> ids(size_t(std::max(n.x, 0)));
    // The result row of the last run is remembered by index, as a reference would dangle when
    // m_results grows. The -1 in rowId differs from any 16-bit id.
    int row = -1;
    int rowId = -1;
    for (int i = 0; i < n.z; ++i)
        for (int j = 0; j < n.y; ++j)
        {
            if (m_status.load(std::memory_order_relaxed) == MASK_STATS_STOPPED)
                return false;
            const uint16_t* maskRow = mask.Row(mask.Coordinate(1, j), mask.Coordinate(2, i));
            if (mask.fullResolution)
            {
                // Mask voxel begin.x + k: the part inside the mask block copied, 0 around it.
                std::fill(ids.begin(), ids.end(), uint16_t(0));
                const int first = int(mask.begin.x);
                // Clips the row to the mask block; voxels outside it keep the 0 filled in above.
                const int from = std::max(0, -first), to = std::min(n.x, mask.size.x - first);
                if (maskRow && from < to)
                    std::copy(maskRow + first + from, maskRow + first + to, ids.begin() + from);
            }
            else
                for (int k = 0; k < n.x; ++k)
                {
                    const int mx = mask.Coordinate(0, k);
                    ids[size_t(k)] = maskRow && mx >= 0 && mx < mask.size.x ? maskRow[mx] : 0;
                }
            const T* values = reinterpret_cast<const T*>(piece.voxels->GetScanLinePtr(j, i));
            // Position of the row's voxel 0 relative to the box centre; the x part of a run is
            // added with the run.
            const glm::dvec3 rowPosition = mask.boxOffset + glm::dvec3(0.0, j, i) - box.centre;
            for (int k = 0; k < n.x;)
            {
                const uint16_t id = ids[size_t(k)];
                // The run's end, four ids a step while they are all the run's.
                const uint64_t four = 0x0001000100010001ull * id;
                int end = k + 1;
                for (uint64_t next; end + 4 <= n.x; end += 4)
                {
                    // Four ids are compared as one 64-bit number: for id 3 the pattern is
                    // 0x0003000300030003. Copying the bytes needs no alignment, and the loop
                    // condition keeps the read inside the row.
                    std::memcpy(&next, ids.data() + end, sizeof(next));
                    if (next != four)
                        break;
                }
                // Finds the exact end within the group that differed, or among the last ids too
                // few for a group.
                while (end < n.x && ids[size_t(end)] == id)
                    ++end;
                if (int(id) != rowId || row < 0 || m_rowsTimepoint != t)
                {
                    // Called for its effect: it makes the row if needed and brings m_rowOfId to
                    // this time point, so the table can be read next.
                    Entry(t, id);
                    row = m_rowOfId[id];
                    rowId = id;
                    // The exact sums share the index of the rows, so they grow with them before
                    // being used.
                    if (m_exactSums.size() < m_results.size())
                        m_exactSums.resize(m_results.size());
                }
                // Taken after Entry, which may have moved the rows.
                MaskStat& stat = m_results[size_t(row)];
                const int64_t count = end - k;
                if constexpr (C >= 1)
                {
                    stat.numChannels = C;
                    AddRun<T, C>(values + size_t(k) * C, count, stat, m_exactSums[size_t(row)].values,
                                 m_exactSums[size_t(row)].squares);
                }
                // Raised only after AddRun, which relies on the count without this run.
                stat.voxelCount += uint64_t(count);
                // In stereology mode an object touching a low face of the box is marked and the
                // export leaves it out, while one touching just a high face stays. Testing k == 0
                // is enough for x, as the run holding voxel 0 starts there.
                if (m_isStereology && id != 0 &&
                    ((mask.onNear.x && k == 0) || (mask.onNear.y && j == 0) || (mask.onNear.z && i == 0)))
                    stat.exclude = true;
                stat.voxelVolumes += double(count) * box.voxelVolume;
                // The run's positions: x from k to end - 1, y and z those of the row.
                stat.voxelPositionsFromCenterSum +=
                    double(count) * rowPosition + glm::dvec3(double(k + end - 1) * double(count) * 0.5, 0.0, 0.0);
                k = end;
            }
            // Counted when the row is complete, so that Calculate can tell a full time point from
            // a broken-off one.
            m_voxelsProcessed.fetch_add(uint64_t(std::max(n.x, 0)), std::memory_order_relaxed);
        }
    return true;
}

// Adds, for each id at the eight corners of one cube, the area of that id's surface inside the
// cube. Position is the cube's lowest corner in the mask block. Corners beyond a face of the box
// read as 0, which closes objects cut by the box.
void MaskStatsCalculator::AddSurfaceAreaNearVoxel(const uint16_t* mask, uint64_t rowStride,
                                                  const glm::tvec3<int>& position, const glm::tvec3<int>& size,
                                                  int timepoint, const Faces& faces)
{
    const auto& [nearFaces, farFaces] = faces;
    // A cube reaching into the next block is not at hand: it is counted only where the box closes it.
    if ((position.x + 1 == size.x && !farFaces.x) || (position.y + 1 == size.y && !farFaces.y) ||
        (position.z + 1 == size.z && !farFaces.z))
        return;

    // Corner numbering as x, y, z steps. The direct reads, the lists of cleared corners and the
    // bits of the table index all depend on this order, so a change has to be made in all of them.
    static constexpr int k_offsets[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                            {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    uint16_t* corners = m_cubeCorners;
    const uint64_t plane = uint64_t(size.y) * rowStride;
    if (position.x >= 0 && position.y >= 0 && position.z >= 0 && position.x + 1 < size.x && position.y + 1 < size.y &&
        position.z + 1 < size.z)
    {
        // One rowStride further is the next y, one plane further the next z.
        const uint16_t* c0 = mask + uint64_t(position.z) * plane + uint64_t(position.y) * rowStride + uint64_t(position.x);
        corners[0] = c0[0];
        corners[1] = c0[rowStride];
        corners[2] = c0[rowStride + 1];
        corners[3] = c0[1];
        corners[4] = c0[plane];
        corners[5] = c0[plane + rowStride];
        corners[6] = c0[plane + rowStride + 1];
        corners[7] = c0[plane + 1];
    }
    else
        for (int c = 0; c < 8; ++c)
        {
            const int x = position.x + k_offsets[c][0];
            const int y = position.y + k_offsets[c][1];
            const int z = position.z + k_offsets[c][2];
            // Reached by cubes at the edge of the mask block, where corners outside it have no
            // voxel to read and count as 0.
            const bool inside = x >= 0 && y >= 0 && z >= 0 && x < size.x && y < size.y && z < size.z;
            corners[c] = inside ? mask[uint64_t(z) * plane + uint64_t(y) * rowStride + uint64_t(x)] : 0;
        }
    if (nearFaces.x || nearFaces.y || nearFaces.z || farFaces.x || farFaces.y || farFaces.z)
    {
        auto clear = [&](std::initializer_list<int> which) {
            for (int c : which)
                corners[c] = 0;
        };
        // A near face clears the corners with step 0 along its axis, a far face those with step 1;
        // here 0, 1, 4 and 5 have x step 0.
        if (nearFaces.x)
            clear({0, 1, 4, 5});
        if (nearFaces.y)
            clear({0, 3, 4, 7});
        if (nearFaces.z)
            clear({0, 1, 2, 3});
        if (farFaces.x)
            clear({2, 3, 6, 7});
        if (farFaces.y)
            clear({1, 2, 5, 6});
        if (farFaces.z)
            clear({4, 5, 6, 7});
    }

    // A cube of one id lies inside that object (or outside every object) and adds nothing; most cubes are such.
    bool uniform = true;
    // Tested after the clearing, which can make a uniform cube mixed or a mixed one empty.
    for (int c = 1; c < 8; ++c)
        uniform = uniform && corners[c] == corners[0];
    if (uniform)
        return;

    // The distinct ids among the corners, in increasing order.
    uint16_t ids[8];
    int count = 0;
    for (int c = 0; c < 8; ++c)
    {
        const uint16_t id = corners[c];
        // Id 0 is the space around the objects and gets no area of its own.
        if (id == 0)
            continue;
        int at = 0;
        while (at < count && ids[at] < id)
            ++at;
        if (at < count && ids[at] == id)
            continue;
        // Makes room at the sorted place; corners 7, 3, 7 and otherwise 0 give the list 3, 7.
        for (int move = count; move > at; --move)
            ids[move] = ids[move - 1];
        ids[at] = id;
        ++count;
    }
    for (int i = 0; i < count; ++i)
    {
        // One bit per corner that holds the id: corners 0 and 3 give 1 + 8 = 9. Where two objects
        // touch, each is looked up with its own corners, so the shared surface counts for both.
        int configuration = 0;
        for (int c = 0; c < 8; ++c)
            configuration |= int(corners[c] == ids[i]) << c;
        Entry(timepoint, ids[i]).area += m_areaTable[size_t(configuration)];
    }
}

// Finds the row of a time point and id, or appends one. The reference holds until the next row is
// appended, so callers use it at once or keep the index.
MaskStat& MaskStatsCalculator::Entry(int timepoint, uint16_t id)
{
    if (m_rowsTimepoint != timepoint)
    {
        // One slot for each 16-bit id, with -1 for no row. Rows that the time point already has
        // are entered again, so returning to it does not make duplicates.
        m_rowOfId.assign(65536, -1);
        for (size_t r = 0; r < m_results.size(); ++r)
            if (m_results[r].timepoint == timepoint)
                m_rowOfId[m_results[r].maskId] = int32_t(r);
        m_rowsTimepoint = timepoint;
    }
    int32_t& row = m_rowOfId[id];
    if (row < 0)
    {
        MaskStat stat;
        stat.timepoint = timepoint;
        stat.maskId = id;
        // The index is taken before the append, when the size equals the new row's place.
        row = int32_t(m_results.size());
        m_results.push_back(stat);
    }
    return m_results[size_t(row)];
}

// Works from the counts and sums, which it leaves usable, so it can run again after more voxels
// were added. The variance divides by n - 1 and is 0 for a single voxel.
void MaskStatsCalculator::FinishRows()
{
    for (size_t r = 0; r < m_results.size(); ++r)
    {
        MaskStat& stat = m_results[r];
        const double count = double(stat.voxelCount);
        // The centroid is in voxels relative to the centre of the box; the export scales it by the
        // voxel size.
        stat.centroidX = stat.voxelPositionsFromCenterSum.x / count;
        stat.centroidY = stat.voxelPositionsFromCenterSum.y / count;
        stat.centroidZ = stat.voxelPositionsFromCenterSum.z / count;
        // Surface of a sphere of the same volume divided by the measured surface. With radius r,
        // 6V is 8 pi r^3, and the numerator becomes 4 pi r^2, so an ideal sphere gives 1 and an
        // ideal cube about 0.806.
        if (m_surfaceMeasured)
            stat.sphericity = std::pow(6.0 * stat.voxelVolumes, 2.0 / 3.0) * k_cubeRootOfPi / stat.area;
        for (int c = 0; c < stat.numChannels && c < 4; ++c)
        {
            ChannelStats s = Channel(stat, c);
            // The surface pass can add rows that have no exact sums or no voxels yet; without
            // these tests the index would be out of range or the integer division would be by
            // zero.
            if (m_exactSumsUsed && r < m_exactSums.size() && stat.voxelCount > 0)
            {
                // With m = floor(S / n) and S = m n + q, the squared deviations from m sum to the integer
                // D = Q - 2 m S + n m^2 (Q the sum of squares), and those from the mean m + q / n to D - q^2 / n.
                const unsigned __int128 n = stat.voxelCount;
                const unsigned __int128 sum = m_exactSums[r].values[c];
                const unsigned __int128 m = sum / n;
                const unsigned __int128 q = sum - m * n;
                // The additions come first so that the unsigned value does not drop below zero on
                // the way. For 1, 2 and 4: S = 7, m = 2, q = 1 and Q = 21, so 21 + 12 - 28 = 5,
                // and 5 - 1/3 is the sum of squared deviations from the mean.
                const unsigned __int128 deviations = m_exactSums[r].squares[c] + n * m * m - 2 * m * sum;
                *s.sum = double(sum);
                *s.mean = double(m) + double(q) / double(n);
                *s.sumSqrs = std::max(0.0, double(deviations) - double(q) * double(q) / double(n));
            }
            *s.variance = stat.voxelCount > 1 ? *s.sumSqrs / (count - 1.0) : 0.0;
        }
    }
}

bool MaskStatsCalculator::ExportResultsToCSV(const std::string& experiment, const std::string& path)
{
    // Without rows no file is written, and that counts as success.
    if (m_results.empty())
        return true;

    std::string unit = m_project.GetVoxelUnit();
    // The unit only labels the columns; the values are the same whichever label is chosen.
    if (unit.empty() || unit == "??")
        unit = "voxels";
    else if (unit == VoxelUnit::k_micrometre)
        unit = "\xB5m";
    const std::map<uint16_t, std::string> names = m_project.GetMaskIdNameMap(experiment);
    const int frames = m_project.GetFrameCount();
    const glm::dvec3 voxelSize(m_project.GetVoxelSize());

    std::string text;
    if (frames > 1)
        text += "Timepoint, ";
    text += "Mask, Name, Volume(" + unit + "\xB3), Surface Area(" + unit + "\xB2), sphericity, Centroid X(" + unit +
            "), Centroid Y(" + unit + "), Centroid Z(" + unit + ")";
    // The first row stands for all. It comes from the voxel pass, which runs before the surface
    // pass and sets the channel count.
    const int headerChannels = m_results.front().numChannels;
    if (headerChannels == 1)
        text += ",Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation Intensity";
    else
        for (int c = 1; c <= std::min(headerChannels, 4); ++c)
        {
            const std::string ch = "Ch. " + std::to_string(c) + " Intensity";
            text += ",Min " + ch + ",Max " + ch + ",Sum " + ch + ",Mean " + ch + ",Standard Deviation " + ch;
        }

    // A copy is sorted, because m_rowOfId and m_exactSums refer to the rows of m_results by index.
    std::vector<MaskStat> rows = m_results;
    std::stable_sort(rows.begin(), rows.end(), [](const MaskStat& a, const MaskStat& b) {
        return a.timepoint != b.timepoint ? a.timepoint < b.timepoint : a.maskId < b.maskId;
    });
    for (MaskStat& row : rows)
    {
        if (row.exclude)
            continue;
        text += "\n";
        if (frames > 1)
            text += std::to_string(row.timepoint) + ",";
        const auto name = names.find(uint16_t(row.maskId));
        // Without a surface measurement the two fields stay empty but keep their commas, so the
        // later columns remain under their headings.
        text += std::to_string(row.maskId) + "," + (name == names.end() ? std::string() : name->second) + "," +
                Number(row.voxelVolumes) + "," + (m_surfaceMeasured ? Number(row.area) : std::string()) + "," +
                (m_surfaceMeasured ? Number(row.sphericity) : std::string()) + "," +
                Number(row.centroidX * voxelSize.x) + "," + Number(row.centroidY * voxelSize.y) + "," +
                Number(row.centroidZ * voxelSize.z);
        for (int c = 0; c < std::min(row.numChannels, 4); ++c)
        {
            ChannelStats s = Channel(row, c);
            // The row holds the variance, while the column shows its square root, the standard
            // deviation.
            text += "," + Number(*s.min) + "," + Number(*s.max) + "," + Number(*s.sum) + "," + Number(*s.mean) + "," +
                    Number(std::sqrt(*s.variance));
        }
    }
    return WriteFileAtomically(path, text);
}
