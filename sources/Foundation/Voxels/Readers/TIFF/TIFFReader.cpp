/*
 * Reads strip-mode TIFF files through libtiff as volumes of planes, channels and frames. Opening
 * describes the first page of the first file in m_tiff; ReadBlock then checks the requested range
 * and has ReadImagePlane fetch the planes, which borrows a handle, moves it to the page, decodes
 * the strips into a Raster and gives the handle back. Idle handles wait in m_pool. m_mutex guards
 * the pool, file list, descriptor and channel selection, and is released before files are opened,
 * read or closed. A file must be opened before planes can be read.
 */
#include "Foundation/Voxels/Readers/TIFF/TIFFReader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "Foundation/Voxels/Readers/PlaneStack.h"
#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "QV/QVAssert.h"

namespace
{
using FormatError = TIFFReader::TIFFException<4>;
using InternalError = TIFFReader::TIFFException<1>;

// A single byte 0xB5 (the micro sign in Latin-1) and an "m", so this is not UTF-8 text.
const char* const k_micrometre = "\xB5m";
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
    // Digits are scanned by hand so that a sign is not accepted: "slices=12" gives 12, "slices=-3"
    // gives 0.
    while (digitsEnd != last && *digitsEnd >= '0' && *digitsEnd <= '9')
        ++digitsEnd;
    if (digitsEnd == first)
        return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(first, digitsEnd, value);
    (void)end;
    // At least one digit is present here, so the one possible error is a number too large for int.
    return error == std::errc() ? value : INT_MAX;
}

std::string Number(long long value)
{
    return std::to_string(value);
}

