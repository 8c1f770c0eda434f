// The mask octree: its file, index, painting, regeneration of stale blocks and saving.
//
// The file is the project store's mask file (ProjectIO::MaskFile): blocks are written as new records and made
// durable by a commit, so a save that is cut short leaves the previous mask, recovered through the backup. The
// driver keeps its own copy of the index (m_maskIndex) with the stale flags, and mirrors every change of an
// entry into the file's index. The file is created on the first write, so only viewing a project writes
// nothing beside it.

#include "VolumeRender/Octree/OctreeDriver.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include <boost/filesystem/operations.hpp>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/ConfigSettings/DemoMode.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "VolumeRender/Octree/VolumeScene.h"
#include "ProjectFileIO/MaskFile.h"
#include "Framework/QVAssert.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{

// Touching boxes don't overlap: [0, 0.5] and [0.5, 1] on one axis give false, so a block that
// merely shares a face with the region is left alone. The negated comparisons also turn a NaN
// bound into no overlap.
bool MaskBoxesOverlap(const OctreeBox& a, const glm::vec3& min, const glm::vec3& max)
{
    for (int axis = 0; axis < 3; ++axis)
        if (!(a.min[axis] < max[axis]) || !(min[axis] < a.max[axis]))
            return false;
    return true;
}

// The brush test and the compute passes take boxes as six floats, the lower corner first and then
// the upper corner.
void MaskBoxToFloats(const OctreeBox& box, float out[6])
{
    out[0] = box.min.x;
    out[1] = box.min.y;
    out[2] = box.min.z;
    out[3] = box.max.x;
    out[4] = box.max.y;
    out[5] = box.max.z;
}

} // namespace

// ---- Index ---------------------------------------------------------------------------------------------

int64_t OctreeDriver::MaskEntrySlot(int frame, int node) const
{
    // Entries lie frame after frame, m_nodeCount to a frame. With 585 nodes, node 5 of frame 2 is
    // slot 2 * 585 + 5 = 1175. The node is checked against m_nodeCount because a larger one would
    // land in the next frame's entries.
    if (frame < 0 || node < 0 || node >= m_nodeCount)
        return -1;
    // Both factors are widened before the multiplication, so many frames of a deep tree don't
    // overflow int.
    const uint64_t slot = uint64_t(frame) * uint64_t(m_nodeCount) + uint64_t(node);
    return slot < m_maskIndex.m_entries.size() ? int64_t(slot) : -1;
}

// A slot outside the index reads as 0, the same value as a block that has no record. Callers
// therefore need just the one test, entry < 2, for "nothing stored".
uint64_t OctreeDriver::MaskEntry(int frame, int node) const
{
    const int64_t slot = MaskEntrySlot(frame, node);
    return slot < 0 ? 0 : m_maskIndex.m_entries[size_t(slot)];
}

// Sets or clears the stale flag and leaves the rest of the entry as it is, so the record can still
// be found. It takes no lock: callers hold m_maskFileMutex, because the index and the file's own
// index have to change together.
void OctreeDriver::SetMaskEntryStale(int frame, int node, bool stale)
{
    const int64_t slot = MaskEntrySlot(frame, node);
    if (slot < 0)
        return;
    uint64_t& entry = m_maskIndex.m_entries[size_t(slot)];
    const uint64_t wanted = stale ? (entry | ProjectIO::k_maskStaleBit) : (entry & ~ProjectIO::k_maskStaleBit);
    // An unchanged flag ends here, so marking a large subtree stale again doesn't touch the file's
    // index.
    if (wanted == entry)
        return;
    entry = wanted;
    // Without a writable file the flag lives in the memory index alone.
    if (m_maskFile && m_maskFile->IsWritable())
        m_maskFile->SetStale(frame, node, stale);
}

// Gives an index of zeros, meaning no block has a record, sized for the project's frames and this
// tree's nodes. A project reporting zero frames still gets one, so frame 0 has slots.
void OctreeDriver::ResetMaskIndex()
{
    m_maskIndex = ProjectIO::IndexTable();
    m_maskIndex.m_nodesPerFrame = m_nodeCount;
    const int frames = std::max(1, m_project.GetFrameCount());
    m_maskIndex.m_entries.assign(size_t(frames) * size_t(std::max(0, m_nodeCount)), 0);
    m_maskIndex.m_position = ProjectIO::k_maskHeaderSize;
}

// Overwrites the memory index, stale flags included, with what the file holds.
void OctreeDriver::LoadMaskIndexFromFile()
{
    if (!m_maskFile)
        return;
    // The frame count comes from the size of the memory index, not from the file's header, so the
    // index must have been sized before this call. An empty index gives zero frames and nothing is
    // copied.
    const int frames = int(m_maskIndex.m_entries.size() / size_t(std::max(1, m_nodeCount)));
    for (int frame = 0; frame < frames; ++frame)
        for (int node = 0; node < m_nodeCount; ++node)
            m_maskIndex.m_entries[size_t(frame) * size_t(m_nodeCount) + size_t(node)] =
                m_maskFile->GetEntry(frame, node);
}

// Returns true when blocks can be written, opening or creating the file if needed. It takes no
// lock itself: AppendMaskBlock, WriteMaskBlock and StoreMaskBlock call it with m_maskFileMutex
// held, and locking that std::mutex a second time on the same thread would deadlock.
bool OctreeDriver::EnsureMaskFile()
{
    if (m_maskFile)
        return m_maskFile->IsWritable();
    // m_maskFileRefused remembers an earlier failure, so a refused file isn't tried again, and its
    // message isn't printed again, for each painted block. A block size of zero means the tree
    // isn't set up yet.
    if (m_maskFileRefused || m_maskOctreePath.empty() || ConfigManager::GetBoolVariable("demoMode") ||
        m_maskBlockSize.x <= 0)
        return false;
    boost::system::error_code error;
    // A file already on disk is opened rather than created over, so the masks stored in it survive
    // the first write of a session.
    if (boost::filesystem::exists(m_maskOctreePath, error))
    {
        ReadMaskOctreeFile();
        return m_maskFile && m_maskFile->IsWritable();
    }
    ProjectIO::MaskFileHeader header;
    header.m_blockSize = m_maskBlockSize;
    header.m_frameCount = std::max(1, m_project.GetFrameCount());
    header.m_pyramidHeight = m_pyramidHeight;
    ProjectIO::MaskFile::OpenResult created = ProjectIO::MaskFile::Create(m_maskOctreePath.string(), header, m_treeK);
    // The new file is committed at once, while it is still empty. A location that can't be written
    // shows up here, before m_maskFile is set and blocks are handed to it.
    if (created.m_status != ProjectIO::MaskFileStatus::Ok || !created.m_file || !created.m_file->Commit())
    {
        Print(2, "The mask file %s cannot be created%s%s; painted masks are not kept.", m_maskOctreePath.string().c_str(),
              created.m_message.empty() ? "" : ": ", created.m_message.c_str());
        m_maskFileRefused = true;
        return false;
    }
    m_maskFile = created.m_file;
    m_maskFileSignature[0] = int32_t(ProjectIO::k_maskMagic);
    m_maskFileSignature[1] = ProjectIO::k_maskVersion;
    // Same order as in ReadMaskOctreeFile, where the last two places are filled from the header's
    // channel count and data type.
    const int32_t main[7] = {header.m_blockSize.x, header.m_blockSize.y, header.m_blockSize.z, header.m_frameCount,
                             header.m_pyramidHeight, 1, 1};
    std::copy(main, main + 7, m_maskMainHeader);
    // Painting may have happened before the file existed: its entries stay as they are.
    return true;
}

