#pragma once

// DenseVoxelRenderer: the GPU side of one voxel project: the per-frame uniform state every block draw sends
// (transforms, block extent, cut planes, depth range, blend modes, mask sample transform, colour matrix, mask
// display switches), and (DenseVoxelRendererGL.cpp) the programs, the two off-screen targets of a volume pass,
// the screen grids every block is ray-cast over, and the passes.
//
// Frame thread only. Not copyable; destroyed with its project.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "VolumeRender/Octree/VolumeTexture.h"
#include "Render/GL/QVFBO.h"
#include "Framework/QVRecords.h"
#include "TsApi.h"

namespace QV
{
class Camera;
class Shader;
class Texture;
} // namespace QV
class MaskProofLogger;

// Applies a blend mode: 0 off, 1 max, 2 add, 3 straight-alpha over, 4 premultiplied over; others change nothing.
TS_API void SetBlendMode(int mode);

// One drawn block handed over for mask dilation: its box relative to the volume box, then its texture's GL name.
struct DilationBlock
{
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    uint32_t texture = 0;
};
static_assert(sizeof(DilationBlock) == 28);

class TS_API DenseVoxelRenderer
{
public:
    static constexpr int k_cutPlaneSlots = 10;

    DenseVoxelRenderer();
    ~DenseVoxelRenderer();
    DenseVoxelRenderer(const DenseVoxelRenderer&) = delete;
    DenseVoxelRenderer& operator=(const DenseVoxelRenderer&) = delete;

    // One vertex of a screen grid: the (distorted) screen position, then the regular coordinate, both in -1 .. 1.
    struct BlitVertex
    {
        glm::vec2 pos;
        glm::vec2 uv;
    };
    static std::vector<BlitVertex> BuildBlitGrid(int gridWidth, int gridHeight, float distortion);
    static std::vector<uint16_t> BuildGridIndices(int gridWidth, int gridHeight);

    // Loads the programs and textures, builds the targets and the grids. Needs a current GL context.
    void Init(int gridWidth, int gridHeight);
    int GetGridIndexCount() const { return m_gridIndexCount; }
    // [0] distorted grid, [1] index list, [2] regular grid.
    const std::array<GLuint, 3>& GetGridBuffers() const { return m_gridBuffers; }

    // ---- Passes ----------------------------------------------------------------------------------------
    // The scene depth texture is on unit 4 already.
    void BeginVolumePass(const QV::Camera& camera, bool multisampledDepth, glm::ivec2 requestedSize);
    void EndVolumePass();
    void BeginSlicePass(glm::ivec2 requestedSize);
    void EndSlicePass();
    // Sets every uniform of one block draw in `program` (current already) and ray-casts the block over the grid.
    void SetVolumeUniforms(const QV::Camera& camera, QV::Shader* program, const glm::vec3& headPosition);
    void BindColorTargetTexture() const;
    // The target the current (or last) pass draws into.
    QV::FBO& GetColorTarget() { return m_planeTargetInUse ? m_planeTarget : m_colorTarget; }
    glm::ivec2 GetTargetSize() const { return m_targetSize; }
    // What the next volume pass can draw: the box min .. max of the space `clipFromBox` maps to clip space (the
    // volume's). The depth conversion and the composite then run only inside its projected rectangle; outside it
    // no block changes the colour target, which stays clear. Holds for one pass; without it they cover the target.
    void SetPassBounds(const glm::mat4& clipFromBox, const glm::vec3& min, const glm::vec3& max)
    {
        m_passBounds = PassBounds{clipFromBox, min, max, true};
    }
    // The slice render mode's plane for the next volume pass, in normalised device coordinates: depth =
    // x·plane.x + y·plane.y + plane.z at the screen point (x, y). Nothing but that plane is drawn, so the pass's and
    // the blocks' rectangles bound the plane's section of their boxes instead of the boxes; a block the plane
    // misses is not drawn. Holds for one pass.
    void SetSlicePlane(const glm::vec3& plane) { m_slicePlane = plane; }
    // Each block is drawn only inside its projected rectangle (on by default; off for comparisons).
    void SetBlockScissor(bool enabled) { m_blockScissor = enabled; }
    bool GetBlockScissor() const { return m_blockScissor; }

