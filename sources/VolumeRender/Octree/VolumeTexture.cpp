/*
 * Puts blocks of voxels into 3-D GL textures and keeps a running total of the bytes they hold.
 * Each handle points to a Holder, which carries the texture, its byte count and whether its
 * storage is fixed; copies of a handle share it, and NewHolder moves one handle to a fresh one.
 * Upload converts the voxels where GL cannot take them as they are, then either replaces texels in
 * matching fixed storage or specifies a whole new image. Reduce runs on the CPU alone and takes
 * the kind of factor that ReductionFor works out.
 */
#include "VolumeRender/Octree/VolumeTexture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "Framework/QVAssert.h"
#include "Render/Texture/QVTexture.h"

namespace
{

// The sum of Holder::bytes over all live holders. Only SetBytes and the Holder's destructor change
// it, which keeps the two in step.
std::atomic<uint64_t> s_liveBytes{0};

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO;

const Raster& Placeholder()
{
    static const Raster placeholder = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(4));
    return placeholder;
}

bool IsInteger32(Raster::DataType type)
{
    return type == Raster::R32 || type == Raster::RG32 || type == Raster::RGB32 || type == Raster::RGBA32;
}

// 32-bit unsigned voxels as floats in [0, 1], rows kept with the raster's padded stride (a float is 4 bytes,
// so the padding of a 4-byte type is none).
std::vector<float> NormaliseInteger32(const Raster& raster)
{
    const uint64_t count = raster.GetDataSize() / 4;
    std::vector<float> values(count);
    const uint8_t* bytes = raster.m_data.get();
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t value;
        // Copied out rather than read through a cast pointer, which would break the aliasing
        // rules.
        std::memcpy(&value, bytes + 4 * i, 4);
        // Divided in double because a float cannot hold 4294967295 exactly. The largest value
        // gives 1.0, and 2147483648 gives about 0.5.
        values[i] = static_cast<float>(static_cast<double>(value) / 4294967295.0);
    }
    return values;
}

// How a raster type's voxels are stored, for the reduction: component kind, bytes and count.
enum class Kind
{
    U8,
    U16,
    U32,
    Half,
    Float
};

struct Components
{
    Kind kind = Kind::U8;
    int channels = 1;
};

Components ComponentsOf(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R8: return {Kind::U8, 1};
    case Raster::RG8: return {Kind::U8, 2};
    case Raster::RGB8: return {Kind::U8, 3};
    case Raster::RGBA8: return {Kind::U8, 4};
    case Raster::R16: return {Kind::U16, 1};
    case Raster::RG16: return {Kind::U16, 2};
    case Raster::RGB16: return {Kind::U16, 3};
    case Raster::RGBA16: return {Kind::U16, 4};
    case Raster::R32: return {Kind::U32, 1};
    case Raster::RG32: return {Kind::U32, 2};
    case Raster::RGB32: return {Kind::U32, 3};
    case Raster::RGBA32: return {Kind::U32, 4};
    case Raster::RF: return {Kind::Float, 1};
    case Raster::RGF: return {Kind::Float, 2};
    case Raster::RGBF: return {Kind::Float, 3};
    case Raster::RGBAF: return {Kind::Float, 4};
    case Raster::RHF: return {Kind::Half, 1};
    case Raster::RGHF: return {Kind::Half, 2};
    case Raster::RGBHF: return {Kind::Half, 3};
    case Raster::RGBAHF: return {Kind::Half, 4};
    }
    // A value outside the enum counts as one 8-bit channel, the same fallback as in FormatFor.
    return {};
}

// Returns the stored number itself, not scaled to [0, 1]; a double holds every 32-bit integer
// exactly, so sums start without loss.
double ReadComponent(const uint8_t* p, Kind kind)
{
    switch (kind)
    {
    case Kind::U8: return *p;
    case Kind::U16:
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case Kind::U32:
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Kind::Half:
    {
        uint16_t bits;
        std::memcpy(&bits, p, 2);
        const float v = glm::unpackHalf1x16(bits);
        // A single NaN or infinity would otherwise spoil the sum, and so the mean, of its whole
        // cell.
        return std::isfinite(v) ? v : 0.0;
    }
    case Kind::Float:
    {
        float v;
        std::memcpy(&v, p, 4);
        return std::isfinite(v) ? v : 0.0;
    }
    }
    return 0.0;
}

