#include "Import/Readers/TIFF/TIFFReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <pugixml.hpp>
#include <tiffio.h>

#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/SignedSamples.h"
#include "Volumes/VoxelUnit.h"
#include "Framework/QVAssert.h"

namespace
{
using FormatError = TIFFReader::TIFFException<4>;
using InternalError = TIFFReader::TIFFException<1>;

// A plane larger than this is taken for a corrupt header rather than allocated.
constexpr uint64_t k_maxPlaneBytes = uint64_t(16) << 30;

// The decimal number right after the first "key=" of the text: 0 when no digits follow (as atoi reads an
// empty number), -1 when the key is absent. Values beyond int saturate.
int FindDescriptionValue(const std::string& text, const char* key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return -1;
    const char* first = text.data() + at + std::strlen(key);
    const char* last = text.data() + text.size();
    const char* digitsEnd = first;
    while (digitsEnd != last && *digitsEnd >= '0' && *digitsEnd <= '9')
        ++digitsEnd;
    if (digitsEnd == first)
        return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(first, digitsEnd, value);
    (void)end;
    return error == std::errc() ? value : INT_MAX;
}

// The text after the first "key=" of the description up to the end of its line; nullopt without the key.
std::optional<std::string> FindDescriptionText(const std::string& text, const char* key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t first = at + std::strlen(key);
    const size_t end = text.find_first_of("\r\n", first);
    return text.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

// The number after "key=" at the start of a line of the description (ImageJ writes one key to a line);
// nullopt when no line holds the key or its value is no finite number.
std::optional<double> FindDescriptionLineNumber(const std::string& text, const std::string& key)
{
    const std::string prefix = key + "=";
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (text.compare(start, prefix.size(), prefix) == 0 && start + prefix.size() <= end)
        {
            const std::string value = text.substr(start + prefix.size(), end - start - prefix.size());
            char* parsed = nullptr;
            const double number = std::strtod(value.c_str(), &parsed);
            if (parsed == value.c_str() || *parsed != '\0' || !std::isfinite(number))
                return std::nullopt;
            return number;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The unit of an ImageJ description ("micron", "um", the micrometre sign as ImageJ escapes it, "nm", ...)
// in this reader's spelling; empty for a unit it does not know (pixels, inches of an old ImageJ).
std::string DescriptionUnit(const std::string& unit)
{
    if (unit == "micron" || unit == "um" || unit == "\\u00B5m" || unit == "\xC2\xB5m" || unit == "\xB5m" ||
        unit == "\xCE\xBCm")
        return VoxelUnit::k_micrometre;
    if (unit == "nm" || unit == "mm" || unit == "cm" || unit == "m")
        return unit;
    return std::string();
}

std::string Number(long long value)
{
    return std::to_string(value);
}

// The file under one libtiff handle. Reads go through pread at the handle's own position, so several
// handles of one file never share an offset, and nothing is mapped (a file truncated while it is read gives
// a read error, not a bus error). libtiff reports the handle's errors and warnings here instead of to its
// process-wide handlers, which print to the terminal.
struct ClientFile
{
    explicit ClientFile(std::string name) : path(std::move(name)) {}
    ClientFile(const ClientFile&) = delete;
    ClientFile& operator=(const ClientFile&) = delete;
    ~ClientFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // The text of the last error, and how many there were since the count was last read.
    std::string TakeErrors(int& count)
    {
        count = errors;
        errors = 0;
        return lastError;
    }

    std::string path;
    int fd = -1;
    uint64_t position = 0;
    std::string lastError;
    int errors = 0;
    // Small reads (libtiff reads a page's directory a few bytes at a time, and walks every page's directory to
    // count them) are served from a window of the file read at once: a stack's directories lie close
    // together. It is dropped whenever the handle goes back to its pool, so that a use never sees bytes read
    // by an earlier one.
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    uint64_t windowBytes = 0;
};

constexpr tmsize_t k_smallRead = 4096;
constexpr size_t k_windowBytes = 64 << 10;

// Bytes [offset, offset + size) of the file into `target`, as many as there are; -1 on a read error.
tmsize_t ReadAt(int fd, uint8_t* target, tmsize_t size, uint64_t offset)
{
    tmsize_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::pread(fd, target + done, size_t(size - done), off_t(offset + uint64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += tmsize_t(n);
    }
    return done;
}

ClientFile* FileOf(tiff* handle)
{
    return static_cast<ClientFile*>(TIFFClientdata(handle));
}

std::string Formatted(const char* module, const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, arguments);
    return module != nullptr && module[0] != '\0' ? std::string(module) + ": " + text : std::string(text);
}

int OnLibraryError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* file = static_cast<ClientFile*>(user);
    file->lastError = Formatted(module, format, arguments);
    ++file->errors;
    // The reader decides what an error means for the file and reports that; the detail is for the verbose log.
    READER_LOG(0, "TIFF file %s: %s", file->path.c_str(), file->lastError.c_str());
    return 1;
}

int OnLibraryWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    // Valid files draw warnings too (private tags libtiff does not know), so they stay in the verbose log.
    auto* file = static_cast<ClientFile*>(user);
    READER_LOG(0, "TIFF file %s: %s", file->path.c_str(), Formatted(module, format, arguments).c_str());
    return 1;
}

tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t size)
{
    auto* file = static_cast<ClientFile*>(client);
    if (size < 0)
        return -1;
    const uint64_t at = file->position;
    bool fromWindow = size <= k_smallRead && at >= file->windowStart &&
                      at - file->windowStart + uint64_t(size) <= file->windowBytes;
    if (size <= k_smallRead && !fromWindow && at <= uint64_t(INT64_MAX) - k_windowBytes)
    {
        // A window from here on holds the read, or all that the file has of it up to its end.
        file->window.resize(k_windowBytes);
        const tmsize_t read = ReadAt(file->fd, file->window.data(), tmsize_t(k_windowBytes), at);
        if (read < 0)
            return -1;
        file->windowStart = at;
        file->windowBytes = uint64_t(read);
        fromWindow = true;
    }
    tmsize_t done = 0;
    if (fromWindow)
    {
        done = tmsize_t(std::min<uint64_t>(uint64_t(size), file->windowBytes - (at - file->windowStart)));
        std::memcpy(buffer, file->window.data() + (at - file->windowStart), size_t(done));
    }
    else if ((done = ReadAt(file->fd, static_cast<uint8_t*>(buffer), size, at)) < 0)
        return -1;
    file->position += uint64_t(done);
    return done;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t client, toff_t offset, int whence)
{
    auto* file = static_cast<ClientFile*>(client);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
    {
        struct stat status;
        if (::fstat(file->fd, &status) != 0)
            return toff_t(-1);
        base = uint64_t(status.st_size);
    }
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // Offsets past what off_t holds cannot be read; libtiff takes (toff_t)-1 as a failed seek.
    if (offset > uint64_t(INT64_MAX) - base)
        return toff_t(-1);
    file->position = base + offset;
    return file->position;
}

int CloseProc(thandle_t client)
{
    delete static_cast<ClientFile*>(client);
    return 0;
}

toff_t SizeProc(thandle_t client)
{
    struct stat status;
    if (::fstat(static_cast<ClientFile*>(client)->fd, &status) != 0)
        return 0;
    return toff_t(status.st_size);
}

int MapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// ": " and libtiff's last error on the handle since the last call, or nothing when there was none.
std::string LastError(tiff* handle)
{
    int errors = 0;
    const std::string error = FileOf(handle)->TakeErrors(errors);
    return errors > 0 ? ": " + error : std::string();
}

[[noreturn]] void CannotOpen(const std::string& path, const std::string& reason)
{
    throw TIFFReader::TIFFException<0>("TIFFReader error: " + path + ": " + reason);
}

// Opens `path` for reading through the procedures above. Throws kind 0 naming the file when it is no
// regular file or libtiff cannot read its header and first page.
TIFF* OpenClient(const std::string& path)
{
    // Without blocking: a FIFO named like an image would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        CannotOpen(path, std::strerror(errno));
    auto file = std::make_unique<ClientFile>(path);
    file->fd = fd;
    struct stat status;
    if (::fstat(fd, &status) != 0)
        CannotOpen(path, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        CannotOpen(path, "not a regular file");

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!options)
        CannotOpen(path, "out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &OnLibraryError, file.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &OnLibraryWarning, file.get());
    TIFF* handle = TIFFClientOpenExt(path.c_str(), "rm", file.get(), &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                     &SizeProc, &MapProc, &UnmapProc, options.get());
    if (handle == nullptr)
        CannotOpen(path, file->lastError.empty() ? std::string("not a TIFF file") : file->lastError);
    // From here the handle owns the file: TIFFClose calls CloseProc.
    file.release();
    return handle;
}

// Closes a handle that leaves a scope by an exception; Release() hands it on.
class HandleGuard
{
public:
    explicit HandleGuard(TIFF* handle) : m_handle(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard()
    {
        if (m_handle != nullptr)
            TIFFClose(m_handle);
    }
    TIFF* Release()
    {
        TIFF* handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

private:
    TIFF* m_handle;
};
}

// [SECTION] OME-XML

namespace
{
// What an OME-TIFF's description says of its first image.
struct OMEImage
{
    int64_t sizeX = 0;
    int64_t sizeY = 0;
    int64_t sizeZ = 1;
    int64_t sizeC = 1;
    int64_t sizeT = 1;
    // The order of the pages: after X and Y, the fastest varying of Z, C and T first.
    std::string order = "XYZCT";
    // Physical sizes in the unit below; 0 where the file gives none.
    glm::dvec3 physical = glm::dvec3(0.0);
    std::string unit;
    // The TiffData elements: (IFD, FirstZ, FirstC, FirstT, file named by its UUID element, or empty).
    struct Block
    {
        int64_t ifd;
        int64_t z;
        int64_t c;
        int64_t t;
        std::string file;
    };
    std::vector<Block> blocks;
    int images = 0;
};

bool IsOMEDescription(const std::string& description)
{
    const size_t start = description.find_first_not_of(" \t\r\n");
    return start != std::string::npos && description.compare(start, 1, "<") == 0 &&
           description.find("<OME") != std::string::npos;
}

// Metres per unit of the OME unit symbols for lengths this reader keeps; 0 for any other.
double MetresPerOMEUnit(const std::string& unit)
{
    if (unit == "\xC2\xB5m" || unit == "\xCE\xBCm" || unit == "um" || unit == "micron")
        return 1e-6;
    if (unit == "nm")
        return 1e-9;
    if (unit == "mm")
        return 1e-3;
    if (unit == "cm")
        return 1e-2;
    if (unit == "m")
        return 1.0;
    if (unit == "\xC3\x85" || unit == "\xE2\x84\xAB")
        return 1e-10;
    return 0.0;
}

// Parses the OME-XML; the reason on failure.
std::optional<OMEImage> ParseOME(const std::string& text, std::string& reason)
{
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()))
    {
        reason = "its OME-XML description is not well-formed XML";
        return std::nullopt;
    }
    const pugi::xml_node ome = document.child("OME");
    OMEImage image;
    for (const pugi::xml_node node : ome.children("Image"))
        (void)node, ++image.images;
    const pugi::xml_node pixels = ome.child("Image").child("Pixels");
    if (!pixels)
    {
        reason = "its OME-XML description has no image";
        return std::nullopt;
    }
    const auto size = [&](const char* name, int64_t& value)
    {
        const pugi::xml_attribute attribute = pixels.attribute(name);
        if (attribute)
            value = attribute.as_llong(0);
        return !attribute || value > 0;
    };
    if (!size("SizeX", image.sizeX) || !size("SizeY", image.sizeY) || !size("SizeZ", image.sizeZ) ||
        !size("SizeC", image.sizeC) || !size("SizeT", image.sizeT))
    {
        reason = "its OME-XML description gives a size below 1";
        return std::nullopt;
    }
    image.order = pixels.attribute("DimensionOrder").as_string("XYZCT");
    static const char* const k_orders[] = {"XYZCT", "XYZTC", "XYCZT", "XYCTZ", "XYTCZ", "XYTZC"};
    if (std::find_if(std::begin(k_orders), std::end(k_orders), [&](const char* o) { return image.order == o; }) ==
        std::end(k_orders))
    {
        reason = "its OME-XML DimensionOrder \"" + image.order + "\" is not one OME defines";
        return std::nullopt;
    }
    // Each axis in its own unit (micrometres where none is given, as OME defines), brought to the unit of
    // the first axis that has a size.
    double metres[3] = {0.0, 0.0, 0.0};
    const char* const axes[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis)
    {
        const pugi::xml_attribute value = pixels.attribute((std::string("PhysicalSize") + axes[axis]).c_str());
        if (!value)
            continue;
        const std::string unit =
            pixels.attribute((std::string("PhysicalSize") + axes[axis] + "Unit").c_str()).as_string("\xC2\xB5m");
        const double perUnit = MetresPerOMEUnit(unit);
        const double number = value.as_double(0.0);
        if (perUnit == 0.0 || !(number > 0.0) || !std::isfinite(number))
        {
            reason = "its OME-XML PhysicalSize" + std::string(axes[axis]) + " (" + value.as_string() + " " + unit +
                     ") is not a length this reader knows";
            return std::nullopt;
        }
        metres[axis] = number * perUnit;
        if (image.unit.empty())
            image.unit = unit;
    }
    if (!image.unit.empty())
    {
        const double perUnit = MetresPerOMEUnit(image.unit);
        for (int axis = 0; axis < 3; ++axis)
            image.physical[axis] = metres[axis] / perUnit;
    }
    for (const pugi::xml_node data : pixels.children("TiffData"))
        image.blocks.push_back({data.attribute("IFD").as_llong(0), data.attribute("FirstZ").as_llong(0),
                                data.attribute("FirstC").as_llong(0), data.attribute("FirstT").as_llong(0),
                                data.child("UUID").attribute("FileName").as_string("")});
    return image;
}

// Reads an OME-TIFF's layout into `d` as the ImageJ description is read: the first image's planes are the
// file's pages in its DimensionOrder. Throws (kind 4) what this reader cannot read rightly, rather than read
// the pages as planes of one channel.
void ReadOMEDescription(TIFFReader::TIFFDescriptor& d, const std::string& description, const std::string& path,
                        uint32_t pages)
{
    std::string reason;
    const std::optional<OMEImage> parsed = ParseOME(description, reason);
    const auto refuse = [&](const std::string& why)
    { throw FormatError("Does not read the OME-TIFF " + path + ": " + why); };
    if (!parsed)
        refuse(reason);
    const OMEImage& image = *parsed;
    if (image.images > 1)
        refuse("it holds " + Number(image.images) + " images (series), and a file of several images is not "
               "read; nothing was converted");
    if (image.sizeX != d.width || image.sizeY != d.height)
        refuse("its OME-XML gives " + Number(image.sizeX) + " x " + Number(image.sizeY) + " pixels, its pages " +
               Number(d.width) + " x " + Number(d.height));
    // The samples of a page are channels of the image: an RGB page holds three.
    int64_t pageChannels = image.sizeC;
    if (d.samplesPerPixel > 1)
    {
        if (image.sizeC != d.samplesPerPixel)
            refuse("its pages hold " + Number(d.samplesPerPixel) + " samples, its OME-XML " + Number(image.sizeC) +
                   " channels");
        pageChannels = 1;
    }
    const unsigned __int128 planes =
        (unsigned __int128)image.sizeZ * (unsigned __int128)pageChannels * (unsigned __int128)image.sizeT;
    if (planes != pages)
        refuse("its OME-XML describes " + Number(image.sizeZ) + " x " + Number(pageChannels) + " x " +
               Number(image.sizeT) + " planes (z, channels, time) but the file has " + Number(pages) +
               " pages (planes in other files are not read)");
    if (pageChannels > 4)
        refuse("it has " + Number(pageChannels) + " channels; at most 4 are read");

    // Strides of the axes, fastest first after X and Y.
    int64_t stride = 1;
    for (size_t i = 2; i < image.order.size(); ++i)
    {
        const char axis = image.order[i];
        const int64_t extent = axis == 'Z' ? image.sizeZ : axis == 'C' ? pageChannels : image.sizeT;
        (axis == 'Z' ? d.strideZ : axis == 'C' ? d.strideC : d.strideT) = stride;
        stride *= extent;
    }
    // Every block of planes the OME-XML places must start at the page this order gives it, in this file.
    const std::string name = std::filesystem::path(path).filename().string();
    for (const OMEImage::Block& block : image.blocks)
    {
        if (!block.file.empty() && block.file != name)
            refuse("its planes lie in other files (" + block.file + "); a set of OME-TIFF files is not read");
        if (block.ifd != block.t * d.strideT + block.z * d.strideZ + block.c * d.strideC)
            refuse("its OME-XML places plane (z " + Number(block.z) + ", channel " + Number(block.c) + ", time " +
                   Number(block.t) + ") at page " + Number(block.ifd) + ", not in its DimensionOrder");
    }

    d.pages = int32_t(image.sizeZ);
    d.frames = int32_t(image.sizeT);
    d.channelsArePages = pageChannels > 1;
    d.fileChannels = int32_t(pageChannels);
    if (image.physical.x > 0.0 && image.physical.y > 0.0)
    {
        d.voxelSize = glm::tvec3<float>(image.physical);
        d.zStepAssumed = !(image.physical.z > 0.0);
        if (d.zStepAssumed)
            d.voxelSize.z = d.voxelSize.x;
        const double perUnit = MetresPerOMEUnit(image.unit);
        d.unit = perUnit == 1e-6 ? std::string(VoxelUnit::k_micrometre)
                 : perUnit == 1e-10 ? std::string("nm")
                                    : image.unit;
        if (perUnit == 1e-10)
            d.voxelSize *= 0.1f;
    }
}
}  // namespace

// [SECTION] Descriptor

bool TIFFReader::TIFFDescriptor::operator==(const TIFFDescriptor& other) const
{
    return dataType == other.dataType && channelsArePages == other.channelsArePages &&
           minIsWhite == other.minIsWhite && isSigned == other.isSigned && colourSamples == other.colourSamples &&
           samplesPerPixel == other.samplesPerPixel && planarSeparate == other.planarSeparate &&
           bitsPerSample == other.bitsPerSample && orientation == other.orientation && width == other.width &&
           height == other.height && pages == other.pages && frames == other.frames && strideZ == other.strideZ &&
           strideT == other.strideT && strideC == other.strideC;
}

template <typename... T>
bool TIFFReader::GetTag(tiff* handle, uint32_t tag, T... outputs)
{
    return TIFFGetField(handle, tag, outputs...) == 1;
}

template <typename... T>
bool TIFFReader::GetTagDefaulted(tiff* handle, uint32_t tag, T... outputs)
{
    return TIFFGetFieldDefaulted(handle, tag, outputs...) == 1;
}

TIFFReader::Handle TIFFReader::OpenHandle(const std::string& path)
{
    TIFF* handle = OpenClient(path);
    HandleGuard guard(handle);
    TIFFDescriptor descriptor = Describe(handle);
    // Counting the pages walks the whole chain of pages. A chain that breaks off (a file cut short: writers
    // that put the later pages' directories at the end lose all of them) would otherwise pass for a
    // shorter stack.
    int errors = 0;
    const std::string error = FileOf(handle)->TakeErrors(errors);
    if (errors > 0)
        CannotOpen(path, "the chain of pages is broken (" + error + ")");
    return {descriptor, guard.Release()};
}

TIFFReader::TIFFDescriptor TIFFReader::Describe(tiff* handle)
{
    TIFFDescriptor d;
    uint32_t width = 0;
    uint32_t height = 0;
    GetTag(handle, TIFFTAG_IMAGEWIDTH, &width);
    GetTag(handle, TIFFTAG_IMAGELENGTH, &height);

    std::optional<std::string> description;
    char* descriptionTag = nullptr;
    if (GetTag(handle, TIFFTAG_IMAGEDESCRIPTION, &descriptionTag) && descriptionTag != nullptr)
        description = std::string(descriptionTag);

    float xResolution = 0.0f;
    float yResolution = 0.0f;
    GetTag(handle, TIFFTAG_XRESOLUTION, &xResolution);
    GetTag(handle, TIFFTAG_YRESOLUTION, &yResolution);
    if (xResolution != 0.0f && yResolution != 0.0f)
    {
        d.voxelSize = glm::tvec3<float>(1.0f / xResolution, 1.0f / yResolution, 1.0f / xResolution);
        d.zStepAssumed = true;
    }
    uint16_t resolutionUnit = 0;
    GetTag(handle, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
    // ImageJ writes the z step as "spacing=" and, with no resolution unit, the unit of all three as "unit=".
    if (description)
    {
        if (const std::optional<std::string> spacing = FindDescriptionText(*description, "spacing="))
        {
            char* end = nullptr;
            const float step = std::strtof(spacing->c_str(), &end);
            if (end != spacing->c_str() && std::isfinite(step) && step > 0.0f)
            {
                d.voxelSize.z = step;
                d.zStepAssumed = false;
            }
        }
        const std::optional<std::string> unit = FindDescriptionText(*description, "unit=");
        if (unit && resolutionUnit != RESUNIT_INCH && resolutionUnit != RESUNIT_CENTIMETER)
            d.unit = DescriptionUnit(*unit);
    }
    if (resolutionUnit == RESUNIT_INCH)
        d.voxelSize *= 2.54f;
    if (resolutionUnit == RESUNIT_INCH || resolutionUnit == RESUNIT_CENTIMETER)
    {
        const float smallest = std::min({d.voxelSize.x, d.voxelSize.y, d.voxelSize.z});
        const float largest = std::max({d.voxelSize.x, d.voxelSize.y, d.voxelSize.z});
        float factor = 1.0f;
        d.unit = "cm";
        if (smallest < 1e-6f)
        {
            factor = 1e7f;
            d.unit = "nm";
        }
        else if (smallest < 0.001f)
        {
            factor = 1e4f;
            d.unit = VoxelUnit::k_micrometre;
        }
        else if (smallest < 1.0f)
        {
            factor = 10.0f;
            d.unit = "mm";
        }
        else if (largest > 100.0f)
        {
            factor = 0.01f;
            d.unit = "m";
        }
        d.voxelSize *= factor;
    }

    const uint32_t pages = TIFFNumberOfDirectories(handle);

    if (TIFFIsTiled(handle))
    {
        NotificationMessage("Tile-mode TIFF files are not yet supported. Please try again with a strip-mode TIFF.");
        d.width = d.height = d.pages = 0;
        return d;
    }
    if (width == 0 || height == 0 || width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX) ||
        pages > uint32_t(INT_MAX))
        throw FormatError("Does not support an image of " + Number(width) + " x " + Number(height) + " pixels and " +
                          Number(pages) + " pages");
    d.width = int32_t(width);
    d.height = int32_t(height);
    d.pages = int32_t(pages);

    uint16_t bits = 1;
    GetTag(handle, TIFFTAG_BITSPERSAMPLE, &bits);
    if (bits != 1 && bits != 8 && bits != 16 && bits != 32)
        throw FormatError("Does not support " + Number(bits) + " bits per sample");
    d.bitsPerSample = bits;

    uint16_t samplesPerPixel = 1;
    GetTag(handle, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (GetTag(handle, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 && extraTypes != nullptr &&
        extraTypes[0] > EXTRASAMPLE_UNASSALPHA)
        throw FormatError("Unknown alpha type");
    if (samplesPerPixel <= extraCount)
        throw FormatError("Does not support " + Number(samplesPerPixel) + " samples per pixel with " +
                          Number(extraCount) + " extra samples");
    d.samplesPerPixel = samplesPerPixel;
    d.colourSamples = uint16_t(samplesPerPixel - extraCount);

    uint16_t photometric = 0;
    if (!GetTag(handle, TIFFTAG_PHOTOMETRIC, &photometric))
    {
        if (d.colourSamples == 1)
            photometric = PHOTOMETRIC_MINISBLACK;
        else if (d.colourSamples == 3)
            photometric = PHOTOMETRIC_RGB;
        else
            throw FormatError("Missing PHOTOMETRIC tag and does not support " + Number(d.colourSamples) +
                              " color channels");
    }
    switch (photometric)
    {
    case PHOTOMETRIC_MINISWHITE:
        d.minIsWhite = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        // Several samples of a grey image are channels (tifffile writes a Z, Y, X, C array so): a valid layout
        // that is read whole, so the remark is for the verbose log, not a warning the user takes for damage.
        if (d.samplesPerPixel != 1)
            READER_LOG(0, "Image is black and white, but number of samples is not one: %d", int(d.samplesPerPixel));
        break;
    case PHOTOMETRIC_RGB:
        if (d.colourSamples != 3)
            READER_LOG(1, "Wrong number of channels fro RGB: %d", int(d.colourSamples));
        break;
    case PHOTOMETRIC_PALETTE:
        d.palette = true;
        break;
    case PHOTOMETRIC_SEPARATED:
        throw FormatError("Sorry, can not handle separated mode");
    default:
        throw FormatError("Does not support " + Number(photometric) + " PHOTOMETRIC");
    }

    uint16_t planarConfiguration = PLANARCONFIG_CONTIG;
    GetTagDefaulted(handle, TIFFTAG_PLANARCONFIG, &planarConfiguration);
    // Each sample in strips of its own: a plane of each channel after the other.
    d.planarSeparate = planarConfiguration == PLANARCONFIG_SEPARATE && samplesPerPixel != 1;
    if (d.planarSeparate && d.palette)
        throw FormatError("Does not support a palette image of " + Number(samplesPerPixel) +
                          " samples stored in separate planes");

    // Bits are unpacked one pixel to a byte; packed bits of several samples have no such simple form.
    if (bits == 1 && samplesPerPixel != 1)
        throw FormatError("Does not support 1 bits per sample with " + Number(samplesPerPixel) + " samples");

    // ImageJ keeps a hyperstack's shape in the description: "images" pages of "channels" x "slices" x
    // "frames", channels varying fastest. Absent keys count 1.
    int descriptionChannels = -1;
    if (description)
    {
        const std::string& text = *description;
        descriptionChannels = FindDescriptionValue(text, "channels=");
        const int slices = FindDescriptionValue(text, "slices=");
        const int frames = FindDescriptionValue(text, "frames=");
        const int images = FindDescriptionValue(text, "images=");
        // A hyperstack of no channels would have no planes; ImageJ never writes one.
        if (descriptionChannels == 0)
            throw FormatError("Does not support an ImageJ description with channels=0");
        // Pages missing from a file that says how many it has: a stack cut short, or one written without
        // its later pages' directories. Either way the pages present are not the volume.
        if (text.rfind("ImageJ=", 0) == 0 && images >= 0 && int64_t(images) != int64_t(pages))
            CannotOpen(FileOf(handle)->path, "the ImageJ description says images=" + Number(images) +
                                                 " but the file has " + Number(pages) + " pages");
        const int64_t c = descriptionChannels > 0 ? descriptionChannels : 1;
        const int64_t z = slices > 0 ? slices : 1;
        const int64_t t = frames > 0 ? frames : 1;
        const bool described = descriptionChannels > 0 || slices > 0 || frames > 0;
        if (described && images >= 0 && int64_t(images) == c * z * t)
        {
            if (c > 4)
                throw FormatError("Does not support an ImageJ hyperstack of " + Number(c) +
                                  " channels; at most 4 are read");
            d.channelsArePages = c > 1;
            if (d.channelsArePages)
            {
                descriptionChannels = int(c);
                d.fileChannels = int32_t(c);
            }
            d.frames = int32_t(t);
            d.pages = int32_t(z);
        }
        else if (described && images >= 0)
        {
            READER_LOG(1, "The ImageJ description's images=%d is not channels x slices x frames (%lld x %lld x %lld); "
                          "its pages are read as planes",
                       images, (long long)c, (long long)z, (long long)t);
        }
    }

    // ImageJ's calibration of the values: function 0 is the straight line c0 + c1 x stored (its own form of
    // signed 16-bit images: unsigned samples with c0 = -32768, c1 = 1); 20 means none.
    if (description && description->rfind("ImageJ=", 0) == 0)
    {
        const std::optional<double> function = FindDescriptionLineNumber(*description, "cf");
        const std::optional<double> c0 = FindDescriptionLineNumber(*description, "c0");
        const std::optional<double> c1 = FindDescriptionLineNumber(*description, "c1");
        if (function && *function == 0.0 && c0 && c1 && *c1 != 0.0)
        {
            d.calibrated = true;
            d.calibrationOffset = *c0;
            d.calibrationFactor = *c1;
        }
        else if (function && *function != 20.0)
            d.calibrationIgnored = int(*function);
    }

    // ImageJ's order: channels fastest, then slices, then frames.
    d.strideC = 1;
    d.strideZ = d.channelsArePages ? descriptionChannels : 1;
    d.strideT = d.strideZ * d.pages;
    if (description && IsOMEDescription(*description))
        ReadOMEDescription(d, *description, FileOf(handle)->path, pages);

    d.orientation = ORIENTATION_BOTLEFT;
    GetTag(handle, TIFFTAG_ORIENTATION, &d.orientation);
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    GetTag(handle, TIFFTAG_SAMPLEFORMAT, &sampleFormat);

    d.isSigned = sampleFormat == SAMPLEFORMAT_INT && bits >= 8 && !d.palette;
    if (bits == 16)
        d.dataType = ProjectIO::UINT16;
    else if (bits == 32)
        d.dataType = sampleFormat == SAMPLEFORMAT_IEEEFP ? ProjectIO::FLOAT : ProjectIO::UINT32;
    else
        d.dataType = ProjectIO::UINT8;

    // Every sample is a channel, extra ones (alpha, or of no stated meaning) too: none is dropped.
    if (d.channelsArePages)
        d.channels = d.fileChannels;
    else
        d.channels = d.samplesPerPixel;
    d.fileChannels = d.channels;

    const uint64_t planeBytes = uint64_t(d.width) * uint64_t(d.height) * std::max<uint64_t>(1, bits / 8) *
                                (d.channelsArePages ? 1 : samplesPerPixel);
    if (planeBytes > k_maxPlaneBytes)
        throw FormatError("Does not support planes of " + Number(d.width) + " x " + Number(d.height) + " pixels");
    return d;
}

// [SECTION] Opening

TIFFReader::TIFFReader() = default;

TIFFReader::~TIFFReader()
{
    ClosePool();
}

void TIFFReader::CloseHandle(tiff* handle)
{
    if (handle != nullptr)
        TIFFClose(handle);
}

void TIFFReader::ClosePool()
{
    std::map<std::string, std::vector<Handle>> pool;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pool.swap(m_pool);
    }
    for (auto& [path, handles] : pool)
        for (Handle& handle : handles)
            CloseHandle(handle.second);
}

std::optional<TIFFReader::TIFFDescriptor> TIFFReader::DescribeFile(const std::string& path)
{
    try
    {
        Handle handle = OpenHandle(path);
        CloseHandle(handle.second);
        return handle.first;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

void TIFFReader::OpenFile(const std::string& path)
{
    // A fresh handle, not a pooled one: the file may have grown since (a live acquisition reopens its file).
    Handle handle = OpenHandle(path);
    CloseHandle(handle.second);
    ClosePool();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files = {path};
    m_tiff = handle.first;
    m_fileIsFrame = true;
    m_channelSelection.clear();
}

void TIFFReader::OpenFiles(const std::vector<std::string>& paths, bool tiffFileIsFrame)
{
    if (paths.empty())
        throw TIFFException<0>("TIFFReader error: no file");
    Handle handle = OpenHandle(paths.front());
    CloseHandle(handle.second);
    ClosePool();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileIsFrame = tiffFileIsFrame || handle.first.pages > 1 || handle.first.frames > 1 || paths.size() == 1;
    m_files = paths;
    m_tiff = handle.first;
    m_channelSelection.clear();
}

TIFFReader::Handle TIFFReader::ReadTIFF(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_pool.find(path);
        if (found != m_pool.end() && !found->second.empty())
        {
            Handle handle = found->second.back();
            found->second.pop_back();
            return handle;
        }
    }
    return OpenHandle(path);
}

void TIFFReader::ReturnHandle(Handle handle, const std::string& path)
{
    FileOf(handle.second)->windowBytes = 0;
    std::vector<Handle> others;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pool[path].push_back(handle);
        for (auto it = m_pool.begin(); it != m_pool.end();)
        {
            if (it->first == path)
            {
                ++it;
                continue;
            }
            others.insert(others.end(), it->second.begin(), it->second.end());
            it = m_pool.erase(it);
        }
    }
    for (Handle& other : others)
        CloseHandle(other.second);
}

// [SECTION] Reading planes

bool TIFFReader::SelectPage(tiff* handle, const TIFFDescriptor& descriptor, int64_t page)
{
    if (page < 0 || page > int64_t(UINT32_MAX))
        throw InternalError("page " + Number(page) + " does not exist");
    // TIFFSetDirectory walks the page chain from the first page, so a handle that reads a stack in order
    // steps forward from where it is instead.
    const tdir_t target = tdir_t(page);
    tdir_t current = TIFFCurrentDirectory(handle);
    if (target < current || current == tdir_t(-1))
    {
        if (!TIFFSetDirectory(handle, target))
            throw InternalError("page " + Number(page) + " cannot be read" + LastError(handle));
    }
    else
    {
        for (; current < target; ++current)
            if (!TIFFReadDirectory(handle))
                throw InternalError("page " + Number(page) + " cannot be read" + LastError(handle));
    }

    // Only the first page was described; every other may be laid out differently.
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t planarConfiguration = PLANARCONFIG_CONTIG;
    GetTag(handle, TIFFTAG_IMAGEWIDTH, &width);
    GetTag(handle, TIFFTAG_IMAGELENGTH, &height);
    GetTag(handle, TIFFTAG_BITSPERSAMPLE, &bits);
    GetTag(handle, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    GetTagDefaulted(handle, TIFFTAG_PLANARCONFIG, &planarConfiguration);
    const bool separate = planarConfiguration == PLANARCONFIG_SEPARATE && samplesPerPixel != 1;
    return !TIFFIsTiled(handle) && width == uint32_t(descriptor.width) && height == uint32_t(descriptor.height) &&
           bits == descriptor.bitsPerSample && samplesPerPixel == descriptor.samplesPerPixel &&
           separate == descriptor.planarSeparate;
}

std::vector<int> TIFFReader::DeliveredSamples(const TIFFDescriptor& descriptor) const
{
    if (!m_channelSelection.empty())
        return m_channelSelection;
    std::vector<int> samples(size_t(std::clamp(descriptor.channels, 1, 4)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int(i);
    return samples;
}

namespace
{
// Rows [first, end) of the selected page as far as their uncompressed strips lie back to back in the file,
// each strip holding all of its rows: the end of that run, and in `start` the file offset of row `first`.
// `first` when its strip is short or misplaced.
uint32_t BackToBackRows(tiff* handle, uint32_t first, uint32_t end, uint32_t rowsPerStrip, uint32_t height,
                        uint64_t rowBytes, uint64_t& start)
{
    const uint32_t strips = TIFFNumberOfStrips(handle);
    uint32_t strip = first / rowsPerStrip;
    if (strip >= strips)
        return first;
    start = TIFFGetStrileOffset(handle, strip) + uint64_t(first % rowsPerStrip) * rowBytes;
    uint32_t runEnd = first;
    uint64_t expected = start;
    // Extends the run strip by strip while each strip holds its rows and the next one follows it.
    for (; strip < strips && runEnd < end; ++strip)
    {
        const uint32_t stripFirst = strip * rowsPerStrip;
        const uint32_t stripRows = std::min(rowsPerStrip, height - stripFirst);
        const uint64_t offset = TIFFGetStrileOffset(handle, strip);
        const uint64_t stored = TIFFGetStrileByteCount(handle, strip);
        const uint32_t from = std::max(runEnd, stripFirst);
        if (stored < uint64_t(stripRows) * rowBytes || offset + uint64_t(from - stripFirst) * rowBytes != expected)
            break;
        runEnd = std::min(end, stripFirst + stripRows);
        expected = offset + uint64_t(runEnd - stripFirst) * rowBytes;
    }
    return runEnd;
}

// Reads the file's bytes from `offset` on into `parts` in turn, as many as they take; the parts are used up.
bool ReadScattered(tiff* handle, std::vector<iovec>& parts, uint64_t offset)
{
    const int fd = FileOf(handle)->fd;
    size_t next = 0;
    while (next < parts.size())
    {
        if (parts[next].iov_len == 0)
        {
            ++next;
            continue;
        }
        const int count = int(std::min<size_t>(parts.size() - next, IOV_MAX));
        const ssize_t n = ::preadv(fd, parts.data() + next, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = 0;
        if (n <= 0)
            return false;
        offset += uint64_t(n);
        // A short read leaves the rest of a part for the next one.
        for (size_t left = size_t(n); left > 0;)
        {
            iovec& part = parts[next];
            const size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<uint8_t*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0)
                ++next;
        }
    }
    return true;
}

// Why a read of strip `strip` stopped: the system's reason, or (errno 0) the file's end.
std::string StripNotRead(uint32_t strip)
{
    return "strip " + Number(strip) + " cannot be read: " +
           (errno == 0 ? std::string("the file ends before it") : std::string(std::strerror(errno)));
}

// Reads exactly `size` bytes at `offset` of the handle's file.
bool ReadExactly(tiff* handle, uint8_t* target, uint64_t size, uint64_t offset)
{
    std::vector<iovec> part{{target, size_t(size)}};
    return ReadScattered(handle, part, offset);
}

// Rows `count` rows apart of `rowBytes` each, as the file stores them, into the machine's byte order.
void SwapToMachineOrder(uint8_t* row, uint64_t rowBytes, uint64_t sampleBytes)
{
    if (sampleBytes == 2)
        TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row), tmsize_t(rowBytes / 2));
    else if (sampleBytes == 4)
        TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(row), tmsize_t(rowBytes / 4));
}
}  // namespace

void TIFFReader::Read(Raster& raster, tiff* handle, const TIFFDescriptor& descriptor, const std::vector<int>& samples)
{
    ReadRows(raster, glm::ivec3(0), 0, uint32_t(descriptor.height), handle, descriptor, samples);
}

void TIFFReader::ReadRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                          const TIFFDescriptor& descriptor, const std::vector<int>& samples)
{
    ReadStoredRows(target, at, firstRow, rowCount, handle, descriptor, samples);
    if (!descriptor.isSigned)
        return;
    const uint64_t sampleBytes = descriptor.bitsPerSample / 8;
    const uint64_t rowBytes = target.GetBytesPerVoxel() * uint64_t(descriptor.width);
    for (uint32_t row = 0; row < rowCount; ++row)
        SignedSamples::FlipTopBits(target.GetScanLinePtr(at.y + int(row), at.z) +
                                       target.GetBytesPerVoxel() * uint64_t(at.x),
                                   rowBytes, sampleBytes);
}

void TIFFReader::ReadSeparateRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                                  const TIFFDescriptor& descriptor, const std::vector<int>& samples)
{
    const uint32_t height = uint32_t(descriptor.height);
    const uint32_t width = uint32_t(descriptor.width);
    uint32_t rowsPerStrip = height;
    GetTagDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const uint64_t sampleBytes = descriptor.bitsPerSample / 8;
    const uint64_t channels = samples.size();
    // In separate planes a scanline is one sample's row.
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(handle));
    if (descriptor.bitsPerSample < 8 || scanline < uint64_t(width) * sampleBytes ||
        target.GetBytesPerVoxel() != channels * sampleBytes)
        throw InternalError("scanline of " + Number(int64_t(scanline)) + " bytes does not hold a row");
    for (const int sample : samples)
        if (sample < 0 || sample >= int(descriptor.samplesPerPixel))
            throw InternalError("sample " + Number(sample) + " does not exist");

    const uint32_t strips = TIFFNumberOfStrips(handle);
    const uint64_t stripBytes = std::max(uint64_t(TIFFStripSize64(handle)), scanline * rowsPerStrip);
    const uint64_t bufferSize = (stripBytes + 15) & ~uint64_t(15);
    std::vector<uint8_t> buffer(bufferSize, 0);
    const uint32_t endRow = firstRow + rowCount;
    for (size_t k = 0; k < channels; ++k)
        for (uint32_t r = firstRow; r < endRow;)
        {
            const uint32_t o = r % rowsPerStrip;
            const uint32_t n = std::min(endRow - r, rowsPerStrip - o);
            const uint32_t strip = TIFFComputeStrip(handle, r, uint16_t(samples[k]));
            if (strip >= strips)
                throw InternalError("strip " + Number(strip) + " cannot be decoded" + LastError(handle));
            const uint64_t limit = std::min<uint64_t>(scanline * uint64_t(o + n), bufferSize);
            if (TIFFReadEncodedStrip(handle, strip, buffer.data(), tmsize_t(limit)) < 0)
                throw InternalError("strip " + Number(strip) + " cannot be decoded" + LastError(handle));
            for (uint32_t i = 0; i < n; ++i)
            {
                const uint8_t* source = buffer.data() + scanline * (o + i);
                uint8_t* into = target.GetScanLinePtr(at.y + int(r + i - firstRow), at.z) +
                                target.GetBytesPerVoxel() * uint64_t(at.x) + k * sampleBytes;
                for (uint32_t x = 0; x < width; ++x)
                    std::memcpy(into + uint64_t(x) * channels * sampleBytes, source + uint64_t(x) * sampleBytes,
                                sampleBytes);
            }
            r += n;
        }
}

