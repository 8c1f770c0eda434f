/*
 * Reads NRRD volumes: OpenFile turns the text header into a size, an axis layout and a data
 * position, and ReadBlock copies blocks of voxels into rasters. OpenFile runs ParseHeader,
 * AssignRoles, DeriveValues and LocateData in this order, each relying on what the earlier ones
 * stored in m_header and m_axisRoles. Raw data are read in place; gzip data are inflated by an
 * NRRDInflater into a temporary file, which EnsureDataFile opens when a block is first needed.
 * m_lock guards the data file together with its seek position, and the destructor stops the
 * inflation before it removes the temporary file.
 */
#include "Import/Readers/SignedSamples.h"
#include "Import/Readers/NRRD/NRRDReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include <boost/filesystem/path.hpp>

#include "Import/Readers/NRRD/NRRDInflater.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/RegularFile.h"
#include "Import/Readers/SpacePlacement.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{
// A header longer than this is no NRRD header (binary data without the blank line, most likely).
constexpr uint64_t k_maxHeaderBytes = uint64_t(16) << 20;
// NRRD's own limit on the number of axes.
constexpr int32_t k_maxDimensions = 16;
// Rows whose voxels lie further apart than this are read voxel by voxel instead of in one span.
constexpr uint64_t k_maxRowSpanBytes = uint64_t(16) << 20;
// Deflate cannot expand data by more than about 1032 to 1.
constexpr uint64_t k_maxInflationRatio = 1100;

// Maps a type name of the header to the storage type. Signed types are stored in the unsigned type
// of the same width; `isSigned` makes ReadBlock shift their samples and GetDCMBiasAndScale report
// the shift.
struct TypeInfo
{
    const char* name;
    ProjectIO::DataType dataType;
    bool isSigned;
};

// Names are compared exactly, case included. A type that is not listed, such as "float" or
// "double", makes ParseField refuse the file.
constexpr TypeInfo k_types[] = {
    {"signed char", ProjectIO::UINT8, true},
    {"int8", ProjectIO::UINT8, true},
    {"int8_t", ProjectIO::UINT8, true},
    {"uchar", ProjectIO::UINT8, false},
    {"unsigned char", ProjectIO::UINT8, false},
    {"uint8", ProjectIO::UINT8, false},
    {"uint8_t", ProjectIO::UINT8, false},
    {"short", ProjectIO::UINT16, true},
    {"short int", ProjectIO::UINT16, true},
    {"signed short", ProjectIO::UINT16, true},
    {"signed short int", ProjectIO::UINT16, true},
    {"int16", ProjectIO::UINT16, true},
    {"int16_t", ProjectIO::UINT16, true},
    {"ushort", ProjectIO::UINT16, false},
    {"unsigned short", ProjectIO::UINT16, false},
    {"unsigned short int", ProjectIO::UINT16, false},
    {"uint16", ProjectIO::UINT16, false},
    {"uint16_t", ProjectIO::UINT16, false},
    {"int", ProjectIO::UINT32, true},
    {"signed int", ProjectIO::UINT32, true},
    {"int32", ProjectIO::UINT32, true},
    {"int32_t", ProjectIO::UINT32, true},
    {"uint", ProjectIO::UINT32, false},
    {"unsigned int", ProjectIO::UINT32, false},
    {"uint32", ProjectIO::UINT32, false},
    {"uint32_t", ProjectIO::UINT32, false},
};

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A run of blanks counts as one separator, so "256  256 100" gives three tokens. A vector stays
// one token when it is written without blanks inside, as in "(1,0,0)".
std::vector<std::string> SplitBlanks(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size())
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// The whole text as a number (decimal, an optional leading "+"); numbers are parsed without the locale.
template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
    const std::string trimmed = Trim(text);
    const char* first = trimmed.data();
    const char* last = trimmed.data() + trimmed.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    // from_chars takes no leading "+", hence the skip above. It stops at the first foreign
    // character, so the end is compared too: "12mm" is refused, although `value` may already hold
    // 12 by then. Callers must not use the value after a false.
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last;
}

// "(x,y,z)" as the C library's "(%f,%f,%f)" reads it: the components up to the first that does not parse;
// the others stay 0 ("none" gives (0, 0, 0)).
glm::tvec3<float> ParseVector(const std::string& token)
{
    glm::tvec3<float> vector(0.0f);
    if (token.empty() || token[0] != '(')
        return vector;
    size_t position = 1;
    for (int i = 0; i < 3; ++i)
    {
        // The first two components end at a comma or at the bracket, the third at the bracket
        // alone. "(1,2)" therefore gives (1, 2, 0), and so does "(1,2,3,4)", because "3,4" is no
        // number.
        const size_t end = token.find_first_of(i < 2 ? ",)" : ")", position);
        if (end == std::string::npos)
            break;
        float value = 0.0f;
        if (!ParseNumber(token.substr(position, end - position), value))
            break;
        vector[i] = value;
        if (token[end] == ')')
            break;
        position = end + 1;
    }
    return vector;
}

// The text between the first two double quotes, empty without two.
std::string Quoted(const std::string& token)
{
    const size_t open = token.find('"');
    if (open == std::string::npos)
        return std::string();
    const size_t close = token.find('"', open + 1);
    if (close == std::string::npos)
        return std::string();
    return token.substr(open + 1, close - open - 1);
}