void OctreeDriver::InitMaskOctreeFile()
{
    if (m_maskIndex.m_entries.empty())
        ResetMaskIndex();
    EnsureMaskFile();
}

void OctreeDriver::ReadMaskOctreeFile()
{
    if (m_maskOctreePath.empty())
        return;
    boost::system::error_code error;
    if (!boost::filesystem::exists(m_maskOctreePath, error))
        return;
    // LoadMaskIndexFromFile derives its frame count from this index, so it has to have its size
    // before the file is read.
    if (m_maskIndex.m_entries.empty())
        ResetMaskIndex();
    // Demo mode opens the file read-only. EnsureMaskFile then returns false through IsWritable,
    // and stored masks can still be shown.
    ProjectIO::MaskFile::OpenResult opened =
        ProjectIO::MaskFile::Open(m_maskOctreePath.string(), ConfigManager::GetBoolVariable("demoMode")
                                                                 ? ProjectIO::MaskOpenMode::ReadOnly
                                                                 : ProjectIO::MaskOpenMode::ReadWrite);
    if (opened.m_status != ProjectIO::MaskFileStatus::Ok || !opened.m_file)
    {
        // Broken without a usable backup: an empty index of the tree's size, and the file is left as it is.
        Print(2, "Tsk file is broken. %s", opened.m_message.c_str());
        ResetMaskIndex();
        m_maskFileRefused = true;
        m_maskFile.reset();
        return;
    }
    const ProjectIO::MaskFileHeader& header = opened.m_file->GetHeader();
    // Node numbers mean the same blocks only if block size, branching factor and node count all
    // agree. A file that differs in one of them would put its masks at other places in the volume,
    // so it is refused as a whole.
    if (header.m_blockSize != m_maskBlockSize || opened.m_file->GetTreeK() != m_treeK ||
        opened.m_file->GetNodesPerFrame() != m_nodeCount)
    {
        Print(2, "The mask file %s belongs to another block tree (blocks %d x %d x %d); it is not used.",
              m_maskOctreePath.string().c_str(), header.m_blockSize.x, header.m_blockSize.y, header.m_blockSize.z);
        ResetMaskIndex();
        m_maskFileRefused = true;
        return;
    }
    m_maskFile = opened.m_file;
    m_maskFileSignature[0] = int32_t(ProjectIO::k_maskMagic);
    m_maskFileSignature[1] = ProjectIO::k_maskVersion;
    const int32_t main[7] = {header.m_blockSize.x, header.m_blockSize.y, header.m_blockSize.z, header.m_frameCount,
                             header.m_pyramidHeight, header.m_channels, header.m_dataType};
    std::copy(main, main + 7, m_maskMainHeader);
    LoadMaskIndexFromFile();
}

// Gives a block its first record, so that its entry becomes 2 or more. It locks m_maskFileMutex
// itself and must be called without it.
void OctreeDriver::AppendMaskBlock(int frame, int node)
{
    if (DemoMode::RefusesStoring("mask"))
        return;
    const int64_t slot = MaskEntrySlot(frame, node);
    if (slot < 0)
    {
        Print(2, "Mask block %d of frame %d lies outside the mask index.", node, frame);
        return;
    }
    // A block that already has a record keeps it; WriteMaskBlock stores its later content.
    if (m_maskIndex.m_entries[size_t(slot)] > 1)
        return;
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    if (!EnsureMaskFile())
        return;
    // The block's current mask, or zeros: the record exists from now on and is rewritten when saved.
    Raster body = Raster::ConstructEmpty(Raster::R16, m_maskBlockSize);
    // The resident textures belong to the current frame, so a block of another frame starts with
    // zeros. The size is compared too, since a body must have the full block size.
    if (frame == m_frame && size_t(node) < m_maskTextures.size() && m_maskTextures[size_t(node)].IsLoaded() &&
        m_maskTextures[size_t(node)].GetSize() == m_maskBlockSize)
        body = ReadBackMaskTexture(m_maskTextures[size_t(node)]);
    if (!m_maskFile->AddBlock(frame, node, body))
    {
        TSASSERT(false, "Failed to append to mask file");
        return;
    }
    // The file decides where the record goes, so the entry is read back from it rather than
    // computed here.
    m_maskIndex.m_entries[size_t(slot)] = m_maskFile->GetEntry(frame, node);
    Print(0, "Block %d of Frame %d is appended to the .tsk file", node, frame);
    Print(0, "Offset for block %d set to %llu.", node, static_cast<unsigned long long>(m_maskIndex.m_entries[size_t(slot)]));
}

// Commits the records added since the last commit. Returns false without a writable file, in which
// case there is nothing to make durable.
bool OctreeDriver::AppendMaskOctreeIndex(bool)
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    if (!m_maskFile || !m_maskFile->IsWritable())
        return false;
    return m_maskFile->Commit();
}

// ---- Textures ------------------------------------------------------------------------------------------

Raster OctreeDriver::ReadBackMaskTexture(const VolumeTexture& texture) const
{
    const glm::ivec3 size = texture.GetSize();
    // The raster's sides are rounded up to multiples of 4: a side of 5 gives (5 + 3) / 4 * 4 = 8,
    // while 8 stays 8. For block sizes that are multiples of 4 the raster has exactly the
    // texture's size.
    Raster raster = Raster::ConstructEmpty(Raster::R16, (size + glm::ivec3(3)) / 4 * 4);
    std::vector<uint16_t> texels(size_t(size.x) * size_t(size.y) * size_t(size.z));
    texture.Bind(0);
    // Rows of 16-bit texels are packed without gaps. With the default alignment of 4, a row of 5
    // texels would take 12 bytes instead of 10 and the read would run past the end of the vector.
    // The default is restored below for other readers.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    // Copied row by row because a padded raster's rows can be longer than the texture's.
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::copy_n(texels.data() + (size_t(z) * size.y + y) * size.x, size.x,
                        reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z)));
    return raster;
}

