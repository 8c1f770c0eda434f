#pragma once

// The commands of the local control channel, one class per command type (CreateIpcCommand makes them).
// Replies are the lines below, byte for byte; a request the command cannot use is answered by one line.

#include "App/IPC/IpcCommand.h"

#define TS_IPC_COMMAND(Name)                                                                                   \
    class TS_API Name final : public IpcCommand                                                                \
    {                                                                                                          \
    public:                                                                                                    \
        using IpcCommand::IpcCommand;                                                                          \
        void Run(const void* payload, size_t size) override;                                                   \
    };

TS_IPC_COMMAND(IpcOpenProjectCommand)          // 0
TS_IPC_COMMAND(IpcCreateProjectCommand)        // 1
TS_IPC_COMMAND(IpcImportShaderSettingsCommand) // 2
TS_IPC_COMMAND(IpcExportShaderSettingsCommand) // 3
TS_IPC_COMMAND(IpcRefreshListsCommand)         // 4
TS_IPC_COMMAND(IpcPlayPresentationCommand)     // 5
TS_IPC_COMMAND(IpcJoinServerCommand)           // 6
TS_IPC_COMMAND(IpcConfettiCommand)             // 7
TS_IPC_COMMAND(IpcShowMessageCommand)          // 8
TS_IPC_COMMAND(IpcAuthenticateCommand)         // 9
TS_IPC_COMMAND(IpcShutdownCommand)             // 10
TS_IPC_COMMAND(IpcCloseProjectsCommand)        // 11
TS_IPC_COMMAND(IpcRecordPresentationCommand)   // 12
TS_IPC_COMMAND(IpcRunTsFindCommand)            // 13
TS_IPC_COMMAND(IpcSetTvSlideCommand)           // 14

#undef TS_IPC_COMMAND

// Frame-thread and pool hand-overs of the commands.
namespace IpcHandOver
{
// A function for the frame thread (TaskManager::AddCompletion).
void OnFrame(std::function<void()> function);
// A pool task that only installs `function` as its frame-thread completion.
void ThroughPool(std::function<void()> function);
} // namespace IpcHandOver