    QV::Shader* GetVoxelBlitShader() const { return m_voxelBlitProgram; }
    QV::Shader* GetDepthBlitShader() const { return m_depthBlitProgram; }
    QV::Shader* GetDepthBlitMSShader() const { return m_depthBlitMSProgram; }
    QV::Shader* GetMaskShader() const { return m_computePrograms[0].get(); }
    QV::Shader* GetCountShader() const { return m_computePrograms[1].get(); }
    QV::Shader* GetHistogramShader() const { return m_computePrograms[2].get(); }
    QV::Shader* GetColocalShader() const { return m_computePrograms[3].get(); }
    QV::Shader* GetIntenVsDisShader() const { return m_computePrograms[4].get(); }
    QV::Shader* GetMaskOctreeShader() const { return m_maskOctreeProgram; }
    // The same file built to rebuild a parent mask block from its children.
    QV::Shader* GetMaskRebuildShader() const { return m_maskRebuildProgram; }
    // The block classification program of surface extraction ("ClassifyBlock.cs"); null where it cannot run (a
    // context without compute programs, or the file missing).
    QV::Shader* GetMarchingCubesShader() const;
    std::shared_ptr<QV::Texture> GetNoiseTexture() const { return m_noiseTexture; }
    VolumeTexture GetMaskedVolumeTexture() const { return m_maskedVolumeTexture; }
    void SetVolumeExtent(const glm::vec3& extent) { m_volumeExtent = extent; }
    glm::vec3 GetVolumeExtent() const { return m_volumeExtent; }
    int GetGridWidth() const { return m_gridWidth; }
    int GetGridHeight() const { return m_gridHeight; }

    // ---- Per-frame state set by the drawing pass ----------------------------------------------------
    // Note the order: inverse first.
    void SetWorldTransforms(const glm::mat4& inverseWorld, const glm::mat4& world);
    glm::mat4 GetWorldMatrix() const { return m_worldMatrix; }
    glm::mat4 GetInverseWorldMatrix() const { return m_inverseWorldMatrix; }
    // The block's extent; the whole block holds voxels of the volume until SetBlockValidBox says otherwise.
    void SetBlockExtent(const glm::vec3& extent)
    {
        m_blockExtent = extent;
        m_validMin = -0.5f * extent;
        m_validMax = 0.5f * extent;
    }
    glm::vec3 GetBlockExtent() const { return m_blockExtent; }
    // The part of the block (block space, inside -extent/2 .. extent/2) that holds voxels of the volume; the rest
    // is padding, never drawn. Rays are clipped to it (`u_validMin`, `u_validMax`).
    void SetBlockValidBox(const glm::vec3& min, const glm::vec3& max)
    {
        m_validMin = min;
        m_validMax = max;
    }
    glm::vec3 GetBlockValidMin() const { return m_validMin; }
    glm::vec3 GetBlockValidMax() const { return m_validMax; }
    // Ignored for index >= 10. Writing past the count raises it to index + 1; an all-zero plane written below
    // the count lowers the count by one.
    void SetCutPlane(int index, const glm::vec4& plane);
    // Count to 0; the entries stay.
    void ClearCutPlanes() { m_cutPlaneCount = 0; }
    int GetCutPlaneCount() const { return m_cutPlaneCount; }
    const std::vector<glm::vec4>& GetCutPlanes() const { return m_cutPlanes; }
    void SetDepthRange(const glm::vec2& range) { m_depthRange = range; }
    glm::vec2 GetDepthRange() const { return m_depthRange; }
    // How the blocks' draws of a volume pass are blended (SetBlendMode's modes). A program that reads what the
    // nearer blocks left composites in itself and is drawn with blending off whatever is set here; the others
    // are composited by the blender, with this mode, or "under" (5) while it is 0.
    void SetVolumePassBlendMode(int mode) { m_volumePassBlendMode = mode; }
    // The next volume passes draw one opaque sample per pixel (the slice mode): their target has 8 bits a channel,
    // the picture's own precision (nothing is composited over many blocks), and half of what the clear, the
    // blender and the composite move.
    void SetVolumePassOpaquePlane(bool plane) { m_opaquePlanePass = plane; }
    bool GetVolumePassOpaquePlane() const { return m_opaquePlanePass; }
    int GetVolumePassBlendMode() const { return m_volumePassBlendMode; }
    void SetBlitBlendMode(int mode) { m_blitBlendMode = mode; }
    int GetBlitBlendMode() const { return m_blitBlendMode; }
    void SetMaskSampleTransform(const glm::mat4& transform) { m_maskSampleTransform = transform; }
    glm::mat4 GetMaskSampleTransform() const { return m_maskSampleTransform; }
    // 1 / the smallest component, or 1 when that is not positive.
    void SetVoxelScale(const glm::vec3& voxelSize);
    float GetVoxelScale() const { return m_voxelScale; }
    void SetVoxelSize(const glm::vec3& voxelSize) { m_voxelSize = voxelSize; }
    glm::vec3 GetVoxelSize() const { return m_voxelSize; }
    // The octree's block size, given when a project is bound.
    void SetBlockSize(const glm::ivec3& blockSize) { m_blockSize = blockSize; }
    glm::ivec3 GetBlockSize() const { return m_blockSize; }

