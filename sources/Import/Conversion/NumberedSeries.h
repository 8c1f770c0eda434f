#pragma once

// The places of the files of a series numbered by one varying number ("img_000.tif" .. "img_009.tif"), and
// a source that keeps each file's planes (or time points) at its numbered place.
//
// A series read one file after another puts every plane after a missing file one step too low. Here the
// numbers decide: the places run from the smallest number to the largest in steps of the greatest common
// divisor of their differences (0, 2, 4, ...: step 2), and a number no file of the series has (missing, or
// a file left out for its layout) is an empty place, which NumberedPlanesReader fills with zeros. Numbers
// that leave more places empty than files fill (time stamps, scattered indices) are no such series: the
// files are then read one after another, and PlaceByNumber says so.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "Volumes/IReader.h"
#include "TsApi.h"

namespace NumberedSeries
{
struct Places
{
    // The place of each file of `read`, in its order.
    std::vector<int> places;
    // Places in all, empty ones included.
    int count = 0;
    // The numbers of the empty places, ascending.
    std::vector<uint64_t> empty;
    uint64_t first = 0;
    uint64_t step = 1;
};

// The places of the files numbered `read` (digit runs as written, in reading order) within the series whose
// numbers are `span` (those of `read` and any others the series knows: files left out, other channels').
// nullopt when the numbers cannot be places: a number of more than 18 digits, two files of one number, or
// more empty places than files.
TS_API std::optional<Places> PlaceByNumber(const std::vector<std::string>& read, const std::vector<std::string>& span);

// `number` written in the width of `like` (leading zeros kept as the series writes them).
TS_API std::string WriteNumber(uint64_t number, const std::string& like);

// "3, 5 and 9"; past `most` numbers "3, 5, 9, ... (14 in all)".
TS_API std::string ListNumbers(const std::vector<uint64_t>& numbers, size_t most = 8);
} // namespace NumberedSeries

// Planes (or time points) of a source at the places of a longer series: place p holds the source's plane (or
// time point) sourceOf[p], or zeros where sourceOf[p] is -1. Time points are moved in groups of
// `framesPerPlace` (the frames of one file). Everything else is the source's. As thread-safe as the source.
class TS_API NumberedPlanesReader : public IReader
{
public:
    enum class Axis
    {
        Planes,
        Frames,
    };

    NumberedPlanesReader(IReaderPtr source, Axis axis, std::vector<int> sourceOf, int framesPerPlace);

    using IReader::ReadBlock;
    Raster ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame) override;
    glm::tvec3<int> GetSize() const override;
    int GetFrameCount() const override;
    using IReader::GetVoxelDimensions;
    glm::tvec3<float> GetVoxelDimensions() override;
    ProjectIO::DataType GetDataType() const override;
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override;
    std::vector<std::string> GetChannelNames() override;
    std::vector<int> GetIncludedChannels() const override;
    void SetIncludedChannels(const std::vector<int>& channels) override;
    glm::tmat4x4<float> GetNIfTIAffine() override;
    glm::tvec4<float> GetDCMBiasAndScale() override;
    std::string GetWindowString() const override;
    std::string GetContrastString() const override;
    std::string GetVoxelUnit() const override;
    OpticalModel GetDefaultOpticalModel() const override;
    bool ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at) override;
    bool ReadsPlaneRowsApart() const override;
    int GetSourceChannelsCount() const override;
    std::vector<std::string> GetReadingNotes() const override;
    bool ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows) override;

private:
    // The source's plane and frame of place (z, frame); false for an empty place.
    bool SourceOf(int z, int frame, int& sourceZ, int& sourceFrame) const;
    Raster Zeros(glm::ivec3 size) const;

    IReaderPtr m_source;
    Axis m_axis;
    std::vector<int> m_sourceOf;
    int m_framesPerPlace;
};

class DirectoryDescription;

namespace NumberedSeries
{
// `source` (opened over description.GetFileList()) with each file at its numbered place, where the names vary
// in one number and some numbers of the series have no file or a file left out for its layout; `source`
// itself otherwise. `otherNumbers` are numbers the series has beyond the description's files (those of the
// other channels). `notes` gets a sentence for each file left out, for the empty places, and for numbers
// that cannot be places (the files are then read one after another).
TS_API DataProvider PlaceNumberedFiles(DataProvider source, DirectoryDescription& description,
                                       const std::vector<std::string>& otherNumbers,
                                       std::vector<std::string>& notes);
} // namespace NumberedSeries
