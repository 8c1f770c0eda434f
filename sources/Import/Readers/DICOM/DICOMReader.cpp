/*
 * Turns a set of DICOM files into one volume: OpenFiles parses the headers, holds each file to the
 * layout of the first, puts the slices in spatial order and decodes plane 0 as a trial. Planes are
 * then read on demand, either whole through DecodeFrame or, for uncompressed 16-bit greyscale, row
 * by row straight from the file in ReadPlaneRows; both paths use FileOfPlane to turn a plane
 * number into a file and a frame. An empty m_pData is the sign of a failed decode throughout, and
 * an empty m_files that of a reader without a series. The layout, order, spacing and rescale state
 * is set while opening and read afterwards, so OpenFiles has to succeed before planes are asked
 * for. Decoding through the toolkit needs its codecs registered once per process, and the last
 * multi-frame file decoded that way is kept under m_mutex.
 */
#include "Import/Readers/DICOM/DICOMReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "Import/J2kHelper/J2kHelper.h"
#include "Import/Readers/DICOM/DICOMByteSource.h"
#include "Import/Readers/DICOM/DICOMSamples.h"
#include "Import/Readers/DICOM/DICOMToolkit.h"
#include "Import/Readers/PlaneStack.h"
#include "Import/Readers/ReaderLog.h"
#include "Import/Readers/RegularFile.h"
#include "Platform/EngineModule.h"
#include "Framework/QVAssert.h"

