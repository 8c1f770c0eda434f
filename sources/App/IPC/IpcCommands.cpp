/*
 * Carries out the requests of the control channel. A command's Run reads and checks its arguments
 * on the driver's thread and answers a bad request at once; work on the application's objects goes
 * into a function handed to the task manager, which pushes the reply and finishes the command
 * later. That function holds the command through a shared pointer, since Run has long returned by
 * then. Features such as presentations, room lookup and cell detection are reached through the
 * hooks of one shared IpcServices value, and a command whose hook is empty answers that the
 * feature is not available or that the request failed.
 */
#include "App/IPC/IpcCommands.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <json/value.h>
#include <json/writer.h>
#include <stb_image.h>

#include "App/Core.h"
#include "App/HUD.h"
#include "DataLibraries/Cards/CardManager.h"
#include "DataLibraries/Cards/CardRecord.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "Scene/BlockSelector/BlockSelector.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Volumes/Raster.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "App/IPC/IpcMessages.h"
#include "App/IPC/IpcServices.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/Project.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/BasicEvents.h"
#include "Render/GUI/EventManager.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Render/TextEngine/TextEngine.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Framework/TaskManager/FunctionTask.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
const char* const k_presentationsNotAvailable = "Presentations are not available in this version of Tessaly.";
const char* const k_roomsNotAvailable = "Joining a room by access code is not available in this version of Tessaly yet.";

// Created at the first call, so the hooks can be installed whatever the order in which static
// objects are initialised.
IpcServices& IpcCommandsServiceSlot()
{
    static IpcServices s_services;
    return s_services;
}

std::mutex& IpcCommandsServiceMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

// Used after CloseProjects: the menus are emptied of their states and start again from the root
// state.
void IpcCommandsResetMenus(Core* core)
{
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
    {
        menus->Reset();
        menus->PushState<RootMenuState>();
    }
}

// An installed hook takes precedence over the register's own hash. The result is compared with the
// hash a room reports before joining it.
std::string IpcCommandsProcessorHash()
{
    const IpcServices& services = GetIpcServices();
    return services.processorHash ? services.processorHash() : StateProcessorRegister::GetProcessorHash();
}
} // namespace

// Replaces the whole set: a hook left empty in the new value is gone, even if the previous value
// had it.
void SetIpcServices(IpcServices services)
{
    std::lock_guard lock(IpcCommandsServiceMutex());
    IpcCommandsServiceSlot() = std::move(services);
}

// Installed once at start-up (and by tests between requests); the commands read them on their threads.
const IpcServices& GetIpcServices()
{
    return IpcCommandsServiceSlot();
}

namespace IpcHandOver
{
// Queues the function directly as a completion, with no pool work before it.
void OnFrame(std::function<void()> function)
{
    TaskManager::GetInstance()->AddCompletion(new FunctionTask(std::move(function)));
}

// The pool task does no work itself: it only gives the function back as its completion, so the
// function runs after a round trip through the pool and not on the worker that took the task. The
// lambda is mutable because it moves its captured function out.
void ThroughPool(std::function<void()> function)
{
    TaskManager::GetInstance()->AddTask(new TaskManager::Task(
        [function = std::move(function)](std::function<void()>& completion) mutable { completion = std::move(function); }));
}
} // namespace IpcHandOver

// The numbers are the command types sent over the channel, so an existing one must keep its
// meaning. The commands have to be owned by a shared pointer from the start: their Run methods
// call shared_from_this, which throws for an object without such an owner.
std::shared_ptr<IpcCommand> CreateIpcCommand(uint32_t type, Core* core)
{
    switch (type)
    {
    case 0: return std::make_shared<IpcOpenProjectCommand>(core);
    case 1: return std::make_shared<IpcCreateProjectCommand>(core);
    case 2: return std::make_shared<IpcImportShaderSettingsCommand>(core);
    case 3: return std::make_shared<IpcExportShaderSettingsCommand>(core);
    case 4: return std::make_shared<IpcRefreshListsCommand>(core);
    case 5: return std::make_shared<IpcPlayPresentationCommand>(core);
    case 6: return std::make_shared<IpcJoinServerCommand>(core);
    case 7: return std::make_shared<IpcConfettiCommand>(core);
    case 8: return std::make_shared<IpcShowMessageCommand>(core);
    case 9: return std::make_shared<IpcAuthenticateCommand>(core);
    case 10: return std::make_shared<IpcShutdownCommand>(core);
    case 11: return std::make_shared<IpcCloseProjectsCommand>(core);
    case 12: return std::make_shared<IpcRecordPresentationCommand>(core);
    case 13: return std::make_shared<IpcRunTsFindCommand>(core);
    case 14: return std::make_shared<IpcSetTvSlideCommand>(core);
    default: return nullptr;
    }
}

