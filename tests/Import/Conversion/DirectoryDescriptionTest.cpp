/*
 * Checks how one reference file leads to the ordered list of the files that belong with it, and
 * from there to a volume. The classification tests ask the registry which format a name gets. The
 * ordering tests write folders of small files, inspect a reference and compare the names, template
 * and keys that come back, and one test opens such a list and compares its voxels. The series
 * tests mix layouts under matching names and read the warnings from a captured log. The last tests
 * call the FileOrder functions directly, without files on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Conversion/FileOrder.h"
#include "Volumes/ReaderConformance.h"
#include "Import/Readers/BMP/BMPTestFiles.h"
#include "Import/Readers/TIFF/TIFFTestFiles.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

using namespace TIFFTestFiles;

namespace
{
// A folder of files whose names are given; each holds the same small single-page TIFF.
class Folder
{
public:
    // With one layout for the whole folder, no file drops out of a series for its size or sample
    // type, and the names alone decide the result.
    explicit Folder(const std::vector<std::string>& names)
    {
        Layout layout;
        layout.pages = 1;
        for (const std::string& name : names)
            WriteTIFF(m_folder / name, layout);
    }
    // Gives the full path of a name whether or not the file exists; tests also use it to add
    // entries to the folder or to name a missing one.
    std::string operator/(const std::string& name) const { return m_folder / name; }

private:
    TempFolder m_folder;
};

// Drops the folders and keeps the order, since the order is what most callers compare.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(std::filesystem::path(path).filename().string());
    return names;
}

// Inspects into the caller's description, so its type, template and keys can be checked after the
// returned names. A failed inspection gives an empty list.
std::vector<std::string> Inspect(const std::string& reference, DirectoryDescription& description,
                                 bool assumeDicom = false)
{
    description.InspectByReferenceFile(reference, assumeDicom);
    return Names(description.GetFileList());
}

// [SECTION] Classification

TEST(DirectoryDescriptionClassification, TheRegistryClaimsNamesByEndingInOrder)
{
    const ReaderRegistry& registry = ReaderRegistry::Get();
    // A name, whether DICOM is assumed, and the format that has to claim it. The same name can
    // change hands with the flag: e.vsi goes to VSI, or to DICOM when that is assumed, because
    // DICOM is ranked ahead of VSI. A name without an ending, such as IM0001, is DICOM either way.
    const struct
    {
        const char* name;
        bool assumeDicom;
        InputFileType type;
    } cases[] = {
        {"IMG_0001.TIF", false, InputFileType::TIFF},
        {"stack.tiff", false, InputFileType::TIFF},
        {"a.ims", false, InputFileType::Imaris},
        {"b.PNG", false, InputFileType::PNG},
        {"c.jpeg", false, InputFileType::JPEG},
        {"c.JPG", false, InputFileType::JPEG},
        {"d.dcm", false, InputFileType::DICOM},
        {"IM0001", false, InputFileType::DICOM},
        {"e.vsi", true, InputFileType::DICOM},
        {"e.vsi", false, InputFileType::VSI},
        {"f.png", true, InputFileType::PNG},
        {"f.tif", true, InputFileType::TIFF},
        {"g.oir", false, InputFileType::OIR},
        {"h.nd2", false, InputFileType::ND2},
        {"i.czi", false, InputFileType::CZI},
        {"j.lif", false, InputFileType::LIF},
        {"k.sldy", false, InputFileType::SLD},
        {".zattrs", false, InputFileType::ZARR},
        {"zarr.json", false, InputFileType::ZARR},
        {"l.bmp", false, InputFileType::BMP},
        {"volume.nii.gz", false, InputFileType::NIFTI},
        {"volume.NII", false, InputFileType::NIFTI},
        {"m.nhdr", false, InputFileType::NRRD},
        {"n.map", false, InputFileType::MRC},
        {"o.tcf", false, InputFileType::TCF},
        // Assuming DICOM, the formats ranked before it keep their names and those after it lose them.
        {"a.ims", true, InputFileType::Imaris},
        {"c.jpeg", true, InputFileType::JPEG},
        {"g.oir", true, InputFileType::DICOM},
        {"h.nd2", true, InputFileType::DICOM},
        {"l.bmp", true, InputFileType::DICOM},
        {"volume.nii.gz", true, InputFileType::DICOM},
        {"o.tcf", true, InputFileType::DICOM},
    };
    for (const auto& c : cases)
    {
        // The lookup goes by the name alone; none of these files exists.
        const ReaderFormat* format = registry.FindForFileName(c.name, c.assumeDicom);
        // Has to be an ASSERT, since the next line dereferences the pointer.
        ASSERT_NE(format, nullptr) << c.name;
        EXPECT_EQ(format->type, c.type) << c.name;
    }
    // Endings match in either case, as b.PNG shows, but the full name zarr.json does not. nii.gz
    // lacks the dot in front of nii, and in x.tif.bak the .tif is not at the end.
    for (const char* unknown : {"ZARR.JSON", "notes.txt", "archive.gz", "nii.gz", "x.tif.bak"})
        EXPECT_EQ(registry.FindForFileName(unknown, false), nullptr) << unknown;

    // The reader folders come in by rank: every format once, in this order of comparison.
    std::vector<InputFileType> order;
    for (const ReaderFormat& format : registry.GetFormats())
        order.push_back(format.type);
    using T = InputFileType;
    // Comparing the whole list catches a format that is absent, listed twice or out of rank. A new
    // format has to be entered here at its rank.
    EXPECT_EQ(order, (std::vector<T>{T::TIFF, T::Imaris, T::PNG, T::JPEG, T::DICOM, T::VSI, T::OIR, T::ND2, T::CZI,
                                     T::LIF, T::SLD, T::ZARR, T::BMP, T::NIFTI, T::NRRD, T::MRC, T::TCF}));
}

TEST(DirectoryDescriptionClassification, OneFileTypes)
{
    using FT = DirectoryDescription::FileType;
    for (const FT type : {FT::Imaris, FT::VSI, FT::OIR, FT::ND2, FT::CZI, FT::LIF, FT::SLD, FT::ZARR, FT::MRC, FT::TCF,
                          FT::NRRD})
        EXPECT_TRUE(DirectoryDescription::DoesFileTypeExpectOneFile(type)) << int(type);
    // FT(99) stands for a value outside the named types, which must give false like the others
    // here.
    for (const FT type : {FT::Invalid, FT::DICOM, FT::TIFF, FT::PNG, FT::JPEG, FT::BMP, FT::NIFTI, FT::Null, FT(99)})
        EXPECT_FALSE(DirectoryDescription::DoesFileTypeExpectOneFile(type)) << int(type);
}

TEST(DirectoryDescriptionClassification, FailuresLeaveTheTypeInvalidAndTheListEmpty)
{
    Folder folder({"img1.tif", "img2.tif"});
    std::ofstream(folder / "notes.txt") << "text";
    // The name claims TIFF, so this file gets past the lookup by name and is refused for its
    // content.
    std::ofstream(folder / "fake3.tif") << "not a TIFF";

    DirectoryDescription fresh;
    // Null means that nothing was inspected yet; a failed inspection gives Invalid instead.
    EXPECT_EQ(fresh.GetFileType(), DirectoryDescription::Null);
    EXPECT_TRUE(fresh.GetFileList().empty());

    for (const std::string& reference : {folder / "missing.tif", folder / "notes.txt", folder / "fake3.tif"})
    {
        // A new description for each reference, so that Invalid cannot be left over from the round
        // before.
        DirectoryDescription description;
        EXPECT_TRUE(Inspect(reference, description).empty()) << reference;
        EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid) << reference;
    }

    // A format without a reader yet is recognised and refused as such.
    for (const ReaderFormat& format : ReaderRegistry::Get().GetFormats())
        if (!format.Supported() && !format.endings.empty())
        {
            // The name is made from the format's own first ending, which is why formats without
            // endings are skipped. Once each format with endings has a reader, this loop checks
            // nothing.
            const std::string path = folder / ("volume" + format.endings.front());
            std::ofstream(path) << "data";
            DirectoryDescription description;
            EXPECT_TRUE(Inspect(path, description).empty()) << path;
            EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid) << path;
        }
}

// [SECTION] Key analysis and ordering

TEST(DirectoryDescriptionOrder, NumbersAreComparedByValue)
{
    // As text, img10 and img100 would come before img9. The last three names differ from the
    // reference in the text around the number or in the ending, so they are no part of its series.
    Folder folder({"img10.tif", "img9.tif", "img100.tif", "img1x.tif", "other9.tif", "img9.png"});
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "img10.tif", description), (std::vector<std::string>{"img9.tif", "img10.tif", "img100.tif"}));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
    EXPECT_EQ(description.GetTemplateString(), "img<0>.tif");
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(description.GetNumberOfKeyPositionsWithUniqueValues(), 1);
    // The reference comes back as a bare name, while the file list holds full paths.
    EXPECT_EQ(description.GetOnlyReferenceFile(), "img10.tif");
    const std::vector<std::string> paths = description.GetFileList();
    EXPECT_EQ(paths.front(), folder / "img9.tif");
}

TEST(DirectoryDescriptionOrder, OnlyRegularFilesAreListed)
{
    Folder folder({"s1.tif", "s2.tif", "s5.tif"});
    // A folder, a dangling link and a FIFO named like slices: none is an image, and the FIFO would block.
    std::filesystem::create_directory(folder / "s3.tif");
    // gone.tif is never created, so the link points nowhere.
    std::filesystem::create_symlink(folder / "gone.tif", folder / "s4.tif");
    // mkfifo returns 0 on success. The ASSERT stops the test if the FIFO could not be made, as the
    // checks below would then prove nothing about it.
    ASSERT_EQ(::mkfifo((folder / "s6.tif").c_str(), 0600), 0);
    // A link to a regular file is one; a link to a folder is not.
    std::filesystem::create_symlink(folder / "s1.tif", folder / "s7.tif");
    std::filesystem::create_directory_symlink(folder / "s3.tif", folder / "s8.tif");
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "s2.tif", description),
              (std::vector<std::string>{"s1.tif", "s2.tif", "s5.tif", "s7.tif"}));
    // Nor is any of them taken as the reference.
    for (const char* name : {"s3.tif", "s4.tif", "s6.tif", "s8.tif"})
    {
        SCOPED_TRACE(name);
        // The description still holds the four files found above, so the empty list also shows
        // that a failed inspection drops an earlier result.
        EXPECT_TRUE(Inspect(folder / name, description).empty());
        EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid);
    }
}

TEST(DirectoryDescriptionOrder, ConstantNumbersAreFoldedIntoTheTemplate)
{
    std::vector<std::string> names;
    for (int z = 1; z <= 12; ++z)
    {
        char name[32];
        // Zero-padded to four digits, so the text order of these names equals their numeric order
        // and the vector can serve as the expected list.
        std::snprintf(name, sizeof(name), "scan_t007_z%04d.tif", z);
        names.push_back(name);
    }
    std::vector<std::string> shuffled = names;
    // The files are created in an order other than the expected one. The fixed seed makes that
    // order the same in each run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    Folder folder(shuffled);
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "scan_t007_z0005.tif", description), names);
    // 007 is the same in the whole folder and becomes plain text, so the z number moves up to key
    // 0.
    EXPECT_EQ(description.GetTemplateString(), "scan_t007_z<0>.tif");
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(description.GetNumberOfKeyPositionsWithUniqueValues(), 1);
}

TEST(DirectoryDescriptionOrder, TheKeyPositionIsComparedFirst)
{
    // Sorting by x gives 1, 2, 3 and sorting by y gives x2, x3, x1, so the list shows which key
    // was compared first.
    Folder folder({"x1_y3.tif", "x2_y1.tif", "x3_y2.tif"});
    DirectoryDescription description;
    const std::vector<std::string> byY{"x2_y1.tif", "x3_y2.tif", "x1_y3.tif"};
    const std::vector<std::string> byX{"x1_y3.tif", "x2_y1.tif", "x3_y2.tif"};
    // Without a call to SetKeyPos the second varying number, y, leads.
    EXPECT_EQ(Inspect(folder / "x1_y3.tif", description), byY);
    EXPECT_EQ(description.GetTemplateString(), "x<0>_y<1>.tif");
    EXPECT_EQ(description.GetNumberOfKeyPositionsWithUniqueValues(), 2);
    description.SetKeyPos(0);
    EXPECT_EQ(Names(description.GetFileList()), byX);
    // Positions out of range act like the nearest valid one: -1 sorts as key 0 does, and 5 as key
    // 1, the last.
    description.SetKeyPos(-1);
    EXPECT_EQ(Names(description.GetFileList()), byX);
    description.SetKeyPos(5);
    EXPECT_EQ(Names(description.GetFileList()), byY);
}

TEST(DirectoryDescriptionOrder, TheChannelKeyIsTheNumberTheNamesMarkAsAChannels)
{
    struct Case
    {
        std::vector<std::string> names;
        // Index of the key in the template, counted from the left, or -1 if no number is marked as
        // a channel's. z000_C1.tif has the template z<0>_C<1>.tif, so its channel key is 1.
        int channelKey;
    };
    // The markers covered are c, ch, Channel and w, in either case for c and w, before the number
    // and either at the start of the name or after an underscore.
    const Case cases[] = {
        {{"img_c0_z000.tif", "img_c0_z001.tif", "img_c1_z000.tif", "img_c1_z001.tif"}, 0},
        {{"z000_C1.tif", "z001_C1.tif", "z000_C2.tif", "z001_C2.tif"}, 1},
        {{"stack_ch0.tif", "stack_ch1.tif"}, 0},
        {{"Channel1-t0.tif", "Channel2-t0.tif", "Channel1-t1.tif", "Channel2-t1.tif"}, 0},
        {{"img_w1.tif", "img_w2.tif"}, 0},
        {{"scan_z000_W1.tif", "scan_z000_W2.tif", "scan_z001_W1.tif", "scan_z001_W2.tif"}, 1},
        // A "c" that ends a longer word names no channel, nor does a number without a marker.
        {{"proc0_z0.tif", "proc1_z0.tif", "proc0_z1.tif", "proc1_z1.tif"}, -1},
        {{"spec0.tif", "spec1.tif"}, -1},
        {{"raw0.tif", "raw1.tif"}, -1},
        {{"img_t0_z0.tif", "img_t1_z0.tif", "img_t0_z1.tif", "img_t1_z1.tif"}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.names.front());
        Folder folder(c.names);
        DirectoryDescription description;
        // Called for what it leaves in the description; the returned names are not needed.
        Inspect(folder / c.names.front(), description);
        EXPECT_EQ(description.FindChannelKeyPos(), c.channelKey) << description.GetTemplateString();
    }
}

TEST(DirectoryDescriptionOrder, PositionsAfterTheSecondVaryingOneStay)
{
    // The numbers after a are 1, 2, 3, those after b are 7, 5, 2, and the one after c is 3 in each
    // name. The expected order follows b, the second varying position.
    Folder folder({"a1b7c3.tif", "a2b5c3.tif", "a3b2c3.tif"});
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "a2b5c3.tif", description),
              (std::vector<std::string>{"a3b2c3.tif", "a2b5c3.tif", "a1b7c3.tif"}));
    // c is constant but comes after the second varying number, so it keeps its key. That makes
    // three key positions of which two vary, unlike scan_t007 above, where the constant comes
    // first and is folded.
    EXPECT_EQ(description.GetTemplateString(), "a<0>b<1>c<2>.tif");
    EXPECT_EQ(description.GetKeyPosCount(), 3);
    EXPECT_EQ(description.GetNumberOfKeyPositionsWithUniqueValues(), 2);
}

TEST(DirectoryDescriptionOrder, NamesWithoutVaryingNumbers)
{
    // No two of these names have the same text around their numbers, so each reference is alone in
    // its series.
    Folder folder({"plain.tif", "img5_t1.tif", "other.tif"});
    DirectoryDescription plain;
    EXPECT_EQ(Inspect(folder / "plain.tif", plain), (std::vector<std::string>{"plain.tif"}));
    EXPECT_EQ(plain.GetTemplateString(), "plain.tif");
    EXPECT_EQ(plain.GetKeyPosCount(), 0);

    DirectoryDescription single;
    EXPECT_EQ(Inspect(folder / "img5_t1.tif", single), (std::vector<std::string>{"img5_t1.tif"}));
    // With a single file no number varies. Both 5 and 1 are folded into the text, and the template
    // is the name itself.
    EXPECT_EQ(single.GetTemplateString(), "img5_t1.tif");
    EXPECT_EQ(single.GetKeyPosCount(), 0);
    EXPECT_EQ(single.GetNumberOfKeyPositionsWithUniqueValues(), 0);
}

TEST(DirectoryDescriptionOrder, LongNumbersAndLeadingZeros)
{
    // The long numbers do not fit in 32 bits, and the run of nines does not fit in 64 either, so
    // an order that converted them to integers would fail here.
    Folder folder({"s20240101123000999.tif", "s20240101123001000.tif", "s99999999999999999999999.tif",
                   "s7.tif", "s007.tif", "s8.tif", "s0.tif"});
    DirectoryDescription description;
    // 7 and 007 are equal in value, and the one with fewer leading zeros comes first. A plain text
    // comparison would put s007 ahead of s7.
    EXPECT_EQ(Inspect(folder / "s8.tif", description),
              (std::vector<std::string>{"s0.tif", "s7.tif", "s007.tif", "s8.tif", "s20240101123000999.tif",
                                        "s20240101123001000.tif", "s99999999999999999999999.tif"}));
}

TEST(DirectoryDescriptionOrder, TheExtensionIsListedAsWrittenAndNamesMatchCaseSensitively)
{
    // img_0003.TIF differs from the reference in the case of its text and IMG_0004.tif in that of
    // its ending; either is enough to keep a file out.
    Folder folder({"IMG_0001.TIF", "IMG_0002.TIF", "img_0003.TIF", "IMG_0004.tif", "IMG_0010.TIF"});
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "IMG_0002.TIF", description),
              (std::vector<std::string>{"IMG_0001.TIF", "IMG_0002.TIF", "IMG_0010.TIF"}));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::TIFF);

    // Assuming DICOM lists every file, and the reference's shape still picks the TIFFs.
    DirectoryDescription assuming;
    // The name still classifies as TIFF with DICOM assumed, because TIFF is ranked ahead of DICOM.
    EXPECT_EQ(Inspect(folder / "IMG_0002.TIF", assuming, true),
              (std::vector<std::string>{"IMG_0001.TIF", "IMG_0002.TIF", "IMG_0010.TIF"}));
    EXPECT_EQ(assuming.GetFileType(), DirectoryDescription::TIFF);
}

TEST(DirectoryDescriptionOrder, ASecondInspectionDoesNotKeepTheFirstOnesFiles)
{
    Folder first({"a1.tif", "a2.tif", "a3.tif"});
    Folder second({"b1.tif", "b2.tif"});
    DirectoryDescription description;
    // The result is ignored; the call fills the description with files that must be gone after the
    // next inspection.
    Inspect(first / "a1.tif", description);
    EXPECT_EQ(Inspect(second / "b2.tif", description), (std::vector<std::string>{"b1.tif", "b2.tif"}));
}

TEST(DirectoryDescriptionOrder, AReferenceWithoutFolderIsListedInTheWorkingDirectory)
{
    Folder folder({"r2.tif", "r1.tif"});
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the check below. A failing check then cannot leave later tests in the scratch folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(folder / "r1.tif").parent_path());
    DirectoryDescription description;
    description.InspectByReferenceFile("r2.tif");
    const std::vector<std::string> paths = description.GetFileList();
    std::filesystem::current_path(previous);
    // The paths come back without a folder, as the reference was given, so they are valid relative
    // to the directory they were listed in.
    EXPECT_EQ(paths, (std::vector<std::string>{"r1.tif", "r2.tif"}));
}

// [SECTION] From the folder to a reader

TEST(DirectoryDescriptionOpen, TheOrderedListOpensAsPlanesInOrder)
{
    TempFolder folder;
    std::vector<Layout> layouts;
    // Eleven files, so that plane_10 exists: as text it would come between plane_1 and plane_2,
    // while by number it is the last plane.
    for (int i = 0; i < 11; ++i)
    {
        Layout layout;
        layout.pages = 1;
        layout.bits = 16;
        // The seed is the one setting that differs between the files, and it ties each plane to
        // its file.
        layout.seed = i;
        layouts.push_back(layout);
        WriteTIFF(folder / ("plane_" + std::to_string(i) + ".tif"), layout);
    }
    DirectoryDescription description;
    description.InspectByReferenceFile(folder / "plane_3.tif");
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::TIFF);
    DataProvider reader = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
    ASSERT_TRUE(reader.Valid());
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(5, 4, 11);
    expected.dataType = ProjectIO::UINT16;
    // The plane index picks the file's layout and the page is 0, since each file has one page. The
    // layouts are captured by copy, so the function does not depend on the local vector.
    expected.reference = [layouts](int, glm::ivec3 v, int) { return Expected(layouts[size_t(v.z)], 0, v.x, v.y, 0); };
    ReaderConformance::Check(reader, expected);
}

// [SECTION] Series of one layout

namespace
{
// A grey 8-bit PNG or JPEG (three components with `colour`) of the given size.
void WritePNG(const std::string& path, int width, int height)
{
    // libpng's simplified API needs the structure zeroed and its version set before it is used.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_GRAY;
    const std::vector<uint8_t> pixels(size_t(width * height), 77);
    // The row stride of 0 lets libpng work it out from the width and format. In a helper, ASSERT
    // leaves just the helper, so the calling test goes on after a failure.
    ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << path;
}

void WriteJPEG(const std::string& path, int width, int height, bool colour = false)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = colour ? 3 : 1;
    info.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    // Derives the defaults from in_color_space, so it has to come after the colour space is set
    // and before compression starts.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(width * info.input_components), 90);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same row is written
    // for each line, so the image has one even value.
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what is still buffered, so it has to come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

void WriteBMP(const std::string& path, int width, int height)
{
    BMPTestFiles::Layout layout;
    layout.width = width;
    layout.height = height;
    const std::vector<unsigned char> bytes = BMPTestFiles::Make(layout);
    // The stream is closed at the end of this statement, so the file is complete when the function
    // returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
}

TEST(DirectoryDescriptionSeries, TIFFFilesOfAnotherLayoutAreLeftOutWithOneWarningEach)
{
    TempFolder folder;
    Layout reference;
    // Two pages make the depth of 2 in the warnings below; 5 x 4 is the layout's default plane
    // size.
    reference.pages = 2;
    struct File
    {
        const char* name;
        Layout layout;
        const char* holds; // the layout named in the warning; null: the file stays in the series
    };
    // Each variant changes one property of the reference: width, page count, bit depth, or number
    // of samples. The float one changes depth and sample format together. So each property is
    // shown to separate files by itself.
    Layout wider = reference;
    wider.width = 6;
    Layout deeper = reference;
    deeper.pages = 3;
    Layout sixteen = reference;
    sixteen.bits = 16;
    Layout floats = reference;
    floats.bits = 32;
    floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
    Layout rgb = reference;
    rgb.samplesPerPixel = 3;
    Layout same = reference;
    // Different content in the same layout, which must not separate a file from the series.
    same.seed = 4;
    const File files[] = {
        {"big1.tif", reference, nullptr},
        {"big2.tif", same, nullptr},
        {"big3.tif", wider, "6 x 4 x 2 voxels, 8-bit, 1 channel"},
        {"big4.tif", deeper, "5 x 4 x 3 voxels, 8-bit, 1 channel"},
        {"big5.tif", sixteen, "5 x 4 x 2 voxels, 16-bit, 1 channel"},
        {"big6.tif", floats, "5 x 4 x 2 voxels, 32-bit float, 1 channel"},
        {"big7.tif", rgb, "5 x 4 x 2 voxels, 8-bit, 3 channels"},
    };
    for (const File& file : files)
        WriteTIFF(folder / file.name, file.layout);
    // A file that cannot be described stays: its reader reports it when it is read.
    std::ofstream(folder / "big8.tif") << "not a TIFF";

    // Set up before the inspection, because the warnings are issued while the list is made.
    TestSupport::LogCapture log;
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "big1.tif", description),
              (std::vector<std::string>{"big1.tif", "big2.tif", "big8.tif"}));
    for (const File& file : files)
    {
        if (!file.holds)
            continue;
        const std::string warning = std::string(file.name) + " is left out of the series of big1.tif: it holds " +
                                    file.holds + ", big1.tif holds 5 x 4 x 2 voxels, 8-bit, 1 channel";
        EXPECT_EQ(log.Count(warning), 1u) << log.Text();
    }
    // The total shows that neither big2, which matches, nor big8, which cannot be described,
    // caused a warning.
    EXPECT_EQ(log.Count("is left out"), 5u) << log.Text();

    // Seen from a file of another layout, the others are left out instead.
    log.Clear();
    // big3 is 6 wide and the other six readable files are 5 wide, which makes six warnings. big8
    // stays here too.
    EXPECT_EQ(Inspect(folder / "big3.tif", description), (std::vector<std::string>{"big3.tif", "big8.tif"}));
    EXPECT_EQ(log.Count("is left out of the series of big3.tif"), 6u) << log.Text();
}

TEST(DirectoryDescriptionSeries, PlaneFormatsLeaveOutFilesOfAnotherSizeOrType)
{
    struct Case
    {
        const char* ending;
        // Takes path, width and height, so the three writers can go through the same steps. The
        // JPEG one is called without colour.
        std::function<void(const std::string&, int, int)> write;
    };
    const Case cases[] = {
        {".png", [](const std::string& path, int w, int h) { WritePNG(path, w, h); }},
        {".jpg", [](const std::string& path, int w, int h) { WriteJPEG(path, w, h); }},
        {".bmp", [](const std::string& path, int w, int h) { WriteBMP(path, w, h); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ending);
        TempFolder folder;
        const std::string ending = c.ending;
        c.write(folder / ("p1" + ending), 8, 6);
        c.write(folder / ("p2" + ending), 8, 6);
        // 6 x 8 has as many pixels as 8 x 6, so comparing the amount of data would not tell this
        // file apart.
        c.write(folder / ("p3" + ending), 6, 8);
        c.write(folder / ("p4" + ending), 8, 6);
        TestSupport::LogCapture log;
        DirectoryDescription description;
        EXPECT_EQ(Inspect(folder / ("p2" + ending), description),
                  (std::vector<std::string>{"p1" + ending, "p2" + ending, "p4" + ending}));
        // The warning is matched up to the size; the sample type and channels after it are left
        // open.
        EXPECT_TRUE(log.Contains("p3" + ending + " is left out of the series of p2" + ending +
                                 ": it holds 6 x 8 x 1 voxels")) << log.Text();
    }
    // A colour JPEG beside grey ones.
    TempFolder folder;
    WriteJPEG(folder / "c1.jpg", 8, 6);
    // Same size as c1 but three components, so the number of channels has to separate the two.
    WriteJPEG(folder / "c2.jpg", 8, 6, true);
    DirectoryDescription description;
    EXPECT_EQ(Inspect(folder / "c1.jpg", description), (std::vector<std::string>{"c1.jpg"}));
}

// [SECTION] File order

TEST(FileOrder, DigitRunsCompareByValueAtAnyLength)
{
    using FileOrder::CompareDigitRuns;
    EXPECT_LT(CompareDigitRuns("9", "10"), 0);
    EXPECT_LT(CompareDigitRuns("10", "100"), 0);
    EXPECT_LT(CompareDigitRuns("009", "0010"), 0);
    // Runs of equal value compare equal whatever their zeros, so an order over file names needs a
    // further criterion to separate them.
    EXPECT_EQ(CompareDigitRuns("7", "007"), 0);
    EXPECT_EQ(CompareDigitRuns("0", "000"), 0);
    // These are 2^64 and 2^64 - 1: the first no longer fits in a 64-bit integer and would wrap to
    // 0.
    EXPECT_GT(CompareDigitRuns("18446744073709551616", "18446744073709551615"), 0);
    EXPECT_LT(CompareDigitRuns("99999999999999999999", "100000000000000000000"), 0);
    // Leading zeros must not count towards the length; without its three zeros the left number
    // still has one digit more than the right.
    EXPECT_GT(CompareDigitRuns("000100000000000000000000", "99999999999999999999"), 0);
}

TEST(FileOrder, IsAStrictTotalOrderOverNames)
{
    // Several names are equal in value at both positions, such as a1b2, a01b2, a1b02 and a001b2.
    // Others lie on either side of the 64-bit limit or swap places between the two key orders.
    const std::vector<std::string> names{
        "a1b2.tif", "a01b2.tif", "a1b02.tif", "a001b2.tif", "a2b1.tif", "a10b1.tif", "a9b10.tif", "a9b9.tif",
        "a0b0.tif", "a00b0.tif", "a18446744073709551616b1.tif", "a18446744073709551615b1.tif", "a7b7.tif", "a007b7.tif"};
    std::vector<std::vector<std::string>> keys;
    for (const std::string& name : names)
    {
        std::vector<std::string> texts, runs;
        FileOrder::SplitDigitRuns(name, texts, runs);
        // Before() is given both key positions below, so a name with fewer runs would be read past
        // its end.
        ASSERT_EQ(runs.size(), 2u);
        keys.push_back(runs);
    }
    for (const std::vector<int>& order : {std::vector<int>{0, 1}, std::vector<int>{1, 0}})
    {
        // Compares by the keys in the given order and gets the names as well, which can separate
        // files whose keys are equal in value.
        auto before = [&](size_t a, size_t b) { return FileOrder::Before(keys[a], names[a], keys[b], names[b], order); };
        const size_t n = names.size();
        for (size_t a = 0; a < n; ++a)
        {
            // No name comes before itself; std::sort requires this of its comparison.
            EXPECT_FALSE(before(a, a)) << names[a];
            for (size_t b = 0; b < n; ++b)
            {
                if (a != b)
                {
                    // For two different names exactly one direction holds. Both false would be a
                    // tie, and the resulting order could then depend on how the folder was listed.
                    EXPECT_NE(before(a, b), before(b, a)) << names[a] << " " << names[b];
                }
                for (size_t c = 0; c < n; ++c)
                {
                    // Transitivity, tried on 14 x 14 x 14 = 2744 triples for each key order.
                    // Sorting with a comparison that lacks it is undefined behaviour.
                    if (before(a, b) && before(b, c))
                    {
                        EXPECT_TRUE(before(a, c)) << names[a] << " " << names[b] << " " << names[c];
                    }
                }
            }
        }
    }
    std::vector<std::string> texts, runs;
    // Three runs give four texts: the text before, between and after them. The first and last are
    // empty because the name starts and ends with digits, and 034 keeps its zero.
    FileOrder::SplitDigitRuns("12ab034c5", texts, runs);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "ab", "c", ""}));
    EXPECT_EQ(runs, (std::vector<std::string>{"12", "034", "5"}));
}
}