// The header's lines up to the first empty one (lines ending in "\r\n" are read as "\n" lines); `dataStart`
// is the byte after that empty line, or the end of the file when there is none.
bool ReadHeaderLines(const QV::FileHandle& file, std::vector<std::string>& lines, uint64_t& dataStart)
{
    const uint64_t size = file.GetSize();
    file.Seek(0);
    std::string line;
    std::vector<char> chunk(64 * 1024);
    uint64_t position = 0;
    // `position` counts the bytes examined, not the bytes read, because a chunk usually runs on
    // into the voxel data. For "NRRD0004\n\n" followed by data, dataStart is 10.
    while (position < size)
    {
        size_t delivered = 0;
        const size_t want = size_t(std::min<uint64_t>(chunk.size(), size - position));
        file.Read(chunk.data(), want, &delivered);
        if (delivered == 0)
            break;
        for (size_t i = 0; i < delivered; ++i)
        {
            ++position;
            if (chunk[i] != '\n')
            {
                line.push_back(chunk[i]);
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
            {
                dataStart = position;
                return true;
            }
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified content; clearing it makes sure that the next
            // line starts empty.
            line.clear();
        }
        // Tested between chunks, so up to one chunk beyond the limit may be read before the header
        // is given up.
        if (position > k_maxHeaderBytes)
            return false;
    }
    // Reached when the file ends without an empty line, as a header with a separate data file may.
    // A last line without a line end still counts.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty())
        lines.push_back(std::move(line));
    dataStart = size;
    return true;
}

// The position after `count` more lines from `position` (the end of the file when it has fewer).
uint64_t SkipLines(const QV::FileHandle& file, uint64_t position, int32_t count)
{
    const uint64_t size = file.GetSize();
    std::vector<char> chunk(64 * 1024);
    while (count > 0 && position < size)
    {
        file.Seek(position);
        size_t delivered = 0;
        file.Read(chunk.data(), size_t(std::min<uint64_t>(chunk.size(), size - position)), &delivered);
        if (delivered == 0)
            return size;
        size_t i = 0;
        // Stops directly behind the last newline wanted, and `i` then tells how much of the chunk
        // was used. With a count of 0 or less the outer loop is not entered and the position comes
        // back unchanged.
        for (; i < delivered && count > 0; ++i)
            if (chunk[i] == '\n')
                --count;
        position += i;
    }
    return std::min(position, size);
}

// A new private file for inflated data: "<stem>-XXXXXX.raw" in a new 0700 folder under the engine's Temp
// folder, which the file system accepts only when it is ours and not writable by others.
bool MakeTemporaryFile(const std::string& dataFileName, std::string& folder, std::string& file, int& fd)
{
    const fs::path probe("nrrd");
    fs::path product = QV::FileSystem::GetAbsolutePath(probe, QV::Location::Temp).parent_path();
    if (product.empty())
        return false;
    ::mkdir(product.c_str(), 0700);
    // The result of mkdir is not looked at, since the folder may exist already; this second lookup
    // decides whether the folder can be used.
    product = QV::FileSystem::GetAbsolutePath(probe, QV::Location::Temp).parent_path();
    if (product.empty())
        return false;
    // mkdtemp replaces the X characters in place, so the string holds the real folder name
    // afterwards.
    std::string folderTemplate = (product / "nrrd-XXXXXX").string();
    if (::mkdtemp(folderTemplate.data()) == nullptr)
        return false;
    folder = folderTemplate;
    // The stem just makes the file recognisable: "scan.raw.gz" gives "scan.raw". It is cut to 64
    // bytes to keep the file name short.
    std::string stem = fs::path(dataFileName).stem().string().substr(0, 64);
    if (stem.empty() || stem == "." || stem == "..")
        stem = "data";
    std::string fileTemplate = folder + "/" + stem + "-XXXXXX.raw";
    // The 4 is the length of ".raw"; mkostemps expects its six X characters directly before a
    // suffix of that length.
    fd = ::mkostemps(fileTemplate.data(), 4, O_CLOEXEC);
    // The folder exists by now, so it is removed again and its name cleared, which leaves the
    // destructor nothing to remove.
    if (fd < 0)
    {
        ::rmdir(folder.c_str());
        folder.clear();
        return false;
    }
    file = fileTemplate;
    return true;
}

// Returns false on overflow; `value` then holds the wrapped product and must not be used.
bool Multiply(uint64_t& value, uint64_t factor)
{
    return !__builtin_mul_overflow(value, factor, &value);
}
}

NRRDReader::NRRDReader() = default;

// The order matters: Cancel waits for a running inflation, so that nobody writes to the temporary
// file any more; then the handle is closed, the file deleted and the folder removed. rmdir works
// on an empty folder, so it has to come last.
NRRDReader::~NRRDReader()
{
    if (m_inflater)
        m_inflater->Cancel();
    m_inflater.reset();
    m_dataFile.Close();
    if (m_temporaryFileMade && !m_temporaryFile.empty() &&
        QV::FileSystem::IsFile(m_temporaryFile, QV::Location::WorkingDir) &&
        !QV::FileSystem::IsBeingWritten(m_temporaryFile))
        QV::FileSystem::Delete(m_temporaryFile, QV::Location::WorkingDir);
    if (!m_temporaryFolder.empty())
        ::rmdir(m_temporaryFolder.c_str());
}

// The default covers UINT32, the widest type that k_types can yield.
uint64_t NRRDReader::SampleBytes() const
{
    switch (m_dataType)
    {
    case ProjectIO::UINT8: return 1;
    case ProjectIO::UINT16: return 2;
    default: return 4;
    }
}

// Returns -1 for a role that no axis of the file has; callers must test this before indexing a
// per-axis list.
int NRRDReader::AxisOf(Role role) const
{
    const auto found = m_axisRoles.find(role);
    return found == m_axisRoles.end() ? -1 : found->second;
}

