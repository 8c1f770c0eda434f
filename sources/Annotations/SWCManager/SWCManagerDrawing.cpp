// The skeleton's geometry: a lit cylinder segment per edge and a sphere per vertex, coloured by structure type
// or by component, with the tracing aids and the Sholl shells on request. Built from scratch on every run by
// the project's background worker into its back renderer.

#include <cmath>
#include <mutex>
#include <system_error>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Annotations/SWCManager/SkeletonProjectLink.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Framework/ColorPalette.h"

namespace
{
const glm::ivec3 k_helperEdgeColour(250, 50, 50);
const glm::ivec3 k_helperNodeColour(200, 200, 200);
const glm::ivec3 k_previewSegmentColour(219, 181, 86);
const glm::ivec4 k_previewPointColour(9, 200, 0, 200);
const glm::ivec3 k_tempSegmentColour(86, 181, 219);
// Low enough, out of 255, that the skeleton and the smaller shells stay visible through a larger
// one.
constexpr int k_shollAlpha = 25;

// Closes the tube after its two points, so consecutive calls give separate cylinders and never one
// joined strip. Both ends share one size and colour, unlike the skeleton's own edges, which taper.
void SwcSegment(IGeometryRenderer& renderer, const glm::vec3& a, const glm::vec3& b, float size,
                const glm::ivec3& colour)
{
    renderer.AddVertexRGB(a, size, colour.r, colour.g, colour.b);
    renderer.AddVertexRGB(b, size, colour.r, colour.g, colour.b);
    renderer.EndTubeSegments();
}
} // namespace

glm::ivec3 SWCManager::GetColorByComponent(int64_t id) const
{
    // The remainder keeps the palette index below 255, so colours repeat among many components:
    // component 300 takes entry 45, the same as component 45.
    return GetiVec3Color(int(GetComponentOf(id) % 255));
}

SWCManager::Placement SWCManager::PlacementOf() const
{
    Placement placement;
    // Without a link the placement keeps the default scale it was constructed with.
    if (m_link)
        placement.scale = m_link->GetPlacementScale();
    return placement;
}

