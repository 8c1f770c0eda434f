// The proofreading nodes of a skeleton: the vertices where a tree branches or ends, each hanging from the
// nearest node towards its tree's root.
//
// Every connected part of the skeleton is walked breadth first from its root: the vertex that is no edge's
// child (the lowest id when there are several, or none because the part is a cycle). The root, every vertex
// with one neighbour and every vertex with three or more become nodes; a node's parent vertex is the vertex it
// was reached from, its parent node the nearest node on the way back to the root. Roots start visited, so the
// nodes hanging from them are the first ready ones; a node keeps its visit across a recount as long as it is
// still a node below another, and is ready when it is not visited and its parent node is. Visits of ids that are no node any
// more leave the history and the branch stack.

#include <algorithm>
#include <deque>
#include <set>

#include "Annotations/SWCManager/SWCManager.h"

void SWCManager::CountNodesIfStale() const
{
    if (!m_nodesStale)
        return;
    m_nodesStale = false;
    ComputeContractedNodes();
}

void SWCManager::ComputeContractedNodes() const
{
    std::set<int64_t> children;
    for (const SWCP::Edge& edge : m_graph.edges)
        if (m_vertexIndex.count(edge.idParent) && m_vertexIndex.count(edge.idChild))
            children.insert(edge.idChild);

    const std::map<int64_t, ContractedNode> before = std::move(m_contractedNodes);
    m_contractedNodes.clear();
    // The vertex each vertex was reached from, and the node nearest to it on the way back to the root.
    std::map<int64_t, int64_t> reachedFrom;
    std::map<int64_t, int64_t> nearestNode;
    const auto walkFrom = [&](int64_t root)
    {
        reachedFrom[root] = -1;
        nearestNode[root] = root;
        m_contractedNodes[root] = ContractedNode{-1, -1, true, false};
        std::deque<int64_t> queue{root};
        while (!queue.empty())
        {
            const int64_t v = queue.front();
            queue.pop_front();
            for (const int64_t w : Neighbours(v))
            {
                if (reachedFrom.count(w) || !m_vertexIndex.count(w))
                    continue;
                reachedFrom[w] = v;
                const size_t degree = Neighbours(w).size();
                if (degree != 2)
                {
                    m_contractedNodes[w] = ContractedNode{v, nearestNode[v], false, false};
                    nearestNode[w] = w;
                }
                else
                    nearestNode[w] = nearestNode[v];
                queue.push_back(w);
            }
        }
    };
    // Roots first, in id order; then whatever they did not reach (parts without a root).
    for (const auto& [id, index] : m_vertexIndex)
        if (!children.count(id) && !reachedFrom.count(id))
            walkFrom(id);
    for (const auto& [id, index] : m_vertexIndex)
        if (!reachedFrom.count(id))
            walkFrom(id);

    for (auto& [id, node] : m_contractedNodes)
    {
        // A root's visit is no user's: a root joined below another node is due.
        const auto kept = before.find(id);
        if (kept != before.end() && node.parentNode != -1 && kept->second.parentNode != -1)
            node.isVisited = kept->second.isVisited;
    }
    for (auto& [id, node] : m_contractedNodes)
    {
        const auto parent = m_contractedNodes.find(node.parentNode);
        node.isReady = !node.isVisited && parent != m_contractedNodes.end() && parent->second.isVisited;
    }
    const auto gone = [this](int64_t id) { return !m_contractedNodes.count(id); };
    m_visitHistory.erase(std::remove_if(m_visitHistory.begin(), m_visitHistory.end(), gone), m_visitHistory.end());
    m_branchStack.erase(std::remove_if(m_branchStack.begin(), m_branchStack.end(), gone), m_branchStack.end());
}