// A missing role counts as size 1, so a two-dimensional file becomes a volume of depth 1 with one
// channel and one frame.
uint64_t NRRDReader::AxisSize(Role role) const
{
    const int axis = AxisOf(role);
    return axis < 0 ? 1 : uint64_t(m_header.sizes[size_t(axis)]);
}

// Stores one header field; false makes the caller give up the whole file. A field name that is not
// handled here is ignored and returns true, so optional NRRD fields do no harm. The per-axis
// fields are compared with the dimension read so far, so "dimension" has to come before them.
bool NRRDReader::ParseField(const std::string& name, const std::string& value)
{
    const auto invalid = [&]() {
        READER_LOG(2, "Invalid value in NRRD field \"%s\": \"%s\"", name.c_str(), value.c_str());
        return false;
    };
    const int32_t count = m_header.dimensionCount;

    if (name == "dimension")
    {
        if (!ParseNumber(value, m_header.dimensionCount) || m_header.dimensionCount < 1 ||
            m_header.dimensionCount > k_maxDimensions)
            return invalid();
    }
    else if (name == "type")
    {
        m_header.type = value;
        const TypeInfo* found = nullptr;
        for (const TypeInfo& type : k_types)
            if (value == type.name)
                found = &type;
        if (found == nullptr)
        {
            READER_LOG(2, "Unsupported data type: %s", value.c_str());
            return false;
        }
        m_dataType = found->dataType;
        m_signed = found->isSigned;
    }
    else if (name == "encoding")
    {
        if (value == "raw")
            m_header.encoding = 1;
        else if (value == "gzip" || value == "gz")
            m_header.encoding = 4;
        else
        {
            READER_LOG(2, "Unsupported encoding: %s", value.c_str());
            return false;
        }
    }
    else if (name == "endian")
    {
        if (value == "little")
            m_littleEndian = true;
        else if (value == "big")
            m_littleEndian = false;
    }
    else if (name == "min" || name == "max")
    {
        if (!ParseNumber(value, name == "min" ? m_header.min : m_header.max))
            return invalid();
    }
    else if (name == "datafile" || name == "data file")
    {
        if (value == "LIST")
        {
            READER_LOG(2, "Multiple data files currently not supported");
            return false;
        }
        m_header.datafiles.push_back(value);
    }
    else if (name == "lineskip" || name == "line skip")
    {
        if (!ParseNumber(value, m_header.lineskip))
            return invalid();
    }
    else if (name == "byteskip" || name == "byte skip")
    {
        if (!ParseNumber(value, m_header.byteskip))
            return invalid();
    }
    else if (name == "sampleunits" || name == "sample units")
        m_header.sampleUnits = value;
    else if (name == "sizes")
    {
        const std::vector<std::string> tokens = SplitBlanks(value);
        if (int32_t(tokens.size()) != count)
        {
            READER_LOG(2, "Unexpected # of values in sizes field: %d", int(tokens.size()));
            return false;
        }
        m_header.sizes.clear();
        for (const std::string& token : tokens)
        {
            // Parsed as a signed 32-bit number, so 3000000000 is refused like 0 or a negative
            // size. Later code can therefore multiply and divide the sizes as positive values.
            int32_t size = 0;
            if (!ParseNumber(token, size) || size < 1)
                return invalid();
            m_header.sizes.push_back(size);
        }
    }
    else if (name == "spacings")
    {
        const std::vector<std::string> tokens = SplitBlanks(value);
        if (int32_t(tokens.size()) != count)
        {
            READER_LOG(2, "Unexpected # of values in spacings field: %d", int(tokens.size()));
            return false;
        }
        m_header.spacings.clear();
        for (const std::string& token : tokens)
        {
            // "nan" is a valid number for from_chars and keeps its place in the list, so the
            // indices still match the axes. DeriveValues replaces it.
            double spacing = 0.0;
            if (!ParseNumber(token, spacing))
                return invalid();
            m_header.spacings.push_back(spacing);
        }
    }
    else if (name == "kinds")
    {
        const std::vector<std::string> tokens = SplitBlanks(value);
        if (int32_t(tokens.size()) != count)
        {
            READER_LOG(2, "Unexpected # of values in kinds field: %d", int(tokens.size()));
            return false;
        }
        m_header.kinds = tokens;
    }
    else if (name == "space directions")
    {
        const std::vector<std::string> tokens = SplitBlanks(value);
        // Unlike sizes, spacings and kinds, a wrong count here gives just a warning: the
        // directions describe the placement and the voxel size, and the samples can be read
        // without them.
        if (int32_t(tokens.size()) != count)
            READER_LOG(1, "Unexpected # of vectors in space directions field: %d", int(tokens.size()));
        else
        {
            m_header.spaceDirections.clear();
            for (const std::string& token : tokens)
                m_header.spaceDirections.push_back(ParseVector(token));
        }
    }
    else if (name == "space")
        m_header.space = value;
    else if (name == "space origin")
    {
        // "(x,y,z)", as the directions; "none" or another form leaves the origin unknown.
        const std::vector<std::string> tokens = SplitBlanks(value);
        if (tokens.size() == 1 && !tokens[0].empty() && tokens[0][0] == '(')
        {
            m_header.spaceOrigin = glm::dvec3(ParseVector(tokens[0]));
            m_header.hasSpaceOrigin = true;
        }
        else
            READER_LOG(1, "Unexpected space origin: %s", value.c_str());
    }
    else if (name == "space units")
    {
        const std::vector<std::string> tokens = SplitBlanks(value);
        if (int32_t(tokens.size()) != count)
            READER_LOG(1, "Unexpected # of vectors in space units field: %d", int(tokens.size()));
        else
        {
            m_header.spaceUnits.clear();
            for (const std::string& token : tokens)
                m_header.spaceUnits.push_back(Quoted(token));
        }
    }
    return true;
}