void TIFFReader::ReadStoredRows(Raster& target, glm::ivec3 at, uint32_t firstRow, uint32_t rowCount, tiff* handle,
                                const TIFFDescriptor& descriptor, const std::vector<int>& samples)
{
    if (descriptor.planarSeparate)
        return ReadSeparateRows(target, at, firstRow, rowCount, handle, descriptor, samples);
    const uint32_t height = uint32_t(descriptor.height);
    const uint32_t width = uint32_t(descriptor.width);
    uint32_t rowsPerStrip = height;
    GetTagDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;

    uint16_t horizontalSubsampling = 1;
    uint16_t verticalSubsampling = 1;
    GetTagDefaulted(handle, TIFFTAG_YCBCRSUBSAMPLING, &horizontalSubsampling, &verticalSubsampling);
    if (verticalSubsampling == 0)
        throw FormatError("subsamplingver == 0");

    const uint64_t sampleBytes = descriptor.bitsPerSample == 1 ? 1 : descriptor.bitsPerSample / 8;
    const uint64_t spp = descriptor.samplesPerPixel;
    const uint64_t rowBytes = target.GetBytesPerVoxel() * width;
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(handle));
    const uint64_t sourceRowBytes =
        descriptor.bitsPerSample == 1 ? (uint64_t(width) * spp + 7) / 8 : uint64_t(width) * spp * sampleBytes;
    if (scanline < sourceRowBytes || rowBytes != uint64_t(width) * samples.size() * sampleBytes)
        throw InternalError("scanline of " + Number(int64_t(scanline)) + " bytes does not hold a row");
    for (const int sample : samples)
        if (sample < 0 || uint64_t(sample) >= spp)
            throw InternalError("sample " + Number(sample) + " does not exist");

    bool wholeRows = samples.size() == spp;
    for (size_t k = 0; k < samples.size(); ++k)
        wholeRows = wholeRows && samples[k] == int(k);
    const uint8_t bitOn = descriptor.palette ? 1 : 255;
    const uint32_t strips = TIFFNumberOfStrips(handle);
    const uint32_t endRow = firstRow + rowCount;
    const uint64_t targetStride = target.GetScanLineSizeAligned();
    auto targetRow = [&](uint32_t row)
    { return target.GetScanLinePtr(at.y + int(row - firstRow), at.z) + target.GetBytesPerVoxel() * uint64_t(at.x); };
    // Whole rows of the file are the target's rows, and consecutive rows follow one another in the target.
    const bool asStored = wholeRows && descriptor.bitsPerSample != 1 && scanline == rowBytes;
    const bool contiguous = asStored && targetStride == rowBytes;
    uint16_t compression = COMPRESSION_NONE;
    GetTagDefaulted(handle, TIFFTAG_COMPRESSION, &compression);

    uint32_t r = firstRow;
    if (asStored && compression == COMPRESSION_NONE)
    {
        // Uncompressed strips are read from the file with one read per run of strips that lie back to back,
        // straight into the target when its rows are consecutive.
        const bool swap = TIFFIsByteSwapped(handle) != 0;
        std::vector<uint8_t> bounce;
        while (r < endRow)
        {
            uint64_t start = 0;
            const uint32_t runEnd = BackToBackRows(handle, r, endRow, rowsPerStrip, height, rowBytes, start);
            if (runEnd == r)
                break;  // a strip that is short or misplaced: libtiff decides below what it holds
            if (contiguous)
            {
                uint8_t* into = targetRow(r);
                if (!ReadExactly(handle, into, uint64_t(runEnd - r) * rowBytes, start))
                    throw InternalError(StripNotRead(r / rowsPerStrip));
                if (swap)
                    SwapToMachineOrder(into, uint64_t(runEnd - r) * rowBytes, sampleBytes);
            }
            else
            {
                // Rows further apart in the target go through a bounded buffer.
                const uint32_t perRead = uint32_t(std::max<uint64_t>(1, (uint64_t(8) << 20) / rowBytes));
                for (uint32_t row = r; row < runEnd;)
                {
                    const uint32_t n = std::min(perRead, runEnd - row);
                    bounce.resize(size_t(uint64_t(n) * rowBytes));
                    if (!ReadExactly(handle, bounce.data(), bounce.size(), start + uint64_t(row - r) * rowBytes))
                        throw InternalError(StripNotRead(row / rowsPerStrip));
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        uint8_t* into = targetRow(row + i);
                        std::memcpy(into, bounce.data() + uint64_t(i) * rowBytes, rowBytes);
                        if (swap)
                            SwapToMachineOrder(into, rowBytes, sampleBytes);
                    }
                    row += n;
                }
            }
            r = runEnd;
        }
    }
    if (r >= endRow)
        return;

    const uint64_t stripSize = uint64_t(TIFFStripSize64(handle));
    uint64_t bufferSize = std::max({stripSize, rowBytes * rowsPerStrip, scanline * rowsPerStrip});
    bufferSize = (bufferSize + 15) & ~uint64_t(15);
    std::vector<uint8_t> buffer;

    while (r < endRow)
    {
        const uint32_t o = r % rowsPerStrip;
        const uint32_t n = std::min(endRow - r, std::min(height - r, rowsPerStrip - o));
        const uint32_t strip = TIFFComputeStrip(handle, r, 0);
        if (strip >= strips)
            throw InternalError("strip " + Number(strip) + " cannot be decoded" + LastError(handle));
        // A whole strip whose rows lie back to back in the target is decoded in place.
        const uint32_t stripRows = std::min(rowsPerStrip, height - (r - o));
        if (contiguous && o == 0 && n == stripRows && verticalSubsampling == 1)
        {
            if (TIFFReadEncodedStrip(handle, strip, targetRow(r), tmsize_t(scanline * n)) < 0)
                throw InternalError("strip " + Number(strip) + " cannot be decoded" + LastError(handle));
            r += n;
            continue;
        }
        if (buffer.empty())
            buffer.assign(bufferSize, 0);
        uint32_t pad = (o + n) % verticalSubsampling;
        const uint32_t inStrip = std::min(height - (r - o), rowsPerStrip);
        // Decoding stops after the rows asked for (rounded to the subsampling), as far as the strip goes.
        uint32_t decoded = o + n;
        if (pad != 0)
            decoded = std::min(inStrip + verticalSubsampling, decoded + verticalSubsampling - pad);
        const uint64_t limit = std::min<uint64_t>(scanline * uint64_t(decoded), bufferSize);
        if (TIFFReadEncodedStrip(handle, strip, buffer.data(), tmsize_t(limit)) < 0)
            throw InternalError("strip " + Number(strip) + " cannot be decoded" + LastError(handle));
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* source = buffer.data() + scanline * (o + i);
            uint8_t* into = targetRow(r + i);
            if (descriptor.bitsPerSample == 1)
            {
                for (uint32_t x = 0; x < width; ++x)
                    into[x] = ((source[x >> 3] >> (7 - (x & 7))) & 1) ? bitOn : 0;
            }
            else if (wholeRows)
                std::memcpy(into, source, rowBytes);
            else
            {
                for (uint32_t x = 0; x < width; ++x)
                    for (size_t k = 0; k < samples.size(); ++k)
                        std::memcpy(into + (uint64_t(x) * samples.size() + k) * sampleBytes,
                                    source + (uint64_t(x) * spp + uint64_t(samples[k])) * sampleBytes, sampleBytes);
            }
        }
        r += n;
    }
}

