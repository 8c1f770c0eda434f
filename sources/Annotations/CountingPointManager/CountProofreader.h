#pragma once

// CountProofreader: a systematic-sampling check of a project's counting points. The proofreading box is cut
// into a grid of equal regions holding at most 100 points each; the user visits every stride-th region from a
// random start, adds the missed points and deletes the wrong ones, and the corrected counts of the visited
// regions give a mean, a standard deviation, a 95 percent half-width (with finite-population correction) and a
// predicted total. The figures of the last finished session are kept under "proofSession" of the project's
// current experiment.
//
// The calls a project makes of it are virtual: tests watch them through a recording kind made by the scene
// object factory (Scene/Projects/SceneObjectFactory.h).

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
class IGeometryRenderer;
class IRoomText;

class TS_API CountProofreader
{
public:
    static constexpr const char* k_sessionKey = "proofSession";
    static constexpr int32_t k_maxPointsPerRegion = 100;
    // The grid refinement stops here: points closer together than this many divisions per axis can separate
    // (or a hundred and more at one spot) would otherwise keep setup refining forever.
    static constexpr int32_t k_maxDivisions = 64;

    // The stored figures of a finished session, in their stored order.
    struct SessionSummary
    {
        int32_t regionsProofed = 0;
        int32_t regionCount = 0;
        int32_t additions = 0;
        int32_t deletions = 0;
        int32_t currentRegion = 0;
        int32_t stride = 0;
        int32_t originalCount = 0;
        int32_t finalCount = 0;
        float predictedTotal = 0.0f;
        float proofreadSeconds = 0.0f;
        float percentProofed = 0.0f;
        float sampleMean = 0.0f;
        float sampleStandardDeviation = 0.0f;
        float halfWidth = 0.0f;
        glm::vec3 regionSize{0.0f};
        glm::vec3 boxMin{0.0f};
        glm::vec3 boxMax{0.0f};
        std::vector<int32_t> visitedRegions;
        std::vector<glm::vec3> regionOrigins;
        std::map<int32_t, float> regionSeconds;
        std::map<int32_t, int32_t> regionCounts;

        bool operator==(const SessionSummary&) const = default;

        // The stored order (both directions of the serialisation walk it).
        template<class R>
            requires std::same_as<std::remove_const_t<R>, SessionSummary>
        friend auto Fields(R& r)
        {
            return std::tie(r.regionsProofed, r.regionCount, r.additions, r.deletions, r.currentRegion, r.stride,
                            r.originalCount, r.finalCount, r.predictedTotal, r.proofreadSeconds, r.percentProofed,
                            r.sampleMean, r.sampleStandardDeviation, r.halfWidth, r.regionSize, r.boxMin, r.boxMax,
                            r.visitedRegions, r.regionOrigins, r.regionSeconds, r.regionCounts);
        }
    };

    struct Statistics
    {
        float mean = 0.0f;
        float standardDeviation = 0.0f;
        float halfWidth = 0.0f;
    };

    CountProofreader();
    virtual ~CountProofreader() = default;
    CountProofreader(const CountProofreader&) = delete;
    CountProofreader& operator=(const CountProofreader&) = delete;

    // Keeps the store and loads the last session (the default summary when absent or unreadable).
    virtual void InjectDB(const ProjectIO::DBAccessor& db);
    // Advances the current region's time, pushes the live figures and outlines the current region; the project
    // calls it every frame while a session runs.
    virtual void Update(float seconds, IGeometryRenderer* renderer, IRoomText* room, IAnnotatedProject* project);

    void ClearProofreading();
    void RecordAddition(bool add);
    void RecordDeletion(bool add);
    SessionSummary GetLastSession() const { return m_lastSession; }
    // The last session back to its default and "proofSession" deleted from the store (in every mode).
    void DiscardStoredSession();

    void SetBoundingBox(const glm::vec3& min, const glm::vec3& max);
    // The region grid over `positions`; false (one region holding everything, logged) when the points cannot
    // be separated into regions of at most 100 within the division limit.
    bool BuildRegions(const std::vector<glm::vec3>& positions);
    bool HasRegions() const { return !m_regionOrigins.empty(); }
    int32_t GetMaxStride() const;
    float GetStrideCoverage(int32_t stride) const;
    int32_t GetStride() const { return m_stride; }
    // Clamped to 1 .. GetMaxStride.
    void SetStride(int32_t stride);
    void StartSession();
    bool NextRegion();
    void PreviousRegion();
    std::pair<glm::vec3, glm::vec3> GetCurrentRegionBox() const;
    Statistics ComputeStatistics() const;
    void FinishSession();
    void RestoreSession();
    void PrintLastSessionResults(IRoomText* room) const;

    // The live lines of a running session and the result lines of the last session, as pushed to the room.
    std::vector<std::string> LiveLines() const;
    std::vector<std::string> LastSessionLines() const;

    // Read access for the counting tool and for tests.
    int32_t GetRegionCount() const { return m_regionCount; }
    int32_t GetRegionsProofed() const { return m_regionsProofed; }
    int32_t GetCurrentRegion() const { return m_currentRegion; }
    int32_t GetOriginalCount() const { return m_originalCount; }
    int32_t GetAdditions() const { return m_additions; }
    int32_t GetDeletions() const { return m_deletions; }
    float GetPercentProofed() const { return m_percentProofed; }
    glm::vec3 GetRegionSize() const { return m_regionSize; }
    const std::vector<glm::vec3>& GetRegionOrigins() const { return m_regionOrigins; }
    const std::vector<int32_t>& GetVisitedRegions() const { return m_visitedRegions; }
    const std::map<int32_t, int32_t>& GetRegionCounts() const { return m_regionCounts; }
    const std::map<int32_t, float>& GetRegionSeconds() const { return m_regionSeconds; }
    const std::map<int32_t, float>& GetStrideCoverageTable() const { return m_strideCoverage; }
    // Seeds the generator of the random start (tests).
    void SeedStart(uint32_t seed) { m_random.seed(seed); }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    float RegionVolumeShare() const;

    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxMax{0.0f};
    std::vector<glm::vec3> m_regionOrigins;
    std::vector<int32_t> m_visitedRegions;
    std::map<int32_t, float> m_regionSeconds;
    std::map<int32_t, int32_t> m_regionCounts;
    std::map<int32_t, float> m_strideCoverage;
    int32_t m_originalCount = 0;
    glm::vec3 m_regionSize{0.0f};
    int32_t m_deletions = 0;
    int32_t m_additions = 0;
    int32_t m_regionCount = 0;
    int32_t m_regionsProofed = 0;
    int32_t m_currentRegion = 0;
    int32_t m_stride = 1;
    float m_percentProofed = 0.0f;
    std::optional<ProjectIO::DBAccessor> m_db;
    SessionSummary m_lastSession;
    std::mt19937 m_random;
};