// ---- 0: open projects -------------------------------------------------------------------------------------

void IpcOpenProjectCommand::Run(const void* payload, size_t size)
{
    // One or two project names separated by a tab. The code relies on the split giving at least
    // one field; the second counts as present as soon as there is a tab, even if nothing follows
    // it.
    const std::vector<std::string> fields =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t');
    const std::string first = fields[0];
    const bool hasSecond = fields.size() >= 2;
    const std::string second = hasSecond ? fields[1] : std::string();
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    // A null pointer stands for the absent second name. Both names are looked up before anything
    // is handed over, so an unknown second project also keeps the first from being opened.
    for (const std::string* name : {&first, hasSecond ? &second : nullptr})
    {
        if (name && (!library || !library->HasEntry(*name)))
        {
            ReplyAndFinish("No project named " + *name + " was found.");
            return;
        }
    }
    // Captured below next to this: the raw pointer gives access to the members, the shared one
    // keeps the command alive until the function has run.
    auto self = shared_from_this();
    // The projects are read and opened on the frame thread, which owns them.
    IpcHandOver::OnFrame([this, self, first, second, hasSecond]
    {
        const BaseProject* bound = m_core->GetProject();
        const VoxelProject* attached = m_core->GetAttachedProject();
        if ((bound && bound->GetProjectName() == first) ||
            (hasSecond && attached && attached->GetProjectName() == second))
        {
            ReplyAndFinish("Project is already open.");
            return;
        }
        // The projects are opened by restoring a card made up here, without a pose. A missing
        // second project is a line feed in the card's name field but an empty string in the call
        // to RestoreState.
        CardRecord card;
        card.m_projectName = first;
        card.m_projectName_2 = hasSecond ? second : std::string("\n");
        card.m_currentFrame = -1;
        card.m_hasPose = false;
        card.m_has_2 = false;
        if (CardManager* cards = m_core->GetCardManager())
            cards->RestoreState(card, second);
        // Waits, a frame at a time, until the first project is current and loaded; a project that has not
        // opened after ten minutes is reported instead of being waited for without end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        // The function sits behind a shared pointer so that it can queue itself again. It captures
        // that pointer too, and this cycle keeps it alive between two checks until it clears
        // itself.
        auto wait = std::make_shared<std::function<void()>>();
        *wait = [this, self, first, second, hasSecond, wait, deadline]
        {
            const VoxelProject* current = m_core->GetCurrentProject();
            // Being current is not enough: a project that is still busy loading keeps the wait
            // going.
            const bool opened = current && current->GetProjectName() == first && !current->IsBusy();
            if (opened || std::chrono::steady_clock::now() > deadline)
            {
                // The outcome is decided by opened and not by the clock, so a project found loaded
                // only after the deadline is still reported as opened.
                ReplyAndFinish(opened ? "Opened project " + first + (hasSecond ? " and project " + second : std::string()) + "."
                                      : "Could not open project " + first + ".");
                *wait = nullptr; // ends the cycle of the function holding itself (the caller runs a copy)
                return;
            }
            // Queues the next check and returns, so the frame thread goes on working while the
            // project loads. The reply and Finish come from the last check alone.
            IpcHandOver::OnFrame([wait] { if (std::function<void()> step = *wait) step(); });
        };
        // The step is a local copy: when it clears *wait, only the stored function is destroyed,
        // while the running one keeps its captures until it returns.
        IpcHandOver::OnFrame([wait] { if (std::function<void()> step = *wait) step(); });
    });
}

