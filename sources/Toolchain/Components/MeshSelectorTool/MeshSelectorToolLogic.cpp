/*
 * Turns a controller's laser and buttons into mesh selection, opacity changes, mesh moves and mask
 * creation. Each frame Update raycasts the current and attached projects and stores the hit as
 * this hand's hovered mesh in their mesh managers; a trigger press later makes that stored mesh
 * the selection and builds its label texture. Label drawing, the opacity dial, the hold-to-grab
 * timer and the radial actions then all read the selection back from the managers. The order
 * matters: a press acts on the hover left by the last frame that picked, and a label can be drawn
 * only once its texture has been stored.
 */
#include "Toolchain/Components/MeshSelectorTool/MeshSelectorToolLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Render/TextEngine/TextMarkup.h"
#include "Toolchain/ToolServices.h"
#include "Media/LearningModules/LearningModuleState.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/DenseVoxelRenderer.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/QVAssert.h"
#include "Render/TextEngine/LabelTextureFactory.h"
#include "Render/TextEngine/TextEngine.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/MeshMoverTool/MeshMover.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace
{
using Button = QV::VR::IController::Button;

// A mask for the button word, not a bit index: it is ANDed with the word, so a word of 2 or 3
// counts as pressed and a word of 1 does not.
constexpr int32_t k_selectorPressedBit = 2;
constexpr float k_selectorPulse = 1.0f;
const glm::ivec3 k_selectorLaserColour(232, 156, 56);
const glm::vec4 k_selectorLabelText(255.0f, 255.0f, 255.0f, 255.0f);
const glm::vec4 k_selectorLabelClear(0.005f, 0.005f, 0.005f, 0.005f);
constexpr float k_selectorLabelSide = 0.075f;
constexpr float k_selectorLabelBack = 0.05f;
constexpr float k_selectorLabelLift = 0.001f;
constexpr float k_selectorVertexSize = 0.0003f;
constexpr int32_t k_selectorBackgroundExtra = 10;

// Reads the live button state for the hold timer in Update, which needs to know on each frame
// whether the trigger is still down. A missing controller counts as not pressed.
bool SelectorTriggerDown(const QV::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<int32_t>& words = controller->GetButtons();
    // The button's enum value is the index into the words, so the size check covers a controller
    // that reports fewer buttons than that.
    const size_t trigger = size_t(Button::Trigger);
    return trigger < words.size() && (words[trigger] & k_selectorPressedBit) != 0;
}

std::shared_ptr<SurfaceMesh> SelectorSelected(const VoxelProject* project)
{
    const MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    return manager ? manager->GetSelectedMesh() : nullptr;
}

// The controller's room position (where the tool chain draws its laser from) and room pose.
glm::vec3 SelectorRoomPosition(const ToolServices& core, const QV::VR::IControllerPtr& controller)
{
    const QV::VRWorldTransform* world = core.GetVRWorldTransform();
    return world ? world->TransformPoint(controller->GetPosition()) : controller->GetPosition();
}

glm::mat4 SelectorRoomPose(const ToolServices& core, const QV::VR::IControllerPtr& controller)
{
    // Without a world transform the identity is used, which leaves the pose in the controller's
    // own coordinates. SelectorRoomPosition falls back the same way, so ray origin and direction
    // stay in one space.
    const QV::VRWorldTransform* world = core.GetVRWorldTransform();
    return (world ? world->GetMatrix() : glm::mat4(1.0f)) * controller->GetTransform();
}

glm::vec3 SelectorUnit(const glm::vec3& v)
{
    // A zero, infinite or NaN length cannot be divided by, so such input yields the fixed
    // direction -Z and the raycast still receives a finite unit vector. NaN is caught by the first
    // test, since comparing it with 0 is false.
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f, 0.0f, -1.0f);
}

} // namespace

MeshSelectorToolLogic::MeshSelectorToolLogic(Tool* owner) : ToolComponent(owner)
{
    // These values last only until LoadParameters, which switches both off.
    m_opacityDial.inertia = true;
    m_opacityDial.wrap = true;
}

// The callback was built from the owning tool, so it is dropped before the members are destroyed.
MeshSelectorToolLogic::~MeshSelectorToolLogic() { m_opacityDial.itemChanged = nullptr; }

ToolServices* MeshSelectorToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

