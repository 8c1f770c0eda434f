/*
 * Turns file numbers such as 1, 3, 7 into evenly spaced places, so that files absent from a
 * numbered series leave zero-filled planes or time points instead of closing up the gap.
 * PlaceNumberedFiles gathers the numbers, decides whether a file is a plane or a run of frames,
 * and has PlaceByNumber work out the grid. Only when that grid has empty places does it wrap the
 * source's reader in a NumberedPlanesReader; otherwise the source comes back as it was. The
 * wrapper's reads go through SourceOf, which either maps a place to the source's own index or
 * reports it empty, and empty places are filled with zeros without asking the source.
 */
#include "Import/Conversion/NumberedSeries.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>

#include "Import/Conversion/DirectoryDescription.h"
#include "Volumes/ProjectDataTypes.h"

namespace NumberedSeries
{
namespace
{
// Accepts plain decimal digits only: from_chars takes no sign for an unsigned value and no leading
// blank, and the end check refuses trailing text. Leading zeros are fine, so "007" gives 7.
std::optional<uint64_t> Parse(const std::string& digits)
{
    // Eighteen digits stay below 10^18, well inside 64 bits, so the differences and the "+ 1" in
    // PlaceByNumber cannot overflow.
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}
} // namespace

// Fits the numbers to a grid of first + k * step. The numbers in `read` have files and fill
// places; those in `span` only widen or refine the grid, and stay empty unless `read` has them
// too. Reading 1, 3, 7 gives step 2, count 4, places 0, 1, 3 and the empty number 5. The places
// keep the order of `read`, which need not be sorted. Any text that does not parse gives nullopt.
std::optional<Places> PlaceByNumber(const std::vector<std::string>& read, const std::vector<std::string>& span)
{
    std::vector<uint64_t> numbers;
    for (const std::string& text : read)
    {
        const std::optional<uint64_t> number = Parse(text);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    // A set smaller than the list means a repeated number: two files would claim one place, so the
    // numbers are refused. Numbers from `span` may repeat, as the set absorbs them.
    std::set<uint64_t> all(numbers.begin(), numbers.end());
    if (all.size() != numbers.size() || numbers.empty())
        return std::nullopt;
    for (const std::string& text : span)
    {
        const std::optional<uint64_t> number = Parse(text);
        if (!number)
            return std::nullopt;
        all.insert(*number);
    }

    // The step is the greatest common divisor of the distances from the smallest number, the
    // largest step that still lands on each of them. The smallest adds a distance of 0, which
    // leaves gcd unchanged; a lone number ends with 0 and takes step 1, which keeps the divisions
    // below valid.
    Places places;
    places.first = *all.begin();
    uint64_t step = 0;
    for (const uint64_t number : all)
        step = std::gcd(step, number - places.first);
    places.step = step == 0 ? 1 : step;
    // The numbers read are distinct points of the grid, so count is at least numbers.size() and
    // the subtraction below cannot wrap. Numbers 1, 2, 6 give 6 places with 3 empty and pass; 1,
    // 2, 10 give 10 places with 7 empty and are refused.
    const uint64_t count = (*all.rbegin() - places.first) / places.step + 1;
    // More empty places than files: the numbers are no places of one series.
    if (count - numbers.size() > numbers.size() || count > uint64_t(INT32_MAX))
        return std::nullopt;
    places.count = int(count);
    std::vector<bool> filled(size_t(count), false);
    for (const uint64_t number : numbers)
    {
        const size_t place = size_t((number - places.first) / places.step);
        places.places.push_back(int(place));
        filled[place] = true;
    }
    for (size_t place = 0; place < filled.size(); ++place)
        if (!filled[place])
            places.empty.push_back(places.first + uint64_t(place) * places.step);
    return places;
}

// Pads with zeros to the width of `like` and never shortens: 7 like "001" is "007", 1234 like
// "001" is "1234".
std::string WriteNumber(uint64_t number, const std::string& like)
{
    std::string text = std::to_string(number);
    if (text.size() < like.size())
        text.insert(0, like.size() - text.size(), '0');
    return text;
}

// Writes 3, 4, 9 as "3, 4 and 9". A list cut at `most` gets no "and", since the last number is not
// reached: five numbers cut at two read "3, 4, ... (5 in all)".
std::string ListNumbers(const std::vector<uint64_t>& numbers, size_t most)
{
    std::string text;
    const size_t shown = numbers.size() > most ? most : numbers.size();
    for (size_t i = 0; i < shown; ++i)
    {
        if (i > 0)
            text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    if (shown < numbers.size())
        text += ", ... (" + std::to_string(numbers.size()) + " in all)";
    return text;
}
} // namespace NumberedSeries

// sourceOf[place] is the source's plane or file index for that place, or negative for an empty
// one. framesPerPlace is held at 1 or more because SourceOf divides by it.
NumberedPlanesReader::NumberedPlanesReader(IReaderPtr source, Axis axis, std::vector<int> sourceOf, int framesPerPlace)
    : m_source(std::move(source)), m_axis(axis), m_sourceOf(std::move(sourceOf)),
      m_framesPerPlace(std::max(1, framesPerPlace))
{
}

// Returns false for an empty place, leaving the outputs equal to the inputs. Only the coordinate
// of the chosen axis is translated. With 3 frames per place and m_sourceOf {0, -1, 1}, frame 7 is
// in place 2 at offset 1 and becomes source frame 1 * 3 + 1 = 4, while frames 3 to 5 are empty.
// Callers check the range first: frame -1 would divide to place 0 and pass.
bool NumberedPlanesReader::SourceOf(int z, int frame, int& sourceZ, int& sourceFrame) const
{
    sourceZ = z;
    sourceFrame = frame;
    const int place = m_axis == Axis::Planes ? z : frame / m_framesPerPlace;
    if (place < 0 || size_t(place) >= m_sourceOf.size() || m_sourceOf[size_t(place)] < 0)
        return false;
    if (m_axis == Axis::Planes)
        sourceZ = m_sourceOf[size_t(place)];
    else
        sourceFrame = m_sourceOf[size_t(place)] * m_framesPerPlace + frame % m_framesPerPlace;
    return true;
}

// The type is asked of the source at each call, so an empty place has the voxel type that goes
// with the source's current channel count.
Raster NumberedPlanesReader::Zeros(glm::ivec3 size) const
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount());
    return Raster::ConstructEmpty(type, size);
}

