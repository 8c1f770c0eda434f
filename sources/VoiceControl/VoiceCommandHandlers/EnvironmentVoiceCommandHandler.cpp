/*
 * Carries out spoken commands about the surroundings of a project: the room, the podium, the scale
 * bar, confetti, the command list and the on/off display settings. OnEvent picks the path by
 * command number, and the on/off commands share Switch, which finds its row in
 * k_environmentSwitches, works out the current and the wanted state, applies the change and
 * answers. Phrases that cover several settings first pass through SelectDisplaySetting or
 * SelectTraceSetting, which turn the captured words into a configuration key and a label. State
 * lives in ConfigManager, the room, the podium or the multiplayer world state, not in the handler
 * itself. After each event an open settings menu is reloaded.
 */
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"

#include "VoiceControl/VoiceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Annotations/MeasuringToolManager/MeasuringToolManager.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/ConfigMenuState.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/MenuState.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SceneObjects/GeometryRenderer/ConfettiShooter.h"
#include "Media/Presentations/Podium.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/BasicEvents.h"
#include "VoiceControl/VoicePattern.h"
#include "Scene/Room/RoomManager.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Multiplayer/StateSync/WorldStateView.h"

namespace VoiceCmd
{
namespace
{
using Setting = EnvironmentVoiceCommandHandler::Setting;

// A substring test, so singular, plural and surrounding words all pass: "labels" and "the label"
// both contain "label".
bool EnvironmentContains(const std::string& phrase, const char* part) { return phrase.find(part) != std::string::npos; }

// For setting names with optional letters or words, where a substring test would need one call for
// each spelling. The pattern is built anew on each call.
bool EnvironmentWhole(const std::string& phrase, const char* pattern)
{
    return VoicePattern(pattern).MatchesWhole(phrase);
}

// Unlike EnvironmentWhole, this accepts a phrase in which the pattern covers only a part.
bool EnvironmentSomePart(const std::string& phrase, const char* pattern)
{
    return VoicePattern(pattern).Search(phrase);
}

// A client that exists but is in another state than Connected counts as offline, as does having no
// client. `core` must not be null.
bool EnvironmentConnected(VoiceServices* core)
{
    const MultiplayerClient* client = core->GetMultiplayerClient();
    return client && client->GetState() == MultiplayerClient::Connected;
}

// What each switch command does beyond the shared steps.
struct EnvironmentSwitch
{
    // Compared with the event's command in Switch; each command has one row.
    int command;
    // Shown when the action word is missing. The hints that end in a space get the captured phrase
    // appended: "Turn off " and "labels" give "Turn off labels".
    const char* hint;
    bool hintIsAnswer;           // the hint is shown as a plain answer, not as "I didn't catch that"
    const char* key;             // the configuration key, or null (selected, or not a setting)
    const char* alreadyPrefix;   // + "already " + enabled/disabled; null: no such answer
    const char* confirmPrefix;   // + "on"/"off"; null: no confirmation
};

// Holds a row for each command that OnEvent sends to Switch. Switch uses the row it finds without
// a null test, so a command added to that case list needs a row here too. ToggleSetting and
// TraceCuts leave key and prefixes null because the selected Setting supplies them.
const EnvironmentSwitch k_environmentSwitches[] = {
    {ColorBlindMode, "Turn on color blind mode", true, "useColorBlindMode", nullptr, nullptr},
    {VoxelInterpolation, "Turn off voxel interpolation", false, "interpolateVoxels", "Voxel Interpolation ",
     "Voxel Interpolation turned "},
    {MeshCuts, "Turn off mesh cuts", false, "cutMesh", "Mesh cuts ", "Mesh cuts turned "},
    {ShowPodium, "Turn off podium", true, nullptr, "Podium ", nullptr},
    {ShowRoom, "Turn off the room", false, nullptr, nullptr, nullptr},
    {ShowScaleBar, "Turn off 3D scale bar", false, "scaleBar", "Scale bar ", "3D Scale Bar turned "},
    {ToggleSetting, "Turn off ", false, nullptr, nullptr, nullptr},
    {TraceCuts, "Turn off ", false, nullptr, nullptr, nullptr},
};
}  // namespace

// When this body runs the base part is complete and OnEvent already resolves to this final class,
// so an event that arrives right after subscribing reaches the override below.
EnvironmentVoiceCommandHandler::EnvironmentVoiceCommandHandler(VoiceServices* core) : VoiceCommandHandler(core)
{
    RegisterAndSubscribe(Rules());
}

// The list is built on the first call and then shared, so the returned reference stays valid. Each
// rule names a command, its pattern and the tokens that the handler later reads with Argument;
// reset, command list and confetti read none. The phrases of ToggleSetting and TraceCuts must stay
// in step with the two Select functions: a phrase added only here selects nothing, and Switch then
// returns without an answer.
const std::vector<VoiceRule>& EnvironmentVoiceCommandHandler::Rules()
{
    static const std::vector<VoiceRule> s_rules = {
        {ResetRoom, "(reset) (?:the )?(room)", {}},
        {ShowRoom, "room", {ActionWord}},
        {TraceCuts, "connected component trac(?:ing|es?) colors?|(trace|swc) (cuts?|cutting)", {ActionWord, CutOption}},
        {MeshCuts, "(mesh|surface) (cuts?|cutting)", {ActionWord}},
        {ToggleSetting,
         "(subtitles?|labels?|bounding box|citations?|shiny surfaces?|water ?tight roi|render(?:ing)? inside "
         "(?:of )(?:surfaces?|mesh(?:es)?)|segmentation outside of cuts?|connected component molecule colors?|"
         "molecule interaction|shading on textured surfaces?|distance fade|distant data|(tools?|menus?).*in "
         "captures?|demo mode)",
         {ActionWord, SettingName}},
        {VoxelInterpolation, "interpolate voxels?|voxel interpolation", {ActionWord}},
        {ShowCommands, "show .*commands?|show all|what can i say", {}},
        {ShowScaleBar, "3d scale ?bar", {ActionWord}},
        {ShowPodium, "podium", {ActionWord}},
        {ThrowConfetti, "confetti|celebrate", {}},
        {ColorBlindMode, "color blind", {ActionWord}},
    };
    return s_rules;
}

// The tests run from top to bottom and the first hit wins, so a phrase that names two settings
// gets the earlier one. "subtitles" gives the key "enableSubtitles" and the label "Subtitles",
// from which Switch builds its answers.
EnvironmentVoiceCommandHandler::Setting EnvironmentVoiceCommandHandler::SelectDisplaySetting(const std::string& phrase)
{
    if (EnvironmentContains(phrase, "subtitle"))
        return {"enableSubtitles", "Subtitles"};
    if (EnvironmentContains(phrase, "label"))
        return {"showLabels", "Label Annotations"};
    if (EnvironmentContains(phrase, "bounding box"))
        return {"showBoundingBox", "Project Bounding Box"};
    if (EnvironmentContains(phrase, "citation"))
        return {"showCitation", "Citation Panel"};
    if (EnvironmentContains(phrase, "shiny surface"))
        return {"shinySurfaces", "Shiny Surfaces"};
    // The optional space lets both "watertight roi" and "water tight roi" select the setting.
    if (EnvironmentWhole(phrase, "water ?tight roi"))
        return {"watertight", "Watertight ROI"};
    if (EnvironmentWhole(phrase, "render(?:ing)? inside (?:of )(?:surfaces?|mesh(?:es)?)"))
        return {"renderMeshBackFaces", "Render Inside of Surfaces"};
    if (EnvironmentWhole(phrase, "segmentation outside of cuts?"))
        return {"cutplaneMaskInteraction", "Segmentation Outside of Cuts"};
    if (EnvironmentContains(phrase, "molecule interaction"))
        return {"enablePDBInteraction", "Molecule Interaction"};
    if (EnvironmentWhole(phrase, "connected component molecule colors?"))
        return {"pdbChainColoring", "Connected Component Molecule Colors"};
    if (EnvironmentWhole(phrase, "shading on textured surfaces?"))
        return {"meshTexLuminanceOn", "Shading on Textured Surfaces"};
    if (EnvironmentWhole(phrase, "distance fade|distant data"))
        return {"distanceFade", "Fade Distant Data"};
    // Searched rather than matched whole, because other words may stand between the two parts, as
    // in "menus shown in captures".
    if (EnvironmentSomePart(phrase, "(tools?|menus?).*in captures?"))
        return {"RenderToolsForScreenshot", "Tools/Menus in Captures"};
    if (EnvironmentContains(phrase, "demo mode"))
        return {"demoMode", "Demo Mode"};
    // A default Setting has a null key, which Switch takes as the sign to stop.
    return {};
}

// Cuts are tested first: "trace cuts" and "swc cutting" stop there. "connected component tracing
// colors" holds no "cut" and so reaches the second test.
EnvironmentVoiceCommandHandler::Setting EnvironmentVoiceCommandHandler::SelectTraceSetting(const std::string& phrase)
{
    if (EnvironmentSomePart(phrase, "cuts?|cutting"))
        return {"cutSWC", "Trace Cuts"};
    if (EnvironmentSomePart(phrase, "connected component trac(?:ing|es?) colors?"))
        return {"componentColoring", "Connected Component Tracing Colors"};
    return {};
}

// Runs the command, then refreshes the settings menu, also when the command changed nothing.
void EnvironmentVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event)
{
    switch (event.command)
    {
    case ToggleSetting:
    case TraceCuts:
    case MeshCuts:
    case ShowRoom:
    case VoxelInterpolation:
    case ShowScaleBar:
    case ShowPodium:
    case ColorBlindMode:
        Switch(event);
        break;
    case ResetRoom:
        ResetRoomPlacement();
        break;
    case ShowCommands:
        ShowCommandList();
        break;
    case ThrowConfetti:
        if (IConfettiShooter* confetti = GetServices() ? GetServices()->GetConfetti() : nullptr)
            confetti->ShootConfetti();
        break;
    // The handler hears the voice events of the other groups as well; their commands end here
    // without effect.
    default:
        break;
    }
    // The settings menu, when it is on top, shows a switch changed by voice at once.
    MenuStateMachine* menus = GetServices()->GetMenuStateMachine();
    // The cast gives null when another kind of menu is in front, so only a settings menu on top is
    // reloaded.
    if (auto* settings = menus ? dynamic_cast<ConfigMenuState*>(menus->GetFrontState()) : nullptr)
        settings->Reload();
}

