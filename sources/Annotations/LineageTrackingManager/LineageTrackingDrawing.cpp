// Lineages shared with the room, and drawn: the points of the current frame, the last point of every branch
// that stops before it (dimmed), the lines to parents, the hands' highlights and the track numbers, with a
// grabbable object per visible point and per link of the current frame.

#include <cstring>
#include <deque>

#include <glm/gtc/quaternion.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/SHA256.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{

// Keeps a local lineage graph in step with the room and draws it frame by frame. UpdateFrame takes
// in a changed graph first, rebuilds the interactive objects when the frame or the graph has
// changed, and then draws the set of visible points that the rebuild left behind. The callbacks of
// those objects write the highlight of each hand, which the drawing reads on later calls. The hash
// of the graph decides whether shared state is new, and m_isDirty carries the need for a rebuild
// to the next update.
constexpr float k_lineageHighlightSize = 0.00345f;
constexpr float k_lineageHighlightLinkSize = 0.00069f;
constexpr float k_lineageTrailSize = 0.0006f;
constexpr float k_lineageLabelSize = 0.00025f;
constexpr int k_lineageTrailAlpha = 100;
constexpr int k_lineageDimming = 5;
const glm::ivec2 k_lineageLabelPixels(50, 35);
const glm::ivec2 k_lineageLabelAnchor(25, 17);

void LineageHighlightVertex(IGeometryRenderer& renderer, const glm::vec3& position, float size)
{
    renderer.AddVertex(position, size, 255, 60, 0, 255);
}

// The rotation taking the x axis onto d (not zero).
glm::mat4 LinkRotation(const glm::vec3& d)
{
    const float length = glm::length(d);
    const float c = d.x / length;
    glm::vec4 q(0.0f, 0.0f, 0.0f, 1.0f); // x, y, z, w
    // Pointing straight back, the cross product vanishes and s goes to 0, so a half turn about y
    // is given outright. When d already lies along x, the identity set above is kept.
    if (c < -0.9999999f)
        q = glm::vec4(0.0f, 1.0f, 0.0f, -4.371139e-8f);
    else if (c < 0.9999999f)
    {
        const float s = std::sqrt(2.0f + 2.0f * c);
        q = glm::vec4(0.0f, -(d.z / length) / s, (d.y / length) / s, s / 2.0f);
    }
    return glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
}

} // namespace

// [SECTION] Sharing

std::string LineageTrackingManager::EncodeGraph(const TrackingGraph& graph)
{
    return ProjectIO::DBAccessor::Encode(graph);
}

// Hashing the encoded bytes makes the result cover whatever the encoding holds, so equal encodings
// give equal hashes.
std::string LineageTrackingManager::HashGraph(const TrackingGraph& graph)
{
    return sha256(EncodeGraph(graph));
}

void LineageTrackingManager::UpdateWorldState()
{
    if (!m_core)
        return;
    // The hash is remembered before it is sent. When it comes back through the world state,
    // ReceiveWorldState finds it equal and does not reload the graph that was just published.
    m_multiTrackingHash = HashGraph(m_graph);
    if (MultiplayerClient* client = m_core->GetMultiplayerClient())
    {
        client->UpdateMultiTrackingHash(m_multiTrackingHash);
        client->UpdateLineageTrackingGraph(m_graph);
    }
}

void LineageTrackingManager::ReceiveWorldState()
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world || !world->GetChanged())
        return;
    const StateSync::MultiTrackingHashText text = world->Get(StateSync::Global::MultiTrackingHash);
    // The text sits in a buffer of fixed size that may be filled to the end without a terminator,
    // so the length is bounded by that size.
    const std::string hash(text.data(), strnlen(text.data(), text.size()));
    if (hash == m_multiTrackingHash)
        return;

    // Graph, lookup tables and scene groups are emptied together, since the tables and objects
    // refer to points by id and would otherwise name points of the old graph.
    m_graph.points.clear();
    m_graph.links.clear();
    m_graph.tracks.clear();
    ClearLookupTables();
    ClearSceneGroups();
    const StateSync::StateSlotTable& slots = world->GetSlots();
    StateSync::OnionSeriesMap series;
    // A series map with entries takes precedence, and the graph slot is read only without one. If
    // neither can be read, the graph stays empty.
    if (slots.GetSlot(StateSync::Slot::MultiTrackingSeries, series) && !series.empty())
    {
        ProjectIO::CoordinateFrame asGiven;
        asGiven.SetOrigin(ProjectIO::CoordinateFrame::Center);
        asGiven.SetUnits(ProjectIO::CoordinateFrame::PhysicalUnits);
        for (const auto& [key, one] : series)
            AddOnionSeries(one.m_framePositions, asGiven, one.m_color, false);
    }
    else
    {
        TrackingGraph graph;
        if (slots.GetSlot(StateSync::Slot::LineageTrackingGraph, graph))
            m_graph = std::move(graph);
    }
    // The received hash is stored as it came, not computed again from the rebuilt graph, so the
    // comparison above holds until the room announces another one.
    m_multiTrackingHash = hash;
    RebuildLookupTables();
    // The scene objects went with the old graph: rebuild them at the next frame, not only at a frame change.
    m_isDirty = true;
}

