// Build tool: writes "noise.pvr", the volume programs' noise texture: 256 x 256 RGBA8 of uniformly distributed
// bytes from a fixed seed, so every build writes the same file.
//
//   MakeNoise <out.pvr>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "Render/Texture/QVPVR.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <out.pvr>\n", argv[0]);
        return 2;
    }
    constexpr int k_side = 256;
    QV::PVR::Image image;
    image.format = QV::PVR::Format::RGBA8;
    image.width = k_side;
    image.height = k_side;
    image.data.resize(size_t(k_side) * k_side * 4);
    // std::mt19937 is specified bit for bit (its distributions are not), so the bytes come from it directly.
    std::mt19937 generator(20261217u);
    for (uint8_t& byte : image.data)
        byte = static_cast<uint8_t>(generator() >> 24);
    const std::string bytes = QV::PVR::Write(image);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