VolumeTexture OctreeDriver::GetMaskBlockFromFile(int node)
{
    // Builds a separate texture and leaves m_maskTextures untouched. The caller gets a loaded
    // texture in every case: the stored mask, or an empty 4 x 4 x 4 one when the block is absent
    // or damaged.
    VolumeTexture texture;
    texture.Init();
    Raster raster;
    ProjectIO::MaskBlockStatus status = ProjectIO::MaskBlockStatus::Absent;
    bool bodyFault = false;
    if (m_maskFile)
        status = m_maskFile->ReadBlock(m_frame, node, raster, &bodyFault);
    if (status == ProjectIO::MaskBlockStatus::Ok)
        texture.Upload(raster);
    else
    {
        // An absent block is normal and stays silent; a damaged one is reported, with bodyFault
        // telling a bad body from a bad header.
        if (status == ProjectIO::MaskBlockStatus::Damaged)
            Print(2, bodyFault ? "Invalid body %d : %d at %lld" : "Invalid header %d : %d at %lld", m_frame, node,
                  static_cast<long long>(MaskEntry(m_frame, node)));
        texture.Upload(Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    }
    return texture;
}

// Fills resident textures for the current frame from the file.
void OctreeDriver::ReadMaskBlocks(const std::vector<int>& nodes)
{
    for (int node : nodes)
    {
        if (node < 0 || size_t(node) >= m_maskTextures.size())
            continue;
        Raster raster;
        const ProjectIO::MaskBlockStatus status =
            m_maskFile ? m_maskFile->ReadBlock(m_frame, node, raster) : ProjectIO::MaskBlockStatus::Absent;
        // A block that can't be read keeps its old texture and tag. Callers must therefore test
        // IsLoaded and m_tag afterwards instead of assuming that the read worked.
        if (status != ProjectIO::MaskBlockStatus::Ok)
        {
            Print(2, "Mask block %d of frame %d hasn't been saved.", node, m_frame);
            continue;
        }
        VolumeTexture& texture = m_maskTextures[size_t(node)];
        const bool wasLoaded = texture.IsLoaded();
        texture.Upload(raster);
        // The tag names the frame the texels belong to. After a frame change the texture is still
        // loaded but its tag no longer matches, which is how its content is known to be out of
        // date.
        texture.m_tag = m_frame;
        // The count follows textures that become loaded; uploading over a loaded one doesn't
        // change it.
        if (!wasLoaded)
            ++m_loadedMaskTextureCount;
    }
}

// After this call a valid node has a loaded texture tagged with the current frame, taken from the
// file or filled with zeros.
void OctreeDriver::EnsureMaskTexture(int node)
{
    if (node < 0 || size_t(node) >= m_maskTextures.size())
        return;
    VolumeTexture& texture = m_maskTextures[size_t(node)];
    if (texture.IsLoaded() && texture.m_tag == m_frame)
        return;
    const uint64_t entry = MaskEntry(m_frame, node);
    if (entry > 1)
        ReadMaskBlocks({node});
    // Reached with no match when the block has no record or its read failed. Without the zeros,
    // the mask of another frame would stay visible in this one.
    if (!texture.IsLoaded() || texture.m_tag != m_frame)
    {
        const bool wasLoaded = texture.IsLoaded();
        texture.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
        texture.m_tag = m_frame;
        if (!wasLoaded)
            ++m_loadedMaskTextureCount;
    }
    // A block derived from a painted ancestor is regenerated from it.
    if ((entry & ProjectIO::k_maskStaleBit) != 0 && node > 0)
        UpSampleMaskBlocks({node});
}

// ---- Painting --------------------------------------------------------------------------------------------

void OctreeDriver::PaintMaskBlock(int node, const OctreeBox& box, const glm::mat4&, std::unordered_set<int>&)
{
    if (!m_dvr || node < 0 || size_t(node) >= m_maskTextures.size())
        return;
    // The flag lets a block be handled once until ResetMaskRasterUpdated clears it. It is set
    // before the brush test, so a block that the brush misses isn't tested again either.
    if (size_t(node) < m_maskRasterUpdated.size())
    {
        if (m_maskRasterUpdated[size_t(node)])
            return;
        m_maskRasterUpdated[size_t(node)] = true;
    }
    float imageBox[6];
    MaskBoxToFloats(box, imageBox);
    if (m_dvr->IsBoxOutsideBrush(imageBox))
        return;
    QV::Shader* program = m_dvr->GetMaskOctreeShader();
    if (!program || !program->IsValid())
        return;
    // The texture has to exist before the record, since AppendMaskBlock reads it back as the
    // record's first body.
    EnsureMaskTexture(node);
    if (MaskEntry(m_frame, node) < 2)
        AppendMaskBlock(m_frame, node);
    VolumeTexture& mask = m_maskTextures[size_t(node)];
    // Bound as layered (GL_TRUE) so the shader reaches every z slice of the 3D texture, and for
    // reading as well as writing because the stroke depends on the ids already there.
    glBindImageTexture(0, mask.GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);

    program->Use();
    const bool blank = ConfigManager::GetBoolVariable("maskBlank");
    DenseVoxelRenderer::MaskStrokeOptions options;
    options.editCurrent = ConfigManager::GetBoolVariable("eraseCurrentMask");
    options.paintVisible = !blank;
    options.considerPlanes = ConfigManager::GetBoolVariable("cutplaneMaskInteraction");
    options.editPainted = ConfigManager::GetBoolVariable("overwriteExistingMaskOnly");
    m_dvr->SetMaskStrokeOptions(options);
    // Unless maskBlank is set, the stroke looks at the block's volume data and the current
    // thresholds, so the data texture goes to unit 0. Without a render scheme the range 0 to 1 is
    // used.
    if (!blank && size_t(node) < m_nodes.size())
    {
        m_nodes[size_t(node)].texture.Bind(0);
        RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
        const auto thresholds = render ? render->GetNativeThresholds(int(m_project.GetChannelCount()))
                                       : std::make_pair(glm::vec4(0.0f), glm::vec4(1.0f));
        ProgramUniforms::Set(*program, "u_nativeThresholdLow", thresholds.first);
        ProgramUniforms::Set(*program, "u_nativeThresholdHigh", thresholds.second);
    }
    // The drawing pass left the planes of the last drawn block; the stroke takes them in volume space.
    UploadCutPlanes();
    m_dvr->SetCurrentMaskID(m_maskId);
    float volumeBox[6];
    MaskBoxToFloats(RootBox(), volumeBox);
    float roiBox[6];
    // Equal corners mean that no region of interest is set; the whole volume takes its place.
    if (m_roiMax == m_roiMin)
        MaskBoxToFloats(RootBox(), roiBox);
    else
        MaskBoxToFloats(OctreeBox{m_roiMin, m_roiMax}, roiBox);
    const bool ran = m_dvr->RunMaskOctreePass(imageBox, volumeBox, roiBox, m_blockSize);
    glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
    // A probe that picked (the pass reports it) ends the stroke for every block; what it asked for (clearing an
    // id, replacing one id by another) is shared with the room as a stroke of its own.
    if (ran)
        ResetMaskRasterUpdated(true);
    if (ran)
        ShareProbeEdits();
    // Queued for HandleUpdatedMaskBlocks, which marks the blocks below it stale and schedules the
    // saving. The box goes along because the child boxes are derived from it.
    m_updatedMaskBlocks.emplace_back(box, node);
}

uint16_t OctreeDriver::ShareProbeEdits()
{
    if (!m_dvr || !m_isMultiplayerActive || !m_maskStrokeShareHook)
        return 0;
    // An edit is packed into an ordinary stroke: the flags hold a kind bit plus an id. Clearing id
    // 7 gives 0x40007.
    MaskStroke shared;
    const auto [target, source] = m_dvr->GetMaskIDPair();
    // A clear takes precedence over a replacement and is the one case with a nonzero return value,
    // which RunMaskedVolumeProbe uses to tell the two apart.
    if (const uint16_t cleared = m_dvr->GetClearMaskID(); cleared != 0)
    {
        shared.flags = 0x40000u + cleared;
        m_maskStrokeShareHook(shared);
        return cleared;
    }
    if (target != 0 && target != source)
    {
        // Replacing id 3 by id 5 gives flags 0x80005, and the bits of 3 are copied into the float
        // radius. The receiver has to copy the bits back in the same way; converting the float's
        // value would give 0.
        shared.flags = 0x80000u + target;
        const uint32_t sourceBits = source;
        std::memcpy(&shared.radius, &sourceBits, sizeof sourceBits);
        m_maskStrokeShareHook(shared);
    }
    return 0;
}

// Runs the armed probe on the single masked volume texture instead of on octree blocks.
void OctreeDriver::RunMaskedVolumeProbe(const OctreeBox& volume)
{
    if (!m_dvr || !m_dvr->IsProbeArmed())
        return;
    const VolumeTexture masked = m_dvr->GetMaskedVolumeTexture();
    if (!masked.IsLoaded())
        return;
    float volumeBox[6];
    MaskBoxToFloats(volume, volumeBox);
    float roiBox[6];
    if (m_roiMax == m_roiMin)
        MaskBoxToFloats(volume, roiBox);
    else
        MaskBoxToFloats(OctreeBox{m_roiMin, m_roiMax}, roiBox);
    glBindImageTexture(0, masked.GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
    // The texture covers the entire volume, so the same box serves as image box and as volume box.
    const bool picked = m_dvr->RunProbePass(volumeBox, volumeBox, roiBox);
    glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
    // A shared clear comes back from the room as a stroke and is applied then, like everyone else's.
    if (picked && ShareProbeEdits() != 0)
        m_dvr->RequestClearMaskID(0);
}

void OctreeDriver::HandleUpdatedMaskBlocks(bool useRendererTest)
{
    // Demo mode drops the painted blocks here, before they are queued for saving or their
    // descendants are marked stale.
    if (DemoMode::IsOn())
    {
        if (!m_updatedMaskBlocks.empty())
            (void)DemoMode::RefusesStoring("mask");
        m_updatedMaskBlocks.clear();
        return;
    }
    for (const auto& [box, node] : m_updatedMaskBlocks)
    {
        if (node < 0 || size_t(node) >= m_maskTextures.size() || !m_maskTextures[size_t(node)].IsLoaded())
            continue;
        // The painted block is saved as it stands. Its ancestors are rebuilt later, when
        // ToggleMaskPreviewMode passes the second set to DownSampleMaskBlocks.
        m_maskBlocksToSave.insert(node);
        m_maskBlocksToDownsample.insert(node);
        // Walks the painted block's descendants level by level, each with its box. They hold the
        // mask from before the stroke, so those reached by it are marked stale instead of being
        // repainted now.
        std::deque<std::pair<OctreeBox, int>> queue{{box, node}};
        while (!queue.empty())
        {
            const auto [parentBox, parent] = queue.front();
            queue.pop_front();
            for (int j = 0; j < m_treeK; ++j)
            {
                // Children of a node are numbered in a row: with m_treeK = 8, node 2 has children
                // 17 to 24. Numbers grow with j, so the first one past m_nodeCount ends the loop,
                // and a leaf adds nothing to the queue.
                const int child = parent * m_treeK + 1 + j;
                if (child >= m_nodeCount)
                    break;
                const OctreeBox childBox = GetChildBox(parentBox, j);
                bool follow;
                // Either the brush or the region of interest decides whether a child is affected.
                // With no region set, the second test follows every child.
                if (useRendererTest && m_dvr)
                {
                    float floats[6];
                    MaskBoxToFloats(childBox, floats);
                    follow = !m_dvr->IsBoxOutsideBrush(floats);
                }
                else
                    follow = m_roiMax == m_roiMin || MaskBoxesOverlap(childBox, m_roiMin, m_roiMax);
                // Skipping a child skips its whole subtree, because the descendants are reached
                // through it alone.
                if (!follow)
                    continue;
                {
                    std::lock_guard<std::mutex> lock(m_maskFileMutex);
                    SetMaskEntryStale(m_frame, child, true);
                }
                // A resident child shows the old mask until it is regenerated.
                m_maskBlocksToSave.erase(child);
                // The child was just taken out of the save set: its old texels must not be stored
                // as a new record, which would come without the stale flag. UpSampleMaskBlocks
                // puts it back once it is regenerated.
                queue.emplace_back(childBox, child);
            }
        }
    }
    m_updatedMaskBlocks.clear();
}

// ---- Regenerating ------------------------------------------------------------------------------------------

void OctreeDriver::UpSampleMaskBlocks(const std::vector<int>& nodes)
{
    // The program is loaded on first use. If that fails the pointer stays null and the next call
    // tries again, with m_loggedMissingUpsample holding the message to one print. The targets keep
    // their stale flags meanwhile.
    if (!m_upsampleProgram)
    {
        QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
        if (QV::FileSystem::OpenFile(shaders.GetResourcePath() + "Upsample.cs").Valid())
            m_upsampleProgram = shaders.GetShaderWithDefines("Upsample.cs");
        if (!m_upsampleProgram || !m_upsampleProgram->IsValid())
        {
            if (!m_loggedMissingUpsample)
                Print(2, "Compute program Upsample not loaded: stale mask blocks cannot be regenerated");
            m_loggedMissingUpsample = true;
            m_upsampleProgram = nullptr;
            return;
        }
    }
    // Each stale target and its place (lower corner, extent) in the unit cube of the nearest up-to-date ancestor
    // (the root when none is).
    std::map<int, std::vector<std::pair<int, std::pair<glm::vec3, glm::vec3>>>> sources;
    // Targets are grouped by source block, so a source is read and bound once however many blocks
    // derive from it.
    for (int target : nodes)
    {
        if (target <= 0 || target >= m_nodeCount)
            continue;
        int id = target;
        float scale = 1.0f;
        glm::vec3 offset(0.0f);
        // The step to the parent comes before the test, so a target is not taken as its own
        // source. Passing a stale or unrecorded ancestor matters because its mask is out of date
        // as well. The walk ends at the root at the latest.
        while (id > 0)
        {
            StepToParent(id, m_treeK, scale, offset);
            const uint64_t entry = MaskEntry(m_frame, id);
            if (id == 0 || (entry >= 2 && (entry & ProjectIO::k_maskStaleBit) == 0))
                break;
        }
        // The target's box inside the source: offset (0.5, 0, 0.25) with scale 0.25 gives (0.5, 0,
        // 0.25) to (0.75, 0.25, 0.5) when m_treeK is 8. With another branching factor blocks
        // aren't split along z, so the z extent stays 1.
        const glm::vec3 extent(scale, scale, m_treeK == 8 ? scale : 1.0f);
        sources[id].emplace_back(target, std::make_pair(offset, offset + extent));
    }
    const QV::Shader& program = *m_upsampleProgram;
    for (auto& [source, targets] : sources)
    {
        // If the source can't be read from the file it counts as an empty mask, and its targets
        // are filled from zeros.
        VolumeTexture& from = m_maskTextures[size_t(source)];
        if (!from.IsLoaded() || from.m_tag != m_frame)
        {
            if (MaskEntry(m_frame, source) > 1)
                ReadMaskBlocks({source});
            if (!from.IsLoaded() || from.m_tag != m_frame)
            {
                from.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
                from.m_tag = m_frame;
                ++m_loadedMaskTextureCount;
            }
        }
        program.Use();
        glBindImageTexture(0, from.GetTextureID(), 0, GL_TRUE, 0, GL_READ_ONLY, GL_R16);
        for (const auto& [target, place] : targets)
        {
            const auto& [min, max] = place;
            VolumeTexture& to = m_maskTextures[size_t(target)];
            // The dispatch below covers a full mask block, so a texture of another size is
            // replaced first. Old texels needn't be kept, as the pass writes the target anew.
            if (!to.IsLoaded() || to.GetSize() != m_maskBlockSize)
            {
                if (!to.IsLoaded())
                    ++m_loadedMaskTextureCount;
                to.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
            }
            to.m_tag = m_frame;
            glBindImageTexture(1, to.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
            ProgramUniforms::Set(program, "u_bbMin", min);
            ProgramUniforms::Set(program, "u_bbMax", max);
            ProgramUniforms::Set(program, "u_blockVoxels", m_blockSize);
            // One work group per 4 x 4 x 4 voxels: a 64-voxel side takes 16 groups.
            glDispatchCompute(GLuint(m_maskBlockSize.x / 4), GLuint(m_maskBlockSize.y / 4), GLuint(m_maskBlockSize.z / 4));
            // The results are used by later image passes, by sampling when drawing, and by
            // glGetTexImage in ReadBackMaskTexture; the three bits cover these in that order.
            glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        }
        glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R16);
        glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
        // The flag is cleared before the block can be picked for saving, since
        // GetNextMaskBlockToSave discards blocks that are still stale.
        for (const auto& [target, place] : targets)
        {
            {
                std::lock_guard<std::mutex> lock(m_maskFileMutex);
                SetMaskEntryStale(m_frame, target, false);
            }
            m_maskBlocksToSave.insert(target);
        }
    }
}

void OctreeDriver::DownSampleMaskBlocks(const std::unordered_set<int>& nodes)
{
    QV::Shader* program = m_dvr ? m_dvr->GetMaskRebuildShader() : nullptr;
    if (!program || !program->IsValid() || nodes.empty())
        return;
    // The root has no parent to rebuild; its painted children still rebuild it.
    if (nodes.count(0))
    {
        std::unordered_set<int> below = nodes;
        below.erase(0);
        if (!below.empty())
            DownSampleMaskBlocks(below);
        return;
    }
    // Works upwards one level at a time. The deepest nodes rebuild their parents, while shallower
    // ones wait in next, so that a parent is built after the children that feed it.
    int deepest = 0;
    for (int id : nodes)
        deepest = std::max(deepest, NodeLevel(id, m_treeK));
    // Example with m_treeK = 8 and nodes {3, 9}: 9 is deepest and gives parent (9 - 1) / 8 = 1,
    // and 3 waits. The next round has {1, 3}, both with parent 0, so the root is rebuilt once from
    // both.
    std::map<int, std::vector<int>> parents;
    std::unordered_set<int> next;
    for (int id : nodes)
    {
        if (id <= 0 || id >= m_nodeCount)
            continue;
        if (NodeLevel(id, m_treeK) == deepest)
            parents[(id - 1) / m_treeK].push_back(id);
        else
            next.insert(id);
    }
    program->Use();
    for (auto& [parent, children] : parents)
    {
        const uint64_t entry = MaskEntry(m_frame, parent);
        VolumeTexture& target = m_maskTextures[size_t(parent)];
        // A parent without a record starts from an empty texture and gets its record now. The
        // upload comes first, because AppendMaskBlock reads this texture back as the body.
        if (entry < 2)
        {
            if (!target.IsLoaded())
                ++m_loadedMaskTextureCount;
            target.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
            target.m_tag = m_frame;
            AppendMaskBlock(m_frame, parent);
        }
        else
        {
            if ((entry & ProjectIO::k_maskStaleBit) != 0)
            {
                std::lock_guard<std::mutex> lock(m_maskFileMutex);
                SetMaskEntryStale(m_frame, parent, false);
            }
            if (!target.IsLoaded() || target.m_tag != m_frame)
                ReadMaskBlocks({parent});
        }
        EnsureMaskTexture(parent);
        int bitMask = 0;
        for (int child : children)
        {
            // A child's place among its siblings: 9 gives (9 - 1) % 8 = 0, and 3 gives 2. Place 2
            // is bound to unit 3 and sets bit 2 of the mask, value 4.
            const int slot = (child - 1) % m_treeK;
            const VolumeTexture& texture = m_maskTextures[size_t(child)];
            texture.Bind(slot + 1);
            // Bits are set for loaded children in this round's list. The others stay zero, which
            // tells the shader that their samplers hold nothing to use.
            if (texture.IsLoaded())
                bitMask |= 1 << slot;
        }
        // Selected again because EnsureMaskTexture may have run the upsampling program, and the
        // dispatch uses whichever program is current.
        program->Use();
        glBindImageTexture(0, target.GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
        ProgramUniforms::Set(*program, "u_voxelOffset", glm::ivec3(0));
        ProgramUniforms::Set(*program, "u_bitMask", bitMask);
        ProgramUniforms::Set(*program, "u_treeK", m_treeK);
        ProgramUniforms::Set(*program, "u_blockVoxels", m_blockSize);
        const char* names[8] = {"u_mask0", "u_mask1", "u_mask2", "u_mask3", "u_mask4", "u_mask5", "u_mask6", "u_mask7"};
        // Child masks start at unit 1, so sampler j reads unit j + 1, matching the binding above.
        for (int j = 0; j < 8; ++j)
            ProgramUniforms::Set(*program, names[j], j + 1);
        glDispatchCompute(GLuint(m_maskBlockSize.x / 4), GLuint(m_maskBlockSize.y / 4), GLuint(m_maskBlockSize.z / 4));
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        // The child textures are taken off their units and unit 0 is made active again, so later
        // texture calls don't change units 1 and up by accident.
        for (int j = 0; j < m_treeK; ++j)
        {
            glActiveTexture(GLenum(GL_TEXTURE1 + j));
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
        m_maskBlocksToSave.insert(parent);
        next.insert(parent);
    }
    // Having rebuilt the root ends the recursion. Otherwise the next round handles the parents
    // just built together with the nodes that waited.
    if (!parents.count(0))
        DownSampleMaskBlocks(next);
}

// ---- Saving ------------------------------------------------------------------------------------------------

int OctreeDriver::GetNextMaskBlockToSave()
{
    // Takes blocks out of the set until it finds one that may be stored, and returns -1 when the
    // set is empty.
    while (!m_maskBlocksToSave.empty())
    {
        const int id = *m_maskBlocksToSave.begin();
        m_maskBlocksToSave.erase(m_maskBlocksToSave.begin());
        // A stale block's texels are out of date, so it is dropped from the set. Regenerating it
        // queues it again.
        if ((MaskEntry(m_frame, id) & ProjectIO::k_maskStaleBit) != 0)
            continue;
        std::lock_guard<std::mutex> lock(m_maskFileMutex);
        // Stays set until SaveUpdatedMaskBlocks has finished the whole batch, not just this block.
        m_isSavingMaskBlock = true;
        return id;
    }
    return -1;
}

// Adds the block's current texels as a record but doesn't commit; the caller commits once for the
// batch.
bool OctreeDriver::WriteMaskBlock(int node)
{
    if (node < 0 || size_t(node) >= m_maskTextures.size() || !m_maskTextures[size_t(node)].IsLoaded() ||
        m_maskTextures[size_t(node)].GetSize() != m_maskBlockSize)
        return false;
    // The texels are fetched from the GPU before the lock is taken, so other users of the mask
    // file don't wait for the transfer.
    const Raster body = ReadBackMaskTexture(m_maskTextures[size_t(node)]);
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    if (!EnsureMaskFile() || !m_maskFile->AddBlock(m_frame, node, body))
        return false;
    // A new record comes without the stale flag, which is right for a block that was just regenerated.
    if (const int64_t slot = MaskEntrySlot(m_frame, node); slot >= 0)
        m_maskIndex.m_entries[size_t(slot)] = m_maskFile->GetEntry(m_frame, node);
    return true;
}

// Stores a mask that is already in memory, for whichever frame is given, and makes no GL call of
// its own. A resident texture of the block is left alone here and is dropped later by
// DropStoredMaskTextures.
bool OctreeDriver::StoreMaskBlock(int frame, int node, const Raster& body)
{
    if (DemoMode::RefusesStoring("mask"))
        return false;
    const int64_t slot = MaskEntrySlot(frame, node);
    // Type and size must match exactly, as the records of this file hold R16 bodies of one block
    // size.
    if (slot < 0 || !body.Valid() || body.GetDataType() != Raster::R16 || body.GetSize() != m_maskBlockSize)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_maskFileMutex);
        if (!EnsureMaskFile() || !m_maskFile->AddBlock(frame, node, body))
            return false;
        m_maskIndex.m_entries[size_t(slot)] = m_maskFile->GetEntry(frame, node);
        m_storedMaskBlocks.emplace_back(frame, node);
    }
    // The project's copy is older than the new record now. This happens after the lock is
    // released, so the mutex isn't held during the project call.
    m_project.DeleteMaskBlocks({node}, frame);
    return true;
}

bool OctreeDriver::ReadStoredMaskBlock(int frame, int node, Raster& body) const
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    return m_maskFile && m_maskFile->ReadBlock(frame, node, body) == ProjectIO::MaskBlockStatus::Ok;
}

// Drops the textures of blocks that StoreMaskBlock replaced in the file, so that the next use
// reads the new records.
void OctreeDriver::DropStoredMaskTextures()
{
    std::vector<std::pair<int, int>> stored;
    {
        std::lock_guard<std::mutex> lock(m_maskFileMutex);
        // Swapping empties the shared list under a short lock. Blocks stored during the loop below
        // go to the fresh list and are handled by the next call.
        stored.swap(m_storedMaskBlocks);
    }
    for (const auto& [frame, node] : stored)
    {
        // Blocks of other frames need no reset: a texture tagged with another frame is read again
        // anyway.
        if (frame != m_frame || node < 0 || size_t(node) >= m_maskTextures.size() ||
            !m_maskTextures[size_t(node)].IsLoaded())
            continue;
        m_maskTextures[size_t(node)].Reset();
        m_loadedMaskTextureCount = std::max(0, m_loadedMaskTextureCount - 1);
        // Painting skips the block from here on, until ResetMaskRasterUpdated(false) starts a new
        // round.
        if (size_t(node) < m_maskRasterUpdated.size())
            m_maskRasterUpdated[size_t(node)] = true;
    }
}

void OctreeDriver::SaveUpdatedMaskBlocks(bool)
{
    // With nothing to save the function ends here, without a commit and with the saving flag
    // untouched.
    int id = GetNextMaskBlockToSave();
    if (id < 0)
        return;
    std::vector<int> saved;
    for (; id >= 0; id = GetNextMaskBlockToSave())
    {
        Print(0, "saving mask block %d, Sync", id);
        if (!WriteMaskBlock(id))
        {
            // The block has already left the set, so a failed one isn't retried in this loop,
            // which therefore ends. It is also kept out of saved, so the project's copy isn't
            // deleted.
            Print(0, "Failed saving mask block %d", id);
            continue;
        }
        saved.push_back(id);
        Print(0, "Mask raster %d saved.", id);
    }
    // A single commit after the loop makes the whole batch durable together.
    AppendMaskOctreeIndex(true);
    // The project's in-memory copies of these blocks are older than the file now.
    if (!saved.empty())
        m_project.DeleteMaskBlocks(saved, m_frame);
    SetIsSavingMaskBlock(false);
}

void OctreeDriver::SetIsSavingMaskBlock(bool saving)
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    m_isSavingMaskBlock = saving;
}

