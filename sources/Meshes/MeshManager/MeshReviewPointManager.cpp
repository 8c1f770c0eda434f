/*
 * Keeps the markers of each tag in lists and turns them into the review record and back. AddMarker
 * numbers a marker and puts it both in its tag's list and in the open stroke; EndStroke files that
 * stroke under the index of the tag's last marker, and UndoLastStroke looks it up by that index.
 * AddMarker and RemoveMarker raise m_dirty, and Update writes the record on its next pass in
 * review mode once InjectDB has supplied a store. Load reads the text back through FromJson, which
 * writes grade and review time into the shared MeshTag objects.
 */
#include "Meshes/MeshManager/MeshReviewPointManager.h"

#include <algorithm>

#include <json/json.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"

namespace
{

constexpr const char* k_reviewRecordKey = "meshReview";
const char* const k_reviewGradeNames[] = {"Unreviewed", "Good", "Bad"};

// Null when AnnotatedVoxels finds no voxel project; callers test the result.
std::shared_ptr<MeshSet> ReviewMeshSet(IAnnotatedProject* project)
{
    auto* voxelProject = AnnotatedVoxels(project);
    return voxelProject ? voxelProject->GetMeshSetPtr() : nullptr;
}

std::shared_ptr<MeshTag> ReviewTagOf(IAnnotatedProject* project)
{
    const auto set = ReviewMeshSet(project);
    return set ? set->GetReviewTag() : nullptr;
}

std::string ReviewCompactJson(const Json::Value& document)
{
    // An empty indentation keeps the document on one line: a review without tags becomes
    // {"meshReview":null} and a line feed.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, document) + "\n";
}

} // namespace

MeshReviewPointManager::MeshReviewPointManager()
{
    // Colour 7 and above get no entry, so the lookup in Update answers false and hides such
    // markers until SetColorVisible shows them.
    for (int32_t color = 0; color <= 6; ++color)
        m_colorVisible[color] = true;
}

