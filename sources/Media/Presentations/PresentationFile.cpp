/*
 * Reads and writes a whole presentation as one sequential stream, and decodes a narration's
 * thumbnail on request. The header comes first because its version decides which later fields
 * exist, both per narration and at the end of the file. No field carries a name or tag in the code
 * here, so each Read must take the fields in exactly the order its Write puts them. The list
 * counts go through one helper that checks them before a list is resized. The preview can be read
 * alone, since it stands ahead of the lists.
 */
#include "Media/Presentations/PresentationFile.h"

#include "Volumes/RasterSerialisation.h"
#include "Framework/QVAssert.h"

// Gives each entry a memory file of its own, including the entries that Read creates by resizing
// the list.
PresentationFile::SupplementaryFile::SupplementaryFile() : file(new MemoryFileAppenable(), {})
{
}

PresentationFile::Narration::Narration()
    : narrationRecording(new MemoryFileAppenable(), {}),
      narrationThumbnail(new MemoryFileAppenable(), {}),
      narrationAudioTrack(new MemoryFileAppenable(), {})
{
}

PresentationFile::PresentationFile() : preview(new MemoryFileAppenable(), {})
{
}

Raster PresentationFile::Narration::GetRaster() const
{
    // A narration without a stored thumbnail, such as one read from a version 1 file into a new
    // object, gives an empty raster and is not reported as damaged.
    if (!narrationThumbnail.Valid() || narrationThumbnail.GetSize() == 0)
        return Raster();
    // The handle's position is shared state that even this const method moves. It is set to the
    // start before decoding and again afterwards, also after a failure, so the next reader does
    // not begin in the middle.
    narrationThumbnail.Seek(0);
    Raster raster;
    try
    {
        QVSerialisation::ReadFromFile(narrationThumbnail, raster);
    }
    catch (const std::exception& error)
    {
        // A damaged thumbnail shows as none.
        TS_PRINT_LOCATED(2, "The thumbnail of narration %s is damaged: %s", narrationName.c_str(), error.what());
        // The read may have filled part of the raster before it threw, so the partial result is
        // dropped.
        raster = Raster();
    }
    narrationThumbnail.Seek(0);
    return raster;
}

void PresentationFile::PresentationFileHeader::WriteHeaderFields(QVSerialisation::Stream& stream) const
{
    QVSerialisation::Write(stream, *this);
}

void PresentationFile::ReadFromHandle(const QV::FileHandle& file)
{
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, *this);
}

void PresentationFile::WriteToHandle(const QV::FileHandle& file) const
{
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Writing);
    QVSerialisation::Write(stream, *this);
}

namespace
{
// The smallest encodings of the list elements, which bound the counts read before anything is allocated.
constexpr size_t k_presentationProjectMin = 12;
// These two must fit the shortest layout of any version. A version 1 narration has only its name,
// duration and recording, so fields added by later versions must not raise its minimum.
constexpr size_t k_presentationFileMin = 16;
constexpr size_t k_presentationNarrationMin = 16;
constexpr size_t k_presentationModuleMin = 12;
// An order entry is a single int32_t, hence 4 bytes.
constexpr size_t k_presentationOrderMin = 4;

// Reads a list's count and checks it against the smallest size an element can have. Callers pass
// the result straight to resize, so a new list should be read through this as well.
size_t PresentationFileCount(QVSerialisation::Stream& stream, size_t minEncodedSize)
{
    int32_t count = 0;
    QVSerialisation::ReadInt(stream, count);
    return QVSerialisation::Detail::CheckedCount(stream, count, minEncodedSize);
}

// Writes the fields that version `v` knows, in layers: version 3 stops after the thumbnail,
// version 4 goes on to the seek thumbnails, and from version 5 the index is written with its flag
// set. A new field belongs behind a new version check, here and in PresentationFileReadNarration
// alike, or existing files are read out of step.
void PresentationFileWriteNarration(QVSerialisation::Stream& stream, const PresentationFile::Narration& n,
                                    uint16_t v)
{
    using namespace QVSerialisation;
    WriteString(stream, n.narrationName);
    WriteInt(stream, n.narrationDurationSeconds);
    Write(stream, n.narrationRecording);
    if (v < 2)
        return;
    Write(stream, n.narrationThumbnail);
    if (v < 4)
        return;
    Write(stream, n.narrationAudioTrack);
    WriteNarrationIndex(stream, n.narrationIndex, v >= 5);
    WriteUInt16(stream, n.narrationFormatVersion);
    WriteSeekThumbnails(stream, n.seekThumbnails);
}

// Mirrors PresentationFileWriteNarration check by check. Fields that the version lacks are not
// touched and keep what `n` held, which for a new narration is the empty state from its
// constructor.
void PresentationFileReadNarration(QVSerialisation::Stream& stream, PresentationFile::Narration& n, uint16_t v)
{
    using namespace QVSerialisation;
    ReadString(stream, n.narrationName);
    ReadInt(stream, n.narrationDurationSeconds);
    Read(stream, n.narrationRecording);
    if (v < 2)
        return;
    Read(stream, n.narrationThumbnail);
    if (v < 4)
        return;
    Read(stream, n.narrationAudioTrack);
    ReadNarrationIndex(stream, n.narrationIndex, v >= 5);
    ReadUInt16(stream, n.narrationFormatVersion);
    ReadSeekThumbnails(stream, n.seekThumbnails);
}
} // namespace

