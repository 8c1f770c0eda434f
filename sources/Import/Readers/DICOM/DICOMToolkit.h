#pragma once

// What the DICOM reader asks of the DICOM toolkit, for the files its own parser does not read: deflated files
// (rewritten uncompressed) and compressed pixel data (the JPEG, JPEG-LS and RLE decoders). Those calls are in
// the engine module libtessaly_dicom.so (DICOMToolkitModule.cpp), which alone links the toolkit, its codec
// libraries and the libraries behind them (the JPEG and JPEG-LS codecs, libxml2, ICU): a series the reader's
// parser reads alone never loads them.

#include <cstdint>
#include <string>
#include <vector>

// The pixel data of a file decoded by the toolkit, with the layout attributes the decoders may have changed
// (each `has...` says whether the decoded data set holds the attribute).
struct DICOMDecodedPixels
{
    bool hasSamplesPerPixel = false, hasPlanarConfiguration = false, hasBitsAllocated = false,
         hasBitsStored = false, hasPixelRepresentation = false;
    uint16_t samplesPerPixel = 0, planarConfiguration = 0, bitsAllocated = 0, bitsStored = 0,
             pixelRepresentation = 0;
    std::vector<uint8_t> pixels; // the whole Pixel Data element
};

struct DICOMToolkitFunctions
{
    // The toolkit's decoders, registered once before the first decoding (and removed again).
    void (*registerDecoders)();
    void (*cleanupDecoders)();
    // The file written anew as Explicit VR Little Endian, into `bytes`. False when the toolkit cannot read it.
    bool (*rewriteUncompressed)(const std::string& path, std::vector<uint8_t>& bytes);
    // The file's pixel data decoded; false with `error` saying why.
    bool (*decode)(const std::string& path, DICOMDecodedPixels& decoded, std::string& error);
    // The name the toolkit gives a transfer syntax UID ("Unknown Transfer Syntax" for one it does not know).
    std::string (*transferSyntaxName)(const std::string& uid);
};

inline constexpr const char* k_dicomToolkitModule = "libtessaly_dicom.so";
inline constexpr const char* k_dicomToolkitModuleEntry = "ts_module_dicom";