// The inverse of ReadComponent. Integer kinds are clamped before the cast so that nothing wraps,
// and rounded to nearest with halves going up: a mean of 2.5 is stored as 3.
void WriteComponent(uint8_t* p, Kind kind, double value)
{
    switch (kind)
    {
    case Kind::U8: *p = uint8_t(std::lround(std::clamp(value, 0.0, 255.0))); return;
    case Kind::U16:
    {
        const uint16_t v = uint16_t(std::lround(std::clamp(value, 0.0, 65535.0)));
        std::memcpy(p, &v, 2);
        return;
    }
    case Kind::U32:
    {
        // llround, because long has only 32 bits on some platforms and could not hold the upper
        // half of this range.
        const uint32_t v = uint32_t(std::llround(std::clamp(value, 0.0, 4294967295.0)));
        std::memcpy(p, &v, 4);
        return;
    }
    case Kind::Half:
    {
        const uint16_t bits = glm::packHalf1x16(float(value));
        std::memcpy(p, &bits, 2);
        return;
    }
    case Kind::Float:
    {
        const float v = float(value);
        std::memcpy(p, &v, 4);
        return;
    }
    }
}

size_t ComponentBytes(Kind kind)
{
    return kind == Kind::U8 ? 1 : (kind == Kind::U16 || kind == Kind::Half) ? 2 : 4;
}

} // namespace

// Must not be copied by value: each copy's destructor would take the same bytes off the total
// again. Handles share it through a shared_ptr instead.
struct VolumeTexture::Holder
{
    std::shared_ptr<QV::Texture> texture;
    uint64_t bytes = 0;
    // Fixed storage (InitStorage): the one raster type and size it holds.
    bool fixed = false;
    Raster::DataType fixedType = Raster::R8;
    glm::ivec3 fixedSize{0};

    void SetBytes(uint64_t newBytes)
    {
        // The new size is added before the old one is taken off, so a reader in between sees a
        // total that is briefly too high, never one that leaves this texture out.
        s_liveBytes += newBytes;
        s_liveBytes -= bytes;
        bytes = newBytes;
    }
    ~Holder() { s_liveBytes -= bytes; }
};

// The 32-bit integer rows name float formats, so their voxels must pass through NormaliseInteger32
// before an upload. A channel takes 4 bytes either way, so sizes worked out from the raster type
// still hold.
VolumeTexture::Format VolumeTexture::FormatFor(Raster::DataType type)
{
    switch (type)
    {
    case Raster::R16: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, {R, R, R, Z}};
    case Raster::R32: return {GL_R32F, GL_RED, GL_FLOAT, {R, R, R, Z}};
    case Raster::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, G, Z, Z}};
    case Raster::RG16: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, Z, Z}};
    case Raster::RG32: return {GL_RG32F, GL_RG, GL_FLOAT, {R, G, Z, Z}};
    case Raster::RGB8: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, {R, G, B, Z}};
    case Raster::RGB16: return {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, {R, G, B, Z}};
    case Raster::RGB32: return {GL_RGB32F, GL_RGB, GL_FLOAT, {R, G, B, Z}};
    case Raster::RGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, A}};
    case Raster::RGBA16: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {R, G, B, A}};
    case Raster::RGBA32: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}};
    case Raster::RF: return {GL_R32F, GL_RED, GL_FLOAT, {R, R, R, Z}};
    case Raster::RGF: return {GL_RG32F, GL_RG, GL_FLOAT, {R, G, Z, Z}};
    case Raster::RGBF: return {GL_RGB32F, GL_RGB, GL_FLOAT, {R, G, B, Z}};
    case Raster::RGBAF: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}};
    case Raster::RHF: return {GL_R16F, GL_RED, GL_HALF_FLOAT, {R, R, R, Z}};
    case Raster::RGHF: return {GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, Z, Z}};
    case Raster::RGBHF: return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, {R, G, B, Z}};
    case Raster::RGBAHF: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}};
    case Raster::R8:
    default: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, Z}};
    }
}

uint64_t VolumeTexture::GetLiveBytes()
{
    return s_liveBytes.load();
}

int VolumeTexture::MaxSide()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side);
    // Every GL of version 3 takes 256; a context that answers nothing is not asked to take more.
    return side > 0 ? int(side) : 256;
}

