#pragma once

// The messages of the local control channel and the argument texts of its commands.
//
// A request is one message: the command type as a signed 32-bit little-endian integer, then the payload (the
// argument text and one terminator byte that every command drops). Every reply line is one message of the
// line's text and a NUL; after the last line of a request comes the end marker, the two bytes tab and NUL.
// Requests larger than k_ipcMaxRequestBytes are refused by the transport before they are received.
//
// Everything here is pure: no Core, no socket. The parsers take bytes from another process and never read
// past the size they are given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "TsApi.h"

// The largest request the channel receives: the transport closes the connection of a peer that announces a
// larger one, before anything is allocated for it.
constexpr size_t k_ipcMaxRequestBytes = 64 * 1024;
// The largest render-settings text a shader-settings file may announce.
constexpr size_t k_ipcMaxShaderSettingsBytes = 16 * 1024 * 1024;

// The end marker: tab, NUL.
constexpr char k_ipcEndMarker[2] = {'\t', '\0'};

struct TS_API IpcRequest
{
    int32_t type = -1;
    const uint8_t* payload = nullptr; // null when the request holds the type only
    size_t payloadSize = 0;
};

// The type and the payload of a received message; nothing for a message of fewer than 4 bytes.
TS_API std::optional<IpcRequest> ParseIpcRequest(const uint8_t* data, size_t size);

// A request message: the type, then `text` unchanged (the caller ends it with the terminator byte).
TS_API std::string EncodeIpcRequest(int32_t type, std::string_view text);

// A reply message: the line and its NUL.
TS_API std::string EncodeIpcReply(std::string_view line);
TS_API bool IsIpcEndMarker(const uint8_t* data, size_t size);

// Whether a reply line says that the request was refused or failed (the lines of the commands in IpcCommands.h,
// IpcCreateProjectCommand.cpp and NNGListener.h that report a missing name, a bad argument, an unavailable service
// or a failure), as opposed to an answer or a progress line. The channel carries no status of its own: the
// command-line client tells the two apart by these lines.
TS_API bool IsIpcRefusal(std::string_view line);

// The argument text of a payload: its bytes without the last one, up to the first NUL among them.
TS_API std::string IpcArgumentText(const uint8_t* payload, size_t size);

// `text` split at every `separator`; adjacent separators give empty fields, an empty text one empty field.
TS_API std::vector<std::string> SplitIpcArguments(const std::string& text, char separator);

// A non-empty run of decimal digits whose value fits a signed 32-bit integer; nothing otherwise (signs,
// spaces and everything else included).
TS_API std::optional<int32_t> ParseIpcCount(const std::string& field);

// The voxel size "x,y,z" of the create command.
struct TS_API IpcVoxelSize
{
    enum class Status
    {
        None,        // empty text: no voxel size
        TooFewParts, // fewer than three comma-separated parts
        NotANumber,  // a part that is not a finite number
        Ok,
    };
    Status status = Status::None;
    glm::vec3 size{1.0f};
    std::vector<std::string> parts; // the parts as written
};
TS_API IpcVoxelSize ParseIpcVoxelSize(const std::string& text);

// The slide identifier of the screen-picture command: administrator id, a slash, file name.
struct TS_API IpcSlideId
{
    std::string adminId;
    std::string fileName;
};
// Nothing when the identifier has no slash, or a file name that is not one plain file name.
TS_API std::optional<IpcSlideId> ParseIpcSlideId(const std::string& field);

// The 3:2 canvas a picture of w x h is centred on, and where the picture goes on it.
struct IpcSlideCanvas
{
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};
TS_API IpcSlideCanvas ComputeIpcSlideCanvas(int width, int height);

// The shader-settings file: a 32-bit little-endian byte count, then the render settings as compact JSON.
TS_API std::string EncodeShaderSettingsFile(const std::string& json);
// The text of such a file's bytes; false when the count is larger than the bytes that follow or than `cap`
// (nothing is allocated for it then).
TS_API bool ParseShaderSettingsFile(const uint8_t* data, size_t size, std::string& json,
                                    size_t cap = k_ipcMaxShaderSettingsBytes);
// The same read from a file: the count is checked against the file's size before the text is read.
TS_API bool ReadShaderSettingsFile(const std::string& path, std::string& json,
                                   size_t cap = k_ipcMaxShaderSettingsBytes);