// [SECTION] Scene objects

bool LineageTrackingManager::ChildrenAllAfterFrame(int64_t pointId, int32_t frame) const
{
    for (int64_t child : GetChildren(pointId))
        if (GetFrameFromID(child) <= frame)
            return false;
    return true;
}

// The flag is kept as well as applied, because RebuildSceneObjects clears the groups and sets the
// state of the links again from it.
void LineageTrackingManager::SetEnabledLinks(bool enabled)
{
    m_enabledLinks = enabled;
    m_objectScene->SetGroupEnabled("links", enabled);
}

void LineageTrackingManager::RebuildSceneObjects(int32_t frame)
{
    m_visiblePoints.clear();
    ClearSceneGroups();
    // The callbacks hold a weak reference, so one that fires after the manager is gone fails to
    // lock and does nothing.
    const std::weak_ptr<LineageTrackingManager*> self = m_self;
    // Walks backwards from the latest frame not after the current one. With points at frames 0, 2,
    // 5 and 8 and the current frame 5, it visits 5, 2 and 0; the keys are ordered, so the first
    // negative frame ends the walk.
    for (auto k = m_framePoints.upper_bound(frame); k != m_framePoints.begin();)
    {
        --k;
        if (k->first < 0)
            break;
        for (int64_t p : k->second)
        {
            // An earlier point stays visible only as the end of what is known so far: it has no
            // children, or they all lie after the current frame. Other earlier points are already
            // continued by a child.
            if (k->first < frame && HasChildren(p) && !ChildrenAllAfterFrame(p, frame))
                continue;
            m_visiblePoints.insert(p);
            const glm::vec3 position = GetPositionFromID(p);
            auto object = std::make_shared<InteractivePoint>();
            object->SetRadius(0.0f);
            object->SetPositionAndRotation(position, glm::mat4(1.0f));
            // A hand highlights a point or a link, never both, so each hover start clears the
            // other kind for that hand.
            object->SetHoverBeginCallback(
                [self, p](bool hand)
                {
                    if (const auto manager = self.lock())
                    {
                        (*manager)->m_highlightedPoints[hand] = p;
                        (*manager)->m_highlightedLinks[hand] = TrackingLink{};
                    }
                });
            object->SetHoverEndCallback(
                [self](bool hand)
                {
                    if (const auto manager = self.lock())
                        (*manager)->m_highlightedPoints[hand] = -1;
                });
            object->SetGrabCallback(
                [self, p]
                {
                    if (const auto manager = self.lock())
                        (*manager)->m_pointOfInterest = p;
                });
            m_objectScene->AddObject(object, "points");

            // Links become grabbable objects only where they lead into the current frame; older
            // ones can still be drawn as trails.
            if (k->first != frame)
                continue;
            for (int64_t q : GetParents(p))
            {
                const glm::vec3 from = GetPositionFromID(q);
                const glm::vec3 d = position - from;
                auto link = std::make_shared<InteractiveCuboid>();
                // The box extends along its own x axis by the length of the link, starts at the
                // parent and is turned onto the child. Two points in the same place give no
                // direction, hence the identity.
                link->SetSize(glm::vec3(glm::length(d), 0.0f, 0.0f));
                link->SetPositionAndRotation(from, glm::length(d) > 0.0f ? LinkRotation(d) : glm::mat4(1.0f));
                link->SetHoverBeginCallback(
                    [self, q, p](bool hand)
                    {
                        if (const auto manager = self.lock())
                        {
                            (*manager)->m_highlightedLinks[hand] = TrackingLink{q, p};
                            (*manager)->m_highlightedPoints[hand] = -1;
                        }
                    });
                link->SetHoverEndCallback(
                    [self](bool hand)
                    {
                        if (const auto manager = self.lock())
                            (*manager)->m_highlightedLinks[hand] = TrackingLink{};
                    });
                m_objectScene->AddObject(link, "links");
            }
        }
    }
    m_objectScene->SetGroupEnabled("links", m_enabledLinks);
}

// [SECTION] Drawing

void LineageTrackingManager::DrawTrail(IGeometryRenderer& renderer, int64_t pointId, bool recursive) const
{
    const float size = k_lineageTrailSize * m_radiusMultiplier;
    // Each ancestor is walked once, however many paths lead to it, and a cycle of links ends.
    std::set<int64_t> queued{pointId};
    std::deque<int64_t> queue{pointId};
    while (!queue.empty())
    {
        const int64_t h = queue.front();
        queue.pop_front();
        const glm::ivec3 own = GetColorFromID(h);
        for (int64_t p : GetParents(h))
        {
            const glm::ivec3 parent = GetColorFromID(p);
            renderer.AddVertex(GetPositionFromID(p), size, parent.r, parent.g, parent.b, k_lineageTrailAlpha);
            renderer.AddVertex(GetPositionFromID(h), size, own.r, own.g, own.b, k_lineageTrailAlpha);
            renderer.EndLines();
            // The line is drawn before this check, so an ancestor reached through two children
            // gets a line from both but is expanded once.
            if (recursive && queued.insert(p).second)
                queue.push_back(p);
        }
    }
}

