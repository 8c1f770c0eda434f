// The engine module libtessaly_dicom.so: the DICOM toolkit's calls for the DICOM reader (DICOMToolkit.h).
// Nothing else of the engine is linked here.

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include "Import/Readers/DICOM/DICOMToolkit.h"
#include "Platform/EngineModule.h"

namespace
{
// Puts the codecs in DCMTK's process-wide list, where the chooseRepresentation call in Decode
// looks them up. Without this, a compressed file still loads but its pixel data cannot be decoded.
void RegisterDecoders()
{
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
}

void CleanupDecoders()
{
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
}

// Streams the file through a fixed 1 MiB buffer and gathers the pieces in `bytes`. On a failed
// write `bytes` may hold a partial file, so callers go by the return value.
bool RewriteUncompressed(const std::string& path, std::vector<uint8_t>& bytes)
{
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad())
        return false;
    bytes.clear();
    std::vector<char> chunk(size_t(1) << 20);
    DcmOutputBufferStream stream(chunk.data(), offile_off_t(chunk.size()));
    // Resets the write state of the whole object tree, which lets the repeated write calls below
    // resume where the last one stopped.
    file.transferInit();
    OFCondition status = EC_StreamNotifyClient;
    // DCMTK answers EC_StreamNotifyClient when the buffer is full and more remains: 2.5 MiB of
    // output takes three passes, the last ending with a good status.
    while (status == EC_StreamNotifyClient)
    {
        status = file.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
        void* data = nullptr;
        offile_off_t length = 0;
        // Runs after the final pass too, since the tail of the file is still in the buffer then;
        // flushing also frees the buffer for the next pass.
        stream.flushBuffer(data, length);
        if (length > 0)
            bytes.insert(bytes.end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
    }
    file.transferEnd();
    return status.good();
}

bool Decode(const std::string& path, DICOMDecodedPixels& decoded, std::string& error)
{
    DcmFileFormat file;
    OFCondition status = file.loadFile(path.c_str());
    if (status.bad())
    {
        error = std::string("DCMTK cannot load it: ") + status.text();
        return false;
    }
    DcmDataset* dataset = file.getDataset();
    // Decodes in memory, leaving the file on disk as it was; canWriteXfer then confirms that the
    // data set really can be given uncompressed.
    status = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (status.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit))
    {
        error = std::string("its compressed pixel data cannot be decoded") +
                (status.bad() ? std::string(": ") + status.text() : std::string());
        return false;
    }
    // A missing attribute clears its flag and leaves the value as it was.
    const auto read = [dataset](const DcmTagKey& tag, bool& has, uint16_t& value)
    {
        Uint16 found = 0;
        has = dataset->findAndGetUint16(tag, found).good();
        if (has)
            value = found;
    };
    read(DCM_SamplesPerPixel, decoded.hasSamplesPerPixel, decoded.samplesPerPixel);
    read(DCM_PlanarConfiguration, decoded.hasPlanarConfiguration, decoded.planarConfiguration);
    read(DCM_BitsAllocated, decoded.hasBitsAllocated, decoded.bitsAllocated);
    read(DCM_BitsStored, decoded.hasBitsStored, decoded.bitsStored);
    read(DCM_PixelRepresentation, decoded.hasPixelRepresentation, decoded.pixelRepresentation);
    DcmElement* element = nullptr;
    Uint8* pixels = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, element).bad() || element == nullptr ||
        element->getUint8Array(pixels).bad() || pixels == nullptr)
    {
        error = "the decompressed pixel data are missing";
        return false;
    }
    // Copied because the element's buffer belongs to `file`, which is destroyed on return.
    decoded.pixels.assign(pixels, pixels + element->getLength());
    return true;
}

std::string TransferSyntaxName(const std::string& uid)
{
    return DcmXfer(uid.c_str()).getXferName();
}

// Filled by position, so the order must follow the struct; swapping the first two would still
// compile, as their types are equal.
const DICOMToolkitFunctions k_toolkitFunctions = {&RegisterDecoders, &CleanupDecoders, &RewriteUncompressed,
                                                  &Decode, &TransferSyntaxName};
}

TS_ENGINE_MODULE_ENTRY(ts_module_dicom, DICOMToolkitFunctions, k_toolkitFunctions)
