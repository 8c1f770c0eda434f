/*
 * Checks the bitmap reader against files built in memory: Make writes the bytes of a Layout,
 * Stream wraps them, ReadFromStream decodes them, and Expected recomputes each pixel from the same
 * Layout, so no reference images are kept. Good layouts run as parameterised cases, while refused
 * files come from a table that pairs a byte builder with a message. Reading by path goes through a
 * temporary folder, and the last test drives the accessors without a file. Messages are compared
 * word for word, so new wording in the reader has to be repeated here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "Import/Readers/BMP/BMPTestFiles.h"
#include "Import/Readers/BMP/EasyBMP.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"

// The test files of a folder are compiled together; this one keeps its names in a namespace of its own.
namespace EasyBMPTestLocal
{

using namespace BMPTestFiles;
using namespace ImageSequenceTest;

namespace
{
std::istringstream Stream(const std::vector<unsigned char>& bytes)
{
    // Built from the iterator range, so the many zero bytes of a bitmap stay in; a string made
    // from a plain char pointer would end at the first one.
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// The message of what `action` throws, with the exception's kind; empty when it does not throw.
std::string Thrown(const std::function<void()>& action, bool* invalidArgument = nullptr)
{
    // The two caught kinds lie on separate branches of the standard hierarchy (invalid_argument is
    // a logic_error), so the order of the handlers does not matter. An exception of another kind
    // passes through and fails the running test.
    try
    {
        action();
    }
    catch (const std::invalid_argument& e)
    {
        if (invalidArgument)
            *invalidArgument = true;
        return e.what();
    }
    catch (const std::runtime_error& e)
    {
        if (invalidArgument)
            *invalidArgument = false;
        return e.what();
    }
    // invalidArgument keeps its old value here, so callers preset it to the opposite of what they
    // expect; an action that does not throw then fails the check of the flag as well.
    return "";
}

// Starts from the default layout (13 x 6, 24 bits, uncompressed), so a case names just the fields
// that matter to it.
Layout With(const std::function<void(Layout&)>& change)
{
    Layout layout;
    change(layout);
    return layout;
}

// [SECTION] Pixel layouts

struct VariantCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits or underscores.
    const char* name;
    Layout layout;
};

// At 13 columns the rows below 32 bits end in padding: 24 bits need 39 bytes and are stored in 40,
// 1 bit needs 2 and is stored in 4. Width 1 at 8 bits has three padding bytes after each pixel,
// and width 2 at 24 bits stores 6 bytes in 8. A reader that skips the wrong number of bytes shifts
// the rows that follow.
const VariantCase k_variants[] = {
    {"bits1", With([](Layout& l) { l.bitCount = 1; })},
    {"bits4", With([](Layout& l) { l.bitCount = 4; })},
    {"bits8", With([](Layout& l) { l.bitCount = 8; })},
    {"bits8Width1", With([](Layout& l) { l.bitCount = 8; l.width = 1; })},
    // The colour table follows a longer information header.
    {"bits8HeaderV5", With([](Layout& l) { l.bitCount = 8; l.headerSize = 124; })},
    {"bits4HeaderV4", With([](Layout& l) { l.bitCount = 4; l.headerSize = 108; })},
    {"bits16", With([](Layout& l) { l.bitCount = 16; })},
    {"bits16Mask565", With([](Layout& l) { l.bitCount = 16; l.compression = 3; })},
    {"bits16Mask565HeaderV4", With([](Layout& l) { l.bitCount = 16; l.compression = 3; l.headerSize = 108; })},
    {"bits16Mask444", With([](Layout& l) { l.bitCount = 16; l.compression = 3; l.masks = {0x0F00, 0x00F0, 0x000F}; })},
    {"bits24", With([](Layout& l) { l.bitCount = 24; })},
    {"bits24HeaderV5", With([](Layout& l) { l.bitCount = 24; l.headerSize = 124; })},
    {"bits24Width2", With([](Layout& l) { l.bitCount = 24; l.width = 2; l.height = 3; })},
    {"bits32", With([](Layout& l) { l.bitCount = 32; })},
};

class EasyBMPVariants : public testing::TestWithParam<VariantCase>
{
};

TEST_P(EasyBMPVariants, EveryPixelIsDecodedTopRowFirst)
{
    const Layout& layout = GetParam().layout;
    auto stream = Stream(Make(layout));
    EasyBMP image;
    image.ReadFromStream(stream);
    // Fatal, because the loops below index by the layout's size and GetPixel throws outside the
    // image.
    ASSERT_EQ(image.GetWidth(), layout.width);
    ASSERT_EQ(image.GetHeight(), layout.height);
    EXPECT_EQ(image.GetBitDepth(), layout.bitCount);
    // None of these layouts sets topDown, so the files hold the bottom row first and y = 0 is
    // compared with the last row stored.
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x)
        {
            const BMPPixel& got = image.GetPixel(x, y);
            const Colour want = Expected(layout, x, y);
            ASSERT_EQ(got.blue, want.blue) << x << ", " << y;
            ASSERT_EQ(got.green, want.green) << x << ", " << y;
            ASSERT_EQ(got.red, want.red) << x << ", " << y;
            // Alpha comes from the fourth byte of a table entry or of a 32-bit pixel; 16 and 24
            // bits have none and give 0.
            ASSERT_EQ(got.alpha, want.alpha) << x << ", " << y;
        }
    if (layout.bitCount <= 8)
    {
        // The pixels alone do not cover an 8-bit table: at 13 x 6 the highest index is 12 * 7 + 5
        // * 13 = 149. Entry 255 shows that the table was read to its end.
        const int last = (1 << layout.bitCount) - 1;
        EXPECT_EQ(image.GetColor(last).red, TableEntry(layout, unsigned(last)).red);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EasyBMPVariants, testing::ValuesIn(k_variants),
                         [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

TEST(EasyBMP, SixteenBitMasksKeepTheirTopFiveBits)
{
    // 5-6-5: green loses its lowest bit; 5-5-5: the top bit is not read.
    Layout layout = With([](Layout& l) { l.bitCount = 16; l.compression = 3; l.width = 1; l.height = 1; });
    auto bytes = Make(layout);
    // A row of one 16-bit pixel is padded to four bytes, so the pixel is the first two of the
    // file's last four bytes.
    bytes[bytes.size() - 4] = 0xFF; // pixel 0xFFFF
    bytes[bytes.size() - 3] = 0xFF;
    auto stream = Stream(bytes);
    EasyBMP image;
    image.ReadFromStream(stream);
    // Each component ends as five bits times 8, so the maximum is 31 * 8 = 248, not 255. Green has
    // six bits and is shifted by 6 to leave five: 0x07E0 >> 6 = 31.
    EXPECT_EQ(image.GetPixel(0, 0).red, 248);
    EXPECT_EQ(image.GetPixel(0, 0).green, 248);
    EXPECT_EQ(image.GetPixel(0, 0).blue, 248);
}

// [SECTION] Refused files

struct BadFileCase
{
    const char* name;
    std::function<std::vector<unsigned char>()> bytes;
    std::string message;
    // The object is 1 x 1 at 1 bit afterwards.
    bool resets = false;
};

// keep counts bytes from the start of the file; the minimum stops resize from lengthening a
// shorter file with zeros.
std::vector<unsigned char> Cut(const Layout& layout, size_t keep)
{
    auto bytes = Make(layout);
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// Zero and negative sizes share one message, which a top-down file also gets because its height is
// stored negative. pixelsCut takes away a single byte, and that byte is row padding (39 bytes of
// pixels in 40), yet it already counts as too little data.
const std::vector<BadFileCase>& BadFiles()
{
    // Bytes are patched by file offset, low byte first: 10 to 13 hold the pixel offset, 18 to 21
    // the width, 22 to 25 the height, 28 the bit count. So b[12] = 0x10 adds 1048576 to the offset
    // 54, far past the default file's 294 bytes, and 0x30, 0x75 at 22 mean 30000 rows. The cuts
    // end inside a part: 54 + 100 keeps 100 of the 1024 table bytes, and 58 keeps one of the three
    // masks.
    static const std::vector<BadFileCase> s_cases = {
        {"notBM", [] { auto b = Make(Layout()); b[0] = 'X'; return b; },
         "EasyBMP::ReadFromStream: not a Windows BMP file"},
        {"empty", [] { return std::vector<unsigned char>(); }, "EasyBMP::ReadFromStream: file is corrupted"},
        {"headerCut", [] { return Cut(Layout(), 30); }, "EasyBMP::ReadFromStream: file is corrupted"},
        {"rle8", [] { return Make(With([](Layout& l) { l.bitCount = 8; l.compression = 1; })); },
         "EasyBMP::ReadFromStream: file is (RLE) compressed. EasyBMP does not support compression.", true},
        {"rle4", [] { return Make(With([](Layout& l) { l.bitCount = 4; l.compression = 2; })); },
         "EasyBMP::ReadFromStream: file is (RLE) compressed. EasyBMP does not support compression.", true},
        {"jpegCompressed", [] { return Make(With([](Layout& l) { l.compression = 4; })); },
         "EasyBMP::ReadFromStream: file is an unsupported format.(bmih.biCompression = 4). The file may be an old "
         "OS2 bitmap or corrupted.", true},
        {"hugeCompression", [] { return Make(With([](Layout& l) { l.compression = 0xFFFFFFFF; })); },
         "EasyBMP::ReadFromStream: file is an unsupported format.(bmih.biCompression = 4294967295). The file may "
         "be an old OS2 bitmap or corrupted.", true},
        {"bitFields32", [] { return Make(With([](Layout& l) { l.bitCount = 32; l.compression = 3; })); },
         "EasyBMP::ReadFromStream: file uses bit fields and is not a 16-bit file. This is not supported.", true},
        {"bits2", [] { auto b = Make(Layout()); b[28] = 2; return b; },
         "EasyBMP::ReadFromStream: unrecognized bit depth.", true},
        {"widthZero", [] { return Make(With([](Layout& l) { l.width = 0; })); },
         "EasyBMP::ReadFromStream: negative width or height parameter."},
        {"topDown", [] { return Make(With([](Layout& l) { l.topDown = true; })); },
         "EasyBMP::ReadFromStream: negative width or height parameter."},
        {"tableShort", [] { return Make(With([](Layout& l) { l.bitCount = 8; l.tableEntries = 16; })); },
         "EasyBMP::ReadFromStream: color table under-specified"},
        {"tableBeforeHeaderEnd", [] { auto b = Make(With([](Layout& l) { l.bitCount = 1; })); b[10] = 20; return b; },
         "EasyBMP::ReadFromStream: color table under-specified"},
        {"tableCut", [] { return Cut(With([](Layout& l) { l.bitCount = 8; }), 54 + 100); },
         "EasyBMP::ReadFromStream: file is corrupted"},
        {"masksCut", [] { return Cut(With([](Layout& l) { l.bitCount = 16; l.compression = 3; }), 58); },
         "EasyBMP::ReadFromStream: file is corrupted"},
        {"pixelsCut", [] { auto b = Make(Layout()); b.resize(b.size() - 1); return b; },
         "EasyBMP::ReadFromStream: could not read enough pixel data."},
        {"offsetPastEnd", [] { auto b = Make(Layout()); b[12] = 0x10; return b; },
         "EasyBMP::ReadFromStream: could not read proper amount of data."},
        // Sizes the file cannot hold are refused before the image is allocated.
        {"heightBeyondFile", [] { auto b = Make(Layout()); b[22] = 0x30; b[23] = 0x75; return b; },
         "EasyBMP::ReadFromStream: could not read enough pixel data."},
        {"tooManyPixels",
         [] {
             auto b = Make(With([](Layout& l) { l.width = 1; l.height = 1; }));
             b[20] = b[24] = 0x10; // 1048576 x 1048576
             // The low bytes still hold the 1 that Make wrote; left in, they would give 1048577.
             b[18] = b[22] = 0;
             return b;
         },
         "EasyBMP::ReadFromStream: an image of 1048576 x 1048576 pixels is too large."},
    };
    return s_cases;
}

TEST(EasyBMP, EveryRefusedHeaderThrowsItsMessage)
{
    for (const BadFileCase& c : BadFiles())
    {
        SCOPED_TRACE(c.name);
        // A new object for each case, so the state left by one refusal cannot influence the next.
        EasyBMP image;
        auto stream = Stream(c.bytes());
        bool invalidArgument = true;
        EXPECT_EQ(Thrown([&] { image.ReadFromStream(stream); }, &invalidArgument), c.message);
        EXPECT_FALSE(invalidArgument);
        // Where resets is false the size is just not checked; the case does not claim that the
        // image kept its state.
        if (c.resets)
        {
            EXPECT_EQ(image.GetWidth(), 1);
            EXPECT_EQ(image.GetHeight(), 1);
            EXPECT_EQ(image.GetBitDepth(), 1);
        }
    }
}

TEST(EasyBMP, ReadFromFileNestsTheCauseAndResetsTheImage)
{
    TempFolder folder;
    const std::string good = folder / "good.bmp";
    WriteBytes(good, Make(Layout()));
    const std::string rle = folder / "rle.bmp";
    WriteBytes(rle, Make(With([](Layout& l) { l.bitCount = 8; l.compression = 1; })));
    const std::string missing = folder / "missing.bmp";

    for (const auto& [path, cause] : std::vector<std::pair<std::string, std::string>>{
             {rle, "EasyBMP::ReadFromStream: file is (RLE) compressed. EasyBMP does not support compression."},
             {missing, "EasyBMP::ReadFromFile: cannot open file " + missing + " for input."}})
    {
        EasyBMP image;
        // A good file first, so that the image is 13 x 6 at 24 bits and the reset becomes visible;
        // a new object is 1 x 1 already.
        image.ReadFromFile(good);
        ASSERT_EQ(image.GetWidth(), 13);
        try
        {
            image.ReadFromFile(path);
            ADD_FAILURE() << path << " was read";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "EasyBMP::ReadFromFile: failed to read file '" + path + "'");
            try
            {
                // Returns normally when e carries no nested exception, which the next line reports
                // as a failure.
                std::rethrow_if_nested(e);
                ADD_FAILURE() << "no nested cause";
            }
            catch (const std::runtime_error& nested)
            {
                EXPECT_EQ(std::string(nested.what()), cause);
            }
        }
        EXPECT_EQ(image.GetWidth(), 1);
        EXPECT_EQ(image.GetHeight(), 1);
        // The reset leaves 1 bit, unlike a newly constructed image, which has 24.
        EXPECT_EQ(image.GetBitDepth(), 1);
    }
}

// [SECTION] Pixel array and colour table

TEST(EasyBMP, AccessorsRefuseWhatTheImageDoesNotHave)
{
    EasyBMP image;
    EXPECT_EQ(image.GetWidth(), 1);
    EXPECT_EQ(image.GetBitDepth(), 24);
    EXPECT_EQ(image.GetPixel(0, 0).red, 255);
    EXPECT_EQ(image.GetPixel(0, 0).alpha, 0);

    struct Case
    {
        const char* name;
        std::function<void(EasyBMP&)> action;
        std::string message;
        bool invalidArgument;
    };
    // The allowed colour numbers follow the depth: 4 bits give 0 to 15, so 16 is the first one
    // refused.
    const Case cases[] = {
        {"pixelX", [](EasyBMP& i) { i.GetPixel(3, 0); }, "EasyBMP: attempted to access non-existent pixel", true},
        {"pixelY", [](EasyBMP& i) { i.SetPixel(0, -1, BMPPixel()); }, "EasyBMP: attempted to access non-existent pixel", true},
        {"size", [](EasyBMP& i) { i.SetSize(0, 4); }, "EasyBMP::SetSize: negative width or height", true},
        {"depth", [](EasyBMP& i) { i.SetBitDepth(3); }, "EasyBMP::SetBitDepth: unsupported bit depth 3", false},
        {"getColourNoTable", [](EasyBMP& i) { i.GetColor(0); },
         "EasyBMP::GetColor: image bit depth does not support having a color table.", false},
        {"setColourNoTable", [](EasyBMP& i) { i.SetColor(0, BMPPixel()); },
         "EasyBMP::SetColor: cannot change color table for a BMP object that lacks a color table.", false},
        {"getColourRange", [](EasyBMP& i) { i.SetBitDepth(4); i.GetColor(16); },
         "EasyBMP::GetColor: requested color number 16 is outside the allowed range [0,15].", false},
        {"setColourRange", [](EasyBMP& i) { i.SetBitDepth(1); i.SetColor(-1, BMPPixel()); },
         "EasyBMP::SetColor: requested color number -1 is outside the allowed range [0,1]. Ignoring request to set "
         "this color.", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Some actions change the depth before they fail, so each case gets its own image. At 3 x
        // 2 the columns are 0 to 2, which makes 3 the first one outside.
        EasyBMP target;
        target.SetSize(3, 2);
        bool invalidArgument = !c.invalidArgument;
        EXPECT_EQ(Thrown([&] { c.action(target); }, &invalidArgument), c.message);
        EXPECT_EQ(invalidArgument, c.invalidArgument);
    }

    image.SetSize(3, 2);
    image.SetPixel(2, 1, BMPPixel{1, 2, 3, 4});
    EXPECT_EQ(image.GetPixel(2, 1).red, 3);
    // Resizing drops the old pixels: (2, 1) exists in both sizes, yet it comes back white.
    image.SetSize(4, 4);
    EXPECT_EQ(image.GetPixel(2, 1).red, 255);
    // Needed before SetColor, which throws at 24 bits for want of a table; 8 bits allow 0 to 255,
    // so 200 is in range.
    image.SetBitDepth(8);
    image.SetColor(200, BMPPixel{9, 8, 7, 6});
    EXPECT_EQ(image.GetColor(200).green, 8);
}
}

} // namespace EasyBMPTestLocal
