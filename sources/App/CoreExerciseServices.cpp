/*
 * Connects exercises to the running application by forwarding their requests to the core's and the
 * menus' objects, which are looked up again on each call. When such an object is absent, a request
 * is dropped and a query gives a neutral answer such as false, an empty string or an identity
 * matrix. State kept here between calls is the scene buttons by group, the label textures by text,
 * and the mesh transforms and opacities of the last applied snapshot. Restoring a snapshot takes
 * two steps: ApplyWorldState first, then ApplyWorldStateMeshes, repeated until it returns true.
 * The recorder controls at the end forward to a recorder in the same null-tolerant way.
 */
#include "App/CoreExerciseServices.h"

#include "App/Core.h"
#include "App/HUD.h"
#include "App/PrimativeMeshRenderer.h"
#include <fstream>

#include "Online/AWS/S3Handler.h"
#include "DataLibraries/Cards/CardManager.h"
#include "Media/LearningModules/LearningModuleRecorderState.h"
#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Online/UserAuthenticator.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/DecoratorToolManager/DecoratorToolManager.h"
#include "Annotations/DrawingManager/DrawingManager.h"
#include "Annotations/LabelManager/LabelManager.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Presentations/SupplementalFileManager.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "SceneObjects/InteractiveObject/InteractiveObject.h"
#include "SceneObjects/InteractiveObject/ObjectScene.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "DeviceSelector/VRSelector.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuSettingsServices.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Interface/MenuStates/MultipleChoiceMenuState.h"
#include "Interface/MenuStates/SurveyMenuState.h"

void CoreExerciseServices::ShowMessage(const std::string& text, int32_t durationMs, bool flag)
{
    // Both the core and its HUD may be null; the message is then dropped and the caller is not
    // told.
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessage(text, durationMs, flag);
}

void CoreExerciseServices::ShowMessageColored(const std::string& text, int32_t durationMs, glm::vec2 offset,
                                              int32_t flag)
{
    // The flag arrives as an integer and becomes a bool here, so 1, 2 and -1 all count as true.
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowMessageAt(text, durationMs, offset, flag != 0);
}

void CoreExerciseServices::ShowLargeMessage(const std::string& text, int32_t durationMs)
{
    // The large message is the one kind with a second route: with no HUD it goes to the menus'
    // settings services. The HUD wins when both exist, so the text is shown by one of them and not
    // twice.
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowLargeMessage(text, durationMs);
    else if (m_menus)
        m_menus->GetSettingsServices().ShowLargeMessage(text, durationMs);
}

bool CoreExerciseServices::UsesHeadset() const
{
    // If the core has a selector, its answer is final, even when it is false. The menus are asked
    // only when there is no selector.
    if (VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr)
        return selector->ShouldUseVirtualDisplay();
    return m_menus && m_menus->GetSettingsServices().ShouldUseVirtualDisplay();
}

int32_t CoreExerciseServices::GetFrontMenuType() const
{
    const MenuState* front = m_menus ? m_menus->GetFrontState() : nullptr;
    // -1 stands for both no menus and an empty front state, so it must not be used as the number
    // of a real menu type.
    return front ? int32_t(front->GetType()) : -1;
}

void CoreExerciseServices::PushMenu(int32_t type)
{
    if (m_menus)
        m_menus->PushState(type);
}

void CoreExerciseServices::PopMenu()
{
    if (m_menus)
        m_menus->PopState();
}

bool CoreExerciseServices::IsMenuOpen() const { return m_menus && m_menus->IsMenuOpen(); }

void CoreExerciseServices::SetIsMenuOpen(bool open, bool refreshDisplays)
{
    if (m_menus)
        m_menus->SetIsMenuOpen(open, refreshDisplays);
}

void CoreExerciseServices::SetMenuButtonEnabled(bool enabled)
{
    if (m_menus)
        m_menus->SetMenuButtonEnabled(enabled);
}

void CoreExerciseServices::OnMenuButton()
{
    if (m_menus)
        m_menus->OnMenuButton();
}

void CoreExerciseServices::ReloadViewerPodium()
{
    if (m_menus)
        m_menus->ReloadViewerPodium();
}