std::array<int32_t, 3> MeshReviewPointManager::GetMarkerColor(int32_t color)
{
    static const std::array<int32_t, 3> table[] = {{240, 0, 15},   {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                                   {0, 255, 255},  {0, 0, 255},   {139, 0, 139},  {250, 250, 250}};
    // Indexes outside the table, such as k_noMarkerColor, give black.
    return color >= 0 && color < 8 ? table[color] : std::array<int32_t, 3>{0, 0, 0};
}

void MeshReviewPointManager::Update(IGeometryRenderer* renderer, RoomManager*, IAnnotatedProject* project)
{
    if (!m_enabled)
        return;
    const auto set = ReviewMeshSet(project);
    // Returning here also puts off the write below: a change made outside review mode stays dirty
    // until review mode is on.
    if (!set || !set->IsReviewMode())
        return;
    const glm::mat4 m = set->GetSetMatrix();
    const std::shared_ptr<MeshTag> tag = set->GetReviewTag();
    if (tag && renderer)
    {
        // The subscript creates an empty list for a tag seen for the first time, so the tag
        // appears in the next record even without markers.
        const std::vector<Marker>& markers = m_markersByTag[tag];
        if (!markers.empty())
        {
            const float size = ConfigManager::GetFloatVariable("radiusMultiplier") * m_markerRadius;
            for (const Marker& marker : markers)
            {
                if (!m_colorVisible[marker.color])
                    continue;
                const auto colour = GetMarkerColor(marker.color);
                // Markers are stored untransformed; the set matrix is applied for drawing only, so
                // moving the set leaves the record as it is.
                renderer->AddVertex(glm::vec3(m * glm::vec4(marker.position, 1.0f)), size, colour[0], colour[1],
                                    colour[2], 255);
            }
            renderer->EndPoints();
        }
    }
    // The flag is cleared after the write, so an exception from the store leaves the change marked
    // for another try.
    if (m_dirty && m_db)
    {
        m_db->SetStringInExperiment(k_reviewRecordKey, ReviewCompactJson(ToJson(project)));
        m_dirty = false;
    }
}

namespace
{
std::map<std::string, std::shared_ptr<MeshTag>> ReviewTagTable(IAnnotatedProject* project)
{
    if (project && project->GetMeshManager())
        return project->GetMeshManager()->GetTagTable();
    return {};
}
} // namespace

bool MeshReviewPointManager::Load(IAnnotatedProject* project)
{
    return Load(ReviewTagTable(project));
}

bool MeshReviewPointManager::Load(const std::map<std::string, std::shared_ptr<MeshTag>>& tags)
{
    // The failures in this method leave the held markers alone; once FromJson is reached they are
    // cleared, whatever it then returns.
    if (!m_db)
        return false;
    std::string text;
    try
    {
        text = m_db->GetStringInExperiment(k_reviewRecordKey, "");
    }
    catch (const std::exception& error)
    {
        Print(1, "The mesh review record cannot be read: %s\n", error.what());
        return false;
    }
    Json::Value root;
    std::string errors;
    if (text.empty())
        return false;
    if (!QV::ParseJson(text, root, &errors))
    {
        Print(1, "The mesh review record is not read: %s\n", errors.c_str());
        return false;
    }
    if (!root.isObject() || !root.isMember(k_reviewRecordKey))
        return false;
    return FromJson(root, tags);
}

bool MeshReviewPointManager::FromJson(const Json::Value& root, IAnnotatedProject* project)
{
    return FromJson(root, ReviewTagTable(project));
}

bool MeshReviewPointManager::FromJson(const Json::Value& root,
                                      const std::map<std::string, std::shared_ptr<MeshTag>>& tags)
{
    // A second load replaces what the first one brought (no marker twice).
    m_markerCount = 0;
    m_markersByTag.clear();
    // Indexes restart at 0, so old strokes must go: one filed under 4 would otherwise be taken for
    // the stroke that ends at the new marker 4.
    m_strokes.clear();
    m_currentStroke.clear();
    const Json::Value& review = root[k_reviewRecordKey];
    // Null is what ToJson writes when no tag is filed, so it counts as a successful read of an
    // empty review.
    if (review.empty())
        return true;
    if (!review.isArray())
    {
        Print(1, "The mesh review record holds no list of tags; it is not read\n");
        return false;
    }
    // A member of the wrong kind ends the reading of the record; what was read before stays.
    try
    {
        for (const Json::Value& element : review)
        {
            if (!element.isObject())
                continue;
            const auto found = tags.find(element["label"].asString());
            if (found == tags.end() || !found->second)
                continue;
            const std::shared_ptr<MeshTag>& tag = found->second;
            const std::string grade = element["grade"].isString() ? element["grade"].asString() : std::string();
            // A missing or unknown grade name resets the tag to 0, unreviewed.
            tag->grade = grade == "Good" ? 1 : grade == "Bad" ? 2 : 0;
            std::vector<Marker>& markers = m_markersByTag[tag];
            for (const Json::Value& m : element["pointMarkers"])
            {
                Marker marker;
                marker.color = m["color"].asInt();
                marker.position = glm::vec3(m["x"].asFloat(), m["y"].asFloat(), m["z"].asFloat());
                if (m.isMember("direction_x"))
                    marker.direction =
                        glm::vec3(m["direction_x"].asFloat(), m["direction_y"].asFloat(), m["direction_z"].asFloat());
                // The numbering runs on across tags: with 3 and 2 markers, the first tag gets 0 to
                // 2 and the second 3 and 4.
                marker.index = m_markerCount++;
                markers.push_back(marker);
                m_currentStroke.push_back(marker);
                m_dirty = true;
            }
            // Read last, so a damaged marker leaves the old review time in place although the
            // grade and the earlier markers are already taken over.
            tag->reviewTime = element["reviewTime"].asFloat();
        }
    }
    catch (const std::exception& error)
    {
        Print(1, "The mesh review record is damaged: %s\n", error.what());
        return false;
    }
    return true;
}

Json::Value MeshReviewPointManager::ToJson(IAnnotatedProject*) const
{
    Json::Value entries(Json::nullValue);
    // The map is ordered by tag address, so the order of the entries can differ between runs;
    // reading goes by label and does not depend on it.
    for (const auto& [tag, markers] : m_markersByTag)
    {
        if (!tag)
            continue;
        Json::Value element(Json::objectValue);
        element["label"] = tag->name;
        element["reviewTime"] = tag->reviewTime;
        // The null turns into an array at the first append and stays null for a tag without
        // markers.
        Json::Value list(Json::nullValue);
        for (const Marker& marker : markers)
        {
            Json::Value m(Json::objectValue);
            m["color"] = marker.color;
            m["x"] = marker.position.x;
            m["y"] = marker.position.y;
            m["z"] = marker.position.z;
            // A zero direction is left out, and FromJson then keeps the default zero, so the round
            // trip loses nothing.
            if (marker.direction != glm::vec3(0.0f))
            {
                m["direction_x"] = marker.direction.x;
                m["direction_y"] = marker.direction.y;
                m["direction_z"] = marker.direction.z;
            }
            list.append(m);
        }
        element["pointMarkers"] = list;
        // The clamp keeps the index inside the name table: a grade of 5 is written as "Bad", -1 as
        // "Unreviewed".
        element["grade"] = k_reviewGradeNames[std::clamp(tag->grade, 0, 2)];
        entries.append(element);
    }
    Json::Value root(Json::objectValue);
    root[k_reviewRecordKey] = entries;
    return root;
}

// The tally stands apart from the marker lists: removing markers or loading a record does not
// change it.
void MeshReviewPointManager::CountMarker(const glm::vec3&, int32_t color) { ++m_tally[color]; }

void MeshReviewPointManager::AddMarker(const glm::vec3& position, const glm::vec3& direction, int32_t color,
                                       const std::shared_ptr<MeshTag>& tag)
{
    const Marker marker{position, direction, color, m_markerCount++};
    m_markersByTag[tag].push_back(marker);
    m_dirty = true;
    m_currentStroke.push_back(marker);
}

void MeshReviewPointManager::EndStroke(const std::shared_ptr<MeshTag>& tag)
{
    if (m_currentStroke.empty())
        return;
    // The key is the tag's last marker. If a stroke added markers 3, 4 and 5, it is filed under 5,
    // and undoing it leaves marker 2 last, the key of the stroke before.
    const std::vector<Marker>& markers = m_markersByTag[tag];
    // A stroke of a tag without markers has nowhere to be filed: it is dropped.
    if (!markers.empty())
        m_strokes[markers.back().index] = m_currentStroke;
    m_currentStroke.clear();
}

void MeshReviewPointManager::UndoLastStroke(const std::shared_ptr<MeshTag>& tag, IAnnotatedProject* project)
{
    const std::vector<Marker>& markers = m_markersByTag[tag];
    if (markers.empty())
        return;
    m_dirty = true;
    const auto found = m_strokes.find(markers.back().index);
    if (found == m_strokes.end())
        return;
    const std::vector<Marker> stroke = found->second;
    for (const Marker& marker : stroke)
    {
        // RemoveMarker works on the tag under review, RemoveMarkerByIndex on the tag passed in.
        // When both are the same tag, the second call finds nothing left to erase.
        RemoveMarker(marker, project);
        RemoveMarkerByIndex(marker, tag);
    }
    found->second.clear();
}

MeshReviewPointManager::Marker MeshReviewPointManager::FindNearestMarker(const glm::vec3& point, IAnnotatedProject* project)
{
    Marker result{glm::vec3(0.0f), glm::vec3(0.0f), k_noMarkerColor, -1};
    if (!project)
        return result;
    float best = 1.0e12f;
    // The point must be in the space the markers are stored in, as no matrix is applied. At equal
    // distance the earlier marker wins, and the answer carries no direction.
    for (const Marker& marker : m_markersByTag[ReviewTagOf(project)])
    {
        const float distance = glm::distance(marker.position, point);
        if (distance < best)
        {
            best = distance;
            result = Marker{marker.position, glm::vec3(0.0f), marker.color, marker.index};
        }
    }
    return result;
}

void MeshReviewPointManager::RemoveMarker(const Marker& marker, IAnnotatedProject* project)
{
    // Colour 9 is refused, so an empty answer from FindNearestMarker can be passed in and has no
    // effect.
    if (marker.color < 0 || marker.color > 8 || !project)
        return;
    std::vector<Marker>& markers = m_markersByTag[ReviewTagOf(project)];
    const auto found =
        std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.index == marker.index; });
    if (found == markers.end())
        return;
    markers.erase(found);
    m_dirty = true;
}

void MeshReviewPointManager::RemoveMarkerByIndex(const Marker& marker, const std::shared_ptr<MeshTag>& tag)
{
    // Leaves m_dirty alone; UndoLastStroke raises it before calling.
    std::vector<Marker>& markers = m_markersByTag[tag];
    const auto found =
        std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.index == marker.index; });
    if (found != markers.end())
        markers.erase(found);
}