// The hand index under which the mesh managers keep the hovered mesh: 0 for the primary tool, 1
// for the other one and also when there is no owner. Picking and selecting must both use it, or a
// press would read the other hand's hover.
int32_t MeshSelectorToolLogic::Hand() const { return GetOwner() && GetOwner()->IsPrimary() ? 0 : 1; }

MeshMover* MeshSelectorToolLogic::Mover() const
{
    MeshMover* mover = GetOwner() ? GetOwner()->GetComponent<MeshMover>() : nullptr;
    if (!mover)
    {
        // The flag is static and so shared by all instances: the message appears once per run,
        // although Mover is called on every button release.
        static bool s_reported = false;
        if (!s_reported)
            Print(1, "The mesh selector's tool has no mesh mover: meshes cannot be moved with it\n");
        s_reported = true;
    }
    return mover;
}

std::string MeshSelectorToolLogic::SelectionLabelText(const std::string& name, const std::vector<std::string>& tags)
{
    // Only the tags added here act as markup, because the name and each tag are escaped first.
    // Name "A" with tags "x" and "y" gives "<b>A</b><n>x<n>y"; with no tags only the bold name
    // remains.
    std::string text = "<b>" + QV::EscapeMarkup(name) + "</b>";
    for (const std::string& tag : tags)
        text += "<n>" + QV::EscapeMarkup(tag);
    return text;
}

float MeshSelectorToolLogic::OpacityOfDialItem(int32_t item)
{
    // Item 0 gives 0.05 and becomes 0, item 9 gives 0.5, item 18 gives 0.95 and becomes 1, and
    // item 19 gives 1 directly. Both ends of the dial thus reach full transparency and full
    // opacity. The exact comparisons hold because 1 * 0.05f and 19 * 0.05f round to the same
    // floats as the literals; changing the step or the order of the arithmetic can break them.
    const float t = float(item + 1) * 0.05f;
    if (t == 0.95f)
        return 1.0f;
    if (t == 0.05f)
        return 0.0f;
    // Items outside the dial are limited too: -1 gives 0, and 25 would give 1.3 and becomes 1.
    return std::clamp(t, 0.0f, 1.0f);
}

// [SECTION] Set-up

void MeshSelectorToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_labelBackground = textures.GetTexture("citationBackground.pvr", false);
    m_resetIcon = textures.GetTexture("Transformation_ResetMesh.pvr", true);
    m_hideIcon = textures.GetTexture("hide.pvr", true);
    m_clearIcon = textures.GetTexture("Decorator_ArrowX.pvr", true);
    m_maskIcon = textures.GetTexture("mask.pvr", true);
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        // The four callbacks capture this, so they may run only while this component is alive. The
        // icons are also held as members.
        radial->SetButtonIcon(RadialLeft, m_resetIcon);
        radial->SetButtonCallback(RadialLeft, RadialActivate, [this] { ResetOpacities(); });
        radial->SetButtonLabel(RadialLeft, "Reset Opacities");
        radial->SetButtonIcon(RadialUp, m_hideIcon);
        radial->SetButtonCallback(RadialUp, RadialActivate, [this] { HideSelection(); });
        radial->SetButtonLabel(RadialUp, "Hide Selection");
        radial->SetButtonIcon(RadialRight, m_clearIcon);
        radial->SetButtonCallback(RadialRight, RadialActivate, [this] { ClearSelection(); });
        radial->SetButtonLabel(RadialRight, "Clear Selection");
        radial->SetButtonIcon(RadialDown, m_maskIcon);
        radial->SetButtonCallback(RadialDown, RadialActivate, [this] { CreateMask(); });
        radial->SetButtonLabel(RadialDown, "Create Mask");
    }
    // The item count has to agree with OpacityOfDialItem: 20 items of 0.05 each end exactly at 1.
    m_opacityDial.itemCount = k_dialItems;
    m_opacityDial.inertia = false;
    m_opacityDial.wrap = false;
    m_opacityDial.velocity = 0.0f;
    m_opacityDial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
    m_dialItem = 0;
    m_previousDialItem = 0;
}

bool MeshSelectorToolLogic::IsUnavailable() const
{
    const VoxelProject* project = GetCurrentProject();
    if (!project)
        return false;
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    const MeshManager* manager = project->GetMeshManager();
    // A manager that is still loading keeps the tool available although its set is empty so far.
    return !(set && set->HasMeshes()) && !(manager && manager->IsLoading());
}

// [SECTION] Input