namespace
{
// Guards s_codecsRegistered and the toolkit calls that change the registration, so that two
// threads cannot register or clean up at the same time.
std::mutex s_codecMutex;
bool s_codecsRegistered = false;

// Positions are written with a few decimals; spacings within 1 % of the step (or a micrometre) are the step.
float StepTolerance(float step)
{
    // A step of 5 tolerates 0.05 either way; below a step of 0.1 the floor of 0.001 takes over, so
    // that rounding in the written positions does not count as unevenness.
    return std::max(1e-3f, std::abs(step) * 0.01f);
}

// The spacing of slices at the given positions (ascending): the median step, so that a missing slice neither
// stretches the volume nor goes unnoticed.
template <typename Slice>
float MedianStep(const std::map<float, Slice>& positions)
{
    // Needs at least two positions: with one there is no step and the element returned at the end
    // would not exist.
    std::vector<float> steps;
    for (auto it = positions.begin(), next = std::next(it); next != positions.end(); ++it, ++next)
        steps.push_back(next->first - it->first);
    // Only the middle element has to be in its sorted place. Positions 0, 5, 10 and 20 give the
    // steps 5, 5 and 10, hence 5; with an even number of steps the larger of the two middle ones
    // is taken.
    std::nth_element(steps.begin(), steps.begin() + ptrdiff_t(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// Each step between the positions (ascending) that is not `step`, warned about: the slices stay one after another.
void WarnUnevenSteps(const std::map<float, size_t>& positions, float step, const std::string& series)
{
    // The map must not be empty, since the second iterator starts one past the first. OpenFiles
    // calls this with two or more positions.
    for (auto it = positions.begin(), next = std::next(it); next != positions.end(); ++it, ++next)
        if (std::abs(next->first - it->first - step) > StepTolerance(step))
            READER_LOG(1,
                       "The slices of the DICOM series of %s are not evenly spaced: a step of %g from position %g "
                       "to %g where the others are %g (a slice may be missing)",
                       series.c_str(), double(next->first - it->first), double(it->first), double(next->first),
                       double(step));
}

// A position or step in millimetres as the notes write it ("34", "-12.5").
std::string Millimetres(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(value));
    return text;
}

// "a, b and c"; past `most` items "a, b, c, ... (14 in all)".
std::string ListItems(const std::vector<std::string>& items, size_t most = 8)
{
    std::string text;
    const size_t shown = std::min(items.size(), most);
    // " and " goes before the last item of a complete list. In a shortened list i + 1 cannot reach
    // items.size(), so its items are joined by commas alone and the total follows.
    for (size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    if (shown < items.size())
        text += ", ... (" + std::to_string(items.size()) + " in all)";
    return text;
}

// What the sample conversions need to know of a header. 16 allocated bits give 2 bytes and 8 give
// 1, while 1-bit data would give 0, which is why UnpackBits widens them before they get here. Bits
// Stored of 0 counts as left out and becomes Bits Allocated.
DICOMSamples::Format FormatOf(const DICOMFileInfo& info)
{
    DICOMSamples::Format format;
    format.bytes = info.m_iAllocated / 8;
    format.stored = info.m_iStored > 0 ? info.m_iStored : int32_t(info.m_iAllocated);
    format.isSigned = info.m_bSigned;
    return format;
}

// The common case of DICOMSamples::Deliver over interleaved 16-bit samples, with its choices made once.
template <bool BigEndian, bool Stretch>
void ConvertSamples16(const uint8_t* in, uint8_t* out, uint64_t count, uint32_t mask, uint32_t flip)
{
    // Shared by both loops: the vector loop leaves it at the first sample it did not convert. Of
    // 19 samples it takes 16 in two rounds and the scalar loop takes the last 3; without SSE2 the
    // scalar loop takes them all.
    uint64_t i = 0;
#ifdef __SSE2__
    // Eight samples at a time: the mask and flip fit 16 bits (Bits Stored <= 16), so they apply to the 16-bit
    // lanes as they do to the widened value, and the 12-bit stretch (x 16) keeps them within 16 bits. `in`
    // may be `out`.
    {
        const __m128i lanesMask = _mm_set1_epi16(short(uint16_t(mask)));
        const __m128i lanesFlip = _mm_set1_epi16(short(uint16_t(flip)));
        for (; i + 8 <= count; i += 8)
        {
            // Unaligned loads and stores, because rows may start at any address. A block is loaded
            // completely before it is stored, which is what lets the conversion run in place.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            if (BigEndian)
                v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            // The mask comes first, so that bits above the stored ones cannot survive; the flip
            // then turns two's complement into an unsigned value of the same order. With a mask of
            // 0x0FFF and a flip of 0x0800, a 12-bit -1 read as 0xFFFF becomes 0x0FFF and then
            // 0x07FF, just below the 0x0800 that stands for zero.
            v = _mm_xor_si128(_mm_and_si128(v, lanesMask), lanesFlip);
            if (Stretch)
                v = _mm_slli_epi16(v, 4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), v);
        }
    }
#endif
    for (; i < count; ++i)
    {
        const uint8_t* p = in + 2 * i;
        // Put together from single bytes, so the result does not depend on the alignment of the
        // input or the byte order of the machine.
        const uint32_t raw = BigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
        uint32_t value = (raw & mask) ^ flip;
        if (Stretch)
            value *= DICOMSamples::k_twelveBitFactor;
        const uint16_t delivered = uint16_t(value);
        std::memcpy(out + 2 * i, &delivered, 2);
    }
}

// Picks one of four instances before the loop starts, so that byte order and stretch are not
// tested for each sample. Both ConvertFrame and ReadPlaneRows come through here, which keeps whole
// planes and separately read rows identical.
void ConvertSamples16(const uint8_t* in, uint8_t* out, uint64_t count, const DICOMSamples::Format& format,
                      bool bigEndian)
{
    const uint32_t mask = DICOMSamples::StoredMask(format);
    // The sign bit of the stored value: 0x8000 for 16 stored bits, 0x0800 for 12. Unsigned samples
    // get 0 and pass the exclusive or unchanged.
    const uint32_t flip = format.isSigned && format.stored > 0 ? 1u << (format.stored - 1) : 0u;
    const bool stretch = format.stored == 12;
    if (bigEndian)
        (stretch ? ConvertSamples16<true, true> : ConvertSamples16<true, false>)(in, out, count, mask, flip);
    else
        (stretch ? ConvertSamples16<false, true> : ConvertSamples16<false, false>)(in, out, count, mask, flip);
}

// Normalised, or `fallback` for a zero (or not finite) vector.
glm::vec3 Direction(glm::vec3 v, glm::vec3 fallback)
{
    // A vector with a NaN component has a NaN length, which fails the comparison with 0 and so
    // also ends in the fallback.
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(length) ? v / length : fallback;
}

// The direction in which slices of this orientation follow each other (z for axial images).
glm::vec3 SliceNormal(const glm::mat2x3& orientation)
{
    // Missing directions are replaced by the x and y axes, which makes the normal z. Parallel
    // directions have a zero cross product and end at z too. The order row, then column fixes
    // which way positions ascend, and GetNIfTIAffine takes its third axis from the same product.
    const glm::vec3 row = Direction(orientation[0], glm::vec3(1, 0, 0));
    const glm::vec3 column = Direction(orientation[1], glm::vec3(0, 1, 0));
    return Direction(glm::cross(row, column), glm::vec3(0, 0, 1));
}

// Orientations are written with a few decimals: frames within this of each other lie in one orientation.
bool SameOrientation(const glm::mat2x3& a, const glm::mat2x3& b)
{
    // The matrix holds two directions of three components, so i / 3 picks the direction and i % 3
    // the component. The comparison is written negated so that a NaN on either side counts as a
    // difference.
    for (int i = 0; i < 6; ++i)
        if (!(std::abs(a[i / 3][i % 3] - b[i / 3][i % 3]) <= 1e-4f))
            return false;
    return true;
}

// (intercept, slope) of a frame: its functional groups' where the file has them, else the file's; a slope of 0
// or one that is no number counts as 1, as the value scale takes it.
glm::vec2 RescaleOf(const DICOMFileInfo& info, int frame)
{
    // A file whose m_frames is empty or too short for the frame number falls back to the values of
    // the file as a whole.
    const bool own = frame >= 0 && size_t(frame) < info.m_frames.size();
    const float bias = own ? info.m_frames[size_t(frame)].bias : info.m_fBias;
    const float scale = own ? info.m_frames[size_t(frame)].scale : info.m_fScale;
    // The result is finite and its slope is not 0, so callers may compare and multiply without
    // further checks.
    return glm::vec2(std::isfinite(bias) ? bias : 0.0f, scale != 0.0f && std::isfinite(scale) ? scale : 1.0f);
}

// ln(v / M (1 - e^-4) + e^-4): 0..M onto -4..0.
double WindowBound(int value, int maximum)
{
    // The two constants add up to 1, so the maximum gives ln 1 = 0, and a value of 0 leaves e^-4,
    // hence -4. Values above the maximum are held to it; GetWindowString keeps the lower bound
    // from going below 0.
    const double v = std::min(value, maximum);
    return std::log(v / maximum * 0.9816843611112658 + 0.01831563888873418);
}
}

// [SECTION] Construction and codecs

DICOMReader::DICOMReader() = default;

DICOMReader::~DICOMReader() = default;

namespace
{
// Get may give null when the toolkit cannot be had. Users here either test for that or run after a
// registration that succeeded.
Platform::EngineModule<DICOMToolkitFunctions> s_toolkitModule(k_dicomToolkitModule, k_dicomToolkitModuleEntry);
}

// May be called before every decode: once the codecs are registered it returns at once. A failure
// leaves the flag unset, so the next call tries again, and `error` is handed to the module to say
// why.
bool DICOMReader::RegisterDecoderCodecs(std::string* error)
{
    std::lock_guard<std::mutex> lock(s_codecMutex);
    if (s_codecsRegistered)
        return true;
    const DICOMToolkitFunctions* codecs = s_toolkitModule.Get(error);
    if (!codecs)
        return false;
    codecs->registerDecoders();
    // Set after the registration itself, since CleanupDecoderCodecs takes this flag as proof that
    // the toolkit is loaded and has codecs to remove. The static below it adds the exit handler a
    // single time, however often the codecs are cleaned up and registered again.
    s_codecsRegistered = true;
    // The toolkit frees its list of registered codecs only in their clean-up; its own static list, going at
    // exit, drops the entries unfreed. Registered after the toolkit was loaded, this handler runs before the
    // toolkit's static objects go.
    static const bool s_cleanedUpAtExit = std::atexit([] { CleanupDecoderCodecs(); }) == 0;
    (void)s_cleanedUpAtExit;
    return true;
}

// Does nothing when no codecs are registered, so an explicit call and the later one at exit do not
// clash. Afterwards RegisterDecoderCodecs can register them anew.
void DICOMReader::CleanupDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(s_codecMutex);
    if (!s_codecsRegistered)
        return;
    s_toolkitModule.Get()->cleanupDecoders();
    s_codecsRegistered = false;
}

// Reads a deflated file by having the toolkit write it out uncompressed in memory and parsing that
// copy. False when the toolkit is unavailable, the rewriting fails or the copy does not parse.
bool DICOMReader::ParseDeflated(const std::string& path, DICOMFileInfo& info)
{
    const DICOMToolkitFunctions* toolkit = s_toolkitModule.Get();
    // The whole file written anew as Explicit VR Little Endian, into memory.
    std::vector<uint8_t> bytes;
    if (!toolkit || !toolkit->rewriteUncompressed(path, bytes) || !ParseDICOMBytes(bytes.data(), bytes.size(), info))
        return false;
    // The parser saw the rewritten copy, so the syntax of the file on disk is put back here.
    info.m_strTransferSyntax = k_deflatedSyntax;
    // Not JPEG, but the flag sends the file down the path that decodes whole files through the
    // toolkit. It also keeps ReadAhead and ReadPlaneRows away: the offsets parsed above belong to
    // the copy in memory and mean nothing in the file.
    info.m_bIsJPEGEncoded = true;
    info.m_isJ2K = false;
    return true;
}

// [SECTION] Opening a series

std::string DICOMReader::CheckLayout(const DICOMFileInfo& info) const
{
    // The same default as OpenFiles applies to m_layout, so a file that leaves Bits Stored out
    // still matches one that states it in full. An empty result means the file fits; otherwise the
    // text completes the caller's message. DecodeFrame, DecompressWithDCMTK and ReadPlaneRows ask
    // again, as the file or its decoded form may differ from what was seen at opening.
    const int32_t stored = info.m_iStored > 0 ? info.m_iStored : int32_t(info.m_iAllocated);
    if (info.m_ivSize.x != m_layout.columns || info.m_ivSize.y != m_layout.rows)
        return "its size differs from the first file's";
    if (info.m_iComponentCount != m_layout.samples)
        return "its samples per pixel differ from the first file's";
    if (info.m_iAllocated != m_layout.allocated || stored != m_layout.stored || info.m_bSigned != m_layout.isSigned)
        return "its sample format differs from the first file's";
    if (info.m_ivSize.z != m_layout.frames)
        return "its number of frames differs from the first file's";
    return std::string();
}

// Takes the files in any order. When it returns false, m_files is empty and GetSize gives 0: the
// checks come before m_files is filled, and a failed trial decode clears it again.
bool DICOMReader::OpenFiles(const std::vector<std::string>& files, int64_t settledNanoseconds)
{
    // What an earlier series left behind goes first, so one reader can be opened repeatedly and an
    // early return leaves no old files in place.
    m_files.clear();
    m_fileInfos.clear();
    m_fileIdentities.clear();
    m_cachedFile.reset();
    m_cachedBytes.clear();
    m_cachedFileIndex = -1;
    m_description = Description();
    m_layout = SeriesLayout();
    m_signedShift = 0;
    m_sliceSpacing = 0.0f;
    m_pixelSpacingAssumed = false;
    m_fileOfPlace.clear();
    m_frameSlices.clear();
    m_spacingNotes.clear();
    m_realValues = false;
    m_rescaleNote.clear();
    if (files.empty())
    {
        READER_LOG(2, "No DICOM file to open");
        return false;
    }

    // `infos`, `identities` and `parsed` run parallel to `files`: index i means the same file in
    // all of them until the slices are ordered below.
    std::vector<DICOMFileInfo> infos(files.size());
    std::vector<DICOMFileIdentity> identities;
    const std::vector<char> parsed = ParseFiles(files, infos, settledNanoseconds, &identities);
    // One unreadable file rejects the whole series. Its partly filled header tells the three cases
    // apart: an undecodable transfer syntax, a DICOM file without pixel data, or something
    // malformed.
    for (size_t i = 0; i < files.size(); ++i)
        if (!parsed[i])
        {
            if (!infos[i].m_strTransferSyntax.empty() && !IsSupportedTransferSyntax(infos[i].m_strTransferSyntax))
            {
                const DICOMToolkitFunctions* toolkit = s_toolkitModule.Get();
                const std::string name = toolkit ? toolkit->transferSyntaxName(infos[i].m_strTransferSyntax)
                                                 : std::string("a syntax not known here");
                READER_LOG(2, "%s uses the transfer syntax %s (%s), whose pixel data cannot be decoded",
                           files[i].c_str(), infos[i].m_strTransferSyntax.c_str(), name.c_str());
            }
            else if (infos[i].m_noPixelData)
            {
                std::string modality = infos[i].m_strModality;
                // DICOM pads text values to an even length with a space or a NUL, which would
                // otherwise end up in the message.
                while (!modality.empty() && (modality.back() == ' ' || modality.back() == '\0'))
                    modality.pop_back();
                READER_LOG(2, "%s holds no image: it is a DICOM file%s%s without pixel data", files[i].c_str(),
                           modality.empty() ? "" : " of modality ", modality.c_str());
            }
            else
                READER_LOG(2, "%s is not a DICOM image that can be read (malformed or truncated)", files[i].c_str());
            return false;
        }

    // The first file as given, not yet the first slice. Its format is checked on its own here; the
    // others need only be compared with it.
    const DICOMFileInfo& first = infos.front();
    if (first.m_iAllocated == 32)
    {
        READER_LOG(2, "%s holds 32-bit samples (Bits Allocated 32, as dose grids and other computed images do), "
                      "which are not read: only 1, 8 and 16 bits are", files[0].c_str());
        return false;
    }
    if (first.m_iAllocated != 1 && first.m_iAllocated != 8 && first.m_iAllocated != 16)
    {
        READER_LOG(2, "%s: Bits Allocated %u is not supported (1, 8 or 16 only)", files[0].c_str(),
                   first.m_iAllocated);
        return false;
    }
    // UnpackBits, the one path for 1-bit data, expects packed bits of a single sample per pixel,
    // uncompressed.
    if (first.m_iAllocated == 1 && (first.m_iComponentCount != 1 || first.m_bIsJPEGEncoded))
    {
        READER_LOG(2, "%s: 1-bit data is read uncompressed and of one sample per pixel only", files[0].c_str());
        return false;
    }
    // A value of 0 passes, since it stands for a missing Bits Stored and is replaced by Bits
    // Allocated below.
    if (first.m_iStored > int32_t(first.m_iAllocated) || first.m_iStored < 0)
    {
        READER_LOG(2, "%s: Bits Stored %d does not fit Bits Allocated %u", files[0].c_str(), first.m_iStored,
                  first.m_iAllocated);
        return false;
    }
    if (first.m_iComponentCount != 1 && first.m_iComponentCount != 3)
    {
        READER_LOG(2, "%s: %u samples per pixel are not supported (1 or 3 only)", files[0].c_str(),
                  first.m_iComponentCount);
        return false;
    }
    // Has to be complete before the loop below, as CheckLayout compares against it, and before the
    // trial decode, which checks the layout again.
    m_layout.columns = first.m_ivSize.x;
    m_layout.rows = first.m_ivSize.y;
    m_layout.frames = first.m_ivSize.z;
    m_layout.samples = first.m_iComponentCount;
    m_layout.allocated = first.m_iAllocated;
    m_layout.stored = first.m_iStored > 0 ? first.m_iStored : int32_t(first.m_iAllocated);
    m_layout.isSigned = first.m_bSigned;
    for (size_t i = 1; i < files.size(); ++i)
    {
        const std::string why = CheckLayout(infos[i]);
        if (!why.empty())
        {
            READER_LOG(2, "%s does not belong to the series of %s: %s", files[i].c_str(), files[0].c_str(), why.c_str());
            return false;
        }
    }
    // Planes are numbered with int. The product is formed in 64 bits so that it cannot wrap before
    // the comparison.
    if (uint64_t(m_layout.frames) * files.size() > uint64_t(INT32_MAX))
    {
        READER_LOG(2, "Too many planes in the DICOM series of %s", files[0].c_str());
        return false;
    }

    // Frames that their own functional groups place (enhanced multi-frame files) are slices each, ordered as
    // the single-frame slices of a series are; other multi-frame files give their frames in file order.
    size_t firstFile = 0;
    // One frame with a position is enough to choose this path; CheckFramePlacement then insists
    // that every frame has one. Single-frame files take the other path whatever their functional
    // groups say.
    const bool framesPlaced =
        m_layout.frames > 1 && std::any_of(first.m_frames.begin(), first.m_frames.end(),
                                           [](const DICOMFrameInfo& frame) { return frame.hasPosition; });
    if (framesPlaced)
    {
        if (!OrderPlacedFrames(files, infos, identities, firstFile))
            return false;
    }
    else
    {
        // Slices are ordered along the slice normal of the first file (z for axial images). Positions decide
        // when they are all distinct, else instance numbers when those are; otherwise the map with more entries,
        // dropping files that repeat a key.
        const glm::vec3 rowDirection = Direction(first.m_fvPatientOrientation[0], glm::vec3(1, 0, 0));
        const glm::vec3 columnDirection = Direction(first.m_fvPatientOrientation[1], glm::vec3(0, 1, 0));
        const glm::vec3 normal = Direction(glm::cross(rowDirection, columnDirection), glm::vec3(0, 0, 1));
        std::map<float, size_t> byPosition;
        std::map<float, size_t> byInstance;
        for (size_t i = 0; i < files.size(); ++i)
        {
            // Assigning through the key lets a later file replace an earlier one with the same
            // position or number. The sizes of the two maps therefore count distinct keys, and of
            // several files with one key the last given stays.
            byPosition[glm::dot(infos[i].m_fvPatientPosition, normal)] = i;
            byInstance[float(int32_t(infos[i].m_iImageIndex))] = i;
        }
        // With 10 files, 10 distinct positions win outright, and 10 instance numbers win over
        // fewer positions. If both fall short, the larger map is used: 5 positions against 8
        // numbers means numbers, 8 against 8 means positions.
        const bool usePositions = byPosition.size() == files.size() ||
                                  (byInstance.size() != files.size() && byPosition.size() >= byInstance.size());
        const std::map<float, size_t>& order = usePositions ? byPosition : byInstance;
        if (order.size() != files.size())
            READER_LOG(1, "%zu DICOM files of the series of %s repeat the slice position and instance number of another "
                         "file and are left out", files.size() - order.size(), files[0].c_str());
        std::vector<size_t> indices;
        for (const auto& entry : order)
        {
            // The three members are filled in step and in slice order, so on this path an index
            // into m_files is also the rank of the slice.
            m_files.push_back(files[entry.second]);
            indices.push_back(entry.second);
            m_fileInfos.push_back(infos[entry.second]);
            m_fileIdentities.push_back(identities[entry.second]);
        }
        // The step comes from the positions even where instance numbers gave the order. At least
        // two distinct positions are needed to have one.
        if (byPosition.size() > 1)
        {
            m_sliceSpacing = MedianStep(byPosition);
            // Slices ordered by position keep their places; those ordered otherwise (or frames of files) stay one
            // after another.
            if (usePositions && m_layout.frames == 1)
            {
                std::vector<float> positions;
                for (const auto& entry : order)
                    positions.push_back(entry.first);
                // Comes after m_files and m_sliceSpacing are set, because PlaceSlices reads both.
                PlaceSlices(positions);
            }
            else
                WarnUnevenSteps(byPosition, m_sliceSpacing, files[0]);
        }
        else
            m_sliceSpacing = infos.back().m_fsliceSpacing != 0.0f ? infos.back().m_fsliceSpacing : 1.0f;
        // The file of the lowest slice, as an index into `infos`, which is still in the order the
        // files were given.
        firstFile = indices.front();
    }

    // Describes the first slice of the volume, from which the origin, orientation, pixel spacing,
    // window and rescale are taken.
    m_firstInfo = infos[firstFile];
    if (framesPlaced)
    {
        // The patient-orientation matrix starts at the first slice.
        const DICOMFrameInfo& firstFrame = infos[firstFile].m_frames[size_t(m_frameSlices.front().frame)];
        m_firstInfo.m_fvPatientPosition = firstFrame.position;
        m_firstInfo.m_fvPatientOrientation = firstFrame.orientation;
    }
    m_voxelSize = m_firstInfo.m_fvfAspect;
    // Files without Pixel Spacing (secondary captures, some exports) give no step across the plane.
    m_pixelSpacingAssumed = !(m_voxelSize.x > 0.0f && std::isfinite(m_voxelSize.x) && m_voxelSize.y > 0.0f &&
                              std::isfinite(m_voxelSize.y));
    // Both axes are replaced even if one of them was usable. GetReadingNotes reports the
    // assumption.
    if (m_pixelSpacingAssumed)
        m_voxelSize.x = m_voxelSize.y = 1.0f;
    // Must precede NoteRescales, which sets the shift back to 0 when the planes are to hold real
    // values.
    m_signedShift = DICOMSamples::SignedShift(FormatOf(m_firstInfo));
    NoteRescales();

    // The first plane proves that the pixel data decode and gives the volume's type and window.
    int firstFrame = 0;
    // Plane 0 has a file in every arrangement, because PlaceSlices puts the first slice there; the
    // clamp below merely keeps the index from being negative.
    const int32_t firstPlaced = FileOfPlane(0, firstFrame);
    glm::vec2 rescale(0.0f, 1.0f);
    Description description = DecodeFrame(m_files[size_t(std::max(firstPlaced, 0))], firstFrame, &rescale);
    // Done for the trial plane too, so that m_description records FLOAT and 32 bits.
    // ReadImagePlane later refuses planes whose type differs from that.
    if (m_realValues && !description.m_pData.empty())
        ToRealValues(description, rescale);
    if (description.m_pData.empty())
    {
        m_files.clear();
        m_fileInfos.clear();
        m_fileIdentities.clear();
        m_fileOfPlace.clear();
        m_frameSlices.clear();
        m_spacingNotes.clear();
        m_rescaleNote.clear();
        m_realValues = false;
        return false;
    }
    // Only the type, channels, size and window are kept. The pixels would be a plane of memory
    // held for as long as the reader lives.
    description.m_pData.clear();
    description.m_pData.shrink_to_fit();
    m_description = std::move(description);
    const uint64_t fileBytes = std::max<uint64_t>(m_firstInfo.GetDataSize(), 1);
    // At least one file is hinted ahead even if it exceeds the byte budget, and small files stop
    // at k_readAheadFiles. The size above is raised to 1 so that this division cannot be by zero.
    m_readAheadFiles = size_t(std::clamp<uint64_t>(k_readAheadBytes / fileBytes, 1, k_readAheadFiles));
    // Starts the window of hinted files: file 0 has just been read, so files 1 to m_readAheadFiles
    // follow. ReadPlaneRows then moves the window on by one file for each plane it starts.
    if (ReadsPlaneRowsApart())
        for (size_t file = 1; file <= m_readAheadFiles; ++file)
            ReadAhead(file);
    return true;
}

// Says why a multi-frame file cannot be part of one volume, or gives an empty string. `reference`
// is the first frame of the first file for every file, so the files are held to each other and not
// just each to itself.
std::string DICOMReader::CheckFramePlacement(const DICOMFileInfo& info, const DICOMFrameInfo& reference) const
{
    // One item per frame is required because OrderPlacedFrames indexes m_frames by every frame
    // number of the layout.
    const uint64_t frames = uint64_t(m_layout.frames);
    if (info.m_frames.size() != frames || info.m_perFrameGroupItems != frames)
        return "its per-frame functional groups describe " + std::to_string(info.m_perFrameGroupItems) +
               " frames where it holds " + std::to_string(frames);
    for (size_t f = 0; f < info.m_frames.size(); ++f)
    {
        const DICOMFrameInfo& frame = info.m_frames[f];
        // Frames are counted from 1 in messages and from 0 in the code.
        const std::string which = "frame " + std::to_string(f + 1);
        if (!frame.hasPosition)
            return which + " gives no position of its own where other frames do";
        if (!std::isfinite(frame.position.x) || !std::isfinite(frame.position.y) || !std::isfinite(frame.position.z))
            return which + " gives a position that is no number";
        if (!SameOrientation(frame.orientation, reference.orientation))
            return "its frames lie in different orientations (" + which + " is turned against the first frame), "
                   "which one volume cannot hold";
        if (frame.stack != reference.stack)
            return "it holds several stacks (Stack ID \"" + reference.stack + "\" and \"" + frame.stack + "\" at " +
                   which + "), which one volume cannot hold";
        if (frame.spacing != reference.spacing)
            return "its frames differ in pixel spacing (" + Millimetres(frame.spacing.x) + " x " +
                   Millimetres(frame.spacing.y) + " mm at " + which + ", " + Millimetres(reference.spacing.x) + " x " +
                   Millimetres(reference.spacing.y) + " mm at the first)";
    }
    return std::string();
}

// Sorts the frames of all files together along the slice normal, so frames of different files may
// interleave. Unlike single-frame files, frames at the same place are not dropped but make the
// opening fail. The members are changed after all checks have passed, so a failure leaves no
// half-filled series.
bool DICOMReader::OrderPlacedFrames(const std::vector<std::string>& files, const std::vector<DICOMFileInfo>& infos,
                                    const std::vector<DICOMFileIdentity>& identities, size_t& firstFile)
{
    const DICOMFrameInfo& reference = infos.front().m_frames.front();
    for (size_t i = 0; i < files.size(); ++i)
    {
        const std::string why = CheckFramePlacement(infos[i], reference);
        if (!why.empty())
        {
            READER_LOG(2, "%s cannot be read as one volume: %s", files[i].c_str(), why.c_str());
            return false;
        }
    }
    const glm::vec3 normal = SliceNormal(reference.orientation);
    std::map<float, FrameSlice> byPosition;
    for (size_t i = 0; i < files.size(); ++i)
        for (int32_t f = 0; f < m_layout.frames; ++f)
        {
            const float position = glm::dot(infos[i].m_frames[size_t(f)].position, normal);
            // emplace keeps the entry already there and reports it, which gives the message both
            // frames that collide.
            const auto [at, added] = byPosition.emplace(position, FrameSlice{int32_t(i), f});
            if (added)
                continue;
            // Frames at one place are time points, other stacks or other kinds of image of the same slice.
            const FrameSlice earlier = at->second;
            // The other file is named just where the two frames lie in different files.
            const std::string other = earlier.file == int32_t(i)
                                          ? std::string()
                                          : std::string(" of ") + files[size_t(earlier.file)];
            READER_LOG(2,
                       "%s cannot be read as one volume: its frame %d lies at the same position (%s mm along the "
                       "slice normal) as frame %d%s; frames of several stacks or time points at one place are not "
                       "read",
                       files[i].c_str(), f + 1, Millimetres(position).c_str(), earlier.frame + 1, other.c_str());
            return false;
        }
    // The files stay in the order given; m_frameSlices carries the slice order instead, each entry
    // naming a file and a frame in it.
    m_files = files;
    m_fileInfos = infos;
    m_fileIdentities = identities;
    std::vector<float> positions;
    for (const auto& entry : byPosition)
    {
        positions.push_back(entry.first);
        m_frameSlices.push_back(entry.second);
    }
    // There are at least two entries here: this path needs more than one frame per file, and no
    // two of them share a position.
    m_sliceSpacing = MedianStep(byPosition);
    PlaceSlices(positions);
    firstFile = size_t(m_frameSlices.front().file);
    return true;
}

// Decides whether one rescale serves the whole volume. If all slices agree, the planes stay
// integers and GetDCMBiasAndScale gives the rescale; if any differs, the planes become
// floating-point and each slice's rescale is applied as it is read. Needs m_fileInfos and
// m_layout.
void DICOMReader::NoteRescales()
{
    // Colour and 1-bit samples carry no rescale that would apply.
    if (m_layout.samples != 1 || m_layout.allocated == 1)
        return;
    const glm::vec2 first = RescaleOf(m_fileInfos.front(), 0);
    glm::vec2 lowest = first;
    glm::vec2 highest = first;
    bool differ = false;
    for (const DICOMFileInfo& info : m_fileInfos)
        for (int32_t f = 0; f < m_layout.frames; ++f)
        {
            const glm::vec2 rescale = RescaleOf(info, f);
            // Taken per component, so the lowest slope and the lowest intercept may come from
            // different slices. They serve the note and nothing else.
            lowest = glm::min(lowest, rescale);
            highest = glm::max(highest, rescale);
            differ = differ || rescale != first;
        }
    if (!differ)
        return;
    // One integer type and one rescale cannot keep every slice's values: the planes hold the values themselves.
    m_realValues = true;
    // ToRealValues takes the shift out of the samples itself; one left here would describe values
    // that are no longer stored.
    m_signedShift = 0;
    const auto number = [](float value)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%g", double(value));
        return std::string(text);
    };
    const auto range = [&](float a, float b) { return a == b ? number(a) : number(a) + " to " + number(b); };
    m_rescaleNote = "the DICOM slices carry rescales of their own (slopes " + range(lowest.y, highest.y) +
                    ", intercepts " + range(lowest.x, highest.x) +
                    "): each slice's values were stored through its own rescale, as 32-bit floating-point values";
}

