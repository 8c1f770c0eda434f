#pragma once

// The checks a ".nii" or ".nii.gz" file passes before nifticlib is given it. nifticlib trusts the header: it
// allocates dim[1] x ... x dim[7] voxels and reads them, so a header of a few hundred bytes could make it
// allocate terabytes or read a volume the file does not hold. Here the header is parsed on its own (NIfTI-1
// or NIfTI-2, either byte order) and accepted only when
// - it is a single-file image (magic "n+1" or "n+2"),
// - dim[0] is 1 to 7 and every used dim is at least 1 and fits a signed 32-bit integer,
// - the datatype is one the engine delivers (otherwise `unsupportedType` is set),
// - vox_offset lies after the header, and the file (decompressed, for ".gz") holds vox_offset plus the
//   whole voxel array.

#include <cstdint>
#include <string>

namespace NIfTIHeaderCheck
{
struct Header
{
    int version = 0;
    int64_t dim[8] = {};
    double pixdim[8] = {};
    int32_t datatype = 0;
    double sclSlope = 0.0;
    double sclInter = 0.0;
    int64_t voxOffset = 0;
    int32_t xyztUnits = 0;
    int32_t intentCode = 0;
    // Bytes of one voxel of the datatype (all channels); 0 for an unsupported type.
    int32_t bytesPerVoxel = 0;
    // dim[1] x ... x dim[dim[0]].
    int64_t voxelCount = 0;
};

enum class Result
{
    Accepted,
    // The header was read, but its datatype is not one the engine delivers.
    UnsupportedType,
    // Not a readable single-file NIfTI image; `reason` says why.
    Refused,
};

// Bytes of one voxel of a datatype the engine delivers, 0 for any other.
int32_t BytesPerVoxel(int32_t datatype);

Result Inspect(const std::string& path, Header& header, std::string& reason);
}
