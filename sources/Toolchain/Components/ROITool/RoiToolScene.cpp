/*
 * Keeps one hand's status screen and brush dial in step with the project's ROIManager. Touch
 * events only record whether and where the thumb rests; Update reads the dial once a frame and
 * passes a brush size to the RoiToolLogic of the same tool. Refresh marks the screen as stale and
 * stores whether the mask is wanted, and DrawTablet later reads the mask's name, colour and volume
 * from the project. The project and its manager are looked up again on each use, because either
 * may be missing.
 */
#include "Toolchain/Components/ROITool/RoiToolScene.h"

#include <cstdio>

#include "Toolchain/ToolServices.h"
#include "Annotations/ROIManager/ROIManager.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "Scene/Projects/VoxelProject.h"
#include "Framework/ColorPalette.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/ROITool/RoiToolLogic.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// A missing project or manager counts as not locked, so callers need no null check of their own.
bool LockedRoi(const VoxelProject* project)
{
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    return roi && roi->GetLocked();
}
} // namespace

RoiToolScene::RoiToolScene(Tool* owner) : DefaultToolScene(owner) {}

void RoiToolScene::LoadParameters(const pugi::xml_node& node)
{
    DefaultToolScene::LoadParameters(node);
    // Starting from a fresh TouchpadDial drops the thumb and motion state of an earlier load. The
    // last item, 15, is the smallest brush: Update turns it into 16 - 15 = 1 step, and item 0 into
    // 16 steps.
    m_brushDial = TouchpadDial();
    m_brushDial.itemCount = k_dialItems;
    m_brushDial.inertia = false;
    m_brushDial.wrap = false;
    m_brushDial.value = k_dialStartAngle;
    m_brushDial.velocity = 0.0f;
    m_brushDial.currentItem = k_dialItems - 1;
    m_brushDial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
    m_tablet.Setup();
}

void RoiToolScene::Init(bool primary)
{
    DefaultToolScene::Init(primary);
    m_tablet.FindNodes(GetControllerModel().get(), false);
}

void RoiToolScene::Draw(QV::Model& model, QV::Camera* camera)
{
    DefaultToolScene::Draw(model, camera);
    m_tablet.Draw(camera);
}

bool RoiToolScene::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                           QV::VR::IController::Button button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    if (button != QV::VR::IController::Touchpad || !controller || !LockedRoi(GetCurrentProject()))
        return false;
    m_brushDial.thumbActive = true;
    const std::vector<glm::vec2>& axes = controller->GetAxes();
    glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
    // A thumb at the centre has no direction, and normalizing a zero vector would divide by zero,
    // so it stays as it is. A thumb at (0.3, 0.4) becomes (0.6, 0.8).
    if (glm::length(thumb) > 0.001f)
        thumb = glm::normalize(thumb);
    m_brushDial.lastDirection = thumb;
    return true;
}

bool RoiToolScene::OnUntouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr other,
                             QV::VR::IController::Button button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    if (button != QV::VR::IController::Touchpad)
        return false;
    // Cleared without asking for a locked region, unlike OnTouch, so a region unlocked under a
    // resting thumb does not leave the dial active.
    m_brushDial.thumbActive = false;
    return true;
}

void RoiToolScene::Refresh(bool showMask, bool propagate)
{
    m_tabletDirty = true;
    m_showMask = showMask;
    // The nested call passes false and ends here, which keeps the two hands from refreshing each
    // other without end.
    if (!propagate || !GetOwner())
        return;
    const std::shared_ptr<Toolchain> chain = GetOwner()->GetOwner();
    const DefaultToolDevices* devices = GetDevices();
    if (!chain || !devices)
        return;
    const QV::VR::IControllerPtr own = GetOwner()->GetController();
    const QV::VR::IControllerPtr other =
        devices->GetPrimaryController() == own ? devices->GetSecondaryController() : devices->GetPrimaryController();
    const std::shared_ptr<Tool> tool = other ? chain->GetActiveTool(other) : nullptr;
    // The other hand is refreshed only when its active tool is a region tool as well, recognised
    // by its RoiToolLogic.
    if (!tool || !tool->GetComponent<RoiToolLogic>())
        return;
    if (RoiToolScene* scene = tool->GetComponent<RoiToolScene>(); scene && scene != this)
        scene->Refresh(showMask, false);
}

