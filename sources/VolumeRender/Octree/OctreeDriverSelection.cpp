// Which blocks a frame draws and asks for: the walk down the tree by the view (or at a fixed level), the
// plan that fits the view's blocks into the GPU budget, the room made for requested blocks, and the loading of
// the root, stand-ins and requested blocks with the failures they meet.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>
#include <queue>
#include <tuple>

#include <boost/container/small_vector.hpp>

#include "Framework/ConfigSettings/RenderBudget.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "VolumeRender/Octree/OctreeBlockCoordinate.h"
#include "VolumeRender/Octree/OctreeDriverBoxes.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "Framework/QVAssert.h"

// Judges by the live state. MakeStillWanted calls the overload with a published snapshot instead,
// because its predicate may run after the live state has moved on.
bool OctreeDriver::ShouldRefineNode(const OctreeBox& box, int node) const
{
    return ShouldRefineNode(*m_liveState, box, node);
}

bool OctreeDriver::IntersectsRoi(const OctreeBox& box) const
{
    return OctreeDriverBoxes::Overlaps(box, m_roiMin, m_roiMax);
}

bool OctreeDriver::IsNodeCurrent(int node) const
{
    const OctreeNode& record = m_nodes[node];
    return record.texture.IsLoaded() && record.texture.m_tag == m_frame;
}

// Counts the voxels of a block that hold image rather than padding, per axis. With 1000 image
// voxels and blocks of 64, two levels above the finest, the step is 4 and the level has 250
// voxels; cell 3 starts at 192 and so holds 58. A tree of four children does not halve z, so its
// step there stays 1.
glm::ivec3 OctreeDriver::ImageVoxelsOfBlock(int node) const
{
    const int level = NodeLevel(node, m_treeK);
    const OctreeBlockCoordinate cell = OctreeBlockCoordinate::FromNodeId(node, m_treeK, level);
    const int steps = std::min(m_pyramidHeight - level, 30);
    const glm::i64vec3 step(int64_t(1) << steps, int64_t(1) << steps, m_treeK == 4 ? 1 : int64_t(1) << steps);
    // The image's voxels at this level (rounded up: a parent voxel half over the image holds image).
    const glm::i64vec3 image = (glm::i64vec3(m_imageVoxels) + step - int64_t(1)) / step;
    const glm::i64vec3 start = glm::i64vec3(cell.x, cell.y, cell.z) * glm::i64vec3(m_blockSize);
    // A block wholly past the image gives a negative difference, held to 0; an inner block is held
    // to the full block size.
    return glm::ivec3(glm::clamp(image - start, glm::i64vec3(0), glm::i64vec3(m_blockSize)));
}

bool OctreeDriver::HoldsCurrentBlock(int node) const
{
    const OctreeNode& record = m_nodes[node];
    return record.loaded && record.texture.m_tag == m_frame;
}

