#pragma once

// The files exchanged with the registration program: the volumes handed to it (MetaImage: a text header and a
// raw float data file beside it), the parameter file that tells it what to do, and what it leaves behind: the
// transform it found (a parameter file of the same "(Name value ...)" form) and the result image (MetaImage).
//
// What the program leaves is outside input: each reader caps the sizes it accepts, refuses what it does not
// understand with a message, and never follows a data-file name out of the header's own folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

// One channel of one time point, x fastest, in the volume's own voxel values.
struct TS_API RegistrationVolume
{
    glm::ivec3 size{0};
    // Voxel edge lengths (physical units per voxel).
    glm::vec3 spacing{1.0f};
    std::vector<float> voxels;
};

// Parameter and transform files larger than this are refused unread.
constexpr uint64_t k_elastixTextLimit = uint64_t(1) << 20;
// Entries of a parameter file, and values of one entry.
constexpr size_t k_elastixEntryLimit = 4096;
constexpr size_t k_elastixValueLimit = 4096;
// MetaImage headers larger than this are refused unread.
constexpr uint64_t k_metaImageHeaderLimit = 64 * 1024;
// Voxels of a result image.
constexpr uint64_t k_registrationVoxelLimit = uint64_t(1) << 28;

// Name -> values (quotes removed), in the file's order of values.
using ElastixParameters = std::map<std::string, std::vector<std::string>>;

// Parses "(Name value value ...)" entries; "//" starts a comment up to the end of the line. A name appears
// once. False with a message on anything else.
TS_API bool ParseElastixParameters(std::string_view text, ElastixParameters& parameters, std::string& error);

// The translation of a translation transform file: the shift that maps a point of the fixed image onto the
// matching point of the moving one, in physical units.
TS_API bool ReadElastixTranslationText(std::string_view text, glm::vec3& shift, std::string& error);
TS_API bool ReadElastixTranslation(const std::filesystem::path& file, glm::vec3& shift, std::string& error);

// The parameter file of a translation registration by mutual information that writes a float result image as
// MetaImage.
TS_API std::string ElastixTranslationParameters();

// The header's fields that the reader acts on.
struct TS_API MetaImageHeader
{
    glm::ivec3 size{0};
    glm::vec3 spacing{1.0f};
    // "MET_FLOAT", "MET_USHORT", ...
    std::string elementType;
    std::string dataFile;
};

// Parses a header: three dimensions, no compression, little-endian, one element per voxel, a data file of a
// plain name beside the header. At most `voxelLimit` voxels.
TS_API bool ParseMetaImageHeader(std::string_view text, MetaImageHeader& header, std::string& error,
                                 uint64_t voxelLimit = k_registrationVoxelLimit);
// Reads the header and its data file into floats. `expectedSize` (when not zero) must be the image's size.
TS_API bool ReadMetaImage(const std::filesystem::path& header, const glm::ivec3& expectedSize,
                          RegistrationVolume& volume, std::string& error,
                          uint64_t voxelLimit = k_registrationVoxelLimit);
// Writes the header and "<stem>.raw" beside it (floats, little-endian).
TS_API bool WriteMetaImage(const std::filesystem::path& header, const RegistrationVolume& volume, std::string& error);