bool VolumeTexture::FitsTheGL(const glm::ivec3& size)
{
    const int limit = MaxSide();
    if (size.x <= limit && size.y <= limit && size.z <= limit)
        return true;
    // One flag for all textures; the exchange lets a single caller print even if several arrive
    // together.
    static std::atomic<bool> s_said{false};
    if (!s_said.exchange(true))
        Print(2, "A 3-D texture of %d x %d x %d is larger than this GPU's 3-D texture limit of %d; it is not uploaded",
              size.x, size.y, size.z, limit);
    return false;
}

// Doubles each axis on its own until the side, rounded up, fits. For a side of 5000 and a limit of
// 2048: 5000 is too large, 2500 still is, 1250 fits, so the factor is 4. The 64-bit sum and the
// bound of 2^30 keep the arithmetic from overflowing.
glm::ivec3 VolumeTexture::ReductionFor(const glm::ivec3& size, int limit)
{
    glm::ivec3 factor(1);
    if (limit < 1)
        return factor;
    for (int axis = 0; axis < 3; ++axis)
        while ((int64_t(size[axis]) + factor[axis] - 1) / factor[axis] > limit && factor[axis] < (1 << 30))
            factor[axis] *= 2;
    return factor;
}

Raster VolumeTexture::Reduce(const Raster& raster, const glm::ivec3& factor, const glm::ivec3& valid)
{
    // A factor below 1 also returns the raster unchanged, since the sizes below are divided by it.
    if (!raster.Valid() || factor == glm::ivec3(1) || glm::any(glm::lessThan(factor, glm::ivec3(1))))
        return raster;
    const Components layout = ComponentsOf(raster.GetDataType());
    const size_t width = ComponentBytes(layout.kind);
    const size_t voxelBytes = width * size_t(layout.channels);
    const glm::ivec3 size = raster.GetSize();
    const glm::ivec3 limit = glm::clamp(valid, glm::ivec3(0), size);
    // Rounded up so that no voxels are lost at the far edge: a side of 10 at factor 4 gives 3
    // texels, the last covering voxels 8 and 9.
    const glm::ivec3 reduced = (size + factor - 1) / factor;
    Raster result = Raster::ConstructEmpty(raster.GetDataType(), reduced);
    // Sums and counts cover one output row at a time and are cleared for the next. The count is
    // per texel, as all channels of a voxel are added together.
    std::vector<double> sums(size_t(reduced.x) * size_t(layout.channels));
    std::vector<uint32_t> counts(size_t(reduced.x));
    for (int z = 0; z < reduced.z; ++z)
        for (int y = 0; y < reduced.y; ++y)
        {
            std::fill(sums.begin(), sums.end(), 0.0);
            std::fill(counts.begin(), counts.end(), 0u);
            // The cell's source rows, then each row's voxels into their texel's sum.
            for (int sz = z * factor.z; sz < std::min((z + 1) * factor.z, limit.z); ++sz)
                for (int sy = y * factor.y; sy < std::min((y + 1) * factor.y, limit.y); ++sy)
                {
                    // Rows are fetched one by one because their padded length can differ from
                    // width times voxel size.
                    const uint8_t* row = raster.GetScanLinePtr(sy, sz);
                    for (int sx = 0; sx < limit.x; ++sx)
                    {
                        const int x = sx / factor.x;
                        ++counts[size_t(x)];
                        for (int c = 0; c < layout.channels; ++c)
                            sums[size_t(x) * size_t(layout.channels) + size_t(c)] +=
                                ReadComponent(row + size_t(sx) * voxelBytes + size_t(c) * width, layout.kind);
                    }
                }
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < reduced.x; ++x)
            {
                // A cell with no valid voxel keeps what ConstructEmpty gave it, and the division
                // by its count is avoided.
                if (counts[size_t(x)] == 0)
                    continue;
                // Divides by the voxels actually counted, not by the cell's full volume, so cells
                // cut off at the edge are not darkened. Along x with factor 4 and 9 valid voxels,
                // texel 2 is the value of voxel 8 alone.
                for (int c = 0; c < layout.channels; ++c)
                    WriteComponent(out + size_t(x) * voxelBytes + size_t(c) * width, layout.kind,
                                   sums[size_t(x) * size_t(layout.channels) + size_t(c)] / double(counts[size_t(x)]));
            }
        }
    return result;
}