bool NRRDReader::ParseHeader(const std::vector<std::string>& lines)
{
    // `lines` must hold at least one element; OpenFile adds an empty line when the file has none.
    TSASSERT(lines[0].substr(0, 4) == "NRRD", "NRRD Magic Word is missing");
    for (const std::string& line : lines)
    {
        if (line.empty() || line[0] == '#')
            continue;
        const int colons = int(std::count(line.begin(), line.end(), ':'));
        if (colons != 1)
        {
            // The magic line of every file has none: a note for the verbose log, not a warning.
            READER_LOG(0, "Line had %d colons in it. Skipping.", colons);
            continue;
        }
        // For "sizes: 256 256 100" the name is "sizes" and the value, once trimmed, "256 256 100".
        // A second part that starts with "=" belongs to a "key:=value" pair, which is the file's
        // own metadata and no field.
        const size_t colon = line.find(':');
        const std::string first = line.substr(0, colon);
        const std::string second = line.substr(colon + 1);
        if (!second.empty() && second[0] == '=')
        {
            Print(0, "Ignoring key-value line: \"%s:%s\"", first.c_str(), second.c_str());
            continue;
        }
        if (!ParseField(Trim(first), Trim(second)))
            return false;
    }
    // AssignRoles and DeriveValues index the per-axis lists by axis number without further tests,
    // so from here on each list must be empty or have exactly `count` entries.
    const size_t count = size_t(std::max(m_header.dimensionCount, 0));
    if (count < 1 || m_header.sizes.size() != count)
    {
        READER_LOG(2, "NRRD header without dimension and sizes");
        return false;
    }
    // Per-axis fields were checked against the dimension in force when they were read; a later "dimension"
    // line can change it.
    if ((!m_header.spacings.empty() && m_header.spacings.size() != count) ||
        (!m_header.kinds.empty() && m_header.kinds.size() != count))
    {
        READER_LOG(2, "NRRD per-axis fields do not match the dimension %d", m_header.dimensionCount);
        return false;
    }
    // These two lists are optional, so a mismatch drops them instead of refusing the file; the
    // voxel size and unit then come from the other fields or the defaults.
    if (!m_header.spaceDirections.empty() && m_header.spaceDirections.size() != count)
        m_header.spaceDirections.clear();
    if (!m_header.spaceUnits.empty() && m_header.spaceUnits.size() != count)
        m_header.spaceUnits.clear();
    return true;
}

// Decides which file axis serves as x, y, z, channel and time, from the kinds when the header has
// them and otherwise from the order of the axes. The header must have been parsed, and m_timeFlag
// must still hold the caller's choice. At the end it checks the layout and computes the byte size
// of the data.
bool NRRDReader::AssignRoles()
{
    const int count = m_header.dimensionCount;
    const std::vector<int32_t>& sizes = m_header.sizes;
    m_axisRoles.clear();
    if (m_header.kinds.empty())
    {
        for (int axis = 0; axis < std::min(count, 3); ++axis)
            m_axisRoles[axis] = axis;
        if (count == 4)
            m_axisRoles[m_timeFlag ? k_roleTime : k_roleChannel] = 3;
        else if (count >= 5)
        {
            // Of the fourth and fifth axis the smaller is taken as the channels: sizes 128 128 64
            // 3 20 give 3 channels and 20 frames. Equal sizes make the fifth axis the channels.
            // Axes after the fifth get no role, and reads stay at their index 0.
            const bool channelFirst = sizes[3] < sizes[4];
            m_axisRoles[k_roleChannel] = channelFirst ? 3 : 4;
            m_axisRoles[k_roleTime] = channelFirst ? 4 : 3;
        }
    }
    else
    {
        int spatial = 0;
        int largestList = -1;
        for (int axis = 0; axis < count; ++axis)
        {
            const std::string& kind = m_header.kinds[size_t(axis)];
            if (kind == "domain" || kind == "space")
            {
                // The test includes k_roleChannel, so a "domain" or "space" axis beyond the
                // spatial ones can become the channel axis; further ones get no role.
                if (spatial <= k_roleChannel)
                    m_axisRoles[spatial++] = axis;
            }
            else if (kind == "time")
                m_axisRoles[k_roleTime] = axis;
            else if (kind.find("color") != std::string::npos)
                m_axisRoles[k_roleChannel] = axis;
            else if (kind == "list" || kind == "vector")
            {
                // A later list that is longer than the largest so far becomes the time axis and
                // the shorter one the channels. With lists of 3 and then 20 entries, the 3 are
                // first taken as channels (or as time with the time flag), and the 20 then become
                // the frames.
                if (largestList >= 0 && sizes[size_t(axis)] > sizes[size_t(largestList)])
                {
                    m_axisRoles[k_roleChannel] = largestList;
                    m_axisRoles[k_roleTime] = axis;
                }
                else
                    m_axisRoles[m_timeFlag ? k_roleTime : k_roleChannel] = axis;
                if (largestList < 0 || sizes[size_t(axis)] > sizes[size_t(largestList)])
                    largestList = axis;
            }
        }
    }
    // Kinds can name one axis for two roles ("list" after "time" with the time flag): reading it twice would
    // be no layout at all.
    std::set<int> axes;
    for (const auto& [role, axis] : m_axisRoles)
        if (!axes.insert(axis).second)
        {
            READER_LOG(2, "NRRD axis %d has more than one role", axis);
            return false;
        }
    const uint64_t channels = AxisSize(k_roleChannel);
    if (channels > 4)
    {
        READER_LOG(2, "Unsupported number of channels: %d (at most 4)", int(channels));
        return false;
    }
    // Multiplies all axes, those without a role included, as the file holds them too: 128 x 128 x
    // 64 samples of 2 bytes are 2097152 bytes. ReadBlock's strides are partial products of the
    // same factors, so they cannot overflow once this loop has passed.
    m_dataBytes = SampleBytes();
    for (const int32_t size : sizes)
        if (!Multiply(m_dataBytes, uint64_t(size)))
        {
            READER_LOG(2, "NRRD sizes describe more data than can be addressed");
            return false;
        }
    return true;
}

