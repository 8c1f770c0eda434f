#pragma once

// Measurements of the painted objects of a project: per mask id and time point inside a box (a stored region
// of interest or the whole volume) the voxel count and volume, a marching-cubes surface estimate, the
// sphericity, the centroid relative to the box centre and per image channel the minimum, maximum, sum, mean
// and variance of the image values under the object; written out as a CSV report.
//
// A calculator measures once: construct one per measurement, run Calculate off the frame thread while other
// threads read the progress getters and may call Stop, then export.
//
// The plain numbers are measured over runs: the voxels of one id along a row as one, integer data summed exactly
// in integers, the mean and the squared deviations (sumSqrs) derived from those sums at the end; float data keep
// the running mean voxel by voxel. The surface is measured in a pass of its own over the mask, which passes over
// spans of cubes whose eight corners hold one id. Without the surface (SetSurfaceMeasured(false)) every row gets
// the same numbers but the area and the sphericity (left 0, and empty in the report).

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ProjectFileIO/Project.h"
#include "TsApi.h"

struct TS_API MaskStat
{
    int32_t timepoint = 0;
    // 0: the voxels of the box that carry no mask.
    int32_t maskId = 0;
    uint64_t voxelCount = 0;
    double voxelVolumes = 0.0;
    double area = 0.0;
    double sphericity = 0.0;
    double minR = 0.0, maxR = 0.0, sumR = 0.0, meanR = 0.0, sumSqrsR = 0.0, varianceR = 0.0;
    double minG = 0.0, maxG = 0.0, sumG = 0.0, meanG = 0.0, sumSqrsG = 0.0, varianceG = 0.0;
    double minB = 0.0, maxB = 0.0, sumB = 0.0, meanB = 0.0, sumSqrsB = 0.0, varianceB = 0.0;
    double minA = 0.0, maxA = 0.0, sumA = 0.0, meanA = 0.0, sumSqrsA = 0.0, varianceA = 0.0;
    // Voxels, relative to the box centre.
    double centroidX = 0.0, centroidY = 0.0, centroidZ = 0.0;
    // Channels of the image data that were read (0 for half-float data).
    int32_t numChannels = 0;
    glm::dvec3 voxelPositionsFromCenterSum = glm::dvec3(0.0);
    // Touches one of the box's near faces (stereology mode only).
    bool exclude = false;
};

enum MaskStatsStatus : int32_t
{
    MASK_STATS_IDLE = 0,
    MASK_STATS_CALCULATING = 1,
    MASK_STATS_FINISHED = 2,
    MASK_STATS_STOPPED = 3,
};

class TS_API MaskStatsCalculator
{
public:
    explicit MaskStatsCalculator(ProjectIO::Project project);
    MaskStatsCalculator(const MaskStatsCalculator& other);
    MaskStatsCalculator& operator=(const MaskStatsCalculator& other);

    // The box is the whole volume, or stored region `roiIndex` of the experiment. False when this calculator
    // already ran, when it was stopped, when the data type has no statistics, or when the walk did not reach
    // every voxel of the box; the rows gathered so far stay.
    bool Calculate(const std::string& experiment, bool wholeVolume, int roiIndex = 0);
    // The rows ordered by time point then id, without the excluded ones, as a CSV file at `path` (replaced as a
    // whole). True without a file when there are no rows; false when the file cannot be written.
    bool ExportResultsToCSV(const std::string& experiment, const std::string& path);

    MaskStatsStatus GetMaskStatisticsStatus() const { return m_status.load(); }
    // The share of time points started; it never reaches 1.
    double GetFrameProgress() const { return m_frameProgress.load(); }
    uint64_t GetNumVoxelsProcessed() const { return m_voxelsProcessed.load(); }
    uint64_t GetTotalVoxelCount() const { return m_totalVoxelCount.load(); }
    void SetIsStereology(bool stereology) { m_isStereology = stereology; }
    // Whether Calculate measures the surface (and the sphericity): on unless set off before Calculate.
    void SetSurfaceMeasured(bool measured) { m_surfaceMeasured = measured; }
    bool IsSurfaceMeasured() const { return m_surfaceMeasured; }
    // The running calculation ends at its next row.
    void Stop() { m_status.store(MASK_STATS_STOPPED); }

    const std::vector<MaskStat>& GetResults() const { return m_results; }

private:
    struct Box;
    struct Piece;
    struct PieceMask;
    using Faces = std::pair<glm::tvec3<bool>, glm::tvec3<bool>>;

    bool MeasurePiece(const Box& box, const Piece& piece);
    // MeasureRuns, then MeasureSurface unless the surface is off.
    template<class T, int C> bool Measure(const Box& box, const Piece& piece);
    // The plain numbers: runs of one id along each row.
    template<class T, int C> bool MeasureRuns(const Box& box, const Piece& piece, const PieceMask& mask);
    // The surface, cube by cube in the order of the voxels, passing over spans of cubes of one id.
    bool MeasureSurface(const Box& box, const PieceMask& mask);
    // Adds the surface of the marching cube whose lowest corner is the mask voxel `position` of a block of
    // `size` to each object among the cube's corners.
    void AddSurfaceAreaNearVoxel(const uint16_t* mask, uint64_t rowStride, const glm::tvec3<int>& position,
                                 const glm::tvec3<int>& size, int timepoint, const Faces& faces);
    // The row of (timepoint, id), appended when missing.
    MaskStat& Entry(int timepoint, uint16_t id);
    void FinishRows();

    ProjectIO::Project m_project;
    std::atomic<MaskStatsStatus> m_status{MASK_STATS_IDLE};
    std::atomic<uint64_t> m_voxelsProcessed{0};
    std::atomic<uint64_t> m_totalVoxelCount{0};
    std::vector<MaskStat> m_results;
    std::vector<double> m_areaTable;
    uint16_t m_cubeCorners[8] = {};
    bool m_isStereology = false;
    std::atomic<double> m_frameProgress{0.0};
    // Index in m_results of each id's row of the time point being measured (-1: none yet).
    std::vector<int32_t> m_rowOfId;
    int m_rowsTimepoint = -1;
    bool m_surfaceMeasured = true;
    // The runs were of integer data: FinishRows derives the means and the deviations from m_exactSums.
    bool m_exactSumsUsed = false;
    // Per row of m_results (integer data): per channel the exact sums of the values and of
    // their squares.
    struct ExactSums
    {
        unsigned __int128 values[4] = {0, 0, 0, 0};
        unsigned __int128 squares[4] = {0, 0, 0, 0};
    };
    std::vector<ExactSums> m_exactSums;
};