// ---- 2 and 3: shader settings -----------------------------------------------------------------------------

void IpcImportShaderSettingsCommand::Run(const void* payload, size_t size)
{
    // The whole payload is the path. It is not split, so a path may contain spaces and tabs.
    const std::string path = IpcArgumentText(static_cast<const uint8_t*>(payload), size);
    auto self = shared_from_this();
    // The render schemes belong to the frame thread; the file is read there too, it is small.
    IpcHandOver::OnFrame([this, self, path]
    {
        // GetProject is tested first because ToVoxelProject is called through its result. A null
        // from either one leads to the same reply as a project without render schemes.
        VoxelProject* project = m_core->GetProject() ? m_core->GetProject()->ToVoxelProject() : nullptr;
        if (!project || !project->GetRenderSchemes())
        {
            ReplyAndFinish("Cannot import shader settings because no project is open.");
            return;
        }
        std::string text;
        if (!ReadShaderSettingsFile(path, text))
        {
            ReplyAndFinish("Could not open shader settings JSON file at \"" + path + "\".");
            return;
        }
        Json::Value value;
        std::string errors;
        const bool parsed = QV::ParseJson(text, value, &errors, path);
        // Valid JSON that is no object, such as [1, 2], is refused as well, so Deserialize is
        // given objects only. The sender gets the same reply in both cases; the parser's message
        // is logged only when parsing failed.
        if (!parsed || !value.isObject())
        {
            if (!parsed)
                Print(1, "Shader settings not imported: %s", errors.c_str());
            ReplyAndFinish("Could not open shader settings JSON file at \"" + path + "\".");
            return;
        }
        project->GetRenderSchemes()->Deserialize(value);
        ReplyAndFinish("Loaded shader settings from \"" + path + "\".");
    });
}

void IpcExportShaderSettingsCommand::Run(const void* payload, size_t size)
{
    const std::string path = IpcArgumentText(static_cast<const uint8_t*>(payload), size);
    auto self = shared_from_this();
    IpcHandOver::OnFrame([this, self, path]
    {
        VoxelProject* project = m_core->GetProject() ? m_core->GetProject()->ToVoxelProject() : nullptr;
        if (!project || !project->GetRenderSchemes())
        {
            ReplyAndFinish("Cannot export shader settings because no project is open.");
            return;
        }
        Json::StreamWriterBuilder builder;
        // An empty indentation puts the JSON on a single line; the writer ends without a line
        // feed, so one is appended.
        builder["indentation"] = "";
        // The settings are turned into text before the file is opened: opening truncates it, and a
        // failure in Serialize would otherwise cost the user the old contents.
        const std::string json = Json::writeString(builder, project->GetRenderSchemes()->Serialize()) + "\n";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
        {
            ReplyAndFinish("Could not open file \"" + path + "\" for writing.");
            return;
        }
        const std::string bytes = EncodeShaderSettingsFile(json);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        // Closed before the test below, because buffered bytes may reach the disk only now. A full
        // disk can show up here as a failed stream although write itself raised no error.
        file.close();
        if (!file)
        {
            ReplyAndFinish("Could not open file \"" + path + "\" for writing.");
            return;
        }
        ReplyAndFinish("Exported shader settings to \"" + path + "\".");
    });
}

// ---- 4: refresh lists -------------------------------------------------------------------------------------

void IpcRefreshListsCommand::Run(const void*, size_t)
{
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self]
    {
        // The card manager's two trees are refreshed first; the menu is told afterwards, so that
        // it finds the new lists.
        if (CardManager* cards = m_core->GetCardManager())
        {
            cards->RefreshProjectTreeView();
            cards->RefreshPresentationTreeView();
        }
        MenuStateMachine* menus = m_core->GetMenuStateMachine();
        // The action is dispatched only while the main menu is the state shown and has an event
        // manager. In any other state the refreshed trees are all that changes.
        if (menus && menus->IsGivenState(k_menuTypeMain) && menus->GetEventManager())
        {
            QV::BasicEvents::GUIAction action;
            action.action = "mm_refresh_scroll_items";
            action.argument = "";
            menus->GetEventManager()->GetChannel<QV::BasicEvents::GUIAction>()->Dispatch(action, 1);
        }
        ReplyAndFinish("Refreshed project and presentation list.");
    });
}