    // ---- Switches ------------------------------------------------------------------------------------
    bool GetUseV2Preset() const { return m_useV2Preset; }
    void SetUseV2Preset(bool use) { m_useV2Preset = use; }
    bool GetFoveated() const { return m_foveated; }
    void SetFoveated(bool foveated) { m_foveated = foveated; }
    bool IsMaskPreviewEnabled() const { return m_maskPreviewEnabled; }
    void SetMaskPreviewEnabled(bool enabled) { m_maskPreviewEnabled = enabled; }
    // The volume programs sample the mask (units 6 and 7): the preview is on and has its colour table. The
    // programs drawn with are then the mask preview's.
    bool SamplesMask() const { return m_maskPreviewEnabled && m_maskColorTexture; }
    // Whether texture unit 0 interpolates the 3-D texture bound there (its sampler, or the texture's own filter).
    static bool UnitZeroFilters();
    bool GetShowMaskedVoxels() const { return m_showMaskedVoxels; }
    void SetShowMaskedVoxels(bool show) { m_showMaskedVoxels = show; }
    bool GetShowInvisiblyMaskedVoxels() const { return m_showInvisiblyMaskedVoxels; }
    void SetShowInvisiblyMaskedVoxels(bool show) { m_showInvisiblyMaskedVoxels = show; }
    bool GetShowUnmaskedVoxels() const { return m_showUnmaskedVoxels; }
    void SetShowUnmaskedVoxels(bool show) { m_showUnmaskedVoxels = show; }
    bool GetShowMaskColors() const { return m_showMaskColors; }
    void SetShowMaskColors(bool show) { m_showMaskColors = show; }
    glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
    void SetColorMatrix(const glm::mat4& matrix) { m_colorMatrix = matrix; }
    glm::mat4 GetMaskedVolumeBox() const { return m_maskedVolumeBox; }
    // The region of interest as fractions of the volume box (first and second corner, any order): the box matrix
    // maps the unit cube onto it, its inverse (u_roiITransform) carries the volume's unit cube into the region's.
    // `reset`, or a box without volume, gives the whole volume (identity).
    void SetMaskedVolumeBox(const glm::vec3& first, const glm::vec3& second, bool reset)
    {
        const glm::vec3 low = glm::min(first, second), size = glm::max(first, second) - low;
        if (reset || !(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f))
        {
            m_maskedVolumeBox = glm::mat4(1.0f);
            m_maskedVolumeInverseBox = glm::mat4(1.0f);
            return;
        }
        m_maskedVolumeBox = glm::mat4(glm::vec4(size.x, 0, 0, 0), glm::vec4(0, size.y, 0, 0),
                                      glm::vec4(0, 0, size.z, 0), glm::vec4(low, 1.0f));
        m_maskedVolumeInverseBox = glm::inverse(m_maskedVolumeBox);
    }