Raster NumberedPlanesReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    // The checks use the widened size, not the source's, since the source knows nothing of empty
    // places. The sum is made in 64 bits so that a large start plus size cannot overflow and slip
    // through. A bad range gives an invalid Raster.
    const glm::ivec3 volume = GetSize();
    for (int axis = 0; axis < 3; ++axis)
        if (size[axis] < 1 || start[axis] < 0 || int64_t(start[axis]) + size[axis] > volume[axis])
            return Raster();
    if (frame < 0 || frame >= GetFrameCount())
        return Raster();
    // A block lies within one frame, so a single lookup decides whether all of it is read or all
    // of it is zeros.
    if (m_axis == Axis::Frames)
    {
        int sourceZ = 0;
        int sourceFrame = 0;
        return SourceOf(start.z, frame, sourceZ, sourceFrame) ? m_source->ReadBlock(start, size, sourceFrame)
                                                               : Zeros(size);
    }
    // Runs of places whose source planes follow one another are read as one block.
    Raster block;
    // With m_sourceOf {0, 1, -1, 2}, a read of all four planes makes three parts: source planes 0
    // and 1 together, one plane of zeros, then source plane 2.
    for (int z = 0; z < size.z;)
    {
        int sourceZ = 0;
        int sourceFrame = 0;
        const bool present = SourceOf(start.z + z, frame, sourceZ, sourceFrame);
        int run = 1;
        int nextZ = 0;
        int nextFrame = 0;
        // A run grows while the places are all empty, or all present with source planes that rise
        // by one. For an empty run nextZ is not compared, as it holds no source plane.
        while (z + run < size.z && SourceOf(start.z + z + run, frame, nextZ, nextFrame) == present &&
               (!present || nextZ == sourceZ + run))
            ++run;
        const glm::ivec3 runSize(size.x, size.y, run);
        const Raster part = present ? m_source->ReadBlock(glm::ivec3(start.x, start.y, sourceZ), runSize, frame)
                                    : Zeros(runSize);
        // One failed part fails the whole block, so a caller does not get a block with unread
        // planes in it.
        if (!part.Valid())
            return Raster();
        // A run that covers the request is returned as it is, which spares the second raster and
        // the copy when no gap is crossed.
        if (run == size.z)
            return part;
        if (!block.Valid())
            block = Raster::ConstructEmpty(part.GetDataType(), size);
        block.Place(part, glm::ivec3(0, 0, z));
        z += run;
    }
    return block;
}