void VolumeTexture::NewHolder()
{
    // Only this handle moves to the new holder. Copies made earlier keep the old texture, which
    // goes when its last user does.
    m_holder = std::make_shared<Holder>();
    // Not QV::Texture::Create: it makes the name a 2-D texture object, which can never be bound as 3-D.
    GLuint name = 0;
    glGenTextures(1, &name);
    m_holder->texture = std::make_shared<QV::Texture>(name, GL_TEXTURE_3D);
}

// NewHolder must come first: Reset calls Init when there is no holder, and the two would otherwise
// call each other without end.
void VolumeTexture::Init()
{
    NewHolder();
    Reset();
}

void VolumeTexture::InitStorage(Raster::DataType type, const glm::ivec3& size)
{
    NewHolder();
    // A size the GL refuses leaves an ordinary placeholder texture, so HasFixedStorage tells a
    // caller whether the storage was really made.
    if (!FitsTheGL(size))
    {
        Reset();
        return;
    }
    const Format format = FormatFor(type);
    const QV::Texture& texture = *m_holder->texture;
    texture.Bind3D(0);
    // Set once here, as UploadIntoStorage replaces texels only and leaves the swizzle alone.
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
    // glTexStorage3D is core from GL 4.2. Without it, glTexImage3D with no data reserves the same
    // image, and the fixed flag makes the class treat both alike.
    if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage"))
        glTexStorage3D(GL_TEXTURE_3D, 1, GLenum(format.internalFormat), size.x, size.y, size.z);
    else
        glTexImage3D(GL_TEXTURE_3D, 0, format.internalFormat, size.x, size.y, size.z, 0, format.format, format.type,
                     nullptr);
    SetSamplingState();
    texture.Unbind3D();
    m_holder->fixed = true;
    m_holder->fixedType = type;
    m_holder->fixedSize = size;
    // Counted from creation, so a pooled texture weighs on the total even while it holds no block.
    m_holder->SetBytes(uint64_t(size.x) * size.y * size.z * Raster::GetBytesPerVoxel(type));
    m_size = size;
    m_loaded = false;
}

bool VolumeTexture::HasStorageFor(Raster::DataType type, const glm::ivec3& size) const
{
    // Type and size must match exactly; a smaller raster does not count as fitting.
    return m_holder && m_holder->fixed && m_holder->fixedType == type && m_holder->fixedSize == size;
}

bool VolumeTexture::HasFixedStorage() const
{
    return m_holder && m_holder->fixed;
}