// ---- 5: play presentation ---------------------------------------------------------------------------------

void IpcPlayPresentationCommand::Run(const void* payload, size_t size)
{
    const std::string name =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t')[0];
    // A single space asks only to stop what is playing. An empty name is no such request: it is
    // looked up like other names, as ".tsp".
    const bool stopOnly = name == " ";
    const IpcServices& services = GetIpcServices();
    // This hook also serves as the sign that presentations exist at all, so without it even a
    // request to stop gets this answer.
    if (!services.presentationExists)
    {
        ReplyAndFinish(k_presentationsNotAvailable);
        return;
    }
    // The extension is added for the lookup alone: for "demo" the hook is asked about "demo.tsp",
    // while playPresentation later receives "demo".
    if (!stopOnly && !(services.presentationExists && services.presentationExists(m_core, name + ".tsp")))
    {
        ReplyAndFinish("No presentation named " + name + " was found.");
        return;
    }
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self, name, stopOnly]
    {
        const IpcServices& hooks = GetIpcServices();
        // A state other than 0 counts as a running presentation. It is stopped before the new one
        // starts, and its line comes first in the replies.
        if (hooks.presentationState && hooks.presentationState(m_core) != 0)
        {
            if (hooks.stopPresentation)
                hooks.stopPresentation(m_core);
            PushReply("The current presentation is stopped.");
        }
        if (!stopOnly)
        {
            const bool started = hooks.playPresentation && hooks.playPresentation(m_core, name);
            PushReply(started ? "Started playing presentation " + name : "Failed to play " + name);
        }
        // Finishes separately because the number of lines varies: two when one presentation
        // replaces another, one for a plain start, and none when a stop was asked for and nothing
        // was playing.
        Finish();
    });
}

// ---- 6: join or leave a room ------------------------------------------------------------------------------

void IpcJoinServerCommand::Run(const void* payload, size_t size)
{
    const std::string code =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t')[0];
    // A single space means leaving the current room. That needs no lookup, so it works without the
    // findPrivateRoom hook.
    const bool leave = code == " ";
    const IpcServices& services = GetIpcServices();
    if (!leave && !services.findPrivateRoom)
    {
        ReplyAndFinish(k_roomsNotAvailable);
        return;
    }
    ServerInfo room;
    // The name "DNE" marks a room that was not found, and the hook's answer is tested for the same
    // name. A real room called that could not be joined by its code.
    room.name = "DNE";
    // The lookup runs inside Run, so the driver waits for it and pops no replies until it returns.
    if (!leave && services.findPrivateRoom)
        room = services.findPrivateRoom(code);
    if (!leave)
    {
        if (room.name == "DNE")
        {
            ReplyAndFinish("Could not find a server with access code: " + code);
            return;
        }
        // The hashes must be equal, or the room is refused. This and the lookup come before the
        // hand-over, so a wrong code or an incompatible room leaves the present connection
        // untouched.
        if (room.procHash != IpcCommandsProcessorHash())
        {
            ReplyAndFinish("This version of Tessaly is not compatible with the selected server.");
            return;
        }
    }
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self, leave, room]
    {
        MultiplayerClient* client = m_core->GetMultiplayerClient();
        // Joining and leaving share this step: a client that is not offline is disconnected and
        // shut down first, then initialised afresh for the new room.
        if (client && client->GetState() != MultiplayerClient::Offline)
        {
            client->Disconnect();
            client->Deinit();
        }
        if (leave)
        {
            ReplyAndFinish("Disconnecting from multiplayer server.");
            return;
        }
        if (client)
        {
            client->Init();
            // The outcome of the connection is not awaited; the reply below tells only of the
            // attempt.
            client->Connect(room, "");
        }
        ReplyAndFinish("Connecting to the selected server.");
    });
}

// ---- 7: confetti ------------------------------------------------------------------------------------------