// Walks the plan made by PlanView and returns whether the node's place is covered by blocks of the
// current frame. With `request` set it records leaves, touches blocks and queues loads; without
// it, the walk only marks nodes whose children have all arrived as ready to give their room back.
bool OctreeDriver::SelectNodesByView(int node, const OctreeBox& box, bool standIn, bool request,
                                     uint64_t frameStamp)
{
    const bool refined = IsNodePlannedForRefinement(node);
    const bool current = IsNodeCurrent(node);
    if (request)
        m_leafNodes[node] = !refined;
    const auto want = [&]
    {
        // The root is flagged instead of queued, since LoadRoot fetches it by its own path.
        if (node == 0)
            m_rootWanted = true;
        else
            m_requests.push_back({node, glm::length(box.Centre() - m_eyeInVolume), box, box});
    };
    if (!refined)
    {
        if (m_emptyNodes[node])
            return true;
        if (request)
        {
            // Touched even when its texture is of another time point, so that MakeRoomForRequests
            // does not evict what can still be shown while the new block loads.
            Touch(node);
            if (!current)
                want();
            if (m_showSubBoundBoxes)
                DrawNodeBox(box, int64_t(node) * m_treeK + 1 >= m_nodeCount);
        }
        return current;
    }

    // A resident block of any time point stands in for its missing descendants until theirs arrive.
    const bool resident = m_nodes[node].texture.IsLoaded();
    const bool partial = m_planPartial[node];
    bool childrenCovered = true;
    const int64_t firstChild = int64_t(node) * m_treeK + 1;
    for (int i = 0; i < m_treeK; ++i)
    {
        // Computed in 64 bits, because the product can pass the range of int before the comparison
        // with the node count stops it.
        const int64_t child = firstChild + i;
        if (child >= m_nodeCount)
            break;
        const OctreeBox childBox = GetChildBox(box, i);
        if (request)
            m_inRoiNodes[child] = !m_restrictToRoi || IntersectsRoi(childBox);
        // The recursive call stands to the left of && on purpose: each planned child must be
        // visited for its requests even after a sibling turned out uncovered.
        if (IsNodePlanned(int(child)))
            childrenCovered =
                SelectNodesByView(int(child), childBox, standIn || resident, request, frameStamp) && childrenCovered;
        else if (request)
            // The drawing goes no deeper: this node draws the child's place (or nothing, off the screen).
            m_leafNodes[child] = true;
    }
    // A node the budget refined only in part shows the children it left out: it is a block of the view.
    const bool needed = partial || !childrenCovered;
    if (needed && request)
    {
        Touch(node);
        if (!current && !m_emptyNodes[node])
        {
            if (node == 0 || partial)
                want();
            else
                // Not a block of the view: asked for after those, where the budget has room to spare, to draw
                // the places of its children until they arrive.
                m_standIns.push_back({node, glm::length(box.Centre() - m_eyeInVolume), box, box});
        }
    }
    else if (!needed && !request && m_lastUsed[node] >= frameStamp)
        // Its children on the screen all arrived in this frame: it is the first to give its room.
        m_lastUsed[node] = k_givenBackStamp;
    // A partly refined node must itself be current, since nothing else draws the children left out
    // of the plan. A wholly refined one is covered either by its own block or by all its planned
    // children.
    return partial ? current : (current || childrenCovered);
}

// Gathers the children worth a place in the plan. The order matters to PlanView, which takes from
// the front when only some of them fit, so the least detailed regions on the screen gain first.
void OctreeDriver::ChildrenOnScreen(int node, const OctreeBox& box,
                                    boost::container::small_vector<ViewChild, 8>& children)
{
    children.clear();
    for (int i = 0; i < m_treeK; ++i)
    {
        const int64_t child = int64_t(node) * m_treeK + 1 + i;
        if (child >= m_nodeCount)
            break;
        const OctreeBox childBox = GetChildBox(box, i);
        MarkIfPadding(int(child), childBox);
        if (m_emptyNodes[child] || (m_restrictToRoi && !IntersectsRoi(childBox)) ||
            !m_liveState->frustum.IntersectsBox(ValidPart(childBox)))
            continue;
        children.push_back(ViewChild{int(child), childBox, AngularResolution(*m_liveState, childBox)});
    }
    // The coarsest on the screen first; among equals the first child.
    std::stable_sort(children.begin(), children.end(),
                     [](const ViewChild& a, const ViewChild& b) { return a.resolution < b.resolution; });
}