bool OctreeDriver::GetIsSavingMaskBlock()
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    return m_isSavingMaskBlock;
}

// Takes the lock that SetMaskEntryStale expects its callers to hold.
void OctreeDriver::MarkMaskBlockAsUpToDate(int node)
{
    std::lock_guard<std::mutex> lock(m_maskFileMutex);
    SetMaskEntryStale(m_frame, node, false);
}

uint64_t OctreeDriver::GetOctreeBlockEntryOffset(int frame, int node) const
{
    // Negative arguments are clamped to 0 here, unlike in MaskEntrySlot: node -1 of frame 0 reads
    // the root's entry.
    const uint64_t index = uint64_t(std::max(0, frame)) * uint64_t(std::max(0, m_nodeCount)) + uint64_t(std::max(0, node));
    if (index >= m_maskIndex.m_entries.size())
        return 0;
    // The lowest bit is masked off, so an entry of 4097 gives 4096.
    return m_maskIndex.m_entries[index] & ~uint64_t(1);
}

// Gives the position just behind the record's header: the entry without its stale flag plus
// m_recordHeaderSize. A result of 0 means that the block has no record.
uint64_t OctreeDriver::GetOctreeBlockOffsetByPath(int node) const
{
    const uint64_t entry = MaskEntry(m_frame, node);
    if (entry >= 2)
        return (entry & ~ProjectIO::k_maskStaleBit) + uint64_t(m_recordHeaderSize);
    Print(2, "Mask block %d of frame %d doesn't exist.", node, m_frame);
    return 0;
}

