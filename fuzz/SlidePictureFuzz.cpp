// Slide pictures as the supplemental display reads them: the first byte picks the form, the rest is either the
// picture file's bytes (0) or a capture card record whose full picture is Base64 text (1). A picture that reads
// is placed on its 3:2 canvas.
//
// Beyond the sanitizers' checks: nothing larger than the slide limits is decoded, and a canvas holds the picture
// whole, in its type.
#include <cstdint>
#include <fstream>
#include <string>

#include "DataLibraries/Cards/CardRecord.h"
#include "FuzzScratchFolder.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "Framework/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzScratchFolder folder("SlidePictureFuzz");
    if (size == 0 || folder.Path().empty())
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
    {
        try
        {
            bytes = Base64Decode(CardRecord::FromBytes(bytes).m_imageDataFull);
        }
        catch (const std::exception&)
        {
            return 0;
        }
    }
    const boost::filesystem::path file = folder.Path() / "slide.png";
    {
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const Raster picture = SupplementalFileManager::ReadPicture(file);
    if (!picture.Valid())
        return 0;
    const glm::ivec3 s = picture.GetSize();
    if (s.x <= 0 || s.y <= 0 || s.x > SupplementalFileManager::k_maxPictureSide ||
        s.y > SupplementalFileManager::k_maxPictureSide ||
        s.y > SupplementalFileManager::k_maxPictureSide)
        __builtin_trap();
    const Raster canvas = SupplementalFileManager::OnCanvas(picture);
    const glm::ivec3 c = canvas.GetSize();
    if (int64_t(c.x) * c.y > SupplementalFileManager::k_maxPicturePixels)
        __builtin_trap();
    if (canvas.GetDataType() != picture.GetDataType() || c.x < s.x || c.y < s.y || c.z != 1)
        __builtin_trap();
    return 0;
}
