// What other users of a room share for a voxel project, decoded from arbitrary bytes and run through the
// check the project applies them with. Whatever a peer sent, the check may only hand on a render mode the
// project has, colour ids 0..9, finite planes (ten at most), finite anchors in [0, 1] (bounded in number),
// uniforms that are a parsed JSON object, and a palette raster whose buffer really holds all its rows (each
// byte of an accepted raster is read, so a buffer shorter than its size claims shows under the sanitizer).
//
// Input, all integers little-endian: render id, variant, four colour ids and palette number (int32 each);
// render-mode count (1 byte); plane count (1 byte) and that many planes of four float32; colour-anchor count
// (1 byte) and that many of four float32; opacity-anchor count (1 byte) and that many of two float32; raster
// type (1 byte), width, height and depth (int16 each) and buffer length (2 bytes), then the buffer; palette id
// length (1 byte) and the id; the rest is the uniforms text. Missing bytes read as zero.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/Projects/SharedProjectSettings.h"
#include "Framework/QVAssert.h"

namespace SharedProjectSettingsFuzzLocal
{
void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    template<class T> T Read()
    {
        T value{};
        const size_t count = std::min(sizeof(T), m_size - m_at);
        std::memcpy(&value, m_data + m_at, count);
        m_at += count;
        return value;
    }
    std::string Bytes(size_t length)
    {
        length = std::min(length, m_size - m_at);
        std::string bytes(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return bytes;
    }
    std::string Rest() { return Bytes(m_size - m_at); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

bool InUnit(float v)
{
    return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}
} // namespace SharedProjectSettingsFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SharedProjectSettingsFuzzLocal;
    LoggingFunc = &Quiet;
    Input input(data, size);
    SharedProjectSettings::Entries entries;
    entries.renderID = input.Read<int32_t>();
    entries.variant = input.Read<int32_t>();
    for (int i = 0; i < 4; ++i)
        entries.colorIds[i] = input.Read<int32_t>();
    entries.paletteNumber = input.Read<int32_t>();
    const int renderCount = input.Read<uint8_t>();
    for (int n = input.Read<uint8_t>(); n > 0; --n)
    {
        glm::vec4 plane;
        for (int c = 0; c < 4; ++c)
            plane[c] = input.Read<float>();
        entries.cutplanes.push_back(plane);
    }
    for (int n = input.Read<uint8_t>(); n > 0; --n)
    {
        ColorAnchor anchor;
        anchor.first = input.Read<float>();
        for (int c = 0; c < 3; ++c)
            anchor.second[c] = input.Read<float>();
        entries.colorAnchors.push_back(anchor);
    }
    for (int n = input.Read<uint8_t>(); n > 0; --n)
    {
        OpacityAnchor anchor;
        anchor.first = input.Read<float>();
        anchor.second = input.Read<float>();
        entries.opacityAnchors.push_back(anchor);
    }

    // The raster as a peer's record may describe it: any type and size over a buffer of any length.
    Raster raster;
    raster.m_dataType = static_cast<Raster::DataType>(input.Read<uint8_t>() % 24);
    raster.m_size.x = input.Read<int16_t>();
    raster.m_size.y = input.Read<int16_t>();
    raster.m_size.z = input.Read<int16_t>();
    const std::string buffer = input.Bytes(input.Read<uint16_t>());
    if (!buffer.empty())
    {
        std::shared_ptr<uint8_t> bytes(new uint8_t[buffer.size()], std::default_delete<uint8_t[]>());
        std::memcpy(bytes.get(), buffer.data(), buffer.size());
        raster.m_data = bytes;
        raster.m_dataSize = buffer.size();
    }
    entries.paletteRaster = raster;
    entries.paletteID = input.Bytes(input.Read<uint8_t>());
    entries.uniformsText = input.Rest();

    const SharedProjectSettings::Accepted accepted = SharedProjectSettings::Check(entries, renderCount);

    Check(accepted.useV2Preset == (entries.renderID == SharedProjectSettings::k_v2RenderID));
    if (accepted.render)
        Check(*accepted.render >= 0 && *accepted.render < renderCount);
    if (accepted.variant)
        Check(*accepted.variant >= 0);
    Check(accepted.uniforms.has_value() == !accepted.uniformsText.empty());
    if (accepted.uniforms)
        Check(accepted.uniforms->isObject() && accepted.uniformsText == entries.uniformsText);
    for (int i = 0; i < 4; ++i)
        Check(accepted.colorIds[i] == -1 || (accepted.colorIds[i] >= 0 && accepted.colorIds[i] <= 9));
    if (accepted.paletteNumber)
        Check(*accepted.paletteNumber >= 0);
    Check(accepted.cutplanes.size() <= size_t(SharedProjectSettings::k_planeSlots));
    for (const glm::vec4& plane : accepted.cutplanes)
        for (int c = 0; c < 4; ++c)
            Check(std::isfinite(plane[c]));
    Check(accepted.colorAnchors.size() <= TransferFunction::k_maxSharedAnchors);
    Check(accepted.opacityAnchors.size() <= TransferFunction::k_maxSharedAnchors);
    for (const ColorAnchor& anchor : accepted.colorAnchors)
        Check(InUnit(anchor.first) && InUnit(anchor.second.r) && InUnit(anchor.second.g) && InUnit(anchor.second.b));
    for (const OpacityAnchor& anchor : accepted.opacityAnchors)
        Check(InUnit(anchor.first) && InUnit(anchor.second));

    if (accepted.paletteRaster)
    {
        const Raster& palette = *accepted.paletteRaster;
        const glm::ivec3 extent = palette.GetSize();
        Check(palette.GetDataType() == Raster::RGB8 || palette.GetDataType() == Raster::RGBA8);
        Check(extent.x >= 1 && extent.y >= 1 && extent.z == 1);
        Check(extent.x <= RenderSchemes::k_maxPaletteSide && extent.y <= RenderSchemes::k_maxPaletteSide);
        Check(accepted.paletteID.size() == 64);
        // What the palette upload reads: every row of the aligned stride.
        unsigned sum = 0;
        const uint8_t* bytes = palette.m_data.get();
        for (uint64_t i = 0; i < palette.GetScanLineSizeAligned() * uint64_t(extent.y); ++i)
            sum += bytes[i];
        Check(sum <= 255u * palette.GetDataSize());
    }
    return 0;
}
