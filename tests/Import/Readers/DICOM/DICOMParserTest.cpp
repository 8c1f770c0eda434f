#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Import/Readers/DICOM/DICOMByteSource.h"
#include "Import/Readers/DICOM/DICOMReader.h"
#include "Support/ScratchFolder.h"

namespace
{
// Writes DICOM elements byte by byte, so a test can build exactly the malformation it is about.
class Builder
{
public:
    // A Part 10 file: preamble, "DICM", group length and transfer syntax.
    explicit Builder(const std::string& syntax, bool withGroupLength = true)
    {
        m_bytes.assign(128, '\0');
        m_bytes += "DICM";
        std::string uid = syntax;
        if (uid.size() % 2)
            uid.push_back('\0');
        std::string meta;
        AppendExplicit(meta, 0x0002, 0x0010, "UI", uid, false);
        if (withGroupLength)
        {
            std::string length;
            Put32(length, uint32_t(meta.size()), false);
            AppendExplicit(m_bytes, 0x0002, 0x0000, "UL", length, false);
        }
        m_bytes += meta;
        m_implicit = syntax == "1.2.840.10008.1.2";
        m_big = syntax == "1.2.840.10008.1.2.2";
    }
    // A file without preamble, implicit VR little-endian.
    Builder() : m_implicit(true) {}

    Builder& Text(uint16_t group, uint16_t element, const char* vr, std::string value)
    {
        if (value.size() % 2)
            value.push_back(' ');
        return Raw(group, element, vr, value);
    }
    Builder& US(uint16_t group, uint16_t element, uint16_t value)
    {
        std::string bytes;
        Put16(bytes, value, m_big);
        return Raw(group, element, "US", bytes);
    }
    Builder& Raw(uint16_t group, uint16_t element, const char* vr, const std::string& value)
    {
        if (m_implicit)
        {
            Put16(m_bytes, group, false);
            Put16(m_bytes, element, false);
            Put32(m_bytes, uint32_t(value.size()), false);
            m_bytes += value;
        }
        else
            AppendExplicit(m_bytes, group, element, vr, value, m_big);
        return *this;
    }
    // Rows, columns, bits and an uncompressed 16-bit pixel element of `pixelBytes` bytes.
    Builder& Image(uint16_t rows, uint16_t columns, size_t pixelBytes)
    {
        return Image(rows, columns, std::string(pixelBytes, '\x01'));
    }
    Builder& Image(uint16_t rows, uint16_t columns, const std::string& pixels)
    {
        US(0x0028, 0x0002, 1).US(0x0028, 0x0010, rows).US(0x0028, 0x0011, columns);
        US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16);
        return Raw(0x7FE0, 0x0010, "OW", pixels);
    }
    std::string& Bytes() { return m_bytes; }

    bool Parse(DICOMFileInfo& info) const
    {
        return DICOMReader::ParseDICOMBytes(reinterpret_cast<const uint8_t*>(m_bytes.data()), m_bytes.size(), info);
    }

private:
    static void Put16(std::string& out, uint16_t v, bool big)
    {
        out.push_back(char(big ? v >> 8 : v & 0xFF));
        out.push_back(char(big ? v & 0xFF : v >> 8));
    }
    static void Put32(std::string& out, uint32_t v, bool big)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(char(v >> (big ? 24 - 8 * i : 8 * i)));
    }
    static void AppendExplicit(std::string& out, uint16_t group, uint16_t element, const char* vr,
                               const std::string& value, bool big)
    {
        const bool swap = big && group != 0x0002;
        Put16(out, group, swap);
        Put16(out, element, swap);
        out += std::string(vr, 2);
        const std::string code(vr, 2);
        if (code == "OB" || code == "OW" || code == "SQ" || code == "UN" || code == "UT" || code == "UC" ||
            code == "UR" || code == "OV" || code == "OL" || code == "OD" || code == "SV" || code == "UV")
        {
            out += std::string(2, '\0');
            Put32(out, uint32_t(value.size()), swap);
        }
        else
            Put16(out, uint16_t(value.size()), swap);
        out += value;
    }

    std::string m_bytes;
    bool m_implicit = false;
    bool m_big = false;
};