Raster TIFFReader::ReadImagePlane(int z, int frame)
{
    std::string path;
    TIFFDescriptor reference;
    bool fileIsFrame;
    size_t fileCount;
    // The plane's index among the file's planes (pages, or groups of channel pages).
    int64_t plane = 0;
    std::vector<int> channels;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reference = m_tiff;
        fileIsFrame = m_fileIsFrame;
        fileCount = m_files.size();
        if (fileCount == 0)
            return Raster();
        // Frame f is frame f mod n of file f / n, n frames to a file.
        const int framesPerFile = std::max(1, reference.frames);
        path = m_files[fileIsFrame ? size_t(frame / framesPerFile) % fileCount : size_t(z) % fileCount];
        plane = fileIsFrame ? int64_t(frame % framesPerFile) * reference.strideT + int64_t(z) * reference.strideZ : 0;
        channels = DeliveredSamples(reference);
    }

    // Takes a handle of `path` on the page, checked against the reference; on a mismatch the handle is
    // closed and null is returned.
    auto takeHandle = [&](int64_t page) -> Handle {
        Handle r = ReadTIFF(path);
        HandleGuard guard(r.second);
        const bool consistent = r.first == reference && SelectPage(r.second, r.first, page);
        if (!consistent)
        {
            TSASSERT_TEXT("r.first == m_tiff", false, "TIFF file %s is inconsistent", path.c_str());
            return {r.first, nullptr};
        }
        r.second = guard.Release();
        return r;
    };
    auto readPage = [&](Raster& raster, int64_t page, const std::vector<int>& samples) {
        Handle r = takeHandle(page);
        if (r.second == nullptr)
            return false;
        HandleGuard guard(r.second);
        Read(raster, r.second, r.first, samples);
        ReturnHandle({r.first, guard.Release()}, path);
        return true;
    };

    const ProjectIO::Channels delivered = ProjectIO::Channels(channels.size());
    if (!reference.channelsArePages)
    {
        // Every row is written (or the plane is dropped).
        Raster raster = Raster::ConstructUnset(
            ProjectIO::DataTypeAndChannelToRasterType(reference.dataType, delivered), glm::ivec3(reference.width, reference.height, 1));
        return readPage(raster, plane, channels) ? raster : Raster();
    }

    // A hyperstack: one single-channel raster per included channel, each from its own page.
    const Raster::DataType channelType =
        ProjectIO::DataTypeAndChannelToRasterType(reference.dataType, ProjectIO::SingleChannel);
    std::vector<Raster> planes;
    for (const int c : channels)
    {
        Raster raster = Raster::ConstructUnset(channelType, glm::ivec3(reference.width, reference.height, 1));
        const int64_t page = plane + int64_t(c) * reference.strideC;
        if (!readPage(raster, page, {0}))
            return Raster();
        planes.push_back(raster);
    }
    return Raster::Combine(planes);
}

