// What the narration panels take from a presentation file, before anything reaches GL: a narration's thumbnail
// (a stored raster, top row first) comes back as stored or not at all, with a log line naming the
// narration when the file is damaged or asks for more than a small picture; and a click on narration i's panel
// starts the presentation at that narration's place in the play order.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Studio/Preview.h"
#include "Support/LogCapture.h"

namespace NarrationPreviewTestLocal
{
QV::FileHandle MemoryHandle(const std::vector<char>& bytes)
{
    QV::FileHandle file(new MemoryFileAppenable(), {});
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    file.Seek(0);
    return file;
}

// A stored raster's bytes; rows top first, row y filled with y + 1.
std::vector<char> StoredRaster(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            std::memset(raster.GetScanLinePtr(y, z), y + 1, raster.GetScanLineSize());
    QV::FileHandle file(new MemoryFileAppenable(), {});
    {
        QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, raster);
    }
    std::vector<char> bytes(file.GetSize());
    file.Seek(0);
    file.Read(bytes.data(), bytes.size());
    return bytes;
}

// Only the raster's header: type, width, height, depth.
std::vector<char> Header(int32_t type, int32_t width, int32_t height, int32_t depth)
{
    const int32_t fields[4] = {type, width, height, depth};
    return std::vector<char>(reinterpret_cast<const char*>(fields), reinterpret_cast<const char*>(fields) + 16);
}

TEST(NarrationPreviewTest, ThumbnailsComeBackAsStoredOrNotAtAll)
{
    std::vector<char> truncated = StoredRaster(Raster::RGB8, {160, 90, 1});
    truncated.resize(truncated.size() / 2);
    std::vector<char> tooLarge = Header(Raster::RGB8, NarrationPreview::k_maxThumbnailSide + 1, 10, 1);
    tooLarge.resize(tooLarge.size() + 64, '\0');
    struct Case
    {
        const char* name;
        bool present;
        std::vector<char> bytes;
        bool shown;
        const char* logged;  // a part of the log line, or empty for none
    };
    const Case cases[] = {
        {"no file", false, {}, false, ""},
        {"an empty file", true, {}, false, ""},
        {"a 160 x 90 picture", true, StoredRaster(Raster::RGB8, {160, 90, 1}), true, ""},
        {"the largest side taken", true, StoredRaster(Raster::R8, {NarrationPreview::k_maxThumbnailSide, 2, 1}),
         true, ""},
        {"one side too large", true, tooLarge, false, "2049 x 10 x 1 pixels, more than 2048 a side"},
        {"two planes", true, StoredRaster(Raster::R8, {4, 4, 2}), false, "4 x 4 x 2 pixels"},
        {"half its pixels", true, truncated, false, "The thumbnail of narration n is damaged"},
        {"an unknown type", true, Header(40, 2, 2, 1), false, "The thumbnail of narration n is damaged"},
        {"a negative size", true, Header(Raster::R8, -2, 2, 1), false, "The thumbnail of narration n is damaged"},
        {"shorter than a header", true, std::vector<char>{'\1', '\0'}, false, "damaged"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PresentationFile::Narration narration;
        narration.narrationName = "n";
        if (c.present)
            narration.narrationThumbnail = MemoryHandle(c.bytes);
        TestSupport::LogCapture log;
        const Raster thumbnail = NarrationPreview::Thumbnail(narration);
        EXPECT_EQ(thumbnail.Valid(), c.shown);
        if (*c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text(), "");
        }
        if (c.present)
        {
            EXPECT_EQ(narration.narrationThumbnail.Tell(), 0u) << "the file is left where the next reader starts";
        }
        if (!thumbnail.Valid())
            continue;
        // The stored top row (filled with 1) stays first: the arc shows a texture's first row on top.
        const int height = thumbnail.GetSize().y;
        EXPECT_EQ(thumbnail.GetScanLinePtr(0, 0)[0], 1);
        EXPECT_EQ(thumbnail.GetScanLinePtr(height - 1, 0)[0], height);
    }
}

TEST(NarrationPreviewTest, APanelStartsThePresentationAtItsNarrationsPlaceInTheOrder)
{
    using Item = PresentationFile::PresentationItemType;
    const Item N = PresentationFile::NarrationItem, M = PresentationFile::LearningModuleItem;
    struct Case
    {
        uint16_t version;
        std::vector<Item> order;
        std::vector<int> positions;  // of narrations 0, 1, ...
    };
    const Case cases[] = {
        {2, {}, {0, 1, 2}},                      // no order: the narrations in sequence
        {3, {N, M, N, N}, {0, 2, 3}},
        {5, {M, M, N}, {2}},
        {5, {N, N}, {0, 1, 2}},                  // a narration the order leaves out keeps its index
        {0x8005, {M, N}, {1}},                   // the enciphered bit is not a version
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        PresentationFile presentation;
        presentation.header.formatVersion = c.version;
        presentation.presentationOrder = c.order;
        for (size_t i = 0; i < c.positions.size(); ++i)
            EXPECT_EQ(NarrationPreview::StartPosition(presentation, int(i)), c.positions[i]) << i;
    }
}
} // namespace NarrationPreviewTestLocal