bool MeshSelectorToolLogic::OnPress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    // Every button gives a pulse once there is a core and a current project, but only the trigger
    // goes on to change the selection and is reported as handled.
    const ToolServices* core = GetCore();
    if (!core || !GetCurrentProject())
        return false;
    if (controller)
        controller->SetAxisPulse(k_selectorPulse, 0);
    if (button != Button::Trigger)
        return false;
    // The current project comes first, then the attached one if there is one. Each compares its
    // own hovered mesh with its own selection, so one press can select in one project and clear
    // the selection in the other.
    UpdateSelectionLabel(false, false);
    if (core->GetAttachedProject())
        UpdateSelectionLabel(true, false);
    return true;
}

bool MeshSelectorToolLogic::OnUnpress(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button)
{
    // The button is not looked at: releasing any of them ends a move and restarts the hold time,
    // so the next grab needs a full hold again.
    if (MeshMover* mover = Mover())
        mover->Release(controller);
    m_triggerHoldTime = 0.0f;
    return false;
}

bool MeshSelectorToolLogic::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    m_opacityDial.thumbActive = true;
    if (controller && !controller->GetAxes().empty())
    {
        const glm::vec2 thumb = controller->GetAxes()[0];
        // Normalizing a vector of zero length would divide by zero, so a thumb resting at the
        // centre keeps the previous direction.
        if (glm::length(thumb) > 0.001f)
            m_opacityDial.lastDirection = glm::normalize(thumb);
    }
    // Both items go back to 0 together, so a touch does not by itself leave a difference between
    // them.
    m_dialItem = 0;
    m_previousDialItem = 0;
    return true;
}

bool MeshSelectorToolLogic::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    m_opacityDial.thumbActive = false;
    m_dialItem = 0;
    m_previousDialItem = 0;
    return true;
}

// [SECTION] Frame

void MeshSelectorToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    VoxelProject* current = GetCurrentProject();
    // Done before the early return below, so that the indicator is also switched off when the
    // current project goes away.
    if (DefaultToolScene* scene = GetOwner() ? GetOwner()->GetScene() : nullptr)
    {
        ROIManager* roi = current ? current->GetROIManager() : nullptr;
        scene->SetIndicatorVisible(roi && roi->GetHasRunningTasks());
    }
    if (!core || !current)
        return;
    // The owner needs no check here, since GetCore returns null without one and that case has
    // already returned.
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    VoxelProject* attached = core->GetAttachedProject();
    MeshManager* mc = current->GetMeshManager();
    MeshManager* ma = attached ? attached->GetMeshManager() : mc;

    if (controller)
    {
        const glm::vec3 p = SelectorRoomPosition(*core, controller);
        // The third column of the pose is the controller's Z axis; the ray runs along its
        // negative. Normalizing removes any scale the world matrix carries.
        const glm::vec3 d = SelectorUnit(-glm::vec3(SelectorRoomPose(*core, controller)[2]));
        const MenuStateMachine* menus = core->GetMenuStateMachine();
        VirtualDisplay* display = core->GetVirtualDisplay();
        // While the laser hits the open menu no picking takes place, so the hovered mesh keeps its
        // last value instead of being cleared.
        const bool onMenu = menus && menus->IsMenuOpen() && display &&
                            display->GetIntersection(controller, true).distance > 0.0f;
        if (!onMenu)
        {
            const KeyFrameManager* frames = core->GetKeyFrameManager();
            const bool capturing = frames && (frames->GetIsCapturing() || frames->GetIsCapturingPreview());
            LinePointerComponent* laser = GetLinePointer();
            auto pick = [&](VoxelProject& project, MeshManager* manager, bool drawLaser)
            {
                const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
                // Without a mesh set the distance stays at the largest float and the mesh stays
                // null: the laser is then cut to k_maxLaserLength and this hand's hover is
                // cleared.
                float distance = std::numeric_limits<float>::max();
                std::shared_ptr<SurfaceMesh> mesh;
                if (set)
                    std::tie(distance, mesh) = set->Raycast(p, d);
                if (drawLaser && laser)
                    laser->DrawRay(controller, std::min(distance, k_maxLaserLength), k_laserWidth,
                                   k_selectorLaserColour, true);
                if (manager)
                    manager->SetHandMesh(mesh, Hand());
            };
            // A running capture or preview suppresses the drawing of this ray only; the raycast
            // and the hover update still happen.
            pick(*current, mc, !capturing);
            if (attached)
                pick(*attached, ma, true);
        }
    }

    const LearningModuleState* learning = core->GetLearningModuleState();
    const bool lesson = learning && learning->IsRunning();
    // The label stays hidden while a learning module runs, but the selection itself is kept.
    if (mc && mc->GetSelectedMesh() && !lesson)
        DrawSelectionLabel(false);
    if (attached && ma && ma->GetSelectedMesh() && !lesson)
        DrawSelectionLabel(true);

    // The dial has to be advanced before its item is read, otherwise the comparison below would
    // lag a frame behind.
    TouchpadDial::Update(m_opacityDial, controller, dt);
    m_previousDialItem = m_dialItem;
    m_dialItem = m_opacityDial.currentItem;
    // A changed item alone is not enough: OnTouch and OnUntouch set m_dialItem to 0, so the next
    // frame can differ from the dial's current item without a turn. Requiring moved as well keeps
    // such a reset from writing an opacity.
    if (m_dialItem != m_previousDialItem && m_opacityDial.moved)
    {
        const float t = OpacityOfDialItem(m_dialItem);
        auto setOpacity = [t](VoxelProject& project, MeshManager* manager)
        {
            const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
            const std::shared_ptr<MeshSet> set = project.GetMeshSetPtr();
            if (!mesh)
                return;
            // The value goes to the mesh and, under the mesh's name, to its set, so that the two
            // agree. HideSelection writes the same pair.
            mesh->SetOpacity(t);
            if (set)
                set->SetMeshOpacity(mesh->GetName(), t);
        };
        setOpacity(*current, mc);
        if (attached)
            setOpacity(*attached, ma);
    }

    const bool anySelected = (mc && mc->GetSelectedMesh()) || (attached && ma && ma->GetSelectedMesh());
    if (anySelected && SelectorTriggerDown(controller))
    {
        const float h = m_triggerHoldTime;
        const float n = h + dt;
        // The grab fires on the one frame that crosses the threshold. With 0.19 s stored and a
        // frame of 0.02 s the sum is 0.21, so the mover grabs and 0.21 is stored; from then on
        // neither branch applies until OnUnpress sets the time back to 0. Without a selection or
        // with the trigger up, the time is left as it is.
        if (h < k_grabHoldSeconds && n >= k_grabHoldSeconds)
        {
            if (MeshMover* mover = Mover())
                mover->Grab(controller);
            m_triggerHoldTime = n;
        }
        else if (h < k_grabHoldSeconds)
            m_triggerHoldTime = n;
    }
}