void OctreeDriver::ClearMaskNodes(bool skipRoot, bool keepProjectCache)
{
    for (size_t node = skipRoot ? 1 : 0; node < m_maskTextures.size(); ++node)
    {
        // A true flag makes PaintMaskBlock skip the block until the flags are reset.
        if (node < m_maskRasterUpdated.size())
            m_maskRasterUpdated[node] = true;
        if (m_maskTextures[node].HasTexture() && m_maskTextures[node].IsLoaded())
            m_maskTextures[node].Reset();
    }
    if (!keepProjectCache)
        m_project.DeleteAllMaskBlocks();
    m_loadedMaskTextureCount = 0;
}

void OctreeDriver::ClearOutdatedMaskRasters()
{
    // Deletes the project's copies of blocks whose newer mask still waits to be saved. The set
    // itself is copied, not emptied, so the saving goes on as planned.
    std::vector<int> blocks(m_maskBlocksToSave.begin(), m_maskBlocksToSave.end());
    if (!blocks.empty())
        m_project.DeleteMaskBlocks(blocks, m_frame);
}

void OctreeDriver::ToggleMaskPreviewMode(bool on)
{
    if (!m_dvr)
        return;
    // Leaving: the region's selection dropped, ancestors rebuilt from the painted blocks, everything pending
    // saved, the region released, the textures dropped.
    IVolumeScene* scene = Scene();
    if (scene)
        scene->ClearMaskEditingRegion();
    if (!m_maskBlocksToDownsample.empty())
    {
        // Moved to a local set so that the member is empty before the rebuild starts. The clear is
        // needed because a moved-from set may still hold elements.
        const std::unordered_set<int> painted = std::move(m_maskBlocksToDownsample);
        m_maskBlocksToDownsample.clear();
        DownSampleMaskBlocks(painted);
    }
    // Must follow the rebuild, which queues the ancestors, and come before ClearMaskNodes, because
    // WriteMaskBlock reads the texels from the textures dropped there.
    SaveUpdatedMaskBlocks(false);
    if (scene)
        scene->ReleaseMaskEditingRegion();
    ClearMaskNodes(false, false);
    if (!on)
    {
        m_dvr->SetMaskPreviewEnabled(false);
        return;
    }
    // These steps run when switching on. The ones above run in both directions, so switching on
    // also starts with nothing pending and no mask textures loaded.
    ClearCache();
    m_resolutionMode = 0;
    m_dvr->SetMaskPreviewEnabled(true);
    // Editing works on the whole volume, held as the region of interest (dilation and the paint passes read it).
    if (scene)
        scene->HoldMaskEditingRegion();
    m_dvr->SetUseMaskedVolume(true);
    if (m_maskIndex.m_entries.empty())
        ResetMaskIndex();
}

