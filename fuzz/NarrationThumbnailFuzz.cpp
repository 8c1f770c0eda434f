// A narration's thumbnail as the narration panels read it from a presentation file: the stored raster (type,
// width, height, depth, the padded rows), refused before its pixels are read when it asks for more than a small
// picture. Whatever comes back is one plane within the side bound, its rows all there.

#include <cstddef>
#include <cstdint>

#include "Framework/QVFileHandle.h"
#include "Studio/Preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PresentationFile::Narration narration;
    narration.narrationName = "fuzz";
    QV::FileHandle file(new MemoryFileAppenable(), {});
    if (size > 0)
        file.Write(reinterpret_cast<const char*>(data), size);
    file.Seek(0);
    narration.narrationThumbnail = file;
    const Raster thumbnail = NarrationPreview::Thumbnail(narration);
    if (!thumbnail.Valid())
        return 0;
    const glm::ivec3 side = thumbnail.GetSize();
    if (side.x <= 0 || side.y <= 0 || side.z != 1 || side.x > NarrationPreview::k_maxThumbnailSide ||
        side.y > NarrationPreview::k_maxThumbnailSide)
        __builtin_trap();
    // Every row can be read whole: first and last byte of the top and bottom rows.
    const size_t row = thumbnail.GetScanLineSize();
    volatile uint8_t sum = 0;
    for (int y : {0, side.y - 1})
        sum = uint8_t(sum + thumbnail.GetScanLinePtr(y, 0)[0] + thumbnail.GetScanLinePtr(y, 0)[row - 1]);
    (void)sum;
    return 0;
}