// Fills the menu state that is already in front and does not push one. The caller has to bring a
// multiple choice state to the front first, for instance with PushMenu; otherwise this returns
// false and the callback is discarded unused.
bool CoreExerciseServices::ShowMultipleChoiceQuestion(std::function<void(const std::string&)> submit,
                                                      const std::vector<std::string>& options,
                                                      const std::string& prompt, int32_t sequence, int32_t total,
                                                      const std::string& chosen)
{
    // dynamic_cast of a null pointer gives null, so having no menus, no front state and a front
    // state of another type all end in the same false below.
    auto* state = dynamic_cast<MultipleChoiceMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    // The callback is in place before the question, so the new question is never paired with the
    // callback of the previous one.
    state->SetSubmitCallback(std::move(submit));
    state->SetQuestion(options, prompt, sequence, total, chosen);
    return true;
}

// Works like ShowMultipleChoiceQuestion: the survey state must already be in front, and false
// means that nothing was changed.
bool CoreExerciseServices::ShowSurvey(std::function<void()> completion, const std::vector<std::string>& options,
                                      const std::string& prompt)
{
    auto* state = dynamic_cast<SurveyMenuState*>(m_menus ? m_menus->GetFrontState() : nullptr);
    if (!state)
        return false;
    state->SetCompletionCallback(std::move(completion));
    state->SetQuestions(options, prompt);
    return true;
}

bool CoreExerciseServices::IsViewVisible(int32_t view) const
{
    const IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr;
    return display && display->IsViewVisible(view);
}

void CoreExerciseServices::SetViewVisible(int32_t view, bool visible)
{
    if (IMenuDisplay* display = m_menus ? m_menus->GetMenuDisplay() : nullptr)
        display->SetViewVisible(view, visible);
}

QV::EventManager* CoreExerciseServices::GetEventManager() const
{
    return m_core ? m_core->GetEventManager() : nullptr;
}

std::string CoreExerciseServices::GetHandToolName(bool primary) const
{
    const IMenuToolchain* tools = m_menus ? m_menus->GetToolchain().get() : nullptr;
    return tools ? tools->GetHandToolName(primary) : std::string();
}

int32_t CoreExerciseServices::GetVRState() const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    // 0 is also the answer when there is no selector, so a caller cannot tell the two cases apart
    // from this value.
    return selector ? selector->GetCurrentState() : 0;
}

std::string CoreExerciseServices::GetControllerModelNumber(bool hand) const
{
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    // Holding a shared pointer keeps the VR object alive until the model has been read.
    const std::shared_ptr<QV::VR> vr = selector ? selector->GetVR() : nullptr;
    return vr ? vr->GetControllerModel(hand) : std::string();
}

glm::vec3 CoreExerciseServices::GetTrackedHeadPoint() const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->TransformStoredPoint() : glm::vec3(0.0f);
}

glm::mat4 CoreExerciseServices::GetWorldMatrix() const
{
    const QV::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    return world ? world->GetMatrix() : glm::mat4(1.0f);
}

// Adds one more button to the group on each call; earlier buttons of the same group stay. Scene
// and m_buttons share ownership of the button, and m_buttons keeps it even when there is no scene.
// The button gets no position here: DrawSceneButton supplies it.
void CoreExerciseServices::AddSceneButton(const std::string& group, std::function<void()> onClick)
{
    auto button = std::make_shared<InteractiveFixedPoint>();
    button->SetRadius(0.05f);
    button->m_enabled = true;
    button->SetReleaseCallback(std::move(onClick));
    // The scene must get its copy of the pointer before the move into m_buttons below, which
    // leaves the local pointer null.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(button, group);
    m_buttons[group].push_back(std::move(button));
}

void CoreExerciseServices::ClearSceneGroup(const std::string& group)
{
    // Both owners have to let go: clearing only the scene would leave the buttons in m_buttons,
    // where highlight queries and drawing would still find them.
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->ClearGroup(group);
    m_buttons.erase(group);
}

// True as soon as one button of the group is hovered by either of the two pointers or is held. An
// unknown or cleared group gives false.
bool CoreExerciseServices::IsSceneButtonHighlighted(const std::string& group) const
{
    const auto found = m_buttons.find(group);
    if (found == m_buttons.end())
        return false;
    for (const std::shared_ptr<InteractiveFixedPoint>& button : found->second)
        if (button->m_hoveredFirst || button->m_hoveredSecond || button->m_held)
            return true;
    return false;
}

std::string CoreExerciseServices::WordWrap(const std::string& text, int32_t maxWidth, const std::string& style) const
{
    TextEngine* engine = TextEngine::GetInstance();
    if (!engine)
        return text;
    return engine->GetWordWrappedString(text, maxWidth, engine->GetStyleIndex(style));
}

