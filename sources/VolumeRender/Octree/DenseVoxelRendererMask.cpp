// The renderer's side of mask editing: the brush and probe state, the queue of shared strokes, and the one
// dispatch of the mask-edit program over a bound mask image.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "VolumeRender/MaskProofing/MaskProofLogger.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "Render/Shader/QVProgramUniforms.h"
#include "Framework/QVAssert.h"
#include "Render/Shader/QVShader.h"
#include "Render/Texture/QVTexture.h"

namespace
{

// Stroke flags share one 32-bit word with a mask id: the low 16 bits hold the id, so the flags
// start at bit 16. For example, 0x20005 is an erase stroke (bit 17) for id 5. ProcessPaintQueue
// splits the word again, so whoever builds a stroke must keep to these positions.
constexpr uint32_t k_maskStrokeEditCurrent = 1u << 16;
constexpr uint32_t k_maskStrokeErase = 1u << 17;
constexpr uint32_t k_maskStrokeClearID = 1u << 18;
constexpr uint32_t k_maskStrokeIDPair = 1u << 19;
constexpr uint32_t k_maskStrokeBlank = 1u << 20;
constexpr uint32_t k_maskStrokePlanes = 1u << 21;
constexpr uint32_t k_maskStrokePaintedOnly = 1u << 22;
constexpr uint32_t k_maskStrokeFlat = 1u << 23;
// One counter for each value a 16-bit id can take, so an id indexes the probe's counts directly.
constexpr size_t k_maskProbeCounters = 65536;

// Boxes are six floats, the low corner's x, y, z followed by the high corner's, and not
// interleaved low/high pairs per axis.
glm::vec3 MaskBoxMin(const float box[6])
{
    return glm::vec3(box[0], box[1], box[2]);
}

glm::vec3 MaskBoxMax(const float box[6])
{
    return glm::vec3(box[3], box[4], box[5]);
}

} // namespace

// The shape travels in the otherwise unused corner element [3][3] of the brush rotation.
// SetBrushRotation overwrites the whole matrix, so it has to be called before this method, or the
// shape is replaced by whatever its matrix holds there. RunMaskPass takes 0 in that element as a
// sphere.
void DenseVoxelRenderer::SetBrush(const glm::vec3& centre, float radius, bool erase, int shape)
{
    m_useMaskedVolume = true;
    m_brushCentre = centre;
    m_brushRadius = radius;
    m_erase = erase;
    m_brushRotation[3][3] = float(shape);
}

// Queues a dab with its own copy of the rotation and flat setting, so later changes to the brush
// do not alter dabs that are waiting. When the queue is full the oldest dab is discarded to make
// room. The shape is written into the dab's copy of the matrix, and m_brushRotation stays as it
// was.
void DenseVoxelRenderer::RequestMaskPaint(const glm::vec3& centre, float radius, bool erase, int shape)
{
    m_useMaskedVolume = true;
    if (m_dabQueue.size() >= k_maxPendingDabs)
        m_dabQueue.erase(m_dabQueue.begin());
    MaskDab dab;
    dab.centre = centre;
    dab.radius = radius;
    dab.erase = erase;
    dab.shape = shape;
    dab.flat = m_flatStroke;
    dab.rotation = m_brushRotation;
    dab.rotation[3][3] = float(shape);
    m_dabQueue.push_back(dab);
}

void DenseVoxelRenderer::SetBrushRotation(const glm::mat4& inverseRotation)
{
    m_brushRotation = inverseRotation;
}

// Arms a one-shot probe that the next mask pass resolves. Kind 1 merges, kind 2 deletes, and other
// values pick the id under the brush as the source of a later merge. The probe borrows the centre
// and radius of the paint brush.
void DenseVoxelRenderer::SetProbe(const glm::vec3& centre, float radius, int kind)
{
    m_probeArmed = true;
    m_probeMerge = kind == 1;
    m_probeDelete = kind == 2;
    // A merge probe is given up in RunMaskPass if a target is already set, so the old one is
    // cleared first.
    if (kind == 1)
        m_idPairTarget = 0;
    m_brushCentre = centre;
    m_brushRadius = radius;
}

