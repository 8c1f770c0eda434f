// The DICOM element parser: walks one file's elements up to the pixel data and fills a DICOMFileInfo.
//
// Protocol:
// 1. A Part 10 file has a 128-byte preamble, "DICM" and the file meta group (0002,xxxx), always explicit VR
//    little-endian; its transfer syntax decides how the data set is encoded. A file without "DICM" is read as
//    implicit VR little-endian when its first element belongs to group 0x0008.
// 2. The data set is walked element by element; sequences are skipped (undefined lengths through their item
//    and delimiter tags), the elements of the table in ParseSource are read into the record. Two sequences are
//    entered: the shared (5200,9229) and per-frame (5200,9230) functional groups of multi-frame objects
//    (enhanced CT, MR and PET, segmentations), whose pixel measures, plane position and orientation, pixel value
//    transformation, frame VOI LUT and frame content give what a classic slice gives in its own elements: each
//    frame's record takes its own groups' values, else the shared ones, else the data set's, and the file's
//    record takes the data set's, else the shared ones, else the first frame's.
// 3. At (7FE0,0010) the pixel data is located: uncompressed data must lie whole inside the file,
//    encapsulated data must start with an item.
// Every length comes from the file and is checked against the bytes that remain before anything is read or
// allocated; any malformation gives false, silently (classification parses every file of a folder).

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Import/Readers/DICOM/DICOMByteSource.h"
#include "Import/Readers/DICOM/DICOMReader.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr uint32_t k_undefinedLength = 0xFFFFFFFFu;
// Text values longer than this are not kept (no element the parser reads is anywhere near it).
constexpr uint32_t k_maxTextBytes = 64 * 1024;
// Nested sequences deeper than this are taken for a malformed file.
constexpr int k_maxSequenceDepth = 64;
// Frames of one file; more is taken for a corrupt header.
constexpr int64_t k_maxFrames = 1 << 20;

int64_t Nanoseconds(const timespec& time)
{
    return int64_t(time.tv_sec) * 1'000'000'000 + int64_t(time.tv_nsec);
}

// False for a file that cannot be taken as it was parsed: not a regular file, or changed within `settled`
// before now. File times advance by the clock's tick (milliseconds), so two writes within one tick leave the
// same identity.
bool IdentifySettledFile(const std::string& path, DICOMFileIdentity& identity, int64_t settled)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity = DICOMFileIdentity::Of(status);
    return Nanoseconds(status.st_ctim) + settled < Nanoseconds(now) &&
           Nanoseconds(status.st_mtim) + settled < Nanoseconds(now);
}

struct ParsedHeader
{
    DICOMFileIdentity identity;
    // What the parse left as the caller gave it when the file says nothing: the two constructors differ.
    glm::tvec3<int> givenSize{0};
    glm::tvec3<float> givenAspect{0.0f};
    DICOMFileInfo info;
    bool parsed = false;
};

// The headers of the last batch parsed, by path. Choosing a series and opening it parse the same files in
// turn (three times for a folder given to the converter): a file whose identity is what it was when it was
// parsed is not parsed again. Only the last batch is kept, so that a long session holds one folder's worth.
struct ParsedHeaders
{
    std::mutex mutex;
    std::unordered_map<std::string, ParsedHeader> byPath;
};

ParsedHeaders& LastParsedHeaders()
{
    static ParsedHeaders s_headers;
    return s_headers;
}

const char* const k_vrNames[DICOM_VRCount] = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB", "OW", "OF", "PN", "SH", "SL",
    "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UN", "Implicit", "UC", "UR", "OD", "OL", "OV", "SV", "UV"};

