#pragma once

// JPEG 2000 code streams of DICOM pixel data, decoded from memory with OpenJPEG into the DICOM reader's
// frame record, with the reader's value conventions (see DICOMReader.h): the sample layout comes from the
// record's header fields (Bits Allocated, Bits Stored, Pixel Representation) when it has them, else from the
// code stream's precision and sign; the record's window is converted to delivered units in place.
//
// Every failure throws std::logic_error with the message; OpenJPEG's own error text is logged with
// "[ERROR] %s" first. Nothing is thrown through OpenJPEG: its callbacks only record.

#include <cstddef>
#include <cstdint>

#include "Import/Readers/DICOM/DICOMReader.h"
#include "TsApi.h"

struct opj_image;

// Decodes the code stream (a raw J2K stream, or a JP2 file) of `size` bytes.
TS_API DICOMReader::Description J2kDecode(const uint8_t* data, size_t size, DICOMFileInfo& info);
// Converts a decoded image; an image without components gives a description without data.
TS_API DICOMReader::Description J2kImageToDescription(const opj_image* image, DICOMFileInfo& info);
