// New meshes made from masks: surfaces filled from the extraction and handed to the mesh set.

#include "Meshes/MeshManager/MeshManager.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Volumes/MeshSimplifier.h"
#include "VolumeRender/Octree/BlockClassification.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/ProjectDataTypes.h"
#include "SceneObjects/InteractiveObject/ManagerServices.h"
#include "ProjectFileIO/Project.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Volumes/MarchingCubes.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Framework/ColorPalette.h"
#include "Framework/QVAssert.h"
#include "SceneObjects/Notices/IToolNotices.h"

std::shared_ptr<SurfaceMesh> MeshManager::CreateSurfaceMesh(const MarchingCubes::Mesh& surface,
                                                            const std::string& name)
{
    // Only fills the object; nothing is uploaded. MergeMaskMeshes calls this on a worker, and the
    // upload waits for the completion in HandOverNewMesh.
    auto mesh = std::make_shared<SurfaceMesh>(name);
    mesh->SetFromMarchingCubes(surface, false);
    return mesh;
}

void MeshManager::AddNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                             const glm::vec3& colour)
{
    HandOverNewMesh(set, name, std::move(mesh), colour);
}

void MeshManager::AddNewPaletteMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                                    int index)
{
    HandOverNewMesh(set, name, std::move(mesh), GetVec3Color(index));
}

void MeshManager::HandOverNewMesh(MeshSet* set, const std::string& name, std::shared_ptr<SurfaceMesh> mesh,
                                  const glm::vec3& colour)
{
    // The caller has already counted this mesh as pending. Without giving the count back, the
    // counter would not return to zero.
    if (!set || !mesh)
    {
        AddPendingMeshes(-1);
        return;
    }
    // The name and box are announced at once, before the upload; FinishPendingMesh in the
    // completion closes the entry.
    set->AddPendingMesh(name, mesh->GetBoundingBox());
    if (!m_pool)
        m_pool = std::make_unique<TaskManager>();
    // Holds a share of the set while the task waits, so the raw pointer stays valid. It is null
    // when no shared_ptr owns the set, and then the caller has to keep the set alive.
    const std::shared_ptr<MeshSet> keepSet = set->weak_from_this().lock();
    // The worker's part is empty: the upload needs the GL context, and queue order keeps the hand-overs in the
    // order the meshes were finished.
    m_pool->AddTask(new TaskManager::Task([this, set, keepSet, name, mesh, colour](std::function<void()>& completion) {
        completion = [this, set, keepSet, name, mesh, colour] {
            // On shutdown the mesh is dropped without touching the set or the counter.
            if (m_stop)
                return;
            // The colour is also entered in the table because SaveMeshes looks it up there by name
            // when it writes the mesh.
            SetNewMeshColor(name, colour);
            mesh->SetColor(colour);
            // A new mesh has no tags yet: the global opacity; without it the mesh would stay invisible.
            mesh->SetOpacity(GetMeshOpacity(mesh));
            mesh->Upload(false);
            set->AddMesh(mesh);
            set->FinishPendingMesh(name, true);
            int32_t left = 0;
            {
                // Counted down after AddMesh, so a zero means the meshes are in the set. The value
                // is copied under the lock, so the printing below needs no lock.
                std::lock_guard<std::mutex> lock(m_mutex);
                left = --m_pendingMeshCounter;
            }
            Print(0, "A new mesh is pushed to video memory.\n");
            if (left == 0)
                Print(0, "All new meshes loaded.\n");
        };
    }));
}

// [SECTION] Saving new meshes