namespace QVSerialisation
{

void Write(Stream& stream, const PresentationFile::PresentationFileHeader& header)
{
    WriteUInt16(stream, header.formatVersion);
    WriteUInt(stream, header.minBuildNumber);
    WriteString(stream, header.title);
    WriteString(stream, header.author);
    WriteString(stream, header.creationDateString);
    WriteString(stream, header.description);
}

void Read(Stream& stream, PresentationFile::PresentationFileHeader& header)
{
    ReadUInt16(stream, header.formatVersion);
    ReadUInt(stream, header.minBuildNumber);
    ReadString(stream, header.title);
    ReadString(stream, header.author);
    ReadString(stream, header.creationDateString);
    ReadString(stream, header.description);
}

void Write(Stream& stream, const PresentationFile& p)
{
    // The same header that is written next also chooses the layout, so the version a reader finds
    // matches the fields that follow.
    const uint16_t v = p.header.GetVersion();
    Write(stream, p.header);
    Write(stream, p.tags);
    Write(stream, p.preview);

    WriteInt(stream, Detail::CountOf(p.projects.size()));
    for (const PresentationFile::NarrationProject& project : p.projects)
    {
        WriteString(stream, project.name);
        WriteString(stream, project.hash);
        WriteString(stream, project.url);
    }
    WriteInt(stream, Detail::CountOf(p.files.size()));
    for (const PresentationFile::SupplementaryFile& file : p.files)
    {
        WriteString(stream, file.name);
        // Enums are stored as their number, here and in the presentation order, so renumbering an
        // enumerator changes the meaning of existing files.
        WriteInt(stream, static_cast<int32_t>(file.format));
        Write(stream, file.file);
    }
    WriteInt(stream, Detail::CountOf(p.narrations.size()));
    for (const PresentationFile::Narration& narration : p.narrations)
        PresentationFileWriteNarration(stream, narration, v);
    if (v < 3)
        return;
    Write(stream, p.learningModules);
    WriteInt(stream, Detail::CountOf(p.presentationOrder.size()));
    for (PresentationFile::PresentationItemType item : p.presentationOrder)
        WriteInt(stream, static_cast<int32_t>(item));
}

void Read(Stream& stream, PresentationFile& p)
{
    Read(stream, p.header);
    // Valid only once the header has been read; taken earlier, it would be the version `p` had
    // before the call.
    const uint16_t v = p.header.GetVersion();
    Read(stream, p.tags);
    Read(stream, p.preview);

    p.projects.resize(PresentationFileCount(stream, k_presentationProjectMin));
    for (PresentationFile::NarrationProject& project : p.projects)
    {
        ReadString(stream, project.name);
        ReadString(stream, project.hash);
        ReadString(stream, project.url);
    }
    p.files.resize(PresentationFileCount(stream, k_presentationFileMin));
    for (PresentationFile::SupplementaryFile& file : p.files)
    {
        ReadString(stream, file.name);
        int32_t format = 0;
        ReadInt(stream, format);
        file.format = static_cast<PresentationFile::SupplementaryFileFormat>(format);
        Read(stream, file.file);
    }
    p.narrations.resize(PresentationFileCount(stream, k_presentationNarrationMin));
    for (PresentationFile::Narration& narration : p.narrations)
        PresentationFileReadNarration(stream, narration, v);
    // Below version 3 the stream ends here, and the modules and the order keep what `p` held
    // before.
    if (v < 3)
        return;
    p.learningModules.resize(PresentationFileCount(stream, k_presentationModuleMin));
    for (LearningModule& module : p.learningModules)
        Read(stream, module);
    p.presentationOrder.resize(PresentationFileCount(stream, k_presentationOrderMin));
    for (PresentationFile::PresentationItemType& item : p.presentationOrder)
    {
        int32_t value = 0;
        ReadInt(stream, value);
        item = static_cast<PresentationFile::PresentationItemType>(value);
    }
}

// Reads just the leading part of a presentation, so the stream must stand at its start. Header and
// tags are decoded and dropped only to reach the preview behind them; a change to the order of
// these three in Write must be made here too.
void ReadPresentationPreview(Stream& stream, QV::FileHandle& preview)
{
    PresentationFile::PresentationFileHeader header;
    Read(stream, header);
    std::vector<std::string> tags;
    Read(stream, tags);
    Read(stream, preview);
}

} // namespace QVSerialisation