// Writes straight into the caller's raster at `at`. The position and the voxel type are checked
// here for both paths, because the zero fill below works on raw bytes and relies on them.
bool NumberedPlanesReader::ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at)
{
    const glm::ivec3 volume = GetSize();
    if (z < 0 || z >= volume.z || frame < 0 || frame >= GetFrameCount() || firstRow < 0 || rows < 0 ||
        int64_t(firstRow) + rows > volume.y || !PlaneRowsFit(target, at, volume.x, rows) ||
        target.GetDataType() != ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()))
        return false;
    int sourceZ = 0;
    int sourceFrame = 0;
    if (SourceOf(z, frame, sourceZ, sourceFrame))
        return m_source->ReadPlaneRows(sourceZ, sourceFrame, firstRow, rows, target, at);
    // The target may hold earlier data, so an empty place has to be cleared explicitly. Only
    // volume.x voxels from at.x on are touched in each row, leaving the rest of the raster alone.
    const uint64_t rowBytes = target.GetBytesPerVoxel() * uint64_t(volume.x);
    for (int row = 0; row < rows; ++row)
        std::memset(target.GetScanLinePtr(at.y + row, at.z) + target.GetBytesPerVoxel() * uint64_t(at.x), 0, rowBytes);
    return true;
}

// Same contract as ReadPlaneRows, but each window receives its own stretch of the rows. For an
// empty place just the window's width is cleared, at its own position in its own target.
bool NumberedPlanesReader::ReadPlaneRowWindows(int z, int frame, int firstRow, int rows,
                                               const std::vector<RowWindow>& windows)
{
    const glm::ivec3 volume = GetSize();
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount());
    if (z < 0 || z >= volume.z || frame < 0 || frame >= GetFrameCount() || firstRow < 0 || rows < 0 ||
        int64_t(firstRow) + rows > volume.y || !RowWindowsFit(windows, volume.x, rows) ||
        (!windows.empty() && windows.front().target->GetDataType() != type))
        return false;
    int sourceZ = 0;
    int sourceFrame = 0;
    if (SourceOf(z, frame, sourceZ, sourceFrame))
        return m_source->ReadPlaneRowWindows(sourceZ, sourceFrame, firstRow, rows, windows);
    for (const RowWindow& window : windows)
    {
        const uint64_t bytesPerVoxel = window.target->GetBytesPerVoxel();
        for (int row = 0; row < rows; ++row)
            std::memset(window.target->GetScanLinePtr(window.at.y + row, window.at.z) +
                            bytesPerVoxel * uint64_t(window.at.x),
                        0, bytesPerVoxel * uint64_t(window.width));
    }
    return true;
}

bool NumberedPlanesReader::ReadsPlaneRowsApart() const
{
    return m_source->ReadsPlaneRowsApart();
}

// On the Planes axis the depth counts places, empty ones included, so it can exceed the source's
// depth; x and y stay the source's.
glm::tvec3<int> NumberedPlanesReader::GetSize() const
{
    glm::ivec3 size = m_source->GetSize();
    if (m_axis == Axis::Planes)
        size.z = int(m_sourceOf.size());
    return size;
}

