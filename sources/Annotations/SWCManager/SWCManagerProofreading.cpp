// Proofreading: visits of contracted nodes mark the vertices of their branches, keep a stack of branch points
// still to finish and an undo history. The visited nodes are stored in the project store beside the skeleton,
// as the JSON text {"visitedNodes": [{"id": n}, ...]} (null when none), and replayed from it.
//
// Walks along a branch stop where no neighbour qualifies and after as many steps as there are vertices, so a
// cycle or a missing vertex never keeps them going.

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "Framework/ConfigSettings/DemoMode.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Annotations/SWCManager/SkeletonProjectLink.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Render/Scene/QVCamera.h"

// Keeps a proofreading pass consistent on two levels: contracted nodes carry isVisited and
// isReady, while the graph's vertices carry their own visited flag. SetVisited extends the marks,
// the branch stack and the history together, and UndoLastVisit takes the latest history entry
// back. GetNextBranchNode, GetUnvisitedDirection and TeleportToNextNode read the vertex flags to
// bring the next open branch in front of the camera. The store holds just the visited ids; loading
// sends them through SetVisited, which rebuilds the rest. Methods that work on the contracted
// nodes call CountNodesIfStale before they touch them.
const std::vector<int64_t>& SWCManager::Neighbours(int64_t id) const
{
    // One shared empty list outlives the call, so an id without adjacency can be answered by
    // reference too.
    static const std::vector<int64_t> s_none;
    const auto found = m_adjacency.find(id);
    return found == m_adjacency.end() ? s_none : found->second;
}

bool SWCManager::IsVisitedVertex(int64_t id) const
{
    const auto found = m_vertexIndex.find(id);
    return found != m_vertexIndex.end() && m_graph.vertices[size_t(found->second)].visited;
}

void SWCManager::SetVisitedVertex(int64_t id, bool visited)
{
    // An id without a vertex marks nothing (and adds no index entry).
    const auto found = m_vertexIndex.find(id);
    if (found != m_vertexIndex.end())
        m_graph.vertices[size_t(found->second)].visited = visited;
}

void SWCManager::SetVisited(int64_t a)
{
    CountNodesIfStale();
    ContractedNode& node = m_contractedNodes[a];
    // Visiting a node again leaves the count alone, though the walk and the history entry below
    // still happen.
    if (!node.isVisited)
        ++m_visitedCount;
    node.isVisited = true;
    node.isReady = false;

    int64_t d = node.parentNode;
    int64_t c = a;
    // Walks from a to its parent node d. On a branch 1-2-3-4 with a = 4 and d = 1 it marks 4, 3
    // and 2, then reaches 1 and ends. A root (d = -1) skips the loop.
    for (size_t steps = m_graph.vertices.size() + 1; c != d && d != -1 && steps > 0; --steps)
    {
        SetVisitedVertex(c, true);
        if (c == a)
        {
            // The first step is given by parentVertex, because a's other neighbours may be
            // unvisited too and lead away from the parent.
            c = node.parentVertex;
            continue;
        }
        const std::vector<int64_t>& neighbours = Neighbours(c);
        // The vertex just left is already marked, so the search cannot turn back. The parent node
        // is accepted even when visited, otherwise the walk would miss its end.
        const auto next = std::find_if(neighbours.begin(), neighbours.end(),
                                       [&](int64_t n) { return !IsVisitedVertex(n) || n == d; });
        // A dead end, or a vertex whose neighbours are all visited: the walk stops here.
        if (next == neighbours.end())
            break;
        c = *next;
    }
    // The loop ends before marking the vertex it arrives at; for a root this line marks a itself.
    SetVisitedVertex(c, true);

    for (auto& [id, entry] : m_contractedNodes)
        if (entry.parentNode == a && !entry.isVisited)
            entry.isReady = true;
    // With three or more neighbours, at least one way may still be open after the walk, so the
    // node is kept for GetNextBranchNode.
    if (Neighbours(a).size() >= 3)
        m_branchStack.push_back(a);
    m_visitHistory.push_back(a);
}

bool SWCManager::UndoLastVisit(IAnnotatedProject*)
{
    CountNodesIfStale();
    if (m_visitHistory.empty())
        return false;
    const int64_t a = m_visitHistory.back();
    // A root's visit stays: listed as a root of the graph, or a node that hangs from no other.
    const auto entry = m_contractedNodes.find(a);
    if (std::find(m_graph.rootIDs.begin(), m_graph.rootIDs.end(), a) != m_graph.rootIDs.end() ||
        (entry != m_contractedNodes.end() && entry->second.parentNode == -1))
        return false;
    m_visitHistory.pop_back();
    // Back on top of the stack, the node is the next one GetNextBranchNode offers, as long as a
    // neighbour of it is unvisited.
    m_branchStack.push_back(a);
    ContractedNode& node = m_contractedNodes[a];
    node.isReady = true;
    node.isVisited = false;
    // Storing before the vertex flags are cleared is fine: the JSON is built from isVisited of the
    // contracted nodes, which is already reset. A failed store does not stop the undo.
    WriteJSON();

    const int64_t d = node.parentNode;
    int64_t c = a;
    // The mirror of the walk in SetVisited, following vertices that are still marked. It stops on
    // reaching d without clearing it, since that vertex also ends the parent's own branch.
    for (size_t steps = m_graph.vertices.size() + 1; c != d && steps > 0; --steps)
    {
        SetVisitedVertex(c, false);
        if (c == a)
        {
            c = node.parentVertex;
            continue;
        }
        const std::vector<int64_t>& neighbours = Neighbours(c);
        const auto next = std::find_if(neighbours.begin(), neighbours.end(),
                                       [&](int64_t n) { return IsVisitedVertex(n) || n == d; });
        if (next == neighbours.end())
            break;
        c = *next;
    }
    for (auto& [id, entry] : m_contractedNodes)
        if (entry.isReady && entry.parentNode == a)
            entry.isReady = false;
    return true;
}