// Returns the label's texture and size, building them on first use. The cache key is the text
// alone, which is enough because style, colours and resolution are fixed in this method. Entries
// are not removed here, so text that keeps changing, such as a running counter, adds an entry for
// each new value.
CoreExerciseServices::LabelTexture CoreExerciseServices::MakeLabel(const std::string& text)
{
    const auto cached = m_labels.find(text);
    if (cached != m_labels.end())
        return cached->second;
    LabelTexture label;
    TextEngine* engine = TextEngine::GetInstance();
    LabelTextureFactory* factory = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    // This early return leaves the cache alone, so a label asked for before the engine or the
    // factory exists is tried again on the next call. Empty text gives a label without a texture,
    // which DrawSceneButton then skips.
    if (!engine || !factory || text.empty())
        return label;
    // The resolution belongs to the engine instance, which other users of the text engine share.
    // It is saved here and put back once the label is built; a return added in between would leave
    // the engine at 72 by 72.
    const glm::ivec2 dpi = engine->GetDPI();
    const int style = engine->GetStyleIndex("Medium");
    engine->SetDPI(72, 72);
    label.size = engine->MeasureText(text, style);
    label.texture = factory->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f), style, &label.size, true);
    engine->SetDPI(dpi.x, dpi.y);
    m_labels[text] = label;
    return label;
}

// Meant to be called for each frame in which the button should be seen: it moves the group's
// buttons to the sphere, then draws the sphere and its label. Every button in the group gets the
// same position.
void CoreExerciseServices::DrawSceneButton(const std::string& group, const glm::mat4& sphere,
                                           const glm::vec4& colour, const std::string& label, float labelSize)
{
    // glm matrices are stored by column, so column 3 holds the translation, which is the centre of
    // the sphere.
    const glm::vec3 position(sphere[3]);
    const auto found = m_buttons.find(group);
    if (found != m_buttons.end())
        for (const std::shared_ptr<InteractiveFixedPoint>& button : found->second)
        {
            // Drawing switches the buttons back on, so a SetSceneButtonEnabled(false) lasts only
            // until the group is next drawn.
            button->m_enabled = true;
            // Only the position is passed on. The scale in the sphere matrix does not reach the
            // button, whose radius stays at the 0.05 given by AddSceneButton, so a larger drawn
            // sphere does not become easier to hit.
            button->SetPositionAndRotation(position, glm::mat4(1.0f));
        }
    if (PrimativeMeshRenderer* spheres = m_core ? m_core->GetInstancedMeshRenderer() : nullptr)
        spheres->AddInstance(sphere, colour);
    IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr;
    const LabelTexture texture = MakeLabel(label);
    if (geometry && texture.texture)
    {
        geometry->AddVertex(position, labelSize, 255, 255, 255, 255);
        // The last two arguments are half the texture size, which puts the anchor at the middle of
        // the label: 120 by 20 gives 60 and 10. Vertex and texture must both be set before
        // EndBillboards closes the batch.
        geometry->SetLabelTexture(texture.texture, texture.size.x, texture.size.y, texture.size.x / 2,
                                  texture.size.y / 2);
        geometry->EndBillboards();
    }
}

// [Scene exercises]

namespace
{
// This helper and the three after it fold the chain from core to project to manager into a single
// null test, so callers check only the final pointer. A null core is accepted as well as a core
// without an open project.
VoxelProject* CurrentProject(Core* core) { return core ? core->GetCurrentProject() : nullptr; }

std::shared_ptr<MeshSet> CurrentMeshSet(Core* core)
{
    VoxelProject* project = CurrentProject(core);
    return project ? project->GetMeshSetPtr() : nullptr;
}

MeshManager* CurrentMeshManager(Core* core)
{
    VoxelProject* project = CurrentProject(core);
    return project ? project->GetMeshManager() : nullptr;
}

LabelManager* CurrentLabels(Core* core)
{
    VoxelProject* project = CurrentProject(core);
    return project ? project->GetLabelManager() : nullptr;
}
} // namespace

void CoreExerciseServices::SetSceneButtonEnabled(const std::string& group, bool enabled)
{
    const auto found = m_buttons.find(group);
    if (found != m_buttons.end())
        for (const std::shared_ptr<InteractiveFixedPoint>& button : found->second)
            button->m_enabled = enabled;
}