Raster TIFFReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    glm::ivec3 volume;
    int frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        volume = glm::ivec3(m_tiff.width, m_tiff.height, m_fileIsFrame ? m_tiff.pages : int(m_files.size()));
        frames = m_fileIsFrame ? std::max<int>(1, int(m_files.size())) * std::max(1, m_tiff.frames) : 1;
    }
    if (start.x != 0 || start.y != 0 || size.x != volume.x || size.y != volume.y || size.z < 1)
    {
        TSASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    if (volume.x <= 0 || volume.y <= 0 || start.z < 0 || int64_t(start.z) + size.z > volume.z || frame < 0 ||
        frame >= frames)
    {
        READER_LOG(2, "TIFFReader: planes %d to %d of frame %d are outside the volume of %d planes and %d frames",
                 start.z, start.z + size.z - 1, frame, volume.z, frames);
        return Raster();
    }

    try
    {
        return StackPlanes(size, [&](int i) { return ReadImagePlane(start.z + i, frame); });
    }
    catch (const TIFFException<1>& e)
    {
        READER_LOG(2, "Error while reading tiff, internal error: %s", e.what());
    }
    catch (const TIFFException<2>& e)
    {
        READER_LOG(2, "Error while reading tiff, missing tag: %s", e.what());
    }
    catch (const TIFFException<3>& e)
    {
        READER_LOG(2, "Error while reading tiff, wrong compression: %s", e.what());
    }
    catch (const TIFFException<4>& e)
    {
        READER_LOG(2, "Error while reading tiff, wrong format: %s", e.what());
    }
    return Raster();
}

