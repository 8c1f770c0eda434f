#pragma once

// NarrationFile: one narration in memory, and its file form (".tsn").
//
// A narration is the record stream of a recorded scene (`narration.recording`), the presenter's voice
// (`audioTrack`, the bytes of an audio file), a preview picture (`preview`, one raster in the raster form),
// seek snapshots of the whole world state (`narrationIndex`) and small seek thumbnails (`seekThumbnails`).
//
// File layout (little-endian, no padding; doc/narration-file.md has the byte table):
//   u16 formatVersion, u32 minBuildNumber            (the header: always)
//   string list projectNames, string list supplementaryFilePaths, i32 narrationDurationSeconds
//   embedded file recording, embedded file preview   (always)
//   embedded file audioTrack                          (version 2 and later)
//   index, older layout: time, world state, offset    (versions 3 and 4)
//   index, current layout: ... and the strokes        (version 5 and later)
//   thumbnail table: i32 count, (f64 time, raster)*   (version 4 and later)
// A string is an i32 byte count and the bytes; a list an i32 count and its elements; an embedded file a u64
// byte count and the bytes. Readers read what the stored version has and keep the constructed values of the
// rest; a version above 5 is read as 5. Writers write the layout of the model's own version.
//
// Record stream: packets up to the end of `recording`, each an f64 time in seconds, a u32 length L and L bytes
// of update records (IStateProcessor.h) back to back. Records carry no length: a record's end is found by
// passing it through its state processor.
//
// Copies share the three files (recording, preview, audio track) and the rasters' pixels with the source; the
// index entries' world states share their global blocks and images but copy their slot tables.
//
// Failures throw: the serialisation's IO error for a stream that ends early or a count beyond the bytes left,
// std::length_error for a negative list count, and the world state's own errors for a damaged or newer
// snapshot. The model keeps what was read before the failure.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Volumes/Raster.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVRecords.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "TsApi.h"

struct TS_API NarrationFile
{
#pragma pack(push, 1)
    struct NarrationFileHeader
    {
        uint16_t formatVersion = 0;
        uint32_t minBuildNumber = 0;
    };
#pragma pack(pop)

    struct NarrationData
    {
        int32_t narrationDurationSeconds = 0;
        QV::FileHandle recording;
        NarrationData();
    };

    using DrawingNode = DrawingManagerRecords::DrawingNode;
    using Strokes = std::vector<std::vector<DrawingNode>>;

    // One seek snapshot.
    struct NarrationIndexEntry
    {
        StateSync::WorldState state;
        // Where, in the recording, the first packet to apply after restoring `state` starts.
        size_t fileOffset = 0;
        // The free-hand strokes present at the snapshot time.
        Strokes drawingNodes;
    };

    using NarrationIndex = std::map<double, NarrationIndexEntry>;
    using SeekThumbnails = std::map<double, Raster>;

    NarrationFile();

    NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    NarrationData narration;
    QV::FileHandle preview;
    QV::FileHandle audioTrack;
    NarrationIndex narrationIndex;
    SeekThumbnails seekThumbnails;
};

static_assert(sizeof(NarrationFile::NarrationFileHeader) == 6, "the header is packed: u16 then u32");

namespace NarrationFileFormat
{
// The version from which each section is stored.
inline constexpr uint16_t k_audioTrackVersion = 2;
inline constexpr uint16_t k_indexVersion = 3;
inline constexpr uint16_t k_thumbnailsVersion = 4;
inline constexpr uint16_t k_strokesVersion = 5;
} // namespace NarrationFileFormat

namespace QVSerialisation
{

// The six header bytes alone.
TS_API void Write(Stream& stream, const NarrationFile::NarrationFileHeader& header);
TS_API void Read(Stream& stream, NarrationFile::NarrationFileHeader& header);

// One index entry without its time: the world state, the u64 offset and the strokes (i32 stroke count, per
// stroke an i32 node count and 50-byte nodes). Exercises keep their snapshot in this form.
TS_API void Write(Stream& stream, const NarrationFile::NarrationIndexEntry& entry);
TS_API void Read(Stream& stream, NarrationFile::NarrationIndexEntry& entry);

template<> struct EncodedSize<NarrationFile::NarrationIndexEntry> { static constexpr size_t k_min = 16; };

// The index: i32 count, then per entry in ascending time an f64 time and the entry; `withStrokes` false is the
// older layout (no strokes). Reading replaces an entry of an equal time (the older layout leaves it without
// strokes); a count of zero or below reads nothing.
TS_API void WriteNarrationIndex(Stream& stream, const NarrationFile::NarrationIndex& index, bool withStrokes);
TS_API void ReadNarrationIndex(Stream& stream, NarrationFile::NarrationIndex& index, bool withStrokes);

// The thumbnail table: i32 count, then per entry an f64 time and a raster.
TS_API void WriteSeekThumbnails(Stream& stream, const NarrationFile::SeekThumbnails& thumbnails);
TS_API void ReadSeekThumbnails(Stream& stream, NarrationFile::SeekThumbnails& thumbnails);

// The whole narration, in the layout of its (stored or own) version.
TS_API void Write(Stream& stream, const NarrationFile& narration);
TS_API void Read(Stream& stream, NarrationFile& narration);

// A stream over a copy of `file` (sharing its file and position), then the operation above.
TS_API void WriteToFile(const QV::FileHandle& file, const NarrationFile& narration);
TS_API void ReadFromFile(const QV::FileHandle& file, NarrationFile& narration);
TS_API void ReadFromFile(const QV::FileHandle& file, Raster& raster);

} // namespace QVSerialisation