void MeshManager::SaveMeshes(MeshSet* set, std::function<void(bool stored)> done)
{
    // Nothing can be written to a signed project or without a set or database. Here and for an
    // empty batch, done runs at once on the calling thread; otherwise it runs in the task's
    // completion.
    if (m_isSigned || !set || !m_db)
    {
        if (done)
            done(false);
        return;
    }
    // Picked here, on the frame thread that changes the list and the flags; the worker only reads the meshes.
    const std::vector<std::shared_ptr<SurfaceMesh>> list = set->GetMeshList();
    // New meshes are expected at the end of the list. With 10 meshes and a temporary count of 3,
    // indices 7 to 9 are looked at. The minimum keeps the subtraction below from wrapping when the
    // count exceeds the list.
    const size_t newCount = size_t(std::min<uint64_t>(list.size(), set->GetTemporaryCount()));
    std::vector<std::pair<std::shared_ptr<SurfaceMesh>, glm::vec3>> batch;
    {
        // One lock covers the colour lookups and the counter. The whole batch counts as a single
        // pending item, however many meshes it holds.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = list.size() - newCount; i < list.size(); ++i)
        {
            const std::shared_ptr<SurfaceMesh>& mesh = list[i];
            // A mesh already saved, or one without its CPU copies, has nothing to write.
            if (!mesh || !mesh->IsTemporary() || mesh->GetVertices().empty())
                continue;
            // A mesh without an entry in the table is saved as black.
            const auto colour = m_newMeshColors.find(mesh->GetName());
            batch.push_back({mesh, colour == m_newMeshColors.end() ? glm::vec3(0.0f) : colour->second});
        }
        // Nothing to write leaves the manager idle.
        if (!batch.empty())
            ++m_pendingMeshCounter;
    }
    if (batch.empty())
    {
        if (done)
            done(true);
        return;
    }
    if (!m_pool)
        m_pool = std::make_unique<TaskManager>();
    const std::shared_ptr<MeshSet> keepSet = set->weak_from_this().lock();
    // The accessor and the folder are copied into the task, so the worker does not read the
    // manager's members for them.
    ProjectIO::DBAccessor db = *m_db;
    const boost::filesystem::path folder = m_meshesFolder;
    m_pool->AddTask(new TaskManager::Task([this, set, keepSet, batch, db, folder, done](
                                              std::function<void()>& completion) mutable {
        auto saved = std::make_shared<std::vector<bool>>();
        for (const auto& entry : batch)
        {
            // Stopping between two meshes leaves the result list shorter than the batch.
            if (m_stop)
                break;
            saved->push_back(entry.first->Save(db, folder, entry.second, glm::mat4(1.0f)));
        }
        completion = [this, set, keepSet, batch, saved, done] {
            std::vector<std::string> failed;
            for (size_t i = 0; i < batch.size(); ++i)
            {
                const std::shared_ptr<SurfaceMesh>& mesh = batch[i].first;
                // Meshes the worker did not reach have no result and count as failed, just like
                // those whose Save returned false.
                if (i >= saved->size() || !(*saved)[i])
                {
                    failed.push_back(mesh->GetName());
                    continue;
                }
                // Clearing the flag makes a later SaveMeshes pass over this mesh, even if others
                // in the batch failed.
                mesh->SetTemporary(false);
                mesh->ReleaseBuffers();
                std::lock_guard<std::mutex> lock(m_mutex);
                // The colour moves to the stored table before ClearNewMeshColors empties the other
                // one, so GetMeshColor keeps finding it. The lock ends with each pass of the loop,
                // which matters because ClearNewMeshColors takes it again.
                m_storedColors[mesh->GetName()] = batch[i].second;
            }
            // Kept new when one failed: the set still counts them, so saving again picks the unsaved ones up.
            if (failed.empty())
            {
                set->SetTemporaryCount(0);
                ClearNewMeshColors();
                Print(0, "New meshes have been saved.\n");
            }
            else
            {
                for (const std::string& name : failed)
                    Print(2, "The new mesh %s could not be saved\n", name.c_str());
                Print(1, "%s\n", k_unsavedMeshesMessage);
                // The manager's own notices come first, then those of the core; with neither, the
                // message is only printed.
                IToolNotices* notices = m_notices ? m_notices : m_core ? m_core->GetToolNotices() : nullptr;
                if (notices)
                    notices->ShowMessage(k_unsavedMeshesMessage, 5000, false);
            }
            {
                // The count is given back and the lock released before done runs, so the callback
                // may call methods that lock the mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_pendingMeshCounter;
            }
            if (done)
                done(failed.empty());
        };
    }));
}

// [SECTION] The creation from masks

struct MeshManager::MaskExtraction
{
    // The settings of one extraction, filled by CreateMeshesFromMask before the first task is
    // queued and then shared by all its steps, which only read them.
    MeshSet* set = nullptr;
    // Keeps the set behind the raw pointer alive until the last task lets go of the settings.
    std::shared_ptr<MeshSet> keepSet;
    IAnnotatedProject* project = nullptr;
    OctreeDriver* octree = nullptr;
    QV::Shader* shader = nullptr;
    std::map<unsigned int, std::string> idToName;
    std::string prefix;
    // Children per tree node: 8 when blocks are halved along three axes, 4 when z stays whole.
    int k = 8;
    int level = 0;
    glm::ivec3 blockSize{0};
    Raster::DataType rasterType = Raster::R8;
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    glm::mat4 scale{1.0f};
    bool positiveMask = false;
    // Segmentation by intensity: the channel's values decide what is inside, kept apart by mask id.
    bool segment = false;
    // Splits the result into its connected parts. This turns off both label modes below.
    bool components = false;
    bool simplify = false;
    // One mesh for each named id. It implies multiLabel, which alone keeps the pieces apart by id
    // without needing names.
    bool labelMode = false;
    bool multiLabel = false;
};