bool CoreExerciseServices::GetCurrentProjectName(std::string& name) const
{
    const VoxelProject* project = CurrentProject(m_core);
    // On false the caller's string is left as it was, so the return value has to be tested before
    // the name is used.
    if (!project)
        return false;
    name = project->GetProjectName();
    return true;
}

void CoreExerciseServices::RequestProject(const std::string& name)
{
    CardManager* cards = m_core ? m_core->GetCardManager() : nullptr;
    if (!cards)
        return;
    // The card being restored (a default card outside a restore) with the exercise's project.
    CardRecord card = cards->GetIsRestoringSharedCard().second;
    // Only the project name is replaced; the remaining fields of the card go on to RestoreState as
    // they were.
    card.m_projectName = name;
    cards->RestoreState(std::move(card), true, false);
}

glm::vec3 CoreExerciseServices::ProjectToWorld(const glm::vec3& point) const
{
    const VoxelProject* project = CurrentProject(m_core);
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Without a project or transformation the point comes back unchanged, still in project
    // coordinates.
    return transformation ? transformation->TransformPositionToWorldSpace(point) : point;
}

// Tells how far the project has been scaled from its default: a scale of 3 with a default factor
// of 1.5 gives 2. A default factor of 0 would mean dividing by zero, so it gives 1, as does having
// no project.
float CoreExerciseServices::GetProjectRelativeScale() const
{
    const VoxelProject* project = CurrentProject(m_core);
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation || transformation->GetDefaultScaleFactor() == 0.0f)
        return 1.0f;
    return transformation->GetScale() / transformation->GetDefaultScaleFactor();
}

void CoreExerciseServices::SetActiveToolSlot(bool primary, int32_t slot)
{
    // The menus hand out the toolchain by its interface, while the slot setters are called on the
    // concrete Toolchain. With another implementation the cast gives null and the request is
    // ignored.
    auto* tools = dynamic_cast<Toolchain*>(m_menus ? m_menus->GetToolchain().get() : nullptr);
    if (!tools || slot < 0)
        return;
    // Negative slots have been turned away above because the conversion to an unsigned type would
    // turn -1 into 18446744073709551615.
    if (primary)
        tools->SetActivePrimarySlot(uint64_t(slot));
    else
        tools->SetActiveSecondarySlot(uint64_t(slot));
}

int32_t CoreExerciseServices::GetActiveToolSlot(bool primary) const
{
    const IMenuToolchain* tools = m_menus ? m_menus->GetToolchain().get() : nullptr;
    return tools ? tools->GetActiveSlot(primary) : 0;
}

void CoreExerciseServices::SetHandTool(bool primary, const std::string& tool)
{
    if (m_menus)
        m_menus->SetTool(primary, tool);
}

std::vector<std::string> CoreExerciseServices::GetAvailableLabels() const
{
    const LabelManager* labels = CurrentLabels(m_core);
    return labels ? labels->GetAvailableLabels() : std::vector<std::string>();
}

std::vector<LabelManagerRecords::PlacedLeaderLabelInfo> CoreExerciseServices::GetPlacedLabels() const
{
    const LabelManager* labels = CurrentLabels(m_core);
    return labels ? labels->GetPlacedLabels() : std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>();
}

void CoreExerciseServices::LoadLabels(const std::vector<std::string>& names,
                                      const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& placed)
{
    if (LabelManager* labels = CurrentLabels(m_core))
        labels->LoadLabels(names, placed);
}

void CoreExerciseServices::LoadLabelsFromStore()
{
    if (LabelManager* labels = CurrentLabels(m_core))
        labels->LoadLabelsFromDB();
}

bool CoreExerciseServices::HasMeshes() const
{
    const std::shared_ptr<MeshSet> meshes = CurrentMeshSet(m_core);
    return meshes && meshes->HasMeshes();
}

bool CoreExerciseServices::AreMeshesLoading() const
{
    const std::shared_ptr<MeshSet> meshes = CurrentMeshSet(m_core);
    // False covers having no project or mesh set as well as having finished, so it does not prove
    // that meshes are present; HasMeshes answers that.
    return meshes && !meshes->GetPendingMeshNames().empty();
}

void CoreExerciseServices::SelectMesh(const std::string& name)
{
    MeshManager* manager = CurrentMeshManager(m_core);
    if (!manager)
        return;
    const std::shared_ptr<MeshSet> meshes = CurrentMeshSet(m_core);
    // An empty name, or a project without a mesh set, clears the selection by passing null.
    manager->SetSelectedMesh(meshes && !name.empty() ? meshes->GetMeshByName(name) : nullptr);
}

