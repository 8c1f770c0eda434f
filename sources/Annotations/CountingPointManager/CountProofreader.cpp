/*
 * Splits a box of counting points into regions small enough to check one by one and estimates the
 * whole count from the regions visited. The usual order is SetBoundingBox, BuildRegions, SetStride
 * and StartSession, then NextRegion and PreviousRegion, while Update adds time to the current
 * region, draws it and limits the rendered volume to it. RecordAddition and RecordDeletion keep
 * that region's count current, and ComputeStatistics derives mean, spread and half-width from such
 * counts. FinishSession moves the running state into m_lastSession, from which RestoreSession can
 * resume it.
 */
#include "Annotations/CountingPointManager/CountProofreader.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <map>
#include <tuple>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CountingPointManager/CountingText.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace
{

const char* const k_proofLineOpen = "<c#20a0d0ff>";
const char* const k_proofNoteOpen = "<c#606060ff>";

std::string ProofLine(const std::string& text)
{
    return std::string(k_proofLineOpen) + text + "</c>";
}

// The grid's origins in the order the regions are numbered: x fastest, each next origin one size further
// while that stays below the box maximum on its axis.
std::vector<glm::vec3> ProofGridOrigins(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::vec3& size,
                                        int64_t regionCount)
{
    std::vector<glm::vec3> origins;
    origins.reserve(static_cast<size_t>(regionCount));
    origins.push_back(boxMin);
    for (int64_t i = 0; i + 1 < regionCount; ++i)
    {
        const glm::vec3 o = origins.back();
        // For a box from 0 to 10 on each axis and size 5, the origins run (0,0,0), (5,0,0),
        // (0,5,0), (5,5,0), (0,0,5) and so on. The comparison is strict, so no region starts on
        // the box's far face.
        if (o.x + size.x < boxMax.x)
            origins.emplace_back(o.x + size.x, o.y, o.z);
        else if (o.y + size.y < boxMax.y)
            origins.emplace_back(boxMin.x, o.y + size.y, o.z);
        else
            origins.emplace_back(boxMin.x, boxMin.y, o.z + size.z);
    }
    return origins;
}

// The number of positions in each region (o <= p <= o + size on every axis, so a point on a shared face
// counts in both), or nothing as soon as one region exceeds `limit`. Points are binned per axis against the
// distinct origin values instead of testing every point against every region.
std::optional<std::vector<int32_t>> ProofGridCounts(const std::vector<glm::vec3>& origins, const glm::vec3& size,
                                                    const std::vector<glm::vec3>& positions, int32_t limit)
{
    std::vector<float> axisValues[3];
    for (const glm::vec3& o : origins)
        for (int a = 0; a < 3; ++a)
            axisValues[a].push_back(o[a]);
    for (auto& values : axisValues)
    {
        std::sort(values.begin(), values.end());
        // Regions in one row or layer repeat the same coordinate, so each axis keeps its distinct
        // values only.
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
    // Looking regions up by exact float values works because the keys and the axis values are
    // copies of the same origins. The list holds several indices in case origins coincide.
    std::map<std::tuple<float, float, float>, std::vector<size_t>> regionsAt;
    for (size_t i = 0; i < origins.size(); ++i)
        regionsAt[{origins[i].x, origins[i].y, origins[i].z}].push_back(i);

    std::vector<int32_t> counts(origins.size(), 0);
    std::vector<float> hits[3];
    for (const glm::vec3& p : positions)
    {
        bool none = false;
        for (int a = 0; a < 3 && !none; ++a)
        {
            hits[a].clear();
            const std::vector<float>& values = axisValues[a];
            // Origins above p cannot hold it; walk down while an origin's far face can still reach p.
            auto it = std::upper_bound(values.begin(), values.end(), p[a]);
            while (it != values.begin())
            {
                --it;
                if (*it + size[a] >= p[a])
                    hits[a].push_back(*it);
                else if (size[a] >= 0.0f)
                    break;
            }
            none = hits[a].empty();
        }
        // Missing the regions on a single axis is enough to lie outside them all.
        if (none)
            continue;
        for (float x : hits[0])
            for (float y : hits[1])
                for (float z : hits[2])
                {
                    // The hits are combined freely across the axes, so a combination need not be
                    // the origin of a region.
                    const auto found = regionsAt.find({x, y, z});
                    if (found == regionsAt.end())
                        continue;
                    for (size_t region : found->second)
                        if (++counts[region] > limit)
                            return std::nullopt;
                }
    }
    return counts;
}

} // namespace

CountProofreader::CountProofreader() : m_random(static_cast<uint32_t>(std::time(nullptr))) {}

// Resets the summary before reading, so a closed store or a missing key leaves an empty session
// instead of the previous project's.
void CountProofreader::InjectDB(const ProjectIO::DBAccessor& db)
{
    m_db = db;
    m_lastSession = SessionSummary();
    std::string key;
    if (!m_db->IsOpen() || !m_db->MakeExperimentKey(k_sessionKey, key))
        return;
    try
    {
        m_lastSession = m_db->GetRecord(key, SessionSummary());
    }
    catch (const std::exception& error)
    {
        // One unreadable record must not keep the project from opening.
        Print(1, "The stored proofreading session cannot be read and is ignored: %s\n", error.what());
        m_lastSession = SessionSummary();
    }
}

// Drops the regions and tallies only. The box, region size, region count, stride and current
// region keep their values until the calls that set up the next session replace them.
void CountProofreader::ClearProofreading()
{
    m_regionOrigins.clear();
    m_visitedRegions.clear();
    m_regionSeconds.clear();
    m_regionCounts.clear();
    m_strideCoverage.clear();
    m_additions = 0;
    m_deletions = 0;
    m_regionsProofed = 0;
    m_originalCount = 0;
}

// Passing false takes an earlier addition back. The region's count moves along with the tally,
// because ComputeStatistics works on corrected counts: 40 points and one addition make 41.
void CountProofreader::RecordAddition(bool add)
{
    m_additions += add ? 1 : -1;
    m_regionCounts[m_currentRegion] += add ? 1 : -1;
}

// The signs are opposite here: a deletion raises the tally but lowers the region's count, and
// passing false restores both.
void CountProofreader::RecordDeletion(bool add)
{
    m_deletions += add ? 1 : -1;
    m_regionCounts[m_currentRegion] += add ? -1 : 1;
}

void CountProofreader::DiscardStoredSession()
{
    m_lastSession = SessionSummary();
    if (m_db && m_db->IsOpen())
        m_db->Delete(k_sessionKey);
}

void CountProofreader::SetBoundingBox(const glm::vec3& min, const glm::vec3& max)
{
    m_boxMin = min;
    m_boxMax = max;
}

float CountProofreader::RegionVolumeShare() const
{
    const glm::vec3 extent = m_boxMax - m_boxMin;
    // The absolute value allows for corners given in reverse order. The products are formed in
    // double so that large extents keep their precision.
    const double boxVolume = std::fabs(double(extent.x) * extent.y * extent.z);
    const double regionVolume = double(m_regionSize.x) * m_regionSize.y * m_regionSize.z;
    // Eight equal regions of a cube each have a share of 0.125.
    if (boxVolume > 0.0)
        return static_cast<float>(regionVolume / boxVolume);
    // A flat box: the regions still share it equally.
    return m_regionOrigins.empty() ? 0.0f : 1.0f / static_cast<float>(m_regionOrigins.size());
}

// Looks for the coarsest grid, from an estimated start upwards, in which no region holds more than
// k_maxPointsPerRegion positions. It returns false when none is found up to k_maxDivisions, yet
// the whole box is then set up as one usable region.
bool CountProofreader::BuildRegions(const std::vector<glm::vec3>& positions)
{
    const int64_t c = static_cast<int64_t>(positions.size());
    const glm::vec3 extent = glm::abs(m_boxMax - m_boxMin);
    m_originalCount = static_cast<int32_t>(c);

    auto singleRegion = [&]() {
        m_regionOrigins = {m_boxMin};
        m_regionSize = extent;
        m_regionCount = 1;
        m_regionCounts = {{0, static_cast<int32_t>(c)}};
        m_regionSeconds = {{0, 0.0f}};
        m_strideCoverage = {{1, 100.0f}};
    };
    // Also covers an empty list, which gives one region with a count of 0.
    if (c <= k_maxPointsPerRegion)
    {
        singleRegion();
        return true;
    }

    // An even spread would need about this many divisions per axis. The integer division rounds
    // down, so the start may be too coarse: with a limit of 100, 150 points start at k = 1, and if
    // one region holds them all the loop goes on to k = 2.
    int32_t k = static_cast<int32_t>(std::ceil(std::cbrt(static_cast<double>(c / k_maxPointsPerRegion))));
    for (; k <= k_maxDivisions; ++k)
    {
        glm::vec3 size = extent / static_cast<float>(k);
        int exponent = 3;
        // An axis at most a third as long as both others stays undivided, so that regions do not
        // become thin slabs. An extent of 30 x 30 x 10 with k = 3 gives 3 * 3 = 9 regions of 10 x
        // 10 x 10.
        if (3 * extent.x <= extent.y && 3 * extent.x <= extent.z)
        {
            size.x = extent.x;
            exponent = 2;
        }
        else if (3 * extent.y <= extent.x && 3 * extent.y <= extent.z)
        {
            size.y = extent.y;
            exponent = 2;
        }
        else if (3 * extent.z <= extent.y && 3 * extent.z <= extent.x)
        {
            size.z = extent.z;
            exponent = 2;
        }
        int64_t n = 1;
        // The number of origins must match the number of axes divided: k * k when one is left
        // whole, k * k * k otherwise.
        for (int e = 0; e < exponent; ++e)
            n *= k;
        std::vector<glm::vec3> origins = ProofGridOrigins(m_boxMin, m_boxMax, size, n);
        std::optional<std::vector<int32_t>> counts =
            ProofGridCounts(origins, size, positions, k_maxPointsPerRegion);
        if (!counts)
            continue;

        // Members change only now that a grid has been accepted; rejected attempts leave no trace
        // in them.
        m_regionOrigins = std::move(origins);
        m_regionSize = size;
        m_regionCount = static_cast<int32_t>(n);
        m_regionCounts.clear();
        m_regionSeconds.clear();
        // Every region gets an entry, with its time at 0, which ComputeStatistics reads as not
        // looked at yet.
        for (int32_t i = 0; i < m_regionCount; ++i)
        {
            m_regionCounts[i] = (*counts)[static_cast<size_t>(i)];
            m_regionSeconds[i] = 0.0f;
        }
        const float share = RegionVolumeShare();
        m_percentProofed = static_cast<float>(m_regionsProofed) * 100.0f * share;
        m_strideCoverage.clear();
        const int32_t r = static_cast<int32_t>(m_regionOrigins.size());
        // The quotient rounds up to the regions met by a walk from region 0. With 8 regions and
        // stride 3 these are 0, 3 and 6: (8 + 2) / 3 = 3, so 37.5 percent. Strides end at the
        // region count less 2.
        for (int32_t s = 1; s <= r - 2; ++s)
            m_strideCoverage[s] = static_cast<float>((r + s - 1) / s) * 100.0f * share;
        return true;
    }
    Print(1, "Proofreading: %lld points cannot be split into regions of at most %d points; the whole box is one "
             "region\n",
          static_cast<long long>(c), k_maxPointsPerRegion);
    singleRegion();
    return false;
}

int32_t CountProofreader::GetMaxStride() const
{
    // The map is ordered by stride, so its last key is the largest. Without a table, as after
    // RestoreSession, the answer is 2.
    return m_strideCoverage.empty() ? 2 : m_strideCoverage.rbegin()->first;
}

float CountProofreader::GetStrideCoverage(int32_t stride) const
{
    // A table with fewer than two strides offers no choice, so any stride is reported as full
    // coverage. Otherwise a stride that is not listed gives 0.
    if (m_strideCoverage.size() < 2)
        return 100.0f;
    const auto found = m_strideCoverage.find(stride);
    return found == m_strideCoverage.end() ? 0.0f : found->second;
}

// Call after BuildRegions, since the upper bound comes from the coverage table made there.
void CountProofreader::SetStride(int32_t stride)
{
    m_stride = std::clamp(stride, 1, std::max(1, GetMaxStride()));
}

// Starts at a random region below the stride, so that which regions are skipped is left to chance:
// with stride 3 the walks from 0, 1 and 2 together meet every region once. The start is also kept
// below the region count.
void CountProofreader::StartSession()
{
    int32_t first = 0;
    const int32_t reachable =
        std::min<int32_t>(m_stride, std::max<int32_t>(1, static_cast<int32_t>(m_regionOrigins.size())));
    if (reachable > 1)
        first = std::uniform_int_distribution<int32_t>(0, reachable - 1)(m_random);
    m_currentRegion = first;
    // The first region counts as proofed as soon as it is entered, so the tally begins at 1 and
    // ComputeStatistics has no division by zero.
    m_visitedRegions = {first};
    m_regionsProofed = 1;
    m_percentProofed = 100.0f * RegionVolumeShare();
}

// Returns false at the end of the walk and stays on the current region. With 8 regions, stride 3
// and start 1 the walk is 1, 4, 7; the next would be 10.
bool CountProofreader::NextRegion()
{
    // Added in 64 bits so that a large stride cannot overflow.
    const int64_t next = int64_t(m_currentRegion) + m_stride;
    if (next >= static_cast<int64_t>(m_regionOrigins.size()))
        return false;
    m_currentRegion = static_cast<int32_t>(next);
    // A region met again after PreviousRegion is entered but not counted a second time.
    if (std::find(m_visitedRegions.begin(), m_visitedRegions.end(), m_currentRegion) != m_visitedRegions.end())
        return true;
    m_visitedRegions.push_back(m_currentRegion);
    ++m_regionsProofed;
    m_percentProofed = static_cast<float>(m_regionsProofed) * 100.0f * RegionVolumeShare();
    return true;
}

void CountProofreader::PreviousRegion()
{
    // At the start of the walk this does nothing. Going back leaves the visited list and the
    // percentage unchanged.
    if (m_currentRegion - m_stride >= 0)
        m_currentRegion -= m_stride;
}

std::pair<glm::vec3, glm::vec3> CountProofreader::GetCurrentRegionBox() const
{
    // An index without a region falls back to the box minimum, so a box is returned even when the
    // region list is empty.
    glm::vec3 origin = m_boxMin;
    if (m_currentRegion >= 0 && static_cast<size_t>(m_currentRegion) < m_regionOrigins.size())
        origin = m_regionOrigins[static_cast<size_t>(m_currentRegion)];
    std::pair<glm::vec3, glm::vec3> box{origin, origin + m_regionSize};
    if (ConfigManager::GetBoolVariable("showProofRegionOvelap"))
    {
        // Widens by a tenth on both sides: a region 10 long is shown 12 long, so points near its
        // faces stay visible.
        box.first -= 0.1f * m_regionSize;
        box.second += 0.1f * m_regionSize;
    }
    return box;
}

// Treats the regions looked at so far as a sample of all regions. The half-width is that of the
// mean per region; callers multiply it by the region count to get the one for the total.
CountProofreader::Statistics CountProofreader::ComputeStatistics() const
{
    std::vector<int32_t> sample;
    for (const auto& [index, seconds] : m_regionSeconds)
        if (seconds > 0.0f || index == m_currentRegion)
            sample.push_back(index);
    // Reached when the current region has no time entry at all. Adding it keeps the sample from
    // being empty, so the division by its size is valid.
    if (std::find(sample.begin(), sample.end(), m_currentRegion) == sample.end())
    {
        sample.push_back(m_currentRegion);
        std::sort(sample.begin(), sample.end());
    }
    auto countOf = [this](int32_t index) {
        const auto found = m_regionCounts.find(index);
        return found == m_regionCounts.end() ? 0.0 : static_cast<double>(found->second);
    };
    const double m = static_cast<double>(sample.size());
    double sum = 0.0;
    for (int32_t index : sample)
        sum += countOf(index);
    const double mean = sum / m;
    double squares = 0.0;
    for (int32_t index : sample)
        squares += (countOf(index) - mean) * (countOf(index) - mean);
    // Divides by the sample size itself, not by one less, so a single region gives a deviation of
    // 0.
    const double deviation = std::sqrt(squares / m);

    Statistics statistics;
    statistics.mean = static_cast<float>(mean);
    statistics.standardDeviation = static_cast<float>(deviation);
    const double bigN = m_regionCount;
    const double n = m_regionsProofed;
    // No region proofed yet would divide by zero: the half-width is then reported as 0.
    if (bigN > 1.0 && n > 0.0)
    {
        const double t = n < 30.0 ? 4.3 : 1.96;
        // Shrinks the half-width as the sample nears the whole, down to 0 once all regions are
        // proofed. For 8 regions, 2 proofed with counts 10 and 14, the mean is 12 and the
        // deviation 2, which gives 4.3 * sqrt(6 / 7) * 2 / sqrt(2), about 5.63. The lower limit of
        // 0 keeps the root valid if more regions are proofed than exist.
        const double correction = std::sqrt(std::max(0.0, (bigN - n) / (bigN - 1.0)));
        statistics.halfWidth = static_cast<float>(t * correction * deviation / std::sqrt(n));
    }
    return statistics;
}

void CountProofreader::FinishSession()
{
    // Has to come first: the counts and times it reads are cleared at the end of this method.
    const Statistics statistics = ComputeStatistics();
    SessionSummary& s = m_lastSession;
    s.regionsProofed = m_regionsProofed;
    s.regionCount = m_regionCount;
    s.additions = m_additions;
    s.deletions = m_deletions;
    s.currentRegion = m_currentRegion;
    s.stride = m_stride;
    s.originalCount = m_originalCount;
    s.finalCount = m_originalCount - m_deletions + m_additions;
    // Scales the mean up to all regions: 8 regions averaging 12 points predict 96.
    s.predictedTotal = static_cast<float>(m_regionCount) * statistics.mean;
    float seconds = 0.0f;
    for (const auto& [index, value] : m_regionSeconds)
        seconds += value;
    s.proofreadSeconds = seconds;
    s.percentProofed = m_percentProofed;
    s.sampleMean = statistics.mean;
    s.sampleStandardDeviation = statistics.standardDeviation;
    s.halfWidth = statistics.halfWidth;
    s.regionSize = m_regionSize;
    s.boxMin = m_boxMin;
    s.boxMax = m_boxMax;
    s.visitedRegions = m_visitedRegions;
    s.regionOrigins = m_regionOrigins;
    s.regionSeconds = m_regionSeconds;
    s.regionCounts = m_regionCounts;

    // The copies above now hold the session, so the running state can be emptied. The box, region
    // size and stride stay set.
    m_regionOrigins.clear();
    m_strideCoverage.clear();
    m_visitedRegions.clear();
    m_regionCounts.clear();
    m_regionSeconds.clear();
    m_additions = 0;
    m_deletions = 0;
    m_regionsProofed = 0;
    m_originalCount = 0;
}

// Copies the summary back so that the walk continues at the region where it stopped. The summary
// itself is left in place, so LastSessionLines still describes it.
void CountProofreader::RestoreSession()
{
    const SessionSummary& s = m_lastSession;
    m_regionsProofed = s.regionsProofed;
    m_regionCount = s.regionCount;
    m_additions = s.additions;
    m_deletions = s.deletions;
    m_currentRegion = s.currentRegion;
    m_stride = s.stride;
    m_originalCount = s.originalCount;
    m_percentProofed = s.percentProofed;
    m_regionSize = s.regionSize;
    m_boxMin = s.boxMin;
    m_boxMax = s.boxMax;
    m_visitedRegions = s.visitedRegions;
    m_regionOrigins = s.regionOrigins;
    m_regionSeconds = s.regionSeconds;
    m_regionCounts = s.regionCounts;
    // The table is not part of the summary, and one left from other regions would give wrong
    // shares.
    m_strideCoverage.clear();
}

// Computed afresh on each call from the running counts, so a correction shows in the next set of
// lines.
std::vector<std::string> CountProofreader::LiveLines() const
{
    using CountingText::Fixed6;
    using CountingText::Int;
    const Statistics statistics = ComputeStatistics();
    const float predicted = static_cast<float>(m_regionCount) * statistics.mean;
    const auto seconds = m_regionSeconds.find(m_currentRegion);
    return {
        ProofLine("Original Count: " + Int(m_originalCount)),
        ProofLine("Final Count: " + Int(int64_t(m_originalCount) - m_deletions + m_additions)),
        ProofLine("Total Count Predicted: " + Fixed6(predicted) + " points"),
        ProofLine("False Negatives (Additions): " + Int(m_additions)),
        ProofLine("False Positives (Deletions): " + Int(m_deletions)),
        ProofLine("Average Region Count: " + Fixed6(statistics.mean)),
        ProofLine("Average Region Variance: +/- " + Fixed6(statistics.standardDeviation)),
        ProofLine("Total Count After Correction: " + Fixed6(predicted) + " +/- " +
                  Fixed6(static_cast<float>(m_regionCount) * statistics.halfWidth)),
        ProofLine("Current Subregion Time: " + Fixed6(seconds == m_regionSeconds.end() ? 0.0f : seconds->second) +
                  " seconds"),
    };
}

// Reads m_lastSession alone, so it works after FinishSession has emptied the running state and for
// a summary loaded by InjectDB.
std::vector<std::string> CountProofreader::LastSessionLines() const
{
    using CountingText::Fixed6;
    using CountingText::Int;
    const SessionSummary& s = m_lastSession;
    return {
        ProofLine("Proofread Session Results:"),
        ProofLine("Original Count: " + Int(s.originalCount)),
        ProofLine("Final Count: " + Int(s.finalCount)),
        ProofLine("Total Count Predicted: " + Fixed6(s.predictedTotal) + " points"),
        ProofLine("False Negatives (Additions): " + Int(s.additions)),
        ProofLine("False Positives (Deletions): " + Int(s.deletions)),
        ProofLine(Int(s.regionsProofed) + " of " + Int(s.regionCount) + " Regions Proofed"),
        ProofLine("Average Region Count: " + Fixed6(s.sampleMean)),
        ProofLine("Average Region Variance: +/- " + Fixed6(s.sampleStandardDeviation)),
        ProofLine("Total Count After Correction: " + Fixed6(s.predictedTotal) + " +/- " +
                  Fixed6(static_cast<float>(s.regionCount) * s.halfWidth)),
        ProofLine("Total Time to Proof: " + Fixed6(s.proofreadSeconds) + " seconds"),
        std::string(k_proofNoteOpen) + "Statistics can be exported with counting points</c>",
        std::string(k_proofNoteOpen) + "from the annotations menu.</c>",
    };
}

void CountProofreader::PrintLastSessionResults(IRoomText* room) const
{
    if (!room)
        return;
    for (const std::string& line : LastSessionLines())
        room->PushRoomTextline(line);
}

// Meant to be called repeatedly with the seconds passed since the last call. The renderer, room
// and project may each be null; the part that needs them is then left out.
void CountProofreader::Update(float seconds, IGeometryRenderer* renderer, IRoomText* room, IAnnotatedProject* project)
{
    // Added before the lines are built, so they include this step's time. It also makes the region
    // part of the sample in ComputeStatistics after the walk has moved on.
    m_regionSeconds[m_currentRegion] += seconds;
    if (room)
        for (const std::string& line : LiveLines())
            room->PushRoomTextline(line);

    glm::vec3 o = m_boxMin;
    if (m_currentRegion >= 0 && static_cast<size_t>(m_currentRegion) < m_regionOrigins.size())
        o = m_regionOrigins[static_cast<size_t>(m_currentRegion)];
    const glm::vec3 s = m_regionSize;
    if (renderer)
    {
        // The frame shows the exact region, without the optional overlap that GetCurrentRegionBox
        // adds for the volume below.
        const glm::vec3 a = o, b = o + glm::vec3(s.x, 0, 0), c = o + glm::vec3(0, s.y, 0),
                        d = o + glm::vec3(s.x, s.y, 0), e = o + glm::vec3(0, 0, s.z), f = o + glm::vec3(s.x, 0, s.z),
                        g = o + glm::vec3(0, s.y, s.z), h = o + s;
        const std::pair<glm::vec3, glm::vec3> lines[12] = {{a, b}, {a, c}, {b, d}, {c, d}, {a, e}, {b, f},
                                                          {c, g}, {d, h}, {e, f}, {e, g}, {f, h}, {g, h}};
        for (int i = 0; i < 12; ++i)
        {
            // The first six edges, the four of the lower z face and two rising from it, are green;
            // the other six are red.
            const int red = i < 6 ? 0 : 255, green = i < 6 ? 255 : 0;
            renderer->AddVertex(lines[i].first, 0.0001f, red, green, 0, 255);
            renderer->AddVertex(lines[i].second, 0.0001f, red, green, 0, 255);
            renderer->EndLines();
        }
    }

    const CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    IAnnotatedProject* voxelProject = AnnotatedVoxels(project);
    // A manager can only come from a project, so past this test project is not null and is used
    // below without another check.
    if (!manager || manager->GetState() != 1 || !voxelProject)
        return;
    const std::pair<glm::vec3, glm::vec3> box = GetCurrentRegionBox();
    if (OctreeDriver* octree = voxelProject->GetOctree())
        octree->SetRoi(box.first, box.second);
    if (RenderSchemes* schemes = voxelProject->GetRenderSchemes())
        if (RenderSchemes::Render* render = schemes->GetCurrentRender())
            render->EnableOption("ROI", true, false);
    // lock() yields null if the renderer is gone, and otherwise keeps it alive until the box is
    // set.
    if (std::shared_ptr<DenseVoxelRenderer> dvr = voxelProject->GetDVR().lock())
        if (ITransformation* transformation = project->GetTransformation())
        {
            const std::pair<glm::vec3, glm::vec3> corners = transformation->GetBoundingBox();
            const glm::vec3 first = corners.first;
            const glm::vec3 span = corners.second - corners.first;
            auto fraction = [&](const glm::vec3& p) {
                glm::vec3 r(0.0f);
                // Gives the position as a share of the volume's bounding box: 0 in a span from -50
                // to 50 becomes 0.5. A flat axis gives 0 instead of dividing by zero.
                for (int axis = 0; axis < 3; ++axis)
                    r[axis] = span[axis] != 0.0f ? (p[axis] - first[axis]) / span[axis] : 0.0f;
                return r;
            };
            dvr->SetMaskedVolumeBox(fraction(box.first), fraction(box.second), false);
        }
}