uint16_t Load16(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t Load32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

DICOM_eType VRFromCode(const char code[2])
{
    for (int i = 0; i < DICOM_VRCount; ++i)
        if (i != DICOM_Implicit && k_vrNames[i][0] == code[0] && k_vrNames[i][1] == code[1])
            return DICOM_eType(i);
    return DICOM_UN;
}

// Explicit VRs whose header has two reserved bytes and a 32-bit length.
bool HasLongLength(DICOM_eType vr)
{
    switch (vr)
    {
    case DICOM_OB:
    case DICOM_OW:
    case DICOM_OF:
    case DICOM_SQ:
    case DICOM_UT:
    case DICOM_UN:
    case DICOM_UC:
    case DICOM_UR:
    case DICOM_OD:
    case DICOM_OL:
    case DICOM_OV:
    case DICOM_SV:
    case DICOM_UV: return true;
    default: return false;
    }
}

// The C library's atof on a value: leading blanks skipped, the longest number prefix converted, 0 when none;
// independent of the process locale.
double ParseDecimal(const std::string& text, size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    double value = 0.0;
    const char* first = text.data() + at;
    const auto result = std::from_chars(first, text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        value = 0.0;
    at = size_t(result.ptr - text.data());
    return value;
}

float Atof(const std::string& text)
{
    size_t at = 0;
    return float(ParseDecimal(text, at));
}

int64_t Atoi(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    int64_t value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (result.ec != std::errc())
        return 0;
    return value;
}

// Numbers separated by backslashes; a missing later value repeats the last one present.
template <size_t N>
void ParseNumberList(const std::string& text, float (&values)[N])
{
    size_t start = 0;
    size_t i = 0;
    for (; i < N && start <= text.size(); ++i)
    {
        const size_t end = std::min(text.find('\\', start), text.size());
        values[i] = Atof(text.substr(start, end - start));
        start = end + 1;
    }
    for (; i < N; ++i)
        values[i] = values[i - 1];
}

int32_t ClampToInt(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
}

struct DICOMReader::FunctionalGroups
{
    std::optional<glm::vec2> spacing; // between columns (x), between rows (y)
    std::optional<float> thickness;
    std::optional<float> between;
    std::optional<glm::vec3> position;
    std::optional<glm::mat2x3> orientation;
    std::optional<float> intercept;
    std::optional<float> slope;
    std::optional<float> windowCentre;
    std::optional<float> windowWidth;
    // Stack ID; empty where none is given.
    bool hasStack = false;
    std::string stack;
};

namespace
{
// The functional group macros whose values are read: pixel measures, plane position, plane orientation, pixel
// value transformation, frame VOI LUT and frame content.
bool IsReadMacro(uint32_t tag)
{
    return tag == 0x00289110 || tag == 0x00209113 || tag == 0x00209116 || tag == 0x00289145 || tag == 0x00289132 ||
           tag == 0x00209111;
}

// The text elements of those macros that a slice's record holds (and the stack a frame belongs to).
bool IsReadMacroValue(uint32_t tag)
{
    switch (tag)
    {
    case 0x00280030:
    case 0x00180050:
    case 0x00180088:
    case 0x00200032:
    case 0x00200037:
    case 0x00281052:
    case 0x00281053:
    case 0x00281050:
    case 0x00281051:
    case 0x00209056: return true;
    default: return false;
    }
}

template <typename T>
const std::optional<T>& FirstGiven(const std::optional<T>& a, const std::optional<T>& b, const std::optional<T>& c)
{
    return a ? a : b ? b : c;
}
}

bool DICOMReader::IsSupportedTransferSyntax(const std::string& uid)
{
    static const char* const k_supported[] = {
        "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.4.50",
        "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.58",
        "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90",
        "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.5"};
    for (const char* supported : k_supported)
        if (uid == supported)
            return true;
    return false;
}

const char* DICOMReader::GetVRName(DICOM_eType vr)
{
    return vr >= 0 && vr < DICOM_VRCount ? k_vrNames[vr] : "UN";
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info)
{
    const bool parsed = ParseFile(path, info);
    if (parsed)
        m_voxelSize = info.m_fvfAspect;
    return parsed;
}

std::vector<char> DICOMReader::ParseFiles(const std::vector<std::string>& paths, std::vector<DICOMFileInfo>& infos,
                                          int64_t settledNanoseconds, std::vector<DICOMFileIdentity>* identities)
{
    std::vector<char> parsed(paths.size(), 0);
    if (identities != nullptr)
        identities->assign(paths.size(), DICOMFileIdentity());
    if (infos.size() != paths.size())
        return parsed;
    // A header is a few kilobytes behind an open and a close: the files are taken by a few threads at once,
    // each claiming the next, and a series of a few dozen files is parsed on this thread alone.
    constexpr size_t k_filesPerThread = 32;
    const size_t threads = std::min<size_t>({size_t(std::max(1, Platform::UsableProcessorCount())), 8,
                                             (paths.size() + k_filesPerThread - 1) / k_filesPerThread});
    // Taken out of the shared table for the time of the parse; this batch's headers replace it afterwards.
    std::unordered_map<std::string, ParsedHeader> earlier;
    {
        ParsedHeaders& last = LastParsedHeaders();
        std::lock_guard lock(last.mutex);
        earlier.swap(last.byPath);
    }
    std::vector<ParsedHeader> headers(paths.size());
    std::vector<char> identified(paths.size(), 0);
    std::atomic<size_t> next{0};
    const auto parse = [&]
    {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();)
        {
            // The identity is taken before the parse: a file written meanwhile has another one next time.
            ParsedHeader& header = headers[i];
            identified[i] = IdentifySettledFile(paths[i], header.identity, settledNanoseconds) ? 1 : 0;
            header.givenSize = infos[i].m_ivSize;
            header.givenAspect = infos[i].m_fvfAspect;
            const auto found = identified[i] ? earlier.find(paths[i]) : earlier.end();
            if (found != earlier.end() && found->second.identity == header.identity &&
                found->second.givenSize == header.givenSize && found->second.givenAspect == header.givenAspect)
            {
                infos[i] = found->second.info;
                parsed[i] = found->second.parsed ? 1 : 0;
            }
            else
            {
                parsed[i] = ParseFile(paths[i], infos[i]) ? 1 : 0;
            }
            if (identified[i])
            {
                header.info = infos[i];
                header.parsed = parsed[i] != 0;
                if (identities != nullptr)
                    (*identities)[i] = header.identity;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back(parse);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
    parse();
    for (std::thread& helper : helpers)
        helper.join();
    std::unordered_map<std::string, ParsedHeader> batch;
    for (size_t i = 0; i < paths.size(); ++i)
        if (identified[i])
            batch.insert_or_assign(paths[i], std::move(headers[i]));
    ParsedHeaders& last = LastParsedHeaders();
    std::lock_guard lock(last.mutex);
    last.byPath.swap(batch);
    return parsed;
}

bool DICOMReader::ParseFile(const std::string& path, DICOMFileInfo& info)
{
    DICOMFileSource source(path);
    return ParseFileSource(source, path, info);
}

bool DICOMReader::ParseFileSource(DICOMFileSource& source, const std::string& path, DICOMFileInfo& info)
{
    info.m_bIsJPEGEncoded = false;
    info.m_isJ2K = false;
    info.m_strFileName = path;
    info.m_ivSize.z = 1;
    if (!source.Valid())
        return false;
    if (ParseSource(source, info))
        return true;
    return info.m_strTransferSyntax == k_deflatedSyntax && ParseDeflated(path, info);
}

bool DICOMReader::ParseDICOMBytes(const uint8_t* data, size_t size, DICOMFileInfo& info)
{
    info.m_bIsJPEGEncoded = false;
    info.m_isJ2K = false;
    info.m_ivSize.z = 1;
    DICOMMemorySource source(data, size);
    return ParseSource(source, info);
}

bool DICOMReader::ReadHeaderElemStart(DICOMByteSource& source, uint16_t& group, uint16_t& element,
                                      DICOM_eType& vr, uint32_t& length, bool implicitVR, bool bigEndian)
{
    uint8_t tag[4];
    if (!source.Read(tag, 4))
        return false;
    group = Load16(tag, false);
    element = Load16(tag + 2, false);
    // The file meta group is always explicit VR little-endian.
    const bool meta = group == 0x0002;
    const bool swap = bigEndian && !meta;
    if (swap)
    {
        group = Load16(tag, true);
        element = Load16(tag + 2, true);
    }
    uint8_t bytes[4];
    // Item and delimiter tags carry no VR in any encoding.
    if (group == 0xFFFE || (implicitVR && !meta))
    {
        if (!source.Read(bytes, 4))
            return false;
        vr = group == 0xFFFE ? DICOM_UN : DICOM_Implicit;
        length = Load32(bytes, swap);
        return true;
    }
    char code[2];
    if (!source.Read(code, 2))
        return false;
    vr = VRFromCode(code);
    if (HasLongLength(vr))
    {
        if (!source.Read(bytes, 2) || !source.Read(bytes, 4))
            return false;
        length = Load32(bytes, swap);
        return true;
    }
    if (!source.Read(bytes, 2))
        return false;
    length = Load16(bytes, swap);
    return true;
}

bool DICOMReader::ReadSizedElement(DICOMByteSource& source, std::string& value, uint32_t length)
{
    if (length > source.Remaining())
        return false;
    value.resize(length);
    return length == 0 || source.Read(value.data(), length);
}

bool DICOMReader::SkipUnusedElement(DICOMByteSource& source, uint32_t length)
{
    return length != k_undefinedLength && source.Skip(length);
}

uint32_t DICOMReader::GetUInt(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool bigEndian)
{
    uint8_t bytes[4];
    const uint64_t end = source.Tell() + length;
    if (length > source.Remaining())
    {
        source.Seek(source.Size());
        return 0;
    }
    uint32_t value = 0;
    if (vr == DICOM_IS || vr == DICOM_Implicit)
    {
        std::string text;
        if (length <= k_maxTextBytes && ReadSizedElement(source, text, length))
            value = uint32_t(ClampToInt(Atoi(text)));
    }
    else if (vr == DICOM_UL && length >= 4 && source.Read(bytes, 4))
        value = Load32(bytes, bigEndian);
    else if (vr == DICOM_US && length >= 2 && source.Read(bytes, 2))
        value = Load16(bytes, bigEndian);
    source.Seek(end);
    return value;
}

bool DICOMReader::ParseUndefLengthSequence(DICOMByteSource& source, bool implicitVR, bool bigEndian, int depth)
{
    // Positioned after the header of an element of undefined length: items until the sequence delimiter.
    if (depth > k_maxSequenceDepth)
        return false;
    for (;;)
    {
        uint16_t group;
        uint16_t element;
        DICOM_eType vr;
        uint32_t length;
        if (!ReadHeaderElemStart(source, group, element, vr, length, true, bigEndian) || group != 0xFFFE)
            return false;
        if (element == 0xE0DD)
            return true;
        if (element != 0xE000)
            return false;
        if (length != k_undefinedLength)
        {
            if (!source.Skip(length))
                return false;
            continue;
        }
        // An item of undefined length: its elements up to the item delimiter.
        for (;;)
        {
            if (!ReadHeaderElemStart(source, group, element, vr, length, implicitVR, bigEndian))
                return false;
            if (group == 0xFFFE)
            {
                if (element != 0xE00D)
                    return false;
                break;
            }
            if (length == k_undefinedLength)
            {
                // A UN element of undefined length holds an implicit VR little-endian sequence.
                const bool un = vr == DICOM_UN;
                if (!ParseUndefLengthSequence(source, un || implicitVR, un ? false : bigEndian, depth + 1))
                    return false;
            }
            else if (!source.Skip(length))
                return false;
        }
    }
}

bool DICOMReader::ParseFunctionalGroups(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool implicitVR,
                                        bool bigEndian, size_t keptItems, std::vector<FunctionalGroups>& items,
                                        uint64_t& itemCount)
{
    // A sequence stored as UN holds implicit VR little-endian items, and so does one nested in it.
    const bool un = vr == DICOM_UN;
    const bool groupsImplicit = un || implicitVR;
    const bool groupsBigEndian = un ? false : bigEndian;
    bool macroImplicit = groupsImplicit;
    bool macroBigEndian = groupsBigEndian;
    // Items past those kept are read into this one, so that the sequence is still walked to its end.
    FunctionalGroups overflow;
    FunctionalGroups* current = &overflow;
    itemCount = 0;
    auto values = [&](uint32_t tag, DICOM_eType elementVR, uint32_t elementLength)
    {
        if (!IsReadMacroValue(tag) || elementLength == k_undefinedLength)
            return SkipValue(source, elementVR, elementLength, macroImplicit, macroBigEndian, 2);
        if (elementLength > k_maxTextBytes)
            return source.Skip(elementLength);
        std::string text;
        if (!ReadSizedElement(source, text, elementLength))
            return false;
        FunctionalGroups& groups = *current;
        switch (tag)
        {
        case 0x00280030:
        {
            float values[2];
            ParseNumberList(text, values);
            groups.spacing = glm::vec2(values[1], values[0]);
            break;
        }
        case 0x00180050: groups.thickness = Atof(text); break;
        case 0x00180088: groups.between = Atof(text); break;
        case 0x00200032:
        {
            float values[3];
            ParseNumberList(text, values);
            groups.position = glm::vec3(values[0], values[1], values[2]);
            break;
        }
        case 0x00200037:
        {
            float values[6];
            ParseNumberList(text, values);
            glm::mat2x3 orientation;
            for (int i = 0; i < 6; ++i)
                orientation[i / 3][i % 3] = values[i];
            groups.orientation = orientation;
            break;
        }
        case 0x00281052: groups.intercept = Atof(text); break;
        case 0x00281053: groups.slope = Atof(text); break;
        case 0x00281050: groups.windowCentre = Atof(text); break;
        case 0x00281051: groups.windowWidth = Atof(text); break;
        default:
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
                text.pop_back();
            groups.stack = text;
            groups.hasStack = true;
            break;
        }
        return true;
    };
    auto macros = [&](uint32_t tag, DICOM_eType elementVR, uint32_t elementLength)
    {
        if (!IsReadMacro(tag))
            return SkipValue(source, elementVR, elementLength, groupsImplicit, groupsBigEndian, 1);
        const bool nestedUn = elementVR == DICOM_UN;
        macroImplicit = nestedUn || groupsImplicit;
        macroBigEndian = nestedUn ? false : groupsBigEndian;
        return WalkSequenceItems(source, elementLength, macroImplicit, macroBigEndian, 2, values);
    };
    auto item = [&]
    {
        ++itemCount;
        if (items.size() < keptItems)
        {
            items.emplace_back();
            current = &items.back();
        }
        else
        {
            overflow = FunctionalGroups();
            current = &overflow;
        }
        return true;
    };
    return WalkSequenceItems(source, length, groupsImplicit, groupsBigEndian, 1, macros, item);
}

void DICOMReader::ApplyFunctionalGroups(DICOMFileInfo& info, const FunctionalGroups& own,
                                        const std::vector<FunctionalGroups>& shared,
                                        const std::vector<FunctionalGroups>& perFrame, bool perFrameGiven)
{
    static const FunctionalGroups k_none;
    const FunctionalGroups& common = shared.empty() ? k_none : shared.front();
    const FunctionalGroups& firstFrame = perFrame.empty() ? k_none : perFrame.front();
    // The file's record: the data set's own values stand; what it lacks, the groups give.
    if (const auto& spacing = FirstGiven(own.spacing, common.spacing, firstFrame.spacing); spacing && !own.spacing)
    {
        info.m_fvfAspect.x = spacing->x;
        info.m_fvfAspect.y = spacing->y;
    }
    if (const auto& thickness = FirstGiven(own.thickness, common.thickness, firstFrame.thickness); thickness && !own.thickness)
        info.m_fvfAspect.z = *thickness;
    if (const auto& between = FirstGiven(own.between, common.between, firstFrame.between); between && !own.between)
        info.m_fsliceSpacing = *between;
    if (const auto& position = FirstGiven(own.position, common.position, firstFrame.position); position && !own.position)
        info.m_fvPatientPosition = *position;
    if (const auto& orientation = FirstGiven(own.orientation, common.orientation, firstFrame.orientation);
        orientation && !own.orientation)
        info.m_fvPatientOrientation = *orientation;
    if (const auto& intercept = FirstGiven(own.intercept, common.intercept, firstFrame.intercept); intercept && !own.intercept)
        info.m_fBias = *intercept;
    if (const auto& slope = FirstGiven(own.slope, common.slope, firstFrame.slope); slope && !own.slope)
        info.m_fScale = *slope;
    if (const auto& centre = FirstGiven(own.windowCentre, common.windowCentre, firstFrame.windowCentre);
        centre && !own.windowCentre)
        info.m_fWindowCenter = *centre;
    if (const auto& width = FirstGiven(own.windowWidth, common.windowWidth, firstFrame.windowWidth);
        width && !own.windowWidth)
        info.m_fWindowWidth = *width;
    if (!perFrameGiven)
        return;

    // Each frame: its own groups' values, else the shared ones, else the data set's.
    info.m_frames.clear();
    info.m_frames.reserve(perFrame.size());
    for (const FunctionalGroups& groups : perFrame)
    {
        DICOMFrameInfo frame;
        frame.hasPosition = groups.position.has_value();
        frame.position = groups.position.value_or(common.position.value_or(own.position.value_or(glm::vec3(0.0f))));
        frame.orientation = FirstGiven(groups.orientation, common.orientation, own.orientation)
                                .value_or(DICOMFrameInfo().orientation);
        frame.spacing = FirstGiven(groups.spacing, common.spacing, own.spacing).value_or(glm::vec2(0.0f));
        frame.bias = FirstGiven(groups.intercept, common.intercept, own.intercept).value_or(0.0f);
        frame.scale = FirstGiven(groups.slope, common.slope, own.slope).value_or(1.0f);
        frame.stack = groups.hasStack ? groups.stack : common.stack;
        info.m_frames.push_back(std::move(frame));
    }
}

bool DICOMReader::SkipValue(DICOMByteSource& source, DICOM_eType vr, uint32_t length, bool implicitVR,
                            bool bigEndian, int depth)
{
    if (length != k_undefinedLength)
        return source.Skip(length);
    // A UN element of undefined length holds an implicit VR little-endian sequence.
    const bool un = vr == DICOM_UN;
    return ParseUndefLengthSequence(source, un || implicitVR, un ? false : bigEndian, depth + 1);
}

bool DICOMReader::WalkSequenceItems(DICOMByteSource& source, uint32_t length, bool implicitVR, bool bigEndian,
                                    int depth, const std::function<bool(uint32_t, DICOM_eType, uint32_t)>& onElement,
                                    const std::function<bool()>& onItem)
{
    if (depth > k_maxSequenceDepth)
        return false;
    const bool definedSequence = length != k_undefinedLength;
    if (definedSequence && length > source.Remaining())
        return false;
    const uint64_t sequenceEnd = source.Tell() + (definedSequence ? length : 0);
    for (;;)
    {
        if (definedSequence && source.Tell() >= sequenceEnd)
            return source.Tell() == sequenceEnd;
        uint16_t group;
        uint16_t element;
        DICOM_eType vr;
        uint32_t itemLength;
        // Item and delimiter tags carry no VR in any encoding.
        if (!ReadHeaderElemStart(source, group, element, vr, itemLength, true, bigEndian) || group != 0xFFFE)
            return false;
        if (element == 0xE0DD)
            return !definedSequence;
        if (element != 0xE000)
            return false;
        const bool definedItem = itemLength != k_undefinedLength;
        if (definedItem && itemLength > source.Remaining())
            return false;
        if (onItem && !onItem())
            return false;
        const uint64_t itemEnd = source.Tell() + (definedItem ? itemLength : 0);
        for (;;)
        {
            if (definedItem && source.Tell() >= itemEnd)
            {
                if (source.Tell() != itemEnd)
                    return false;
                break;
            }
            uint16_t elementGroup;
            uint16_t elementNumber;
            DICOM_eType elementVR;
            uint32_t elementLength;
            if (!ReadHeaderElemStart(source, elementGroup, elementNumber, elementVR, elementLength, implicitVR, bigEndian))
                return false;
            if (elementGroup == 0xFFFE)
            {
                if (elementNumber != 0xE00D || definedItem)
                    return false;
                break;
            }
            if (elementLength != k_undefinedLength && elementLength > source.Remaining())
                return false;
            if (!onElement(uint32_t(elementGroup) << 16 | elementNumber, elementVR, elementLength))
                return false;
        }
    }
}

bool DICOMReader::LocatePixelData(DICOMByteSource& source, DICOMFileInfo& info, uint32_t length)
{
    const int64_t columns = info.m_ivSize.x;
    const int64_t rows = info.m_ivSize.y;
    const int64_t frames = info.m_ivSize.z;
    if (columns <= 0 || rows <= 0 || frames <= 0 || frames > k_maxFrames)
        return false;
    info.m_iPixelElementLength = length;
    info.m_iOffsetToData = source.Tell();
    // 1-bit data is packed without padding between frames. Uncompressed YBR 4:2:2 stores two luminance
    // samples and one of each chrominance for every two pixels of a row.
    const bool ybr422 = !info.m_bIsJPEGEncoded && info.m_strPhotometric == "YBR_FULL_422";
    if (ybr422 &&
        (info.m_iComponentCount != 3 || info.m_iAllocated != 8 || columns % 2 != 0 || info.m_iPlanarConfig != 0))
        return false;
    info.m_iDataSize = (uint64_t(columns) * uint64_t(rows) * uint64_t(frames) *
                            (ybr422 ? 2 : info.m_iComponentCount) * info.m_iAllocated + 7) / 8;
    if (info.m_bIsJPEGEncoded)
    {
        // Encapsulated: a sequence of items, the first of them the basic offset table.
        uint8_t tag[4];
        if (length != k_undefinedLength || !source.Read(tag, 4))
            return false;
        return Load16(tag, false) == 0xFFFE && Load16(tag + 2, false) == 0xE000;
    }
    return length != k_undefinedLength && length >= info.m_iDataSize && length <= source.Remaining();
}

bool DICOMReader::ParseSource(DICOMByteSource& source, DICOMFileInfo& info)
{
    if (source.Size() < 132)
        return false;
    char magic[4];
    if (!source.Seek(128) || !source.Read(magic, 4))
        return false;

    bool implicitVR = false;
    bool bigEndian = false;
    uint16_t group;
    uint16_t element;
    DICOM_eType vr;
    uint32_t length;
    if (std::memcmp(magic, "DICM", 4) == 0)
    {
        uint64_t metaEnd = 0;
        bool haveMetaEnd = false;
        for (;;)
        {
            const uint64_t at = source.Tell();
            if (!ReadHeaderElemStart(source, group, element, vr, length, false, false))
                return false;
            if (group != 0x0002)
            {
                source.Seek(at);
                break;
            }
            if (element == 0x0000)
            {
                uint8_t bytes[4];
                if (length != 4 || !source.Read(bytes, 4))
                    return false;
                metaEnd = source.Tell() + Load32(bytes, false);
                haveMetaEnd = true;
            }
            else if (element == 0x0001)
            {
                // The file meta information version; only its presence is checked.
                TSASSERT_TEXT("iElemLength > 0", length > 0,
                              "The file meta information version of a DICOM file is empty");
                if (!SkipUnusedElement(source, length))
                    return false;
            }
            else if (element == 0x0010)
            {
                std::string uid;
                if (length > 256 || !ReadSizedElement(source, uid, length))
                    return false;
                while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                    uid.pop_back();
                info.m_strTransferSyntax = uid;
                if (!IsSupportedTransferSyntax(uid))
                    return false;
                if (uid == "1.2.840.10008.1.2")
                    implicitVR = true;
                else if (uid == "1.2.840.10008.1.2.2")
                    bigEndian = true;
                else if (uid.compare(0, 21, "1.2.840.10008.1.2.4.9") == 0)
                    info.m_bIsJPEGEncoded = info.m_isJ2K = true;
                else if (uid != "1.2.840.10008.1.2.1")
                    info.m_bIsJPEGEncoded = true;
                info.m_bIsBigEndian = bigEndian;
                if (haveMetaEnd)
                {
                    if (metaEnd < source.Tell() || !source.Seek(metaEnd))
                        return false;
                    break;
                }
            }
            else if (!SkipUnusedElement(source, length))
                return false;
        }
    }
    else
    {
        source.Seek(0);
        if (!ReadHeaderElemStart(source, group, element, vr, length, true, false) || group != 0x0008)
            return false;
        source.Seek(0);
        implicitVR = true;
    }

    // What the data set gives itself, and what its shared and per-frame functional groups give.
    FunctionalGroups own;
    std::vector<FunctionalGroups> shared;
    std::vector<FunctionalGroups> perFrame;
    bool perFrameGiven = false;
    for (;;)
    {
        if (source.Remaining() == 0)
        {
            info.m_noPixelData = true;
            return false;
        }
        if (!ReadHeaderElemStart(source, group, element, vr, length, implicitVR, bigEndian))
            return false;
        const uint32_t tag = uint32_t(group) << 16 | element;
        if (tag == 0x7FE00010)
        {
            ApplyFunctionalGroups(info, own, shared, perFrame, perFrameGiven);
            return LocatePixelData(source, info, length);
        }
        if (tag == 0x52009229 || tag == 0x52009230)
        {
            const bool frames = tag == 0x52009230;
            std::vector<FunctionalGroups>& items = frames ? perFrame : shared;
            // One item a frame (Number of Frames comes before the groups); more are counted, not kept.
            const size_t kept = frames ? size_t(std::clamp<int64_t>(info.m_ivSize.z, 1, k_maxFrames)) : 1;
            uint64_t count = 0;
            const uint64_t start = source.Tell();
            items.clear();
            if (ParseFunctionalGroups(source, vr, length, implicitVR, bigEndian, kept, items, count))
            {
                if (frames)
                {
                    perFrameGiven = true;
                    info.m_perFrameGroupItems = count;
                }
            }
            else
            {
                // A sequence of known length that does not parse is passed over, as every other sequence is.
                items.clear();
                if (length == k_undefinedLength || !source.Seek(start) || !source.Skip(length))
                    return false;
            }
            continue;
        }
        if (length == k_undefinedLength)
        {
            if (group == 0xFFFE)
                return false;
            const bool un = vr == DICOM_UN;
            if (!ParseUndefLengthSequence(source, un || implicitVR, un ? false : bigEndian, 0))
                return false;
            continue;
        }
        if (length > source.Remaining())
            return false;
        if (vr == DICOM_SQ)
        {
            source.Skip(length);
            continue;
        }
        // In an implicit data set group 0x0028 is binary (US), its frame count text (IS).
        const DICOM_eType numberVR =
            implicitVR && group == 0x0028 ? (element == 0x0008 ? DICOM_IS : DICOM_US) : vr;
        std::string text;
        auto readText = [&](std::string& into) {
            if (length > k_maxTextBytes)
                return source.Skip(length);
            return ReadSizedElement(source, into, length);
        };
        bool ok = true;
        switch (tag)
        {
        case 0x00080022: ok = readText(info.m_strAcquDate); break;
        case 0x00080032: ok = readText(info.m_strAcquTime); break;
        case 0x00080060: ok = readText(info.m_strModality); break;
        case 0x00081030: ok = readText(info.m_strDesc); break;
        case 0x0008103E: ok = readText(info.m_strSeriesDesc); break;
        case 0x00180050:
            ok = readText(text);
            info.m_fvfAspect.z = Atof(text);
            own.thickness = info.m_fvfAspect.z;
            break;
        case 0x00180088:
            ok = readText(text);
            info.m_fsliceSpacing = Atof(text);
            own.between = info.m_fsliceSpacing;
            break;
        case 0x00200010: ok = readText(info.m_strStudyID); break;
        case 0x00200011: info.m_iSeries = int32_t(GetUInt(source, vr, length, bigEndian)); break;
        case 0x00200013:
            info.m_iImageIndex = GetUInt(source, vr, length, bigEndian);
            info.m_hasImageIndex = true;
            break;
        case 0x00200032:
        {
            ok = readText(text);
            float values[3];
            ParseNumberList(text, values);
            info.m_fvPatientPosition = glm::vec3(values[0], values[1], values[2]);
            own.position = info.m_fvPatientPosition;
            break;
        }
        case 0x00200037:
        {
            ok = readText(text);
            float values[6];
            ParseNumberList(text, values);
            for (int i = 0; i < 6; ++i)
                info.m_fvPatientOrientation[i / 3][i % 3] = values[i];
            own.orientation = info.m_fvPatientOrientation;
            break;
        }
        case 0x00201041: ok = readText(text); info.m_fSliceLocation = Atof(text); break;
        case 0x00280002: info.m_iComponentCount = GetUInt(source, numberVR, length, bigEndian); break;
        case 0x00280004:
            ok = readText(info.m_strPhotometric);
            while (!info.m_strPhotometric.empty() &&
                   (info.m_strPhotometric.back() == ' ' || info.m_strPhotometric.back() == '\0'))
                info.m_strPhotometric.pop_back();
            break;
        case 0x00280006: info.m_iPlanarConfig = GetUInt(source, numberVR, length, bigEndian); break;
        case 0x00280008: info.m_ivSize.z = ClampToInt(GetUInt(source, numberVR, length, bigEndian)); break;
        case 0x00280010: info.m_ivSize.y = ClampToInt(GetUInt(source, numberVR, length, bigEndian)); break;
        case 0x00280011: info.m_ivSize.x = ClampToInt(GetUInt(source, numberVR, length, bigEndian)); break;
        case 0x00280030:
        {
            // Row spacing (between the centres of adjacent rows, so along y) first, then column spacing.
            ok = readText(text);
            float values[2];
            ParseNumberList(text, values);
            info.m_fvfAspect.y = values[0];
            info.m_fvfAspect.x = values[1];
            own.spacing = glm::vec2(values[1], values[0]);
            break;
        }
        case 0x00280100: info.m_iAllocated = GetUInt(source, numberVR, length, bigEndian); break;
        case 0x00280101: info.m_iStored = ClampToInt(GetUInt(source, numberVR, length, bigEndian)); break;
        case 0x00280103: info.m_bSigned = GetUInt(source, numberVR, length, bigEndian) == 1; break;
        case 0x00281050: ok = readText(text); own.windowCentre = info.m_fWindowCenter = Atof(text); break;
        case 0x00281051: ok = readText(text); own.windowWidth = info.m_fWindowWidth = Atof(text); break;
        case 0x00281052: ok = readText(text); own.intercept = info.m_fBias = Atof(text); break;
        case 0x00281053: ok = readText(text); own.slope = info.m_fScale = Atof(text); break;
        default: ok = source.Skip(length); break;
        }
        if (!ok)
            return false;
    }
}