bool CoreExerciseServices::GetSelectedMesh(std::string& name) const
{
    const MeshManager* manager = CurrentMeshManager(m_core);
    // The shared pointer keeps the mesh alive while its name is copied. With nothing selected, the
    // caller's string stays untouched.
    const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
    if (!mesh)
        return false;
    name = mesh->GetName();
    return true;
}

void CoreExerciseServices::DrawSphere(const glm::vec3& centre, float radius, const glm::u8vec4& colour)
{
    if (IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        // The radius travels as the size of a single vertex, and EndSpheres decides that the
        // vertex is drawn as a sphere. The line and point methods below use the same scheme with
        // their own End call.
        geometry->AddVertex(centre, radius, colour.r, colour.g, colour.b, colour.a);
        geometry->EndSpheres();
    }
}

void CoreExerciseServices::DrawLine(const glm::vec3& from, const glm::vec3& to, float width, const glm::u8vec4& colour)
{
    if (IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        // A line needs both ends in the batch before EndLines, and they share one width and
        // colour.
        geometry->AddVertex(from, width, colour.r, colour.g, colour.b, colour.a);
        geometry->AddVertex(to, width, colour.r, colour.g, colour.b, colour.a);
        geometry->EndLines();
    }
}

void CoreExerciseServices::DrawPoint(const glm::vec3& point, float size, const glm::u8vec4& colour)
{
    if (IGeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        geometry->AddVertex(point, size, colour.r, colour.g, colour.b, colour.a);
        geometry->EndPoints();
    }
}

// Builds a snapshot by clearing the live world state, having the project and the multiplayer
// client share their present settings, and cloning the result into the entry. The live world state
// is therefore rewritten as a side effect. Without a world state the entry is not touched; without
// a project or client it receives the freshly reset state.
void CoreExerciseServices::CaptureWorldState(ExerciseRecords::WorldStatePlus& entry)
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    VoxelProject* project = CurrentProject(m_core);
    if (!world)
        return;
    // Clearing first keeps values from an earlier project or moment out of the snapshot when
    // nothing below sets them again.
    world->Reset();
    if (project && client)
    {
        project->ShareProjectSettings();
        if (const DecoratorToolManager* decorations = project->GetDecoratorToolManager())
        {
            client->UpdateArrowDecorations(decorations->GetArrowContainer());
            client->UpdateBoxDecorations(decorations->GetBoxContainer());
        }
        // A project with a single frame has nothing to play, so its playback values are left out;
        // ApplyWorldState makes the same test before reading them.
        if (project->GetFrameCount() > 1)
        {
            client->UpdateIsMoviePlaying(project->IsPlaying());
            client->UpdateFrameHz(uint8_t(project->GetFrameHzIndex()));
            // The current frame is recorded only while playback is stopped, since a playing movie
            // moves on from it. The restore likewise loads a frame only when the movie is not
            // playing.
            if (!project->IsPlaying())
                client->UpdateTimepointID(uint32_t(project->GetCurrentFrameId()));
        }
        // The corners go in as minimum, then maximum, the order in which ApplyWorldState reads
        // box[0] and box[1].
        if (const ROIManager* roi = project->GetROIManager())
            client->UpdateROI({roi->GetMin(), roi->GetMax()}, roi->GetLocked(), false);
        if (const MeshManager* meshes = project->GetMeshManager())
        {
            client->UpdateSurfaceTagOpacities(meshes->GetTagOpacities());
            client->UpdateSurfaceGlobalOpacity(meshes->GetGlobalOpacity());
        }
        client->UpdateUseHighestTagOpacity(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"));
        client->UpdateMeshOpacities({"\t", 0.0f});
        client->UpdateProjectMeshes("\t");
        if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        {
            // The opacity each mesh was last shared with stands for its tag value.
            const std::map<std::string, float> tags = set->GetMeshOpacities();
            for (const std::string& name : set->GetMeshNames())
            {
                client->UpdateProjectMeshes(name);
                const auto tag = tags.find(name);
                // A mesh without a recorded opacity is shared as 0, the same value that
                // ApplyWorldStateMeshes assumes for a mesh it cannot find in its map.
                client->UpdateMeshOpacities({name, tag == tags.end() ? 0.0f : tag->second});
            }
        }
        if (const SupplementalFileManager* files = m_core->GetSupplementalFileManager())
        {
            std::string image = files->GetDisplayImage().generic_string();
            // rfind with position 0 tests only the start of the string: "supplemental/scan.png"
            // becomes "scan.png", while "a/supplemental/scan.png" stays whole. generic_string
            // above supplies forward slashes on every platform, so the test also holds on Windows.
            if (image.rfind("supplemental/", 0) == 0)
                image.erase(0, std::string("supplemental/").size());
            client->UpdateSupplementalImage(image, QV::FileHandle());
        }
    }
    // The clone comes after all the sharing above, so later changes to the live world state do not
    // reach the entry.
    entry.state = world->Clone();
    entry.fileOffset = 0;
    const DrawingManager* drawing = project ? project->GetDrawingManager() : nullptr;
    // The cast only removes the const added by the local pointer above, which GetLocalStrokes
    // cannot be called through. Without a drawing manager the strokes are an empty set.
    entry.drawingNodes = drawing ? const_cast<DrawingManager*>(drawing)->GetLocalStrokes() : NarrationFile::Strokes();
}