// Example with a shift of 0: a 12-bit sample of 100 arrives as 1600. Divided by 16 it is 100
// again, and a slope of 2 with an intercept of -1024 makes it -824.
void DICOMReader::ToRealValues(Description& description, glm::vec2 rescale) const
{
    // Delivered samples back to stored ones (12-bit ones are delivered 16 times their value, signed ones
    // raised by half their range), then through the slice's rescale.
    DICOMSamples::Format format;
    format.stored = m_layout.stored;
    format.isSigned = m_layout.isSigned;
    const double stretch = m_layout.stored == 12 ? double(DICOMSamples::k_twelveBitFactor) : 1.0;
    // Computed afresh from the layout, because m_signedShift is already 0 when this runs.
    const double shift = double(DICOMSamples::SignedShift(format));
    const bool wide = description.m_dataType == ProjectIO::UINT16;
    const uint64_t count = uint64_t(description.m_width) * uint64_t(description.m_height);
    // Clearing the pixels reports the failure: both callers test for empty data after this call.
    if (description.m_pData.size() < count * (wide ? 2 : 1))
    {
        description.m_pData.clear();
        return;
    }
    std::vector<uint8_t> values(size_t(count * 4));
    const uint8_t* in = description.m_pData.data();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Right as it stands for 8-bit samples; 16-bit ones are replaced by the two bytes at their
        // own offset.
        uint16_t delivered = in[i];
        if (wide)
            std::memcpy(&delivered, in + 2 * i, 2);
        const float value = float(double(rescale.y) * (double(delivered) / stretch + shift) + double(rescale.x));
        std::memcpy(values.data() + 4 * i, &value, 4);
    }
    // Type and depth change together with the buffer, which now takes four bytes a pixel.
    description.m_pData = std::move(values);
    description.m_dataType = ProjectIO::FLOAT;
    description.m_bitDepth = 32;
}

