// The slide pictures' reading and placing, apart from the manager so that the reader can be fuzzed alone.

#include <algorithm>

#include "Import/Readers/PNG/PNGReader.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

SupplementalFileManager::Placement SupplementalFileManager::PlaceOnCanvas(int width, int height)
{
    Placement placement;
    if (width <= 0 || height <= 0)
        return placement;
    if (float(width) / float(height) >= 1.5f)
    {
        placement.canvasWidth = width;
        placement.canvasHeight = int(float(width) * 0.6666667f);
    }
    else
    {
        placement.canvasWidth = int(float(height) * 1.5f);
        placement.canvasHeight = height;
    }
    // A float's rounding can leave the canvas a pixel short of the picture: it never crops.
    placement.canvasWidth = std::max(placement.canvasWidth, width);
    placement.canvasHeight = std::max(placement.canvasHeight, height);
    placement.x = (placement.canvasWidth - width) / 2;
    placement.y = int(float(placement.canvasHeight - height) * 0.5f);
    return placement;
}

Raster SupplementalFileManager::OnCanvas(const Raster& picture)
{
    const glm::ivec3 size = picture.GetSize();
    if (!picture.Valid() || size.x <= 0 || size.y <= 0)
        return Raster();
    const Placement placement = PlaceOnCanvas(size.x, size.y);
    Raster canvas =
        Raster::ConstructEmpty(picture.GetDataType(), glm::ivec3(placement.canvasWidth, placement.canvasHeight, 1));
    canvas.Place(picture, glm::ivec3(placement.x, placement.y, 0));
    return canvas;
}

Raster SupplementalFileManager::ReadPicture(const fs::path& path)
{
    const PNGReader::Description header = PNGReader::ReadPNGHeader(path.string());
    if (!header.valid)
    {
        TS_PRINT_LOCATED(2, "The slide %s is not a readable PNG picture: %s", path.string().c_str(),
                         header.error.c_str());
        return Raster();
    }
    // The canvas a picture is shown on is what gets allocated: a long strip's canvas is far larger than it.
    const bool sides = header.width > 0 && header.height > 0 && header.width <= uint32_t(k_maxPictureSide) &&
                       header.height <= uint32_t(k_maxPictureSide);
    const Placement canvas = sides ? PlaceOnCanvas(int(header.width), int(header.height)) : Placement();
    if (!sides || int64_t(canvas.canvasWidth) * int64_t(canvas.canvasHeight) > k_maxPicturePixels)
    {
        TS_PRINT_LOCATED(2,
                         "The slide %s is %u x %u pixels, more than %d a side or %lld in all on its 3:2 canvas: "
                         "it is not shown",
                         path.string().c_str(), header.width, header.height, k_maxPictureSide,
                         static_cast<long long>(k_maxPicturePixels));
        return Raster();
    }
    PNGReader reader;
    if (!reader.OpenFiles({path.string()}))
        return Raster();
    const glm::tvec3<int> size = reader.GetSize();
    Raster plane = reader.ReadBlock(glm::tvec3<int>(0), glm::tvec3<int>(size.x, size.y, 1), 0);
    if (!plane.Valid())
        return Raster();
    // The file's rows run top down; the engine's pictures start at the bottom.
    return plane.MirrorY();
}
