// Build tool: turns the PNG sources of data/ into the engine's PVR textures.
//
//   PngToPvr [--mipmaps] [--srgb] <picture.png> <out.pvr>
//   PngToPvr [--mipmaps] [--srgb] --cube <folder with xp/xn/yp/yn/zp/zn.png> <out.pvr>

#include <cstdio>
#include <cstring>
#include <string>

#include "Render/Texture/QVPVR.h"

// Exit code 2 reports a bad command line, 1 a failure to load the input or write the output.
int main(int argc, char** argv)
{
    bool mipmaps = false;
    bool cube = false;
    bool sRGB = false;
    int arg = 1;
    // Options have to come first: the loop stops at the first argument without "--" and leaves arg
    // on the input path.
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg)
    {
        if (std::strcmp(argv[arg], "--mipmaps") == 0)
            mipmaps = true;
        else if (std::strcmp(argv[arg], "--cube") == 0)
            cube = true;
        else if (std::strcmp(argv[arg], "--srgb") == 0)
            sRGB = true;
        else
        {
            std::fprintf(stderr, "unknown option %s\n", argv[arg]);
            return 2;
        }
    }
    // With "--srgb a.png b.pvr", argc is 4 and arg stops at 2, which leaves exactly the two paths.
    if (argc - arg != 2)
    {
        std::fprintf(stderr, "usage: %s [--mipmaps] [--srgb] [--cube] <input> <out.pvr>\n", argv[0]);
        return 2;
    }
    QV::PVR::Image image;
    std::string error;
    if (!(cube ? QV::PVR::CubeFromPNGFolder(argv[arg], image, error) : QV::PVR::FromPNG(argv[arg], image, error)))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Set before BuildMipChain and Write, so both receive the image with its final flag.
    image.sRGB = sRGB;
    if (mipmaps)
        QV::PVR::BuildMipChain(image);
    const std::string bytes = QV::PVR::Write(image);
    std::FILE* out = std::fopen(argv[arg + 1], "wb");
    // The order matters: a null out ends the test before fwrite could use it. The fclose result
    // counts too, since buffered bytes may reach the disk only then.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", argv[arg + 1]);
        return 1;
    }
    return 0;
}
