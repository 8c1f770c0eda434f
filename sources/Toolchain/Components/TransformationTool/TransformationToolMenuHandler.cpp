/*
 * Builds the transformation tool's menu page for one hand and turns its GUI actions into calls on
 * that hand's TransformationTool. The two hands' handlers never call each other: one raises a flag
 * in the tool's class statics, and the other hand's Update acts on it and clears it. Clearing
 * landmark pairs and resetting a transformation happen only once a prompt is confirmed, while
 * confirming a landmark fit acts at once. The largest part bakes the surfaces' alignment into
 * their geometry, in two phases ordered so that a failure between them leaves the surfaces
 * standing where they were.
 */
#include "Toolchain/Components/TransformationTool/TransformationToolMenuHandler.h"

#include <algorithm>
#include <array>
#include <limits>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "Toolchain/ToolServices.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/Project.h"
#include "Framework/QVAssert.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/GUI/GUICheckBox.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRadioButton.h"
#include "Toolchain/Components/TransformationTool/TransformationTool.h"
#include "SceneObjects/Notices/IToolNotices.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// These ids have to match the elements of the menu document. Lookups go through GetElement and a
// dynamic_cast, so an id that doesn't match is skipped silently.
constexpr const char* k_pointSetRadio = "point_set_radio_button";
constexpr const char* k_projectLockBox = "project_checkbox";
constexpr const char* k_surfacesOnlyBox = "transform_surfaces_only_checkbox";

// A decimal integer filling the whole text, else nothing: menu arguments come from data files.
std::optional<int32_t> ParseMode(const std::string& text)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it can't use: "2x" yields 2 but leaves `at` before
    // the end, so it is refused. Empty text and values beyond 32 bits come back as an error.
    if (error != std::errc() || at != end)
        return std::nullopt;
    return value;
}
} // namespace

TransformationToolMenuHandler::TransformationToolMenuHandler(Tool* owner) : ToolMenuHandler(owner)
{
    // The requests are statics shared by both hands, so building either hand's handler drops
    // whatever is still pending for both.
    TransformationTool::LeavePointSetRequests() = {false, false};
    TransformationTool::ResetPointSetRadioRequests() = {false, false};
}

TransformationToolMenuHandler::~TransformationToolMenuHandler() = default;

// Looked up on each call instead of being kept; null without an owner or without the component, so
// callers check it.
TransformationTool* TransformationToolMenuHandler::Logic() const
{
    return GetOwner() ? GetOwner()->GetComponent<TransformationTool>() : nullptr;
}

size_t TransformationToolMenuHandler::Hand() const { return GetOwner() && GetOwner()->IsPrimary() ? 0 : 1; }

// The tool's statics hold the real state and the boxes only show it. Does nothing before the menu
// is built.
void TransformationToolMenuHandler::RefreshCheckBoxes() const
{
    if (!m_root)
        return;
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement(k_projectLockBox)))
        box->SetChecked(TransformationTool::GetProjectLock());
    if (auto* box = dynamic_cast<QV::GUICheckBox*>(m_root->GetElement(k_surfacesOnlyBox)))
        box->SetChecked(TransformationTool::GetSurfacesOnly());
}

void TransformationToolMenuHandler::Pulse() const
{
    if (const QV::VR::IControllerPtr& controller = GetOwner()->GetController())
        controller->SetAxisPulse(TransformationTool::k_refusalPulse, 0);
}