// Puts a snapshot back into the live world state and has each manager of the project read its part
// from there. Mesh transforms and opacities are only stored here, because meshes may still be
// loading; ApplyWorldStateMeshes applies them later. Without a world state or project nothing
// happens, and the stored mesh values of an earlier snapshot remain.
void CoreExerciseServices::ApplyWorldState(const ExerciseRecords::WorldStatePlus& entry)
{
    StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    VoxelProject* project = CurrentProject(m_core);
    if (!world || !project)
        return;
    // The meshes follow the snapshot's own lists: the restore below shares the meshes' present opacities into
    // the world state.
    m_meshTransforms = entry.state.GetSlots().Get<StateSync::Slot::IndependentMeshTransforms>();
    m_meshOpacities = entry.state.GetSlots().Get<StateSync::Slot::MeshOpacities>();
    // A snapshot of the stored state: the exercise keeps its own for the next run.
    *world = entry.state.Clone();
    world->SetChanged(false);
    // From here on the managers read from the live world state, so these calls must stay below the
    // assignment.
    project->ReceiveSharedProjectSettings();
    if (DrawingManager* drawing = project->GetDrawingManager())
        drawing->SetLocalStrokes(entry.drawingNodes);
    if (DecoratorToolManager* decorations = project->GetDecoratorToolManager())
        decorations->ReceiveWorldStateDecorations();
    if (project->GetFrameCount() > 1)
    {
        // The play state is set first because the IsPlaying test below depends on it: a frame is
        // loaded only if the restored state is stopped.
        project->SetPlayState(world->Get(StateSync::Global::IsMoviePlaying), false);
        project->SetFrameHzIndex(world->Get(StateSync::Global::FrameHz), false);
        if (!project->IsPlaying())
            project->LoadFrame(int32_t(world->Get(StateSync::Global::TimepointID)), false);
    }
    if (ROIManager* roi = project->GetROIManager())
    {
        const StateSync::RoiBox box = world->Get(StateSync::Global::ROI);
        // A box with both corners at the origin counts as no region. Corners (0,0,0) and (1,1,1)
        // do count as one, because a single non-zero corner is enough.
        const bool any = box[0] != glm::vec3(0.0f) || box[1] != glm::vec3(0.0f);
        roi->SetRoiBB(box[0], box[1], any);
        roi->SetLocked(world->Get(StateSync::Global::RoiLocked));
    }
    if (MeshManager* meshes = project->GetMeshManager())
    {
        meshes->SetTagOpacities(world->GetSlots().Get<StateSync::Slot::SurfaceTagOpacities>());
        meshes->SetGlobalOpacity(world->Get(StateSync::Global::SurfaceGlobalOpacity));
    }
    ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", world->Get(StateSync::Global::UseHighestTagOpacity));
    // Comes last so that the refresh works with the restored tag opacities, global opacity and
    // highest-tag setting.
    if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
        set->RefreshOpacities();
}

