/*
 * Decodes a JPEG 2000 code stream held in memory into interleaved 8-bit or 16-bit samples.
 * J2kDecode lets OpenJPEG pull the bytes through callbacks over a MemoryStream, checks the header
 * before the samples are decoded, and passes the decoded image to J2kImageToDescription, which can
 * also be called on its own. The error callback only records a message, which is thrown as an
 * exception after the library call has returned. A J2kDecoder on the stack releases the library's
 * objects on every way out.
 */
#include "Import/J2kHelper/J2kHelper.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <openjpeg.h>

#include "Import/Readers/DICOM/DICOMSamples.h"
#include "Framework/QVAssert.h"

namespace
{
// A decoded image larger than this (OpenJPEG holds 4 bytes per sample) is taken for a corrupt header.
constexpr uint64_t k_maxDecodedBytes = uint64_t(1) << 30;

// A view of the caller's bytes, which must outlive the decode. The callbacks keep start <=
// position <= end.
struct MemoryStream
{
    const uint8_t* start;
    const uint8_t* end;
    const uint8_t* position;
};

OPJ_SIZE_T ReadStream(void* destination, OPJ_SIZE_T n, void* userData) noexcept
{
    auto* stream = static_cast<MemoryStream*>(userData);
    // OpenJPEG takes -1, not 0, as the end of the stream.
    if (stream->position >= stream->end || n == 0)
        return OPJ_SIZE_T(-1);
    // The last read may be shorter than asked: with 10 bytes left, a request for 64 copies 10 and
    // returns 10.
    const OPJ_SIZE_T count = std::min<OPJ_SIZE_T>(n, OPJ_SIZE_T(stream->end - stream->position));
    std::memcpy(destination, stream->position, count);
    stream->position += count;
    return count;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T n, void* userData) noexcept
{
    auto* stream = static_cast<MemoryStream*>(userData);
    const OPJ_OFF_T at = OPJ_OFF_T(stream->position - stream->start);
    const OPJ_OFF_T size = OPJ_OFF_T(stream->end - stream->start);
    // Skipping past the end is allowed (the next read fails); before the start is not.
    if (n < -at)
        return -1;
    // The position stops at the end, yet the full distance is reported: in 100 bytes, skipping 20
    // from 90 lands on 100 and returns 20. Backwards, -90 from there reaches the start and -91 is
    // refused above.
    stream->position = stream->start + std::min(at + n, size);
    return n;
}

OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* userData) noexcept
{
    auto* stream = static_cast<MemoryStream*>(userData);
    // An offset equal to the size is valid and puts the position at the end.
    if (offset < 0 || offset > OPJ_OFF_T(stream->end - stream->start))
        return OPJ_FALSE;
    stream->position = stream->start + offset;
    return OPJ_TRUE;
}

// OpenJPEG's messages; an error is remembered and raised once the library call has returned.
struct Messages
{
    std::string error;
};

// The library's text is passed as an argument and not as the format, so a percent sign in it does
// no harm.
void InfoHandler(const char* message, void*) noexcept
{
    Print(0, "[INFO] %s", message);
}

void WarningHandler(const char* message, void*) noexcept
{
    Print(1, "[WARNING] %s", message);
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
}

void ErrorHandler(const char* message, void* userData) noexcept
{
    Print(2, "[ERROR] %s", message);
    PrintFunc("File:%s\nline:%d\n", __FILE__, __LINE__);
    auto* messages = static_cast<Messages*>(userData);
    // Only the first error is kept, because later ones are often just its consequences. Its
    // trailing line breaks are cut for use as an exception text.
    if (messages->error.empty())
    {
        messages->error = message;
        while (!messages->error.empty() && messages->error.back() == '\n')
            messages->error.pop_back();
    }
}

// Owns the OpenJPEG objects of one decode.
struct J2kDecoder
{
    // Null until created, so the destructor can run after a failure at any stage. The struct must
    // not be copied, since each copy would destroy the same objects, and it must stay in place,
    // since the error handler holds the address of messages.
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    Messages messages;

    ~J2kDecoder()
    {
        if (image != nullptr)
            opj_image_destroy(image);
        if (codec != nullptr)
            opj_destroy_codec(codec);
        if (stream != nullptr)
            opj_stream_destroy(stream);
    }