std::unique_ptr<QV::GUIElement> TransformationToolMenuHandler::BuildMenu()
{
    std::unique_ptr<QV::GUIElement> root(QV::GUILoader::GetInstance()->LoadDOC("TransformationToolMenu.xml"));
    // Only an observing pointer: ownership goes to the caller with the returned element.
    m_root = root.get();
    if (!m_root)
        return root;
    const ToolServices* core = GetOwner()->GetCore();
    // The position of an option is its PointSetMode value (0 none, 1 surfaces, 2 projects), so the
    // order must stay and "Projects" may only follow "Surfaces".
    std::vector<std::string> options{"None"};
    if (core && core->GetProject())
    {
        options.push_back("Surfaces");
        if (core->GetAttachedProject())
            options.push_back("Projects");
    }
    if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement(k_pointSetRadio)))
    {
        const TransformationTool* logic = Logic();
        const int mode = logic ? logic->GetPointSetMode() : 0;
        // The mode can outlive its option: with mode 2 and no attached project there are two
        // options, 2 < 2 fails, and "None" is shown as selected.
        radio->SetOptions(glm::ivec2(2, 2), mode < int(options.size()) ? mode : 0, options,
                          glm::vec4(-1.0f));
    }
    RefreshCheckBoxes();
    return root;
}

// Drops the pending requests of both hands, whether or not the radio button is touched.
void TransformationToolMenuHandler::ResetPointSetRadio(bool selectNone)
{
    if (selectNone && m_root)
        if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement(k_pointSetRadio)))
            radio->SetSelected(0);
    TransformationTool::LeavePointSetRequests() = {false, false};
    TransformationTool::ResetPointSetRadioRequests() = {false, false};
}

void TransformationToolMenuHandler::ConfirmPointSet()
{
    ToolServices* core = GetOwner()->GetCore();
    TransformationTool* logic = Logic();
    VoxelProject* current = CurrentVoxelProject(core);
    if (!logic || !current)
        return;
    const int32_t mode = logic->GetPointSetMode();
    // The list also counts the pending pair, which ComputeRegistration drops before fitting, so
    // the smallest accepted size of 5 leaves four complete pairs.
    if (mode == TransformationTool::PointSetNone || !TransformationTool::HasEnoughPointPairs())
    {
        Pulse();
        return;
    }
    if (mode == TransformationTool::PointSetSurfaces)
    {
        const std::shared_ptr<MeshSet> set = current->GetMeshSetPtr();
        if (!set)
        {
            Pulse();
            return;
        }
        const std::optional<glm::mat4> fit = logic->ComputeRegistration(set->GetTransform(), true);
        if (!fit)
        {
            Pulse();
            return;
        }
        // The first points were taken into the set's own space, so the fit is the complete new
        // transform and replaces the old one. Multiplying it with the old transform would apply
        // that one twice.
        set->SetTransform(*fit);
        set->SetTransformDirty(true);
    }
    else
    {
        VoxelProject* attached = core->GetAttachedProject();
        ITransformation* t = attached ? attached->GetTransformation() : nullptr;
        if (!t)
        {
            Pulse();
            return;
        }
        if (QV::EventManager* events = core->GetEventManager())
            events->Dispatch(QV::BasicEvents::GUIAction{"ToggleSelection", "2"}, 32);
        const std::optional<glm::mat4> fit = logic->ComputeRegistration(glm::mat4(1.0f), false);
        if (!fit)
        {
            Pulse();
            return;
        }
        // Here both points of a pair are in the room, so the fit is a movement on top of the
        // present placement and goes on the left. A project standing at x = 1 with a fit that
        // shifts by 2 ends at x = 3.
        t->SetTransform(*fit * t->GetTransform());
        attached->SetIsTransformationDirty(true);
    }
    // Reached only after a fit was applied; a refusal returns earlier and leaves the mode on, so
    // the user can go on placing points.
    logic->SetPointSetMode(TransformationTool::PointSetNone);
    ResetPointSetRadio(true);
}