// Finds gaps in the ascending positions and gives each missing slice an empty plane, recording
// notes for the user. m_fileOfPlace is filled only if there are gaps, and its entries are ranks of
// slices: indices into m_files for single-frame files, into m_frameSlices for placed frames.
// Positions 0, 5, 10 and 20 at a step of 5 give 0, 1, 2, -1, 3.
void DICOMReader::PlaceSlices(const std::vector<float>& positions)
{
    const float step = m_sliceSpacing;
    const std::string& series = m_files.front();
    // A spacing of a whole number of steps (a tenth of a step either way) lacks that number less one slices.
    const auto missingAfter = [&](size_t i)
    {
        // At a step of 5, a spacing of 15 is three steps and lacks 2 slices. A spacing of 12
        // rounds to two steps but is 2 away from 10, more than the 0.5 allowed, so it counts as
        // uneven and lacks none.
        const float spacing = positions[i] - positions[i - 1];
        const float steps = std::round(spacing / step);
        return std::abs(spacing - step) > StepTolerance(step) && steps >= 2.0f &&
                       std::abs(spacing - steps * step) <= 0.1f * step
                   ? double(steps) - 1.0
                   : 0.0;
    };
    // Summed as a double, because one huge spacing could stand for more slices than an int holds.
    // The conversion to int below happens only once the sum is known to be no more than the number
    // of slices.
    double missingCount = 0.0;
    for (size_t i = 1; i < positions.size(); ++i)
        missingCount += missingAfter(i);
    // As numbered files do: gaps that would leave more planes empty than the files fill make no series of
    // places (slices of two stacks far apart, say).
    const bool placed = missingCount <= double(positions.size());

    // The first slice takes plane 0, so the volume does not begin with an empty plane.
    std::vector<int32_t> fileOfPlace{0};
    std::vector<std::string> missing;
    std::vector<uint64_t> emptyPlanes;
    std::vector<std::string> uneven;
    for (size_t i = 1; i < positions.size(); ++i)
    {
        const float spacing = positions[i] - positions[i - 1];
        const double wholeSteps = missingAfter(i);
        // All gaps are filled or none: once the total is too large, every slice follows directly
        // on the one before.
        const int gap = placed ? int(wholeSteps) : 0;
        for (int j = 1; j <= gap; ++j)
        {
            // The places are spread evenly over the actual spacing: two missing between 10 and 25
            // are listed at 15 and 20.
            missing.push_back(Millimetres(positions[i - 1] + spacing * float(j) / float(gap + 1)));
            // The size before the push is the number of the plane about to be added, counted from
            // 0.
            emptyPlanes.push_back(fileOfPlace.size());
            fileOfPlace.push_back(-1);
        }
        if (gap > 0)
            READER_LOG(1,
                       "The DICOM series of %s lacks %d slice(s) from position %g to %g, where the step is %g: "
                       "their planes are left empty",
                       series.c_str(), gap, double(positions[i - 1]), double(positions[i]), double(step));
        else if (std::abs(spacing - step) > StepTolerance(step))
        {
            READER_LOG(1,
                       "The slices of the DICOM series of %s are not evenly spaced: a step of %g from position %g "
                       "to %g where the others are %g",
                       series.c_str(), double(spacing), double(positions[i - 1]), double(positions[i]),
                       double(step));
            // A whole number of steps gets here when the gaps are not filled, which has its own
            // note below, so it is not listed as uneven as well.
            if (wholeSteps == 0.0)
                uneven.push_back("from " + Millimetres(positions[i - 1]) + " to " + Millimetres(positions[i]) + " mm");
        }
        fileOfPlace.push_back(int32_t(i));
    }

    const std::string slices = "the DICOM slices from " + Millimetres(positions.front()) + " to " +
                               Millimetres(positions.back()) + " mm, " + Millimetres(step) + " mm apart,";
    if (!placed)
        m_spacingNotes.push_back(slices + " lie too far apart in places: filling the gaps would leave more planes "
                                 "empty than the " + std::to_string(positions.size()) +
                                 " slices fill; they were placed one step apart, with no empty plane");
    // `missing` has entries only when the gaps were filled, so this note and the one above exclude
    // each other. Without missing slices m_fileOfPlace stays empty and FileOfPlane works from the
    // plane number alone.
    if (!missing.empty())
    {
        std::vector<std::string> planes;
        for (const uint64_t plane : emptyPlanes)
            planes.push_back(std::to_string(plane));
        const bool one = missing.size() == 1;
        m_spacingNotes.push_back(slices + " lack " +
                                 (one ? "the slice at " : std::to_string(missing.size()) + " slices, at ") +
                                 ListItems(missing) + " mm: plane" + (one ? " " : "s ") + ListItems(planes) +
                                 (one ? " is" : " are") + " left empty");
        m_fileOfPlace = std::move(fileOfPlace);
    }
    if (!uneven.empty())
    {
        const bool one = uneven.size() == 1;
        m_spacingNotes.push_back("the DICOM slices are not evenly spaced: the spacing" + std::string(one ? " " : "s ") +
                                 ListItems(uneven, 3) + (one ? " is" : " are") + " no whole number of the " +
                                 Millimetres(step) + " mm step; the slices were placed one step apart all the same");
    }
}