// On the Frames axis each place counts with its full number of frames, even an empty one: 4 places
// of 3 frames give 12.
int NumberedPlanesReader::GetFrameCount() const
{
    return m_axis == Axis::Frames ? int(m_sourceOf.size()) * m_framesPerPlace : m_source->GetFrameCount();
}

glm::tvec3<float> NumberedPlanesReader::GetVoxelDimensions()
{
    return m_source->GetVoxelDimensions();
}

ProjectIO::DataType NumberedPlanesReader::GetDataType() const
{
    return m_source->GetDataType();
}

ProjectIO::Channels NumberedPlanesReader::GetChannelsCount() const
{
    return m_source->GetChannelsCount();
}

bool NumberedPlanesReader::HasSupportOfArbitraryReads() const
{
    return m_source->HasSupportOfArbitraryReads();
}

std::vector<std::string> NumberedPlanesReader::GetChannelNames()
{
    return m_source->GetChannelNames();
}

std::vector<int> NumberedPlanesReader::GetIncludedChannels() const
{
    return m_source->GetIncludedChannels();
}

// The selection is kept by the source alone; this reader stores no copy, so the channel queries
// and the zero fill follow what the source reports afterwards.
void NumberedPlanesReader::SetIncludedChannels(const std::vector<int>& channels)
{
    m_source->SetIncludedChannels(channels);
}

glm::tmat4x4<float> NumberedPlanesReader::GetNIfTIAffine()
{
    return m_source->GetNIfTIAffine();
}

glm::tvec4<float> NumberedPlanesReader::GetDCMBiasAndScale()
{
    return m_source->GetDCMBiasAndScale();
}

std::string NumberedPlanesReader::GetWindowString() const
{
    return m_source->GetWindowString();
}

std::string NumberedPlanesReader::GetContrastString() const
{
    return m_source->GetContrastString();
}

std::string NumberedPlanesReader::GetVoxelUnit() const
{
    return m_source->GetVoxelUnit();
}

IReader::OpticalModel NumberedPlanesReader::GetDefaultOpticalModel() const
{
    return m_source->GetDefaultOpticalModel();
}

int NumberedPlanesReader::GetSourceChannelsCount() const
{
    return m_source->GetSourceChannelsCount();
}

std::vector<std::string> NumberedPlanesReader::GetReadingNotes() const
{
    return m_source->GetReadingNotes();
}