void IpcConfettiCommand::Run(const void* payload, size_t size)
{
    const std::optional<int32_t> value =
        ParseIpcCount(SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t')[0]);
    if (!value)
    {
        ReplyAndFinish("Invalid argument for shooting confetti.");
        return;
    }
    // A number outside the range is brought into it and not refused: 80 fires 50 times. Only a
    // text that does not parse gets the error above.
    const int count = std::clamp(*value, 1, 50);
    if (!GetIpcServices().shootConfetti)
    {
        ReplyAndFinish("Confetti is not available in this version of Tessaly.");
        return;
    }
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self, count]
    {
        const IpcServices& hooks = GetIpcServices();
        for (int i = 0; i < count && hooks.shootConfetti; ++i)
            hooks.shootConfetti(m_core);
        ReplyAndFinish("Shooting confetti.");
    });
}

// ---- 8: message -------------------------------------------------------------------------------------------

void IpcShowMessageCommand::Run(const void* payload, size_t size)
{
    const std::string raw = IpcArgumentText(static_cast<const uint8_t*>(payload), size);
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
    {
        // Each line feed becomes a carriage return and line feed before the text is wrapped for
        // the HUD.
        if (c == '\n')
            text += "\r\n";
        else
            text.push_back(c);
    }
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self, text]
    {
        if (HUD* hud = m_core->GetHUD())
        {
            TextEngine* engine = TextEngine::GetInstance();
            const ScopedTextDPI points(*engine, glm::ivec2(72)); // the width in points, as the HUD lays out its text
            // Wrapped here because a sender knows nothing of the HUD's width: lines break at 500
            // points in the style "Large". The message then stays for 15000 ms, that is 15
            // seconds, and replaces the one on show.
            const std::string wrapped = engine->GetWordWrappedString(text, 500, engine->GetStyleIndex("Large"));
            hud->ShowMessage(wrapped, 15000, true);
        }
        ReplyAndFinish("Message displayed.");
    });
}

// ---- 9: authenticate --------------------------------------------------------------------------------------

void IpcAuthenticateCommand::Run(const void* payload, size_t size)
{
    // Split at spaces, unlike the tab-separated requests, so a single field cannot contain a
    // space.
    const std::vector<std::string> fields =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), ' ');
    // A text without a space has no second login argument: the login is not tried.
    const bool complete = fields.size() >= 2;
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self, fields, complete]
    {
        const IpcServices& hooks = GetIpcServices();
        // The order of the conditions matters: fields[1] is read only once complete has shown that
        // it exists. The hook reports success as 0.
        const bool ok = complete && hooks.logInWithToken && hooks.logInWithToken(m_core, fields[0], fields[1]) == 0;
        PushReply(ok ? "Authentication has succeeded." : "Authentication has failed.");
        if (fields.size() >= 3 && hooks.setAdminID)
            hooks.setAdminID(m_core, fields[2]);
        Finish();
    });
}

// ---- 10: shut down ----------------------------------------------------------------------------------------

void IpcShutdownCommand::Run(const void*, size_t)
{
    auto self = shared_from_this();
    IpcHandOver::OnFrame([this, self]
    {
        PushReply("Tessaly is shutting down.");
        // Copied out of the command because Finish must be the last access to it; the closing call
        // after it uses the local pointer only.
        Core* core = m_core;
        Finish();
        // Comes after the reply is queued and the flag is set, so the driver can still fetch the
        // line while the application begins to close.
        core->CloseTessalyFromLayoutManager();
    });
}

// ---- 11: close projects -----------------------------------------------------------------------------------

void IpcCloseProjectsCommand::Run(const void*, size_t)
{
    auto self = shared_from_this();
    IpcHandOver::ThroughPool([this, self]
    {
        // The reply follows both steps, so a sender that reads it can count on the projects being
        // closed and the menus reset.
        m_core->CloseProjects();
        IpcCommandsResetMenus(m_core);
        ReplyAndFinish("Closed opened projects.");
    });
}

// ---- 12: record presentation ------------------------------------------------------------------------------

