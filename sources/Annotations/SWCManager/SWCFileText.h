#pragma once

// The text side of the skeleton store's SWC imports, kept apart from the store so that it can be tested and
// fuzzed on its own. Nothing here throws: a line that is not a record is listed in `unread` with its number
// and the reason, and the reading goes on. A UTF-8 byte-order mark at the start of the text is skipped.
//
// Plain SWC files (SWCManager::IngestSWCs):
// - Header: the leading lines (split at "\n") that are not empty and begin with "#". One whose first eight
//   characters are "# OFFSET" gives the position offset: cut at single spaces, its third to fifth pieces are
//   the x, y and z shift (all three must be numbers, or the line is ignored).
// - Records: every line after the header, leading and trailing white space removed, split at runs of spaces
//   and tabs. Blank lines and later "#" lines are passed over; any other line must be a record of exactly
//   seven fields: id (leading digits, 0 when there are none), type (a 32-bit integer), x, y, z, radius
//   (floats) and parent (a 32-bit integer).
//
// Files in physical units with a flipped y axis (SWCManager::IngestSWCFromVaa3D): leading "#" lines are
// skipped (an empty line ends the skip); every further line that is not blank is cut at single spaces and its
// first seven pieces are the record, read as above but with the type's leading digits (0 when there are none).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

namespace SWCFileText
{

struct Record
{
    int64_t id = 0;
    int32_t type = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
    int64_t parent = -1;
};

// A line that holds something other than a record, a comment or white space.
struct UnreadLine
{
    size_t line = 0; // 1-based
    std::string reason;
};

struct Contents
{
    glm::vec3 offset{0.0f};
    std::vector<Record> records;
    std::vector<UnreadLine> unread;
};

Contents ParsePlain(std::string_view text);
Contents ParsePhysical(std::string_view text);

// The number readers of the records, each over one whole field: true and the value when the field is one.
// Leading white space is skipped and what follows the number is ignored, as the C library's readers do.
int64_t ReadLeadingInt64(std::string_view field);
bool ReadInt32(std::string_view field, int32_t& value);
bool ReadFloat(std::string_view field, float& value);

} // namespace SWCFileText