// Gives the index in m_files and sets `frame`, or gives -1 and frame 0 for an empty plane. The
// plane must lie within GetSize().z, as the lookups are not checked here.
int32_t DICOMReader::FileOfPlane(int plane, int& frame) const
{
    if (!m_frameSlices.empty())
    {
        // Two steps for placed frames: the plane gives the rank of the slice, allowing for gaps,
        // and the rank gives file and frame.
        const int32_t slice = m_fileOfPlace.empty() ? plane : m_fileOfPlace[size_t(plane)];
        frame = slice < 0 ? 0 : m_frameSlices[size_t(slice)].frame;
        return slice < 0 ? -1 : m_frameSlices[size_t(slice)].file;
    }
    // Without gaps or placed frames the files simply follow each other: at 4 frames a file, plane
    // 6 is frame 2 of file 1.
    if (m_fileOfPlace.empty())
    {
        frame = plane % m_layout.frames;
        return int32_t(plane / m_layout.frames);
    }
    // Here the files hold one frame each, since OpenFiles calls PlaceSlices on this path for such
    // files alone.
    frame = 0;
    return m_fileOfPlace[size_t(plane)];
}

// [SECTION] Decoding

DICOMReader::Description DICOMReader::Failed(const std::string& path, const std::string& why)
{
    // Every failed decode ends as a logged message and a description without pixels, which is what
    // callers test for.
    READER_LOG(2, "DICOM file %s cannot be read: %s", path.c_str(), why.c_str());
    return Description();
}

// Turns one uncompressed frame into interleaved samples in the machine's byte order. `frameBytes`
// must hold the whole frame in the layout `info` describes. `info` is a copy because the window in
// it is rewritten below, and m_cachedFile is passed in here for several frames.
DICOMReader::Description DICOMReader::ConvertFrame(DICOMFileInfo info, const uint8_t* frameBytes)
{
    const DICOMSamples::Format format = FormatOf(info);
    const uint64_t pixels = uint64_t(info.m_ivSize.x) * uint64_t(info.m_ivSize.y);
    const uint32_t samples = info.m_iComponentCount;
    const bool planar = samples > 1 && info.m_iPlanarConfig == 1;

    Description description;
    description.m_width = info.m_ivSize.x;
    description.m_height = info.m_ivSize.y;
    description.m_depth = info.m_ivSize.z;
    description.m_channels = ProjectIO::Channels(samples);
    description.m_colorchannels = uint16_t(samples);
    description.m_dataType = format.bytes == 2 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.m_bitDepth = format.bytes == 2 ? 16 : 8;
    description.m_pData.resize(size_t(pixels * samples * format.bytes));

    uint8_t* out = description.m_pData.data();
    const bool bigEndian = info.m_bIsBigEndian;
    if (format.bytes == 2 && !planar)
        ConvertSamples16(frameBytes, out, pixels * samples, format, bigEndian);
    else
        for (uint64_t j = 0; j < pixels; ++j)
            for (uint32_t c = 0; c < samples; ++c)
            {
                // Planar data hold one whole channel after the other. In a frame of 100 pixels,
                // channel 1 of pixel 2 lies at sample 102 and goes to sample 7.
                const uint64_t to = j * samples + c;
                const uint64_t from = planar ? c * pixels + j : to;
                if (format.bytes == 2)
                {
                    const uint8_t* p = frameBytes + from * 2;
                    const uint32_t raw = bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
                    const uint16_t value = uint16_t(DICOMSamples::Deliver(raw, format));
                    std::memcpy(out + to * 2, &value, 2);
                }
                else
                    out[to] = uint8_t(DICOMSamples::Deliver(frameBytes[from], format));
            }

    // Works on the window inside `info`, so it has to run before the two values are truncated into
    // the description.
    DICOMSamples::ConvertWindow(info, format);
    description.m_windowCenter = DICOMSamples::TruncateWindow(info.m_fWindowCenter);
    description.m_windowWidth = DICOMSamples::TruncateWindow(info.m_fWindowWidth);
    return description;
}