// Drops finished branch points from the top of the stack and returns the first one with an
// unvisited neighbour, or -1. The node stays on the stack, so repeated calls give the same id
// until its neighbours are visited.
int64_t SWCManager::GetNextBranchNode()
{
    CountNodesIfStale();
    while (!m_branchStack.empty())
    {
        const int64_t n = m_branchStack.back();
        const std::vector<int64_t>& neighbours = Neighbours(n);
        if (std::any_of(neighbours.begin(), neighbours.end(), [this](int64_t w) { return !IsVisitedVertex(w); }))
            return n;
        m_branchStack.pop_back();
    }
    return -1;
}

glm::mat4 SWCManager::ProjectTransform() const
{
    // The skeleton's own transform applies first, then the link's; without a link the latter is
    // the identity.
    return (m_link ? m_link->GetCorrectedTransform() : glm::mat4(1.0f)) * m_transform;
}

glm::vec3 SWCManager::GetUnvisitedDirection(int64_t n) const
{
    const std::vector<int64_t>& neighbours = Neighbours(n);
    const auto open = std::find_if(neighbours.begin(), neighbours.end(),
                                   [this](int64_t w) { return !IsVisitedVertex(w); });
    const auto from = m_vertexIndex.find(n);
    if (open == neighbours.end() || from == m_vertexIndex.end())
        return glm::vec3(0.0f);
    const auto to = m_vertexIndex.find(*open);
    if (to == m_vertexIndex.end())
        return glm::vec3(0.0f);
    const glm::mat4 m = ProjectTransform();
    const auto place = [&](const SWCP::Vertex& v) {
        return glm::vec3(m * glm::vec4(float(v.x), float(v.y), float(v.z), 1.0f));
    };
    // Both ends are transformed before subtracting, so the translation cancels out while rotation
    // and scale still shape the direction. A zero vector tells the caller that there is no
    // direction.
    const glm::vec3 direction = place(m_graph.vertices[size_t(to->second)]) - place(m_graph.vertices[size_t(from->second)]);
    const float length = glm::length(direction);
    return length > 0.0f ? direction / length : glm::vec3(0.0f);
}

glm::quat SWCManager::RotationBetweenVectors(glm::vec3 start, glm::vec3 dest) const
{
    const float startLength = glm::length(start);
    const float destLength = glm::length(dest);
    // A zero-length argument has no direction: no turn.
    if (!(startLength > 0.0f) || !(destLength > 0.0f))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 u = start / startLength;
    const glm::vec3 v = dest / destLength;
    // For unit vectors at angle t, s equals 2cos(t/2), so s/2 is the quaternion's w, and the cross
    // product over s has length sin(t/2). At 90 degrees s is about 1.414, and both come to about
    // 0.707.
    const float s = std::sqrt(2.0f + 2.0f * glm::dot(u, v));
    // Written as a negation so that a NaN, from rounding that takes the root's argument below
    // zero, also lands here.
    if (!(s > 1e-6f))
    {
        // Opposite directions: half a turn about any axis across them.
        glm::vec3 axis = glm::cross(u, glm::vec3(1.0f, 0.0f, 0.0f));
        // When u lies along x the first cross product vanishes and cannot be normalized, so y is
        // used instead.
        if (glm::length(axis) < 1e-3f)
            axis = glm::cross(u, glm::vec3(0.0f, 1.0f, 0.0f));
        axis = glm::normalize(axis);
        return glm::quat(0.0f, axis.x, axis.y, axis.z);
    }
    const glm::vec3 xyz = glm::cross(u, v) / s;
    return glm::quat(s / 2.0f, xyz.x, xyz.y, xyz.z);
}