void IpcRecordPresentationCommand::Run(const void* payload, size_t size)
{
    // The whole payload is the name, tabs included; there is no stop request here as there is for
    // playing.
    const std::string name = IpcArgumentText(static_cast<const uint8_t*>(payload), size);
    const IpcServices& services = GetIpcServices();
    if (!services.presentationExists)
    {
        ReplyAndFinish(k_presentationsNotAvailable);
        return;
    }
    if (!(services.presentationExists && services.presentationExists(m_core, name + ".tsp")))
    {
        ReplyAndFinish("No presentation named " + name + " was found.");
        return;
    }
    auto self = shared_from_this();
    // Three values: -1 while the frame thread has not decided, 0 for a failed start, 1 for a
    // running recording. It is shared because the queued function and the following thread both
    // outlive Run.
    auto started = std::make_shared<std::atomic<int>>(-1);
    IpcHandOver::OnFrame([this, self, name, started]
    {
        const IpcServices& hooks = GetIpcServices();
        // An ongoing capture is ended before its presentation is stopped and the projects are
        // closed, so the new recording does not run into the old one.
        if (hooks.captureActive && hooks.captureActive(m_core) && hooks.endCapture)
            hooks.endCapture(m_core);
        if (hooks.stopPresentation)
            hooks.stopPresentation(m_core);
        m_core->CloseProjects();
        IpcCommandsResetMenus(m_core);
        bool recording = hooks.playPresentation && hooks.playPresentation(m_core, name);
        if (recording && hooks.recordPresentation)
            hooks.recordPresentation(m_core, name);
        // The video's receiver is installed by the time RecordVideo returns: without one nothing records, and
        // waiting for it to appear would hold the script for ever.
        if (recording && hooks.captureActive && !hooks.captureActive(m_core))
            recording = false;
        // Stored last, as the following thread goes on as soon as the value is no longer negative.
        started->store(recording ? 1 : 0);
    });
    // The recording is followed from a thread of its own, so that the channel's listener keeps polling.
    std::thread([this, self, name, started]
    {
        while (started->load() < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (started->load() == 0)
        {
            ReplyAndFinish("Failed to record " + name + ".");
            return;
        }
        const IpcServices& hooks = GetIpcServices();
        while (hooks.captureActive && !hooks.captureActive(m_core))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Polled more slowly than the start, since a recording lasts long; its end is noticed
        // about 100 ms late at most. Without the captureActive hook there is nothing to follow and
        // the reply comes at once.
        while (hooks.captureActive && hooks.captureActive(m_core))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReplyAndFinish("Finished recording presentation: " + name + ".");
    }).detach();
}

// ---- 13: cell finding -------------------------------------------------------------------------------------

void IpcRunTsFindCommand::Run(const void* payload, size_t size)
{
    const std::vector<std::string> fields =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), ' ');
    // Diameter and channel, separated by a space: "12 2" gives diameter 12 and channel 2. A
    // missing channel is treated like one that does not parse.
    const std::optional<int32_t> diameter = ParseIpcCount(fields[0]);
    const std::optional<int32_t> channel = fields.size() >= 2 ? ParseIpcCount(fields[1]) : std::nullopt;
    if (!diameter || !channel)
    {
        ReplyAndFinish("Invalid argument for running tsFind; arguments must be positive integers.");
        return;
    }
    if (*diameter < 1 || *diameter > 200)
    {
        ReplyAndFinish("Channel diameter must be between 1 and 200.");
        return;
    }
    // The diameter is passed on as a setting, because runCellDetection is given only the project
    // and the channel.
    ConfigManager::SetFloatVariable("tsFindCellSize", float(*diameter));
    if (*channel < 1 || *channel > 4)
    {
        ReplyAndFinish("Channel number must be between 1 and 4.");
        return;
    }
    // Senders count channels from 1, the project from 0: channel 3 becomes index 2.
    const int channelIndex = *channel - 1;
    auto self = shared_from_this();
    // The project's selector, the display selector and the octree driver belong to the frame thread.
    IpcHandOver::ThroughPool([this, self, channelIndex]
    {
        VoxelProject* project = m_core->GetCurrentProject();
        if (!project)
        {
            ReplyAndFinish("Project must be open to run tsFind.");
            return;
        }
        // With two channels, index 2 is refused, since the last valid one is 1.
        if (project->GetChannelCount() <= channelIndex)
        {
            ReplyAndFinish("Project does not contain specified channel.");
            return;
        }
        // Without the detection nothing is selected and the view stays as it is.
        const IpcServices& hooks = GetIpcServices();
        if (!hooks.runCellDetection)
        {
            ReplyAndFinish("tsFind is not available in this version of Tessaly.");
            return;
        }
        // The selection is made after the level is set, so that SelectAll works with the pyramid
        // height as its level. Both happen before the detection starts.
        if (const std::shared_ptr<BlockSelector> selector = project->GetBlockSelector())
        {
            selector->SetResolutionLevel(project->GetProjectFile().GetPyramidHeight());
            selector->SelectAll();
        }
        if (VRSelector* vr = m_core->GetVRSelector())
            vr->TrySetState(0);
        // Runs to its end inside this function; the mask preview is switched on and the reply sent
        // only after it has returned.
        hooks.runCellDetection(project, channelIndex);
        if (OctreeDriver* octree = project->GetOctree())
            octree->ToggleMaskPreviewMode(true);
        ReplyAndFinish("tsFind finished.");
    });
}