// In a connected session the shared world state decides, so the answer follows the session rather
// than the local room. Offline, or without a world state, the local room manager is asked, and a
// missing room counts as hidden.
bool EnvironmentVoiceCommandHandler::ReadRoomState() const
{
    if (EnvironmentConnected(GetServices()) && GetServices()->GetWorldState())
        return GetServices()->GetWorldState()->GetGlobalState().isRoomOn.Get();
    const RoomManager* room = GetServices()->GetRoom();
    return room && room->GetRoomVisibilityState();
}

// Works in a fixed order: find the row, answer a missing action word with a hint, select the
// setting, read the current state, stop if nothing would change, then apply and confirm. The hint
// comes before any state is read or written, so an incomplete phrase changes nothing.
void EnvironmentVoiceCommandHandler::Switch(const VoiceCommandEvent& event)
{
    const EnvironmentSwitch* rule = nullptr;
    for (const EnvironmentSwitch& candidate : k_environmentSwitches)
        if (candidate.command == event.command)
            rule = &candidate;
    const std::string word = Argument(event, ActionWord);
    const Action action = ClassifyAction(word);
    if (action == Action::Missing)
    {
        std::string hint = rule->hint;
        if (event.command == ToggleSetting)
            hint += Argument(event, SettingName);
        else if (event.command == TraceCuts)
            hint += Argument(event, CutOption);
        if (rule->hintIsAnswer)
            ShowMessage(hint);
        else
            ShowHint(hint);
        return;
    }

    // Key and prefixes start from the row and are replaced below when the phrase selects a
    // setting. Null prefixes become empty strings, as a std::string must not be built from a null
    // pointer.
    const char* key = rule->key;
    std::string alreadyPrefix = rule->alreadyPrefix ? rule->alreadyPrefix : "";
    std::string confirmPrefix = rule->confirmPrefix ? rule->confirmPrefix : "";
    VoxelProject* project = GetServices() ? GetServices()->GetCurrentProject() : nullptr;
    if (event.command == ToggleSetting || event.command == TraceCuts)
    {
        const Setting setting = event.command == ToggleSetting ? SelectDisplaySetting(Argument(event, SettingName))
                                                               : SelectTraceSetting(Argument(event, CutOption));
        // A phrase that selects nothing ends here, before the null key could reach a string or
        // ConfigManager.
        if (!setting.key)
            return;
        // The menus of what the setting draws show it at once, also when nothing changes.
        if (project && std::string(setting.key) == "showLabels" && project->GetLabelManager())
            project->GetLabelManager()->SetAreMenusDirty({true, true});
        if (project && std::string(setting.key) == "cutSWC" && project->GetCutPlaneManager())
            project->GetCutPlaneManager()->SetAreMenusDirty({true, true});
        key = setting.key;
        // The label "Subtitles" yields "Subtitles already enabled" and "Subtitles turned on".
        alreadyPrefix = std::string(setting.label) + " ";
        confirmPrefix = std::string(setting.label) + " turned ";
    }
    // Without a podium (no graphics) it counts as hidden and stays so.
    Podium* podium = GetServices() ? GetServices()->GetPodium() : nullptr;
    // Room and podium have no configuration key (theirs is null), so they must be read from their
    // own objects before the general branch reads a setting by key.
    bool current = false;
    if (event.command == ShowRoom)
        current = ReadRoomState();
    else if (event.command == ShowPodium)
        current = podium && podium->GetIsVisible();
    else
        current = ConfigManager::GetBoolVariable(key);
    const bool target = action == Action::Enable;
    // "disable" on a setting that is off makes current and target both false, and the user only
    // hears "already disabled". A toggle inverts the current state and skips that test.
    // Colour-blind mode is exempt, so repeating "on" applies the channel colours again.
    bool next = target;
    if (action == Action::Toggle)
        next = !current;
    else if (current == target && event.command != ColorBlindMode)
    {
        if (event.command == ShowRoom)
            ShowMessage(std::string("Already ") + (target ? "showing" : "hiding") + " room");
        else
            ShowMessage(alreadyPrefix + "already " + (target ? "enabled" : "disabled"));
        return;
    }

    switch (event.command)
    {
    case ShowRoom:
        // Sets the local room first, then tells the multiplayer client. A change gets no written
        // answer, the visible room being the response.
        if (RoomManager* room = GetServices()->GetRoom())
            room->SetRoomVisibleState(next);
        if (MultiplayerClient* client = GetServices()->GetMultiplayerClient())
            client->UpdateIsRoomOn(next);
        return;
    case ColorBlindMode:
        // The setting is stored even when the project has no channels to recolour.
        ConfigManager::SetBoolVariable(key, next);
        ApplyColorBlindMode(project, next);
        return;
    case ShowPodium:
        if (podium)
            podium->SetIsVisible(next);
        return;
    case MeshCuts:
        // Returns by itself instead of breaking to the shared answer, because the cut plane menus
        // are marked dirty after the confirmation.
        ConfigManager::SetBoolVariable(key, next);
        if (MultiplayerClient* client = GetServices()->GetMultiplayerClient())
            client->UpdateCutMeshes(next);
        ShowMessage(confirmPrefix + (next ? "on" : "off"));
        if (project && project->GetCutPlaneManager())
            project->GetCutPlaneManager()->SetAreMenusDirty({true, true});
        return;
    case ShowScaleBar:
        // Stored before the bar is added or removed; the break leads to the shared confirmation
        // below.
        ConfigManager::SetBoolVariable(key, next);
        ApplyScaleBar(next);
        break;
    default:
        ConfigManager::SetBoolVariable(key, next);
        break;
    }
    // Reached by the scale bar and by the commands that only store a setting.
    ShowMessage(confirmPrefix + (next ? "on" : "off"));
}

