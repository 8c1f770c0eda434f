/*
 * Builds the table of input formats once and answers from it which format claims a file name and
 * which source opens a list of paths. The folders' registration functions run by rising rank, so
 * the order of m_formats is the order in which names are compared. Opening looks the format up by
 * type, calls its factory and turns refusals and standard exceptions into a logged, empty
 * provider. The lookups return pointers into m_formats, which stay good only while no format is
 * added.
 */
#include "Import/Readers/ReaderRegistry.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

// A reader folder's registration function and its place in the order of comparison.
struct ReaderFolder
{
    int rank;
    void (*registerFormats)(ReaderRegistry& registry);
};

// k_readerFolders: every reader folder's entry (and its format header), listed by the build.
#include "Import/Readers/ReaderFolders.inc"

namespace
{
// Changes only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the ending. For "scan.nii.gz" (11) and ".nii.gz" (7) the comparison starts at position
    // 4.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

ReaderRegistry MakeEngineRegistry()
{
    // The order is the order of comparison, by rising rank: only the unknown-ending claim of DICOM depends on it
    // (a .png is a PNG even when the caller assumes DICOM, a .vsi is then parsed as DICOM).
    std::vector<ReaderFolder> folders(std::begin(k_readerFolders), std::end(k_readerFolders));
    // The sort is not stable: folders of equal rank may come out in either order, so formats with
    // overlapping claims need different ranks.
    std::sort(folders.begin(), folders.end(),
              [](const ReaderFolder& a, const ReaderFolder& b) { return a.rank < b.rank; });
    ReaderRegistry registry;
    for (const ReaderFolder& folder : folders)
        folder.registerFormats(registry);
    return registry;
}
}

const ReaderRegistry& ReaderRegistry::Get()
{
    // A function-local static is initialised once, and threads arriving meanwhile wait for it to
    // be filled.
    static const ReaderRegistry s_registry = MakeEngineRegistry();
    return s_registry;
}

void ReaderRegistry::Add(ReaderFormat format)
{
    // Lowered once here, so a lookup has to lower only the name. Whole file names keep their case
    // because they are compared exactly.
    for (std::string& ending : format.endings)
        ending = LowerAscii(ending);
    m_formats.push_back(std::move(format));
}

const ReaderFormat* ReaderRegistry::Find(InputFileType type) const
{
    for (const ReaderFormat& format : m_formats)
        if (format.type == type)
            return &format;
    return nullptr;
}

const ReaderFormat* ReaderRegistry::FindForFileName(const std::string& fileName, bool assumeUnknown) const
{
    const std::string lower = LowerAscii(fileName);
    // A dot at any position counts, even a leading one, which is why the name must come without
    // its folder.
    const bool hasExtension = fileName.find('.') != std::string::npos;
    // All tests of one format run before the next format is asked. "IMG0001" therefore goes to the
    // first format claiming unknown endings, unless an earlier one lists that whole name; "a.xyz"
    // goes there only with assumeUnknown.
    for (const ReaderFormat& format : m_formats)
    {
        // An ending holds one dot or more; the name ends with it exactly when its last dots are the ending's.
        for (const std::string& ending : format.endings)
            if (EndsWith(lower, ending))
                return &format;
        for (const std::string& name : format.fileNames)
            if (fileName == name)
                return &format;
        if (format.claimsUnknownEndings && (!hasExtension || assumeUnknown))
            return &format;
    }
    return nullptr;
}

DataProvider ReaderRegistry::Open(InputFileType type, const std::vector<std::string>& paths,
                                  bool filesAreFrames) const
{
    const ReaderFormat* format = Find(type);
    if (format == nullptr || !format->Supported())
    {
        READER_LOG(2, "%s input is not supported yet", GetName(type));
        return DataProvider();
    }
    if (paths.empty())
    {
        READER_LOG(2, "No %s file to open", format->name.c_str());
        return DataProvider();
    }
    try
    {
        DataProvider source = format->open(paths, filesAreFrames);
        // An empty source is returned as it is; only a valid one can be asked for its channel
        // count.
        if (source.Valid() && !DeliversEveryChannel(source, paths.front()))
            return DataProvider();
        return source;
    }
    catch (const std::exception& e)
    {
        READER_LOG(2, "Opening %s input %s failed: %s", format->name.c_str(), paths.front().c_str(), e.what());
    }
    return DataProvider();
}

std::string ImageLayout::Describe() const
{
    std::string type;
    switch (dataType)
    {
    case ProjectIO::UINT8: type = "8-bit"; break;
    case ProjectIO::UINT16: type = "16-bit"; break;
    case ProjectIO::UINT32: type = "32-bit"; break;
    case ProjectIO::HALF_FLOAT: type = "16-bit float"; break;
    case ProjectIO::FLOAT: type = "32-bit float"; break;
    default: type = "type " + std::to_string(int(dataType)); break;
    }
    std::string text = std::to_string(size.x) + " x " + std::to_string(size.y) + " x " + std::to_string(size.z) +
                       " voxels, " + type + ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    if (frames != 1)
        text += ", " + std::to_string(frames) + " time points";
    return text;
}

bool ReaderRegistry::DeliversEveryChannel(const DataProvider& source, const std::string& path)
{
    // Asks for the source's count, not the delivered one, which a reader may already have cut to
    // four.
    const int channels = source.GetSourceChannelsCount();
    if (channels <= 4)
        return true;
    READER_LOG(2, "%s holds an image of %d channels; at most 4 are read", path.c_str(), channels);
    return false;
}

const char* ReaderRegistry::GetName(InputFileType type)
{
    // There is no default label, so a compiler can warn about an enumerator without a name. A
    // stored number outside the enumeration falls through to "unknown".
    switch (type)
    {
    case InputFileType::Invalid: return "Invalid";
    case InputFileType::Imaris: return "Imaris";
    case InputFileType::DICOM: return "DICOM";
    case InputFileType::TIFF: return "TIFF";
    case InputFileType::PNG: return "PNG";
    case InputFileType::JPEG: return "JPEG";
    case InputFileType::BMP: return "BMP";
    case InputFileType::VSI: return "VSI";
    case InputFileType::OIR: return "OIR";
    case InputFileType::ND2: return "ND2";
    case InputFileType::CZI: return "CZI";
    case InputFileType::LIF: return "LIF";
    case InputFileType::SLD: return "SLD";
    case InputFileType::ZARR: return "ZARR";
    case InputFileType::NIFTI: return "NIFTI";
    case InputFileType::MRC: return "MRC";
    case InputFileType::TCF: return "TCF";
    case InputFileType::NRRD: return "NRRD";
    case InputFileType::Null: return "Null";
    }
    return "unknown";
}