// ---- 14: the room screen's picture -------------------------------------------------------------------------

void IpcSetTvSlideCommand::Run(const void* payload, size_t size)
{
    const std::string field =
        SplitIpcArguments(IpcArgumentText(static_cast<const uint8_t*>(payload), size), '\t')[0];
    // A single space, used as an empty argument by other commands, is ruled out before parsing.
    const std::optional<IpcSlideId> id = field == " " ? std::nullopt : ParseIpcSlideId(field);
    if (!id)
    {
        ReplyAndFinish("Invalid argument for setting TV slide.");
        return;
    }
    const IpcServices& services = GetIpcServices();
    // The download runs on the driver's thread and holds it until it is done. A missing hook gives
    // the same empty path as a failed download, so one test covers both.
    const std::string path = services.downloadSlide ? services.downloadSlide(id->adminId, id->fileName) : std::string();
    if (path.empty())
    {
        ReplyAndFinish("Could not open file.");
        return;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument asks for four channels, so the buffer has width x height x 4 bytes
    // whatever the file contains. The file's own channel count goes to channels and is not used.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels || width <= 0 || height <= 0)
    {
        if (pixels)
            stbi_image_free(pixels);
        ReplyAndFinish("Could not read file.");
        return;
    }
    Raster canvasRaster;
    // Creating and placing the rasters may throw. The decoded pixels are plain memory that no
    // destructor frees, so the handler has to release them.
    try
    {
        Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
        // Copied row by row, each row's target being asked from the raster, so its row spacing
        // need not equal the decoder's. With a width of 640, row 2 starts at byte 2 x 640 x 4 =
        // 5120. The size_t factors keep large pictures from overflowing int.
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.GetScanLinePtr(y, 0), pixels + size_t(y) * size_t(width) * 4, size_t(width) * 4);
        stbi_image_free(pixels);
        // Cleared after the release, or an exception from the lines below would free the buffer a
        // second time.
        pixels = nullptr;
        const IpcSlideCanvas canvas = ComputeIpcSlideCanvas(width, height);
        canvasRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(canvas.width, canvas.height, 1));
        // The decoder delivers the top row first; the picture is mirrored vertically and then put
        // on the canvas at the computed offset.
        canvasRaster.Place(picture.MirrorY(), glm::ivec3(canvas.x, canvas.y, 0));
    }
    catch (const std::exception&)
    {
        if (pixels)
            stbi_image_free(pixels);
        ReplyAndFinish("Could not read file.");
        return;
    }
    auto self = shared_from_this();
    // Decoding and composing are finished by now, so the function handed over only has to display
    // the raster it carries.
    IpcHandOver::ThroughPool([this, self, canvasRaster]
    {
        if (RoomManager* room = m_core->GetRoom())
            room->DisplayRaster(canvasRaster, true);
        ReplyAndFinish("Set TV slide.");
    });
}