void LineageTrackingManager::Update(IAnnotatedProject* project, IGeometryRenderer* renderer, LabelTextureFactory* labels)
{
    m_radiusMultiplier = ConfigManager::GetFloatVariable("radiusMultiplier");
    IAnnotatedProject* voxelProject = AnnotatedVoxels(project);
    if (!voxelProject)
        return;
    glm::vec3 labelOffset(0.0f);
    // The offset is applied to positions in the graph's own space, so its direction is taken from
    // the transformation; without one the numbers sit right on their points.
    if (const ITransformation* transformation = project->GetTransformation())
        labelOffset = 0.015f * glm::vec3(transformation->GetCorrectedITransform()[2]);
    UpdateFrame(voxelProject->GetCurrentFrameId(), labelOffset, renderer, labels);
}

void LineageTrackingManager::UpdateFrame(int32_t frame, const glm::vec3& labelOffset, IGeometryRenderer* renderer,
                                         LabelTextureFactory* labels)
{
    m_radiusMultiplier = ConfigManager::GetFloatVariable("radiusMultiplier");
    // Shared state is taken in before the test below, so a graph that arrives now is rebuilt and
    // drawn in this same call.
    ReceiveWorldState();
    m_objectScene->CollectGarbage();
    if (frame != m_lastFrame || m_isDirty)
    {
        RebuildSceneObjects(frame);
        m_lastFrame = frame;
        m_isDirty = false;
    }
    // This comes after the rebuild, so the interactive objects follow the frame even while nothing
    // is drawn.
    if (!m_showPoints || !renderer)
        return;

    for (int hand = 0; hand < 2; ++hand)
    {
        const TrackingLink& link = m_highlightedLinks[hand];
        // A negative id at either end means the hand has no link highlighted.
        if (link.parentId < 0 || link.childId < 0)
            continue;
        LineageHighlightVertex(*renderer, GetPositionFromID(link.parentId), k_lineageHighlightLinkSize * m_radiusMultiplier);
        LineageHighlightVertex(*renderer, GetPositionFromID(link.childId), k_lineageHighlightLinkSize * m_radiusMultiplier);
        renderer->EndLines();
    }

    const bool trails = ConfigManager::GetBoolVariable("showOnionTrails");
    const bool numbers = ConfigManager::GetBoolVariable("showOnionSeriesNumbers");
    const int style = numbers && labels ? TextEngine::GetInstance()->GetStyleIndex("Large") : 0;
    for (int64_t g : m_visiblePoints)
    {
        const int32_t pointFrame = GetFrameFromID(g);
        const glm::vec3 position = GetPositionFromID(g);
        // Without trails, only points of the current frame show lines, and just to their direct
        // parents. With trails, each visible point draws its whole ancestry.
        if (pointFrame == frame || trails)
            DrawTrail(*renderer, g, trails);
        // The highlight is a larger vertex in the same batch as the point itself; the EndPoints
        // call below closes both.
        if (g == m_highlightedPoints[0] || g == m_highlightedPoints[1])
            LineageHighlightVertex(*renderer, position, k_lineageHighlightSize * m_radiusMultiplier);
        // Points from earlier frames are dimmed by integer division, so a channel of 255 becomes
        // 51; the alpha stays at 255.
        const glm::ivec3 colour = GetColorFromID(g) / (pointFrame == frame ? 1 : k_lineageDimming);
        renderer->AddVertex(position, GetTrackingPointRadius() * m_radiusMultiplier, colour.r, colour.g, colour.b, 255);
        renderer->EndPoints();

        const int64_t track = GetTrackFromPoint(g);
        if (!numbers || track < 0)
            continue;
        // The reference points into the cache, so assigning the texture stores it for the track.
        // Later frames, and other points of the same track, reuse it.
        std::shared_ptr<QV::Texture>& texture = m_seriesLabels[track];
        if (!texture && labels)
        {
            glm::ivec2 pixels = k_lineageLabelPixels;
            texture = labels->GetLabelTexture(std::to_string(track), glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 255.0f),
                                              style, &pixels, true);
        }
        // The label size is not scaled by the radius multiplier, unlike points and lines, so the
        // numbers keep their size when the points grow.
        renderer->AddVertex(position + labelOffset, k_lineageLabelSize, 255, 255, 255, 255);
        renderer->SetLabelTexture(texture, k_lineageLabelPixels.x, k_lineageLabelPixels.y, k_lineageLabelAnchor.x,
                                  k_lineageLabelAnchor.y);
        renderer->EndBillboards();
    }
}