const char* const k_explicitLE = "1.2.840.10008.1.2.1";

TEST(DICOMParserTest, ReadsTheRecordFields)
{
    Builder file(k_explicitLE);
    file.Text(0x0008, 0x0060, "CS", "MR").Text(0x0008, 0x103E, "LO", "T1 axial");
    file.Text(0x0018, 0x0050, "DS", "3.5").Text(0x0018, 0x0088, "DS", "4");
    file.Text(0x0020, 0x0010, "SH", "77").Text(0x0020, 0x0011, "IS", "5").Text(0x0020, 0x0013, "IS", " 12");
    file.Text(0x0020, 0x0032, "DS", "-1.5\\2\\30.25").Text(0x0020, 0x0037, "DS", "0\\1\\0\\0\\0\\-1");
    file.Text(0x0028, 0x0030, "DS", "0.5\\0.7").US(0x0028, 0x0103, 1);
    file.Text(0x0028, 0x1050, "DS", "40\\80").Text(0x0028, 0x1051, "DS", "400").Text(0x0028, 0x1052, "DS", "-1024");
    file.Text(0x0028, 0x1053, "DS", "2.5").Image(40000, 3, 40000 * 3 * 2);
    DICOMFileInfo info("x");
    ASSERT_TRUE(file.Parse(info));
    EXPECT_EQ(info.m_strModality, "MR");
    // Values keep their padding.
    EXPECT_EQ(info.m_strSeriesDesc, "T1 axial");
    EXPECT_EQ(info.m_strStudyID, "77");
    EXPECT_EQ(info.m_iSeries, 5);
    EXPECT_TRUE(info.m_hasImageIndex);
    EXPECT_EQ(info.m_iImageIndex, 12u);
    EXPECT_EQ(info.m_fvPatientPosition, glm::vec3(-1.5f, 2.0f, 30.25f));
    EXPECT_EQ(info.m_fvPatientOrientation[0], glm::vec3(0, 1, 0));
    EXPECT_EQ(info.m_fvPatientOrientation[1], glm::vec3(0, 0, -1));
    // Row spacing first: y 0.5, x 0.7.
    EXPECT_EQ(info.m_fvfAspect, glm::vec3(0.7f, 0.5f, 3.5f));
    EXPECT_EQ(info.m_fsliceSpacing, 4.0f);
    EXPECT_TRUE(info.m_bSigned);
    EXPECT_EQ(info.m_fWindowCenter, 40.0f);
    EXPECT_EQ(info.m_fWindowWidth, 400.0f);
    EXPECT_EQ(info.m_fBias, -1024.0f);
    EXPECT_EQ(info.m_fScale, 2.5f);
    // Rows above 32767 stay positive.
    EXPECT_EQ(info.m_ivSize, glm::ivec3(3, 40000, 1));
    EXPECT_EQ(info.GetDataSize(), 40000u * 3 * 2);
    EXPECT_EQ(info.GetOffsetToData(), file.Bytes().size() - info.GetDataSize());
    EXPECT_FALSE(info.m_bIsJPEGEncoded);
}

TEST(DICOMParserTest, NumberListsRepeatTheLastValue)
{
    Builder file(k_explicitLE);
    file.Text(0x0028, 0x0030, "DS", "0.5").Text(0x0020, 0x0032, "DS", "1\\2").Image(2, 2, 8);
    DICOMFileInfo info("x");
    ASSERT_TRUE(file.Parse(info));
    EXPECT_EQ(info.m_fvfAspect.x, 0.5f);
    EXPECT_EQ(info.m_fvfAspect.y, 0.5f);
    EXPECT_EQ(info.m_fvPatientPosition, glm::vec3(1, 2, 2));
    EXPECT_FALSE(info.m_hasImageIndex);
    EXPECT_EQ(info.m_iImageIndex, 0u);
}