// Decodes the whole file, all frames at once, and changes `info` to describe the result. `bytes`
// is set only on success, and `error` is then left for DecodeFrame to report on failure.
bool DICOMReader::DecompressWithDCMTK(DICOMFileInfo& info, std::vector<uint8_t>& bytes, std::string& error)
{
    std::string unavailable;
    if (!RegisterDecoderCodecs(&unavailable))
    {
        error = "its compressed pixel data cannot be decoded: " + unavailable;
        return false;
    }
    DICOMDecodedPixels decoded;
    if (!s_toolkitModule.Get()->decode(info.m_strFileName, decoded, error))
        return false;
    // The decoder may have changed the layout (colour models, planar configuration).
    if (decoded.hasSamplesPerPixel)
        info.m_iComponentCount = decoded.samplesPerPixel;
    if (decoded.hasPlanarConfiguration)
        info.m_iPlanarConfig = decoded.planarConfiguration;
    if (decoded.hasBitsAllocated)
        info.m_iAllocated = decoded.bitsAllocated;
    if (decoded.hasBitsStored)
        info.m_iStored = decoded.bitsStored;
    if (decoded.hasPixelRepresentation)
        info.m_bSigned = decoded.pixelRepresentation == 1;
    // ConvertFrame is to read the decoded 16-bit samples as little endian, whatever the file used.
    info.m_bIsBigEndian = false;
    // The decoder's values have just replaced those of the header, so the earlier check no longer
    // covers them. A frame of another format would not fit the planes of the volume.
    const std::string why = CheckLayout(info);
    if (!why.empty())
    {
        error = "after decompression " + why;
        return false;
    }
    // The pixels now begin at the start of the buffer and no longer at an offset in the file.
    info.SetOffsetToData(0);
    if (decoded.pixels.size() < info.m_iDataSize)
    {
        error = "the decompressed pixel data are missing or too short";
        return false;
    }
    bytes = std::move(decoded.pixels);
    // Drops anything after the pixel data proper, such as a padding byte.
    bytes.resize(info.m_iDataSize);
    return true;
}

// Gives the samples as integers even for a series whose planes are real values, since the rescale
// is not asked for.
DICOMReader::Description DICOMReader::ReadDICOM(const std::string& path, int frame)
{
    return DecodeFrame(path, frame, nullptr);
}

// Parses the header anew on each call and sends the frame down one of four ways: JPEG 2000,
// whole-file decoding by the toolkit, 1-bit data, or plain bytes. `rescale` may be null; it is set
// once the header is parsed, even if decoding fails later.
DICOMReader::Description DICOMReader::DecodeFrame(const std::string& path, int frame, glm::vec2* rescale)
{
    DICOMFileInfo info(path);
    if (!ParseFile(path, info))
        return Failed(path, "it is not a DICOM image that can be read (malformed, truncated or of an unknown "
                            "transfer syntax)");
    if (rescale)
        *rescale = RescaleOf(info, frame);
    // The file may have been replaced since the series was opened, and the sizes used below rest
    // on its header.
    const std::string why = CheckLayout(info);
    if (!why.empty())
        return Failed(path, why);
    if (frame < 0 || frame >= info.m_ivSize.z)
        return Failed(path, "it has no frame " + std::to_string(frame));

    if (info.m_isJ2K)
    {
        std::vector<uint8_t> codeStream;
        // Takes out the code stream of the one frame wanted, so other frames of the file are not
        // decoded.
        if (!info.GetEncapsulatedFrame(codeStream, frame))
            return Failed(path, "its encapsulated JPEG 2000 frame " + std::to_string(frame) + " is malformed");
        // The decoder throws on bad data; both kinds of exception end as a failed read and do not
        // leave this function.
        try
        {
            Description description = J2kDecode(codeStream.data(), codeStream.size(), info);
            description.m_depth = info.m_ivSize.z;
            return description;
        }
        catch (const std::exception& e)
        {
            return Failed(path, std::string("JPEG 2000 decoding failed: ") + e.what());
        }
        catch (int code)
        {
            // Decoder failures that carry only a code.
            READER_LOG(2, "exception caught %d", code);
            return Failed(path, "JPEG 2000 decoding failed with code " + std::to_string(code));
        }
    }

    if (info.m_bIsJPEGEncoded)
    {
        // Held during the decoding as well: a second thread that wants another frame of the same
        // file waits and then finds it in the cache instead of decoding it all again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cachedFile && m_cachedFile->m_strFileName == path)
            return ConvertFrame(*m_cachedFile, m_cachedBytes.data() + info.GetFrameSize() * uint64_t(frame));
        std::vector<uint8_t> bytes;
        std::string error;
        if (!DecompressWithDCMTK(info, bytes, error))
            return Failed(path, error);
        // `info` describes the decoded data by now, so the frame size is that of decoded frames.
        // The conversion comes before `bytes` is moved into the cache.
        Description description = ConvertFrame(info, bytes.data() + info.GetFrameSize() * uint64_t(frame));
        // A single-frame file has nothing more to give. The cache holds one file, and the next
        // multi-frame file replaces it.
        if (info.m_ivSize.z > 1)
        {
            // Planes are read in order: the other frames of this file come next.
            m_cachedFile = std::make_shared<DICOMFileInfo>(info);
            m_cachedBytes = std::move(bytes);
            const auto at = std::find(m_files.begin(), m_files.end(), path);
            m_cachedFileIndex = at == m_files.end() ? -1 : int32_t(at - m_files.begin());
        }
        return description;
    }

    // Has to come before the byte-wise reading below, as a 1-bit frame need not start or end at a
    // byte.
    if (info.m_iAllocated == 1)
        return UnpackBits(info, frame);
    const uint64_t frameSize = info.GetFrameSize();
    std::vector<uint8_t> bytes(frameSize);
    // The offset counts from the start of the pixel data, and only the wanted frame is read.
    if (!info.GetData(bytes, frameSize, frameSize * uint64_t(frame)))
        return Failed(path, "its pixel data cannot be read");
    // Uncompressed YBR colour is delivered as RGB, as the compressed paths deliver it.
    const uint64_t pixels = uint64_t(info.m_ivSize.x) * uint64_t(info.m_ivSize.y);
    // In this form two neighbouring pixels share their colour values, four bytes for the pair.
    // Expanding gives each pixel its own three bytes, which the conversion to RGB below needs.
    if (info.m_strPhotometric == "YBR_FULL_422")
    {
        std::vector<uint8_t> full(size_t(pixels * 3));
        DICOMSamples::ExpandYbr422(bytes.data(), full.data(), pixels);
        bytes = std::move(full);
    }
    if ((info.m_strPhotometric == "YBR_FULL_422" || info.m_strPhotometric == "YBR_FULL") &&
        info.m_iComponentCount == 3 && info.m_iAllocated == 8)
    {
        // YbrFullToRgb is given nothing but a pixel count, so it needs the three values of a pixel
        // side by side.
        if (info.m_iPlanarConfig == 1)
        {
            std::vector<uint8_t> interleaved(bytes.size());
            for (uint64_t j = 0; j < pixels; ++j)
                for (uint64_t c = 0; c < 3; ++c)
                    interleaved[j * 3 + c] = bytes[c * pixels + j];
            bytes = std::move(interleaved);
            // Without this, ConvertFrame would take the reordered samples for planar ones and
            // rearrange them a second time.
            info.m_iPlanarConfig = 0;
        }
        DICOMSamples::YbrFullToRgb(bytes.data(), pixels);
    }
    return ConvertFrame(info, bytes.data());
}

DICOMReader::Description DICOMReader::UnpackBits(const DICOMFileInfo& info, int frame)
{
    // Frames of 1-bit data follow each other bit after bit, the first pixel in the lowest bit of a byte; a
    // frame may begin inside a byte.
    const uint64_t pixels = uint64_t(info.m_ivSize.x) * uint64_t(info.m_ivSize.y);
    // With 9 pixels a frame, frame 1 covers bits 9 to 17. It starts in byte 1, two bytes are read,
    // and its first pixel is bit 1 of the first of them.
    const uint64_t firstBit = pixels * uint64_t(frame);
    const uint64_t firstByte = firstBit / 8;
    std::vector<uint8_t> packed((firstBit + pixels + 7) / 8 - firstByte);
    if (!info.GetData(packed, packed.size(), firstByte))
        return Failed(info.m_strFileName, "its pixel data cannot be read");
    std::vector<uint8_t> bytes(pixels);
    for (uint64_t i = 0; i < pixels; ++i)
    {
        const uint64_t bit = firstBit - firstByte * 8 + i;
        bytes[i] = (packed[bit >> 3] >> (bit & 7)) & 1;
    }
    // Set bits stay 1 (a segment's label); without a window of the file's the window spans 0 and 1.
    DICOMFileInfo unpacked = info;
    // Also true for a width that is NaN.
    if (!(unpacked.m_fWindowWidth > 0.0f))
    {
        unpacked.m_fWindowCenter = 0.0f;
        unpacked.m_fWindowWidth = 2.0f;
    }
    // Describes the unpacked bytes. With Bits Allocated left at 1, FormatOf would give 0 bytes a
    // sample and ConvertFrame an empty buffer.
    unpacked.m_iAllocated = 8;
    unpacked.m_iStored = 8;
    unpacked.m_bSigned = false;
    return ConvertFrame(unpacked, bytes.data());
}

