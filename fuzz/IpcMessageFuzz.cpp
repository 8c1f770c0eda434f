// Arbitrary bytes as one request of the local control channel: the request itself, the argument text of its
// payload and every argument parser of the commands over it, the same bytes as a shader-settings file, as a reply
// line the command-line client tells refusals from answers by, and as a launch-link text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "App/IPC/IpcMessages.h"
#include "App/LaunchLinks/DDEHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<IpcRequest> request = ParseIpcRequest(data, size);
    if (!request != (size < 4))
        std::abort();
    if (request)
    {
        if (request->payloadSize != size - 4)
            std::abort();
        const std::string text = IpcArgumentText(request->payload, request->payloadSize);
        if (text.size() + 1 > request->payloadSize + (request->payloadSize == 0 ? 1 : 0) ||
            text.find('\0') != std::string::npos)
            std::abort();
        for (char separator : {'\t', ' '})
        {
            size_t total = 0;
            const std::vector<std::string> fields = SplitIpcArguments(text, separator);
            for (const std::string& field : fields)
            {
                total += field.size();
                if (const std::optional<int32_t> count = ParseIpcCount(field); count && *count < 0)
                    std::abort();
                if (const std::optional<IpcSlideId> slide = ParseIpcSlideId(field);
                    slide && (slide->fileName.empty() || slide->fileName.find('/') != std::string::npos ||
                              slide->fileName == ".."))
                    std::abort();
                const IpcVoxelSize voxel = ParseIpcVoxelSize(field);
                if (voxel.status == IpcVoxelSize::Status::Ok && voxel.parts.size() < 3)
                    std::abort();
            }
            if (total + fields.size() - 1 != text.size())
                std::abort();
        }
        const IpcSlideCanvas canvas = ComputeIpcSlideCanvas(int(request->type & 0xffff), int(request->type >> 16));
        if (canvas.width != 0 && (canvas.x < 0 || canvas.y < 0))
            std::abort();
    }

    std::string json;
    if (ParseShaderSettingsFile(data, size, json, 1024) && (json.size() > 1024 || json.size() + 4 > size))
        std::abort();

    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (IsIpcRefusal(line) && line.size() < 10)
        std::abort();

    const std::string link(reinterpret_cast<const char*>(data), size);
    for (const std::string& part : DDEHandler::SplitCommand(link))
        if (part.find(':') != std::string::npos)
            std::abort();
    DDEHandler::HandleCommand(link);
    return 0;
}