// Finds the id with the most voxels under the probe. Counting starts at 1 because 0 means no mask,
// and 0 is also the result when nothing was hit. The comparison is strict, so a tie goes to the
// lower id: with 10 voxels each for ids 3 and 7, the answer is 3.
uint16_t DenseVoxelRenderer::DominantMaskID(const std::vector<uint32_t>& counts)
{
    uint16_t best = 0;
    uint32_t bestCount = 0;
    const size_t end = std::min(counts.size(), k_maskProbeCounters);
    for (size_t id = 1; id < end; ++id)
        if (counts[id] > bestCount)
        {
            bestCount = counts[id];
            best = static_cast<uint16_t>(id);
        }
    return best;
}

bool DenseVoxelRenderer::IsBoxOutsideBrush(const float box[6]) const
{
    // A merge or delete probe that is not probe-only sets m_maskEdited, and from then on every box
    // is reported as outside, whatever the brush covers.
    if (m_maskEdited)
        return true;
    // Replacing an id pair is not limited to the brush, so no box may be skipped.
    if (m_applyIDPair)
        return false;
    float radius = m_brushRadius;
    if (m_maskedVolumeBox[3][3] > 0.0f)
        radius *= 1.4142135f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = m_brushCentre[axis] - radius;
        const float high = m_brushCentre[axis] + radius;
        // Boxes that merely touch the brush count as outside: with the brush reaching from 8 to 12
        // on an axis, a box starting at 12 is rejected. One separated axis is enough to reject.
        // Written as negated comparisons, the tests also reject NaN bounds.
        if (!(low < box[3 + axis]) || !(box[axis] < high))
            return true;
    }
    return false;
}

// Replaces the mask texture with an empty one of the current mask size, at least 4 voxels per
// axis. With keepContents, a loaded texture that already has that size is left alone.
void DenseVoxelRenderer::ResetMaskedVolume(bool keepContents)
{
    Raster raster = Raster::ConstructEmpty(Raster::R16, glm::max(m_maskedVolumeSize, glm::ivec3(4)));
    if (keepContents && m_maskedVolumeTexture.IsLoaded() && m_maskedVolumeTexture.GetSize() == raster.GetSize())
        return;
    m_maskedVolumeTexture.Upload(raster);
    m_maskedVolumeTexture.Bind(6);
    // Texels are ids, not intensities, so they must not be blended: interpolating between ids 3
    // and 7 could yield 5, an unrelated mask.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_maskedVolumeTexture.Unbind();
    glActiveTexture(GL_TEXTURE0);
}

// Takes over a finished mask together with its size. An invalid raster, or one that is not R16, is
// ignored and the previous texture and size remain. The size stored here is also what a pass uses
// when it is given no voxel counts.
void DenseVoxelRenderer::UploadMaskedVolume(const Raster& raster)
{
    if (!raster.Valid() || raster.GetDataType() != Raster::R16)
        return;
    m_maskedVolumeSize = raster.GetSize();
    m_maskedVolumeTexture.Upload(raster);
    m_maskedVolumeTexture.Bind(6);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_maskedVolumeTexture.Unbind();
    glActiveTexture(GL_TEXTURE0);
}

