#pragma once

// The registry of interactive objects, in groups named by strings: the question the tool chain's pointer and
// object mover ask every frame is "which registered object is at this point" (FindNearest).
//
// Most features use the group "Default". The group "MVD" holds the points of the multivariate-data plot: they
// live in the plot's own space (the scene matrix maps it to the world) and are searched through a k-d tree,
// rebuilt over the whole group whenever the group changes (the plot fills it with one AddObjects). Every other
// group is scanned object by object.
//
// Objects stay until RemoveObject or ClearGroup takes them out, also when the scene holds their only reference
// (CollectGarbage removes nothing). One plain mutex guards the groups and the tree for the whole of each
// operation but SetSceneMatrix; FindNearest calls the objects' IsPointInside under it, so objects must not call
// back into the scene.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

class InteractiveObject;

class TS_API ObjectScene
{
public:
    using ObjectList = std::vector<std::shared_ptr<InteractiveObject>>;

    static constexpr const char* k_defaultGroup = "Default";
    static constexpr const char* k_multivariateGroup = "MVD";

    ObjectScene();
    ~ObjectScene();
    ObjectScene(const ObjectScene&) = delete;
    ObjectScene& operator=(const ObjectScene&) = delete;

    // Appends the object unless the same object is in that group already.
    void AddObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group);
    // Appends all, without a duplicate test; into "MVD" it then rebuilds the k-d tree over the whole group.
    void AddObjects(const ObjectList& objects, const std::string& group);
    // The first entry holding the object is replaced by the group's last one. False, with nothing changed,
    // when the group or the object is absent.
    bool RemoveObject(const std::shared_ptr<InteractiveObject>& object, const std::string& group);
    // Empties the group's list (the group stays); an absent group is not created.
    void ClearGroup(const std::string& group);
    void SetGroupEnabled(const std::string& group, bool enabled);

    // The registered object at `point` (world), or empty. The nearest multivariate-data point within its pick
    // radius comes first; an enabled object of another group that holds the point then replaces the result when
    // its position is strictly nearer, or when its priority is higher than the result's.
    std::shared_ptr<InteractiveObject> FindNearest(const glm::vec3& point, float tolerance);
    // Once per frame; removes nothing (see above).
    void CollectGarbage();
    // Maps the coordinates of the group "MVD" to world coordinates. Not locked: the plot sets it on the frame
    // thread.
    void SetSceneMatrix(const glm::mat4& matrix) { m_sceneMatrix = matrix; }

    // A copy of the group's list; empty for an absent group.
    ObjectList GetGroup(const std::string& group) const;
    bool Contains(const std::shared_ptr<InteractiveObject>& object, const std::string& group) const;

private:
    struct PointCloudAdaptor;
    struct KdTree;

    void RebuildTree(const ObjectList& objects);

    mutable std::mutex m_mutex;
    // Node-based: the adaptor's reference to the "MVD" list survives rehashing.
    std::unordered_map<std::string, ObjectList> m_groups;
    std::unique_ptr<PointCloudAdaptor> m_pointCloud;
    std::unique_ptr<KdTree> m_tree;
    glm::mat4 m_sceneMatrix{1.0f};
};