void VolumeTexture::Reset()
{
    if (!m_holder)
    {
        Init();
        return;
    }
    m_loaded = false;
    if (m_holder->fixed)
    {
        // Fixed storage cannot take the placeholder's size: the block's texels become zeros.
        const Format format = FormatFor(m_holder->fixedType);
        m_size = m_holder->fixedSize;
        // A null data pointer makes glClearTexImage fill the level with zeros without sending any
        // texels from the CPU.
        if (epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_clear_texture"))
            glClearTexImage(m_holder->texture->GetName(), 0, format.format, format.type, nullptr);
        else
        {
            const std::vector<uint8_t> zeros(size_t(m_holder->bytes) + 4, 0);
            UploadIntoStorage(zeros.data());
        }
        return;
    }
    const Raster& placeholder = Placeholder();
    m_size = placeholder.GetSize();
    // The 0 keeps the placeholder out of the total and also takes off the bytes of a block held
    // before.
    UploadBytes(FormatFor(placeholder.GetDataType()), m_size, placeholder.m_data.get(), 0);
}

void VolumeTexture::Upload(Raster raster, const AutoWindow::ValueMap& map)
{
    // Done before the raster is checked, so the handle has a texture to bind even when the raster
    // is refused.
    if (!m_holder)
        Init();
    if (!raster.Valid())
        return;
    const glm::ivec3 size = raster.GetSize();
    if (!FitsTheGL(size))
        return;
    const Raster::DataType type = raster.GetDataType();
    const Format format = FormatFor(type);
    const uint64_t bytes = uint64_t(size.x) * size.y * size.z * Raster::GetBytesPerVoxel(type);
    // Declared at this level because `data` may point into it until the upload is done.
    std::vector<float> values;
    const void* data = raster.m_data.get();
    if (IsInteger32(type))
    {
        values = NormaliseInteger32(raster);
        data = values.data();
    }
    else if (AutoWindow::IsFloatRaster(raster))
    {
        raster = AutoWindow::MapFloatValues(raster, map);
        // Fetched again because the assignment above replaced the raster that the earlier pointer
        // came from.
        data = raster.m_data.get();
    }
    // Immutable storage rejects glTexImage3D, so UploadBytes must not run on a fixed holder. A
    // raster that does not match moves this handle to a new texture, while copies keep the old
    // one.
    if (m_holder->fixed)
    {
        if (HasStorageFor(type, size))
        {
            m_size = size;
            UploadIntoStorage(data);
            m_loaded = true;
            return;
        }
        // Storage fixed for other blocks: this one gets a texture of its own.
        NewHolder();
    }
    m_size = size;
    UploadBytes(format, size, data, bytes);
    m_loaded = true;
}

void VolumeTexture::UploadAsBytes(Raster raster)
{
    if (!raster.Valid())
    {
        if (!m_holder)
            Init();
        return;
    }
    glm::ivec3 size = raster.GetSize();
    // An RG16 raster 100 voxels wide becomes 400 texels wide. A row keeps its length in bytes, so
    // its padding still fits, but the size limit has to be checked against the widened side.
    size.x *= static_cast<int>(raster.GetBytesPerVoxel());
    if (!FitsTheGL(size))
    {
        if (!m_holder)
            Init();
        return;
    }
    // Fixed storage is given up here without looking for a match, since UploadBytes always
    // specifies the image again.
    if (!m_holder || m_holder->fixed)
        NewHolder();
    m_size = size;
    UploadBytes(FormatFor(Raster::R8), size, raster.m_data.get(), uint64_t(size.x) * size.y * size.z);
    m_loaded = true;
}

// Acts on the texture currently bound as 3-D, so call it between Bind3D and Unbind3D. The
// minifying filter matters beyond looks: GL's default expects mipmaps, and a texture with only
// level 0 would be incomplete.
void VolumeTexture::SetSamplingState()
{
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// `data` must already be in the upload format of the fixed type and cover the whole block; neither
// is checked here.
void VolumeTexture::UploadIntoStorage(const void* data)
{
    const Format format = FormatFor(m_holder->fixedType);
    const glm::ivec3 size = m_holder->fixedSize;
    const QV::Texture& texture = *m_holder->texture;
    texture.Bind3D(0);
    GLint previousAlignment = 4;
    // The alignment belongs to the GL context, not to the texture, so leaving it changed would
    // alter how other uploads read their rows.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    // Raster rows are padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, size.x, size.y, size.z, format.format, format.type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    texture.Unbind3D();
}

// Specifies the whole image, so size and type may differ from the last one. Needs a holder whose
// storage is not fixed. `bytes` is only what gets counted, not how much is read from `data`.
void VolumeTexture::UploadBytes(const Format& format, const glm::ivec3& size, const void* data, uint64_t bytes)
{
    const QV::Texture& texture = *m_holder->texture;
    texture.Bind3D(0);
    // Set on each upload, because the image before may have had another number of channels.
    glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
    GLint previousAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    // Raster rows are padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage3D(GL_TEXTURE_3D, 0, format.internalFormat, size.x, size.y, size.z, 0, format.format, format.type,
                 data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    SetSamplingState();
    texture.Unbind3D();
    m_holder->SetBytes(bytes);
}

void VolumeTexture::Bind(int unit) const
{
    // Without a holder nothing is bound, and the unit keeps whatever texture it had.
    if (m_holder)
        m_holder->texture->Bind3D(unit);
}

void VolumeTexture::Unbind() const
{
    if (m_holder)
        m_holder->texture->Unbind3D();
}

uint32_t VolumeTexture::GetTextureID() const
{
    // 0 is GL's name for no texture.
    return m_holder ? m_holder->texture->GetName() : 0;
}

std::shared_ptr<QV::Texture> VolumeTexture::GetTexture() const
{
    // The caller shares the texture but not the Holder, so the bytes leave the total with the last
    // handle even if this pointer is still held.
    return m_holder ? m_holder->texture : nullptr;
}