// Projects with at most one channel, and a missing project, keep their colours.
void EnvironmentVoiceCommandHandler::ApplyColorBlindMode(VoxelProject* project, bool on)
{
    if (!project || project->GetChannelCount() <= 1)
        return;
    // Indexed by the zero-based channel. The second channel, index 1, becomes Yellow with the mode
    // on and returns to Green with it off; the user's own earlier colours are not restored.
    static const VoxelProject::Colors s_on[4] = {VoxelProject::Violet, VoxelProject::Yellow, VoxelProject::LightBlue,
                                                 VoxelProject::Blue};
    static const VoxelProject::Colors s_off[4] = {VoxelProject::Red, VoxelProject::Green, VoxelProject::Blue,
                                                  VoxelProject::Violet};
    for (int channel = 0; channel < 4; ++channel)
        project->SetColorIdForChannel(channel, on ? s_on[channel] : s_off[channel]);
}

// Adds or removes the measuring tool's object in the scene. In a connected session the scene is
// left alone, while the caller still stores the setting and confirms it.
void EnvironmentVoiceCommandHandler::ApplyScaleBar(bool on)
{
    VoxelProject* project = GetServices()->GetCurrentProject();
    if (!project || EnvironmentConnected(GetServices()))
        return;
    MeasuringToolManager* measuring = project->GetMeasuringToolManager();
    ObjectScene* scene = GetServices()->GetObjectScene();
    if (!measuring || !scene)
        return;
    if (on)
    {
        // Reset before the object is fetched, so the one added to the scene is what the manager
        // holds after the reset.
        measuring->ResetInteractiveObject();
        if (const auto object = measuring->GetInteractiveObject())
            scene->AddObject(object, "Default");
    }
    else if (const auto object = measuring->GetInteractiveObject())
    {
        scene->RemoveObject(object, "Default");
    }
}