void DenseVoxelRenderer::SetMaskColor(uint16_t id, uint32_t rgba)
{
    if (!m_maskColorTexture)
        return;
    uint8_t bytes[4];
    // Copies the colour in memory order, so on a little-endian machine the lowest byte of rgba
    // becomes red.
    std::memcpy(bytes, &rgba, 4);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, m_maskColorTexture->GetName());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The colour table is a 2D texture with 256 ids per row: id 300 lands in column 44 of row 1.
    glTexSubImage2D(GL_TEXTURE_2D, 0, id & 0xff, id >> 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// An edit pass, which also resolves a probe if one is armed. The result tells whether a probe was
// resolved, not whether voxels were edited.
bool DenseVoxelRenderer::RunMaskOctreePass(const float imageBox[6], const float volumeBox[6], const float roiBox[6],
                                           glm::ivec3 voxels)
{
    return RunMaskPass(imageBox, volumeBox, roiBox, voxels, false);
}

// Resolves an armed probe without applying a pending clear or id pair, and without logging the
// outcome or setting m_maskEdited. The ids it finds are still stored for a later edit pass.
bool DenseVoxelRenderer::RunProbePass(const float imageBox[6], const float volumeBox[6], const float roiBox[6],
                                      glm::ivec3 voxels)
{
    if (!m_probeArmed)
        return false;
    return RunMaskPass(imageBox, volumeBox, roiBox, voxels, true);
}

// Expects the mask to be bound already as image unit 0, as ProcessPaintQueue does. It sets the
// uniforms, dispatches over the affected voxels and, for a probe, reads the counts back and turns
// them into merge, delete or pick state. The early returns leave an armed probe armed.
bool DenseVoxelRenderer::RunMaskPass(const float imageBox[6], const float volumeBox[6], const float roiBox[6],
                                     glm::ivec3 voxels, bool probeOnly)
{
    using ProgramUniforms::Set;
    if (!m_maskOctreeProgram || !m_maskOctreeProgram->IsValid())
        return false;
    if (voxels == glm::ivec3(0))
        voxels = m_maskedVolumeSize;
    if (glm::any(glm::lessThanEqual(voxels, glm::ivec3(0))))
        return false;
    const bool probe = m_probeArmed;
    GLuint counters = 0;
    if (probe)
    {
        // Fresh buffer storage has undefined contents, so the counts are cleared explicitly before
        // the dispatch.
        const std::vector<uint32_t> zeros(k_maskProbeCounters, 0u);
        glGenBuffers(1, &counters);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(zeros.size() * sizeof(uint32_t)), zeros.data(),
                     GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, counters);
    }
    const MaskStrokeOptions& options = m_maskStrokeOptions;
    const bool planes = options.considerPlanes && m_cutPlaneCount > 0;
    // The specialised program is chosen only for a simple painting stroke: no probe, clear, pair,
    // erase, painted-only or active plane test, and paintVisible off. Any new stroke option that
    // changes which voxels are written has to be considered here too.
    const bool plainStroke = !probe && m_clearMaskID == 0 && !m_applyIDPair && !m_erase && !options.paintVisible &&
                             !options.editPainted && !planes && m_maskPlainStrokeProgram &&
                             m_maskPlainStrokeProgram->IsValid();
    const QV::Shader& program = plainStroke ? *m_maskPlainStrokeProgram : *m_maskOctreeProgram;
    program.Use();
    Set(program, "u_paintVisible", options.paintVisible ? 1 : 0);
    Set(program, "u_editCurrent", options.editCurrent ? 1 : 0);
    Set(program, "u_considerPlanes", options.considerPlanes ? 1 : 0);
    Set(program, "u_editPainted", options.editPainted ? 1 : 0);
    const glm::vec3 volumeMin = MaskBoxMin(volumeBox);
    const glm::vec3 extent = MaskBoxMax(volumeBox) - volumeMin;
    // Keeps a volume with no thickness along an axis from causing a division by zero.
    const glm::vec3 safeExtent = glm::max(extent, glm::vec3(1e-20f));
    Set(program, "u_bbMin", (MaskBoxMin(imageBox) - volumeMin) / safeExtent);
    Set(program, "u_bbMax", (MaskBoxMax(imageBox) - volumeMin) / safeExtent);
    // The low ROI corner is rounded down before scaling while the high corner is used as given.
    // With a volume from 0 to 100, an ROI from 10.7 to 50.2 becomes 0.10 to 0.502.
    Set(program, "u_roibbMin", (glm::floor(MaskBoxMin(roiBox)) - volumeMin) / safeExtent);
    Set(program, "u_roibbMax", (MaskBoxMax(roiBox) - volumeMin) / safeExtent);
    Set(program, "u_blockVoxels", voxels);
    Set(program, "u_volumeMin", volumeMin);
    const bool clearing = !probeOnly && m_clearMaskID != 0;
    if (clearing)
    {
        Set(program, "u_clear", 1);
        Set(program, "u_maskID", unsigned(m_clearMaskID));
    }
    else
    {
        Set(program, "u_position", m_brushCentre);
        Set(program, "u_scale", glm::vec3(1.0f) / safeExtent);
        Set(program, "u_radius", m_brushRadius);
        Set(program, "u_erase", m_erase ? 1 : 0);
        // Uniform values persist in a program between passes, so a stroke has to switch off the
        // clear that an earlier pass may have switched on.
        Set(program, "u_clear", 0);
        Set(program, "u_voxels", 0);
        Set(program, "u_maskID", unsigned(m_currentMaskID));
        Set(program, "u_roiTransform", m_maskedVolumeBox);
        Set(program, "u_iCubeRotation", m_brushRotation);
        Set(program, "u_flatStrokeScale", m_flatStroke ? m_voxelSize.z : 0.0f);
        // The callers hand the planes over in volume space (relative to the volume's centre) just before the
        // pass; the program takes them in the volume's unit cube, where p = (unit - 0.5) * extent.
        std::array<glm::vec4, k_cutPlaneSlots> planes{};
        for (int i = 0; i < m_cutPlaneCount && i < k_cutPlaneSlots; ++i)
            planes[size_t(i)] = glm::vec4(glm::vec3(m_cutPlanes[size_t(i)]) * extent,
                                          m_cutPlanes[size_t(i)].w - 0.5f * glm::dot(glm::vec3(m_cutPlanes[size_t(i)]), extent));
        Set(program, "u_planeSize", std::clamp(m_cutPlaneCount, 0, k_cutPlaneSlots));
        const GLint planeList = ProgramUniforms::Location(program, "u_planeList");
        if (planeList >= 0)
            glUniform4fv(planeList, k_cutPlaneSlots, glm::value_ptr(planes[0]));
    }
    Set(program, "u_probe", probe ? 1 : 0);
    const GLint pair = ProgramUniforms::Location(program, "u_idPair");
    if (pair >= 0)
    {
        // Zeros are sent when no pair applies, because the pair from an earlier pass would
        // otherwise still be in the program.
        if (m_applyIDPair && !probeOnly)
            glUniform2ui(pair, m_idPairSource, m_idPairTarget);
        else
            glUniform2ui(pair, 0u, 0u);
    }
    // A brush stroke reaches only the voxels of its box (a sphere's radius, a turned cube's corners at most
    // radius * sqrt(3) away);
    // clearing an id and replacing a pair take the whole image.
    glm::ivec3 first(0), end = voxels;
    const bool wholeImage = clearing || (m_applyIDPair && !probeOnly);
    if (!wholeImage)
    {
        const glm::vec3 imageMin = MaskBoxMin(imageBox);
        const glm::vec3 imageExtent = glm::max(MaskBoxMax(imageBox) - imageMin, glm::vec3(1e-20f));
        const float reach = m_brushRotation[3][3] == 0.0f ? m_brushRadius : m_brushRadius * 1.7320509f;
        // Converts the brush's reach to voxel indices. With an image from 0 to 100 holding 50
        // voxels, a centre of 40 and a reach of 10 give voxels 15 up to, but not including, 25. A
        // brush entirely beside the image clamps to an empty range.
        const glm::vec3 low = (m_brushCentre - reach - imageMin) / imageExtent * glm::vec3(voxels);
        const glm::vec3 high = (m_brushCentre + reach - imageMin) / imageExtent * glm::vec3(voxels);
        first = glm::clamp(glm::ivec3(glm::floor(low)), glm::ivec3(0), voxels);
        end = glm::clamp(glm::ivec3(glm::ceil(high)), glm::ivec3(0), voxels);
    }
    // Work groups are numbered from zero, so the start of the box has to be passed separately.
    Set(program, "u_voxelOffset", first);
    if (plainStroke)
    {
        // Voxel index to the volume's unit cube, and to the brush frame (volume units, turned by the brush).
        const glm::vec3 bbMin = (MaskBoxMin(imageBox) - volumeMin) / safeExtent;
        const glm::vec3 unitStep = ((MaskBoxMax(imageBox) - volumeMin) / safeExtent - bbMin) / glm::vec3(voxels);
        // Half a step moves from a voxel's corner to its centre: 50 voxels across the unit range
        // give a step of 0.02 and an origin of 0.01.
        const glm::vec3 unitOrigin = bbMin + 0.5f * unitStep;
        const glm::vec3 brushUnit = (m_brushCentre - volumeMin) / safeExtent;
        const glm::mat3 turn(m_brushRotation);
        // Combines scaling from voxel index to volume units with the brush's turn, and the next
        // line adds the offset of voxel 0 from the brush centre. Taking the 3x3 part of the
        // rotation leaves out the shape stored in [3][3].
        glm::mat4 toBrush(turn * glm::mat3(glm::scale(glm::mat4(1.0f), unitStep * safeExtent)));
        toBrush[3] = glm::vec4(turn * ((unitOrigin - brushUnit) * safeExtent), 1.0f);
        Set(program, "u_unitOrigin", unitOrigin);
        Set(program, "u_unitStep", unitStep);
        Set(program, "u_voxelToBrush", toBrush);
    }
    // Rounds up to whole groups of 4 voxels per axis: 10 voxels need 3 groups, and an empty range
    // gives 0. The groups can therefore reach a little beyond the box.
    const glm::ivec3 groups = glm::max((end - first + glm::ivec3(3)) / 4, glm::ivec3(0));
    if (groups.x > 0 && groups.y > 0 && groups.z > 0)
        glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    // Makes the mask writes visible to later image access and texture sampling. A probe also needs
    // the buffer bit, or the read-back below could miss the shader's counts.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                    (probe ? GL_BUFFER_UPDATE_BARRIER_BIT : 0));
    if (!probe)
        return false;

    std::vector<uint32_t> counts(k_maskProbeCounters, 0u);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, counters);
    // This read makes the CPU wait for the dispatch to finish, a cost paid just for probes.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(counts.size() * sizeof(uint32_t)), counts.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &counters);
    const uint16_t best = DominantMaskID(counts);
    if (m_probeMerge)
    {
        // A merge needs a source picked by an earlier probe and no target yet. With source 4, a
        // probe that finds 9 sets the target to 9, while finding 0 or 4 itself cancels the merge.
        if (m_idPairSource == 0 || m_idPairTarget != 0)
            m_probeMerge = false;
        else
        {
            m_idPairTarget = best;
            if (best == 0 || best == m_idPairSource)
            {
                m_probeMerge = false;
                m_idPairTarget = 0;
            }
            else if (!probeOnly)
            {
                m_maskProofLogger->LogMerge(best, m_idPairSource);
                m_maskEdited = true;
            }
        }
    }
    else if (m_probeDelete)
    {
        m_probeDelete = false;
        if (best != 0)
        {
            if (!probeOnly)
            {
                m_maskProofLogger->LogDelete(best);
                m_maskEdited = true;
            }
            m_useMaskedVolume = true;
            // The dispatch has already run, so the id found is recorded here and removed by a
            // later edit pass.
            m_clearMaskID = best;
        }
    }
    else
    {
        // A pick that hits nothing stores 0, which makes a following merge probe give up.
        m_idPairSource = best;
        if (probeOnly)
            m_idPairTarget = 0;
    }
    m_probeArmed = false;
    return true;
}

