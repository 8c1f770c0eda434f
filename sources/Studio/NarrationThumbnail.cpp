// The parts of the narration panels that read presentation files and need no GL: the thumbnail reader (with
// its own fuzz target) and the narration's place in the play order.

#include <cstdint>

#include "Framework/QVAssert.h"
#include "Studio/Preview.h"

Raster NarrationPreview::Thumbnail(const PresentationFile::Narration& narration)
{
    const QV::FileHandle& file = narration.narrationThumbnail;
    if (!file.Valid() || file.GetSize() == 0)
        return Raster();
    // The raster's own header (type, width, height, depth) is looked at before its pixels are read.
    int32_t header[4] = {};
    file.Seek(0);
    size_t delivered = 0;
    const bool whole = file.Read(reinterpret_cast<char*>(header), sizeof header, &delivered) &&
                       delivered == sizeof header;
    file.Seek(0);
    if (whole)
    {
        const int32_t width = header[1], height = header[2], depth = header[3];
        if (width > k_maxThumbnailSide || height > k_maxThumbnailSide || depth > 1)
        {
            TS_PRINT_LOCATED(2,
                             "The thumbnail of narration %s is %d x %d x %d pixels, more than %d a side or more than "
                             "one plane: the default picture is shown",
                             narration.narrationName.c_str(), int(width), int(height), int(depth),
                             k_maxThumbnailSide);
            return Raster();
        }
    }
    // A short or otherwise damaged raster is refused (and logged) by the raster's reader.
    Raster thumbnail = narration.GetRaster();
    if (!thumbnail.Valid())
        return Raster();
    const glm::ivec3 size = thumbnail.GetSize();
    if (size.x <= 0 || size.y <= 0 || size.z != 1)
    {
        TS_PRINT_LOCATED(2, "The thumbnail of narration %s is %d x %d x %d pixels, not a picture: the default "
                            "picture is shown",
                         narration.narrationName.c_str(), size.x, size.y, size.z);
        return Raster();
    }
    // Stored top row first (the narration player mirrors the captured frame), which is the order the arc's panels
    // show a texture in: its first row at the panel's top edge.
    return thumbnail;
}

int NarrationPreview::StartPosition(const PresentationFile& presentation, int narration)
{
    if (presentation.header.GetVersion() < 3)
        return narration;
    int seen = 0;
    const std::vector<PresentationFile::PresentationItemType>& order = presentation.presentationOrder;
    for (size_t position = 0; position < order.size(); ++position)
        if (order[position] == PresentationFile::NarrationItem && seen++ == narration)
            return int(position);
    return narration;
}