    // Throws the recorded library error, or the fallback when the library reported none. Call it
    // only after an OpenJPEG function has returned, never from a callback.
    [[noreturn]] void Fail(const char* fallback) const
    {
        throw std::logic_error(messages.error.empty() ? std::string(fallback) : messages.error);
    }
};

bool IsJP2File(const uint8_t* data, size_t size)
{
    static const uint8_t k_signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // The size is compared first, so a shorter stream is not read past its end.
    return size >= sizeof(k_signature) && std::memcmp(data, k_signature, sizeof(k_signature)) == 0;
}

// The record's header fields decide when Bits Allocated is set, otherwise the first component's
// precision and sign do. The image must have at least one component.
DICOMSamples::Format FormatOf(const opj_image_t& image, const DICOMFileInfo& info)
{
    const opj_image_comp_t& component = image.comps[0];
    DICOMSamples::Format format;
    if (info.m_iAllocated != 0)
    {
        // 12 bits allocated with no stored count gives 2 bytes per sample and 12 stored bits.
        format.bytes = info.m_iAllocated > 8 ? 2 : 1;
        format.stored = info.m_iStored > 0 ? info.m_iStored : int32_t(info.m_iAllocated);
        format.isSigned = info.m_bSigned;
    }
    else
    {
        format.bytes = component.prec > 8 ? 2 : 1;
        format.stored = int32_t(component.prec);
        format.isSigned = component.sgnd != 0;
    }
    // 8 bits allocated with 12 stored is refused, and so is 32 allocated with no stored count,
    // because samples are delivered in at most 2 bytes.
    if (format.stored > int32_t(format.bytes * 8) || format.stored < 1)
        throw std::logic_error("Bits stored " + std::to_string(format.stored) + " do not fit the samples");
    return format;
}

// The conversion walks all components with one pixel count and one format, so they must agree with
// the first in width, height and precision. Images with subsampled colour components are therefore
// refused. The caller must have ruled out an image with no components, because the first is read
// unconditionally.
void CheckComponents(const opj_image_t& image)
{
    if (image.numcomps > 4)
        throw std::logic_error("More than four components are not supported.");
    const opj_image_comp_t& first = image.comps[0];
    for (OPJ_UINT32 i = 1; i < image.numcomps; ++i)
        if (image.comps[i].w != first.w || image.comps[i].h != first.h || image.comps[i].prec != first.prec)
            throw std::logic_error("Components have different sizes or precisions.");
    if (first.prec < 1 || first.prec > 16)
        throw std::logic_error("Component precision " + std::to_string(first.prec) + " is not supported.");
}
}

DICOMReader::Description J2kImageToDescription(const opj_image* image, DICOMFileInfo& info)
{
    DICOMReader::Description description;
    // This is the one case that returns an empty description; the other unsuitable images throw.
    if (image == nullptr || image->numcomps == 0 || image->comps == nullptr)
        return description;
    CheckComponents(*image);
    const opj_image_comp_t& first = image->comps[0];
    const DICOMSamples::Format format = FormatOf(*image, info);
    const uint64_t pixels = uint64_t(first.w) * first.h;
    // At 4 bytes per sample, 16384 x 16384 pixels with one component come to exactly the limit and
    // pass; a second component would exceed it.
    if (pixels == 0 || pixels * image->numcomps * 4 > k_maxDecodedBytes || first.w > INT32_MAX || first.h > INT32_MAX)
        throw std::logic_error("Image size is not supported.");
    // An image whose header was read but whose samples were not decoded has null data here.
    for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
        if (image->comps[c].data == nullptr)
            throw std::logic_error("Component without samples.");

    const uint32_t components = image->numcomps;
    description.m_width = int32_t(first.w);
    description.m_height = int32_t(first.h);
    description.m_depth = 0;
    description.m_channels = ProjectIO::Channels(components);
    description.m_colorchannels = uint16_t(components);
    description.m_dataType = format.bytes == 2 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    description.m_bitDepth = format.bytes == 2 ? 16 : 8;
    description.m_pData.resize(size_t(pixels * components * format.bytes));

    uint8_t* out = description.m_pData.data();
    for (uint32_t c = 0; c < components; ++c)
    {
        const OPJ_INT32* samples = image->comps[c].data;
        for (uint64_t j = 0; j < pixels; ++j)
        {
            // The cast keeps the bit pattern of a negative sample; the format tells Deliver
            // whether to treat it as signed.
            const uint32_t value = DICOMSamples::Deliver(uint32_t(samples[j]), format);
            // OpenJPEG keeps one plane per component, the output interleaves them: pixel 2,
            // component 1 of 3 at 2 bytes goes to byte (2 * 3 + 1) * 2 = 14.
            const uint64_t at = (j * components + c) * format.bytes;
            if (format.bytes == 2)
            {
                const uint16_t v = uint16_t(value);
                // Copied as bytes, in the machine's own byte order, because the output is a plain
                // byte buffer.
                std::memcpy(out + at, &v, 2);
            }
            else
                out[at] = uint8_t(value);
        }
    }
    // The window is converted first, since the two lines below read the converted values back from
    // the record.
    DICOMSamples::ConvertWindow(info, format);
    description.m_windowCenter = DICOMSamples::TruncateWindow(info.m_fWindowCenter);
    description.m_windowWidth = DICOMSamples::TruncateWindow(info.m_fWindowWidth);
    return description;
}

