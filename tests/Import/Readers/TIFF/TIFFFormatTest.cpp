#include <gtest/gtest.h>

#include <fstream>

#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TIFF/TIFFFormat.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

using namespace TIFFTestFiles;

namespace
{
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TIFFFormat, TheProbeKnowsBothByteOrdersAndBigTIFF)
{
    TempFolder folder;
    const struct
    {
        const char* name;
        std::string bytes;
        bool tiff;
    } cases[] = {
        {"little.tif", std::string("II*\0rest", 8), true},
        {"big.tif", std::string("MM\0*rest", 8), true},
        {"bigtiff-little.tif", std::string("II+\0rest", 8), true},
        {"bigtiff-big.tif", std::string("MM\0+rest", 8), true},
        {"mixed.tif", std::string("IM*\0rest", 8), false},
        {"wrong-version.tif", std::string("II\x2a\x01", 4), false},
        {"short.tif", std::string("II*", 3), false},
        {"empty.tif", std::string(), false},
        {"text.tif", "hello, world", false},
    };
    for (const auto& c : cases)
    {
        WriteBytes(folder / c.name, c.bytes);
        EXPECT_EQ(LooksLikeTIFF(folder / c.name), c.tiff) << c.name;
    }
    EXPECT_FALSE(LooksLikeTIFF(folder / "missing.tif"));
    EXPECT_FALSE(LooksLikeTIFF(folder.Path().string()));
    Layout layout;
    WriteTIFF(folder / "real.tif", layout);
    EXPECT_TRUE(LooksLikeTIFF(folder / "real.tif"));
}

TEST(TIFFFormat, TheRegistryOpensTIFFListsAndNeverThrows)
{
    const ReaderRegistry& registry = ReaderRegistry::Get();
    const ReaderFormat* tiff = registry.Find(InputFileType::TIFF);
    ASSERT_NE(tiff, nullptr);
    EXPECT_TRUE(tiff->Supported());
    EXPECT_EQ(registry.FindForFileName("IMG_0001.TIF", false), tiff);
    EXPECT_EQ(registry.FindForFileName("a.b.tiff", false), tiff);
    EXPECT_EQ(registry.FindForFileName("a.tif", true), tiff);

    TempFolder folder;
    Layout layout;
    layout.pages = 1;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
    {
        paths.push_back(folder / ("p" + std::to_string(i) + ".tif"));
        WriteTIFF(paths.back(), layout);
    }
    DataProvider planes = registry.Open(InputFileType::TIFF, paths, false);
    ASSERT_TRUE(planes.Valid());
    EXPECT_EQ(planes.GetSize(), glm::ivec3(5, 4, 4));
    DataProvider frames = registry.Open(InputFileType::TIFF, paths, true);
    ASSERT_TRUE(frames.Valid());
    EXPECT_EQ(frames.GetFrameCount(), 4);

    TestSupport::LogCapture log;
    EXPECT_FALSE(registry.Open(InputFileType::TIFF, {folder / "missing.tif"}, false).Valid());
    EXPECT_NE(log.Find("TIFFReader error: " + folder / "missing.tif"), std::string::npos) << log.Text();
    EXPECT_FALSE(registry.Open(InputFileType::TIFF, {}, false).Valid());
    EXPECT_FALSE(registry.Open(InputFileType::Invalid, paths, false).Valid());
    // Formats whose readers are not built are known by name and refused as such.
    for (const ReaderFormat& format : registry.GetFormats())
        if (!format.Supported())
        {
            log.Clear();
            EXPECT_FALSE(registry.Open(format.type, paths, false).Valid());
            EXPECT_NE(log.Find(format.name + " input is not supported yet"), std::string::npos) << log.Text();
        }
}
}