// Second half of a restore, to be called again until it returns true. True means that the stored
// values were applied or that there is no mesh set to apply them to; false means that meshes are
// still pending and nothing was changed.
bool CoreExerciseServices::ApplyWorldStateMeshes()
{
    const std::shared_ptr<MeshSet> set = CurrentMeshSet(m_core);
    if (!set)
        return true;
    // Waits for the whole set: returning true after handling only the loaded meshes would end the
    // repeated calls and leave late ones without their values.
    if (!set->GetPendingMeshNames().empty())
        return false;
    const std::map<std::string, glm::mat4>& transforms = m_meshTransforms;
    const std::map<std::string, float>& opacities = m_meshOpacities;
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        const auto transform = transforms.find(mesh->GetName());
        // A mesh that the snapshot does not list goes back to identity, which undoes any move made
        // since then.
        const glm::mat4 wanted = transform == transforms.end() ? glm::mat4(1.0f) : transform->second;
        // Setting only on a difference keeps repeated calls from touching meshes that already
        // match.
        if (mesh->GetTransform() != wanted)
            mesh->SetTransform(wanted);
        // An empty map means that the snapshot carries no opacities, so the present ones stay.
        // Once it has an entry, unlisted meshes are hidden: with only A at 0.5 in the map, A gets
        // 0.5 and B gets 0.
        if (!opacities.empty())
        {
            const auto opacity = opacities.find(mesh->GetName());
            const float value = opacity == opacities.end() ? 0.0f : opacity->second;
            if (mesh->GetOpacity() != value)
                mesh->SetOpacity(value);
        }
    }
    return true;
}

bool CoreExerciseServices::ShowConfirmationPrompt(
    const std::string& title, const std::string& text,
    const std::vector<std::pair<std::string, std::function<void()>>>& buttons)
{
    ConfirmationPrompt* prompt = m_core ? m_core->GetConfirmationPrompt() : nullptr;
    // The prompt has three fixed options, and exactly three buttons are required because indices 0
    // to 2 are read below. Any other count returns false before the prompt is touched.
    if (!prompt || buttons.size() != 3)
        return false;
    // Reset clears the prompt before the new texts and callbacks go in, and Show follows once all
    // of them are set.
    prompt->Reset();
    prompt->SetText(text, title);
    prompt->SetOption1Text(buttons[0].first);
    prompt->SetOption2Text(buttons[1].first);
    prompt->SetOption3Text(buttons[2].first);
    prompt->SetOption1Callback(buttons[0].second);
    prompt->SetOption2Callback(buttons[1].second);
    prompt->SetOption3Callback(buttons[2].second);
    prompt->Show();
    return true;
}

bool CoreExerciseServices::ShowVoicePrompt(const std::string& text, const std::string& firstLabel,
                                           std::function<void()> first, const std::string& secondLabel,
                                           std::function<void(const std::string&)> second,
                                           std::function<std::string(const std::string&)> filter,
                                           const std::string& initialText)
{
    VoicePrompt* prompt = m_core ? m_core->GetVoicePrompt() : nullptr;
    if (!prompt)
        return false;
    prompt->Reset();
    prompt->SetOption1Text(firstLabel);
    prompt->SetOption2Text(secondLabel);
    prompt->SetOption1Callback(std::move(first));
    // The text is fetched when the option is chosen, not when the prompt opens, so the callback
    // receives what the user has dictated by then. An empty function is tolerated here and simply
    // does nothing.
    prompt->SetOption2Callback([prompt, second = std::move(second)] {
        if (second)
            second(prompt->GetText());
    });
    prompt->SetTextFilter(std::move(filter));
    prompt->SetPromptText(text);
    prompt->Show();
    // Placed after Show so that nothing Show does to the displayed text can replace the initial
    // text.
    if (!initialText.empty())
        prompt->SetDisplayedText(initialText);
    return true;
}

// [The voice prompt of a spoken answer]

namespace
{
// The view of the virtual display that shows the voice prompt.
constexpr int32_t k_voicePromptView = 7;
// A dictation is a few minutes of 16 kHz sound at most; a file past this is not one.
constexpr uintmax_t k_maxDictationBytes = 256u << 20;
} // namespace

std::string CoreExerciseServices::GetVoicePromptText() const
{
    const VoicePrompt* prompt = m_core ? m_core->GetVoicePrompt() : nullptr;
    return prompt ? prompt->GetText() : std::string();
}

void CoreExerciseServices::SetForcePromptFocus(bool force)
{
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetForcePromptFocus(force);
}

// With always false, a prompt whose view is not visible is left alone and keeps its contents. With
// always true it is reset regardless, even when there is no virtual display.
void CoreExerciseServices::CloseVoicePrompt(bool always)
{
    VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr;
    const bool shown = display && display->IsViewVisible(k_voicePromptView);
    if (!always && !shown)
        return;
    if (display)
        display->SetViewVisible(k_voicePromptView, false);
    if (VoicePrompt* prompt = m_core ? m_core->GetVoicePrompt() : nullptr)
        prompt->Reset();
}