void OctreeDriver::ResetMaskRasterUpdated(bool value)
{
    std::fill(m_maskRasterUpdated.begin(), m_maskRasterUpdated.end(), value);
}

VolumeTexture OctreeDriver::GetMaskOctreeVoxelGrid(int node) const
{
    if (node < 0 || size_t(node) >= m_maskTextures.size())
        return VolumeTexture();
    return m_maskTextures[size_t(node)];
}

// ---- Mask ids ------------------------------------------------------------------------------------------

uint16_t OctreeDriver::GetMaskIDCount()
{
    // The count is taken from the root block alone, which must be resident; it isn't read from the
    // file here.
    if (m_maskTextures.empty() || !m_maskTextures[0].IsLoaded())
    {
        Print(2, "Voxel grid for mask with path 0 has no data");
        return 0;
    }
    const Raster raster = ReadBackMaskTexture(m_maskTextures[0]);
    std::vector<bool> seen(65536, false);
    int count = 0;
    const uint16_t* voxels = reinterpret_cast<const uint16_t*>(raster.m_data.get());
    const size_t n = raster.GetDataSize() / 2;
    for (size_t i = 0; i < n; ++i)
        if (voxels[i] != 0 && !seen[voxels[i]])
        {
            seen[voxels[i]] = true;
            ++count;
        }
    // Id 0 means unmasked and isn't counted, so at most 65535 ids remain and the result fits in 16
    // bits.
    return static_cast<uint16_t>(std::min(count, 65535));
}

