#pragma once

// VolumeTexture: a small value handle over one 3-D GL texture holding one block of voxels. Copies share the GL
// texture. A texture without a block holds a shared 4 x 4 x 4 RGBA8 placeholder, so every bound texture is
// complete. Whether a block is loaded is a state of its own (IsLoaded): a real block may be 4 x 4 x 4 too.
//
// Block storage. InitStorage gives the handle a texture whose storage is fixed (immutable) for one raster type
// and size; an Upload of a raster of that type and size then only replaces the texels (glTexSubImage3D), which
// costs far less than specifying a texture's storage again. The octree keeps a pool of such textures and hands
// them from evicted blocks to new ones. A raster of another type or size gets a texture of its own.
//
// Formats by raster type: normalised 8- and 16-bit, 16- and 32-bit float as themselves; 32-bit integer data
// (which has no GL combination of a normalised internal format with GL_UNSIGNED_INT that samples as a float)
// is converted to 32-bit float scaled to [0, 1], like the normalised types. Float and half-float data go through
// the project's value map (AutoWindow::ValueMap: normalised like the integer types, NaN and infinities 0, so that
// they are empty rather than poison every filtered sample and every ray through them). One-channel data reads as grey
// with alpha 0 (swizzle R, R, R, 0); missing channels read as 0. Sampling is nearest with clamp to edge.
//
// Size limit. No texture is specified with a side larger than the GL takes (GL_MAX_3D_TEXTURE_SIZE): such a raster
// is not uploaded (the handle keeps what it held, not loaded) and that is logged once. The octree reduces blocks
// of such projects first (Reduce).
//
// Every operation needs a current GL context (frame thread). The unpack alignment is put back after an upload.

#include <cstdint>
#include <memory>

#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "VolumeRender/Octree/AutoWindow.h"
#include "Volumes/Raster.h"
#include "TsApi.h"

namespace QV
{
class Texture;
}

class TS_API VolumeTexture
{
public:
    struct Format
    {
        GLint internalFormat;
        GLenum format;
        GLenum type;
        GLint swizzle[4];
    };
    // The upload format of a raster type; any value outside the types gives the 8-bit row.
    static Format FormatFor(Raster::DataType type);

    VolumeTexture() = default;

    // A new texture (any previous one released) holding the placeholder.
    void Init();
    // A new texture (any previous one released) with fixed storage for blocks of this type and size; it holds
    // no block yet (its texels are undefined until the first upload).
    void InitStorage(Raster::DataType type, const glm::ivec3& size);
    // The block is dropped and the GL name stays: the placeholder again, or zeros in fixed storage.
    void Reset();
    // Loads the block: into fixed storage of the same type and size without specifying it again, otherwise
    // into a texture specified for the raster (a new one when the storage was fixed for other blocks). Float
    // voxels are uploaded under `map`.
    void Upload(Raster raster, const AutoWindow::ValueMap& map = {});
    // The raster's bytes as a one-channel 8-bit texture: x grows by the bytes per voxel.
    void UploadAsBytes(Raster raster);

    void Bind(int unit) const;
    void Unbind() const;

    uint32_t GetTextureID() const;
    glm::ivec3 GetSize() const { return m_size; }
    bool IsLoaded() const { return m_loaded; }
    bool HasTexture() const { return m_holder != nullptr; }
    // Fixed storage that a raster of this type and size is uploaded into without specifying it again.
    bool HasStorageFor(Raster::DataType type, const glm::ivec3& size) const;
    bool HasFixedStorage() const;
    std::shared_ptr<QV::Texture> GetTexture() const;

    // Bytes of block storage held by every live GL texture of this class (placeholders count nothing).
    static uint64_t GetLiveBytes();

    // The largest side of a 3-D texture this GL takes.
    static int MaxSide();
    // The power of two per axis by which a block of `size` is divided so that no side exceeds `limit`.
    static glm::ivec3 ReductionFor(const glm::ivec3& size, int limit);
    // The raster at 1/`factor` per axis (sides rounded up): each texel the mean of its cell's voxels, per channel,
    // counting only voxels below `valid` (the volume's own; a block's padding beyond is left out); a cell without
    // one is 0. NaN and infinities count as 0, as the volume shows them. Same type; `factor` 1 gives the raster.
    static Raster Reduce(const Raster& raster, const glm::ivec3& factor, const glm::ivec3& valid);

    // Left to the owner: the octree keeps the time frame of the uploaded block here.
    int32_t m_tag = 0;

private:
    // The GL texture and the bytes its current image holds; the last copy's release takes them off the total.
    struct Holder;

    // False, logged once, for a size the GL does not take.
    static bool FitsTheGL(const glm::ivec3& size);
    void UploadBytes(const Format& format, const glm::ivec3& size, const void* data, uint64_t bytes);
    void UploadIntoStorage(const void* data);
    static void SetSamplingState();
    void NewHolder();

    glm::ivec3 m_size{4};
    bool m_loaded = false;
    std::shared_ptr<Holder> m_holder;
};
