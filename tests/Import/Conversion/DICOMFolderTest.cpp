// The DICOM roads of the input folder description: classification and image-number order of a DICOM
// folder, its series grouped per study and chosen, and opening what was chosen.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/ReaderConformance.h"
#include "Support/ScratchFolder.h"
#include "Volumes/RasterTestSupport.h"

namespace
{
namespace fs = boost::filesystem;

// Header values of one written slice. The defaults alone describe a complete slice of study A,
// series 3, so a test sets just the keys it is about.
struct SliceKeys
{
    std::string study = "A";
    int series = 3;
    int instance = 1;
    // When false, WriteSlice leaves the image number element out altogether instead of writing an
    // empty value.
    bool hasInstance = true;
    // Third component of the image position; the other two are written as 0.
    float z = 0.0f;
    std::string description = "axial";
    // Explicit VR little-endian, the encoding that Element() produces. Another value changes what
    // the header declares, not how the bytes are written.
    std::string syntax = "1.2.840.10008.1.2.1";
};

// Appends the low byte first by shifting, so the result does not depend on the host's byte order:
// 0x0102 becomes 02 01.
void Put16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

// Appends one data element: group, element, two-letter VR, length, value. The value is taken by
// copy because it may have to be padded before its length is written.
void Element(std::string& out, uint16_t group, uint16_t element, const char* vr, std::string value)
{
    // DICOM values have an even length. A UID is padded with a null and the rest with a space, so
    // "three" is stored as six characters, "three ", and reads back that way.
    if (value.size() % 2)
        value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    Put16(out, group);
    Put16(out, element);
    out += std::string(vr, 2);
    // OW has the long header form: two reserved bytes, then a 32-bit length written as low half
    // and high half. The other VRs used here have a 16-bit length, which limits their values to
    // less than 65536 bytes.
    if (std::string(vr, 2) == "OW")
    {
        out += std::string(2, '\0');
        Put16(out, uint16_t(value.size()));
        Put16(out, uint16_t(value.size() >> 16));
    }
    else
        Put16(out, uint16_t(value.size()));
    out += value;
}

// The binary value of a US element. It is two bytes long, so Element() does not pad it, and a zero
// byte in it survives because std::string carries its own length.
std::string US(uint16_t v)
{
    std::string s;
    Put16(s, v);
    return s;
}

// A 4 x 4 16-bit slice in explicit VR little-endian whose samples all hold `fill`.
void WriteSlice(const fs::path& path, const SliceKeys& keys, uint16_t fill = 1)
{
    // A DICOM file starts with a 128-byte preamble, and the magic follows at offset 128. The
    // elements after it must come in ascending tag order, so a new one has to be inserted at its
    // place.
    std::string bytes(128, '\0');
    bytes += "DICM";
    Element(bytes, 0x0002, 0x0010, "UI", keys.syntax);
    Element(bytes, 0x0008, 0x103E, "LO", keys.description);
    Element(bytes, 0x0020, 0x0010, "SH", keys.study);
    Element(bytes, 0x0020, 0x0011, "IS", std::to_string(keys.series));
    if (keys.hasInstance)
        Element(bytes, 0x0020, 0x0013, "IS", std::to_string(keys.instance));
    // A backslash separates the values of a multi-valued element. A z of 2.5 gives 0\0\2.500000,
    // as std::to_string prints six decimals.
    Element(bytes, 0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(keys.z));
    // One sample per pixel, 4 rows, 4 columns, 16 bits allocated and 16 stored: the pixel data
    // below has to be 4 x 4 x 2 = 32 bytes.
    Element(bytes, 0x0028, 0x0002, "US", US(1));
    Element(bytes, 0x0028, 0x0010, "US", US(4));
    Element(bytes, 0x0028, 0x0011, "US", US(4));
    Element(bytes, 0x0028, 0x0100, "US", US(16));
    Element(bytes, 0x0028, 0x0101, "US", US(16));
    std::string pixels;
    for (int i = 0; i < 16; ++i)
        Put16(pixels, fill);
    // The pixel data comes last, so cutting ten bytes off the file leaves the header whole and 22
    // of the 32 sample bytes. The tests with shortened slices depend on this.
    Element(bytes, 0x7FE0, 0x0010, "OW", pixels);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the function returns.
    std::ofstream(path.string(), std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture for each test, so the files one test writes do not show up in
// the folder listing of another.
class DICOMFolderTest : public ::testing::Test
{
protected:
    std::string Path(const std::string& name) const { return (m_folder / name).string(); }
    // Strips the folders and keeps the order, so an expected list can be written as bare names.
    static std::vector<std::string> Names(const std::vector<std::string>& paths)
    {
        std::vector<std::string> names;
        for (const std::string& path : paths)
            names.push_back(fs::path(path).filename().string());
        return names;
    }

    // Must stay declared before m_folder, whose initializer calls Path() on it; members are
    // initialized in the order of declaration.
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_scratch{"ts-dicom-folder"};
    const fs::path m_folder = m_scratch.Path();
};

TEST_F(DICOMFolderTest, FolderIsOrderedByImageNumber)
{
    // Written out of order, and with a 10 among them: sorted as text, im10 would come before im3.
    for (const int instance : {5, 3, 9, 10, 1})
    {
        SliceKeys keys;
        keys.instance = instance;
        WriteSlice(Path("im" + std::to_string(instance) + ".dcm"), keys);
    }
    // Another series, another study with the same series number, and a file that is no DICOM.
    SliceKeys other;
    // Same study and same image number as im1, so the series number alone keeps this file out.
    other.series = 7;
    WriteSlice(Path("other.dcm"), other);
    SliceKeys otherStudy;
    otherStudy.study = "B";
    // Image number 2 would fall between im1 and im3 if the study were not compared.
    otherStudy.instance = 2;
    WriteSlice(Path("study-b.dcm"), otherStudy);
    // The name ends like a slice's, so the file has to be turned away by its content.
    std::ofstream(Path("notes.dcm")) << "not a DICOM file";

    DirectoryDescription description;
    description.InspectByReferenceFile(Path("im3.dcm"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    // The order rests on the image number alone, which is why there is one key and the template is
    // not built from the file names.
    EXPECT_EQ(description.GetTemplateString(), "<0>");
    EXPECT_EQ(description.GetKeyPosCount(), 1);
    EXPECT_EQ(Names(description.GetFileList()),
              (std::vector<std::string>{"im1.dcm", "im3.dcm", "im5.dcm", "im9.dcm", "im10.dcm"}));

    // What was found opens as one volume of five planes.
    const std::vector<std::string> files = description.GetFileList();
    DataProvider volume = ReaderRegistry::Get().Open(description.GetFileType(), files, false);
    ASSERT_TRUE(volume.Valid());
    // The slices here share the position z = 0 and still count as five planes.
    EXPECT_EQ(volume.GetSize(), glm::ivec3(4, 4, 5));
}

TEST_F(DICOMFolderTest, ASliceCutShortRefusesTheSeriesNamingIt)
{
    for (int instance = 1; instance <= 5; ++instance)
    {
        SliceKeys keys;
        keys.instance = instance;
        keys.z = float(instance) * 2.0f;
        WriteSlice(Path("im" + std::to_string(instance) + ".dcm"), keys);
    }
    // Takes the ten bytes from the pixel data. The header can still be read, so the file is
    // classified and listed like its neighbours, and the damage shows when the series is opened.
    fs::resize_file(Path("im3.dcm"), fs::file_size(Path("im3.dcm")) - 10);

    DirectoryDescription description;
    description.InspectByReferenceFile(Path("im1.dcm"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    EXPECT_EQ(Names(description.GetFileList()),
              (std::vector<std::string>{"im1.dcm", "im2.dcm", "im3.dcm", "im4.dcm", "im5.dcm"}));
    RasterTest::ReportCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false).Valid());
    EXPECT_TRUE(log.Has(Path("im3.dcm") + " is not a DICOM image that can be read")) << log.Text();

    // The series selection keeps it in its series too.
    DirectoryDescription series;
    // The map has one entry per series, not per file, so five slices of series 3 give a size of 1.
    ASSERT_EQ(series.InspectForDicomSeriesByReferenceFile(Path("im1.dcm")).size(), 1u);
    series.SelectDicomFilesBySeries(3);
    EXPECT_EQ(series.GetFileList().size(), 5u);
}

TEST_F(DICOMFolderTest, AFolderOfHundredsOfSlicesIsOrderedAndRefusedAsAFewAre)
{
    // Enough slices that their headers are read on several threads: the order and the file named when the
    // series is refused must not depend on which thread read which file.
    constexpr int k_slices = 300;
    std::vector<int> instances(k_slices);
    // 7919 and 300 have no common factor, so the products modulo 300 take each value from 0 to 299
    // once: i = 0, 1, 2 give the image numbers 1, 120, 239. The files are written in a scattered
    // but repeatable order.
    for (int i = 0; i < k_slices; ++i)
        instances[size_t(i)] = (i * 7919) % k_slices + 1;
    for (const int instance : instances)
    {
        SliceKeys keys;
        keys.instance = instance;
        keys.z = float(instance) * 1.5f;
        // The image number is also the sample value, so plane z has to hold z + 1.
        WriteSlice(Path("im" + std::to_string(instance) + ".dcm"), keys, uint16_t(instance));
    }
    SliceKeys other;
    other.series = 7;
    WriteSlice(Path("other.dcm"), other);
    std::ofstream(Path("notes.dcm")) << "not a DICOM file";

    DirectoryDescription description;
    description.InspectByReferenceFile(Path("im150.dcm"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    std::vector<std::string> expected;
    for (int instance = 1; instance <= k_slices; ++instance)
        expected.push_back("im" + std::to_string(instance) + ".dcm");
    EXPECT_EQ(Names(description.GetFileList()), expected);
    {
        // The volume lives in this inner scope and is gone before files it was opened from are cut
        // short below.
        DataProvider volume = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
        ASSERT_TRUE(volume.Valid());
        ASSERT_EQ(volume.GetSize(), glm::ivec3(4, 4, k_slices));
        for (const int z : {0, 1, 137, k_slices - 1})
        {
            const Raster plane = volume.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(4, 4, 1), 0);
            ASSERT_TRUE(plane.Valid()) << z;
            uint16_t value = 0;
            // WriteSlice fills a slice with one value, so its first sample identifies the plane.
            // Copying the bytes avoids reading them through a pointer of another type.
            std::memcpy(&value, plane.GetScanLinePtr(0, 0), 2);
            EXPECT_EQ(value, uint16_t(z + 1)) << z;
        }
    }

    // Two slices cut short: the series is refused naming the first of them in the series' order.
    for (const char* name : {"im251.dcm", "im97.dcm"})
        fs::resize_file(Path(name), fs::file_size(Path(name)) - 10);
    // im251 was cut before im97, but im97 comes first by image number. Its name must be reported
    // and im251 must not appear, whichever header was read first. The file list is still the one
    // made before the cut.
    RasterTest::ReportCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false).Valid());
    EXPECT_TRUE(log.Has(Path("im97.dcm") + " is not a DICOM image that can be read")) << log.Text();
    EXPECT_FALSE(log.Has(Path("im251.dcm"))) << log.Text();
}

TEST_F(DICOMFolderTest, AMissingSliceLeavesAnEmptyPlaneAtItsPlaceAndTheSpacingIsTheMedianStep)
{
    // Slice 4 of six 2.5 mm apart is missing: its plane holds zeros and the slices after it keep their places,
    // through whole blocks, plane rows and row windows alike.
    for (const int instance : {1, 2, 3, 5, 6})
    {
        SliceKeys keys;
        keys.instance = instance;
        // The positions are 2.5, 5, 7.5, 12.5 and 15, with steps 2.5, 2.5, 5 and 2.5. Their median
        // is 2.5, while the mean would be 3.125 and put the planes in the wrong places.
        keys.z = float(instance) * 2.5f;
        WriteSlice(Path("im" + std::to_string(instance) + ".dcm"), keys, uint16_t(instance * 100));
    }
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("im1.dcm"));
    RasterTest::ReportCapture log;
    DataProvider volume = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
    ASSERT_TRUE(volume.Valid());
    EXPECT_FLOAT_EQ(volume.GetVoxelDimensions().z, 2.5f);
    EXPECT_TRUE(log.Has("W: The DICOM series of")) << log.Text();
    // The step of 5 between 7.5 and 12.5 is twice the median, which makes one missing slice.
    EXPECT_TRUE(log.Has("lacks 1 slice(s) from position 7.5 to 12.5, where the step is 2.5")) << log.Text();
    // The slices give no pixel spacing, which is said first.
    const std::vector<std::string> notes = volume.GetReadingNotes();
    ASSERT_EQ(notes.size(), 2u);
    // Planes count from 0: 2.5 + 3 x 2.5 = 10 mm is plane 3.
    EXPECT_EQ(notes[1], "the DICOM slices from 2.5 to 15 mm, 2.5 mm apart, lack the slice at 10 mm: plane 3 is left "
                        "empty");
    ReaderConformance::Expected expected;
    expected.size = glm::ivec3(4, 4, 6);
    expected.dataType = ProjectIO::UINT16;
    // Plane z holds image number z + 1, filled with a hundred times that number: plane 4 comes
    // from im5 and holds 500. Plane 3 has no file and reads as 0.
    expected.reference = [](int, glm::ivec3 v, int) { return v.z == 3 ? 0.0 : double((v.z + 1) * 100); };
    ReaderConformance::Check(*volume.GetReader(), expected);
    ReaderConformance::CheckPlaneRows(*volume.GetReader(), expected);
    ReaderConformance::CheckRowWindows(*volume.GetReader(), expected);
}

TEST_F(DICOMFolderTest, ATransferSyntaxThatCannotBeDecodedIsNamedNotCalledNoDICOM)
{
    SliceKeys keys;
    // Just the declared syntax changes; the samples are still written raw. The header stays
    // readable, so inspection reports DICOM and the refusal comes from opening.
    keys.syntax = "1.2.840.10008.1.2.4.100";
    WriteSlice(Path("video.dcm"), keys);
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("video.dcm"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    RasterTest::ReportCapture log;
    EXPECT_FALSE(ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false).Valid());
    EXPECT_TRUE(log.Has("E: " + Path("video.dcm") +
                        " uses the transfer syntax 1.2.840.10008.1.2.4.100 (MPEG2 Main Profile @ Main Level), whose "
                        "pixel data cannot be decoded"))
        << log.Text();
}

TEST_F(DICOMFolderTest, ProbeAndReferenceWithoutImageNumber)
{
    // The four letters stand at offset 0 instead of after the 128-byte preamble, so the name
    // promises DICOM and the content does not hold it.
    std::ofstream(Path("broken.dcm")) << "DICM";
    DirectoryDescription broken;
    broken.InspectByReferenceFile(Path("broken.dcm"));
    EXPECT_EQ(broken.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_TRUE(broken.GetFileList().empty());

    // Without an image number the DICOM files of the series keep the listing order; the broken file is left out.
    SliceKeys keys;
    keys.hasInstance = false;
    // These names have no ending and are still taken as DICOM.
    WriteSlice(Path("IMG0001"), keys);
    WriteSlice(Path("IMG0002"), keys);
    DirectoryDescription description;
    description.InspectByReferenceFile(Path("IMG0001"));
    ASSERT_EQ(description.GetFileType(), DirectoryDescription::DICOM);
    EXPECT_EQ(description.GetFileList().size(), 2u);

    // A reference without image number has no series map.
    DirectoryDescription series;
    // Unlike InspectByReferenceFile above, which accepts the same file, the series inspection
    // needs the image number of its reference.
    EXPECT_TRUE(series.InspectForDicomSeriesByReferenceFile(Path("IMG0001")).empty());
    EXPECT_EQ(series.GetFileType(), DirectoryDescription::Invalid);
}

TEST_F(DICOMFolderTest, SeriesAreGroupedPerStudyAndSelectable)
{
    for (int i = 0; i < 3; ++i)
    {
        SliceKeys a3;
        a3.instance = i + 1;
        // The samples of these slices are 100, 101 and 102 in the order of their image numbers,
        // which identifies the last plane further down.
        a3.z = float(i);
        a3.description = "three";
        WriteSlice(Path("a3-" + std::to_string(i) + ".dcm"), a3, uint16_t(100 + i));
    }
    for (int i = 0; i < 2; ++i)
    {
        SliceKeys a7;
        a7.series = 7;
        a7.instance = i + 1;
        a7.description = "seven";
        a7.z = float(i);
        WriteSlice(Path("a7-" + std::to_string(i) + ".dcm"), a7);
    }
    SliceKeys b3;
    // This slice keeps the default series number 3, so it would mix with study A's series 3 if
    // series were told apart by number alone.
    b3.study = "B";
    b3.description = "other study";
    WriteSlice(Path("b3.dcm"), b3);

    DirectoryDescription description;
    // The reference belongs to series 7, yet the map covers its whole study: series 3 and 7,
    // without study B.
    const std::map<unsigned int, std::string> series = description.InspectForDicomSeriesByReferenceFile(Path("a7-0.dcm"));
    ASSERT_EQ(series.size(), 2u);
    // The trailing space is the padding Element() adds to a value of odd length; it is not
    // trimmed.
    EXPECT_EQ(series.at(3), "three ");
    EXPECT_EQ(series.at(7), "seven ");
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::DICOM);

    description.SelectDicomFilesBySeries(3);
    std::vector<std::string> names = Names(description.GetFileList());
    // Sorted because this step checks which files were chosen. Their order is checked by the last
    // plane below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a3-0.dcm", "a3-1.dcm", "a3-2.dcm"}));
    DataProvider volume = ReaderRegistry::Get().Open(DirectoryDescription::DICOM, description.GetFileList(), false);
    ASSERT_TRUE(volume.Valid());
    ASSERT_EQ(volume.GetSize(), glm::ivec3(4, 4, 3));
    const Raster last = volume.ReadBlock(glm::ivec3(0, 0, 2), glm::ivec3(4, 4, 1), 0);
    ASSERT_TRUE(last.Valid());
    // Plane 2 is the slice with image number 3, filled with 100 + 2.
    EXPECT_EQ(*reinterpret_cast<const uint16_t*>(last.GetScanLinePtr(0, 0)), 102);

    // An unknown series number invalidates the type and empties the list but keeps what the
    // inspection found, so series 7 can still be selected afterwards.
    description.SelectDicomFilesBySeries(5);
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_TRUE(description.GetFileList().empty());
    description.SelectDicomFilesBySeries(7);
    EXPECT_EQ(description.GetFileList().size(), 2u);

    // A second inspection of the same description does not list the files twice.
    description.InspectForDicomSeriesByReferenceFile(Path("a7-0.dcm"));
    description.SelectDicomFilesBySeries(3);
    // Entries kept from the first inspection would make this six.
    EXPECT_EQ(description.GetFileList().size(), 3u);
}
}