// Runs from the prompt's confirmation, with the mode that was active when the question was asked.
void TransformationToolMenuHandler::ConfirmReset(int32_t mode)
{
    ToolServices* core = GetOwner()->GetCore();
    TransformationTool* logic = Logic();
    if (!core || !core->GetProject())
        return;
    if (mode == TransformationTool::PointSetSurfaces && logic)
        logic->ResetSurfaces();
    else if (mode == TransformationTool::PointSetProjects)
    {
        // The cast gives both list entries one type. The attached project may be null and is
        // skipped in the loop.
        for (BaseProject* project : {core->GetProject(), static_cast<BaseProject*>(core->GetAttachedProject())})
            if (project)
            {
                project->ResetPositionInRoom();
                project->SetIsTransformationDirty(true);
            }
    }
    if (logic)
        logic->SetPointSetMode(TransformationTool::PointSetNone);
    ResetPointSetRadio(true);
}

void TransformationToolMenuHandler::OnGUIAction(const QV::BasicEvents::GUIAction& action)
{
    TransformationTool* logic = Logic();
    if (!logic)
        return;
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    IToolNotices* notices = chain ? chain->GetNotices() : nullptr;
    const std::string& name = action.action;
    if (name == "enable_point_set")
    {
        const std::optional<int32_t> mode = ParseMode(action.argument);
        // Anything but 0, 1 or 2 is dropped here, before the mode or the shared pairs are touched.
        if (!mode || *mode < TransformationTool::PointSetNone || *mode > TransformationTool::PointSetProjects)
            return;
        logic->SetPointSetMode(*mode);
        // Every accepted choice empties the pairs, "None" included, because points placed for one
        // mode are converted differently in another.
        TransformationTool::ClearPointPairs();
        if (*mode > 0)
        {
            // The pairs are shared, so only one hand may be in point-set mode. If hand 0 enters
            // it, the flags at index 1 are raised and hand 1's Update leaves the mode; its radio
            // button is reset only if that hand holds this tool.
            const size_t other = 1 - Hand();
            TransformationTool::LeavePointSetRequests()[other] = true;
            TransformationTool::ResetPointSetRadioRequests()[other] =
                chain && chain->GetHandToolName(other == 0) == "transformTool";
        }
    }
    else if (name == "clear_point_set")
    {
        if (notices)
            notices->ShowPrompt("Registration points will be lost.", "Delete point set?", "Cancel", "Delete", "",
                                [] {}, [] { TransformationTool::ClearPointPairs(); }, {});
    }
    else if (name == "confirm_point_set")
        ConfirmPointSet();
    else if (name == "reset_transformation")
    {
        // Captured now, so a mode change while the prompt is open doesn't alter what gets reset.
        const int32_t mode = logic->GetPointSetMode();
        if (notices)
            notices->ShowPrompt("Mesh transformations will be reset to their defaults.", "Reset mesh transformation?",
                                "Cancel", "Reset", "", [] {}, [this, mode] { ConfirmReset(mode); }, {});
    }
    else if (name == "wrist_selection_action")
        logic->OnWristSelection(action.argument);
    else if (name == "projectLock")
    {
        TransformationTool::SetProjectLock(action.checked);
        // The other hand's page shows the change; this one already does.
        const std::array<bool, 2> flags = TransformationTool::GetMenuRefreshFlags();
        // This hand's own flag is written back as read, so a refresh still pending for it isn't
        // lost.
        if (Hand() == 0)
            TransformationTool::SetMenuRefreshFlags(flags[0], true);
        else
            TransformationTool::SetMenuRefreshFlags(true, flags[1]);
    }
    else if (name == "save_surface_alignment")
        SaveSurfaceAlignment();
    else if (name == "transform_surfaces_only")
    {
        if (GetOwner()->GetCore() && GetOwner()->GetCore()->GetProject())
            logic->ToggleSurfacesOnly();
        // Raised even when nothing was toggled, so that a box ticked without a project returns to
        // the tool's actual state.
        TransformationTool::SetMenuRefreshFlags(true, true);
    }
}