bool TIFFReader::ReadsPlaneRowsApart() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_files.empty() && !m_tiff.channelsArePages;
}

bool TIFFReader::FindPlane(int z, int frame, PlaneRead& plane) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    plane.reference = m_tiff;
    if (m_files.empty())
        return false;
    const int planes = m_fileIsFrame ? m_tiff.pages : int(m_files.size());
    const int framesPerFile = std::max(1, plane.reference.frames);
    const int64_t frames = m_fileIsFrame ? int64_t(m_files.size()) * framesPerFile : 1;
    if (z < 0 || z >= planes || frame < 0 || frame >= frames)
        return false;
    plane.path = m_files[m_fileIsFrame ? size_t(frame / framesPerFile) : size_t(z)];
    plane.page = m_fileIsFrame
                     ? int64_t(frame % framesPerFile) * plane.reference.strideT + int64_t(z) * plane.reference.strideZ
                     : 0;
    plane.channels = DeliveredSamples(plane.reference);
    plane.type = ProjectIO::DataTypeAndChannelToRasterType(plane.reference.dataType,
                                                           ProjectIO::Channels(plane.channels.size()));
    return true;
}

template <typename Reading>
bool TIFFReader::ReadFromPage(const PlaneRead& plane, const Reading& read)
{
    try
    {
        Handle r = ReadTIFF(plane.path);
        HandleGuard guard(r.second);
        if (!(r.first == plane.reference) || !SelectPage(r.second, r.first, plane.page))
        {
            TSASSERT_TEXT("r.first == m_tiff", false, "TIFF file %s is inconsistent", plane.path.c_str());
            return false;
        }
        read(r.second, r.first);
        ReturnHandle({r.first, guard.Release()}, plane.path);
        return true;
    }
    catch (const TIFFException<0>& e)
    {
        READER_LOG(2, "Error while reading tiff: %s", e.what());
    }
    catch (const TIFFException<1>& e)
    {
        READER_LOG(2, "Error while reading tiff, internal error: %s", e.what());
    }
    catch (const TIFFException<4>& e)
    {
        READER_LOG(2, "Error while reading tiff, wrong format: %s", e.what());
    }
    return false;
}