struct MeshManager::MaskBlock
{
    // The node's number in the tree, counted level by level with the root as 0.
    int32_t node = 0;
    glm::ivec3 gridOrigin{0};
    glm::ivec3 gridSize{0};
    MarchingCubes::CubeRange range;
    // Voxel positions where the region of interest cuts the block; -1 on an axis means no cut on
    // that side.
    glm::ivec3 rangeMin{-1};
    glm::ivec3 rangeMax{-1};
    // Nodes beyond the high faces, edges and corner, in the order of axesOf in
    // CreateMeshesFromMask; -1 where none is needed.
    int32_t neighbours[7] = {-1, -1, -1, -1, -1, -1, -1};
    Raster::DataType rasterType = Raster::R8;
    // A channel number until ClassifyMaskBlock has run; the copy given to RunCubePass holds a byte
    // offset instead.
    int channel = 0;
};

void MeshManager::CreateMeshesFromMask(MeshSet* set, IAnnotatedProject* project, QV::Shader* shader,
                                       const std::map<unsigned int, std::string>& idToName, int)
{
    // The work runs in stages: a task per block leads to ClassifyMaskBlock in its completion, that
    // queues RunCubePass on a worker, and the last block to finish calls MergeMaskMeshes. The
    // pending counter is what tells the last block apart.
    auto e = std::make_shared<MaskExtraction>();
    e->positiveMask = ConfigManager::GetBoolVariable("positiveMask");
    // Without ids a positive mask selects nothing, so this returns before any counter or piece is
    // touched.
    if (idToName.empty() && e->positiveMask)
        return;
    OctreeDriver* octree = project ? project->GetOctree() : nullptr;
    if (!set || !octree || !shader)
        return;
    e->components = ConfigManager::GetBoolVariable("mcConnectedComponents");
    e->simplify = ConfigManager::GetBoolVariable("mcSimpl");
    const bool watertight = ConfigManager::GetBoolVariable("watertight");
    const ProjectIO::Project file = project->GetProjectFile();
    e->set = set;
    e->keepSet = set->weak_from_this().lock();
    e->project = project;
    e->octree = octree;
    e->shader = shader;
    // Every value other than 4 is handled as an octree.
    e->k = file.GetTreeK() == 4 ? 4 : 8;
    e->level = std::max(0, octree->GetFixedLevel());
    e->blockSize = file.GetBlockSize();
    e->dataType = file.GetDataType();
    e->rasterType = ProjectIO::DataTypeAndChannelToRasterType(file.GetDataType(), file.GetChannelCount());
    e->segment = m_segmentByIntensity;
    // The two modes differ only in the names: labelMode needs a non-empty list, multiLabel does
    // not.
    e->labelMode = (e->positiveMask || e->segment) && !idToName.empty() && !e->components;
    e->multiLabel = (e->positiveMask || e->segment) && !e->components;
    // The size of one voxel of this level in full-resolution voxels. With a pyramid height of 5
    // and level 3 it is 1 << 2 = 4. A quadtree does not reduce z, so there the factor is left out
    // for z.
    const float d = float(1u << std::clamp(file.GetPyramidHeight() - e->level, 0, 30));
    const glm::vec3 voxel = file.GetVoxelSize();
    e->scale = glm::scale(glm::mat4(1.0f), glm::vec3(d * voxel.x, d * voxel.y, (e->k == 4 ? 1.0f : d) * voxel.z));
    e->prefix = project->GetProjectName() + "_" + QV::FileSystem::GenDateTimeSecStr();
    // A name that already has a mesh box gets the time appended, so the new mesh does not share
    // it. The extension is used for the test only and is added to the name in MergeMaskMeshes.
    for (const auto& [id, name] : idToName)
        e->idToName[id] = set->HasMeshBox(name + ".obj") ? name + "_" + QV::FileSystem::GenDateTimeSecStr() : name;

    // The blocks of the level in node order.
    std::vector<MarchingCubes::BlockBox> boxes = {MarchingCubes::BlockBox{}};
    // Each pass replaces every box with its k children in order. Level 2 of an octree gives 64
    // boxes, and a box's position in the list is its node's position within the level.
    for (int l = 0; l < e->level; ++l)
    {
        std::vector<MarchingCubes::BlockBox> next;
        next.reserve(boxes.size() * size_t(e->k));
        for (const auto& box : boxes)
            for (int i = 0; i < e->k; ++i)
                next.push_back(e->k == 8 ? MarchingCubes::GetOctant(box, i) : MarchingCubes::GetQuadrant(box, i));
        boxes = std::move(next);
    }
    // The number of nodes above the level, which is also the level's first node number. For an
    // octree at level 2 it is 1 + 8 = 9, so the blocks are nodes 9 to 72.
    int32_t first = 0;
    for (int l = 0, n = 1; l < e->level; ++l, n *= e->k)
        first += n;
    {
        // The full count is in place before the first task is queued. Counting up block by block
        // could let an early block see the value that starts the merge.
        std::lock_guard<std::mutex> lock(m_mutex);
        // One count per block and one for the merge.
        m_pendingMeshCounter = int32_t(boxes.size()) + 1;
    }
    // The set gets no scaling of its own, because MergeMaskMeshes puts the scale into the
    // vertices.
    set->SetTransform(glm::mat4(1.0f));
    if (!m_pool)
        m_pool = std::make_unique<TaskManager>();
    if (!m_pieces)
        m_pieces = std::make_unique<MarchingCubes::PieceStore>();
    // The store is reused between extractions. Pieces of the previous one must be gone before a
    // block adds to it.
    m_pieces->Reset(e->multiLabel);

    const MarchingCubes::BlockBox roi{m_marchingCubesRoi.first, m_marchingCubesRoi.second};
    // The edge of a block as a fraction of the volume: 0.25 at level 2.
    const float extent = std::pow(0.5f, float(e->level));
    const int zScale = e->k == 8 ? (1 << e->level) : 1;
    size_t queued = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const MarchingCubes::BlockBox& box = boxes[i];
        // A block outside the region will not reach RunCubePass, so its count is given back here;
        // otherwise the merge would wait for it.
        if (!MarchingCubes::BoxesOverlap(box, roi))
        {
            AddPendingMeshes(-1);
            continue;
        }
        const MarchingCubes::RoiInBlock inBlock = MarchingCubes::GetRoiInBlock(roi, box, e->k == 8 ? extent : extent,
                                                                               watertight);
        MaskBlock block;
        block.node = first + int32_t(i);
        const glm::ivec3 s = e->blockSize;
        const glm::vec3 levelScale(float(1 << e->level), float(1 << e->level), float(zScale));
        // The block's origin in voxels of this level. With 64-voxel blocks at level 2, a box
        // starting at 0.25 begins at 64 * 0.25 * 4 = 64, and the grid is 256 wide. In a quadtree z
        // is not multiplied.
        block.gridOrigin = glm::ivec3(glm::vec3(s) * box.min * levelScale);
        block.gridSize = glm::ivec3(glm::vec3(s) * levelScale);
        // The start is rounded up and the end down, so the range stays inside the region.
        // Fractions 0.3 and 0.7 of 64 voxels give 20 and 44.
        const glm::ivec3 start = glm::ivec3(glm::ceil(glm::vec3(s) * inBlock.fractions.min));
        const glm::ivec3 end = glm::ivec3(glm::vec3(s) * inBlock.fractions.max);
        block.range = {start, end};
        for (int axis = 0; axis < 3; ++axis)
        {
            // The first three face flags belong to the low sides, the next three to the high
            // sides.
            block.rangeMin[axis] = inBlock.faces[axis] ? start[axis] : -1;
            block.rangeMax[axis] = inBlock.faces[3 + axis] ? end[axis] : -1;
        }
        // Bit 0 is x, bit 1 is y and bit 2 is z. The order is x, y, z, xy, xz, yz, xyz, so the
        // entry 5 means the neighbour across both x and z.
        static constexpr int axesOf[7] = {1, 2, 4, 3, 5, 6, 7};
        for (int direction = 0; direction < 7; ++direction)
        {
            // A neighbour matters only if the range runs to the block's end on every axis towards
            // it. Direction 3 needs the full width in x and in y; a region that ends earlier needs
            // no voxels from there.
            bool reaches = true;
            for (int axis = 0; axis < 3; ++axis)
                if ((axesOf[direction] >> axis) & 1)
                    reaches = reaches && end[axis] == s[axis];
            block.neighbours[direction] =
                reaches ? MarchingCubes::GetNeighbourBlock(block.node, direction, e->k) : -1;
        }
        // Named ids go up to 65535 and need 16 bits per voxel, so narrower rasters are replaced by
        // R16 with its single channel. Other cases keep the project's type and the chosen channel.
        if (!e->idToName.empty() && e->multiLabel && e->rasterType != Raster::R16 && e->rasterType != Raster::RHF)
        {
            block.rasterType = Raster::R16;
            block.channel = 0;
        }
        else
        {
            block.rasterType = e->rasterType;
            block.channel = std::clamp(m_marchingCubesChannel, 0, 3);
        }
        Print(0, "Raster %d has been pushed to queue.\n", block.node);
        ++queued;
        // The worker's part only prints. The classification uses textures and a shader, so it runs
        // in the completion. The block is captured by value, as the loop variable is gone by then.
        m_pool->AddTask(new TaskManager::Task([this, e, block](std::function<void()>& completion) {
            Print(0, "Processing Raster %d ...\n", block.node);
            completion = [this, e, block] {
                if (!m_stop)
                    ClassifyMaskBlock(e, block);
            };
        }));
    }
    // No block to merge: the merge's count is given back here, so that IsLoading turns false.
    if (queued == 0)
        AddPendingMeshes(-1);
}