// Serves frames from whichever multi-frame file was decoded last, without touching the disk. Empty
// when nothing is cached or the file has no such frame.
DICOMReader::Description DICOMReader::ReadDICOMCached(int frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cachedFile || frame < 0 || frame >= m_cachedFile->m_ivSize.z)
        return Description();
    return ConvertFrame(*m_cachedFile, m_cachedBytes.data() + m_cachedFile->GetFrameSize() * uint64_t(frame));
}

// [SECTION] Volume source

std::string DICOMReader::GetVoxelUnit() const
{
    // Pixel Spacing and slice positions are in millimetres.
    return "mm";
}

// Decodes a whole plane of any kind of series. An empty raster means a failure, whereas a missing
// slice is a valid raster of zeros.
Raster DICOMReader::ReadImagePlane(int plane)
{
    const glm::ivec3 size = GetSize();
    if (plane < 0 || plane >= size.z)
        return Raster();
    int frame = 0;
    const int32_t file = FileOfPlane(plane, frame);
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount());
    // The place of a missing slice holds zeros, as the empty places of numbered files do.
    if (file < 0)
        return Raster::ConstructEmpty(type, glm::ivec3(size.x, size.y, 1));
    glm::vec2 rescale(0.0f, 1.0f);
    Description description = DecodeFrame(m_files[size_t(file)], frame, &rescale);
    if (m_realValues && !description.m_pData.empty())
        ToRealValues(description, rescale);
    // The raster below is made with the size and type of the series while Read copies by the width
    // of the description, so the two have to agree. This also catches a plane whose conversion to
    // real values failed.
    if (description.m_pData.empty() || description.m_width != size.x || description.m_height != size.y ||
        description.m_dataType != GetDataType() || description.m_channels != GetChannelsCount())
        return Raster();
    // Read writes every row.
    Raster raster = Raster::ConstructUnset(type, glm::ivec3(size.x, size.y, 1));
    Read(raster, description);
    return raster;
}

// The raster must have the width, height and sample type of the description. Copying row by row
// steps over the raster's padding.
void DICOMReader::Read(Raster& raster, const Description& description)
{
    // The description's rows are packed, the raster's padded to 4 bytes.
    const size_t rowBytes = size_t(description.m_width) * raster.GetBytesPerVoxel();
    for (int y = 0; y < description.m_height; ++y)
        std::memcpy(raster.GetScanLinePtr(y, 0), description.m_pData.data() + rowBytes * size_t(y), rowBytes);
}

Raster DICOMReader::ReadBlock(glm::tvec3<int> start, glm::tvec3<int> size, int frame)
{
    const glm::ivec3 volume = GetSize();
    const bool positive = size.x > 0 && size.y > 0 && size.z > 0;
    // A block must span full planes; a part of a plane is refused here, while empty sizes fall
    // through to the range check.
    if (positive && (start.x != 0 || start.y != 0 || size.x != volume.x || size.y != volume.y))
    {
        TSASSERT(false, "Reading arbitrary block from dicom not supported");
        READER_LOG(2, "Reading arbitrary block from dicom not supported");
        return Raster();
    }
    // The limit is written as a subtraction because start.z + size.z could overflow, while size.z
    // is known to be positive once this part is reached.
    if (!positive || start.x != 0 || start.y != 0 || size.x != volume.x || size.y != volume.y || frame != 0 ||
        start.z < 0 || start.z > volume.z - size.z)
    {
        READER_LOG(2, "DICOM planes %d to %d of frame %d requested from a series of %d planes", start.z,
                  start.z + size.z - 1, frame, volume.z);
        return Raster();
    }
    return StackPlanes(size, [&](int i) { return ReadImagePlane(start.z + i); });
}

// A hint to the kernel and nothing more: an index past the end, a compressed file or one that will
// not open is passed over silently, and no result depends on it. `file` is an index into m_files,
// which differs from the plane number where slices are missing.
void DICOMReader::ReadAhead(size_t file) const
{
    // Single-frame files only: a multi-frame file's planes come from one file read as it goes.
    if (m_layout.frames != 1 || file >= m_files.size() || file >= m_fileInfos.size())
        return;
    const DICOMFileInfo& info = m_fileInfos[file];
    if (info.m_bIsJPEGEncoded || info.m_isJ2K)
        return;
    const int fd = OpenRegularFileDescriptor(m_files[file]);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, off_t(info.m_iOffsetToData), off_t(info.GetDataSize()), POSIX_FADV_WILLNEED);
    ::close(fd);
}

bool DICOMReader::ReadsPlaneRowsApart() const
{
    // What ReadPlaneRows reads where it lies: single-sample 16-bit pixel data as stored (implicit and explicit
    // little endian, explicit big endian, or no meta group). Every other series decodes whole frames.
    const std::string& syntax = m_firstInfo.m_strTransferSyntax;
    const bool uncompressed = syntax.empty() || syntax == "1.2.840.10008.1.2" || syntax == "1.2.840.10008.1.2.1" ||
                              syntax == "1.2.840.10008.1.2.2";
    // FLOAT series drop out through the data type, because their samples must go through
    // ToRealValues. The answer rests on the first slice; ReadPlaneRows tests each file again.
    return !m_files.empty() && uncompressed && !m_firstInfo.m_isJ2K && !m_firstInfo.m_bIsJPEGEncoded &&
           m_firstInfo.m_iComponentCount == 1 && GetDataType() == ProjectIO::UINT16 &&
           GetChannelsCount() == ProjectIO::Channels(1);
}

