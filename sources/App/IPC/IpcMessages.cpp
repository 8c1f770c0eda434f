/*
 * Converts between the control channel's raw bytes and typed values, and keeps no state between
 * calls. ParseIpcRequest cuts a message into type and payload, IpcArgumentText turns such a
 * payload into text, and the smaller parsers take that text apart. Requests and shader-settings
 * files share one little-endian reader and writer, so both directions agree whatever the host's
 * byte order. Since a reply is only a line of text, IsIpcRefusal recognises a failure by comparing
 * the line with a fixed table of wordings. Parsers that can fail say so through an empty optional,
 * false or a status.
 */
#include "App/IPC/IpcMessages.h"
#include "App/IPC/NNGListener.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{
// The caller must have checked that four bytes are there. Each byte is widened to uint32_t before
// its shift, because a plain uint8_t would promote to signed int and a top byte of 128 or more
// would reach the sign bit.
uint32_t IpcMessagesReadLE32(const uint8_t* data)
{
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
}

void IpcMessagesAppendLE32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((value >> shift) & 0xff));
}

// Accepts one path component only: separators of either slash style, a drive colon, the two dot
// names and an embedded NUL are all refused, so "a.png" passes and "../a.png" does not.
bool IpcMessagesIsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}
} // namespace

std::optional<IpcRequest> ParseIpcRequest(const uint8_t* data, size_t size)
{
    if (!data || size < 4)
        return std::nullopt;
    IpcRequest request;
    // The bytes ff ff ff ff give -1, which is also the default type, so only the empty optional
    // tells a caller that the message was too short.
    request.type = int32_t(IpcMessagesReadLE32(data));
    if (size > 4)
    {
        // The payload points into the caller's buffer and is not copied, so the request must not
        // outlive the received message.
        request.payload = data + 4;
        request.payloadSize = size - 4;
    }
    return request;
}

std::string EncodeIpcRequest(int32_t type, std::string_view text)
{
    std::string message;
    message.reserve(4 + text.size());
    IpcMessagesAppendLE32(message, uint32_t(type));
    // Appending by length keeps NULs inside the text: type 3 with "a" and a NUL becomes 03 00 00
    // 00 61 00.
    message.append(text);
    return message;
}

std::string EncodeIpcReply(std::string_view line)
{
    std::string message(line);
    // An empty line becomes a single NUL, which differs from the end marker; a line holding just a
    // tab would be encoded exactly like it.
    message.push_back('\0');
    return message;
}

