/*
 * Carries out spoken commands on the features of the open project: showing or hiding annotations
 * and surfaces, resetting cut planes and leaving the project. OnEvent stores the current project
 * in m_project before it dispatches, and the private methods and CheckNoProject rely on that
 * value. Four visibility commands share SwitchVisibility, which works from a table of read and
 * write functions, while surfaces go through mesh opacities instead. Traces, tracks and cut planes
 * are also changed in the attached project when HasBoundPair holds.
 */
#include "VoiceControl/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"

#include <functional>
#include <optional>

#include "VoiceControl/VoiceServices.h"
#include "Capture/CaptureManager.h"
#include "Annotations/CountingPointManager/CountingPointManager.h"
#include "Annotations/CutPlaneManager/CutPlaneManager.h"
#include "Annotations/LineageTrackingManager/LineageTrackingManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Annotations/SWCManager/SWCManager.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Scene/Projects/VoxelProject.h"

namespace VoiceCmd
{
namespace
{
// A current main project with an attached one bound to it (Core's HasBoundProject, from the services).
bool HasBoundPair(const VoiceServices* services)
{
    // Missing services, or either project missing, give false, so callers may ask without testing
    // first. A current project that is itself attached does not count as a main one.
    const VoxelProject* current = services ? services->GetCurrentProject() : nullptr;
    const VoxelProject* attached = services ? services->GetAttachedProject() : nullptr;
    return current && !current->GetIsAttached() && attached && attached->GetIsBound();
}

// One switchable project feature: where its state lives (in a project, or in Core) and its answers.
struct ProjectVoiceFeature
{
    // Compared with the event's command in SwitchVisibility; each command has one row.
    int command;
    const char* featureText;  // after "Already showing" / "Already hiding"
    const char* prefix;       // before "on" / "off"
    const char* hint;
    bool alsoAttached;        // written to the attached project too while a project is bound
    // Null when the object holding the state is missing.
    std::function<std::optional<bool>(VoiceServices*, VoxelProject*)> read;
    // Does nothing when the object holding the state is missing. It is called a second time with
    // the attached project where alsoAttached is set.
    std::function<void(VoiceServices*, VoxelProject*, bool value)> write;
};

// Built once and kept for the life of the program. The functions capture nothing and get services
// and project on each call, so the table holds no pointer to a project that may be closed later.
const std::vector<ProjectVoiceFeature>& ProjectVoiceFeatures()
{
    static const std::vector<ProjectVoiceFeature> s_features = {
        {ShowCountingPoints, " counting points", "Counting Points turned ", "Show counting points", false,
         [](VoiceServices*, VoxelProject* project) -> std::optional<bool> {
             CountingPointManager* manager = project->GetCountingPointManager();
             // A missing manager is reported as "no state", not as hidden; otherwise "show" would
             // go on to confirm a change that nothing received.
             if (!manager)
                 return std::nullopt;
             return manager->GetShowCount();
         },
         [](VoiceServices*, VoxelProject* project, bool value) {
             if (CountingPointManager* manager = project->GetCountingPointManager())
                 manager->SetShowCount(value, {true, true});
         }},
        {ShowKeyFrames, " key frames", "Key frames turned ", "Show key frames", false,
         [](VoiceServices* core, VoxelProject*) -> std::optional<bool> {
             // Key frames hang on the services, not on a project, so the project argument is
             // unused and there is no second copy to write.
             KeyFrameManager* keyFrames = core->GetKeyFrameManager();
             if (!keyFrames)
                 return std::nullopt;
             return keyFrames->GetAreKeyFramesActive();
         },
         [](VoiceServices* core, VoxelProject*, bool value) {
             if (KeyFrameManager* keyFrames = core->GetKeyFrameManager())
                 keyFrames->SetAreKeyFramesActive(value);
         }},
        {ShowTraces, " traces", "Traces turned ", "Show traces", true,
         [](VoiceServices*, VoxelProject* project) -> std::optional<bool> {
             SWCManager* manager = project->GetSWCManager();
             if (!manager)
                 return std::nullopt;
             return manager->GetShowSWC();
         },
         [](VoiceServices*, VoxelProject* project, bool value) {
             if (SWCManager* manager = project->GetSWCManager())
                 manager->SetShowSWC(value);
         }},
        {ShowTracks, " tracks", "Tracks turned ", "Show tracks", true,
         [](VoiceServices*, VoxelProject* project) -> std::optional<bool> {
             LineageTrackingManager* manager = project->GetLineageTrackingManager();
             if (!manager)
                 return std::nullopt;
             return manager->GetShowPoints();
         },
         [](VoiceServices*, VoxelProject* project, bool value) {
             if (LineageTrackingManager* manager = project->GetLineageTrackingManager())
                 manager->SetShowPoints(value);
         }},
    };
    return s_features;
}
}  // namespace

// Subscribing comes last, when the base part and m_project are already initialised.
ProjectVoiceCommandHandler::ProjectVoiceCommandHandler(VoiceServices* core) : VoiceCommandHandler(core)
{
    RegisterAndSubscribe(Rules());
}

// The reset and exit rules carry no token, since their handlers need no captured word; the others
// capture the action word that ClassifyAction reads.
const std::vector<VoiceRule>& ProjectVoiceCommandHandler::Rules()
{
    static const std::vector<VoiceRule> s_rules = {
        {ShowCountingPoints, "counting points?", {ActionWord}},
        {ShowSurfaces, "mesh|meshes|surfaces", {ActionWord}},
        {ShowTraces, "traces?|swcs?", {ActionWord}},
        {ShowTracks, "tracks?|tracking points?", {ActionWord}},
        {ShowKeyFrames, "key ?frames?", {ActionWord}},
        {ResetCutPlanes, "(reset|remove|delete) (?:the )?(cuts?|cut ?planes?)", {}},
        {ExitProject, "(?:exit|close) (?:the )?project", {}},
    };
    return s_rules;
}

// True means the caller must stop. It tests m_project, so it is meaningful only after OnEvent has
// set that for the current event.
bool ProjectVoiceCommandHandler::CheckNoProject()
{
    if (m_project)
        return false;
    ShowMessage(k_noProjectMessage);
    return true;
}

void ProjectVoiceCommandHandler::OnEvent(const VoiceCommandEvent& event)
{
    // Fetched anew for each event, because projects open and close between commands and the
    // pointer of the last event may no longer be valid.
    m_project = GetServices() ? GetServices()->GetCurrentProject() : nullptr;
    switch (event.command)
    {
    case ShowKeyFrames:
    case ShowCountingPoints:
    case ShowTraces:
    case ShowTracks:
        SwitchVisibility(event.command, Argument(event, ActionWord));
        break;
    case ShowSurfaces:
        SwitchSurfaces(Argument(event, ActionWord));
        break;
    case ResetCutPlanes:
        ResetAllCutPlanes();
        break;
    case ExitProject:
        AskToExit();
        break;
    // Commands of the other groups arrive here too and are ignored.
    default:
        break;
    }
}

// Checks run from the general to the particular: no project, no tracks, no action word, no state,
// no change. Only then is the feature written and the answer shown.
void ProjectVoiceCommandHandler::SwitchVisibility(int command, const std::string& word)
{
    if (CheckNoProject())
        return;
    // A project with a single frame has no tracks to show, so this is answered before the action
    // word is even looked at.
    if (command == ShowTracks && m_project->GetFrameCount() == 1)
    {
        ShowMessage(k_noTracksMessage);
        return;
    }
    const ProjectVoiceFeature* feature = nullptr;
    // OnEvent passes only the four commands that have a row, which is why the pointer is used
    // below without a test.
    for (const ProjectVoiceFeature& candidate : ProjectVoiceFeatures())
        if (candidate.command == command)
            feature = &candidate;
    const Action action = ClassifyAction(word);
    if (action == Action::Missing)
    {
        ShowHint(feature->hint);
        return;
    }
    const std::optional<bool> state = feature->read(GetServices(), m_project);
    // The object that holds the state is missing: leave quietly, with no answer.
    if (!state)
        return;
    const bool current = *state;
    // With traces shown, "toggle" gives false, "show" gives true and ends in "Already showing
    // traces", and "hide" gives false and goes on to the write.
    const bool target = action == Action::Toggle ? !current : action == Action::Enable;
    if (action != Action::Toggle && target == current)
    {
        ShowMessage(std::string("Already ") + (target ? "showing" : "hiding") + feature->featureText);
        return;
    }
    feature->write(GetServices(), m_project, target);
    // The attached project gets the main project's target, not the inverse of its own state. If
    // traces are on in the main project and off in the attached one, "toggle" turns them off in
    // both.
    if (feature->alsoAttached && HasBoundPair(GetServices()))
        if (VoxelProject* attached = GetServices()->GetAttachedProject())
            feature->write(GetServices(), attached, target);
    ShowMessage(std::string(feature->prefix) + (target ? "on" : "off"));
}

// The surfaces are switched through the mesh manager's global and per-tag opacities (shared with the room and
// stored); there is no "Already" answer, the opacities are always written.
void ProjectVoiceCommandHandler::SwitchSurfaces(const std::string& word)
{
    if (CheckNoProject())
        return;
    const Action action = ClassifyAction(word);
    if (action == Action::Missing)
    {
        ShowHint("Show Surfaces");
        return;
    }
    MeshManager* meshes = m_project->GetMeshManager();
    if (!meshes)
        return;
    // Any opacity above zero counts as shown: at 0.4 a toggle writes 0, and the next toggle writes
    // 1. The earlier 0.4 is not kept.
    const bool target = action == Action::Toggle ? meshes->GetGlobalOpacity() <= 0.0f : action == Action::Enable;
    const float opacity = target ? 1.0f : 0.0f;
    meshes->SetGlobalOpacity(opacity);
    // Each tag has an opacity of its own, so the global value alone would leave tags at their old
    // setting.
    for (const auto& [tag, unused] : meshes->GetTagOpacities())
        meshes->SetTagOpacity(tag, opacity, true);
    // Refreshed only after all opacities are written, so the meshes pick up the new values
    // together. The shared pointer keeps the set alive during the call.
    if (const std::shared_ptr<MeshSet> set = m_project->GetMeshSetPtr())
        set->RefreshOpacities();
    meshes->SetMenusDirty(true, true);
    ShowMessage(std::string("Surfaces turned ") + (target ? "on" : "off"));
}

// Resets the current project, then a bound attached one, and after that informs the multiplayer
// client, the key frames and the menus. Those three are optional; the answer does not depend on
// them.
void ProjectVoiceCommandHandler::ResetAllCutPlanes()
{
    if (CheckNoProject())
        return;
    m_project->ResetCutPlaneObject();
    m_project->SetHasOnScreenCutPlaneConfig(false);
    if (HasBoundPair(GetServices()))
        if (VoxelProject* attached = GetServices()->GetAttachedProject())
        {
            attached->ResetCutPlaneObject();
            attached->SetHasOnScreenCutPlaneConfig(false);
        }
    // The client is sent ten zero vectors in place of the cut planes.
    if (MultiplayerClient* client = GetServices()->GetMultiplayerClient())
        client->UpdateCutplanes(std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    // Comes after the resets, so the key frame is refreshed from the state without cuts.
    if (KeyFrameManager* keyFrames = GetServices()->GetKeyFrameManager())
        keyFrames->RefreshWorldStateKeyFrame();
    if (CutPlaneManager* cutPlanes = m_project->GetCutPlaneManager())
        cutPlanes->SetAreMenusDirty({true, true});
    ShowMessage(k_cutPlanesResetMessage);
}

// Only opens a prompt; the project closes later, from the button callbacks. The missing project is
// tested here rather than by CheckNoProject because the answer has a different text.
void ProjectVoiceCommandHandler::AskToExit()
{
    if (!m_project)
    {
        ShowMessage(k_noProjectToCloseMessage);
        return;
    }
    MenuStateMachine* menus = GetServices()->GetMenuStateMachine();
    if (!menus)
        return;
    VoiceServices* core = GetServices();
    // Runs when the button is pressed, after this method has returned. It therefore copies the two
    // pointers and asks for the projects again instead of capturing m_project, which may be out of
    // date by then. Services and menus must outlive the prompt.
    auto saveAndExit = [core, menus] {
        if (VoxelProject* current = core->GetCurrentProject())
            current->SaveSettings();
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->SaveSettings();
        if (CaptureManager* capture = core->GetCaptureManager())
        {
            // The capture manager lets go of its receiver before the project is closed.
            capture->SetReciever(nullptr);
            capture->SetIsThumbnailCapture(false);
        }
        menus->ShowPrompt("Settings saved", 1.0f);
        menus->CloseProject();
    };
    // The callbacks follow the order of the labels: cancel does nothing, exit closes without
    // saving settings, and the last one saves first.
    menus->ShowPrompt(k_exitMessage, k_exitTitle, "Cancel", "Exit", "Save & Exit", [] {},
                      [menus] { menus->CloseProject(); }, saveAndExit);
}
}  // namespace VoiceCmd