// Reads part of a plane into `target` at `at`. Anything that is not plain 16-bit data goes to the
// general version in IReader. False means bad arguments, a target of the wrong type for an empty
// plane, or a failed read.
bool DICOMReader::ReadPlaneRows(int z, int frame, int firstRow, int rows, Raster& target, glm::ivec3 at)
{
    const glm::ivec3 size = GetSize();
    // The sum is formed in 64 bits, since firstRow plus rows could exceed an int.
    if (z < 0 || z >= size.z || frame != 0 || firstRow < 0 || rows < 0 || int64_t(firstRow) + rows > size.y ||
        !PlaneRowsFit(target, at, size.x, rows))
        return false;
    int fileFrame = 0;
    const int32_t placed = FileOfPlane(z, fileFrame);
    if (placed < 0)
    {
        // The plane of a missing slice: its rows are zeroed, and just the part of each target row
        // that belongs to this plane.
        if (target.GetDataType() != ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()))
            return false;
        const uint64_t rowBytes = target.GetBytesPerVoxel() * uint64_t(size.x);
        for (int y = 0; y < rows; ++y)
            std::memset(target.GetScanLinePtr(at.y + y, at.z) + target.GetBytesPerVoxel() * uint64_t(at.x), 0,
                        rowBytes);
        return true;
    }
    const size_t file = size_t(placed);
    const std::string& path = m_files[file];
    // The header and the rows come from the one file opened here: one replaced or rewritten since the series
    // was opened has another identity, and its own header gives where its rows lie.
    struct stat status;
    const int fd = OpenRegularFileDescriptor(path, nullptr, &status);
    if (fd < 0)
        return IReader::ReadPlaneRows(z, frame, firstRow, rows, target, at);
    // A matching identity lets the header parsed at opening be used again, which saves parsing it
    // for every group of rows.
    const bool unchanged =
        file < m_fileIdentities.size() && m_fileIdentities[file] == DICOMFileIdentity::Of(status);
    DICOMFileInfo parsed(path);
    if (!unchanged)
    {
        // The descriptor still belongs to this function: the rows are read through it further
        // down, and each return from here on closes it first.
        DICOMFileSource source(DICOMFileSource::Borrowed{fd});
        if (!ParseFileSource(source, path, parsed))
        {
            ::close(fd);
            return IReader::ReadPlaneRows(z, frame, firstRow, rows, target, at);
        }
    }
    const DICOMFileInfo& info = unchanged ? m_fileInfos[file] : parsed;
    // Once per plane, when its first row is asked for. The files in between were hinted by
    // OpenFiles or by earlier planes.
    if (firstRow == 0)
        ReadAhead(file + m_readAheadFiles);
    const DICOMSamples::Format format = FormatOf(info);
    // Checked for this very file, as slices may differ in transfer syntax. The frame size must be
    // exactly two bytes a pixel, because the offset below assumes rows without padding.
    const bool plain = !info.m_isJ2K && !info.m_bIsJPEGEncoded && format.bytes == 2 && info.m_iComponentCount == 1 &&
                       CheckLayout(info).empty() && GetDataType() == ProjectIO::UINT16 &&
                       GetChannelsCount() == ProjectIO::Channels(1) && target.GetDataType() == Raster::R16 &&
                       info.GetFrameSize() == uint64_t(size.x) * uint64_t(size.y) * 2;
    if (!plain)
    {
        ::close(fd);
        return IReader::ReadPlaneRows(z, frame, firstRow, rows, target, at);
    }

    // The rows' bytes are read straight into the target's rows (one read when the rows follow each other there)
    // and converted where they lie: nothing is copied and no buffer is taken.
    const uint64_t rowBytes = uint64_t(size.x) * 2;
    // For 512 x 512 pixels, row 10 of frame 2 lies 2 x 524288 + 10 x 1024 = 1058816 bytes into the
    // pixel data.
    const uint64_t offset = info.m_iOffsetToData + info.GetFrameSize() * uint64_t(fileFrame) + rowBytes * uint64_t(firstRow);
    const auto row = [&](int y) { return target.GetScanLinePtr(at.y + y, at.z) + 2 * uint64_t(at.x); };
    // True when the target is as wide as the plane and its rows carry no padding. With fewer than
    // two rows there is no distance to measure, and row(1) is not touched.
    const bool together = rows < 2 || uint64_t(row(1) - row(0)) == rowBytes;
    bool read = true;
    if (together && rows > 0)
        read = DICOMReadFileAt(fd, offset, row(0), rowBytes * uint64_t(rows));
    else
        for (int y = 0; y < rows && read; ++y)
            read = DICOMReadFileAt(fd, offset + rowBytes * uint64_t(y), row(y), rowBytes);
    ::close(fd);
    if (!read)
    {
        READER_LOG(2, "DICOM file %s cannot be read: its pixel data cannot be read", path.c_str());
        return false;
    }
    // Row by row, so that target bytes between the rows stay as they are. Input and output are the
    // same memory, which ConvertSamples16 allows.
    for (int y = 0; y < rows; ++y)
        ConvertSamples16(row(y), row(y), uint64_t(size.x), format, info.m_bIsBigEndian);
    return true;
}

glm::tvec3<int> DICOMReader::GetSize() const
{
    if (m_files.empty())
        return glm::ivec3(0);
    // m_fileOfPlace is asked first because it counts the empty planes too: four slices with one
    // gap make five planes.
    const int planes = !m_fileOfPlace.empty()  ? int(m_fileOfPlace.size())
                       : !m_frameSlices.empty() ? int(m_frameSlices.size())
                                                : m_layout.frames * int(m_files.size());
    return glm::ivec3(m_layout.columns, m_layout.rows, planes);
}

int DICOMReader::GetFrameCount() const
{
    // The frames of multi-frame files are planes along z here, so the volume has a single frame
    // and ReadBlock accepts no other number than 0.
    return 1;
}

glm::tvec3<float> DICOMReader::GetVoxelDimensions()
{
    // In millimetres. The step measured between the slices takes precedence over the one in the
    // header, which serves only if there is none.
    return glm::vec3(m_voxelSize.x, m_voxelSize.y, m_sliceSpacing != 0.0f ? std::fabs(m_sliceSpacing) : m_voxelSize.z);
}

ProjectIO::DataType DICOMReader::GetDataType() const
{
    // Known from the plane decoded at opening: FLOAT where the slices have rescales of their own,
    // else UINT16 or UINT8.
    return m_description.m_dataType;
}

ProjectIO::Channels DICOMReader::GetChannelsCount() const
{
    return m_description.m_channels;
}

bool DICOMReader::HasSupportOfArbitraryReads() const
{
    return false;
}

glm::tmat4x4<float> DICOMReader::GetNIfTIAffine()
{
    if (m_files.empty())
        return glm::mat4(0.0f);
    const glm::vec3 p = m_firstInfo.m_fvPatientPosition;
    const glm::vec3 r = Direction(m_firstInfo.m_fvPatientOrientation[0], glm::vec3(1, 0, 0));
    const glm::vec3 c = Direction(m_firstInfo.m_fvPatientOrientation[1], glm::vec3(0, 1, 0));
    // Points the way the slices were sorted by position, so a positive step leads from plane 0 to
    // plane 1.
    const glm::vec3 n = glm::cross(r, c);
    const glm::vec3 d = GetVoxelDimensions();
    // DICOM's patient axes (LPS) become NIfTI's (RAS) by negating x and y; voxel axis j is scaled by d[j].
    glm::mat4 affine(0.0f);
    affine[0] = glm::vec4(-r.x * d.x, -c.x * d.y, -n.x * d.z, -p.x);
    affine[1] = glm::vec4(-r.y * d.x, -c.y * d.y, -n.y * d.z, -p.y);
    affine[2] = glm::vec4(r.z * d.x, c.z * d.y, n.z * d.z, p.z);
    affine[3] = glm::vec4(0, 0, 0, 1);
    return affine;
}

// The four numbers are intercept, slope, bits and the shift of signed samples. The case of real
// values comes first, since m_layout still describes the samples as they lie in the files.
glm::tvec4<float> DICOMReader::GetDCMBiasAndScale()
{
    if (m_files.empty())
        return glm::vec4(0.0f);
    // Planes of slices with rescales of their own hold the data's values.
    if (m_realValues)
        return glm::vec4(0.0f, 1.0f, 32.0f, 0.0f);
    // 12-bit samples are delivered 16 times their value: recorded as 16-bit ones whose slope is a sixteenth
    // and whose shift is 16 times theirs, which the value scale maps back exactly.
    if (m_layout.stored == 12 && m_layout.allocated == 16)
    {
        const float slope =
            m_firstInfo.m_fScale != 0.0f && std::isfinite(m_firstInfo.m_fScale) ? m_firstInfo.m_fScale : 1.0f;
        // A stored 100 is delivered as 1600; with a slope of 2 the recorded slope is 0.125, and
        // 1600 x 0.125 gives the same 200 as 100 x 2.
        return glm::vec4(m_firstInfo.m_fBias, slope / float(DICOMSamples::k_twelveBitFactor), 16.0f,
                         float(m_signedShift) * float(DICOMSamples::k_twelveBitFactor));
    }
    // Bits Stored as the series uses it: Bits Allocated when the files leave it out.
    return glm::vec4(m_firstInfo.m_fBias, m_firstInfo.m_fScale, float(m_layout.stored), float(m_signedShift));
}

std::vector<std::string> DICOMReader::GetReadingNotes() const
{
    // Stays empty while no series is open, even if a failed opening left a flag such as
    // m_pixelSpacingAssumed set.
    std::vector<std::string> notes;
    if (m_pixelSpacingAssumed && !m_files.empty())
        notes.push_back("the DICOM files give no pixel spacing; the step between pixels was taken to be 1 mm");
    if (!m_files.empty())
        notes.insert(notes.end(), m_spacingNotes.begin(), m_spacingNotes.end());
    if (!m_files.empty() && !m_rescaleNote.empty())
        notes.push_back(m_rescaleNote);
    return notes;
}

// Gives the lower and upper window bounds on the logarithmic scale of WindowBound. For 8-bit data
// with centre 128 and width 256, the bounds are 0 and 256, the latter held to 255, which gives -4
// and 0.
std::string DICOMReader::GetWindowString() const
{
    // Floating-point planes are windowed by their own range when shown.
    if (m_description.m_dataType == ProjectIO::FLOAT)
        return std::string();
    const int maximum = m_description.m_dataType == ProjectIO::UINT16 ? 65535 : 255;
    const int centre = m_description.m_windowCenter;
    const int half = m_description.m_windowWidth / 2;
    const int upper = centre + half;
    // A bound far enough below 0 would give the logarithm a negative argument and print no number.
    const int lower = std::max(centre - half, 0);
    char text[64];
    std::snprintf(text, sizeof(text), "%f %f", WindowBound(lower, maximum), WindowBound(upper, maximum));
    return text;
}

IReader::OpticalModel DICOMReader::GetDefaultOpticalModel() const
{
    return ABSORPTION;
}

// Opens the files as one series and hands the reader over to the provider. If they cannot be
// opened the provider is empty, and the reason is in the log.
DataProvider OpenDICOMs(std::vector<std::string> files)
{
    auto reader = std::make_shared<DICOMReader>();
    if (!reader->OpenFiles(files))
        return DataProvider();
    return DataProvider(reader);
}