    // ---- Masks -----------------------------------------------------------------------------------------
    // The 256 x 256 colour map of the mask ids (id m at column m & 0xFF, row m >> 8), sampled by the shaders.
    void SetMaskColorTexture(std::shared_ptr<QV::Texture> texture) { m_maskColorTexture = std::move(texture); }
    std::shared_ptr<QV::Texture> GetMaskColorTexture() const { return m_maskColorTexture; }
    // The mask being edited.
    void SetCurrentMaskID(uint16_t id) { m_currentMaskID = id; }
    uint16_t GetCurrentMaskID() const { return m_currentMaskID; }
    // True while the masked-volume texture is in use (the drawing pass sets it).
    bool GetUseMaskedVolume() const { return m_useMaskedVolume; }
    void SetUseMaskedVolume(bool use) { m_useMaskedVolume = use; }
    void SetAllowMaskDilation(bool allow) { m_allowMaskDilation = allow; }
    bool GetAllowMaskDilation() const { return m_allowMaskDilation; }
    // 0 when idle. Starting sets it to 1 and keeps the channel and the (low, high) thresholds in 0..1 for the
    // dilation passes.
    int32_t GetDilationState() const { return m_dilationState; }
    void StartMaskDilation(int channel, const glm::vec2& thresholds)
    {
        m_dilationState = 1;
        m_dilationChannel = channel;
        m_dilationThresholds = thresholds;
    }
    void ClearDilationState() { m_dilationState = 0; }
    // The dilation pass moves a request to 2 when it wants the drawn blocks.
    void SetDilationState(int32_t state) { m_dilationState = state; }
    void SetDilationBlocks(const std::vector<DilationBlock>& blocks)
    {
        if (&blocks != &m_dilationBlocks)
            m_dilationBlocks = blocks;
    }
    const std::vector<DilationBlock>& GetDilationBlocks() const { return m_dilationBlocks; }

    // Brush dabs of the mask tools for the mask octree: each keeps the brush rotation and the flat flag set
    // when it was asked for, and every dab of a frame is painted into the drawn blocks it reaches (two hands
    // painting in one frame both count). The drawing pass takes them; a frame that does not paint the mask
    // octree drops them. At most k_maxPendingDabs wait; older ones are dropped first.
    struct MaskDab
    {
        glm::vec3 centre{0.0f};
        float radius = 0.0f;
        bool erase = false;
        int shape = 0;
        bool flat = false;
        glm::mat4 rotation{1.0f};
    };
    static constexpr size_t k_maxPendingDabs = 256;
    // Centre in volume space, radius in volume units; shape 0 a sphere, otherwise a cube.
    void RequestMaskPaint(const glm::vec3& centre, float radius, bool erase, int shape);
    const std::vector<MaskDab>& GetPendingDabs() const { return m_dabQueue; }
    bool HasPendingDabs() const { return !m_dabQueue.empty(); }
    std::vector<MaskDab> TakePendingDabs() { return std::exchange(m_dabQueue, {}); }
    void ClearPendingDabs() { m_dabQueue.clear(); }

    // Paint strokes queued for the mask pass.
    void PushPaintStroke(const MaskStroke& stroke) { m_paintQueue.push_back(stroke); }
    void ClearPaintQueue() { m_paintQueue.clear(); }
    bool HasPendingPaintStrokes() const { return !m_paintQueue.empty(); }
    size_t GetPendingPaintStrokeCount() const { return m_paintQueue.size(); }
    // Boxes are min x, y, z then max x, y, z. The strokes are applied by the mask-octree program; without it
    // the queue is dropped (one log line), as nothing could ever apply it.
    void ProcessPaintQueue(const float volumeBox[6], const float roiBox[6]);