void SWCManager::TeleportToNextNode(IAnnotatedProject*, QV::Camera* camera, glm::vec3 target)
{
    const int64_t n = GetNextBranchNode();
    if (n == -1 || !m_link || !camera)
        return;
    const glm::vec3 direction = GetUnvisitedDirection(n);
    if (direction != glm::vec3(0.0f))
    {
        // Turns the open branch towards the camera's up direction. The turn is multiplied on the
        // left, so it applies after the rotation the link already has.
        const glm::mat4 rotation = glm::mat4_cast(RotationBetweenVectors(direction, camera->GetUp()));
        m_link->SetRotation(rotation * m_link->GetRotation());
    }
    const auto found = m_vertexIndex.find(n);
    if (found == m_vertexIndex.end())
        return;
    const SWCP::Vertex& vertex = m_graph.vertices[size_t(found->second)];
    // The transform is read only after SetRotation, so p includes any effect of the new rotation;
    // an earlier value could shift by the wrong amount.
    const glm::vec3 p(ProjectTransform() * glm::vec4(float(vertex.x), float(vertex.y), float(vertex.z), 1.0f));
    // With p = (1,0,0), target = (3,0,0) and camera direction (0,0,-1), the translation changes by
    // (2,0,-0.25).
    m_link->SetTranslation(m_link->GetTranslation() + target - p + 0.25f * camera->GetDirection());
}

SWCManager::NearestSWCPoint SWCManager::GetNearestNode(glm::vec3 position) const
{
    CountNodesIfStale();
    const glm::vec3 local = ToSkeletonSpace(position);
    NearestSWCPoint nearest;
    float best = std::numeric_limits<float>::infinity();
    glm::vec3 bestPosition(0.0f);
    for (const auto& [id, node] : m_contractedNodes)
    {
        const auto found = m_vertexIndex.find(id);
        if (found == m_vertexIndex.end())
            continue;
        const SWCP::Vertex& vertex = m_graph.vertices[size_t(found->second)];
        const glm::vec3 p(float(vertex.x), float(vertex.y), float(vertex.z));
        const float distance = glm::length(p - local);
        // The id test accepts the first candidate whatever its distance; after that only a
        // strictly smaller distance wins, so ties keep the earlier node.
        if (nearest.id == -1 || distance < best)
        {
            best = distance;
            nearest.id = id;
            nearest.radius = vertex.radius;
            bestPosition = p;
        }
    }
    // Distances are compared in skeleton space, but the position is handed back through
    // m_transform. The radius stays unscaled.
    if (nearest.id != -1)
        nearest.position = glm::vec3(m_transform * glm::vec4(bestPosition, 1.0f));
    return nearest;
}

// [SECTION] The stored visits

std::string SWCManager::BuildProofreadingJSON() const
{
    CountNodesIfStale();
    Json::Value root(Json::objectValue);
    // Naming the member creates it as null, and the first append turns it into an array. Ids
    // follow the order of m_contractedNodes, not that of the visits, so a replayed history may
    // differ in order.
    Json::Value& visited = root["visitedNodes"];
    for (const auto& [id, node] : m_contractedNodes)
        if (node.isVisited)
        {
            Json::Value entry(Json::objectValue);
            entry["id"] = Json::Int64(id);
            visited.append(entry);
        }
    return Json::StyledWriter().write(root);
}

bool SWCManager::ParseProofreadingJSON(const std::string& text, std::vector<int64_t>& ids)
{
    ids.clear();
    QV::JsonReadOptions options;
    options.maxDepth = 64;
    Json::Value root;
    if (!QV::ParseJson(text, root, nullptr, {}, options) || !root.isObject())
        return false;
    // A missing member reads as null here and counts as no visits, not as an error.
    const Json::Value& visited = root["visitedNodes"];
    if (visited.isNull())
        return true;
    if (!visited.isArray())
        return false;
    // Collected apart from ids, so one malformed entry rejects the whole text and leaves ids
    // empty.
    std::vector<int64_t> read;
    for (const Json::Value& entry : visited)
    {
        if (!entry.isObject() || !entry["id"].isInt64())
            return false;
        read.push_back(entry["id"].asInt64());
    }
    ids = std::move(read);
    return true;
}

bool SWCManager::WriteJSON(IAnnotatedProject*)
{
    if (!m_db.IsOpen())
        return false;
    // Reports success although nothing is written, so callers do not treat the refusal as a
    // storage failure.
    if (DemoMode::RefusesStoring("proofreading"))
        return true;
    if (!m_db.SetStringInExperiment(k_proofreadingRecord, BuildProofreadingJSON()))
    {
        Print(2, "The proofreading state could not be stored\n");
        return false;
    }
    return true;
}

bool SWCManager::ReadJSON(IAnnotatedProject*)
{
    if (!m_db.IsOpen())
        return false;
    std::string key;
    std::string text;
    // Looks for the record first, so that a missing one returns false without the parse message
    // below.
    if (!m_db.MakeExperimentKey(k_proofreadingRecord, key) || !m_db.Get(key, text))
        return false;
    // The stored text as SetStringInExperiment wrote it.
    text = m_db.GetStringInExperiment(k_proofreadingRecord, std::string());
    std::vector<int64_t> ids;
    if (!ParseProofreadingJSON(text, ids))
    {
        Print(1, "The stored proofreading state does not parse; no visit is replayed\n");
        return false;
    }
    if (!ids.empty())
    {
        Print(0, "loading: visitedNodes\n");
        for (const int64_t id : ids)
            SetVisited(id);
    }
    return true;
}