// Turns the roles into the values the getters return. It needs the finished m_axisRoles and the
// checked list lengths, so it runs after ParseHeader and AssignRoles.
void NRRDReader::DeriveValues()
{
    m_size = glm::tvec3<int>(int(AxisSize(k_roleX)), int(AxisSize(k_roleY)), int(AxisSize(k_roleZ)));
    m_channels = int32_t(AxisSize(k_roleChannel));
    m_frames = int32_t(AxisSize(k_roleTime));
    // From here on the flag tells whether the file has several frames and no longer what the
    // caller asked for, so AssignRoles must have used it before.
    m_timeFlag = m_frames > 1;

    // An axis that the file lacks counts as one unit thick.
    const auto axisValue = [&](Role role, auto valueOf) {
        const int axis = AxisOf(role);
        return axis < 0 ? 1.0f : valueOf(size_t(axis));
    };
    if (!m_header.spacings.empty())
    {
        // "nan" marks an axis without spacing; such an axis counts as one unit.
        const auto spacing = [&](size_t axis) {
            const double value = m_header.spacings[axis];
            return std::isfinite(value) ? float(value) : 1.0f;
        };
        m_voxelSize = glm::tvec3<float>(axisValue(k_roleX, spacing), axisValue(k_roleY, spacing),
                                        axisValue(k_roleZ, spacing));
    }
    else if (!m_header.spaceDirections.empty())
    {
        // The length of an axis's vector is the distance between neighbouring voxels: (0.5,0,0)
        // gives 0.5 and the oblique (3,4,0) gives 5. The rotation is lost here; GetReadingNotes
        // passes the vectors on for a note about it.
        const auto length = [&](size_t axis) { return glm::length(m_header.spaceDirections[axis]); };
        m_voxelSize = glm::tvec3<float>(axisValue(k_roleX, length), axisValue(k_roleY, length),
                                        axisValue(k_roleZ, length));
    }
    else
        m_voxelSize = glm::tvec3<float>(1.0f);

    // Without sample units, the unit of the x axis stands for all three axes. With neither field
    // m_voxelUnit keeps its initial value.
    if (!m_header.sampleUnits.empty())
        m_voxelUnit = VoxelUnit::Normalised(m_header.sampleUnits);
    else if (!m_header.spaceUnits.empty() && AxisOf(k_roleX) >= 0)
        m_voxelUnit = VoxelUnit::Normalised(m_header.spaceUnits[size_t(AxisOf(k_roleX))]);
}

// Finds the first voxel byte of uncompressed data and makes sure that the file holds all of them.
// Lines are skipped first and bytes after them, so a byte skip counts from the end of the skipped
// lines.
bool NRRDReader::PrepareRaw(uint64_t position)
{
    position = SkipLines(m_dataFile, position, m_header.lineskip);
    const uint64_t size = m_dataFile.GetSize();
    // A byte skip of -1 means that the data are the last bytes of the file: with 1000 bytes in the
    // file and 800 of data they start at 200. When the file is too small the position becomes 0
    // and the next test refuses it.
    if (m_header.byteskip == -1)
        position = size >= m_dataBytes ? size - m_dataBytes : 0;
    else if (m_header.byteskip > 0)
        position += uint64_t(m_header.byteskip);
    // The first comparison guards the subtraction, which would wrap to a huge unsigned number if
    // the position lay past the end.
    if (position > size || size - position < m_dataBytes)
    {
        READER_LOG(2, "NRRD data file %s holds %llu bytes from its data offset, fewer than the %llu its header declares",
                 m_dataFile.GetPath().string().c_str(),
                 static_cast<unsigned long long>(position > size ? 0 : size - position),
                 static_cast<unsigned long long>(m_dataBytes));
        return false;
    }
    m_dataOffset = int64_t(position);
    return true;
}