bool TIFFReader::ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at)
{
    PlaneRead plane;
    if (!FindPlane(z, frame, plane))
        return false;
    // Hyperstack planes are combined from several pages.
    if (plane.reference.channelsArePages)
        return IReader::ReadPlaneRows(z, frame, firstRow, rows, target, at);
    if (target.GetDataType() != plane.type || firstRow < 0 || rows < 0 ||
        int64_t(firstRow) + rows > plane.reference.height || !PlaneRowsFit(target, at, plane.reference.width, rows))
        return false;
    return ReadFromPage(plane,
                        [&](tiff* handle, const TIFFDescriptor& descriptor)
                        { ReadRows(target, at, uint32_t(firstRow), uint32_t(rows), handle, descriptor, plane.channels); });
}

bool TIFFReader::ReadPlaneRowWindows(int z, int frame, int firstRow, int rows, const std::vector<RowWindow>& windows)
{
    PlaneRead plane;
    if (!FindPlane(z, frame, plane))
        return false;
    if (plane.reference.channelsArePages)
        return IReader::ReadPlaneRowWindows(z, frame, firstRow, rows, windows);
    if (firstRow < 0 || rows < 0 || int64_t(firstRow) + rows > plane.reference.height ||
        !RowWindowsFit(windows, plane.reference.width, rows) ||
        (!windows.empty() && windows.front().target->GetDataType() != plane.type))
        return false;
    if (windows.empty() || rows == 0)
        return true;
    return ReadFromPage(plane,
                        [&](tiff* handle, const TIFFDescriptor& descriptor) {
                            ReadRowWindows(windows, plane.type, uint32_t(firstRow), uint32_t(rows), handle, descriptor,
                                           plane.channels);
                        });
}