// Copies the voice prompt's latest recording to the given place by reading it whole into memory
// and writing it in one atomic step. The recording itself stays where it is. True is returned only
// after the write has succeeded.
bool CoreExerciseServices::SaveDictation(const boost::filesystem::path& location, QV::Location::Type root)
{
    const boost::filesystem::path source =
        QV::FileSystem::GetAbsolutePath(boost::filesystem::path(VoicePrompt::GetRecordingPath()), QV::Location::ProgramData);
    const boost::filesystem::path target = QV::FileSystem::GetAbsolutePath(location, root);
    boost::system::error_code error;
    const uintmax_t size = boost::filesystem::file_size(source, error);
    // The error_code overload reports an absent recording here instead of throwing. The size is
    // checked before the buffer is allocated, which caps that buffer at 256 shifted left by 20, or
    // 268435456 bytes.
    if (error || size > k_maxDictationBytes)
    {
        ::Print(2, "No recording to save as %s", target.string().c_str());
        return false;
    }
    std::ifstream in(source.string(), std::ios::binary);
    std::string bytes(size_t(size), '\0');
    // A file that cannot be opened, or that yields fewer bytes than its measured size, fails here,
    // so a partial recording is never written.
    if (!in.read(bytes.data(), std::streamsize(size)))
        return false;
    // The error is not read again after this call: a folder that could not be created shows up as
    // a failed write just below.
    boost::filesystem::create_directories(target.parent_path(), error);
    if (!WriteFileAtomically(target, bytes))
    {
        ::Print(2, "The recording was not saved as %s", target.string().c_str());
        // Only a failed write is announced to the user. Having no recording is just logged, and a
        // failed read only returns false.
        ShowMessage(k_recordingNotSaved, 3000, true);
        return false;
    }
    return true;
}

// Queues the recording for upload once for each key that UploadKeys returns, so one file may be
// stored in several places. It reports nothing back to the caller.
void CoreExerciseServices::UploadRecording(const boost::filesystem::path& location, QV::Location::Type root)
{
    S3Handler* s3 = m_core ? m_core->GetS3Handler() : nullptr;
    const UserAuthenticator* user = m_core ? m_core->GetUserAuthenticator() : nullptr;
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    // Storage and user are required, whereas the selector may be null: it then counts as having
    // automatic binding off.
    if (!s3 || !user)
        return;
    const ICloudXRConcierge* concierge = m_core->GetCloudXRConcierge();
    // True only with a concierge present, which is why the class code can be read from it below
    // without another null test. Outside a class the code is passed as an empty string.
    const bool joined = concierge && concierge->GetHasJoinedClass();
    const boost::filesystem::path file = QV::FileSystem::GetAbsolutePath(location, root);
    for (const std::string& key :
         Exercises::VoiceExercise::UploadKeys(file.filename().string(), user->IsLoggedIn(),
                                              selector && selector->GetAutoBindSteamVR(), user->GetAdminID(),
                                              user->GetUserID(), joined,
                                              joined ? concierge->GetHardwareClassCode() : std::string()))
        s3->AddUploadTask(file, key);
}

// [The exercise creator's controls]

bool CoreExerciseRecorderControls::IsRunning() const { return m_recording && m_recording->IsRunning(); }

// Without a recorder the request is dropped silently; IsRunning, which then stays false, is how a
// caller can notice.
void CoreExerciseRecorderControls::RecordExercise(int32_t type, bool primaryHand)
{
    if (m_recording)
        m_recording->RecordExercise(type, primaryHand);
}

void CoreExerciseRecorderControls::Stop()
{
    if (m_recording)
        m_recording->Stop();
}

std::pair<bool, bool> CoreExerciseRecorderControls::GetAreMenusDirty() const
{
    // Without a recorder neither menu counts as dirty, so a caller polling this sees nothing to
    // refresh.
    return m_recording ? m_recording->GetAreMenusDirty() : std::make_pair(false, false);
}

// Replaces both marks at once, so a caller that wants to clear only one has to pass the other's
// present value, as read from GetAreMenusDirty.
void CoreExerciseRecorderControls::SetAreMenusDirty(std::pair<bool, bool> dirty)
{
    if (m_recording)
        m_recording->SetAreMenusDirty(dirty);
}
