// Sholl analysis: crossings of the origin component's edges with spheres around the origin vertex, every
// step radius one more sphere, and the component's cable length. Distances are taken in single precision
// from the coordinates converted to float, as the drawing places them.

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_set>

#include <boost/filesystem/operations.hpp>

#include "Capture/CaptureManager.h"
#include "Capture/CaptureReceivers.h"
#include "Capture/SaveImage.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Counts how often the edges of one component cross evenly spaced spheres, and writes the result
// as a CSV report with an optional picture. SetShollRadius comes first: it fixes the step and the
// number of spheres, which BuildShollReport then reads from the members. ComputeShollAnalysis
// saves that report and, given a capture manager, requests a picture that is finished later by a
// callback and a background task. An origin without a vertex or component yields an empty report,
// which is treated as failure.
constexpr int32_t k_maxShollSpheres = 125;
constexpr int k_shollPictureSide = 1024;

glm::vec3 SwcFloatPosition(const SWCP::Vertex& vertex)
{
    return glm::vec3(float(vertex.x), float(vertex.y), float(vertex.z));
}

float SwcDistance(const glm::vec3& a, const glm::vec3& b)
{
    const glm::vec3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The sphere a point lies in (1 for the first shell, a point on sphere k counting as inside it); a value that
// is not a number (a step of 0) lies in no sphere.
bool SwcRing(float distance, float reciprocal, int32_t& ring)
{
    // With a step of 4 (reciprocal 0.25), distance 8 gives ring 2, distance 9 gives ring 3, and
    // the centre itself gives ring 0.
    const float value = std::ceil(distance * reciprocal);
    if (!std::isfinite(value))
        return false;
    // Clamped before the cast, because converting a float beyond the int32_t range is undefined.
    ring = value >= float(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                : int32_t(value);
    return true;
}

std::string ShollFormat(const char* format, auto... values)
{
    char line[128];
    const int length = std::snprintf(line, sizeof(line), format, values...);
    // snprintf returns the length the full text would need, or a negative value on error. The
    // clamp cuts long text at 127 characters and turns an error into an empty string.
    return std::string(line, size_t(std::max(0, std::min(length, int(sizeof(line)) - 1))));
}
} // namespace

SWCP::Vertex SWCManager::GetShollOrigin() const
{
    const auto found = m_vertexIndex.find(m_shollOrigin);
    if (found == m_vertexIndex.end())
    {
        // Without a vertex the caller still gets the origin's id, with a radius of 0.
        SWCP::Vertex none;
        none.id = m_shollOrigin;
        none.radius = 0.0f;
        return none;
    }
    return m_graph.vertices[size_t(found->second)];
}

void SWCManager::SetShollRadius(float step)
{
    std::lock_guard lock(m_mutex);
    m_shollRadius = step;
    // Reset before the checks, so each early return below leaves no spheres from an earlier step.
    m_shollSphereCount = 0;
    const auto origin = m_vertexIndex.find(m_shollOrigin);
    const auto component = m_componentOf.find(m_shollOrigin);
    if (origin == m_vertexIndex.end() || component == m_componentOf.end())
        return;
    const glm::vec3 centre = SwcFloatPosition(m_graph.vertices[size_t(origin->second)]);
    float maxDistance = 0.0f;
    if (const auto members = m_componentMembers.find(component->second); members != m_componentMembers.end())
        for (const int64_t id : members->second)
            if (const auto index = m_vertexIndex.find(id); index != m_vertexIndex.end())
                maxDistance = std::max(maxDistance, SwcDistance(centre, SwcFloatPosition(m_graph.vertices[size_t(index->second)])));
    // Enough spheres to enclose the farthest vertex: an extent of 42 with a step of 10 gives 5.
    const float count = std::ceil(maxDistance / step);
    // No spheres for a step of 0 (not a number) or below; too many for the component's extent switch them off.
    if (!std::isfinite(count) || count < 0.0f)
        return;
    // At an extent of 1000 a step of 8 gives 125 spheres and is kept, while a step of 7 gives 143
    // and sets the radius to 0.
    if (count > float(k_maxShollSpheres))
    {
        m_shollRadius = 0.0f;
        return;
    }
    m_shollSphereCount = int32_t(count);
}

std::string SWCManager::BuildShollReport(const std::string& units) const
{
    const auto component = m_componentOf.find(m_shollOrigin);
    const auto origin = m_vertexIndex.find(m_shollOrigin);
    if (component == m_componentOf.end() || origin == m_vertexIndex.end())
        return {};
    const glm::vec3 centre = SwcFloatPosition(m_graph.vertices[size_t(origin->second)]);
    const auto members = m_componentMembers.find(component->second);
    // A set, because membership is tested once for each edge of the whole graph.
    std::unordered_set<int64_t> inComponent;
    if (members != m_componentMembers.end())
        inComponent.insert(members->second.begin(), members->second.end());

    // A radius of 0 makes this infinite. SwcRing then refuses the ends, so the report still gives
    // the length, but with no intersections.
    const float reciprocal = 1.0f / m_shollRadius;
    double length = 0.0;
    int64_t total = 0;
    std::map<int32_t, int32_t> intersections;
    for (const auto& [first, second] : m_edgeIndexPairs)
    {
        const SWCP::Vertex& u = m_graph.vertices[size_t(first)];
        const SWCP::Vertex& v = m_graph.vertices[size_t(second)];
        // One end is enough to test, as the two ends of an edge belong to the same component.
        if (!inComponent.contains(v.id))
            continue;
        const glm::vec3 pu = SwcFloatPosition(u);
        const glm::vec3 pv = SwcFloatPosition(v);
        // Added before the ring test, so the cable length does not depend on the step.
        length += double(SwcDistance(pu, pv));
        int32_t ringU = 0, ringV = 0;
        if (!SwcRing(SwcDistance(centre, pu), reciprocal, ringU) || !SwcRing(SwcDistance(centre, pv), reciprocal, ringV))
            continue;
        // An edge between rings 2 and 5 crosses spheres 2, 3 and 4; ends in the same ring cross
        // none. Ring 0 is raised to 1 because there is no sphere 0, so an edge from the centre to
        // ring 3 crosses 1 and 2.
        const int32_t lo = std::max(std::min(ringU, ringV), 1);
        const int32_t hi = std::max(ringU, ringV);
        for (int32_t k = lo; k < hi; ++k)
        {
            ++intersections[k];
            ++total;
        }
    }

    std::string text = ShollFormat("# Dendrite Length: %f", length) + units + "\r\n";
    text += "# Total Intersections: " + std::to_string(total) + "\r\n";
    text += "Sphere Number, Radius (" + (units.empty() ? std::string("units") : units) + "), Intersection Count\r\n";
    // Spheres without crossings get a row with 0. The outermost one usually does, since it
    // encloses the farthest vertex.
    for (int32_t i = 1; i <= m_shollSphereCount; ++i)
    {
        const auto found = intersections.find(i);
        text += ShollFormat("%d, %.2f, %d\r\n", i, double(float(i) * m_shollRadius),
                          found == intersections.end() ? 0 : found->second);
    }
    return text;
}

bool SWCManager::ComputeShollAnalysis(const std::string& units, CaptureManager* capture)
{
    const std::string report = BuildShollReport(units);
    if (report.empty())
    {
        Print(1, "Sholl analysis: the origin vertex %lld lies in no component; nothing is written\n",
              (long long)m_shollOrigin);
        return false;
    }
    // One stem for both names keeps the report and its picture recognizable as a pair.
    const std::string stem = "sholl_" + QV::FileSystem::GenDateTimeSecStr();
    const boost::filesystem::path file = QV::FileSystem::GetAbsolutePath(stem + ".csv", QV::Location::Documents);
    boost::system::error_code folderError;
    // The folder error is not examined here; if the folder is unusable, the write below fails and
    // reports it.
    if (!file.empty())
        boost::filesystem::create_directories(file.parent_path(), folderError);
    // The report replaces its file whole or not at all: a full disk or a crash leaves no half report.
    if (file.empty() || !WriteFileAtomically(file, report))
    {
        Print(2, "Error cannot open file: %s\n", file.string().c_str());
        return false;
    }
    if (capture)
    {
        const boost::filesystem::path picture =
            QV::FileSystem::GetAbsolutePath(stem + ".png", QV::Location::Documents);
        // The callback runs after this method may have returned, so it holds the path by value. It
        // holds capture as a plain pointer, which must stay valid until the frame arrives.
        auto receiver = std::make_shared<CallbackCaptureReceiver>(
            glm::tvec2<int>(k_shollPictureSide), false, [capture, picture](Raster frame) {
                capture->SetIsThumbnailCapture(false);
                // Resizing, PNG encoding and writing move to a task, so the capture callback
                // returns quickly. A failure there is only printed; the result of this method does
                // not reflect it.
                TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
                    [frame, picture](std::function<void()>&) {
                        const std::vector<uint8_t> png =
                            Raster2PNG(Resize(frame, glm::ivec2(k_shollPictureSide)));
                        if (png.empty() ||
                            !WriteFileAtomically(picture, reinterpret_cast<const char*>(png.data()), png.size()))
                            Print(2, "The Sholl picture %s could not be written\n", picture.string().c_str());
                    }));
            });
        // The receiver is set before the thumbnail capture is switched on, so it is in place when
        // the frame comes.
        capture->SetReciever(receiver);
        capture->SetIsThumbnailCapture(true);
    }
    return true;
}