void TIFFReader::ReadRowWindows(const std::vector<RowWindow>& windows, Raster::DataType type, uint32_t firstRow,
                                uint32_t rowCount, tiff* handle, const TIFFDescriptor& descriptor,
                                const std::vector<int>& samples)
{
    const uint32_t endRow = firstRow + rowCount;
    const uint32_t width = uint32_t(descriptor.width);
    const uint32_t height = uint32_t(descriptor.height);
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(type);
    const uint64_t rowBytes = bytesPerVoxel * width;
    const uint64_t sampleBytes = descriptor.bitsPerSample / 8;
    const auto into = [&](const RowWindow& window, uint32_t row)
    {
        return window.target->GetScanLinePtr(window.at.y + int(row - firstRow), window.at.z) +
               bytesPerVoxel * uint64_t(window.at.x);
    };
    // The windows from left to right; one read can fill them only where they do not overlap.
    std::vector<const RowWindow*> order;
    uint64_t covered = 0;
    for (const RowWindow& window : windows)
        if (window.width > 0)
        {
            order.push_back(&window);
            covered += uint64_t(window.width);
        }
    std::sort(order.begin(), order.end(), [](const RowWindow* a, const RowWindow* b) { return a->x < b->x; });
    bool apart = true;
    for (size_t i = 1; i < order.size(); ++i)
        apart = apart && order[i - 1]->x + order[i - 1]->width <= order[i]->x;
    bool wholeRows = samples.size() == descriptor.samplesPerPixel;
    for (size_t k = 0; k < samples.size(); ++k)
        wholeRows = wholeRows && samples[k] == int(k);
    uint16_t compression = COMPRESSION_NONE;
    GetTagDefaulted(handle, TIFFTAG_COMPRESSION, &compression);
    uint32_t rowsPerStrip = height;
    GetTagDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const bool asStored = !order.empty() && apart && wholeRows && !descriptor.planarSeparate &&
                          descriptor.bitsPerSample >= 8 && compression == COMPRESSION_NONE &&
                          uint64_t(TIFFScanlineSize64(handle)) == rowBytes;

    uint32_t r = firstRow;
    if (asStored)
    {
        // Each run of strips that lie back to back is one read, its rows cut into the windows as they come;
        // the columns no window takes go to a scratch buffer.
        std::vector<uint8_t> skipped(covered < width ? size_t(std::min<uint64_t>(rowBytes, 64 << 10)) : 0);
        std::vector<iovec> parts;
        const auto skip = [&](uint64_t bytes)
        {
            for (; bytes > 0; bytes -= std::min<uint64_t>(bytes, skipped.size()))
                parts.push_back({skipped.data(), size_t(std::min<uint64_t>(bytes, skipped.size()))});
        };
        const bool swap = TIFFIsByteSwapped(handle) != 0;
        while (r < endRow)
        {
            uint64_t start = 0;
            const uint32_t runEnd = BackToBackRows(handle, r, endRow, rowsPerStrip, height, rowBytes, start);
            if (runEnd == r)
                break;  // libtiff decides below what a short or misplaced strip holds
            parts.clear();
            for (uint32_t row = r; row < runEnd; ++row)
            {
                uint64_t column = 0;
                for (const RowWindow* window : order)
                {
                    skip((uint64_t(window->x) - column) * bytesPerVoxel);
                    parts.push_back({into(*window, row), size_t(uint64_t(window->width) * bytesPerVoxel)});
                    column = uint64_t(window->x) + uint64_t(window->width);
                }
                skip((width - column) * bytesPerVoxel);
            }
            if (!ReadScattered(handle, parts, start))
                throw InternalError(StripNotRead(r / rowsPerStrip));
            for (uint32_t row = r; row < runEnd && swap; ++row)
                for (const RowWindow* window : order)
                    SwapToMachineOrder(into(*window, row), uint64_t(window->width) * bytesPerVoxel, sampleBytes);
            r = runEnd;
        }
        for (uint32_t row = firstRow; row < r && descriptor.isSigned; ++row)
            for (const RowWindow* window : order)
                SignedSamples::FlipTopBits(into(*window, row), uint64_t(window->width) * bytesPerVoxel, sampleBytes);
    }
    if (r >= endRow)
        return;
    // Other layouts (and what the runs left) are decoded as whole rows, which the windows are copied from.
    Raster rest = Raster::ConstructUnset(type, glm::ivec3(int(width), int(endRow - r), 1));
    ReadRows(rest, glm::ivec3(0), r, endRow - r, handle, descriptor, samples);
    for (const RowWindow& window : windows)
        for (uint32_t row = r; row < endRow && window.width > 0; ++row)
            std::memcpy(into(window, row), rest.GetScanLinePtr(int(row - r), 0) + bytesPerVoxel * uint64_t(window.x),
                        uint64_t(window.width) * bytesPerVoxel);
}