// Prepares gzip data without waiting for them: it checks the declared size, creates the temporary
// file and hands both descriptors to an inflater. The line skip counts lines of the compressed
// file, whereas the byte skip counts decompressed bytes.
bool NRRDReader::StartInflation(uint64_t position)
{
    position = SkipLines(m_dataFile, position, m_header.lineskip);
    const std::string source = m_dataFile.GetPath().string();
    const uint64_t skip = m_header.byteskip > 0 ? uint64_t(m_header.byteskip) : 0;
    // The raw file holds the skipped bytes too, so that the first voxel is at `skip` in it.
    const uint64_t total = skip + m_dataBytes;
    // The min keeps the difference at 0 or above when the position is at or past the end.
    const uint64_t compressed = m_dataFile.GetSize() - std::min(position, uint64_t(m_dataFile.GetSize()));
    constexpr uint64_t k_slack = uint64_t(64) << 10;
    // Compares the declared size with what so many compressed bytes can yield, before any
    // temporary file is made. 1000 compressed bytes allow 1000 x 1100 + 65536 = 1165536 bytes; a
    // header declaring more is refused. The first half accepts inputs so large that the product in
    // the second half would overflow.
    const bool plausible = compressed >= (UINT64_MAX - k_slack) / k_maxInflationRatio ||
                           total <= compressed * k_maxInflationRatio + k_slack;
    // A sum smaller than one of its parts shows that `total` has wrapped around.
    if (total < skip || !plausible)
    {
        READER_LOG(2, "The gzip data of %s are too short for the %llu bytes its header declares", source.c_str(),
                 static_cast<unsigned long long>(m_dataBytes));
        return false;
    }

    int destination = -1;
    if (!MakeTemporaryFile(source, m_temporaryFolder, m_temporaryFile, destination))
    {
        READER_LOG(2, "Failed to open file for decompression destination");
        return false;
    }
    // Set as soon as the file exists, so the destructor removes it even when one of the following
    // steps fails.
    m_temporaryFileMade = true;

    // Opened anew because the inflater closes its descriptor when it is done and needs a read
    // position of its own, independent of m_dataFile.
    const int compressedFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (compressedFd < 0)
    {
        // Saved first, since close and the logging may change errno.
        const int error = errno;
        ::close(destination);
        READER_LOG(2, "Failed to open compressed file. errno: %d", error);
        return false;
    }
    if (::lseek(compressedFd, off_t(position), SEEK_SET) < 0)
    {
        const int error = errno;
        ::close(compressedFd);
        ::close(destination);
        READER_LOG(2, "Failed to open compressed file. errno: %d", error);
        return false;
    }
    // Both descriptors now belong to the inflater, which is why the failure branch below closes
    // neither of them.
    m_inflater = NRRDInflater::Create(compressedFd, destination, total, source);
    if (!m_inflater->Opened())
    {
        m_inflater.reset();
        READER_LOG(2, "Failed to open gzip file");
        return false;
    }
    // The empty handle tells EnsureDataFile that the data have to be waited for. The handle and
    // the offset are set before the work is queued.
    m_dataFile = QV::FileHandle();
    m_dataOffset = int64_t(skip);
    m_inflater->Queue();
    return true;
}

// Chooses the file that holds the voxels and passes the start position on to the method for its
// encoding. Without a data file field the voxels follow the header in the same file, at dataStart.
bool NRRDReader::LocateData(const std::string& path, QV::FileHandle& headerFile, uint64_t dataStart)
{
    uint64_t position = dataStart;
    if (m_header.datafiles.empty())
        m_dataFile = headerFile;
    else if (m_header.datafiles.size() > 1)
    {
        READER_LOG(2, "Multiple data files currently unsupported");
        return false;
    }
    else
    {
        const std::string& name = m_header.datafiles.front();
        // A relative name is resolved against the folder of the header, not against the working
        // directory.
        const fs::path named = !name.empty() && name[0] == '/' ? fs::path(name) : fs::path(path).parent_path() / name;
        // Only regular files: a header naming a pipe or a device would block the open or never end.
        const auto openRegular = [](const fs::path& file) {
            return QV::FileSystem::IsFile(file, QV::Location::WorkingDir)
                       ? QV::FileSystem::OpenFile(file, QV::IFile::FILE_READ, QV::Location::WorkingDir)
                       : QV::FileHandle();
        };
        m_dataFile = openRegular(named);
        if (!m_dataFile.Valid())
        {
            fs::path beside(path);
            // When the named file is not there, one with the header's own stem is tried: for
            // "scan.nhdr" that is "scan.raw.gz" with gzip and "scan.raw" with raw encoding. A pair
            // that was renamed together thus still opens.
            beside.replace_extension(m_header.encoding == 4 ? ".raw.gz" : m_header.encoding == 1 ? ".raw" : "");
            m_dataFile = openRegular(beside);
        }
        if (!m_dataFile.Valid())
        {
            READER_LOG(2, "Missing Data File: %s", name.c_str());
            return false;
        }
        // dataStart belongs to the header file; a separate data file is read from its beginning.
        position = 0;
    }
    return m_header.encoding == 4 ? StartInflation(position) : PrepareRaw(position);
}

bool NRRDReader::OpenFile(const std::string& path, bool timeFlag)
{
    // Held until the method returns. std::mutex is not recursive, so the methods called from here
    // must not lock m_lock themselves.
    std::lock_guard<std::mutex> lock(m_lock);
    m_timeFlag = timeFlag;
    // Width 0 is the mark of a failed open: ReadBlock and GetReadingNotes test for it, and so can
    // a caller of GetSize who has not seen the return value.
    const auto failed = [this]() {
        m_size.x = 0;
        m_dataFile = QV::FileHandle();
        return false;
    };

    // Only a regular file: a FIFO named like an image would block the open.
    const int fd = OpenRegularFileDescriptor(path);
    if (fd >= 0)
        ::close(fd);
    QV::FileHandle headerFile =
        fd >= 0 ? QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir) : QV::FileHandle();
    if (!headerFile.Valid())
    {
        READER_LOG(2, "Failed to open NRRD file %s", path.c_str());
        return failed();
    }
    std::vector<std::string> lines;
    uint64_t dataStart = 0;
    if (!ReadHeaderLines(headerFile, lines, dataStart))
    {
        READER_LOG(2, "NRRD header of %s does not end within %llu bytes", path.c_str(),
                 static_cast<unsigned long long>(k_maxHeaderBytes));
        return failed();
    }
    if (lines.empty())
        lines.emplace_back();
    if (!ParseHeader(lines) || !AssignRoles())
        return failed();
    DeriveValues();
    if (!LocateData(path, headerFile, dataStart))
        return failed();
    return true;
}

