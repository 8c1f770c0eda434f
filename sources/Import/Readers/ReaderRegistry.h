#pragma once

// ReaderRegistry: what the engine knows about each input format, supplied by the format's reader folder.
//
// Every reader folder provides one registration function (Readers/<Folder>/<Folder>Format.h) that adds a
// ReaderFormat: the file-name endings it claims, an optional cheap probe of the file's first bytes and
// the factory that opens a volume source over one or several files; beside it the header sets the folder's
// rank, k_<Folder>Rank, its place in the order of comparison. The build lists the folders' headers for the
// registry. DirectoryDescription classifies a reference file by asking the registry, and callers open what it
// found through ReaderRegistry::Open, so a new format is added in its own folder alone.
//
// Formats whose readers are not built yet are registered by name and endings only (no factory): a file
// of such a format is recognised and refused with "<name> input is not supported yet" instead of being
// taken for an unknown file.
//
// The registry is filled once, on first use, and never changed afterwards, so it may be read from any
// thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Volumes/DataProvider.h"
#include "TsApi.h"

// The input formats, in the numbering that callers store and pass across the host interfaces
// (DirectoryDescription::FileType is this enumeration).
enum class InputFileType : int32_t
{
    Invalid = 0,
    Imaris = 1,
    DICOM = 2,
    TIFF = 3,
    PNG = 4,
    JPEG = 5,
    BMP = 6,
    VSI = 7,
    OIR = 8,
    ND2 = 9,
    CZI = 10,
    LIF = 11,
    SLD = 12,
    ZARR = 13,
    NIFTI = 14,
    MRC = 15,
    TCF = 16,
    NRRD = 17,
    Null = 18,
};

// What decides whether a file can stand in one series beside another: its image size (the third value: the
// planes of a multi-page file), its time points, voxel type and channels, as its reader delivers them.
struct TS_API ImageLayout
{
    glm::ivec3 size = glm::ivec3(0);
    int frames = 1;
    ProjectIO::DataType dataType = ProjectIO::UINT8;
    int channels = 1;

    bool operator==(const ImageLayout& other) const = default;
    // "256 x 256 x 8 voxels, 16-bit, 1 channel", with ", 3 time points" when there are several.
    std::string Describe() const;
};

struct ReaderFormat
{
    // (paths in reading order, each file is one time frame) -> source; an empty DataProvider or an
    // exception on failure. One-file formats receive the reference alone.
    using OpenFunction = std::function<DataProvider(const std::vector<std::string>& paths, bool filesAreFrames)>;
    // True when the file at the path looks like this format. Reads at most a few header bytes, except
    // where the format can only be recognised by parsing (DICOM).
    using ProbeFunction = std::function<bool(const std::string& path)>;
    // Orders the names listed in the reference's folder by what the files themselves say (DICOM image
    // indices). nullopt: the format has no such order for this reference, and the numbers in the names
    // decide. An empty list: no file belongs to the reference's acquisition.
    using OrderFunction = std::function<std::optional<std::vector<std::string>>(
        const std::string& referencePath, const std::string& folder, const std::vector<std::string>& names)>;
    // The layout of one file of a format read from lists of files, from its header alone; nullopt when the
    // header cannot be read. The files of a series must all have the reference's layout.
    using LayoutFunction = std::function<std::optional<ImageLayout>(const std::string& path)>;

    InputFileType type = InputFileType::Invalid;
    // For messages: "TIFF", "PNG", ...
    std::string name;
    // Lower-case endings with their leading dot (".tif", ".nii.gz"), compared with the lower-cased name.
    std::vector<std::string> endings;
    // Whole file names, compared byte for byte ("zarr.json").
    std::vector<std::string> fileNames;
    // Also claims a name without extension, and any name when the caller assumes this format (DICOM);
    // such a format is asked only after the formats registered before it.
    bool claimsUnknownEndings = false;
    // The folder's files are read in the order the folder lists them (after OrderFunction, when one is
    // given), not ordered by the numbers in their names.
    bool keepsListingOrder = false;
    // A reference whose probe fails is not of this format, and is no input at all (Invalid).
    ProbeFunction probe;
    OrderFunction order;
    LayoutFunction layout;
    // Empty while the format's reader is not built.
    OpenFunction open;

    bool Supported() const { return static_cast<bool>(open); }
};

class TS_API ReaderRegistry
{
public:
    // The engine's formats, in the order in which a reference file's name is compared with them.
    static const ReaderRegistry& Get();

    // Used by the reader folders' registration functions while the registry is filled.
    void Add(ReaderFormat format);

    const std::vector<ReaderFormat>& GetFormats() const { return m_formats; }
    // Null when no format of that type is registered.
    const ReaderFormat* Find(InputFileType type) const;
    // The first format that claims the file name (no folder) by its ending or whole name; with
    // `assumeUnknown`, a format that claims unknown endings claims every name it is asked about.
    const ReaderFormat* FindForFileName(const std::string& fileName, bool assumeUnknown) const;

    // Opens a source of the given type over the paths. Never throws: a type without a reader ("not
    // supported yet"), an empty path list, every failure of the reader and an image of more channels than
    // a reader delivers (see DeliversEveryChannel) are logged and give an empty DataProvider.
    DataProvider Open(InputFileType type, const std::vector<std::string>& paths, bool filesAreFrames) const;

    static const char* GetName(InputFileType type);
    // Readers deliver at most four channels. False, with an error naming the count, for a source whose image
    // holds more: its first four would be converted as if they were the whole image.
    static bool DeliversEveryChannel(const DataProvider& source, const std::string& path);

private:
    std::vector<ReaderFormat> m_formats;
};