TEST(DICOMParserTest, TransferSyntaxes)
{
    struct Case
    {
        const char* uid;
        bool accepted;
        bool jpeg;
        bool j2k;
    };
    for (const Case& c : {Case{"1.2.840.10008.1.2.4.80", true, true, false}, Case{"1.2.840.10008.1.2.4.90", true, true, true},
                          Case{"1.2.840.10008.1.2.4.70", true, true, false}, Case{"1.2.840.10008.1.2.5", true, true, false},
                          Case{"1.2.840.10008.1.2.1.99", false, false, false},
                          Case{"1.2.3", false, false, false}})
    {
        SCOPED_TRACE(c.uid);
        Builder file(c.uid);
        file.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 8);
        // Encapsulated: an empty offset table, one fragment, the delimiter.
        std::string items("\xFE\xFF\x00\xE0\x00\x00\x00\x00\xFE\xFF\x00\xE0\x02\x00\x00\x00\xFF\x4F"
                          "\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 26);
        file.Bytes() += std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12) + items;
        DICOMFileInfo info("x");
        EXPECT_EQ(file.Parse(info), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(info.m_bIsJPEGEncoded, c.jpeg);
            EXPECT_EQ(info.m_isJ2K, c.j2k);
        }
    }
}

TEST(DICOMParserTest, BigEndianAndImplicitData)
{
    Builder big("1.2.840.10008.1.2.2");
    big.Image(512, 2, 512 * 2 * 2);
    DICOMFileInfo info("x");
    ASSERT_TRUE(big.Parse(info));
    EXPECT_TRUE(info.m_bIsBigEndian);
    EXPECT_EQ(info.m_ivSize.y, 512);

    // No preamble: read when the first element is of group 0x0008, refused when it is of the meta group.
    Builder bare;
    bare.Text(0x0008, 0x0060, "CS", "CT").Text(0x0020, 0x0013, "IS", "4").Image(8, 8, 128);
    DICOMFileInfo bareInfo("x");
    ASSERT_TRUE(bare.Parse(bareInfo));
    EXPECT_EQ(bareInfo.m_iImageIndex, 4u);
    Builder meta;
    meta.US(0x0002, 0x0000, 0).Image(2, 2, 8);
    DICOMFileInfo metaInfo("x");
    EXPECT_FALSE(meta.Parse(metaInfo));

    // Without a group length the meta group ends where the data set begins.
    Builder noLength(k_explicitLE, false);
    noLength.Image(2, 2, 8);
    DICOMFileInfo noLengthInfo("x");
    EXPECT_TRUE(noLength.Parse(noLengthInfo));
}