// Resets the project's place in the room, the attached project's place and the key frame camera.
// Each is optional, and the answer is shown whichever of them exist.
void EnvironmentVoiceCommandHandler::ResetRoomPlacement()
{
    if (BaseProject* bound = GetServices()->GetProject())
        bound->ResetPositionInRoom();
    if (VoxelProject* attached = GetServices()->GetAttachedProject())
        attached->ResetPositionInRoom();
    if (KeyFrameManager* keyFrames = GetServices()->GetKeyFrameManager())
        keyFrames->ResetCameraTransformation();
    ShowMessage("Room reset");
}

// Brings up the help menu at its commands tab by sending the GUI actions that the menus react to.
// Without a menu machine or an event manager nothing happens.
void EnvironmentVoiceCommandHandler::ShowCommandList()
{
    MenuStateMachine* menus = GetServices()->GetMenuStateMachine();
    QV::EventManager* events = GetServices()->GetEventManager();
    if (!menus || !events)
        return;
    if (!menus->IsMenuOpen())
        menus->OnMenuButton();
    // Read after the menu button was pressed, so it is the state in front once the menu is open.
    const MenuState* top = menus->GetFrontState();
    // The menus see the virtual display through their display interface.
    const IMenuDisplay* display = menus->GetMenuDisplay();
    // The "tutorials" action is needed only while the help menu is not in front or its first view
    // is hidden. With that view already showing, only the tab action is sent.
    if (!top || top->GetType() != k_menuTypeHelp || !display || !display->IsViewVisible(0))
    {
        QV::BasicEvents::GUIAction tutorials;
        tutorials.action = "tutorials";
        events->Dispatch(tutorials, 2);
    }
    QV::BasicEvents::GUIAction commands;
    commands.action = "button_commandsTab";
    events->Dispatch(commands, 1);
}
}  // namespace VoiceCmd
