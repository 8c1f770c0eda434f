// Build tool: turns an anchor list of data/colormaps/ into a colour-map texture.
//
//   MakeColorMap <anchors.txt> <out.pvr>
//
// The anchor list holds one anchor per line, "position red green blue", each 0 to 1, in ascending position;
// '#' starts a comment. The texture is 1 x 255 RGBA8, opaque, with row 0 the highest value (position 1) and
// row 254 position 0, like the transfer function's table: shaders read every colour table at (0.5, 1 - v).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Render/Texture/QVPVR.h"

namespace
{
struct Anchor
{
    float position;
    float rgb[3];
};

float Channel(const std::vector<Anchor>& anchors, float v, int c)
{
    if (v <= anchors.front().position)
        return anchors.front().rgb[c];
    for (size_t i = 1; i < anchors.size(); ++i)
    {
        const Anchor& a = anchors[i - 1];
        const Anchor& b = anchors[i];
        if (v <= b.position)
        {
            const float span = b.position - a.position;
            const float w = span > 0.0f ? (v - a.position) / span : 1.0f;
            return a.rgb[c] + w * (b.rgb[c] - a.rgb[c]);
        }
    }
    return anchors.back().rgb[c];
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <anchors.txt> <out.pvr>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<Anchor> anchors;
    for (std::string line; std::getline(in, line);)
    {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        Anchor anchor{};
        if (words >> anchor.position >> anchor.rgb[0] >> anchor.rgb[1] >> anchor.rgb[2])
            anchors.push_back(anchor);
    }
    if (anchors.empty())
    {
        std::fprintf(stderr, "%s: no anchors\n", argv[1]);
        return 1;
    }
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const Anchor& a, const Anchor& b) { return a.position < b.position; });

    constexpr int k_rows = 255;
    QV::PVR::Image image;
    image.format = QV::PVR::Format::RGBA8;
    image.width = 1;
    image.height = k_rows;
    image.data.resize(size_t(k_rows) * 4);
    for (int row = 0; row < k_rows; ++row)
    {
        const float v = static_cast<float>(k_rows - 1 - row) / (k_rows - 1);
        for (int c = 0; c < 3; ++c)
        {
            const float value = std::clamp(Channel(anchors, v, c), 0.0f, 1.0f);
            image.data[size_t(row) * 4 + c] = static_cast<uint8_t>(value * 255.0f + 0.5f);
        }
        image.data[size_t(row) * 4 + 3] = 255;
    }
    const std::string bytes = QV::PVR::Write(image);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