// Makes m_dataFile ready for reading and returns false when it cannot be. For raw data the handle
// is valid since OpenFile; for gzip data the first caller waits for the inflation or carries it
// out itself. Must be called without m_lock held, since it takes the lock twice.
bool NRRDReader::EnsureDataFile()
{
    std::shared_ptr<NRRDInflater> inflater;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_dataFile.Valid())
            return true;
        // The copied pointer keeps the inflater alive while this thread waits without the lock.
        inflater = m_inflater;
    }
    if (!inflater)
        return false;
    // Outside the lock: this thread may be the one that inflates, while others wait inside Wait.
    const bool inflated = inflater->Wait();
    std::lock_guard<std::mutex> lock(m_lock);
    // Several threads may have waited together. The first to get the lock opens the file, and the
    // others find it valid here.
    if (m_dataFile.Valid())
        return true;
    // A different or empty m_inflater means that another thread has failed to open the result in
    // the meantime, so this one does not try again.
    if (!inflated || m_inflater != inflater)
        return false;
    m_dataFile = QV::FileSystem::OpenFile(m_temporaryFile, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!m_dataFile.Valid())
    {
        READER_LOG(2, "Failed to open the decompressed data %s", m_temporaryFile.c_str());
        m_inflater.reset();
        return false;
    }
    m_dataFile.Seek(uint64_t(m_dataOffset));
    return true;
}

// Copies a block of one frame into a new raster, with the channels of a voxel side by side
// whatever the file's axis order is. Each failure is answered with an empty Raster. Samples are
// delivered little-endian, and signed ones shifted into the unsigned range.
Raster NRRDReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // The sums are formed in 64 bits, because a start near 2147483647 plus a size would overflow
    // an int and could pass the test. After a failed open m_size.x is 0 and every block is
    // refused.
    if (m_size.x <= 0 || glm::any(glm::lessThan(size, glm::tvec3<int>(1))) ||
        glm::any(glm::lessThan(start, glm::tvec3<int>(0))) ||
        glm::any(glm::greaterThan(glm::tvec3<int64_t>(start) + glm::tvec3<int64_t>(size), glm::tvec3<int64_t>(m_size))) ||
        frame < 0 || frame >= m_frames)
    {
        READER_LOG(2, "NRRD block (%d, %d, %d) of size (%d, %d, %d), frame %d, is outside the volume", start.x, start.y,
                 start.z, size.x, size.y, size.z, frame);
        return Raster();
    }
    if (!EnsureDataFile())
        return Raster();

    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::Channels(m_channels));
    Raster raster = Raster::ConstructEmpty(type, size);
    if (!raster.Valid())
        return Raster();

    // Byte strides in the file's axis order: the first axis is one sample apart, each next one the previous
    // axis's size times its stride.
    const uint64_t sample = SampleBytes();
    // For 8-bit samples and the sizes 3 256 256 100 (channels first) the strides are 1, 3, 768 and
    // 196608 bytes.
    std::vector<uint64_t> strides(m_header.sizes.size());
    uint64_t stride = sample;
    for (size_t axis = 0; axis < strides.size(); ++axis)
    {
        strides[axis] = stride;
        stride *= uint64_t(m_header.sizes[axis]);
    }
    // A role that the file lacks gets stride 0, so its index does not move the position.
    const auto strideOf = [&](Role role) {
        const int axis = AxisOf(role);
        return axis < 0 ? uint64_t(0) : strides[size_t(axis)];
    };
    const uint64_t sX = strideOf(k_roleX), sY = strideOf(k_roleY), sZ = strideOf(k_roleZ);
    const uint64_t sC = strideOf(k_roleChannel), sT = strideOf(k_roleTime);
    const uint64_t channels = uint64_t(m_channels);
    const uint64_t voxelBytes = sample * channels;
    const uint64_t base = uint64_t(m_dataOffset) + uint64_t(frame) * sT;
    const auto rowStart = [&](int k, int j) {
        return base + uint64_t(start.z + k) * sZ + uint64_t(start.y + j) * sY + uint64_t(start.x) * sX;
    };

    bool complete = true;
    {
        // A read is a Seek followed by a Read on a shared handle; without the lock another thread
        // could move the position in between.
        std::lock_guard<std::mutex> lock(m_lock);
        // True when the file keeps voxels the way the raster does: x neighbours lie one whole
        // voxel apart and the channels one sample apart. With the sizes 3 256 256 100 from above,
        // sX is 3, voxelBytes is 3 and sC is 1.
        if (sX == voxelBytes && (channels == 1 || sC == sample))
        {
            // Interleaved: a row of the block is one run of bytes in the file.
            for (int k = 0; k < size.z && complete; ++k)
                for (int j = 0; j < size.y && complete; ++j)
                {
                    m_dataFile.Seek(rowStart(k, j));
                    complete = m_dataFile.Read(reinterpret_cast<char*>(raster.GetScanLinePtr(j, k)),
                                               voxelBytes * uint64_t(size.x));
                }
        }
        else
        {
            // The bytes from the first sample of a row to the end of its last one. With the sizes
            // 256 256 100 3 and 8-bit samples sX is 1, so a row of 64 voxels spans 64 bytes. If x
            // is a slow axis with a stride of 1 MiB, the same row spans over 63 MiB and is read
            // sample by sample.
            const uint64_t span = uint64_t(size.x - 1) * sX + sample;
            std::vector<uint8_t> scratch(span <= k_maxRowSpanBytes ? span : sample);
            // One pass per channel, as the channels may lie far apart in the file. Each pass fills
            // every `channels`-th sample of the raster's rows, starting at its own channel.
            for (uint64_t c = 0; c < channels && complete; ++c)
                for (int k = 0; k < size.z && complete; ++k)
                    for (int j = 0; j < size.y && complete; ++j)
                    {
                        uint8_t* row = raster.GetScanLinePtr(j, k) + c * sample;
                        const uint64_t first = rowStart(k, j) + c * sC;
                        if (span <= k_maxRowSpanBytes)
                        {
                            m_dataFile.Seek(first);
                            complete = m_dataFile.Read(reinterpret_cast<char*>(scratch.data()), span);
                            for (int x = 0; x < size.x && complete; ++x)
                                std::memcpy(row + uint64_t(x) * voxelBytes, scratch.data() + uint64_t(x) * sX, sample);
                        }
                        else
                            for (int x = 0; x < size.x && complete; ++x)
                            {
                                m_dataFile.Seek(first + uint64_t(x) * sX);
                                complete = m_dataFile.Read(reinterpret_cast<char*>(row + uint64_t(x) * voxelBytes), sample);
                            }
                    }
        }
    }
    // A partly filled raster is dropped, so the caller does not take unread voxels for real ones.
    if (!complete)
    {
        READER_LOG(2, "Failed to read NRRD voxel data from %s", m_dataFile.GetPath().string().c_str());
        return Raster();
    }

    // Samples only: the row padding stays zero.
    const uint64_t rowBytes = voxelBytes * uint64_t(size.x);
    for (int k = 0; k < size.z; ++k)
        for (int j = 0; j < size.y; ++j)
        {
            uint8_t* row = raster.GetScanLinePtr(j, k);
            // The byte order comes first: the sign step below expects the most significant byte at
            // the end of each sample, which holds for big-endian data after this reversal. Samples
            // of one byte have no order.
            if (!m_littleEndian && sample > 1)
                for (uint64_t i = 0; i < rowBytes; i += sample)
                    std::reverse(row + i, row + i + sample);
            // The 16-bit value -1000 is stored as 0xFC18; flipping the top bit gives 0x7C18 =
            // 31768, which is -1000 + 32768. The order of the values is thus kept in the unsigned
            // type.
            if (m_signed)
                // Adding half the range modulo the width flips the top bit, held by the last byte.
                for (uint64_t i = sample - 1; i < rowBytes; i += sample)
                    row[i] ^= 0x80u;
        }
    return raster;
}

