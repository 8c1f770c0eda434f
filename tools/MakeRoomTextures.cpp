// Build tool: writes the room's generated textures into a folder (doc/pvr-texture.md):
//
// - the eight skyboxes "Skybox_0.pvr" to "Skybox_7.pvr": sRGB cube maps, 512 x 512 per face, 8-bit RGB. Each sky
//   is a function of the view direction in the room's frame (z up), so the faces meet without seams:
//
//     0 clear day      1 sunset          2 overcast        3 night with stars
//     4 light studio   5 dark room       6 blue studio     7 dawn
//
// - "Square.pvr": the faces of the spatial display's view box, a 128 x 128 RGBA square outline (white frame,
//   a faint fill).
//
//   MakeRoomTextures <output folder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Render/Texture/QVPVR.h"

namespace
{
constexpr uint32_t k_faceSize = 512;

struct Colour
{
    float r, g, b;
};

Colour Mix(const Colour& a, const Colour& b, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour Add(const Colour& a, const Colour& b, float weight)
{
    return {a.r + b.r * weight, a.g + b.g * weight, a.b + b.b * weight};
}

// Unit direction of texel (column i, row j) of a face in the GL cube-map convention (row 0 at t = 0).
void FaceDirection(uint32_t face, uint32_t i, uint32_t j, float d[3])
{
    const float sc = 2.0f * (float(i) + 0.5f) / float(k_faceSize) - 1.0f;
    const float tc = 2.0f * (float(j) + 0.5f) / float(k_faceSize) - 1.0f;
    float x = 0, y = 0, z = 0;
    switch (face)
    {
    case 0: x = 1, y = -tc, z = -sc; break;
    case 1: x = -1, y = -tc, z = sc; break;
    case 2: x = sc, y = 1, z = tc; break;
    case 3: x = sc, y = -1, z = -tc; break;
    case 4: x = sc, y = -tc, z = 1; break;
    default: x = -sc, y = -tc, z = -1; break;
    }
    const float length = std::sqrt(x * x + y * y + z * z);
    d[0] = x / length, d[1] = y / length, d[2] = z / length;
}

uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A glow around the direction (azimuth, elevation in degrees): 1 at the centre, `power` sets its width.
float Glow(const float d[3], float azimuth, float elevation, float power)
{
    const float a = azimuth * float(M_PI) / 180.0f, e = elevation * float(M_PI) / 180.0f;
    const float s[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    const float c = std::max(0.0f, d[0] * s[0] + d[1] * s[1] + d[2] * s[2]);
    return std::pow(c, power);
}

// A sky over a ground: zenith to horizon above, horizon haze to ground below.
Colour Landscape(const float d[3], Colour zenith, Colour horizon, Colour haze, Colour ground)
{
    const float z = d[2];
    if (z >= 0.0f)
        return Mix(horizon, zenith, std::pow(z, 0.55f));
    return Mix(haze, ground, std::pow(-z, 0.35f));
}

// Stars: a few cells of a fine direction grid light up, brighter ones rarely.
float Stars(const float d[3])
{
    const int32_t cx = int32_t(std::floor(d[0] * 700.0f)), cy = int32_t(std::floor(d[1] * 700.0f)),
                  cz = int32_t(std::floor(d[2] * 700.0f));
    const uint32_t h = Hash(uint32_t(cx) * 73856093U ^ uint32_t(cy) * 19349663U ^ uint32_t(cz) * 83492791U);
    if (h % 1000 >= 3)
        return 0.0f;
    return 0.35f + 0.65f * float((h >> 12) % 1000) / 1000.0f;
}

// A studio backdrop: a seamless cove whose floor meets the wall in a soft curve, lighter towards eye level.
Colour Studio(const float d[3], Colour wall, Colour floor, Colour top)
{
    const float z = d[2];
    if (z < 0.0f)
        return Mix(wall, floor, std::min(1.0f, -z * 2.5f));
    return Mix(wall, top, std::pow(z, 1.5f));
}

Colour Sky(int sky, const float d[3])
{
    switch (sky)
    {
    case 0:
    {
        Colour c = Landscape(d, {0.16f, 0.39f, 0.75f}, {0.69f, 0.80f, 0.92f}, {0.72f, 0.74f, 0.72f},
                             {0.36f, 0.40f, 0.33f});
        c = Add(c, {1.0f, 0.97f, 0.85f}, Glow(d, 40.0f, 35.0f, 2000.0f) + 0.25f * Glow(d, 40.0f, 35.0f, 60.0f));
        return c;
    }
    case 1:
    {
        Colour c = Landscape(d, {0.12f, 0.15f, 0.36f}, {0.98f, 0.55f, 0.27f}, {0.45f, 0.28f, 0.25f},
                             {0.12f, 0.09f, 0.11f});
        c = Add(c, {1.0f, 0.62f, 0.30f}, Glow(d, -120.0f, 3.0f, 1500.0f) + 0.45f * Glow(d, -120.0f, 3.0f, 12.0f));
        return c;
    }
    case 2:
        return Landscape(d, {0.58f, 0.60f, 0.63f}, {0.80f, 0.81f, 0.82f}, {0.62f, 0.63f, 0.62f},
                         {0.33f, 0.35f, 0.33f});
    case 3:
    {
        Colour c = Landscape(d, {0.02f, 0.03f, 0.08f}, {0.08f, 0.12f, 0.22f}, {0.05f, 0.06f, 0.09f},
                             {0.02f, 0.02f, 0.03f});
        if (d[2] > 0.02f)
        {
            const float star = Stars(d) * std::min(1.0f, d[2] * 6.0f);
            c = Add(c, {0.95f, 0.95f, 1.0f}, star);
        }
        return c;
    }
    case 4:
        return Studio(d, {0.80f, 0.80f, 0.81f}, {0.62f, 0.62f, 0.63f}, {0.90f, 0.90f, 0.91f});
    case 5:
    {
        Colour c = Studio(d, {0.06f, 0.06f, 0.07f}, {0.09f, 0.09f, 0.10f}, {0.03f, 0.03f, 0.035f});
        // A faint pool of light on the floor below.
        return Add(c, {0.20f, 0.19f, 0.17f}, 0.5f * Glow(d, 0.0f, -90.0f, 6.0f));
    }
    case 6:
        return Studio(d, {0.20f, 0.33f, 0.55f}, {0.10f, 0.14f, 0.22f}, {0.06f, 0.12f, 0.28f});
    default:
    {
        Colour c = Landscape(d, {0.35f, 0.47f, 0.72f}, {0.95f, 0.78f, 0.74f}, {0.60f, 0.55f, 0.60f},
                             {0.30f, 0.28f, 0.32f});
        return Add(c, {1.0f, 0.85f, 0.70f}, 0.35f * Glow(d, 90.0f, 5.0f, 20.0f));
    }
    }
}

bool WriteImage(const QV::PVR::Image& image, const std::string& path)
{
    const std::string bytes = QV::PVR::Write(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

QV::PVR::Image SquareOutline()
{
    constexpr uint32_t size = 128, border = 4;
    QV::PVR::Image image;
    image.format = QV::PVR::Format::RGBA8;
    image.width = image.height = size;
    image.data.resize(size_t(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const bool edge = x < border || y < border || x >= size - border || y >= size - border;
            uint8_t* p = &image.data[(size_t(y) * size + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = edge ? 255 : 24;
        }
    return image;
}

uint8_t ToByte(float v, uint32_t dither)
{
    // A small ordered offset keeps the slow gradients from banding.
    const float offset = (float(dither % 16) / 16.0f) - 0.5f;
    return uint8_t(std::clamp(v * 255.0f + offset + 0.5f, 0.0f, 255.0f));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    for (int sky = 0; sky < 8; ++sky)
    {
        QV::PVR::Image image;
        image.format = QV::PVR::Format::RGB8;
        image.width = image.height = k_faceSize;
        image.faces = 6;
        image.mipCount = 1;
        image.sRGB = true;
        image.data.resize(size_t(k_faceSize) * k_faceSize * 3 * 6);
        uint8_t* out = image.data.data();
        for (uint32_t face = 0; face < 6; ++face)
            for (uint32_t j = 0; j < k_faceSize; ++j)
                for (uint32_t i = 0; i < k_faceSize; ++i)
                {
                    float d[3];
                    FaceDirection(face, i, j, d);
                    const Colour c = Sky(sky, d);
                    const uint32_t dither = Hash(face * 1000003U + j * k_faceSize + i);
                    *out++ = ToByte(c.r, dither);
                    *out++ = ToByte(c.g, dither >> 4);
                    *out++ = ToByte(c.b, dither >> 8);
                }
        if (!WriteImage(image, std::string(argv[1]) + "/Skybox_" + std::to_string(sky) + ".pvr"))
            return 1;
    }
    if (!WriteImage(SquareOutline(), std::string(argv[1]) + "/Square.pvr"))
        return 1;
    return 0;
}
