/*
 * Turns a narration into its byte stream and back, with each write matched by a read that visits
 * the same fields in the same order. The header goes first because its version decides which later
 * sections follow, so both directions run the same version tests. An index entry is a world state,
 * an offset into the recording and, in the current layout, the strokes. The file functions at the
 * end put a stream around a handle and call these operations.
 */
#include "Media/Narration/NarrationFile.h"

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVRecordsSerialisation.h"

// The recording starts as an empty growable memory file rather than as a handle without a file, so
// it can be written to at once.
NarrationFile::NarrationData::NarrationData() : recording(new MemoryFileAppenable(), {})
{
}

NarrationFile::NarrationFile() : preview(new MemoryFileAppenable(), {}), audioTrack(new MemoryFileAppenable(), {})
{
}

namespace QVSerialisation
{

void Write(Stream& stream, const NarrationFile::NarrationFileHeader& header)
{
    // Packed members may lie misaligned: they are copied out before a reference is bound to them.
    const uint16_t version = header.formatVersion;
    const uint32_t build = header.minBuildNumber;
    WriteUInt16(stream, version);
    WriteUInt(stream, build);
}

void Read(Stream& stream, NarrationFile::NarrationFileHeader& header)
{
    // Packed members cannot be bound to references: read into locals.
    uint16_t version = 0;
    uint32_t build = 0;
    ReadUInt16(stream, version);
    header.formatVersion = version;
    ReadUInt(stream, build);
    header.minBuildNumber = build;
}

// The offset is stored in 64 bits whatever the width of size_t, so the file form does not depend
// on the platform.
void Write(Stream& stream, const NarrationFile::NarrationIndexEntry& entry)
{
    Write(stream, entry.state);
    WriteUInt64(stream, static_cast<uint64_t>(entry.fileOffset));
    Write(stream, entry.drawingNodes);
}

void Read(Stream& stream, NarrationFile::NarrationIndexEntry& entry)
{
    Read(stream, entry.state); // resets the world state first
    uint64_t offset = 0;
    ReadUInt64(stream, offset);
    entry.fileOffset = static_cast<size_t>(offset);
    // An entry being replaced may still hold strokes from an earlier read; they go before the new
    // ones come in.
    entry.drawingNodes.clear();
    Read(stream, entry.drawingNodes);
}

void WriteNarrationIndex(Stream& stream, const NarrationFile::NarrationIndex& index, bool withStrokes)
{
    WriteInt(stream, Detail::CountOf(index.size()));
    for (const auto& [time, entry] : index)
    {
        WriteDouble(stream, time);
        if (withStrokes)
        {
            Write(stream, entry);
            continue;
        }
        // The older layout has no place for strokes: an entry that holds some is written without
        // them, and reading it back does not restore them.
        Write(stream, entry.state);
        WriteUInt64(stream, static_cast<uint64_t>(entry.fileOffset));
    }
}

void ReadNarrationIndex(Stream& stream, NarrationFile::NarrationIndex& index, bool withStrokes)
{
    int32_t count = 0;
    ReadInt(stream, count);
    // The index is not cleared first, so entries of other times that it already holds stay beside
    // the ones read.
    for (int32_t i = 0; i < count; ++i)
    {
        double time = 0.0;
        ReadDouble(stream, time);
        // Read in place (a world state is not cheap to move): an entry of an equal time is replaced field by
        // field, its world state reset by its own read.
        NarrationFile::NarrationIndexEntry& entry = index[time];
        if (withStrokes)
            Read(stream, entry);
        else
        {
            entry.drawingNodes.clear();
            Read(stream, entry.state);
            uint64_t offset = 0;
            ReadUInt64(stream, offset);
            entry.fileOffset = static_cast<size_t>(offset);
        }
    }
}

void WriteSeekThumbnails(Stream& stream, const NarrationFile::SeekThumbnails& thumbnails)
{
    Write(stream, thumbnails);
}

void ReadSeekThumbnails(Stream& stream, NarrationFile::SeekThumbnails& thumbnails)
{
    Read(stream, thumbnails);
}

void Write(Stream& stream, const NarrationFile& narration)
{
    const uint16_t version = narration.header.formatVersion;
    Write(stream, narration.header);
    Write(stream, narration.projectNames);
    Write(stream, narration.supplementaryFilePaths);
    WriteInt(stream, narration.narration.narrationDurationSeconds);
    Write(stream, narration.narration.recording);
    Write(stream, narration.preview);
    if (version >= NarrationFileFormat::k_audioTrackVersion)
        Write(stream, narration.audioTrack);
    // For version 3 the audio track and the index are written, the index without strokes because 3
    // is below 5, and no thumbnail table follows. A section written here but not expected by the
    // reader would shift everything after it.
    if (version >= NarrationFileFormat::k_indexVersion)
        WriteNarrationIndex(stream, narration.narrationIndex, version >= NarrationFileFormat::k_strokesVersion);
    if (version >= NarrationFileFormat::k_thumbnailsVersion)
        WriteSeekThumbnails(stream, narration.seekThumbnails);
}

void Read(Stream& stream, NarrationFile& narration)
{
    Read(stream, narration.header);
    const uint16_t version = narration.header.formatVersion;
    Read(stream, narration.projectNames);
    Read(stream, narration.supplementaryFilePaths);
    ReadInt(stream, narration.narration.narrationDurationSeconds);
    Read(stream, narration.narration.recording);
    Read(stream, narration.preview);
    // Sections that the stored version lacks are not touched: reading into a used object leaves
    // its earlier audio track, index or thumbnails in place.
    if (version >= NarrationFileFormat::k_audioTrackVersion)
        Read(stream, narration.audioTrack);
    if (version >= NarrationFileFormat::k_indexVersion)
        ReadNarrationIndex(stream, narration.narrationIndex, version >= NarrationFileFormat::k_strokesVersion);
    if (version >= NarrationFileFormat::k_thumbnailsVersion)
        ReadSeekThumbnails(stream, narration.seekThumbnails);
}

void WriteToFile(const QV::FileHandle& file, const NarrationFile& narration)
{
    Stream stream(file, Stream::Direction::Writing);
    Write(stream, narration);
}

void ReadFromFile(const QV::FileHandle& file, NarrationFile& narration)
{
    Stream stream(file, Stream::Direction::Reading);
    Read(stream, narration);
}

// Reads a single raster, the form `preview` holds, so the picture can be had without the rest of
// the narration.
void ReadFromFile(const QV::FileHandle& file, Raster& raster)
{
    Stream stream(file, Stream::Direction::Reading);
    Read(stream, raster);
}

} // namespace QVSerialisation