// Closes a handle that leaves a scope by an exception; Release() hands it on.
class HandleGuard
{
public:
    explicit HandleGuard(TIFF* handle) : m_handle(handle) {}
    // Not copyable, because two guards over one handle would close it twice.
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard()
    {
        if (m_handle != nullptr)
            TIFFClose(m_handle);
    }
    // After this the guard's destructor does nothing and the caller has to close the handle.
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

// [SECTION] Descriptor

bool TIFFReader::TIFFDescriptor::operator==(const TIFFDescriptor& other) const
{
    // Tells whether another file fits the one described at opening. The channel count is left out
    // on purpose: SetIncludedChannels changes it in m_tiff, while a newly opened handle carries
    // the file's own count, so comparing it would reject reads after a selection. Voxel size and
    // unit do not affect decoding and are not compared either.
    return dataType == other.dataType && channelsArePages == other.channelsArePages &&
           minIsWhite == other.minIsWhite && colourSamples == other.colourSamples &&
           bitsPerSample == other.bitsPerSample && orientation == other.orientation && width == other.width &&
           height == other.height && pages == other.pages;
}

template <typename... T>
bool TIFFReader::GetTag(tiff* handle, uint32_t tag, T... outputs)
{
    // When the tag is absent the outputs keep what they held, so callers set a fallback value
    // first.
    return TIFFGetField(handle, tag, outputs...) == 1;
}

template <typename... T>
bool TIFFReader::GetTagDefaulted(tiff* handle, uint32_t tag, T... outputs)
{
    // Unlike GetTag, an absent tag is filled with libtiff's default where it has one.
    return TIFFGetFieldDefaulted(handle, tag, outputs...) == 1;
}

TIFFReader::Handle TIFFReader::OpenHandle(const std::string& path)
{
    // "m": read through the file, not a mapping of it, so a file truncated while it is read gives a read
    // error instead of a bus error.
    TIFF* handle = TIFFOpen(path.c_str(), "rm");
    if (handle == nullptr)
        throw TIFFException<0>("TIFFReader error");
    // Describe throws on unsupported layouts; the guard then closes the handle.
    HandleGuard guard(handle);
    TIFFDescriptor descriptor = Describe(handle);
    return {descriptor, guard.Release()};
}

// Turns the tags of the current directory, which is the first page after an open, into a
// descriptor. Unsupported layouts throw FormatError, except tiled files, which come back with a
// size of zero.
TIFFReader::TIFFDescriptor TIFFReader::Describe(tiff* handle)
{
    TIFFDescriptor d;
    uint32_t width = 0;
    uint32_t height = 0;
    GetTag(handle, TIFFTAG_IMAGEWIDTH, &width);
    GetTag(handle, TIFFTAG_IMAGELENGTH, &height);

    float xResolution = 0.0f;
    float yResolution = 0.0f;
    GetTag(handle, TIFFTAG_XRESOLUTION, &xResolution);
    GetTag(handle, TIFFTAG_YRESOLUTION, &yResolution);
    // The tags hold pixels per unit, so the voxel size is the reciprocal, and a zero would divide
    // by zero. There is no depth resolution here, so z takes the x spacing.
    if (xResolution != 0.0f && yResolution != 0.0f)
        d.voxelSize = glm::tvec3<float>(1.0f / xResolution, 1.0f / yResolution, 1.0f / xResolution);
    uint16_t resolutionUnit = 0;
    GetTag(handle, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
    // From here on the size is in centimetres for both units. 300 pixels per inch give 1/300 *
    // 2.54 = 0.00847. A file without the unit tag is neither scaled nor given a unit.
    if (resolutionUnit == RESUNIT_INCH)
        d.voxelSize *= 2.54f;
    if (resolutionUnit == RESUNIT_INCH || resolutionUnit == RESUNIT_CENTIMETER)
    {
        // Picks a unit that keeps the numbers readable, judged on centimetres. 0.00847 cm falls
        // below 1 and becomes 0.0847 mm; 50000 pixels per centimetre are 0.00002 cm, below 0.001,
        // and become 0.2 micrometres.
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
            d.unit = k_micrometre;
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
        // A zero size instead of an exception: the open succeeds, and ReadBlock later refuses the
        // empty volume.
        d.width = d.height = d.pages = 0;
        return d;
    }
    // The descriptor stores these as int32_t, so larger values must be refused before the casts
    // below.
    if (width == 0 || height == 0 || width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX) ||
        pages > uint32_t(INT_MAX))
        throw FormatError("Does not support an image of " + Number(width) + " x " + Number(height) + " pixels and " +
                          Number(pages) + " pages");
    d.width = int32_t(width);
    d.height = int32_t(height);
    d.pages = int32_t(pages);

    // One bit per sample is what TIFF assumes when the tag is missing.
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
    // Keeps the subtraction below positive: 4 samples with 1 extra leave 3 colour samples, but 1
    // sample with 1 extra would leave none.
    if (samplesPerPixel <= extraCount)
        throw FormatError("Does not support " + Number(samplesPerPixel) + " samples per pixel with " +
                          Number(extraCount) + " extra samples");
    d.samplesPerPixel = samplesPerPixel;
    d.colourSamples = uint16_t(samplesPerPixel - extraCount);

    uint16_t photometric = 0;
    if (!GetTag(handle, TIFFTAG_PHOTOMETRIC, &photometric))
    {
        // Without the tag the meaning is inferred from the colour samples: one is taken for grey,
        // three for RGB, and other counts are refused.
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
        // Just a warning, since Read copies samples by position and does not depend on the colour
        // meaning.
        if (samplesPerPixel != 1)
            READER_LOG(1, "Image is black and white, but number of samples is not one: %d", int(samplesPerPixel));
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
    // With one sample per pixel, separate and interleaved planes are the same layout, so that case
    // passes.
    if (planarConfiguration == PLANARCONFIG_SEPARATE && samplesPerPixel != 1)
        throw FormatError("Sorry, can not handle separated mode");

    // Bits are unpacked one pixel to a byte; packed bits of several samples have no such simple form.
    if (bits == 1 && samplesPerPixel != 1)
        throw FormatError("Does not support 1 bits per sample with " + Number(samplesPerPixel) + " samples");

    int descriptionChannels = -1;
    char* description = nullptr;
    if (GetTag(handle, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr)
    {
        const std::string text(description);
        descriptionChannels = FindDescriptionValue(text, "channels=");
        const int slices = FindDescriptionValue(text, "slices=");
        const int images = FindDescriptionValue(text, "images=");
        // A hyperstack of no channels would have no planes; ImageJ never writes one.
        if (descriptionChannels == 0)
            throw FormatError("Does not support an ImageJ description with channels=0");
        // Channels are stored as pages when the description's numbers agree: channels=3, slices=10
        // and images=30 match, while images=60 does not. The product is taken in 64 bits because a
        // saturated value would overflow an int.
        d.channelsArePages =
            descriptionChannels > 0 && int64_t(images) == int64_t(slices) * int64_t(descriptionChannels);
    }

    d.orientation = ORIENTATION_BOTLEFT;
    GetTag(handle, TIFFTAG_ORIENTATION, &d.orientation);
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    GetTag(handle, TIFFTAG_SAMPLEFORMAT, &sampleFormat);

    // The sample format matters at 32 bits alone. One-bit data is UINT8 as well, because Read
    // unpacks it to a byte per pixel.
    if (bits == 16)
        d.dataType = ProjectIO::UINT16;
    else if (bits == 32)
        d.dataType = sampleFormat == SAMPLEFORMAT_IEEEFP ? ProjectIO::FLOAT : ProjectIO::UINT32;
    else
        d.dataType = ProjectIO::UINT8;

    if (d.channelsArePages)
    {
        // From here pages counts z planes, not file pages: 30 pages with 3 channels become 10. A
        // remainder is dropped by the integer division.
        d.pages /= descriptionChannels;
        d.channels = descriptionChannels;
    }
    else
        d.channels = d.colourSamples;
    // Keeps the file's own count, which page arithmetic and selection checks need after a
    // selection has changed channels.
    d.fileChannels = d.channels;

    // bits / 8 is 0 for one-bit data, hence the minimum of 1. A 40000 x 40000 page of one 16-bit
    // sample needs 3.2 billion bytes and passes. When channels are pages, a plane holds one
    // channel.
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
        // The pool is swapped out under the lock and closed after it, so slow closes do not hold
        // up other threads. Handles on loan to a read are not in the pool and stay open.
        pool.swap(m_pool);
    }
    for (auto& [path, handles] : pool)
        for (Handle& handle : handles)
            CloseHandle(handle.second);
}

void TIFFReader::OpenFile(const std::string& path)
{
    // A fresh handle, not a pooled one: the file may have grown since (a live acquisition reopens its file).
    Handle handle = OpenHandle(path);
    CloseHandle(handle.second);
    // ClosePool locks m_mutex itself, so it has to run before the lock below. OpenHandle came
    // earlier still: if it throws, the previous file remains usable.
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
        throw TIFFException<0>("TIFFReader error");
    Handle handle = OpenHandle(paths.front());
    CloseHandle(handle.second);
    ClosePool();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Decides what a file stands for. Twenty one-page files without the flag are one frame of 20
    // planes; with the flag they are 20 frames of one plane. A multi-page first file or a single
    // path always means one file per frame.
    m_fileIsFrame = tiffFileIsFrame || handle.first.pages > 1 || paths.size() == 1;
    m_files = paths;
    m_tiff = handle.first;
    // Selected indices refer to the previous file's channels and would not fit the new one.
    m_channelSelection.clear();
}

// Hands out an idle handle of the path or opens a new one. The caller then owns it alone, which
// matters because a handle carries its current page and must not be shared between threads.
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
    std::vector<Handle> others;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Added before the sweep, which keeps this path's handles and collects those of other
        // files for closing. Moving on to another file thus does not leave a growing number of
        // files open.
        m_pool[path].push_back(handle);
        for (auto it = m_pool.begin(); it != m_pool.end();)
        {
            if (it->first == path)
            {
                ++it;
                continue;
            }
            others.insert(others.end(), it->second.begin(), it->second.end());
            // erase returns the next entry, so the iterator must not be advanced again.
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
    // Reading on can only move forward. From page 7, page 9 takes two steps, while page 3 needs
    // the jump from the start. The value -1 means that no directory has been read yet.
    if (target < current || current == tdir_t(-1))
    {
        if (!TIFFSetDirectory(handle, target))
            throw InternalError("page " + Number(page) + " cannot be read");
    }
    else
    {
        for (; current < target; ++current)
            if (!TIFFReadDirectory(handle))
                throw InternalError("page " + Number(page) + " cannot be read");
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
    // False means the page exists but does not match, which the caller logs; a page that cannot be
    // reached throws instead. Read sizes its copies from the descriptor, so a differing page must
    // not get through.
    return !TIFFIsTiled(handle) && width == uint32_t(descriptor.width) && height == uint32_t(descriptor.height) &&
           bits == descriptor.bitsPerSample && samplesPerPixel == descriptor.samplesPerPixel &&
           (planarConfiguration == PLANARCONFIG_CONTIG || samplesPerPixel == 1);
}

// Lists the sample or channel indices to deliver, in output order. Without a selection these are
// the first four at most: a file of 6 channels gives 0, 1, 2, 3. It reads m_channelSelection
// without locking, so the caller must hold m_mutex.
std::vector<int> TIFFReader::DeliveredSamples(const TIFFDescriptor& descriptor) const
{
    if (!m_channelSelection.empty())
        return m_channelSelection;
    std::vector<int> samples(size_t(std::clamp(descriptor.channels, 1, 4)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int(i);
    return samples;
}

void TIFFReader::Read(Raster& raster, tiff* handle, const TIFFDescriptor& descriptor, const std::vector<int>& samples)
{
    const uint32_t height = uint32_t(descriptor.height);
    const uint32_t width = uint32_t(descriptor.width);
    uint32_t rowsPerStrip = height;
    GetTagDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A missing tag defaults to a huge value meaning one strip for the whole image, so it is cut
    // down to the height.
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;

    uint16_t horizontalSubsampling = 1;
    uint16_t verticalSubsampling = 1;
    GetTagDefaulted(handle, TIFFTAG_YCBCRSUBSAMPLING, &horizontalSubsampling, &verticalSubsampling);
    // The value is a divisor in the strip loop below.
    if (verticalSubsampling == 0)
        throw FormatError("subsamplingver == 0");

    const uint64_t sampleBytes = descriptor.bitsPerSample == 1 ? 1 : descriptor.bitsPerSample / 8;
    const uint64_t spp = descriptor.samplesPerPixel;
    const uint64_t rowBytes = raster.GetBytesPerVoxel() * width;
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(handle));
    // One-bit rows are padded to whole bytes: 13 pixels take (13 + 7) / 8 = 2 bytes.
    const uint64_t sourceRowBytes =
        descriptor.bitsPerSample == 1 ? (uint64_t(width) * spp + 7) / 8 : uint64_t(width) * spp * sampleBytes;
    // The copies below rely on both conditions: a decoded line holds all samples of a row, and the
    // raster's row has exactly the size of the chosen samples.
    if (scanline < sourceRowBytes || rowBytes != uint64_t(width) * samples.size() * sampleBytes)
        throw InternalError("scanline of " + Number(int64_t(scanline)) + " bytes does not hold a row");
    for (const int sample : samples)
        if (sample < 0 || uint64_t(sample) >= spp)
            throw InternalError("sample " + Number(sample) + " does not exist");

    const uint64_t stripSize = uint64_t(TIFFStripSize64(handle));
    uint64_t bufferSize = std::max({stripSize, rowBytes * rowsPerStrip, scanline * rowsPerStrip});
    // Rounds up to a multiple of 16: 1000 becomes 1008.
    bufferSize = (bufferSize + 15) & ~uint64_t(15);
    std::vector<uint8_t> buffer(bufferSize, 0);

    // Whole rows can be copied only if all samples are wanted in file order. A selection of {0} or
    // {1, 0} out of two samples has to go pixel by pixel.
    bool wholeRows = samples.size() == spp;
    for (size_t k = 0; k < samples.size(); ++k)
        wholeRows = wholeRows && samples[k] == int(k);
    const uint8_t bitOn = descriptor.palette ? 1 : 255;
    const uint32_t strips = TIFFNumberOfStrips(handle);

    for (uint32_t r = 0; r < height;)
    {
        // Takes one strip per turn. With 100 rows and 32 rows per strip, n is 32, 32, 32 and then
        // 4.
        const uint32_t o = r % rowsPerStrip;
        const uint32_t n = std::min(height - r, rowsPerStrip - o);
        // Rounds the row count up to a multiple of the vertical subsampling: 5 rows at a factor of
        // 2 get 1 row of padding.
        uint32_t pad = n % verticalSubsampling;
        if (pad != 0)
            pad = verticalSubsampling - pad;
        // Caps the decoded bytes at the buffer size, so a strip cannot be written past its end.
        const uint64_t limit = std::min<uint64_t>(scanline * (uint64_t(n) + pad + o), bufferSize);
        const uint32_t strip = TIFFComputeStrip(handle, r, 0);
        if (strip >= strips || TIFFReadEncodedStrip(handle, strip, buffer.data(), tmsize_t(limit)) < 0)
            throw InternalError("strip " + Number(strip) + " cannot be decoded");
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint8_t* source = buffer.data() + scanline * (o + i);
            uint8_t* target = raster.GetScanLinePtr(int(r + i), 0);
            if (descriptor.bitsPerSample == 1)
            {
                // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 7
                // - 2 = 5. Palette images keep the index 0 or 1, others become 0 or 255.
                for (uint32_t x = 0; x < width; ++x)
                    target[x] = ((source[x >> 3] >> (7 - (x & 7))) & 1) ? bitOn : 0;
            }
            else if (wholeRows)
                std::memcpy(target, source, rowBytes);
            else
            {
                // Picks the chosen samples out of the interleaved pixel. For 16-bit data with 3
                // samples and the selection {2, 0}, pixel 4 takes its first value from byte (4 * 3
                // + 2) * 2 = 28 and puts it at byte (4 * 2 + 0) * 2 = 16.
                for (uint32_t x = 0; x < width; ++x)
                    for (size_t k = 0; k < samples.size(); ++k)
                        std::memcpy(target + (uint64_t(x) * samples.size() + k) * sampleBytes,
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
    std::vector<int> channels;
    {
        // Copies everything the read needs under the lock, so decoding runs without it and other
        // threads can read at the same time.
        std::lock_guard<std::mutex> lock(m_mutex);
        reference = m_tiff;
        fileIsFrame = m_fileIsFrame;
        fileCount = m_files.size();
        if (fileCount == 0)
            return Raster();
        path = m_files[fileIsFrame ? size_t(frame) % fileCount : size_t(z) % fileCount];
        channels = DeliveredSamples(reference);
    }

    // Takes a handle of `path` on the page, checked against the reference; on a mismatch the handle is
    // closed and null is returned.
    auto takeHandle = [&](int64_t page) -> Handle {
        Handle r = ReadTIFF(path);
        HandleGuard guard(r.second);
        // The file's descriptor is compared first, so no page is sought in a file that already
        // differs.
        const bool consistent = r.first == reference && SelectPage(r.second, r.first, page);
        if (!consistent)
        {
            READER_LOG(2, "TIFF file %s is inconsistent", path.c_str());
            return {r.first, nullptr};
        }
        r.second = guard.Release();
        return r;
    };
    auto readPage = [&](Raster& raster, int64_t page, const std::vector<int>& samples) {
        Handle r = takeHandle(page);
        if (r.second == nullptr)
            return false;
        // If Read throws, the guard closes the handle, so one that failed in the middle of
        // decoding does not return to the pool.
        HandleGuard guard(r.second);
        Read(raster, r.second, r.first, samples);
        ReturnHandle({r.first, guard.Release()}, path);
        return true;
    };

    const ProjectIO::Channels delivered = ProjectIO::Channels(channels.size());
    if (!reference.channelsArePages)
    {
        Raster raster = Raster::ConstructEmpty(
            ProjectIO::DataTypeAndChannelToRasterType(reference.dataType, delivered), glm::ivec3(reference.width, reference.height, 1));
        // With one file per plane, z has already chosen the file and the page is its first.
        return readPage(raster, fileIsFrame ? z : 0, channels) ? raster : Raster();
    }

    // A hyperstack: one single-channel raster per included channel, each from its own page.
    const Raster::DataType channelType =
        ProjectIO::DataTypeAndChannelToRasterType(reference.dataType, ProjectIO::SingleChannel);
    std::vector<Raster> planes;
    for (const int c : channels)
    {
        Raster raster = Raster::ConstructEmpty(channelType, glm::ivec3(reference.width, reference.height, 1));
        // Channels vary fastest in the page order: z 5 and channel 1 of 3 are at page 5 * 3 + 1 =
        // 16. The file's own channel count is used because a selection does not change where pages
        // lie.
        const int64_t page = fileIsFrame ? int64_t(z) * reference.fileChannels + c : c;
        // A page holds one channel here, so its sample 0 is the one to read.
        if (!readPage(raster, page, {0}))
            return Raster();
        planes.push_back(raster);
    }
    // At most four planes can arrive, since both the default list and an accepted selection stop
    // at four.
    switch (planes.size())
    {
    case 1: return planes[0];
    case 2: return Raster::Combine(planes[0], planes[1]);
    case 3: return Raster::Combine(planes[0], planes[1], planes[2]);
    case 4: return Raster::Combine(planes[0], planes[1], planes[2], planes[3]);
    }
    return Raster();
}

Raster TIFFReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    glm::ivec3 volume;
    int frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        volume = glm::ivec3(m_tiff.width, m_tiff.height, m_fileIsFrame ? m_tiff.pages : int(m_files.size()));
        frames = m_fileIsFrame ? std::max<int>(1, int(m_files.size())) : 1;
    }
    // Only whole planes can be read: x and y must start at 0 and span the full image, while z may
    // be any run of planes.
    if (start.x != 0 || start.y != 0 || size.x != volume.x || size.y != volume.y || size.z < 1)
    {
        TSASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    // The sum is taken in 64 bits so that a large start.z cannot wrap and pass the check.
    if (volume.x <= 0 || volume.y <= 0 || start.z < 0 || int64_t(start.z) + size.z > volume.z || frame < 0 ||
        frame >= frames)
    {
        READER_LOG(2, "TIFFReader: planes %d to %d of frame %d are outside the volume of %d planes and %d frames",
                 start.z, start.z + size.z - 1, frame, volume.z, frames);
        return Raster();
    }

    try
    {
        // Plane i of the block is plane start.z + i of the volume. The exceptions caught below end
        // as a log line and an empty raster.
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

// [SECTION] Queries

glm::tvec3<int> TIFFReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return glm::tvec3<int>(m_tiff.width, m_tiff.height, m_fileIsFrame ? m_tiff.pages : int(m_files.size()));
}

int TIFFReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reports at least one frame, even before a file is opened.
    return m_fileIsFrame ? std::max<int>(1, int(m_files.size())) : 1;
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
    // Clamped as in DeliveredSamples, so the reported count matches the planes handed out: 6 file
    // channels are reported as 4.
    return ProjectIO::Channels(std::clamp(m_tiff.channels, 1, 4));
}

bool TIFFReader::HasSupportOfArbitraryReads() const
{
    return false;
}

void TIFFReader::SetIncludedChannels(const std::vector<int>& channels)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked against the file's count, not the current selection, so a narrow selection can
        // be widened again. Order is free and repeats are accepted; one bad index refuses the
        // whole list and leaves the old selection in force.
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
        // An empty list goes back to the file's own channels.
        m_tiff.channels = channels.empty() ? m_tiff.fileChannels : int32_t(channels.size());
    }
    // Called after the lock is released, because base code that used this reader's getters would
    // otherwise block on m_mutex. A refused selection does not get this far.
    IReader::SetIncludedChannels(channels);
}

std::string TIFFReader::GetVoxelUnit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.unit;
}

// [SECTION] Factories

DataProvider OpenTIFF(std::string path)
{
    auto reader = std::make_shared<TIFFReader>();
    // Exceptions from the open pass to the caller; no provider is made then.
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenTIFFs(std::vector<std::string> paths, bool tiffFileIsFrame)
{
    auto reader = std::make_shared<TIFFReader>();
    // An empty path list throws here as well.
    reader->OpenFiles(paths, tiffFileIsFrame);
    return DataProvider(reader);
}