// Applies the waiting strokes in order by loading each one into the renderer's own brush and id
// state and running a mask pass. The ids, flags and options that the local user had set are saved
// first and put back after the last stroke.
void DenseVoxelRenderer::ProcessPaintQueue(const float volumeBox[6], const float roiBox[6])
{
    if (m_paintQueue.empty())
        return;
    if (!m_maskOctreeProgram || !m_maskOctreeProgram->IsValid())
    {
        Print(0, "%d paint strokes dropped: the mask-edit program is not available", int(m_paintQueue.size()));
        // Strokes are dropped rather than kept, so the queue cannot grow without end while the
        // program is unavailable.
        m_paintQueue.clear();
        return;
    }
    const uint16_t savedID = m_currentMaskID;
    const bool savedErase = m_erase;
    const uint16_t savedClear = m_clearMaskID;
    const uint16_t savedSource = m_idPairSource, savedTarget = m_idPairTarget;
    const bool savedApply = m_applyIDPair;
    const bool savedFlat = m_flatStroke;
    const MaskStrokeOptions savedOptions = m_maskStrokeOptions;

    // The 4-voxel minimum must match the one in ResetMaskedVolume; otherwise a smaller mask would
    // look mismatched on every call and be emptied each time.
    if (!m_maskedVolumeTexture.IsLoaded() || m_maskedVolumeTexture.GetSize() != glm::max(m_maskedVolumeSize, glm::ivec3(4)))
        ResetMaskedVolume(false);
    // The layered binding exposes all slices of the 3D texture, and read-write access lets the
    // program test a voxel's present id before changing it.
    glBindImageTexture(0, m_maskedVolumeTexture.GetTextureID(), 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);
    m_maskedVolumeTexture.Bind(6);
    while (!m_paintQueue.empty())
    {
        const MaskStroke stroke = m_paintQueue.front();
        m_paintQueue.erase(m_paintQueue.begin());
        m_useMaskedVolume = true;
        const uint16_t id = static_cast<uint16_t>(stroke.flags & 0xffffu);
        if (stroke.flags & k_maskStrokeClearID)
            m_clearMaskID = id;
        else
        {
            // A clear id left by the previous stroke or by the local user would turn this stroke
            // into a clear of the whole image.
            m_clearMaskID = 0;
            if (stroke.flags & k_maskStrokeIDPair)
            {
                uint32_t bits = 0;
                // A pair stroke has no use for a radius, so that field carries the source id as
                // raw bits. They must be copied and not converted: the bits of integer 5 form a
                // tiny float that a numeric cast would turn into 0.
                std::memcpy(&bits, &stroke.radius, 4);
                m_idPairSource = static_cast<uint16_t>(bits & 0xffffu);
                m_idPairTarget = id;
                m_applyIDPair = true;
            }
            else
            {
                m_brushCentre = stroke.center;
                m_brushRadius = stroke.radius;
                m_erase = (stroke.flags & k_maskStrokeErase) != 0;
                m_brushRotation = stroke.inverseRotation;
                m_applyIDPair = false;
                m_flatStroke = (stroke.flags & k_maskStrokeFlat) != 0;
                m_idPairSource = m_idPairTarget = 0;
                m_currentMaskID = id;
            }
        }
        MaskStrokeOptions options;
        // This flag is inverted: a stroke without it gets paintVisible, which also rules out the
        // plain-stroke program.
        options.paintVisible = (stroke.flags & k_maskStrokeBlank) == 0;
        options.editCurrent = (stroke.flags & k_maskStrokeEditCurrent) != 0;
        options.considerPlanes = (stroke.flags & k_maskStrokePlanes) != 0;
        options.editPainted = (stroke.flags & k_maskStrokePaintedOnly) != 0;
        SetMaskStrokeOptions(options);
        // Image and volume boxes are the same here, so the image spans the whole unit cube and the
        // voxel counts come from the mask size.
        RunMaskOctreePass(volumeBox, volumeBox, roiBox);
    }
    m_maskedVolumeTexture.Unbind();
    glActiveTexture(GL_TEXTURE0);
    glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_READ_WRITE, GL_R16);

    m_currentMaskID = savedID;
    m_erase = savedErase;
    m_maskStrokeOptions = savedOptions;
    m_clearMaskID = savedClear;
    m_idPairSource = savedSource;
    m_idPairTarget = savedTarget;
    m_applyIDPair = savedApply;
    m_flatStroke = savedFlat;
}