// Returns the first free id after the given one, wrapping from 65535 to 1, or 0 when none is free.
uint16_t OctreeDriver::GetNextUnusedMaskID(uint16_t id)
{
    // Wraps without giving 0: 0 becomes 1, 5 becomes 6, 65534 becomes 65535 and 65535 becomes 1.
    uint32_t candidate = uint32_t(id) % 65535u + 1u;
    // In a shared session the next id is handed out without looking at the ids in use.
    if (m_isMultiplayerActive)
        return static_cast<uint16_t>(candidate);
    VolumeTexture root;
    // A resident root is preferred, as it can hold edits that aren't in the file yet.
    if (!m_maskTextures.empty() && m_maskTextures[0].IsLoaded())
        root = m_maskTextures[0];
    else if (m_maskFile && MaskEntry(m_frame, 0) > 1)
        root = GetMaskBlockFromFile(0);
    if (!root.IsLoaded())
    {
        Print(0, "Voxel grid for mask with path 0 has no data");
        return static_cast<uint16_t>(candidate);
    }
    const Raster raster = ReadBackMaskTexture(root);
    std::vector<bool> used(65536, false);
    size_t distinct = 0;
    const uint16_t* voxels = reinterpret_cast<const uint16_t*>(raster.m_data.get());
    const size_t n = raster.GetDataSize() / 2;
    for (size_t i = 0; i < n; ++i)
        if (voxels[i] != 0 && !used[voxels[i]])
        {
            used[voxels[i]] = true;
            ++distinct;
        }
    // With all 65535 ids taken, the search below would have nothing to find and would not end.
    if (distinct >= 65535)
        return 0;
    while (candidate == 0 || candidate > 65535 || used[candidate])
        candidate = candidate >= 65535 ? 1 : candidate + 1;
    return static_cast<uint16_t>(candidate);
}

