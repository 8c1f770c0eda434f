#pragma once

// The review of a project's meshes: coloured point markers (single points or strokes, each with an optional
// direction) kept per mesh tag, drawn while the mesh set is in review mode, and the whole review (each tag's
// grade, review time and markers) written as one compact JSON record, "meshReview" of the current experiment,
// whenever it changed.
//
// Record: {"meshReview": [{"label", "grade" ("Unreviewed", "Good", "Bad"), "reviewTime", "pointMarkers": [{"color",
// "x", "y", "z" and, for a marker with a direction, "direction_x", "direction_y", "direction_z"}] or null}] or null},
// then a line feed. Elements are matched by label; labels naming no tag of the project are skipped.
//
// Threads: the frame thread only. The calls a project makes of it are virtual: tests watch them through a
// recording kind made by the scene object factory (Scene/Projects/SceneObjectFactory.h).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Meshes/MeshManager/MeshTag.h"
#include "ProjectFileIO/DBAccessor.h"
#include "TsApi.h"

class IAnnotatedProject;
namespace Json
{
class Value;
}
class IGeometryRenderer;
class RoomManager;

class TS_API MeshReviewPointManager
{
public:
    struct Marker
    {
        glm::vec3 position{0.0f};
        glm::vec3 direction{0.0f}; // (0, 0, 0): none
        int32_t color = 0;
        int32_t index = 0;
    };
    // The colour index of the eraser, and the one FindNearestMarker answers when there is no marker.
    static constexpr int32_t k_eraserColor = 7;
    static constexpr int32_t k_noMarkerColor = 9;

    virtual ~MeshReviewPointManager() = default;
    MeshReviewPointManager();
    MeshReviewPointManager(const MeshReviewPointManager&) = delete;
    MeshReviewPointManager& operator=(const MeshReviewPointManager&) = delete;

    virtual void InjectDB(const ProjectIO::DBAccessor& db) { m_db = db; }
    // In review mode of the project's mesh set: draws the markers of the tag under review and writes the record
    // when it changed.
    virtual void Update(IGeometryRenderer* renderer, RoomManager* room, IAnnotatedProject* project);

    // Reads the record: false when there is none (or it is damaged); the markers held before are replaced.
    bool Load(IAnnotatedProject* project);
    bool Load(const std::map<std::string, std::shared_ptr<MeshTag>>& tags);
    bool FromJson(const Json::Value& root, IAnnotatedProject* project);
    // The same with the project's tag table given.
    bool FromJson(const Json::Value& root, const std::map<std::string, std::shared_ptr<MeshTag>>& tags);
    Json::Value ToJson(IAnnotatedProject* project) const;

    // Counts a marker placed by the review tool in its colour's tally (the tool's readout of how many points of
    // each colour a review placed); the position is not kept here (AddMarker keeps it).
    void CountMarker(const glm::vec3& position, int32_t color);
    int32_t GetMarkerTally(int32_t color) const
    {
        const auto found = m_tally.find(color);
        return found == m_tally.end() ? 0 : found->second;
    }
    void AddMarker(const glm::vec3& position, const glm::vec3& direction, int32_t color,
                   const std::shared_ptr<MeshTag>& tag);
    void EndStroke(const std::shared_ptr<MeshTag>& tag);
    // Files the tag in the record without adding a marker (a tag graded before any marker was placed on it).
    void FileTag(const std::shared_ptr<MeshTag>& tag)
    {
        if (tag)
            m_markersByTag[tag];
        m_dirty = true;
    }
    void UndoLastStroke(const std::shared_ptr<MeshTag>& tag, IAnnotatedProject* project);
    // The nearest marker of the tag under review; colour 9 and index -1 when there is none.
    Marker FindNearestMarker(const glm::vec3& point, IAnnotatedProject* project);
    // Removes the marker (by index) from the tag under review, for colours 0 to 8.
    void RemoveMarker(const Marker& marker, IAnnotatedProject* project);
    void RemoveMarkerByIndex(const Marker& marker, const std::shared_ptr<MeshTag>& tag);

    static std::array<int32_t, 3> GetMarkerColor(int32_t color);
    float GetMarkerRadius() const { return m_markerRadius; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool IsDirty() const { return m_dirty; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    void SetColorVisible(int32_t color, bool visible) { m_colorVisible[color] = visible; }
    const std::vector<Marker>& GetMarkers(const std::shared_ptr<MeshTag>& tag) { return m_markersByTag[tag]; }

    const ProjectIO::DBAccessor* GetInjectedDB() const { return m_db ? &*m_db : nullptr; }

private:
    int32_t m_markerCount = 0;
    std::map<int32_t, int32_t> m_tally;
    std::map<int32_t, bool> m_colorVisible;
    bool m_enabled = true;
    bool m_dirty = false;
    std::map<int32_t, std::vector<Marker>> m_strokes;
    std::vector<Marker> m_currentStroke;
    std::map<std::shared_ptr<MeshTag>, std::vector<Marker>> m_markersByTag;
    float m_markerRadius = 0.005f;
    std::optional<ProjectIO::DBAccessor> m_db;
};