// Tells how many blocks the view may hold at once. The result is at least 1, which leaves room for
// the root however small the budget is.
int64_t OctreeDriver::ViewBlockCapacity() const
{
    // A negative size is held to 0 before the conversion, which would otherwise turn it into a
    // huge unsigned number.
    const uint64_t blockBytes = uint64_t(std::max<int64_t>(0, m_blockBytes));
    if (blockBytes == 0)
        return 1;
    int64_t capacity = 0;
    if (m_dvr && m_dvr->IsMaskPreviewEnabled())
        // Each block comes with its mask block against the fixed budget.
        capacity = int64_t(m_gpuBudget / (blockBytes + uint64_t(std::max<int64_t>(0, m_maskBlockBytes))));
    else
    {
        // Trimming keeps the cache within the frame budget; measured memory also keeps eight blocks free (one
        // block is admitted while eight are still free after the cache).
        capacity = int64_t(m_frameBudget / blockBytes);
        if (m_memoryIsMeasured)
        {
            // What the cache holds counts as available, since it can be reused. With 1024 MB held,
            // 1024 MB free and blocks of 64 MB, the total is 32 blocks and the capacity 32 - 7 =
            // 25.
            const uint64_t total = HeldBytes() + uint64_t(m_freeVideoMemoryKB) * 1024;
            capacity = std::min(capacity, int64_t(total / blockBytes) - 7);
        }
    }
    return std::max<int64_t>(1, capacity);
}

// Refines best first from the root, spending places until the capacity is reached; m_planBlocks
// never exceeds m_planCapacity. The outcome is three flags per node: in the plan, refined, and
// refined only in part. SelectNodesByView follows these flags and makes no budget decision of its
// own.
void OctreeDriver::PlanView(const OctreeBox& root, int levels)
{
    // Cleared before the early return, so that an empty tree leaves a plan without nodes instead
    // of that of the previous call.
    m_planNodes.assign(m_nodes.size(), false);
    m_planRefine.assign(m_nodes.size(), false);
    m_planPartial.assign(m_nodes.size(), false);
    m_planCapacity = ViewBlockCapacity();
    m_planBlocks = 0;
    m_planCut = false;
    // Starts at the finest level and only falls, ending at the coarsest level where the budget
    // stopped a refinement.
    m_planCutLevel = m_pyramidHeight;
    m_planRoot = root;
    m_planLevels = levels;
    if (m_nodeCount == 0 || m_emptyNodes[0])
        return;
    struct Candidate
    {
        float resolution;
        int node;
        int levels;
        OctreeBox box;
    };
    // The fewest voxels per radian first; among equals the lower id (the coarser, then the first child).
    const auto later = [](const Candidate& a, const Candidate& b)
    { return a.resolution > b.resolution || (a.resolution == b.resolution && a.node > b.node); };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> queue(later);
    const auto consider = [&](int node, const OctreeBox& box, int levelsLeft)
    {
        // `levelsLeft` counts down to 1, where the descent ends. A start of 0 or less never meets
        // 1, so then depth is limited only by the tree and the view test.
        if (levelsLeft == 1 || int64_t(node) * m_treeK + 1 >= m_nodeCount || !ShouldRefineNode(box, node))
            return;
        queue.push(Candidate{AngularResolution(*m_liveState, box), node, levelsLeft, box});
    };
    m_planNodes[0] = true;
    m_planBlocks = 1;
    consider(0, root, levels);
    boost::container::small_vector<ViewChild, 8> children;
    while (!queue.empty())
    {
        const Candidate candidate = queue.top();
        queue.pop();
        ChildrenOnScreen(candidate.node, candidate.box, children);
        // With no child on the screen the node stays unrefined and keeps the place already counted
        // for it.
        if (children.empty())
            continue;
        // Refined whole, the node's place goes to its children; in part, it stays beside the ones that fit.
        const int64_t all = int64_t(children.size());
        const int64_t room = m_planCapacity - m_planBlocks;
        int64_t taken = all;
        // With a capacity of 10, a root with 8 children costs 7 more places, making 8. A next node
        // with 8 children needs 7 but finds 2: it takes two children, stays itself, and the plan
        // is full at 10.
        if (all - 1 <= room)
            m_planBlocks += all - 1;
        else
        {
            taken = std::max<int64_t>(0, room);
            m_planBlocks += taken;
            m_planCut = true;
            m_planCutLevel = std::min(m_planCutLevel, NodeLevel(candidate.node, m_treeK));
            m_planPartial[candidate.node] = taken > 0;
        }
        // No child fits, so the node is left unrefined and is drawn whole. The loop still goes on,
        // because a node with a single child costs no extra place and can be refined in a full
        // plan.
        if (taken == 0)
            continue;
        m_planRefine[candidate.node] = true;
        for (int64_t i = 0; i < taken; ++i)
        {
            m_planNodes[children[i].node] = true;
            consider(children[i].node, children[i].box, candidate.levels - 1);
        }
    }
}