// Phase one bakes each mesh and places it by the inverse of the set's transform, which cancels the
// set. Phase two runs only if every mesh succeeded: it stores identities for all meshes and the
// set in one batch, then brings the objects in memory into line.
void TransformationToolMenuHandler::SaveSurfaceAlignment()
{
    ToolServices* core = GetOwner()->GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!set || !manager)
        return;
    ProjectIO::Project file = project->GetProjectFile();
    ProjectIO::DBAccessor db = file.GetDBAccessor();
    const boost::filesystem::path folder = file.GetPathToMeshes();
    const glm::mat4 local = set->GetProjectMatrix();
    const glm::mat4 localInverse = glm::inverse(local);
    const glm::mat4 setTransform = set->GetTransform();
    const glm::mat4 setInverse = glm::inverse(setTransform);
    MultiplayerClient* client = core->GetMultiplayerClient();
    // Keeps the mesh in memory, the set's saved record and, when there is a client, the other
    // participants on the same transform.
    auto storeMeshTransform = [&](SurfaceMesh& mesh, const glm::mat4& transform)
    {
        mesh.SetTransform(transform);
        set->SaveMeshTransform(transform, mesh.GetName());
        if (client)
            client->UpdateMeshTransforms(mesh.GetName(), transform);
    };
    // One failure is enough to hold back phase two, even where the loop goes on with other meshes.
    bool complete = true;
    std::vector<std::shared_ptr<SurfaceMesh>> baked;
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
    {
        // What the mesh's own coordinates go through before the set's project matrix places them.
        const glm::mat4 combined = localInverse * setTransform * mesh->GetTransform() * local;
        if (combined == glm::mat4(1.0f))
            continue;
        // Baking a matrix with infinite or NaN entries would destroy the vertices, so this mesh
        // stays as it is and the others still get their turn.
        if (!TransformationMath::IsFinite(combined))
        {
            complete = false;
            continue;
        }
        const glm::mat4 transform = mesh->GetTransform();
        // The store must take writes before the geometry file is replaced: a file written beside records that
        // failed would place the baked geometry by the old transforms at the next opening.
        if (!db.SetValueInExperiment("meshTransform::" + mesh->GetName(), transform))
        {
            Print(2, "The store does not take the alignment of %s; nothing is baked\n", mesh->GetName().c_str());
            complete = false;
            break;
        }
        mesh->ReadBackGeometry(false);
        // A copy, taken before SaveBaked, to restore the mesh from if the save fails.
        const std::vector<float> vertices = mesh->GetVertices();
        // Save leaves the transform record to SaveBaked's batch.
        mesh->SetTransform(glm::mat4(1.0f));
        // The colour is stored as the manager holds it, as the meshes it saves are.
        const glm::vec3 colour = manager->GetMeshColor(mesh);
        // Placed by the inverse of the set's transform until the set itself takes the identity, so that the
        // baked mesh stays where it was whatever the other meshes' saves do; stored with the baked geometry, so
        // that the file and its placement never disagree.
        if (!mesh->SaveBaked(db, folder, colour, combined, setInverse))
        {
            // Vertices, transform and uploaded data are put back together, so a failed mesh looks
            // as it did before the attempt.
            mesh->GetVertices() = vertices;
            mesh->SetTransform(transform);
            mesh->Upload(true);
            Print(2, "The aligned surface %s could not be saved\n", mesh->GetName().c_str());
            complete = false;
            continue;
        }
        // Starts inverted, so the first vertex sets both corners.
        glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
        const size_t stride = size_t(std::max(mesh->GetFloatsPerVertex(), 4));
        const std::vector<float>& words = mesh->GetVertices();
        // An incomplete vertex at the end is ignored: 10 floats at stride 4 are read at 0 and 4,
        // and 8 + 4 exceeds 10. The minimum stride also keeps the loop advancing if the mesh
        // reports 0.
        for (size_t v = 0; v + stride <= words.size(); v += stride)
        {
            low = glm::min(low, glm::vec3(words[v], words[v + 1], words[v + 2]));
            high = glm::max(high, glm::vec3(words[v], words[v + 1], words[v + 2]));
        }
        // Without vertices the corners are still inverted and the old box is kept.
        if (low.x <= high.x)
            mesh->SetBoundingBox(low, high);
        mesh->BuildCollisionMesh();
        mesh->Upload(true);
        // The same placement that SaveBaked was given, so memory and store agree until phase two.
        storeMeshTransform(*mesh, setInverse);
        baked.push_back(mesh);
    }
    // The set keeps its transform here, and the meshes already baked keep the inverse that cancels
    // it, so nothing jumps.
    if (!complete)
    {
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowMessage("The surfaces' alignment could not be saved completely", 3000, false);
        return;
    }
    // The identities of the meshes and of the set go in together: meshes stored at the identity under a set
    // still stored with its transform would stand moved by it.
    std::vector<std::pair<std::string, std::string>> identities;
    const std::string identity = ProjectIO::DBAccessor::Encode(glm::mat4(1.0f));
    // The empty name produces the set's own key, "meshTransform"; the others become
    // "meshTransform::" plus the mesh name, as in the first phase.
    std::vector<std::string> names = {""};
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
        names.push_back("::" + mesh->GetName());
    for (const std::string& name : names)
    {
        std::string key;
        if (db.MakeExperimentKey("meshTransform" + name, key))
            identities.emplace_back(key, identity);
    }
    // A key that couldn't be made leaves the list shorter than the names, and then nothing is
    // written at all.
    if (identities.size() != names.size() || !db.ApplyBatch({}, {}, identities))
    {
        const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
        if (IToolNotices* notices = chain ? chain->GetNotices() : nullptr)
            notices->ShowMessage("The surfaces' alignment could not be saved completely", 3000, false);
        return;
    }
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->GetMeshList())
        if (mesh->GetTransform() != glm::mat4(1.0f) || std::find(baked.begin(), baked.end(), mesh) != baked.end())
            storeMeshTransform(*mesh, glm::mat4(1.0f));
    set->SetTransform(glm::mat4(1.0f));
    set->RefreshCutPlanes();
    set->SetTransformDirty(true);
}

