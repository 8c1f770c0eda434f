/*
 * Keeps an owning tree of nodes whose world matrices are computed on demand. GetWorldMatrix climbs
 * through the parents and stores each result, and MarkDirty goes the other way, down to the
 * descendants.
 */
#include "Render/Scene/QVSceneNode.h"

#include <algorithm>

namespace QV
{

SceneNode::SceneNode(std::string name) : m_name(std::move(name))
{
}

SceneNode::~SceneNode()
{
    DeleteChildren();
}

SceneNode* SceneNode::FindNode(const std::string& name)
{
    if (m_name == name)
        return this;
    for (SceneNode* child : m_children)
        if (SceneNode* found = child->FindNode(name))
            return found;
    return nullptr;
}

glm::mat4 SceneNode::GetWorldMatrix() const
{
    // A direct write to m_localMatrices does not reach this cache; it needs a MarkDirty call,
    // which SetLocalMatrix makes itself.
    if (m_dirty)
    {
        const glm::mat4 local = m_localMatrices.empty() ? glm::mat4(1.0f) : m_localMatrices.front();
        m_world = m_parent ? m_parent->GetWorldMatrix() * local : local;
        m_dirty = false;
    }
    return m_world;
}

void SceneNode::MarkDirty()
{
    m_dirty = true;
    for (SceneNode* child : m_children)
        child->MarkDirty();
}

void SceneNode::SetLocalMatrix(const glm::mat4& matrix, size_t index)
{
    // Gaps are filled with identity: index 2 on a one-entry list adds entries 1 and 2, and entry 1
    // stays identity.
    if (index >= m_localMatrices.size())
        m_localMatrices.resize(index + 1, glm::mat4(1.0f));
    m_localMatrices[index] = matrix;
    m_localChanged = true;
    MarkDirty();
}

void SceneNode::BuildMeshes(bool allDescendants)
{
    // A mesh shared by several proxies is uploaded by the first and skipped by the rest.
    for (const auto& proxy : m_renderProxies)
        if (proxy && proxy->GetMesh() && !proxy->GetMesh()->IsUploaded())
            proxy->GetMesh()->Upload();
    if (allDescendants)
        for (SceneNode* child : m_children)
            child->BuildMeshes(true);
}

bool SceneNode::AddChild(SceneNode* child)
{
    if (!child)
        return false;
    // Climbing from this node finds the child among its ancestors. Such a link would make a cycle,
    // and MarkDirty would never end.
    for (const SceneNode* node = this; node; node = node->m_parent)
        if (node == child)
            return false;
    // Leaving the old list first keeps a single owner; adding an existing child again moves it to
    // the end.
    if (child->m_parent)
    {
        auto& siblings = child->m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
    }
    child->m_parent = this;
    m_children.push_back(child);
    // The cached world matrices below still refer to the old parent.
    child->MarkDirty();
    return true;
}

void SceneNode::DeleteChildren()
{
    std::vector<SceneNode*> children;
    children.swap(m_children);
    for (SceneNode* child : children)
        delete child;
}

} // namespace QV