void MeshManager::ClassifyMaskBlock(const std::shared_ptr<MaskExtraction>& e, const MaskBlock& block)
{
    // One voxel more per axis than the block, because n cubes in a row need n + 1 samples. The
    // extra layer comes from the neighbours.
    Raster raster = Raster::ConstructEmpty(block.rasterType, e->blockSize + 1);
    std::array<MarchingCubes::TexturePair, 8> pairs{};
    const auto pairOf = [&](int32_t node) {
        MarchingCubes::TexturePair pair;
        // A number outside the tree gives a default pair, which stands for no data on that side.
        if (node < 0 || node >= e->octree->GetNodeCount())
            return pair;
        pair.volume = e->octree->GetNodeByID(node)->texture.GetTextureID();
        pair.mask = e->octree->GetMaskOctreeVoxelGrid(node).GetTextureID();
        return pair;
    };
    pairs[0] = pairOf(block.node);
    // Slot 0 is the block itself and slot n + 1 the neighbour in direction n. Node 0 is the root
    // and cannot be a neighbour, so the test for above zero drops it together with -1.
    for (int n = 0; n < 7; ++n)
        if (block.neighbours[n] > 0)
            pairs[size_t(n + 1)] = pairOf(block.neighbours[n]);
    MarchingCubes::ClassifyOptions options;
    options.channel = block.channel;
    const bool split = (e->positiveMask && !e->components) || e->segment;
    options.splitByID = split;
    options.cullOnly = e->segment;
    // Splitting by id uses two bytes per channel whatever the project holds. Otherwise the width
    // follows the data type: 2, 4 or 1 bytes.
    options.bytesPerChannel = split ? 2
                              : (e->dataType == ProjectIO::UINT16 || e->dataType == ProjectIO::HALF_FLOAT) ? 2
                              : (e->dataType == ProjectIO::UINT32 || e->dataType == ProjectIO::FLOAT)      ? 4
                                                                                                            : 1;
    options.positiveMask = e->positiveMask;
    MarchingCubes::ClassifyBlock(raster, e->shader, pairs, block.rangeMin, block.rangeMax, options);
    // The cube pass addresses the channel by bytes: channel 2 with two bytes per channel starts at
    // byte 4.
    const int offset = options.bytesPerChannel * block.channel;
    // Extraction needs no GL, so it goes back to a worker and leaves the thread of the completions
    // free.
    m_pool->AddTask(new TaskManager::Task([this, e, block, raster, offset](std::function<void()>&) {
        MaskBlock b = block;
        b.channel = offset;
        RunCubePass(e, b, raster);
    }));
}