std::vector<uint16_t> OctreeDriver::GetMaskedTags() const
{
    std::vector<uint16_t> tags;
    if (!m_maskedVolumes)
        return tags;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would not
    // end.
    for (int id = 1; id <= 65535; ++id)
        if (m_maskedVolumes[id] > 0.0f)
            tags.push_back(static_cast<uint16_t>(id));
    return tags;
}

// The table has 65536 places, so a 16-bit id can't index past its end. Without a table the volume
// is 0.
float OctreeDriver::GetMaskedVolumeByID(uint16_t id) const
{
    return m_maskedVolumes ? m_maskedVolumes[id] : 0.0f;
}

void OctreeDriver::ResetMaskedVolume()
{
    if (m_maskedVolumes)
        std::fill(m_maskedVolumes.get(), m_maskedVolumes.get() + 65536, 0.0f);
}

// ---- Drawing -----------------------------------------------------------------------------------------------

void OctreeDriver::BindMaskBlock(int node)
{
    if (node < 0 || size_t(node) >= m_maskTextures.size())
        return;
    // A stale block is regenerated from its ancestor, a stored one not resident yet is read.
    const uint64_t entry = MaskEntrySlot(m_frame, node) >= 0 ? MaskEntry(m_frame, node) : 0;
    const VolumeTexture& texture = m_maskTextures[size_t(node)];
    if ((entry & ProjectIO::k_maskStaleBit) != 0 || (entry > 1 && !(texture.IsLoaded() && texture.m_tag == m_frame)))
        EnsureMaskTexture(node);
    // Masks are sampled from unit 6. Unit 0 is made active again for the binding calls that follow
    // elsewhere.
    m_maskTextures[size_t(node)].Bind(6);
    glActiveTexture(GL_TEXTURE0);
}

glm::vec4 OctreeDriver::BindNearestMaskAncestor(int node)
{
    // An invalid node gives offset 0 and scale 1, the identity: the block would sample its own
    // mask.
    if (!m_dvr || node < 0 || size_t(node) >= m_maskTextures.size())
        return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    int source = node;
    glm::vec3 offset(0.0f);
    float scale = 1.0f;
    auto upToDate = [this](int id)
    {
        const uint64_t entry = MaskEntry(m_frame, id);
        return entry >= 2 && (entry & ProjectIO::k_maskStaleBit) == 0;
    };
    const bool ownResident = m_maskTextures[size_t(node)].IsLoaded() && m_maskTextures[size_t(node)].m_tag == m_frame;
    // A block uses its own mask if it isn't stale and is either resident for this frame or has a
    // record. That includes a resident block without a record. Otherwise the nearest up-to-date
    // ancestor is taken, or the root if there is none.
    if ((MaskEntry(m_frame, node) & ProjectIO::k_maskStaleBit) != 0 || (!ownResident && !upToDate(node)))
    {
        while (source > 0 && !upToDate(source))
            StepToParent(source, m_treeK, scale, offset);
    }
    VolumeTexture& texture = m_maskTextures[size_t(source)];
    // The chosen block may be stored but not resident, or resident for another frame; both cases
    // are read now.
    if (!(texture.IsLoaded() && texture.m_tag == m_frame) && MaskEntry(m_frame, source) > 1)
        ReadMaskBlocks({source});
    texture.Bind(6);
    glActiveTexture(GL_TEXTURE0);
    // Takes a position in the block to the matching one in the source as position * scale +
    // offset: with scale 0.5 and offset 0.5, position 0.5 becomes 0.75. For trees that don't split
    // z, that axis keeps scale 1.
    m_dvr->SetMaskSampleTransform(glm::scale(glm::translate(glm::mat4(1.0f), offset),
                                             glm::vec3(scale, scale, m_treeK == 8 ? scale : 1.0f)));
    return glm::vec4(offset, scale);
}