namespace
{
// A refusal line: `start`, then (when not null) `middle` somewhere after it, then `end` as the line's last
// characters; without `end` the line is `start` exactly.
struct IpcRefusalPattern
{
    const char* start;
    const char* middle;
    const char* end;
};

// Entries are literal copies of reply wordings, so a message reworded elsewhere needs the same
// change here or its line stops counting as a refusal. Their order does not matter, as the first
// match settles the answer.
const IpcRefusalPattern k_ipcRefusals[] = {
    // The listener's own.
    {NNGListener::k_permissionDeniedReply, nullptr, nullptr},
    {NNGListener::k_shortRequestReply, nullptr, nullptr},
    {"Unknown command type ", nullptr, "."},
    // 0: open.
    {"No project named ", nullptr, " was found."},
    {"Could not open project ", nullptr, "."},
    // 1: create.
    {"Invalid arguments for creating a project; expected the reference file, the output folder and the project "
     "name, separated by tabs.",
     nullptr, nullptr},
    {"The project name \"", nullptr, "\" is not a valid folder name."},
    {"The file at \"", nullptr, "\" could not be found."},
    {"The format of the specified files is not yet supported for project creation.", nullptr, nullptr},
    {"The folder \"", nullptr, "\" is in the way and is not a project; it was left as it was."},
    {"The project at \"", nullptr, "\" could not be replaced."},
    {"The project \"", "\" could not be created in \"", "\"."},
    {"Creating the project failed: ", nullptr, ""},
    {"Voxel size was not applied; not enough comma-separated dimensions were found.", nullptr, nullptr},
    {"Voxel size was not applied; the dimensions must be numbers.", nullptr, nullptr},
    // 2 and 3: shader settings.
    {"Cannot import shader settings because no project is open.", nullptr, nullptr},
    {"Could not open shader settings JSON file at \"", nullptr, "\"."},
    {"Cannot export shader settings because no project is open.", nullptr, nullptr},
    {"Could not open file \"", nullptr, "\" for writing."},
    // 5 and 12: presentations.
    {"Presentations are not available in this version of Tessaly.", nullptr, nullptr},
    {"No presentation named ", nullptr, " was found."},
    {"Failed to play ", nullptr, ""},
    {"Failed to record ", nullptr, "."},
    // 6: rooms.
    {"Joining a room by access code is not available in this version of Tessaly yet.", nullptr, nullptr},
    {"Could not find a server with access code: ", nullptr, ""},
    {"This version of Tessaly is not compatible with the selected server.", nullptr, nullptr},
    // 7: confetti.
    {"Invalid argument for shooting confetti.", nullptr, nullptr},
    {"Confetti is not available in this version of Tessaly.", nullptr, nullptr},
    // 9: login.
    {"Authentication has failed.", nullptr, nullptr},
    // 13: cell finding.
    {"Invalid argument for running tsFind; arguments must be positive integers.", nullptr, nullptr},
    {"Channel diameter must be between 1 and 200.", nullptr, nullptr},
    {"Channel number must be between 1 and 4.", nullptr, nullptr},
    {"Project must be open to run tsFind.", nullptr, nullptr},
    {"Project does not contain specified channel.", nullptr, nullptr},
    {"tsFind is not available in this version of Tessaly.", nullptr, nullptr},
    // 14: the room screen's picture.
    {"Invalid argument for setting TV slide.", nullptr, nullptr},
    {"Could not open file.", nullptr, nullptr},
    {"Could not read file.", nullptr, nullptr},
};

bool IpcMatchesRefusal(std::string_view line, const IpcRefusalPattern& pattern)
{
    const std::string_view start(pattern.start);
    if (!pattern.end)
        return line == start;
    const std::string_view end(pattern.end);
    // The length test comes first so that start and end cannot share characters and the substr
    // below cannot wrap. An empty end fits every line, which leaves the tail free, as after
    // "Failed to play ".
    if (line.size() < start.size() + end.size() || line.substr(0, start.size()) != start ||
        line.substr(line.size() - end.size()) != end)
        return false;
    if (!pattern.middle)
        return true;
    // The middle is searched only between the two outer texts, so a match cannot borrow characters
    // from either of them.
    const std::string_view between = line.substr(start.size(), line.size() - start.size() - end.size());
    return between.find(pattern.middle) != std::string_view::npos;
}
} // namespace

bool IsIpcRefusal(std::string_view line)
{
    for (const IpcRefusalPattern& pattern : k_ipcRefusals)
        if (IpcMatchesRefusal(line, pattern))
            return true;
    return false;
}

bool IsIpcEndMarker(const uint8_t* data, size_t size)
{
    // Only the first two bytes are compared, so a longer message that begins with tab and NUL also
    // ends the reply.
    return data && size >= 2 && data[0] == '\t' && data[1] == '\0';
}

std::string IpcArgumentText(const uint8_t* payload, size_t size)
{
    if (!payload || size <= 1)
        return std::string();
    const char* text = reinterpret_cast<const char*>(payload);
    // The last byte is dropped whatever its value: "abc" plus a NUL gives "abc", but "abc" sent
    // without a terminator gives "ab".
    const size_t length = size - 1;
    const void* nul = std::memchr(text, '\0', length);
    return std::string(text, nul ? static_cast<const char*>(nul) - text : length);
}

std::vector<std::string> SplitIpcArguments(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos)
        {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        // After a trailing separator start equals the text's size, where substr still returns an
        // empty string, so "a," gives "a" and "".
        start = at + 1;
    }
}