void SWCManager::Update(IGeometryRenderer* renderer, const Placement& placement, float)
{
    if (!m_showSWC || !renderer)
        return;
    // The worker does not wait for a thread that is editing the skeleton: when the mutex is taken,
    // this run adds nothing and leaves before MarkPersistent.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;

    // Both settings are copied into members before any drawing, because colourOf below reads
    // m_componentColoring for each vertex.
    m_loopControl = ConfigManager::GetBoolVariable("loopControl");
    m_componentColoring = ConfigManager::GetBoolVariable("componentColoring");
    const glm::mat3 linear(m_transform);
    // The mean scale of the transform, taken as the length of the transformed (1,1,1) over the
    // square root of three. A uniform scale of 2 gives (2,2,2), a dot product of 12, a third of
    // that is 4, and q is 2. A pure rotation gives 1.
    const float q = std::sqrt(0.3333333f * glm::dot(linear * glm::vec3(1.0f), linear * glm::vec3(1.0f)));
    const float s = placement.scale;
    // The factor from a stored radius to a drawn one. The Sholl shells use s * q without the
    // multiplier, since their radius is a measured distance and not a matter of display thickness.
    const float e = s * q * ConfigManager::GetFloatVariable("radiusMultiplier");

    if (m_graph.vertices.empty() && m_helperNodes.empty())
        return;

    // The fourth component is 1 so that the translation of m_transform applies to positions too.
    const auto scene = [this](double x, double y, double z) {
        return glm::vec3(m_transform * glm::vec4(float(x), float(y), float(z), 1.0f));
    };
    const auto vertexScene = [&](const SWCP::Vertex& v) { return scene(v.x, v.y, v.z); };
    const auto colourOf = [this](const SWCP::Vertex& v) {
        return m_componentColoring ? GetColorByComponent(v.id) : GetiVec3Color(v.type);
    };

    // Each pair holds the child's index first and the parent's second, both into m_graph.vertices.
    // The pairs therefore have to be rebuilt whenever that list changes, under the mutex held
    // here. Each end brings its own radius and colour, so the tube blends from one to the other.
    for (const auto& [childIndex, parentIndex] : m_edgeIndexPairs)
    {
        const SWCP::Vertex& parent = m_graph.vertices[size_t(parentIndex)];
        const SWCP::Vertex& child = m_graph.vertices[size_t(childIndex)];
        const glm::ivec3 parentColour = colourOf(parent);
        const glm::ivec3 childColour = colourOf(child);
        renderer->AddVertexRGB(vertexScene(parent), parent.radius * e, parentColour.r, parentColour.g,
                               parentColour.b);
        renderer->AddVertexRGB(vertexScene(child), child.radius * e, childColour.r, childColour.g, childColour.b);
        renderer->EndTubeSegments();
    }

    if (m_visualizeHelperGraph)
    {
        // With every helper edge shown, the thickness is held between 0.0002 and 0.00026: an e of
        // 0.001 gives 0.00015 and is raised to 0.0002, an e of 0.002 gives 0.0003 and is cut to
        // 0.00026. Otherwise it is a plain quarter of e.
        const float h = m_visualizeAllHelperGraphEdges
                            ? std::max(std::min(float(double(e) * 0.15), 0.00026f), 0.0002f)
                            : float(double(e) * 0.25);
        const auto nodePosition = [this](int32_t index) {
            const point_t& p = m_helperNodes[size_t(index)];
            return glm::vec3(float(p[0]), float(p[1]), float(p[2]));
        };
        // Compares floats exactly and before the transform, so a trace point matches only if it
        // holds the very coordinates that nodePosition yields.
        const auto onPreview = [this](const glm::vec3& p) {
            for (const TracePoint& point : m_onTheFlyTrace)
                if (point.position == p)
                    return true;
            return false;
        };
        for (const auto& [a, b] : m_helperGraphEdges)
        {
            // The cast turns a negative index into a huge one, so a single comparison rejects both
            // ends of the range.
            if (size_t(a) >= m_helperNodes.size() || size_t(b) >= m_helperNodes.size())
                continue;
            const glm::vec3 p = nodePosition(a);
            const glm::vec3 r = nodePosition(b);
            const bool shown = m_visualizeAllHelperGraphEdges ||
                               (m_isHovering && (p == m_hoveredPosition || r == m_hoveredPosition)) ||
                               onPreview(p) || onPreview(r);
            if (shown)
                SwcSegment(*renderer, scene(p.x, p.y, p.z), scene(r.x, r.y, r.z), h, k_helperEdgeColour);
        }
        const float traceSize = float(double(e) * 1.1);
        if (m_onTheFlyTrace.size() >= 2)
        {
            // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
            for (size_t i = 0; i + 1 < m_onTheFlyTrace.size(); ++i)
            {
                const glm::vec3& a = m_onTheFlyTrace[i].position;
                const glm::vec3& b = m_onTheFlyTrace[i + 1].position;
                SwcSegment(*renderer, scene(a.x, a.y, a.z), scene(b.x, b.y, b.z), traceSize, k_previewSegmentColour);
            }
            // Preview points have a minimum size, so they can still be seen when e becomes very
            // small.
            const float pointSize = e < 0.002f ? 0.002f : e;
            for (const TracePoint& point : m_onTheFlyTrace)
                renderer->AddVertex(scene(point.position.x, point.position.y, point.position.z), pointSize,
                                    k_previewPointColour.r, k_previewPointColour.g, k_previewPointColour.b,
                                    k_previewPointColour.a);
            renderer->EndSpheres();
        }
        if (m_tempTrace.size() >= 2)
            for (size_t i = 0; i + 1 < m_tempTrace.size(); ++i)
            {
                const glm::vec3& a = m_tempTrace[i].position;
                const glm::vec3& b = m_tempTrace[i + 1].position;
                SwcSegment(*renderer, scene(a.x, a.y, a.z), scene(b.x, b.y, b.z), traceSize, k_tempSegmentColour);
            }
    }

    for (const SWCP::Vertex& vertex : m_graph.vertices)
    {
        const glm::ivec3 colour = colourOf(vertex);
        renderer->AddVertexRGB(vertexScene(vertex), vertex.radius * e, colour.r, colour.g, colour.b);
    }
    // Helper nodes are drawn whenever there are some, even with the helper graph's edges switched
    // off.
    for (const point_t& node : m_helperNodes)
        renderer->AddVertexRGB(scene(node[0], node[1], node[2]), e, k_helperNodeColour.r, k_helperNodeColour.g,
                               k_helperNodeColour.b);
    renderer->EndSpheres();

    // The shells surround the origin where it is drawn: centre and radii go through the skeleton transform
    // like everything else (an origin that names no vertex draws none).
    const auto origin = m_vertexIndex.find(m_shollOrigin);
    if (origin != m_vertexIndex.end() && m_shollSphereCount > 0)
    {
        const SWCP::Vertex& vertex = m_graph.vertices[size_t(origin->second)];
        const glm::vec3 centre = vertexScene(vertex);
        // Goes from the outermost shell to the innermost, each closed as its own batch. With three
        // shells and a radius of 50 the radii are 150, 100 and 50, times s * q.
        for (int32_t n = m_shollSphereCount; n >= 1; --n)
        {
            const glm::ivec3 colour(GetVec3Color(n));
            renderer->AddVertex(centre, s * q * m_shollRadius * float(n), colour.r, colour.g, colour.b, k_shollAlpha);
            renderer->EndPoints();
        }
    }
    // No skeleton data is read from here on, so an editing thread need not wait for the final
    // call.
    lock.unlock();
    renderer->MarkPersistent();
}

void SWCManager::UpdateSynchronous(IGeometryRenderer* renderer, IAnnotatedProject*)
{
    if (renderer)
    {
        // Without a link, or with the option off, the list is empty and the branch below clears
        // the planes, so switching the option off takes effect at the next call.
        const std::vector<glm::vec4> planes =
            m_link && ConfigManager::GetBoolVariable("cutSWC") ? m_link->GetCutPlanes() : std::vector<glm::vec4>{};
        if (planes.empty())
            renderer->ClearCutPlanes();
        else
            renderer->SetCutPlanes(planes, int(planes.size()));
    }

    std::deque<PathResult> finished;
    {
        // The results are swapped out under the lock and applied after it is released, so
        // ApplyPath and the callbacks run without m_finishedMutex. A result that arrives meanwhile
        // waits for the next call.
        std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (const PathResult& result : finished)
    {
        const bool found = ApplyPath(result);
        // The callback is optional and runs after the path has been applied, so it sees the
        // changed skeleton.
        if (result.done)
            result.done(found);
    }
}