// Without a project or the tool's logic the requests stay raised and are handled in a later frame.
void TransformationToolMenuHandler::Update(float)
{
    const ToolServices* core = GetOwner()->GetCore();
    TransformationTool* logic = Logic();
    if (!core || !core->GetProject() || !logic)
        return;
    const size_t hand = Hand();
    if (TransformationTool::LeavePointSetRequests()[hand])
    {
        // EndPointSetMode would also empty the pairs, which the other hand is now placing.
        logic->SetPointSetMode(TransformationTool::PointSetNone);
        TransformationTool::LeavePointSetRequests()[hand] = false;
    }
    if (TransformationTool::ResetPointSetRadioRequests()[hand])
    {
        if (m_root)
            if (auto* radio = dynamic_cast<QV::GUIRadioButton*>(m_root->GetElement(k_pointSetRadio)))
                radio->SetSelected(0);
        // Cleared even if no menu is built: a page built later takes its selection from the mode
        // itself.
        TransformationTool::ResetPointSetRadioRequests()[hand] = false;
    }
    std::array<bool, 2> flags = TransformationTool::GetMenuRefreshFlags();
    if (flags[hand])
    {
        RefreshCheckBoxes();
        flags[hand] = false;
        // The flags are a copy, so both are written back, with only this hand's cleared.
        TransformationTool::SetMenuRefreshFlags(flags[0], flags[1]);
    }
}

// Landmarks belong to the projects they were placed on, so a change of project drops them together
// with both hands' pending requests.
void TransformationToolMenuHandler::ReloadProjectDependent()
{
    TransformationTool::LeavePointSetRequests() = {false, false};
    TransformationTool::ResetPointSetRadioRequests() = {false, false};
    if (TransformationTool* logic = Logic())
        logic->EndPointSetMode();
}
