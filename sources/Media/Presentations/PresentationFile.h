#pragma once

// PresentationFile: one presentation in memory (narrations, learning modules, the projects and media they
// need, and the order in which they play), and its file form (".tsp").
//
// File layout (little-endian, no padding; v is formatVersion without bit 15; doc/presentation-file.md has the
// byte table):
//   u16 formatVersion (bit 15: body enciphered), u32 minBuildNumber, strings title, author,
//   creationDateString, description                   (the header, never enciphered)
//   string list tags, embedded file preview
//   projects: i32 count, (name, hash, url)*
//   files: i32 count, (string name, i32 format, embedded file)*
//   narrations: i32 count, then per narration by v:
//     0-1  name, i32 duration, recording
//     2-3  ... thumbnail
//     4    ... audio track, index (older layout), u16 narration version, thumbnail table
//     5+   ... audio track, index (current layout), u16 narration version, thumbnail table
//   learning modules (LearningModule.h) and the order (i32 count, i32 item type each)   (v >= 3)
// Strings, lists, embedded files, index and thumbnail tables are the narration file's forms (NarrationFile.h).
//
// Copies share every file (preview, media, the narrations' files) and every exercise with the source.
// Failures throw as the narration file's codec does; the model keeps what was read before the failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Media/LearningModules/LearningModule.h"
#include "Volumes/Raster.h"
#include "Media/Narration/NarrationFile.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "TsApi.h"

struct TS_API PresentationFile
{
    struct TS_API PresentationFileHeader
    {
        uint16_t formatVersion = 0;
        uint32_t minBuildNumber = 0;
        std::string title;
        std::string author;
        std::string creationDateString;
        std::string description;

        static constexpr uint16_t k_encryptedBit = 0x8000;
        uint16_t GetVersion() const { return formatVersion & uint16_t(~k_encryptedBit); }
        bool IsEncrypted() const { return (formatVersion & k_encryptedBit) != 0; }
        void SetEncrypted(bool encrypted)
        {
            formatVersion = encrypted ? uint16_t(formatVersion | k_encryptedBit)
                                      : uint16_t(formatVersion & uint16_t(~k_encryptedBit));
        }
        // The six fields, in file order (used to rewrite the header in place).
        void WriteHeaderFields(QVSerialisation::Stream& stream) const;
    };

    struct NarrationProject
    {
        std::string name;
        std::string hash;
        std::string url;
    };

    enum SupplementaryFileFormat : int32_t
    {
        PNG = 0,
        JPEG = 1,
        PDF = 2,
        TSC = 3,
        MP4 = 4,
        Unknown = 5,
    };

    struct SupplementaryFile
    {
        std::string name;
        SupplementaryFileFormat format = Unknown;
        QV::FileHandle file;
        SupplementaryFile();
    };

    enum PresentationItemType : int32_t
    {
        NarrationItem = 0,
        LearningModuleItem = 1,
    };

    struct PresentationInfo
    {
        PresentationItemType type = NarrationItem;
        size_t index = 0;
    };

    struct ThumbnailGrabber
    {
        QV::FileHandle thumbnail;
    };

    struct TS_API Narration
    {
        std::string narrationName;
        int32_t narrationDurationSeconds = 0;
        QV::FileHandle narrationRecording;
        QV::FileHandle narrationThumbnail;
        QV::FileHandle narrationAudioTrack;
        NarrationFile::NarrationIndex narrationIndex;
        NarrationFile::SeekThumbnails seekThumbnails;
        uint16_t narrationFormatVersion = 0;

        Narration();
        // The thumbnail as a raster: empty unless the thumbnail file is valid, not empty and holds a raster (a
        // damaged one is logged). The file is left at position 0 after a read; an empty one is not touched.
        Raster GetRaster() const;
    };

    PresentationFile();

    // The body codec (no deciphering or enciphering): reads from or writes at the handle's position.
    void ReadFromHandle(const QV::FileHandle& file);
    void WriteToHandle(const QV::FileHandle& file) const;

    PresentationFileHeader header;
    std::vector<std::string> tags;
    QV::FileHandle preview;
    std::vector<NarrationProject> projects;
    std::vector<SupplementaryFile> files;
    std::vector<Narration> narrations;
    std::vector<LearningModule> learningModules;
    std::vector<PresentationItemType> presentationOrder;
};

namespace QVSerialisation
{
TS_API void Write(Stream& stream, const PresentationFile::PresentationFileHeader& header);
TS_API void Read(Stream& stream, PresentationFile::PresentationFileHeader& header);
TS_API void Write(Stream& stream, const PresentationFile& presentation);
TS_API void Read(Stream& stream, PresentationFile& presentation);
// The header and tags are read and dropped; the preview's bytes go into `preview`; nothing else is read.
TS_API void ReadPresentationPreview(Stream& stream, QV::FileHandle& preview);
} // namespace QVSerialisation
