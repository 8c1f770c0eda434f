#pragma once

// A node of a model tree: a name, local matrices, a visible flag, render proxies and children.
//
// The first local matrix is the node's own transform; further entries are instance transforms (a model gathers
// one copy of the node's proxies per local matrix). A node owns its children and deletes them with itself.
// The world matrix (parent world x own transform) is cached; MarkDirty() invalidates it for the node and all
// descendants, and replacing a matrix through SetLocalMatrix does the same and marks the node changed.

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Render/Scene/QVRenderProxy.h"
#include "TsApi.h"

namespace QV
{

class TS_API SceneNode
{
public:
    explicit SceneNode(std::string name = "");
    ~SceneNode();
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

    // This node when it has the name, else the first descendant of that name (depth first); null when absent.
    SceneNode* FindNode(const std::string& name);
    glm::mat4 GetWorldMatrix() const;
    void MarkDirty();
    void SetLocalMatrix(const glm::mat4& matrix, size_t index = 0);

    // Uploads the meshes of the render proxies (of all descendants too when asked). Needs the context.
    void BuildMeshes(bool allDescendants);

    size_t GetChildCount() const { return m_children.size(); }
    // Null for an index out of range.
    SceneNode* GetChild(size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }
    // Takes ownership; a node that had a parent is detached from it first. Adding a node to itself or to one of
    // its own descendants is refused.
    bool AddChild(SceneNode* child);
    void DeleteChildren();
    SceneNode* GetParent() const { return m_parent; }

    std::vector<glm::mat4> m_localMatrices{glm::mat4(1.0f)};
    bool m_localChanged = false;
    bool m_visible = true;
    std::vector<std::shared_ptr<RenderProxy>> m_renderProxies;

private:
    std::string m_name;
    std::vector<SceneNode*> m_children;
    SceneNode* m_parent = nullptr;
    mutable glm::mat4 m_world{1.0f};
    mutable bool m_dirty = true;
};

} // namespace QV
