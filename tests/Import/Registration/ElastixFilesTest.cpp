// The reading of what the registration program leaves behind, from real files made in the test: its transform
// files (accepted only as a translation of three finite numbers) and its result images (MetaImage headers whose
// data file must sit beside them and hold exactly the announced voxels); and the round trip of the images we hand
// over.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Import/Registration/ElastixFiles.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

// Binary mode stores the bytes exactly as given, so the line ends and raw voxels of the cases
// reach the reader unchanged. Truncation matters because the loops below write case after case to
// one name. The stream closes on return, so the file is complete before it is read.
void WriteElastixTestFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(ElastixFilesTest, OnlyATranslationOfThreeFiniteNumbersIsTakenFromATransformFile)
{
    // The shift counts only where accepted is true; refused rows leave it empty and are checked
    // against the starting value instead.
    struct TransformCase
    {
        const char* text;
        bool accepted;
        glm::vec3 shift;
    };
    // The two accepted rows show that the order of the entries is free, that NumberOfParameters
    // may be absent and that CRLF line ends are fine. The affine row carries three numbers, so
    // only the transform's name can refuse it. 1e999 is well-formed but beyond the range of a
    // double, so it is no finite number.
    const TransformCase cases[] = {
        {"// found\n(Transform \"TranslationTransform\")\n(NumberOfParameters 3)\n"
         "(TransformParameters 1.5 -2 3e-1)\n(Size 32 32 32)\n(Origin 0.0 0.0 0.0)\n",
         true, {1.5f, -2.0f, 0.3f}},
        {"(TransformParameters 1 2 3)\r\n(Transform \"TranslationTransform\")\r\n", true, {1.0f, 2.0f, 3.0f}},
        {"(Transform \"AffineTransform\")\n(TransformParameters 1 0 0)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 2)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 2 3 4)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(NumberOfParameters 6)\n(TransformParameters 1 2 3)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 nan 3)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 1e999 3)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 2x 3)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(TransformParameters 1 2 3\n)\n", false, {}},
        {"(Transform \"TranslationTransform)\n(TransformParameters 1 2 3)\n", false, {}},
        {"(Transform \"TranslationTransform\")\n(Transform \"TranslationTransform\")\n(TransformParameters 1 2 3)\n",
         false, {}},
        {"Transform TranslationTransform\n", false, {}},
        {"", false, {}},
    };
    TestSupport::ScratchFolder folder("ts-elastix-files");
    for (const TransformCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string path = folder / "TransformParameters.0.txt";
        WriteElastixTestFile(path, c.text);
        // No row holds -7, so a reader that stored even one component before refusing would show
        // up in the comparison below.
        glm::vec3 shift(-7.0f);
        std::string error;
        ASSERT_EQ(ReadElastixTranslation(path, shift, error), c.accepted) << error;
        if (c.accepted)
            EXPECT_LT(glm::length(shift - c.shift), 1e-6f);
        else
        {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(shift, glm::vec3(-7.0f)) << "a refused file changes nothing";
        }
    }
    // A file past the size cap is not read.
    const std::string huge = folder / "huge.txt";
    // The text in front is a valid translation; the padding alone equals the limit, so the file
    // exceeds it by the length of that text.
    WriteElastixTestFile(huge, "(Transform \"TranslationTransform\")\n(TransformParameters 1 2 3)\n" +
                                   std::string(k_elastixTextLimit, ' '));
    glm::vec3 shift(0.0f);
    std::string error;
    EXPECT_FALSE(ReadElastixTranslation(huge, shift, error));
    EXPECT_FALSE(ReadElastixTranslation(folder / "missing.txt", shift, error));
}