// [SECTION] Label

namespace
{
// Maps the attached flag of the label methods to a project. The result may be null, for instance
// when nothing is attached, and callers have to check it.
VoxelProject* SelectorLabelProject(const ToolServices* core, bool attached)
{
    if (!core)
        return nullptr;
    return attached ? core->GetAttachedProject() : BaseProject::ToVoxelProject(core->GetProject());
}
} // namespace

void MeshSelectorToolLogic::UpdateSelectionLabel(bool attached, bool fromSelection)
{
    ToolServices* core = GetCore();
    VoxelProject* project = SelectorLabelProject(core, attached);
    MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    if (!manager)
        return;
    const std::shared_ptr<SurfaceMesh> selected = manager->GetSelectedMesh();
    // Re-reading never changes the selection, so with nothing selected there is no label to
    // rebuild.
    if (fromSelection && !selected)
        return;
    std::shared_ptr<SurfaceMesh> target = selected;
    if (!fromSelection)
    {
        const std::shared_ptr<SurfaceMesh> hovered = manager->GetHandMesh(Hand());
        // Covers two cases: the hovered mesh is already selected, or there is neither a hover nor
        // a selection. In both the label texture stays as it is.
        if (hovered == selected)
            return;
        if (!hovered)
        {
            // The old label texture may stay in the manager, because Update and DrawForPeer draw a
            // label only while a mesh is selected.
            manager->SetSelectedMesh(nullptr);
            return;
        }
        target = hovered;
        manager->SetSelectedMesh(target);
    }
    // Another user's hand re-reads the selection every frame: it is not sent to the room again.

    const std::string text = SelectionLabelText(target->GetName(), manager->GetStoredMeshTags(target));
    // The selection has already been stored at this point, so a missing text engine or label
    // factory costs only the label.
    TextEngine* engine = TextEngine::GetInstance();
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (!engine || !labels)
        return;
    engine->SetDPI(72, 72);
    const int style = engine->GetStyleIndex("Large");
    // The margin is added to both axes before the size is stored: text measured as 200 x 40 gives
    // a label of 250 x 90, and DrawSelectionLabel scales its rectangles from those numbers.
    glm::ivec2 size = engine->MeasureText(text, style) + glm::ivec2(k_labelMargin);
    manager->SetLabelSize(size.x, size.y);
    manager->SetLabelTexture(labels->GetLabelTexture(text, k_selectorLabelText, k_selectorLabelClear, style, &size, true));
}

