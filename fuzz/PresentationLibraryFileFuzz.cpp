// The presentation library's own readers of stored text: the library file "presentationLibrary.json" (as a
// catalogue written by another installation may hold anything) and the cached thumbnails in it (Base64 of a
// PNG, decoded by stb_image).
//
// Input: the first byte chooses. Even: the rest is a library file; what parses must be written back to a
// text that parses to the same entries and folders, and every cached thumbnail decodes or gives an empty
// raster. Odd: the rest is the bytes of a picture, cached as the library caches it; a picture that decodes is
// RGB8 within the side limit, and encoding it again gives the same pixels back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "Framework/Base64.h"
#include "Framework/QVAssert.h"

namespace PresentationLibraryFileFuzzLocal
{
void Quiet(const char*, va_list) {}

bool SameEntries(const std::vector<PresentationLibrary::PresentationEntry>& a,
                 const std::vector<PresentationLibrary::PresentationEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].fileName != b[i].fileName || a[i].thumbnailString != b[i].thumbnailString ||
            a[i].parentPath != b[i].parentPath)
            return false;
    return true;
}

bool SamePixels(const Raster& a, const Raster& b)
{
    if (a.GetSize() != b.GetSize() || a.GetDataType() != b.GetDataType())
        return false;
    for (int y = 0; y < a.GetSize().y; ++y)
        if (std::memcmp(a.GetScanLinePtr(y, 0), b.GetScanLinePtr(y, 0), a.GetScanLineSize()) != 0)
            return false;
    return true;
}

void CheckPicture(const Raster& raster)
{
    if (!raster.Valid())
        return;
    const glm::ivec3 size = raster.GetSize();
    if (raster.GetDataType() != Raster::RGB8 || size.x <= 0 || size.y <= 0 || size.z != 1 ||
        size.x > PresentationLibrary::k_maxThumbnailSide || size.y > PresentationLibrary::k_maxThumbnailSide)
        __builtin_trap();
    if (!SamePixels(PresentationLibrary::DecodeThumbnail(PresentationLibrary::EncodeThumbnail(raster)), raster))
        __builtin_trap();
}
} // namespace PresentationLibraryFileFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace PresentationLibraryFileFuzzLocal;
    LoggingFunc = Quiet;
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 1)
    {
        const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(rest.data()), uint32_t(rest.size()));
        CheckPicture(PresentationLibrary::DecodeThumbnail(text));
        return 0;
    }
    std::vector<PresentationLibrary::PresentationEntry> entries;
    std::vector<boost::filesystem::path> folders;
    std::string error;
    if (!PresentationLibrary::Parse(rest, entries, folders, error))
        return 0;
    std::vector<PresentationLibrary::PresentationEntry> again;
    std::vector<boost::filesystem::path> againFolders;
    if (!PresentationLibrary::Parse(PresentationLibrary::Serialise(entries, folders), again, againFolders, error) ||
        !SameEntries(entries, again) || folders != againFolders)
        __builtin_trap();
    for (const PresentationLibrary::PresentationEntry& entry : entries)
    {
        CheckPicture(PresentationLibrary::DecodeThumbnail(entry.thumbnailString));
        (void)PresentationLibrary::IsPlainFolder(entry.parentPath);
    }
    return 0;
}