TEST(ElastixFilesTest, AResultImageIsReadOnlyFromBesideItsHeaderAndWhole)
{
    TestSupport::ScratchFolder folder("ts-elastix-image");
    // An output stream does not create folders, so this one must exist before the data file is
    // written into it.
    fs::create_directory(folder.Path() / "inner");
    const std::vector<float> values = {0.5f, -1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    // The six floats become 24 bytes in the machine's own byte order.
    const std::string floats(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    WriteElastixTestFile(folder / "data.raw", floats);
    // 20 bytes hold five of the six floats, one voxel fewer than a 3 x 2 x 1 header announces.
    WriteElastixTestFile(folder / "short.raw", floats.substr(0, 20));
    // The file really exists and is whole, so the inner/data.raw case is refused for its location
    // and not for a missing file.
    WriteElastixTestFile((folder.Path() / "inner" / "data.raw").string(), floats);
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the first byte. Read as little-endian 16-bit numbers, the pairs are 1, -1 and 16.
    const std::string shorts("\x01\x00\xff\xff\x10\x00", 6);
    WriteElastixTestFile(folder / "shorts.raw", shorts);
    const std::string head = "ObjectType = Image\nNDims = 3\n";
    struct ImageCase
    {
        std::string header;
        bool accepted;
    };
    // The data size must match both ways: 3 x 1 x 1 floats need 12 bytes and are refused on the
    // 24-byte file, just as the short file is refused for six voxels. 65536 cubed is 2^48 voxels,
    // a product that would wrap to 0 in 32 bits. Spacing may be left out, as the second row does,
    // but a zero spacing is refused.
    const ImageCase cases[] = {
        {head + "DimSize = 3 2 1\nElementSpacing = 0.5 2 1\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", true},
        {head + "DimSize = 3 1 1\nElementType = MET_SHORT\nElementDataFile = shorts.raw\n", true},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementDataFile = ../data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementDataFile = inner/data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementDataFile = " + (folder / "data.raw") + "\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementDataFile = short.raw\n", false},
        {head + "DimSize = 3 1 1\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nCompressedData = True\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementByteOrderMSB = True\nElementDataFile = data.raw\n",
         false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\nElementNumberOfChannels = 2\nElementDataFile = data.raw\n",
         false},
        {head + "DimSize = 3 2 1\nElementType = MET_LONG_LONG\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 0\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 -1\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 65536 65536 65536\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {"NDims = 2\nDimSize = 3 2\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementSpacing = 0 1 1\nElementType = MET_FLOAT\nElementDataFile = data.raw\n", false},
        {head + "DimSize = 3 2 1\nElementType = MET_FLOAT\n", false},
    };
    for (const ImageCase& c : cases)
    {
        SCOPED_TRACE(c.header);
        const fs::path header = folder.Path() / "result.0.mhd";
        WriteElastixTestFile(header.string(), c.header);
        RegistrationVolume volume;
        // No header announces 9 voxels along an axis, so a size stored before the refusal would be
        // noticed.
        volume.size = glm::ivec3(9);
        std::string error;
        // An expected size of zero sets no expectation: the accepted rows have different sizes and
        // both pass with it.
        ASSERT_EQ(ReadMetaImage(header, glm::ivec3(0), volume, error), c.accepted) << error;
        if (!c.accepted)
        {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(volume.size, glm::ivec3(9)) << "a refused image changes nothing";
        }
    }

    // The accepted ones, value for value; and an image of another size than the one expected is refused.
    const fs::path header = folder.Path() / "result.0.mhd";
    // The loop left the header of its last, refused case in this file, so the first case has to be
    // written again.
    WriteElastixTestFile(header.string(), cases[0].header);
    RegistrationVolume volume;
    std::string error;
    ASSERT_TRUE(ReadMetaImage(header, glm::ivec3(3, 2, 1), volume, error)) << error;
    EXPECT_EQ(volume.voxels, values);
    EXPECT_EQ(volume.spacing, glm::vec3(0.5f, 2.0f, 1.0f));
    // 2 x 3 x 1 has the same six voxels as 3 x 2 x 1, so the refusal must come from comparing the
    // axes, not the total.
    EXPECT_FALSE(ReadMetaImage(header, glm::ivec3(2, 3, 1), volume, error));
    WriteElastixTestFile(header.string(), cases[1].header);
    ASSERT_TRUE(ReadMetaImage(header, glm::ivec3(0), volume, error)) << error;
    // The shorts arrive as floats with their sign kept, and the three values replace the six that
    // the volume held from the earlier read.
    EXPECT_EQ(volume.voxels, (std::vector<float>{1.0f, -1.0f, 16.0f}));
}

TEST(ElastixFilesTest, TheVolumesWeHandOverReadBackAsWritten)
{
    TestSupport::ScratchFolder folder("ts-elastix-roundtrip");
    RegistrationVolume written;
    // 4 x 3 x 2 makes the 24 voxels filled in below, and three different sides would expose
    // swapped axes.
    written.size = glm::ivec3(4, 3, 2);
    written.spacing = glm::vec3(0.25f, 1.0f, 3.5f);
    // The values run from -7 to 21.75 in steps of 1.25, all exact in a float, so the round trip
    // can be compared for equality without a tolerance.
    for (int i = 0; i < 24; ++i)
        written.voxels.push_back(float(i) * 1.25f - 7.0f);
    std::string error;
    const fs::path header = folder.Path() / "fixed.mhd";
    ASSERT_TRUE(WriteMetaImage(header, written, error)) << error;
    RegistrationVolume read;
    ASSERT_TRUE(ReadMetaImage(header, written.size, read, error)) << error;
    EXPECT_EQ(read.voxels, written.voxels);
    EXPECT_EQ(read.spacing, written.spacing);
    // The parameters we hand over parse with our own reader and ask for what the reading side expects.
    ElastixParameters parameters;
    ASSERT_TRUE(ParseElastixParameters(ElastixTranslationParameters(), parameters, error)) << error;
    // This is the transform name that ReadElastixTranslation insists on; another one here would
    // make it refuse the transform files.
    EXPECT_EQ(parameters["Transform"], std::vector<std::string>{"TranslationTransform"});
    EXPECT_EQ(parameters["ResultImageFormat"], std::vector<std::string>{"mhd"});
    // ReadMetaImage refuses a header with CompressedData = True, so the results have to be
    // requested uncompressed.
    EXPECT_EQ(parameters["CompressResultImage"], std::vector<std::string>{"false"});
}
} // namespace
