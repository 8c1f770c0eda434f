#pragma once

// What the commands of the local control channel reach through hooks: the services that Core does not hand out
// itself (the presentation library and player, the capture receiver, the confetti, the token login, the room
// directory, the slide download and the cell detection). Their owners install them (Core those whose services
// exist: App/IPC/IpcCoreServices.h). A command whose service has no hook answers that it is not available and
// runs nothing; the login and the slide answer as when their
// service has nothing (a failed login, no file).
// Hooks are called on the thread the command states: the frame thread unless noted.

#include <functional>
#include <string>

#include "Multiplayer/MultiplayerClient.h"
#include "TsApi.h"

class Core;
class VoxelProject;

struct IpcServices
{
    // Presentations: whether "<name>.tsp" is in the library (listener thread); the player's state (0 idle);
    // stop the presentation and its narration; play by name (true when it started); record the one playing.
    std::function<bool(Core*, const std::string& fileName)> presentationExists;
    std::function<int(Core*)> presentationState;
    std::function<void(Core*)> stopPresentation;
    std::function<bool(Core*, const std::string& name)> playPresentation;
    std::function<void(Core*, const std::string& name)> recordPresentation;
    // The capture receiver: whether one exists (any thread); end it now.
    std::function<bool(Core*)> captureActive;
    std::function<void(Core*)> endCapture;

    std::function<void(Core*)> shootConfetti;

    // The token login (0: success) and the administrator id.
    std::function<int(Core*, const std::string& first, const std::string& second)> logInWithToken;
    std::function<void(Core*, const std::string& adminId)> setAdminID;

    // The room behind an access code: the room directory's answer, or the local network's (listener thread,
    // blocks; the name "DNE" when there is none), and the hash of this build's shared-state layout.
    std::function<ServerInfo(const std::string& code)> findPrivateRoom;
    std::function<std::string()> processorHash;

    // Downloads a slide and stores it in the pictures folder; the stored file's path, empty on any failure
    // (listener thread, may block).
    std::function<std::string(const std::string& adminId, const std::string& fileName)> downloadSlide;

    // The cell detection of the current project's channel (zero-based); returns on the frame thread.
    std::function<void(VoxelProject*, int channel)> runCellDetection;
};

TS_API void SetIpcServices(IpcServices services);
TS_API const IpcServices& GetIpcServices();