// Repeats the tests of PlanView without its capacity, to tell how many blocks the view would take.
// Only the number matters, so a plain stack replaces the queue. The count can end slightly above
// `limit`, as a node's children are added together.
int64_t OctreeDriver::UnbudgetedViewBlocks(const OctreeBox& root, int levels, int64_t limit)
{
    if (m_nodeCount == 0 || m_emptyNodes[0])
        return 0;
    int64_t count = 1;
    std::vector<std::tuple<int, OctreeBox, int>> stack{{0, root, levels}};
    boost::container::small_vector<ViewChild, 8> children;
    while (!stack.empty() && count < limit)
    {
        // The bindings name a copy of the entry, so they stay valid after the pop.
        const auto [node, box, levelsLeft] = stack.back();
        stack.pop_back();
        if (levelsLeft == 1 || int64_t(node) * m_treeK + 1 >= m_nodeCount || !ShouldRefineNode(box, node))
            continue;
        ChildrenOnScreen(node, box, children);
        if (children.empty())
            continue;
        // The parent's place passes to its children: a root with 8 gives 8, and refining one of
        // those into 8 gives 15.
        count += int64_t(children.size()) - 1;
        for (const ViewChild& child : children)
            stack.emplace_back(child.node, child.box, levelsLeft - 1);
    }
    return count;
}

// Evicts blocks that SelectNodesByView marked as given back, and no others, until the cache is
// within the plan's capacity. It therefore has an effect only after a walk without `request` has
// set those marks.
void OctreeDriver::GiveRoomBack()
{
    if (m_cachedBlockCount.load() <= m_planCapacity)
        return;
    // The marks are written straight into m_lastUsed, so the heap's order is stale until it is
    // rebuilt.
    m_cacheHeap.Rebuild();
    uint64_t id = 0;
    // Top fills `id` and must be tested before m_lastUsed is read with it. The first block without
    // the mark ends the loop.
    while (m_cachedBlockCount.load() > m_planCapacity && m_cacheHeap.Top(id) && m_lastUsed[id] == k_givenBackStamp &&
           EvictOne(id))
        if (id < m_maskTextures.size() && m_maskTextures[id].IsLoaded())
        {
            m_maskTextures[id].Reset();
            --m_loadedMaskTextureCount;
        }
}

// Frees the places the coming loads will need beyond the capacity. With 95 cached, 10 requests and
// a capacity of 100, 5 blocks go. An already overfull cache gives up at most one block per
// request.
void OctreeDriver::MakeRoomForRequests(uint64_t frameStamp, int64_t requests)
{
    int64_t evictions = std::min(requests, m_cachedBlockCount.load() + requests - m_planCapacity);
    if (evictions <= 0)
        return;
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    m_cacheHeap.Rebuild();
    uint64_t id = 0;
    // Only blocks this frame's view does not need (not touched, or given back): the least recently used first.
    while (evictions-- > 0 && m_cacheHeap.Top(id) && m_lastUsed[id] < frameStamp && EvictOne(id))
        if (maskPreview && id < m_maskTextures.size() && m_maskTextures[id].IsLoaded())
        {
            // The mask block goes with its data block, and the counter has to follow each reset.
            m_maskTextures[id].Reset();
            --m_loadedMaskTextureCount;
        }
}