void MeshSelectorToolLogic::DrawSelectionLabel(bool attached)
{
    const ToolServices* core = GetCore();
    const VoxelProject* project = SelectorLabelProject(core, attached);
    const MeshManager* manager = project ? project->GetMeshManager() : nullptr;
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const QV::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!manager || !renderer || !controller || !manager->GetLabelTexture())
        return;
    const auto [w, h] = manager->GetLabelSize();
    const glm::vec3 c = SelectorRoomPosition(*core, controller);
    const glm::mat4 pose = SelectorRoomPose(*core, controller);
    const glm::vec3 x(pose[0]), y(pose[1]), z(pose[2]);
    // The offset of the label's centre along the controller's X axis. The half width is part of
    // it, so the near edge of the text stays 0.075 away however long the text is: a width of 250
    // gives a centre at 0.1125 and a text rectangle from 0.075 to 0.15.
    const float f = float(w) * k_labelPixel + k_selectorLabelSide;

    const glm::vec3 b = c + f * x + k_selectorLabelBack * z;
    const float a = float(w + k_selectorBackgroundExtra) * k_labelPixel;
    const float bb = float(h + k_selectorBackgroundExtra) * k_labelPixel;
    // Three corners describe the rectangle; a and bb are half extents, so one label pixel covers
    // twice k_labelPixel. The background is ten pixels larger in each direction and thus shows as
    // a rim around the text.
    for (const glm::vec3& corner : {b + a * x - bb * z, b + a * x + bb * z, b - a * x - bb * z})
        renderer->AddVertex(corner, k_selectorVertexSize, 0, 0, 0, 0);
    renderer->SetLabelTexture(m_labelBackground, w + k_selectorBackgroundExtra, h + k_selectorBackgroundExtra, w / 2,
                              h / 2);
    renderer->EndPlanes();

    // The text has the same centre as the background but is lifted slightly along Y, so that the
    // two rectangles do not lie in one plane.
    const glm::vec3 t = c + f * x + k_selectorLabelLift * y + k_selectorLabelBack * z;
    const float a2 = float(w) * k_labelPixel;
    const float b2 = float(h) * k_labelPixel;
    for (const glm::vec3& corner : {t + a2 * x - b2 * z, t + a2 * x + b2 * z, t - a2 * x - b2 * z})
        renderer->AddVertex(corner, k_selectorVertexSize, 0, 0, 0, 0);
    renderer->SetLabelTexture(manager->GetLabelTexture(), w, h, w / 2, h / 2);
    renderer->EndPlanes();
}

void MeshSelectorToolLogic::DrawForPeer(const StateSync::WorldState&, int)
{
    const ToolServices* core = GetCore();
    if (!core)
        return;
    for (const bool attached : {false, true})
    {
        const VoxelProject* project = SelectorLabelProject(core, attached);
        if (!SelectorSelected(project))
            continue;
        // The re-read comes first, because it stores the texture and size that the drawing then
        // uses.
        UpdateSelectionLabel(attached, true);
        DrawSelectionLabel(attached);
    }
}

// [SECTION] Radial actions

void MeshSelectorToolLogic::ResetOpacities()
{
    // Works on the current project's set only, through the same RefreshOpacities call the tool
    // menu makes after changing tag or global opacities.
    if (VoxelProject* current = GetCurrentProject())
        if (const std::shared_ptr<MeshSet> set = current->GetMeshSetPtr())
            set->RefreshOpacities();
}

void MeshSelectorToolLogic::HideSelection()
{
    const ToolServices* core = GetCore();
    VoxelProject* current = GetCurrentProject();
    if (!current)
        return;
    // The attached project may be null; the loop then passes over that entry. Each project hides
    // its own selected mesh, independently of the other.
    for (VoxelProject* project : {current, core->GetAttachedProject()})
    {
        MeshManager* manager = project ? project->GetMeshManager() : nullptr;
        const std::shared_ptr<SurfaceMesh> mesh = manager ? manager->GetSelectedMesh() : nullptr;
        if (!mesh)
            continue;
        mesh->SetOpacity(0.0f);
        if (const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr())
            set->SetMeshOpacity(mesh->GetName(), 0.0f);
        // Deselecting comes last. The local shared pointer keeps the mesh valid until then,
        // whatever the manager does with its own reference.
        manager->SetSelectedMesh(nullptr);
    }
}

