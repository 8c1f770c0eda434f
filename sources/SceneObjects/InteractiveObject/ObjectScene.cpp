/*
 * Keeps shared references to objects in named lists and answers which of them lies at a point.
 * Changes to the multivariate list also renew a k-d tree over it, so that list and tree agree
 * whenever the mutex is released. FindNearest takes its first candidate from that tree and then
 * lets the scanned groups compete with it on distance and priority. The mutex is not recursive, so
 * RebuildTree takes no lock itself and relies on its callers holding it.
 */
#include "SceneObjects/InteractiveObject/ObjectScene.h"

#include <algorithm>

#include <nanoflann.hpp>

#include "SceneObjects/InteractiveObject/InteractiveObject.h"

// The dataset view nanoflann reads: point i is the position of object i of the "MVD" list.
struct ObjectScene::PointCloudAdaptor
{
    explicit PointCloudAdaptor(const ObjectList& objects) : objects(objects) {}

    size_t kdtree_get_point_count() const { return objects.size(); }
    // Reads through to the object, so no copy of the positions is kept here.
    float kdtree_get_pt(size_t index, size_t dimension) const { return objects[index]->m_position[int(dimension)]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        // False tells nanoflann to compute the bounding box from the points itself.
        return false;
    }

    // Refers to the list inside m_groups, so the adaptor sees its current size and must not
    // outlive it.
    const ObjectList& objects;
};

struct ObjectScene::KdTree
    : nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, ObjectScene::PointCloudAdaptor>,
                                          ObjectScene::PointCloudAdaptor, 3, size_t>
{
    // Three dimensions, with at most 10 points in a leaf.
    explicit KdTree(const PointCloudAdaptor& cloud)
        : KDTreeSingleIndexAdaptor(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
    }
};

ObjectScene::ObjectScene() = default;
// Defaulted here, where the adaptor and tree are complete types, as their unique_ptr members need.
// The tree is declared after the adaptor and so is destroyed before it.
ObjectScene::~ObjectScene() = default;

namespace
{
bool IsMultivariate(const std::string& group)
{
    return group == ObjectScene::k_multivariateGroup;
}
} // namespace

// The tree always indexes the list as it stands: a search must never visit an index the list no longer has.
void ObjectScene::RebuildTree(const ObjectList& objects)
{
    // The old tree refers to the old adaptor, so it goes before the adaptor is replaced.
    m_tree.reset();
    m_pointCloud = std::make_unique<PointCloudAdaptor>(objects);
    m_tree = std::make_unique<KdTree>(*m_pointCloud);
    m_tree->buildIndex();
}

void ObjectScene::AddObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ObjectList& objects = m_groups[group];
    // Identity is the pointer's, and only within this group: the same object may also be in
    // another one.
    if (std::find(objects.begin(), objects.end(), object) != objects.end())
        return;
    objects.push_back(object);
    if (IsMultivariate(group))
        RebuildTree(objects);
}

void ObjectScene::AddObjects(const ObjectList& objects, const std::string& group)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ObjectList& list = m_groups[group];
    for (const auto& object : objects)
        if (object)
            list.push_back(object);
    // One rebuild after the whole batch, where repeated AddObject calls would rebuild once per
    // object.
    if (IsMultivariate(group))
        RebuildTree(list);
}

bool ObjectScene::RemoveObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_groups.find(group);
    if (found == m_groups.end())
        return false;
    ObjectList& objects = found->second;
    const auto entry = std::find(objects.begin(), objects.end(), object);
    if (entry == objects.end())
        return false;
    *entry = objects.back();
    // The last entry has moved into the gap, so nothing else shifts but the list's order is not
    // kept. The indices have changed, hence the rebuild for the multivariate group.
    objects.pop_back();
    if (IsMultivariate(group))
        RebuildTree(objects);
    return true;
}

void ObjectScene::ClearGroup(const std::string& group)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_groups.find(group);
    if (found == m_groups.end())
        return;
    found->second.clear();
    if (IsMultivariate(group))
    {
        // Without a tree FindNearest skips the search until the next addition rebuilds it.
        m_tree.reset();
        m_pointCloud.reset();
    }
}

void ObjectScene::SetGroupEnabled(const std::string& group, bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_groups.find(group);
    if (found == m_groups.end())
        return;
    // Sets the flag on the objects themselves, so it holds in every group that shares them;
    // objects added later keep their own.
    for (const auto& object : found->second)
        object->m_enabled = enabled;
}

std::shared_ptr<InteractiveObject> ObjectScene::FindNearest(const glm::vec3& point, float tolerance)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const ObjectList& points = m_groups[k_multivariateGroup];
    float best = 1e6f;
    int bestPriority = 0;
    std::shared_ptr<InteractiveObject> result;

    // An empty list has no front() to take the radius from.
    if (!points.empty() && m_tree)
    {
        // The search runs in the plot's space; the pick radius is the first point's, scaled into that space.
        const glm::mat4 inverse = glm::inverse(m_sceneMatrix);
        const glm::vec4 local = inverse * glm::vec4(point, 1.0f);
        const auto* first = dynamic_cast<const InteractivePoint*>(points.front().get());
        // Assumes a uniform scene scale, as one axis stands for all. A scene matrix that doubles
        // sizes has inverse axes of length 0.5, so a radius of 0.1 becomes 0.05.
        const float radius = (first ? first->GetRadius() : 0.0f) * glm::length(glm::vec3(inverse[0]));
        const float query[3] = {local.x, local.y, local.z};
        std::vector<std::pair<size_t, float>> matches;
        // The L2 metric works with squared distances, so the radius is squared too: 0.05 is passed
        // as 0.0025. The last parameter asks for sorted matches, which makes the front one the
        // nearest.
        m_tree->radiusSearch(query, radius * radius, matches, nanoflann::SearchParams(32, 0.0f, true));
        if (!matches.empty())
        {
            result = points[matches.front().first];
            bestPriority = result->m_priority;
            // The difference has w near 0, so the scene's translation drops out and the length is
            // in world units, comparable with the distances below.
            best = glm::length(m_sceneMatrix * glm::vec4(result->m_position - glm::vec3(local), 1.0f - local.w));
        }
    }

    for (const auto& [name, objects] : m_groups)
    {
        // These positions are in the plot's space and were handled by the tree search.
        if (IsMultivariate(name))
            continue;
        for (const auto& object : objects)
        {
            if (!object->m_enabled || !object->IsPointInside(point, tolerance))
                continue;
            const float distance = glm::distance(point, object->m_position);
            // The distance is to the object's position, which for a cuboid is a corner and not its
            // centre.
            if (distance < best || object->m_priority > bestPriority)
            {
                result = object;
                best = distance;
                bestPriority = object->m_priority;
            }
        }
    }
    return result;
}

void ObjectScene::CollectGarbage()
{
    std::lock_guard<std::mutex> lock(m_mutex);
}

ObjectScene::ObjectList ObjectScene::GetGroup(const std::string& group) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_groups.find(group);
    // The copy is made under the lock, so the caller can walk it while the groups change.
    return found == m_groups.end() ? ObjectList() : found->second;
}

bool ObjectScene::Contains(const std::shared_ptr<InteractiveObject>& object, const std::string& group) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_groups.find(group);
    return found != m_groups.end() && std::find(found->second.begin(), found->second.end(), object) != found->second.end();
}