// Raises its flag and reports the cut. The walk for the wanted number can be far larger than the
// plan, hence the limit, at which the message says "more than".
void OctreeDriver::SayBudgetCut()
{
    m_saidBudgetCut = true;
    constexpr int64_t k_countLimit = 10000000;
    const int64_t wanted = UnbudgetedViewBlocks(m_planRoot, m_planLevels, k_countLimit);
    // Adding half a megabyte before the shift rounds to the nearest: 1.5 MB is reported as 2.
    Print(1,
          "drawn at level %d of %d: the GPU budget of %lld MB holds %lld of the %s%lld blocks this view could use; "
          "raise %s",
          m_planCutLevel, m_pyramidHeight, static_cast<long long>((m_frameBudget + (uint64_t(1) << 19)) >> 20),
          static_cast<long long>(m_planCapacity), wanted >= k_countLimit ? "more than " : "",
          static_cast<long long>(wanted), RenderBudget::k_volumeCacheBudgetMB);
}

void OctreeDriver::DrawNodeBox(const OctreeBox& box, bool finest)
{
    if (IVolumeScene* scene = Scene())
        scene->DrawWireBox(m_isAttachedProject, box.min, box.max, glm::mat4(1.0f), 0.0f, 0.0005f,
                           finest ? glm::ivec4(10, 10, 1, 255) : glm::ivec4(1, 10, 1, 255));
}

// Visits every node above the fixed level that is not padding, without asking the view there;
// ShouldRefineNode is consulted only at the fixed level itself. A wanted node that is empty is
// still marked as a leaf but is not requested.
void OctreeDriver::SelectNodesAtFixedLevel(int node, const OctreeBox& box)
{
    const int level = NodeLevel(node, m_treeK);
    if (MarkIfPadding(node, box))
    {
        // The mark is cleared because one from an earlier selection may still be set.
        m_leafNodes[node] = false;
        return;
    }
    const bool wanted = level == m_fixedLevel && ShouldRefineNode(box, node);
    m_leafNodes[node] = wanted;
    if (wanted && !m_emptyNodes[node] && !HoldsCurrentBlock(node))
    {
        // A block already drawn at high resolution is not loaded again, only kept in use.
        if (m_forceHighRes && m_drawnHighResNodes.count(node))
        {
            Touch(node);
            return;
        }
        m_requests.push_back({node, glm::length(box.Centre() - m_eyeInVolume), box, box});
    }
    if (!wanted && level < m_fixedLevel)
    {
        for (int i = 0; i < m_treeK; ++i)
        {
            const int64_t child = int64_t(node) * m_treeK + 1 + i;
            if (child >= m_nodeCount)
                break;
            SelectNodesAtFixedLevel(int(child), GetChildBox(box, i));
        }
    }
    // Ancestors are touched as well, though none of them becomes a leaf.
    Touch(node);
}

// Builds the test a load can ask later, perhaps on another thread. It owns a copy of the request
// and only a weak reference to the hub, so it neither needs the driver alive nor keeps the hub
// alive; once the hub is gone it answers false.
std::function<bool()> OctreeDriver::MakeStillWanted(const BlockRequest& request) const
{
    std::weak_ptr<PredicateHub> weakHub = m_hub;
    return [weakHub, request]() -> bool
    {
        const std::shared_ptr<PredicateHub> hub = weakHub.lock();
        if (!hub)
            return false;
        std::shared_ptr<const SelectionState> state;
        {
            // The lock covers just the copy of the pointer. The state behind it is const and
            // shared, so the tests below run without holding up whoever publishes the next one.
            std::lock_guard<std::mutex> lock(hub->mutex);
            state = hub->state;
        }
        if (!state)
            return false;
        // By view, a block is wanted while it is in the plan.
        bool wanted = state->usePlan ? size_t(request.node) < state->planNodes.size() && state->planNodes[request.node]
                                     : ShouldRefineNode(*state, request.requestBox, request.node);
        // In this mode a block must also be undrawn, and must either be the first of the draw list
        // or wait until that first one is resident.
        if (wanted && state->forceHighRes)
        {
            const int first = state->firstDrawnNode;
            wanted = !state->drawnHighResNodes.count(request.node) && !state->drawListEmpty &&
                     (first == request.node ||
                      (first >= 0 && size_t(first) < state->resident.size() && state->resident[first]));
        }
        return wanted;
    };
}