void MeshSelectorToolLogic::ClearSelection()
{
    const ToolServices* core = GetCore();
    VoxelProject* current = GetCurrentProject();
    if (!current)
        return;
    for (VoxelProject* project : {current, core->GetAttachedProject()})
        if (MeshManager* manager = project ? project->GetMeshManager() : nullptr)
            if (manager->GetSelectedMesh())
                manager->SetSelectedMesh(nullptr);
}

void MeshSelectorToolLogic::CreateMask()
{
    VoxelProject* project = GetCurrentProject();
    const std::shared_ptr<SurfaceMesh> mesh = SelectorSelected(project);
    const std::shared_ptr<MeshSet> set = project ? project->GetMeshSetPtr() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (!mesh || !set || !transformation || !roi)
        return;
    const std::map<std::string, std::pair<glm::vec3, glm::vec3>> boxes = set->GetMeshBoxes();
    const auto entry = boxes.find(mesh->GetName());
    // A mesh without an entry gets a box of two zero points, so all eight corners below fall on
    // one point.
    const std::pair<glm::vec3, glm::vec3> box =
        entry != boxes.end() ? entry->second : std::pair<glm::vec3, glm::vec3>{glm::vec3(0.0f), glm::vec3(0.0f)};
    const auto [volumeLow, volumeHigh] = transformation->GetBoundingBox();
    // Takes mesh coordinates into the space of the volume's bounding box: the project matrix is
    // applied first, then the set's transform.
    const glm::mat4 m = set->GetTransform() * set->GetProjectMatrix();
    glm::vec3 lo(1e12f), hi(-1e24f);
    // The three bits of the index choose the low or high side per axis; corner 5 (binary 101) is
    // high x, low y, high z. All eight are needed because a rotation can make any of them the new
    // extreme.
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 at((corner & 1) ? box.second.x : box.first.x, (corner & 2) ? box.second.y : box.first.y,
                           (corner & 4) ? box.second.z : box.first.z);
        const glm::vec3 moved(m * glm::vec4(at, 1.0f));
        lo = glm::min(lo, moved);
        hi = glm::max(hi, moved);
    }
    // Both ends are limited to the volume. With a volume from 0 to 100, a box from -20 to 40
    // becomes 0 to 40, and one from 120 to 150 collapses to 100 at both ends.
    lo = glm::min(glm::max(lo, volumeLow), volumeHigh);
    hi = glm::min(glm::max(hi, volumeLow), volumeHigh);
    // The project hands out a weak reference; the lock keeps the renderer alive for this call and
    // gives null if it no longer exists.
    const std::shared_ptr<DenseVoxelRenderer> renderer = project->GetDVR().lock();
    if (!renderer)
        return;
    // The mask task fills a working volume of at least four voxels per axis; a renderer without a size of its
    // own gets one voxel per object unit of the region. The matrix must use the size the task will use.
    glm::ivec3 n = renderer->GetMaskedVolumeSize();
    if (glm::any(glm::lessThanEqual(n, glm::ivec3(0))))
    {
        // A region of 40.2 x 10 x 0 gives 41 x 10 x 1 voxels here, and the lower limit of four
        // then makes it 41 x 10 x 4. The size is read back after being set, so that the value used
        // is the one the renderer holds.
        n = glm::max(glm::ivec3(glm::ceil(hi - lo)), glm::ivec3(1));
        renderer->SetMaskedVolumeSize(n);
        n = renderer->GetMaskedVolumeSize();
    }
    n = glm::max(n, glm::ivec3(4));
    // The size of one voxel per axis: a region from 0 to 40 with 80 voxels gives 0.5. The matrix k
    // then takes voxel index 10 to 5, index 0 to lo and index n to hi.
    const glm::vec3 s = (hi - lo) / glm::vec3(n);
    const glm::mat4 k = glm::scale(glm::translate(glm::mat4(1.0f), lo), s);
    // The combined matrix leads from voxel indices through object space back to the mesh's own
    // coordinates, the space its boxes were given in before m was applied.
    roi->MeshToMask({lo, hi}, {volumeLow, volumeHigh}, glm::inverse(m) * k, renderer, mesh->GetCollisionMesh());
}
