#pragma once

// The control channel's hooks over what this engine has built: the token login and administrator id of Core's
// authenticator, the capture receiver of its capture manager, and the slide download through the HTTP request
// service. Core installs them when it is made. The presentations, the confetti, the room directory and the cell
// detection are not part of this engine yet: their hooks stay empty, and their commands answer that they are
// not available.

#include <string>

#include "IPC/IpcServices.h"
#include "TsApi.h"

TS_API IpcServices MakeCoreIpcServices();

// Fetches the slide `fileName` of administrator `adminId` from the slide service ("slideServiceUrl", with the
// client secret "slideClientSecret") and stores it in "TessalySlides" of the pictures folder, under the name
// the service gives (reduced to one plain file name). The stored path, or empty on any failure. Blocks.
TS_API std::string DownloadSlide(const std::string& adminId, const std::string& fileName);