void MeshManager::RunCubePass(const std::shared_ptr<MaskExtraction>& e, const MaskBlock& block, Raster raster)
{
    if (e->labelMode)
    {
        std::vector<uint16_t> labels;
        // Id 0 and ids beyond 16 bits are left out; the cast would otherwise turn 65537 into label
        // 1.
        for (const auto& entry : e->idToName)
            if (entry.first > 0 && entry.first <= 65535)
                labels.push_back(uint16_t(entry.first));
        MarchingCubes::ExtractLabels(raster, block.range, labels, block.gridOrigin, block.gridSize, *m_pieces);
    }
    else
        MarchingCubes::ExtractMask(raster, block.range, block.gridOrigin, block.gridSize, *m_pieces, block.channel);
    bool merge = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counting and comparing under one lock lets exactly one block see the 1. With three
        // blocks the counter goes 4, 3, 2, 1, and the remaining count belongs to the merge.
        merge = --m_pendingMeshCounter == 1;
    }
    // The merge runs on the worker that finished the last block, when the other blocks have
    // already added their pieces.
    if (merge && !m_stop)
        MergeMaskMeshes(e);
}

void MeshManager::MergeMaskMeshes(const std::shared_ptr<MaskExtraction>& e)
{
    // The search over the labels stops at the first one with a piece, so it runs through all 65535
    // only when there is nothing to merge.
    const int slots = m_pieces->IsMultiLabel() ? 65535 : 1;
    bool any = false;
    for (int label = 1; label <= slots && !any; ++label)
        any = m_pieces->GetPieceCount(label) > 0;
    if (!any)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Just the merge's own count is left at this point; clearing it ends the loading
            // state.
            m_pendingMeshCounter = 0;
        }
        Print(0, "No mesh was found.\n");
        return;
    }
    Print(0, "merging per raster results\n");
    const auto merged = [&](int label, bool components) {
        return e->simplify ? MarchingCubes::MergePiecesAndSimplify(*m_pieces, components, label)
                           : MarchingCubes::MergePieces(*m_pieces, components, label);
    };
    if (e->components)
    {
        auto mesh = merged(1, true);
        // Smoothing moves the vertices, so it has to come before the normals are computed. A
        // negative iteration count is taken as 0.
        MarchingCubes::SmoothMesh(*mesh, uint32_t(std::max(0, m_smoothingIterations)));
        MarchingCubes::ComputeNormals(*mesh);
        MarchingCubes::TransformMesh(*mesh, e->scale, false);
        // The merge's single count is exchanged for one per component. Five components add 4 to
        // the 1, and each HandOverNewMesh gives one back, so componentCount has to match the
        // number of parts.
        AddPendingMeshes(int32_t(mesh->componentCount) - 1);
        const auto parts = MarchingCubes::SplitComponents(*mesh);
        for (size_t i = 0; i < parts.size(); ++i)
        {
            const std::string name = e->prefix + "_" + std::to_string(i) + ".obj";
            AddNewPaletteMesh(e->set, name, CreateSurfaceMesh(*parts[i], name), int(i));
        }
        return;
    }
    std::vector<std::pair<int, std::string>> labels;
    if (e->labelMode)
        for (const auto& [id, name] : e->idToName)
            labels.push_back({int(id), name + ".obj"});
    else
        labels.push_back({1, e->prefix + ".obj"});
    // The same exchange, with one count per label. For three labels of which one is empty, the
    // counter goes from 1 to 3, the empty one returns its count below and the other two return
    // theirs after the upload.
    AddPendingMeshes(int32_t(labels.size()) - 1);
    std::function<uint32_t(uint16_t)> maskColour;
    {
        // The function is copied under the lock and called without it, so a lookup may take as
        // long as it needs or lock the mutex itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        maskColour = m_maskColourLookup;
    }
    for (const auto& [label, name] : labels)
    {
        auto mesh = merged(label, false);
        MarchingCubes::SmoothMesh(*mesh, uint32_t(std::max(0, m_smoothingIterations)));
        if (mesh->vertexCount == 0 || mesh->triangleCount == 0)
        {
            // An empty mesh is not handed over, so no completion would return its count.
            AddPendingMeshes(-1);
            continue;
        }
        MarchingCubes::ComputeNormals(*mesh);
        MarchingCubes::TransformMesh(*mesh, e->scale, true);
        // The mask's colour (red in the low byte), else the palette's colour of the label.
        const uint32_t packed = maskColour ? maskColour(uint16_t(label)) : 0;
        // A packed value of 0 means the mask has no colour for this label. 0x804020 gives red 32,
        // green 64 and blue 128, in the range 0 to 255.
        const glm::vec3 colour = packed ? glm::vec3(float(packed & 255), float((packed >> 8) & 255),
                                                    float((packed >> 16) & 255))
                                        : GetVec3Color(label);
        AddNewMesh(e->set, name, CreateSurfaceMesh(*mesh, name), colour);
    }
}