DICOMReader::Description J2kDecode(const uint8_t* data, size_t size, DICOMFileInfo& info)
{
    if (data == nullptr || size == 0)
        throw std::logic_error("input data is null");

    // Declared before anything is created, so each throw below releases what exists by then.
    J2kDecoder decoder;
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);

    MemoryStream memory{data, data + size, data};
    decoder.stream = opj_stream_create(1 << 20, OPJ_TRUE);
    if (decoder.stream == nullptr)
        throw std::logic_error("fail to ceate stream:opj_stream_create");
    opj_stream_set_read_function(decoder.stream, ReadStream);
    opj_stream_set_skip_function(decoder.stream, SkipStream);
    opj_stream_set_seek_function(decoder.stream, SeekStream);
    // No free function is given, because the stream does not own the memory.
    opj_stream_set_user_data(decoder.stream, &memory, nullptr);
    // The callbacks cannot tell OpenJPEG how long the data is, so the length is set separately.
    opj_stream_set_user_data_length(decoder.stream, size);

    // The codec must match the container, so it is chosen by the leading bytes.
    decoder.codec = opj_create_decompress(IsJP2File(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (decoder.codec == nullptr)
        throw std::logic_error("[ERROR] openjpeg - failed to setup the decoder");
    // The handlers go in before the setup call, so that its errors are recorded too.
    opj_set_info_handler(decoder.codec, InfoHandler, nullptr);
    opj_set_warning_handler(decoder.codec, WarningHandler, nullptr);
    opj_set_error_handler(decoder.codec, ErrorHandler, &decoder.messages);

    if (!opj_setup_decoder(decoder.codec, &parameters))
        decoder.Fail("[ERROR] openjpeg - failed to setup the decoder");
    if (!opj_read_header(decoder.stream, decoder.codec, &decoder.image) || decoder.image == nullptr)
        decoder.Fail("[ERROR] openjpeg - failed to read the header");

    // Refuse what the header promises before OpenJPEG allocates it.
    const opj_image_t& header = *decoder.image;
    if (header.numcomps == 0 || header.comps == nullptr)
        throw std::logic_error("[ERROR] openjpeg - failed to read the header");
    // Repeated in J2kImageToDescription, but needed here to refuse the image before its samples
    // are decoded.
    CheckComponents(header);
    // The unsigned differences wrap if an end lies before its start; the next line tests the order
    // first, so a wrapped product is not relied on.
    const uint64_t pixels = uint64_t(header.x1 - header.x0) * (header.y1 - header.y0);
    if (header.x1 <= header.x0 || header.y1 <= header.y0 || pixels * header.numcomps * 4 > k_maxDecodedBytes)
        throw std::logic_error("Image size is not supported.");
    // The comparison is made only when the record already has a size; a record without one accepts
    // the stream's own dimensions.
    if (info.m_ivSize.x > 0 && info.m_ivSize.y > 0 &&
        (header.comps[0].w != uint32_t(info.m_ivSize.x) || header.comps[0].h != uint32_t(info.m_ivSize.y) ||
         header.numcomps != info.m_iComponentCount))
        throw std::logic_error("The code stream's size or components differ from the file's header.");

    if (!opj_decode(decoder.codec, decoder.stream, decoder.image) ||
        !opj_end_decompress(decoder.codec, decoder.stream))
        decoder.Fail("[ERROR] openjpeg - failed to decode image");
    // The samples are copied into the description, so the image can be destroyed when decoder goes
    // out of scope.
    return J2kImageToDescription(decoder.image, info);
}