std::string RoiToolScene::MaskLine(const std::string& hex, const std::string& name)
{
    return "<c#" + hex + ">" + "\u25A0" + "</c>" + "  <b>" + name + "</b>";
}

std::string RoiToolScene::VolumeLine(float volume)
{
    // The largest float prints 39 digits before the point, so sign, decimal and terminator still
    // fit in 64 bytes.
    char value[64];
    std::snprintf(value, sizeof value, "%1.1f", double(volume));
    return std::string(TabletScreen::k_greyTag) + value + "</c>";
}

std::string RoiToolScene::UnitLine(const std::string& unit)
{
    return std::string(TabletScreen::k_greyTag) + (unit.empty() || unit == "??" ? "units" : unit) + "</c>";
}

void RoiToolScene::DrawTablet()
{
    // BeginText and EndText run even when no line is drawn between them; that is how the screen
    // becomes empty.
    m_tablet.BeginText();
    VoxelProject* project = GetCurrentProject();
    const ROIManager* roi = project ? project->GetROIManager() : nullptr;
    if (roi && roi->GetLocked() && m_showMask)
    {
        const uint16_t id = roi->GetMaskID();
        std::string hex = roi->GetMaskColorHexStringByID(id);
        // A mask without a colour of its own takes one of 24 palette entries by its id: 1 to 24
        // map to themselves and 25 starts again at 1.
        if (hex.empty())
            hex = GetHexString(((int(id) - 1) % 24) + 1);
        const OctreeDriver* octree = project->GetOctree();
        const glm::ivec4 white = TabletScreen::k_white;
        m_tablet.DrawLine(MaskLine(hex, roi->GetMaskNameByID(id)), "Regular", 15, 35, white);
        m_tablet.DrawLine(VolumeLine(octree ? octree->GetMaskedVolumeByID(id) : 0.0f), "Small", 15, 55, white, 8);
        // The exponent stands 5 units higher than the unit text, so the two read as the unit
        // cubed.
        m_tablet.DrawLine(std::string(TabletScreen::k_greyTag) + "3</c>", "Small", 135, 50, white, 16);
        m_tablet.DrawLine(UnitLine(project->GetProjectUnit()), "Small", 130, 55, white, 16);
    }
    m_tablet.EndText();
    m_tabletDirty = false;
}

void RoiToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    VoxelProject* project = GetCurrentProject();
    if (!project)
    {
        m_tabletDirty = true;
        DrawTablet();
        return;
    }
    const ROIManager* roi = project->GetROIManager();
    // An unlocked region is redrawn every frame, which empties the screen without a Refresh. That
    // draw also clears the dirty flag, so locking alone does not bring the mask up: it takes a
    // Refresh with showMask set.
    if (m_tabletDirty || !roi || !roi->GetLocked())
        DrawTablet();
    const QV::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // A controller can only come from an owner, so past this check GetOwner() is not null.
    if (!controller || !roi || roi->GetMaskEditMode() != RoiToolLogic::k_paintMode)
        return;
    const std::vector<int32_t>& buttons = controller->GetButtons();
    // A pressed touchpad leaves the dial alone, so pressing does not also change the brush. The
    // size test covers controllers that report fewer than four buttons.
    if (buttons.size() > 3 && buttons[3] >= 2)
        return;
    // Cleared before the dial runs, so that the brush is set only for a turn made in this frame.
    m_brushDial.moved = false;
    TouchpadDial::Update(m_brushDial, controller, dt);
    if (m_brushDial.moved)
        if (RoiToolLogic* logic = GetOwner()->GetComponent<RoiToolLogic>())
            logic->SetBrushSteps(k_dialItems - m_brushDial.currentItem);
}