// Runs when the dilation state is 2, and returns true once the pass has been issued, even if some
// blocks were skipped. The state is reset before the other checks, so a request that cannot be
// carried out is not retried.
bool DenseVoxelRenderer::RunDilationPass()
{
    if (m_dilationState != 2)
        return false;
    m_dilationState = 0;
    QV::Shader* program = m_computePrograms[5].get();
    const glm::ivec3 size = m_maskedVolumeTexture.GetSize();
    if (!program || !program->IsValid() || m_dilationBlocks.empty() || !m_maskedVolumeTexture.IsLoaded() ||
        glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return false;
    // The neighbours are read from a copy taken before the pass, so that a voxel grows by one step only.
    GLuint before = 0;
    glGenTextures(1, &before);
    glBindTexture(GL_TEXTURE_3D, before);
    // The copy has the mask's own format and size, as the raw texel copy below transfers the full
    // extent without conversion.
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_R16, size.x, size.y, size.z);
    glBindTexture(GL_TEXTURE_3D, 0);
    glCopyImageSubData(m_maskedVolumeTexture.GetTextureID(), GL_TEXTURE_3D, 0, 0, 0, 0, before, GL_TEXTURE_3D, 0, 0, 0,
                       0, size.x, size.y, size.z);
    program->Use();
    glBindImageTexture(0, m_maskedVolumeTexture.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
    glBindImageTexture(1, before, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R16);
    ProgramUniforms::Set(*program, "u_voxels", 0);
    ProgramUniforms::Set(*program, "u_channel", m_dilationChannel);
    const GLint range = program->GetUniform("u_range").location;
    if (range >= 0)
        glUniform2f(range, m_dilationThresholds.x, m_dilationThresholds.y);
    const glm::vec3 voxels(size);
    for (const DilationBlock& block : m_dilationBlocks)
    {
        const glm::ivec3 first = glm::clamp(glm::ivec3(glm::floor(block.min * voxels)), glm::ivec3(0), size - 1);
        // Block bounds are fractions of the mask, and this index is inclusive. With 100 voxels, a
        // block from 0.25 to 0.5 covers 25 to 49, and a neighbour starting at 0.5 begins at 50, so
        // the two do not overlap.
        const glm::ivec3 last = glm::clamp(glm::ivec3(glm::ceil(block.max * voxels)) - 1, glm::ivec3(0), size - 1);
        if (glm::any(glm::lessThan(last, first)) || block.texture == 0)
            continue;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, block.texture);
        ProgramUniforms::Set(*program, "u_bbMin", block.min);
        ProgramUniforms::Set(*program, "u_bbMax", block.max);
        ProgramUniforms::Set(*program, "u_first", first);
        ProgramUniforms::Set(*program, "u_last", last);
        // Adding 4 rather than 3 accounts for the inclusive last index: voxels 25 to 49 are 25
        // voxels, and (24 + 4) / 4 gives the 7 groups they need.
        const glm::ivec3 groups = (last - first + glm::ivec3(4)) / 4;
        glDispatchCompute(GLuint(groups.x), GLuint(groups.y), GLuint(groups.z));
    }
    // One barrier after the loop is enough, since the blocks take their neighbours from the
    // unchanged copy and not from each other's output. The texture update bit also covers later
    // uploads to and read-backs of the mask.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindTexture(GL_TEXTURE_3D, 0);
    glBindImageTexture(0, 0, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
    glBindImageTexture(1, 0, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R16);
    glDeleteTextures(1, &before);
    return true;
}