glm::tvec3<int> NRRDReader::GetSize() const
{
    return m_size;
}

int NRRDReader::GetFrameCount() const
{
    return m_frames;
}

glm::tvec3<float> NRRDReader::GetVoxelDimensions()
{
    return m_voxelSize;
}

ProjectIO::DataType NRRDReader::GetDataType() const
{
    return m_dataType;
}

ProjectIO::Channels NRRDReader::GetChannelsCount() const
{
    return ProjectIO::Channels(m_channels);
}

bool NRRDReader::HasSupportOfArbitraryReads() const
{
    return false;
}

std::string NRRDReader::GetVoxelUnit() const
{
    return m_voxelUnit;
}

// Describes the shift that ReadBlock applies to signed samples, so the width passed here must
// match the one used there. Unsigned data are not shifted and give zeros.
glm::tvec4<float> NRRDReader::GetDCMBiasAndScale()
{
    if (!m_signed)
        return glm::tvec4<float>(0.0f);
    return SignedSamples::ShiftRecord(m_dataType == ProjectIO::UINT8 ? 8 : m_dataType == ProjectIO::UINT16 ? 16 : 32);
}

// Collects remarks on the placement that the header states, for a file that was opened
// successfully. It uses the header and the derived values and reads no voxel data.
std::vector<std::string> NRRDReader::GetReadingNotes() const
{
    std::vector<std::string> notes;
    if (m_size.x == 0)
        return notes;
    const std::string space = m_header.space.empty() ? std::string() : " (in the space " + m_header.space + ")";
    // Same precedence as in DeriveValues: the directions matter here when no spacings were given
    // and the voxel size was taken from the vectors' lengths.
    if (m_header.spacings.empty() && !m_header.spaceDirections.empty())
    {
        glm::dvec3 axes[3];
        bool present[3] = {false, false, false};
        // The roles x, y and z serve as indices into the two arrays. An axis that the file lacks
        // stays marked as not present.
        for (int role = k_roleX; role <= k_roleZ; ++role)
        {
            const int axis = AxisOf(Role(role));
            if (axis < 0)
                continue;
            axes[role] = glm::dvec3(m_header.spaceDirections[size_t(axis)]);
            present[role] = true;
        }
        const std::string note = SpacePlacement::RotationNote("the file's space directions" + space, axes, present,
                                                              m_voxelSize, "the vectors' lengths");
        if (!note.empty())
            notes.push_back(note);
    }
    if (m_header.hasSpaceOrigin)
    {
        const std::string note = SpacePlacement::OriginNote("the file's space origin" + space, m_header.spaceOrigin);
        if (!note.empty())
            notes.push_back(note);
    }
    return notes;
}

// Returns a provider even when opening failed, since the result of OpenFile is not passed on. The
// caller has to check the size: x = 0 means failure.
DataProvider OpenNRRD(std::string path, bool timeFlag)
{
    auto reader = std::make_shared<NRRDReader>();
    reader->OpenFile(path, timeFlag);
    return DataProvider(reader);
}