TEST(DICOMParserTest, NewerVRsAndSequencesAreSkipped)
{
    Builder file(k_explicitLE);
    // 32-bit lengths of later VRs, whose values would derail a 16-bit length reading.
    file.Raw(0x0008, 0x0119, "UC", std::string(70000, 'a')).Raw(0x0008, 0x0120, "UR", "http://x/ ");
    file.Raw(0x0009, 0x0010, "OV", std::string(16, '\0')).Raw(0x0009, 0x0011, "SV", std::string(8, '\0'));
    // A sequence of undefined length with an item of undefined length holding a nested sequence.
    std::string sequence("\x08\x00\x15\x11SQ\0\0\xFF\xFF\xFF\xFF"
                         "\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF"
                         "\x08\x00\x50\x11UI\x04\x00" "1.2\0"
                         "\x08\x00\x16\x11SQ\0\0\xFF\xFF\xFF\xFF"
                         "\xFE\xFF\x00\xE0\x00\x00\x00\x00"
                         "\xFE\xFF\xDD\xE0\x00\x00\x00\x00"
                         "\xFE\xFF\x0D\xE0\x00\x00\x00\x00"
                         "\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 76);
    file.Bytes() += sequence;
    file.Text(0x0020, 0x0013, "IS", "9").Image(2, 2, 8);
    DICOMFileInfo info("x");
    ASSERT_TRUE(file.Parse(info));
    EXPECT_EQ(info.m_iImageIndex, 9u);
}

// The pixel measures of a multi-frame object, in the shared functional groups (5200,9229) > pixel measures
// (0028,9110): the only place where a segmentation keeps its spacing.
namespace SharedGroups
{
std::string U16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}
std::string U32(uint32_t v)
{
    return U16(uint16_t(v & 0xFFFF)) + U16(uint16_t(v >> 16));
}
// One little-endian element; `implicit` leaves the VR out, a SQ with `undefined` length gets 0xFFFFFFFF.
std::string Element(uint16_t group, uint16_t element, const char* vr, const std::string& value, bool implicit,
                    bool undefined = false)
{
    const uint32_t length = undefined ? 0xFFFFFFFFu : uint32_t(value.size());
    std::string out = U16(group) + U16(element);
    if (implicit)
        out += U32(length);
    else if (std::string(vr) == "SQ")
        out += std::string(vr, 2) + std::string(2, '\0') + U32(length);
    else
        out += std::string(vr, 2) + U16(uint16_t(length));
    out += value;
    if (undefined)
        out += U16(0xFFFE) + U16(0xE0DD) + U32(0);
    return out;
}
std::string Item(const std::string& content, bool undefined)
{
    if (!undefined)
        return U16(0xFFFE) + U16(0xE000) + U32(uint32_t(content.size())) + content;
    return U16(0xFFFE) + U16(0xE000) + U32(0xFFFFFFFFu) + content + U16(0xFFFE) + U16(0xE00D) + U32(0);
}
std::string Sequence(bool implicit, bool undefined, const std::string& spacing = "0.8\\0.6 ")
{
    const std::string measures = Element(0x0028, 0x0030, "DS", spacing, implicit) +
                                 Element(0x0018, 0x0050, "DS", "1.5 ", implicit) +
                                 Element(0x0018, 0x0088, "DS", "1.25", implicit);
    // An element the parser passes over before the measures, and a second group after them.
    const std::string orientation = Element(0x0020, 0x9116, "SQ", Item(Element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0 ", implicit), undefined), implicit, undefined);
    const std::string group = orientation + Element(0x0028, 0x9110, "SQ", Item(measures, undefined), implicit, undefined);
    return Element(0x5200, 0x9229, "SQ", Item(group, undefined) + Item(orientation, undefined), implicit, undefined);
}
}

TEST(DICOMParserTest, SharedFunctionalGroupsGiveTheSpacingTheDataSetLacks)
{
    using namespace SharedGroups;
    struct Case
    {
        const char* name;
        bool implicit;
        bool undefined;
        // A Pixel Spacing of the data set itself, which wins over the shared one.
        const char* own;
        glm::vec3 aspect;
    };
    const Case cases[] = {
        {"explicit, lengths given", false, false, nullptr, {0.6f, 0.8f, 1.5f}},
        {"explicit, undefined lengths", false, true, nullptr, {0.6f, 0.8f, 1.5f}},
        {"implicit, lengths given", true, false, nullptr, {0.6f, 0.8f, 1.5f}},
        {"implicit, undefined lengths", true, true, nullptr, {0.6f, 0.8f, 1.5f}},
        {"the data set's own spacing", false, false, "0.3\\0.2 ", {0.2f, 0.3f, 1.5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Builder file = c.implicit ? Builder() : Builder(k_explicitLE);
        if (c.implicit)
            file.Text(0x0008, 0x0060, "CS", "SEG");
        if (c.own)
            file.Text(0x0028, 0x0030, "DS", c.own);
        file.Bytes() += Sequence(c.implicit, c.undefined);
        file.Image(2, 2, 8);
        DICOMFileInfo info("x");
        ASSERT_TRUE(file.Parse(info));
        EXPECT_EQ(info.m_fvfAspect, c.aspect);
        EXPECT_EQ(info.m_fsliceSpacing, 1.25f);
        EXPECT_EQ(info.m_ivSize, glm::ivec3(2, 2, 1));
    }

    // A sequence of given length whose item runs past its end is passed over, as any sequence was before;
    // one of undefined length that never ends refuses the file.
    std::string overrun = Sequence(false, false);
    overrun[18] = '\x01'; // the first item's length (bytes 16 to 19), 64 KiB more than the sequence holds
    Builder passed(k_explicitLE);
    passed.Bytes() += overrun;
    passed.Image(2, 2, 8);
    DICOMFileInfo info("x");
    ASSERT_TRUE(passed.Parse(info));
    EXPECT_EQ(info.m_fvfAspect, glm::vec3(1.0f));
    EXPECT_EQ(info.m_fsliceSpacing, 0.0f);

    std::string endless = Sequence(false, true);
    endless.resize(endless.size() - 8); // no sequence delimiter
    Builder refused(k_explicitLE);
    refused.Bytes() += endless;
    refused.Image(2, 2, 8);
    EXPECT_FALSE(refused.Parse(info));
}

TEST(DICOMParserTest, MalformedFilesAreRefused)
{
    DICOMFileInfo info("x");
    // Too short, or "DICM" and nothing else.
    std::string tiny(131, '\0');
    EXPECT_FALSE(DICOMReader::ParseDICOMBytes(reinterpret_cast<const uint8_t*>(tiny.data()), tiny.size(), info));
    std::string empty(128, '\0');
    empty += "DICM";
    EXPECT_FALSE(DICOMReader::ParseDICOMBytes(reinterpret_cast<const uint8_t*>(empty.data()), empty.size(), info));

    // Pixel data shorter than rows x columns x bytes, or cut by the end of the file.
    Builder shortPixels(k_explicitLE);
    shortPixels.Image(4, 4, 30);
    EXPECT_FALSE(shortPixels.Parse(info));
    Builder cut(k_explicitLE);
    cut.Image(4, 4, 32);
    cut.Bytes().resize(cut.Bytes().size() - 1);
    EXPECT_FALSE(cut.Parse(info));
    // No pixel data at all, and zero rows.
    Builder none(k_explicitLE);
    none.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
    EXPECT_FALSE(none.Parse(info));
    Builder zero(k_explicitLE);
    zero.Image(0, 4, 0);
    EXPECT_FALSE(zero.Parse(info));
    // An element length beyond the end of the file.
    Builder beyond(k_explicitLE);
    beyond.Raw(0x0008, 0x0119, "UT", "abcd");
    beyond.Bytes()[beyond.Bytes().size() - 5] = '\x7F';
    EXPECT_FALSE(beyond.Parse(info));
    // A group length element of the wrong size.
    Builder group(k_explicitLE);
    group.Image(2, 2, 8);
    group.Bytes()[136] = 2;
    EXPECT_FALSE(group.Parse(info));
    // An unterminated sequence.
    Builder sequence(k_explicitLE);
    sequence.Bytes() += std::string("\x08\x00\x15\x11SQ\0\0\xFF\xFF\xFF\xFF\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 20);
    EXPECT_FALSE(sequence.Parse(info));
}

TEST(DICOMParserTest, PaddedPixelElementKeepsItsOffset)
{
    Builder file(k_explicitLE);
    file.Image(3, 3, 19);
    DICOMFileInfo info("x");
    ASSERT_TRUE(file.Parse(info));
    EXPECT_EQ(info.GetOffsetToData(), file.Bytes().size() - 19);
    EXPECT_EQ(info.GetDataSize(), 18u);
}

TEST(DICOMParserTest, FilesOnDisk)
{
    char path[] = "/tmp/ts-dicom-parser-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    Builder file(k_explicitLE);
    file.Text(0x0028, 0x0030, "DS", "0.25\\0.5").Text(0x0018, 0x0050, "DS", "3").Image(2, 3, 12);
    ASSERT_EQ(::write(fd, file.Bytes().data(), file.Bytes().size()), ssize_t(file.Bytes().size()));
    ::close(fd);
    DICOMReader reader;
    DICOMFileInfo info(path);
    ASSERT_TRUE(reader.GetDICOMFileInfo(path, info));
    EXPECT_EQ(info.m_strFileName, path);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(info.GetData(bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>(12, 1));
    // A missing file is no DICOM file.
    DICOMFileInfo missing("/nonexistent/file.dcm");
    EXPECT_FALSE(reader.GetDICOMFileInfo("/nonexistent/file.dcm", missing));
    std::remove(path);
}

// The records of the last batch are taken again for files that did not change; every change since is seen,
// however soon after the parse it came, and a record made the other way is parsed as it would be afresh.
TEST(DICOMParserTest, ParsingFilesAgainSeesEveryChangeSinceTheLastParse)
{
    char folder[] = "/tmp/ts-dicom-batch-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const auto write = [](const std::string& path, const char* series, bool spacing)
    {
        Builder file(k_explicitLE);
        file.Text(0x0020, 0x0011, "IS", series);
        if (spacing)
            file.Text(0x0028, 0x0030, "DS", "0.25\\0.5");
        file.Image(2, 3, 12);
        std::ofstream(path, std::ios::binary).write(file.Bytes().data(), std::streamsize(file.Bytes().size()));
    };
    const std::string path = std::string(folder) + "/a.dcm";
    const std::string other = std::string(folder) + "/b.dcm";
    struct Case
    {
        const char* name;
        int64_t settled;
        std::function<void()> change;
        bool parsed;
        int series;
        // A record made with the path (what folder listings used to make) before the call.
        bool seedWithPath;
        float aspect;
    };
    const Case cases[] = {
        {"unchanged", 0, [] {}, true, 1, false, 0.5f},
        {"rewritten in place at the same size", DICOMReader::k_settledNanoseconds,
         [&] { write(path, "2", true); }, true, 2, false, 0.5f},
        {"replaced by a file renamed over it", 0,
         [&] {
             write(other, "3", true);
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         true, 3, false, 0.5f},
        {"cut short", 0, [&] { ASSERT_EQ(::truncate(path.c_str(), 200), 0); }, false, 1, false, 0.0f},
        // Without spacing in the file, the record keeps what it was made with.
        {"parsed before into a record made with its path", 0, [] {}, true, 1, true, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(path, "1", !c.seedWithPath);
        std::vector<DICOMFileInfo> first;
        if (c.seedWithPath)
            first.emplace_back(path);
        else
            first.emplace_back();
        ASSERT_EQ(DICOMReader::ParseFiles({path}, first, c.settled), std::vector<char>{1});
        c.change();
        std::vector<DICOMFileInfo> again(1);
        const std::vector<char> parsed = DICOMReader::ParseFiles({path}, again, c.settled);
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0] != 0, c.parsed);
        if (c.parsed)
        {
            EXPECT_EQ(again[0].m_iSeries, c.series);
            EXPECT_EQ(again[0].m_ivSize, glm::ivec3(3, 2, 1));
            EXPECT_FLOAT_EQ(again[0].m_fvfAspect.x, c.aspect);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(again[0].GetData(bytes));
            EXPECT_EQ(bytes, std::vector<uint8_t>(12, 1));
        }
    }
    std::remove(path.c_str());
    ::rmdir(folder);
}

// A plane's rows are read with the header of the file as it is when they are read: one replaced or rewritten
// since the series was opened (its pixel data now elsewhere in it) gives its own samples, and one cut short or
// gone gives no plane; the series' other file is still read from what was kept of it.
TEST(DICOMParserTest, PlaneRowsComeFromTheFileAsItIsWhenRead)
{
    const TestSupport::ScratchFolder scratch("ts-dicom-rows");
    const std::string folder = scratch.Path().string();
    constexpr int k_columns = 6, k_rows = 4;
    // Samples first, first + 1, ... row after row; `description` lengthens the header before the pixel data.
    const auto write = [](const std::string& path, const char* position, uint16_t first, size_t description)
    {
        Builder file(k_explicitLE);
        if (description > 0)
            file.Text(0x0008, 0x103E, "LO", std::string(description, 'd'));
        file.Text(0x0020, 0x0032, "DS", position).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
        std::string pixels;
        for (int i = 0; i < k_columns * k_rows; ++i)
        {
            pixels.push_back(char((first + i) & 0xFF));
            pixels.push_back(char((first + i) >> 8));
        }
        file.Image(k_rows, k_columns, pixels);
        std::ofstream(path, std::ios::binary).write(file.Bytes().data(), std::streamsize(file.Bytes().size()));
    };
    const std::string a = std::string(folder) + "/a.dcm";
    const std::string b = std::string(folder) + "/b.dcm";
    const std::string other = std::string(folder) + "/other.dcm";
    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool reads;
        uint16_t first;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true, 100},
        {"replaced by a file renamed over it",
         [&] {
             write(other, "0\\0\\0", 5000, 40);
             ASSERT_EQ(std::rename(other.c_str(), a.c_str()), 0);
         },
         true, 5000},
        {"rewritten in place with a longer header", [&] { write(a, "0\\0\\0", 7000, 64); }, true, 7000},
        {"cut short", [&] { ASSERT_EQ(::truncate(a.c_str(), 200), 0); }, false, 0},
        {"removed", [&] { ASSERT_EQ(std::remove(a.c_str()), 0); }, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(a, "0\\0\\0", 100, 0);
        write(b, "0\\0\\1", 300, 0);
        // Files count as settled at once here, so that what OpenFiles parsed is what the reads start from.
        DICOMReader reader;
        ASSERT_TRUE(reader.OpenFiles({b, a}, 0));
        ASSERT_TRUE(reader.ReadsPlaneRowsApart());
        c.change();
        for (const int z : {0, 1})
        {
            SCOPED_TRACE("plane " + std::to_string(z));
            Raster target = Raster::ConstructUnset(Raster::R16, glm::ivec3(k_columns, k_rows, 1));
            std::memset(target.m_data.get(), 0, size_t(target.GetDataSize()));
            const bool reads = z == 0 ? c.reads : true;
            const uint16_t first = z == 0 ? c.first : 300;
            ASSERT_EQ(reader.ReadPlaneRows(z, 0, 0, k_rows, target, glm::ivec3(0)), reads);
            if (!reads)
                continue;
            for (int y = 0; y < k_rows; ++y)
                for (int x = 0; x < k_columns; ++x)
                {
                    uint16_t got = 0;
                    std::memcpy(&got, target.GetScanLinePtr(y, 0) + 2 * x, 2);
                    ASSERT_EQ(got, first + y * k_columns + x) << "(" << x << ", " << y << ")";
                }
        }
    }
}

// The file source buffers what it reads: every read and seek gives what the same bytes in memory give, across
// the buffer's borders, backwards, straight past the buffer and at the end; a read past the end, or past
// where the file was cut after opening, fails and leaves the position.
TEST(DICOMParserTest, FileSourceReadsAsTheBytesInMemory)
{
    char path[] = "/tmp/ts-dicom-source-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(50000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));

    struct Step
    {
        uint64_t seek;
        uint64_t read;
    };
    const Step steps[] = {
        {0, 132},          // the preamble and "DICM"
        {132, 8},          // the next element header, from the same buffer
        {16380, 10},       // across the first buffer's end
        {100, 4},          // back into a buffer let go
        {20000, 20000},    // larger than the buffer: straight from the file
        {16000, 30000},    // begins in the buffer, goes on past it
        {49990, 10},       // the last bytes
        {50000, 0},        // nothing, at the end
        {49995, 6},        // one byte too many: refused
        {60000, 1},        // a seek past the end: refused
    };
    DICOMFileSource file(path);
    DICOMMemorySource memory(bytes.data(), bytes.size());
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(file.Size(), bytes.size());
    for (const Step& step : steps)
    {
        SCOPED_TRACE("seek " + std::to_string(step.seek) + ", read " + std::to_string(step.read));
        EXPECT_EQ(file.Seek(step.seek), memory.Seek(step.seek));
        EXPECT_EQ(file.Tell(), memory.Tell());
        std::vector<uint8_t> fromFile(step.read, 0xEE), fromMemory(step.read, 0xEE);
        EXPECT_EQ(file.Read(fromFile.data(), step.read), memory.Read(fromMemory.data(), step.read));
        EXPECT_EQ(fromFile, fromMemory);
        EXPECT_EQ(file.Tell(), memory.Tell());
    }

    // Cut short after opening: a read of what is gone fails where it stood; what is left still reads.
    DICOMFileSource cut(path);
    ASSERT_TRUE(cut.Valid());
    ASSERT_EQ(::ftruncate(fd, 30000), 0);
    ::close(fd);
    ASSERT_TRUE(cut.Seek(29000));
    std::vector<uint8_t> out(2000);
    EXPECT_FALSE(cut.Read(out.data(), out.size()));
    EXPECT_EQ(cut.Tell(), 29000u);
    ASSERT_TRUE(cut.Seek(100));
    ASSERT_TRUE(cut.Read(out.data(), 1000));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, bytes.begin() + 100));
    std::remove(path);
}
}