// The root is loaded whatever the view is, so its predicate is constantly true. A failed read is
// noted and not counted as missing.
void OctreeDriver::LoadRoot()
{
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    const auto always = [] { return true; };
    Raster raster = maskPreview ? m_project.GetBlockWithMask(m_frame, 0, GetOctreeBlockEntryOffset(m_frame, 0), true,
                                                             always)
                                : m_project.GetBlock(m_frame, 0, true, always);
    if (raster.Valid())
        Admit(0, raster, false);
    else if (!NoteFailure(0))
        ++m_missingBlockCount;
}

// Returns true if the project holds a failure reason for the block in this frame. Marking the node
// empty makes later walks treat it as covered instead of asking again.
bool OctreeDriver::NoteFailure(int node)
{
    const std::string reason = m_project.GetBlockFailure(m_frame, node);
    if (reason.empty())
        return false;
    m_emptyNodes[node] = true;
    m_failedEmptyNodes.insert(node);
    // One entry per frame and node, so a block that fails repeatedly is reported once for as long
    // as its entry is kept.
    for (const BlockFailure& failure : m_blockFailures)
        if (failure.frame == m_frame && failure.node == node)
            return true;
    m_blockFailures.push_back(BlockFailure{m_frame, node, reason});
    Print(2, "Octree: block %d of time point %d cannot be read (%s); it is left out", node, m_frame, reason.c_str());
    return true;
}

// Unlike LoadRequestedBlock, this leaves m_missingBlockCount alone and ignores whether Admit took
// the block, as the view is complete without it.
void OctreeDriver::LoadStandIn(const BlockRequest& request)
{
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    Raster raster =
        maskPreview ? m_project.GetBlockWithMask(m_frame, request.node,
                                                 GetOctreeBlockEntryOffset(m_frame, request.node), true,
                                                 MakeStillWanted(request))
                    : m_project.GetBlock(m_frame, request.node, true, MakeStillWanted(request));
    // Not a block of the view: one that is not there yet is not missing from it.
    if (raster.Valid())
        Admit(request.node, raster, true);
    else if (!NoteFailure(request.node) && !m_project.DoesBlockExist(m_frame, request.node))
        m_emptyNodes[request.node] = true;
}

// A block that was read but refused by Admit ends up as missing, just like one that has not
// arrived. A known read failure returns before the count.
void OctreeDriver::LoadRequestedBlock(const BlockRequest& request)
{
    const bool maskPreview = m_dvr && m_dvr->IsMaskPreviewEnabled();
    std::function<bool()> stillWanted = MakeStillWanted(request);
    Raster raster =
        maskPreview ? m_project.GetBlockWithMask(m_frame, request.node,
                                                 GetOctreeBlockEntryOffset(m_frame, request.node), true, stillWanted)
                    : m_project.GetBlock(m_frame, request.node, true, stillWanted);
    if (raster.Valid() && Admit(request.node, raster, true))
        return;
    if (!raster.Valid() && NoteFailure(request.node))
        return;
    ++m_missingBlockCount;
    // A block that does not exist is counted this once, then marked empty so that the view walk no
    // longer requests it; an existing one is remembered as asked for.
    if (!m_project.DoesBlockExist(m_frame, request.node))
        m_emptyNodes[request.node] = true;
    else
        m_askedMissing.push_back(request.node);
}