namespace NumberedSeries
{
namespace
{
// The name the series would give the file of `number`.
std::string NameOf(const std::string& pattern, uint64_t number, const std::string& like)
{
    // Only the first "<0>" is replaced: "img_<0>.tif" with 5 like "001" gives "img_005.tif". A
    // pattern without it is returned unchanged.
    std::string name = pattern;
    const size_t at = name.find("<0>");
    if (at != std::string::npos)
        name.replace(at, 3, WriteNumber(number, like));
    return name;
}
} // namespace

// The source comes back unwrapped when there are no numbers, its frames do not divide evenly among
// the files, the numbers form no grid, or no place is empty. Notes on left-out files are added
// even then. The order of GetFileNumbers must match the order in which the source holds the files,
// since index i is used as source plane or file i.
DataProvider PlaceNumberedFiles(DataProvider source, DirectoryDescription& description,
                                const std::vector<std::string>& otherNumbers, std::vector<std::string>& notes)
{
    const std::vector<std::string> numbers = description.GetFileNumbers();
    if (numbers.empty() || !source.Valid())
        return source;
    const std::string reference = description.GetOnlyReferenceFile();
    const std::string pattern = description.GetTemplateString();
    std::vector<std::string> span = otherNumbers;
    // Left-out files by their number.
    std::vector<std::pair<uint64_t, std::string>> leftOut;
    for (const DirectoryDescription::LeftOutFile& file : description.GetLeftOutFiles())
    {
        notes.push_back(file.filename + " is left out of the series of " + reference + ": " + file.reason);
        if (file.keyValues.size() == 1)
        {
            // A left-out file still marks its place through its number, so the gap shows up even
            // at the end of the series. The strtoull value is used only after PlaceByNumber has
            // parsed the same text as plain digits.
            span.push_back(file.keyValues.front());
            leftOut.emplace_back(std::strtoull(file.keyValues.front().c_str(), nullptr, 10), file.filename);
        }
    }

    const glm::ivec3 size = source.GetSize();
    const int frames = source.GetFrameCount();
    const int files = int(numbers.size());
    // Files of one plane each are planes; files of several pages are time points (of their frames each).
    NumberedPlanesReader::Axis axis = NumberedPlanesReader::Axis::Planes;
    int framesPerFile = 1;
    // Five files with a depth of 5 are planes. Four files with 12 frames and a depth of 20 are
    // time points of 3 frames each. A single one-plane file with several frames would match the
    // depth by chance, so it is treated as frames.
    if (size.z != files || (files == 1 && frames > 1))
    {
        if (frames % files != 0)
            return source;
        axis = NumberedPlanesReader::Axis::Frames;
        framesPerFile = frames / files;
    }
    const std::string unit = axis == NumberedPlanesReader::Axis::Planes ? "plane" : "time point";

    const std::optional<Places> places = PlaceByNumber(numbers, span);
    if (!places)
    {
        // A lone file whose number does not parse has no order to report, so no note is made.
        if (files + span.size() > 1)
            notes.push_back("the numbers of the files of " + pattern + " do not count up in even steps (or repeat); "
                            "the " + std::to_string(files) + " files were read one after another, one " + unit +
                            " each, with no empty place");
        return source;
    }
    if (places->empty.empty())
        return source;

    // Turns file-to-place into place-to-file: places 0, 1, 3 become {0, 1, -1, 2}, where -1 stays
    // for the empty place.
    std::vector<int> sourceOf(size_t(places->count), -1);
    for (size_t i = 0; i < places->places.size(); ++i)
        sourceOf[size_t(places->places[i])] = int(i);
    const auto placeOf = [&](uint64_t number) { return (number - places->first) / places->step; };
    const std::string& like = numbers.front();
    std::vector<uint64_t> missing;
    std::vector<uint64_t> missingPlaces;
    for (const uint64_t number : places->empty)
    {
        // An empty place is explained once: by the left-out file that carries its number, or else
        // as a missing file in the summary below.
        const auto left =
            std::find_if(leftOut.begin(), leftOut.end(), [&](const auto& file) { return file.first == number; });
        if (left != leftOut.end())
            notes.push_back(unit + " " + std::to_string(placeOf(number)) + ", the place of " + left->second +
                            ", is left empty");
        else
        {
            missing.push_back(number);
            missingPlaces.push_back(placeOf(number));
        }
    }
    if (!missing.empty())
    {
        // Names at most three files: "a", "a and b", "a, b and c", or "a, b, c and 2 more" for
        // five.
        std::string names;
        const size_t shown = std::min<size_t>(missing.size(), 3);
        for (size_t i = 0; i < shown; ++i)
            names += (i == 0 ? "" : i + 1 == shown && missing.size() <= 3 ? " and " : ", ") +
                     NameOf(pattern, missing[i], like);
        if (missing.size() > 3)
            names += " and " + std::to_string(missing.size() - 3) + " more";
        const bool one = missing.size() == 1;
        // The number of the last place, which may come from the span and not from a file that was
        // read.
        const uint64_t last = places->first + uint64_t(places->count - 1) * places->step;
        notes.push_back("the files " + NameOf(pattern, places->first, like) + " to " + NameOf(pattern, last, like) +
                        " lack " + names + ": " + unit + (one ? " " : "s ") + ListNumbers(missingPlaces) +
                        (one ? " is" : " are") + " left empty");
    }
    return DataProvider(std::make_shared<NumberedPlanesReader>(source.GetReader(), axis, sourceOf, framesPerFile));
}
} // namespace NumberedSeries