std::optional<int32_t> ParseIpcCount(const std::string& field)
{
    // Ten digits are enough for 2147483647, and even 9999999999 fits the 64-bit sum, so the range
    // check can wait until after the loop. Leading zeros count towards the ten.
    if (field.empty() || field.size() > 10)
        return std::nullopt;
    int64_t value = 0;
    for (char c : field)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

IpcVoxelSize ParseIpcVoxelSize(const std::string& text)
{
    IpcVoxelSize result;
    if (text.empty())
        return result;
    // Parts beyond the third are kept in the result but not parsed or refused.
    result.parts = SplitIpcArguments(text, ',');
    if (result.parts.size() < 3)
    {
        result.status = IpcVoxelSize::Status::TooFewParts;
        return result;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
        const std::string& part = result.parts[size_t(axis)];
        const char* begin = part.c_str();
        char* end = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE
        // would otherwise reject a good number.
        errno = 0;
        const float value = std::strtof(begin, &end);
        // The whole part, surrounding blanks allowed, must be one finite number.
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        // end == begin catches text without a number, the NUL test catches leftovers as in
        // "1.5mm", and isfinite refuses "inf" and "nan", which strtof accepts.
        if (part.empty() || end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        {
            result.status = IpcVoxelSize::Status::NotANumber;
            return result;
        }
        // Axes are stored as they pass, so after NotANumber the earlier ones hold parsed values
        // and the rest stay 1; use size only when the status is Ok.
        result.size[axis] = value;
    }
    result.status = IpcVoxelSize::Status::Ok;
    return result;
}

std::optional<IpcSlideId> ParseIpcSlideId(const std::string& field)
{
    const size_t slash = field.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    IpcSlideId id;
    id.adminId = field.substr(0, slash);
    // The split is at the first slash, so a second one lands in the file name and the plain-name
    // check refuses it.
    id.fileName = field.substr(slash + 1);
    if (!IpcMessagesIsPlainName(id.fileName))
        return std::nullopt;
    return id;
}

IpcSlideCanvas ComputeIpcSlideCanvas(int width, int height)
{
    IpcSlideCanvas canvas;
    if (width <= 0 || height <= 0)
        return canvas;
    if (double(width) / double(height) >= 1.5)
    {
        canvas.width = width;
        // The factor lies just above two thirds so that truncation does not lose a pixel:
        // 1920x1080 gives 1280.00006, hence a 1920x1280 canvas with the picture at y 100.
        canvas.height = int(double(width) * 0.6666667);
    }
    else
    {
        // A picture narrower than 3:2 gets bars at the sides: 1000x1000 gives a 1500x1000 canvas
        // with x 250.
        canvas.width = int(double(height) * 1.5);
        canvas.height = height;
    }
    canvas.x = (canvas.width - width) / 2;
    canvas.y = int(double(canvas.height - height) * 0.5);
    return canvas;
}

std::string EncodeShaderSettingsFile(const std::string& json)
{
    std::string bytes;
    bytes.reserve(4 + json.size());
    IpcMessagesAppendLE32(bytes, uint32_t(json.size()));
    bytes += json;
    return bytes;
}

bool ParseShaderSettingsFile(const uint8_t* data, size_t size, std::string& json, size_t cap)
{
    if (!data || size < 4)
        return false;
    const uint32_t length = IpcMessagesReadLE32(data);
    // The subtraction cannot wrap because shorter input has already returned. Bytes after the
    // announced text are ignored, and json is untouched on failure.
    if (length > size - 4 || length > cap)
        return false;
    json.assign(reinterpret_cast<const char*>(data) + 4, length);
    return true;
}

bool ReadShaderSettingsFile(const std::string& path, std::string& json, size_t cap)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff fileSize = file.tellg();
    file.seekg(0, std::ios::beg);
    uint8_t header[4];
    // A failed tellg gives -1, which this size test also turns away.
    if (fileSize < 4 || !file.read(reinterpret_cast<char*>(header), 4))
        return false;
    const uint32_t length = IpcMessagesReadLE32(header);
    if (std::streamoff(length) > fileSize - 4 || length > cap)
        return false;
    // Memory is taken only after the count has passed both limits, and the local string keeps json
    // unchanged if the read falls short.
    std::string text(length, '\0');
    if (length != 0 && !file.read(text.data(), std::streamsize(length)))
        return false;
    json = std::move(text);
    return true;
}
