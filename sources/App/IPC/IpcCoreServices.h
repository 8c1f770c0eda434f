#pragma once

// The control channel's hooks over what this engine has built: the presentation library and manager (play, stop
// and record as a video), the token login and administrator id of Core's authenticator, the capture receiver of
// its capture manager, the confetti, the slide download through the HTTP request service and the cell detection
// through the project's automatic counter. Core installs them when it is made. The room directory's hook asks
// the directory client (Online/ServerSecretaryRelay.h) when a directory is configured; without one, the rooms of
// the local network (Multiplayer/RoomFinder.h).

#include <cstdint>
#include <string>

#include "App/IPC/IpcServices.h"
#include "TsApi.h"

TS_API IpcServices MakeCoreIpcServices();

namespace WebUtils
{
class UrlResponse;
}

// The slide service's reply: at most this many bytes, within the online services' time limit.
constexpr uint64_t k_maxSlideReplyBytes = uint64_t(64) << 20;

// Fetches the slide `fileName` of administrator `adminId` from the slide service ("slideServiceUrl", an https
// address, as the client secret "slideClientSecret" goes with the request) and stores it in "TessalySlides" of the
// pictures folder, under the name the service gives (reduced to one plain file name). The stored path, or empty on
// any failure. Blocks.
TS_API std::string DownloadSlide(const std::string& adminId, const std::string& fileName);

// What DownloadSlide does with the service's reply: a 200 whose JSON object holds the Base64 text "data" and the
// text "fileName" is stored as above; the stored path, or empty when the reply is no such answer or the file
// cannot be written.
TS_API std::string StoreSlideReply(const WebUtils::UrlResponse& response);

class VoxelProject;
// Counts the cells of one channel (zero-based) of the project with its automatic counter, on the frame thread
// and to the end before it returns: objects of the cell diameter "tsFindCellSize" (voxels) inside the region of
// interest (the whole volume without one), read from the finest blocks loaded now. The candidates are the
// project's counting-point candidates, drawn and answered as those of the counting tool's count (the tool's
// prompt saves or drops them). The counter's settings ("autoCountChn", "autoCountKernel") are left at what
// this count used, so the counting tool shows them. Candidates of an earlier count not yet answered are
// replaced; while a count still runs nothing is started.
TS_API void RunCellDetection(VoxelProject* project, int channel);