    // The mask-edit hand-shake with the drawing pass's finish.
    // The project's proofreading session log; the mask edits log their merges and deletions into it.
    const std::shared_ptr<MaskProofLogger>& GetMaskProofLogger() const { return m_maskProofLogger; }
    bool GetMaskEdited() const { return m_maskEdited; }
    void SetMaskEdited(bool edited) { m_maskEdited = edited; }
    bool GetApplyIDPair() const { return m_applyIDPair; }
    // False also drops a pending clear request.
    void SetApplyIDPair(bool apply)
    {
        m_applyIDPair = apply;
        if (!apply)
            m_clearMaskID = 0;
    }
    void RequestClearMaskID(uint16_t id)
    {
        m_useMaskedVolume = true;
        m_clearMaskID = id;
    }
    uint16_t GetClearMaskID() const { return m_clearMaskID; }
    // Removes every voxel of a mask: the clear runs over the blocks as a delete probe's does, through the drawing
    // pass's finish, and the cleared blocks are saved after it. 0 is no mask and asks for nothing.
    void RequestMaskDeletion(uint16_t id)
    {
        if (id == 0)
            return;
        m_useMaskedVolume = true;
        m_clearMaskID = id;
        m_maskEdited = true;
    }

    // ---- Brush, probe and the mask-edit pass ------------------------------------------------------------
    // Centre in volume space; the shape code (0 sphere, otherwise a cube) goes into the last element of the
    // brush inverse rotation.
    void SetBrush(const glm::vec3& centre, float radius, bool erase, int shape);
    void SetBrushRotation(const glm::mat4& inverseRotation);
    glm::vec3 GetBrushCentre() const { return m_brushCentre; }
    float GetBrushRadius() const { return m_brushRadius; }
    bool GetErase() const { return m_erase; }
    glm::mat4 GetBrushRotation() const { return m_brushRotation; }
    void SetFlatStroke(bool flat) { m_flatStroke = flat; }
    // What a stroke respects besides its brush: paint only where the data is shown (the native thresholds set
    // on the editing program), erase only the current id, stop at the cut planes, paint over painted voxels
    // only. A stroke that respects none of them runs a program that only writes.
    struct MaskStrokeOptions
    {
        bool paintVisible = false;
        bool editCurrent = false;
        bool considerPlanes = false;
        bool editPainted = false;
    };
    void SetMaskStrokeOptions(const MaskStrokeOptions& options) { m_maskStrokeOptions = options; }
    bool GetFlatStroke() const { return m_flatStroke; }
    // Target first, then source.
    std::pair<uint16_t, uint16_t> GetMaskIDPair() const { return {m_idPairTarget, m_idPairSource}; }
    uint16_t GetReplaceMaskID() const { return m_idPairSource; }
    void ClearReplaceMaskIDs() { m_idPairSource = m_idPairTarget = 0; }
    // Arms the probe for the next pass: kind 0 picks the source, 1 merges (picks the target), 2 deletes.
    void SetProbe(const glm::vec3& centre, float radius, int kind);
    bool IsProbeArmed() const { return m_probeArmed; }
    // Each component rounded up to a multiple of 4.
    void SetMaskedVolumeSize(const glm::ivec3& size) { m_maskedVolumeSize = (size + glm::ivec3(3)) / 4 * 4; }
    glm::ivec3 GetMaskedVolumeSize() const { return m_maskedVolumeSize; }
    // A zeroed masked volume of the masked-volume size unless the contents are kept; uploaded either way.
    void ResetMaskedVolume(bool keepContents);
    // The masked volume's contents made on the CPU (R16); its size becomes the masked-volume size.
    void UploadMaskedVolume(const Raster& raster);
    // One dispatch of the mask-edit program over the mask image bound to image unit 0, whose first `voxels`
    // voxels (the masked-volume size when zero) cover `imageBox`. Boxes are min x, y, z then max x, y, z, in
    // volume space. True when a probe was read back.
    bool RunMaskOctreePass(const float imageBox[6], const float volumeBox[6], const float roiBox[6],
                           glm::ivec3 voxels = glm::ivec3(0));
    // The probe alone; nothing unless armed.
    // One step of mask dilation over the handed blocks (the state must be 2): every unmasked voxel of the
    // masked volume whose intensity in the requested channel lies in the requested range takes the id of a
    // masked face neighbour. The state goes back to 0. False when nothing could run.
    bool RunDilationPass();
    bool RunProbePass(const float imageBox[6], const float volumeBox[6], const float roiBox[6],
                      glm::ivec3 voxels = glm::ivec3(0));
    bool IsBoxOutsideBrush(const float box[6]) const;
    // The id with the most counts among 1 .. 65535, the lowest of tied ids; 0 when all are zero.
    static uint16_t DominantMaskID(const std::vector<uint32_t>& counts);
    // Writes the texel of one id into the mask colour table (unit 7).
    void SetMaskColor(uint16_t id, uint32_t rgba);
    int GetDilationChannel() const { return m_dilationChannel; }
    glm::vec2 GetDilationThresholds() const { return m_dilationThresholds; }
    glm::mat4 GetMaskedVolumeInverseBox() const { return m_maskedVolumeInverseBox; }

private:
    int32_t m_gridIndexCount = 0;
    glm::vec3 m_blockExtent{0.0f};
    glm::vec3 m_validMin{0.0f};
    glm::vec3 m_validMax{0.0f};
    float m_voxelScale = 1.0f;
    bool m_useV2Preset = true;
    glm::mat4 m_maskedVolumeInverseBox{1.0f};
    glm::mat4 m_maskedVolumeBox{1.0f};
    glm::mat4 m_maskSampleTransform{1.0f};
    int32_t m_cutPlaneCount = 0;
    std::vector<glm::vec4> m_cutPlanes;
    glm::vec2 m_depthRange{0.0f};
    glm::mat4 m_worldMatrix{1.0f};
    glm::mat4 m_inverseWorldMatrix{1.0f};
    glm::vec3 m_voxelSize{1.0f};
    glm::mat4 m_colorMatrix{1.0f};
    bool m_foveated = false;
    int32_t m_volumePassBlendMode = 0;
    int32_t m_blitBlendMode = 4;
    int16_t m_gridWidth = 0;
    int16_t m_gridHeight = 0;
    bool m_maskPreviewEnabled = false;
    bool m_showMaskedVoxels = true;
    bool m_showInvisiblyMaskedVoxels = true;
    bool m_showUnmaskedVoxels = true;
    bool m_showMaskColors = true;
    glm::ivec3 m_blockSize{0};