// [SECTION] Queries

glm::tvec3<int> TIFFReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return glm::tvec3<int>(m_tiff.width, m_tiff.height, m_fileIsFrame ? m_tiff.pages : int(m_files.size()));
}

int TIFFReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileIsFrame ? std::max<int>(1, int(m_files.size())) * std::max(1, m_tiff.frames) : 1;
}

glm::tvec3<float> TIFFReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.voxelSize;
}

ProjectIO::DataType TIFFReader::GetDataType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.dataType;
}

ProjectIO::Channels TIFFReader::GetChannelsCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ProjectIO::Channels(std::clamp(m_tiff.channels, 1, 4));
}

int TIFFReader::GetSourceChannelsCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.fileChannels;
}

bool TIFFReader::HasSupportOfArbitraryReads() const
{
    return false;
}

void TIFFReader::SetIncludedChannels(const std::vector<int>& channels)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool valid = channels.size() <= 4;
        for (const int c : channels)
            valid = valid && c >= 0 && c < m_tiff.fileChannels;
        if (!valid)
        {
            READER_LOG(2, "TIFFReader: a selection of %d channels of a file with %d channels is refused",
                     int(channels.size()), m_tiff.fileChannels);
            return;
        }
        m_channelSelection = channels;
        m_tiff.channels = channels.empty() ? m_tiff.fileChannels : int32_t(channels.size());
    }
    IReader::SetIncludedChannels(channels);
}

std::string TIFFReader::GetVoxelUnit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.unit;
}

glm::tvec4<float> TIFFReader::GetDCMBiasAndScale()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int bits = m_tiff.bitsPerSample;
    if (m_tiff.calibrated && !m_tiff.isSigned && bits >= 8 && m_tiff.calibrationFactor == 1.0 &&
        m_tiff.calibrationOffset == -std::ldexp(1.0, bits - 1))
        return SignedSamples::ShiftRecord(bits);
    glm::tvec4<float> record = m_tiff.isSigned ? SignedSamples::ShiftRecord(bits) : glm::tvec4<float>(0.0f);
    if (m_tiff.calibrated)
    {
        record.x = float(m_tiff.calibrationOffset);
        record.y = float(m_tiff.calibrationFactor);
        record.z = float(bits);
    }
    return record;
}

std::vector<std::string> TIFFReader::GetReadingNotes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> notes;
    if (m_tiff.zStepAssumed && m_tiff.pages * int64_t(m_fileIsFrame ? 1 : m_files.size()) > 1)
    {
        char note[160];
        std::snprintf(note, sizeof(note), "the file gives no z step; it was taken to equal the x step (%g%s%s)",
                      double(m_tiff.voxelSize.x), m_tiff.unit.empty() ? "" : " ", m_tiff.unit.c_str());
        notes.push_back(note);
    }
    const int bits = m_tiff.bitsPerSample;
    const bool signedForm = m_tiff.calibrationFactor == 1.0 && m_tiff.calibrationOffset == -std::ldexp(1.0, bits - 1);
    if (m_tiff.calibrated && (m_tiff.isSigned || !signedForm))
    {
        char note[200];
        std::snprintf(note, sizeof(note),
                      "the file's ImageJ calibration gives its values as %.9g + %.9g x the stored one; values are "
                      "shown and measured so",
                      m_tiff.calibrationOffset, m_tiff.calibrationFactor);
        notes.push_back(note);
    }
    if (m_tiff.calibrationIgnored >= 0)
        notes.push_back("the file's ImageJ calibration function " + Number(m_tiff.calibrationIgnored) +
                        " is not a straight line and was not applied; values are the stored ones");
    return notes;
}

// [SECTION] Factories

DataProvider OpenTIFF(std::string path)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool tiffFileIsFrame)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFiles(paths, tiffFileIsFrame);
    return DataProvider(reader);
}