    // ---- GL half -------------------------------------------------------------------------------------
    void DrawGrid(const QV::Shader& program) const;
    glm::ivec2 TargetSize(glm::ivec2 requested) const;
    // The block's projected rectangle in target pixels; false when it cannot be bounded (a corner behind the eye).
    bool BlockRectangle(const glm::mat4& clipFromBlock, glm::ivec4& rectangle) const;
    bool BoxRectangle(const glm::mat4& clipFromBox, const glm::vec3& min, const glm::vec3& max,
                      glm::ivec4& rectangle) const;
    // The rectangle in target pixels of the points `ndc` (normalised device x, y), with a pixel of margin.
    glm::ivec4 NdcRectangle(const glm::vec2& low, const glm::vec2& high) const;
    // Draws `draw` inside `rectangle` only, when `bounded`; the scissor state is restored after.
    template <typename Draw> static void Scissored(bool bounded, const glm::ivec4& rectangle, const Draw& draw);

    std::array<GLuint, 3> m_gridBuffers{};
    GLuint m_gridVertexArray = 0;
    // The regular grid is a linear image of the target: its four corners (two triangles) cover the same pixels
    // with the same interpolated attributes, so unfoveated draws use them instead of every cell.
    GLuint m_cornerIndexBuffer = 0;
    QV::FBO m_colorTarget;
    // The slice mode's volume pass target (8 bits a channel), made on first use, and whether the pass draws there.
    QV::FBO m_planeTarget;
    bool m_planeTargetInUse = false;
    bool m_opaquePlanePass = false;
    const QV::FBO& PassTarget() const { return m_planeTargetInUse ? m_planeTarget : m_colorTarget; }
    QV::FloatFBO m_depthTarget;
    // The depth-coloured programs colour a ray by where it first meets the volume's visible voxels: that depth
    // goes from block to block in this texture (unit 8), the colour target's second attachment for the pass.
    QV::FloatFBO m_hitTarget;
    bool m_hitTargetAttached = false;
    void AttachHitTarget();
    void DetachHitTarget();
    GLuint m_savedFramebuffer = 0;
    std::array<GLint, 4> m_savedViewport{};
    GLboolean m_savedDepthMask = GL_TRUE;
    bool m_savedSRGB = false;
    GLint m_savedDepthFunc = GL_LESS;
    // The caller's scissor (an eye's half of a side-by-side target) is off while the pass draws into its own
    // targets, and holds the composite.
    GLboolean m_savedScissor = GL_FALSE;
    std::array<GLint, 4> m_savedScissorBox{};
    void SuspendCallerScissor();
    void RestoreCallerScissor() const;
    QV::Shader* m_voxelBlitProgram = nullptr;
    QV::Shader* m_depthBlitProgram = nullptr;
    QV::Shader* m_depthBlitMSProgram = nullptr;
    // Mask, Count, Histogram, Colocal, IntenVsDis, Dilate: loaded only when their files exist.
    std::array<std::unique_ptr<QV::Shader>, 6> m_computePrograms;
    QV::Shader* m_maskOctreeProgram = nullptr;
    QV::Shader* m_maskRebuildProgram = nullptr;
    QV::Shader* m_maskPlainStrokeProgram = nullptr;
    mutable QV::Shader* m_marchingCubesProgram = nullptr;
    mutable bool m_marchingCubesRequested = false;
    MaskStrokeOptions m_maskStrokeOptions;
    std::shared_ptr<QV::Texture> m_noiseTexture;
    std::shared_ptr<QV::Texture> m_maskColorTexture;
    VolumeTexture m_maskedVolumeTexture;
    glm::ivec2 m_targetSize{0};
    bool m_blockScissor = true;
    std::optional<glm::vec3> m_slicePlane;
    struct PassBounds
    {
        glm::mat4 clipFromBox{1.0f};
        glm::vec3 min{0.0f};
        glm::vec3 max{0.0f};
        bool set = false;
    };
    PassBounds m_passBounds;
    // The current pass's rectangle in target pixels (valid while m_passBounded).
    glm::ivec4 m_passRectangle{0};
    bool m_passBounded = false;
    // The programs read the scene's window depth on unit 4 themselves (a single-sampled scene), instead of the
    // depth target's converted distances; with the projection's inverse it was taken with.
    bool m_depthFromScene = false;
    glm::mat4 m_sceneInverseProjection{1.0f};
    // Which texture barrier the context offers, asked once: the version and extension queries would otherwise run
    // before every block.
    enum class TextureBarrierKind : uint8_t
    {
        NotAsked,
        None,
        Core,
        NV,
    };
    TextureBarrierKind m_textureBarrier = TextureBarrierKind::NotAsked;
    glm::vec3 m_volumeExtent{0.0f};
    uint16_t m_currentMaskID = 0;
    bool m_useMaskedVolume = false;
    bool m_allowMaskDilation = false;
    int32_t m_dilationState = 0;
    int m_dilationChannel = 0;
    glm::vec2 m_dilationThresholds{0.0f, 1.0f};
    std::vector<DilationBlock> m_dilationBlocks;
    std::vector<MaskStroke> m_paintQueue;
    std::vector<MaskDab> m_dabQueue;
    bool m_loggedPaintQueueDropped = false;
    bool m_maskEdited = false;
    std::shared_ptr<MaskProofLogger> m_maskProofLogger;
    bool m_applyIDPair = false;
    uint16_t m_clearMaskID = 0;
    glm::vec3 m_brushCentre{0.0f};
    float m_brushRadius = 0.0f;
    bool m_erase = false;
    bool m_flatStroke = false;
    glm::mat4 m_brushRotation{1.0f};
    uint16_t m_idPairSource = 0;
    uint16_t m_idPairTarget = 0;
    bool m_probeArmed = false;
    bool m_probeMerge = false;
    bool m_probeDelete = false;
    glm::ivec3 m_maskedVolumeSize{0};
    bool RunMaskPass(const float imageBox[6], const float volumeBox[6], const float roiBox[6], glm::ivec3 voxels,
                     bool probeOnly);
};
