/*
 * Turns controller events into strokes of the current project's DrawingManager. The event handlers
 * mostly set state: the trigger raises a flag, the grip switches the hand's colour to the eraser
 * and back, and a touch arms the size dial. Update then does the work in a fixed order: it
 * restores a colour left on the eraser, reads the dial, refreshes the radial menu, samples or
 * erases at the pointer tip, and draws the brush. The stroke in progress stays here, in project
 * space, until FinishStroke hands it over. Project and manager are looked up again at each use, so
 * no pointer to them is kept between frames.
 */
#include "Toolchain/Components/DrawingTool/DrawingToolLogic.h"

#include <cmath>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Toolchain/ToolServices.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "SceneObjects/ProjectLeaves/DeviceChoiceState.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Render/Texture/QVTextureManager.h"
#include "Framework/VRWorldTransform.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Tool.h"

namespace
{
using Button = QV::VR::IController::Button;
using Node = DrawingManager::DrawingNode;

// A mask, not a bit position: button words 2 and 3 both count as pressed, word 1 does not.
constexpr int32_t k_drawingPressedBit = 2;
// The cube brush's edge is w: a box of unit half-diagonal scaled by w / sqrt(3).
constexpr float k_cubeScale = 0.57735056f;

// The button's enum value is the index into the controller's words. A missing controller or a list
// too short for the button reads as 0, which callers take as not pressed.
int32_t DrawingButtonWord(const QV::VR::IControllerPtr& controller, Button button)
{
    if (!controller)
        return 0;
    const std::vector<int32_t>& words = controller->GetButtons();
    return size_t(button) < words.size() ? words[size_t(button)] : 0;
}

// Room units per project unit. The result is always above zero because Update divides by it: a
// missing transformation, or a scale of zero or less, gives 1.
float DrawingProjectScale(const VoxelProject& project)
{
    const ITransformation* transformation = project.GetTransformation();
    const float scale = transformation ? transformation->GetScale() : 1.0f;
    return scale > 0.0f ? scale : 1.0f;
}
} // namespace

DrawingToolLogic::DrawingToolLogic(Tool* owner) : ToolComponent(owner) {}

DrawingToolLogic::~DrawingToolLogic() = default;

ToolServices* DrawingToolLogic::GetCore() const { return GetOwner() ? GetOwner()->GetCore() : nullptr; }

bool DrawingToolLogic::IsPrimaryHand() const { return GetOwner() && GetOwner()->IsPrimary(); }

// Null when there is no current project, so each caller tests the result before using it.
DrawingManager* DrawingToolLogic::Drawings() const
{
    VoxelProject* project = CurrentVoxelProject(GetCore());
    return project ? project->GetDrawingManager() : nullptr;
}

// True while the multiplayer client is connected or a narration is recording; either one is
// enough. It decides the layout of the left and right radial buttons and whether eraser positions
// are passed on. Since a narration alone can make it true, it does not imply that a client exists.
bool DrawingToolLogic::LiveMode() const
{
    const ToolServices* core = GetCore();
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    return (client && client->GetState() == MultiplayerClient::Connected) ||
           (narration && narration->GetState() == NarrationPlayer::Recording);
}

// The radial actions are built before the buttons that receive them. They capture this component
// and ask for the manager when they run, so they act on whichever project is current then and do
// nothing without one.
void DrawingToolLogic::LoadParameters(const pugi::xml_node&)
{
    QV::TextureManager& textures = QV::TextureManager::GetInstance();
    m_previousIcon = textures.GetTexture("previous_icon.pvr", true);
    m_nextIcon = textures.GetTexture("next_icon.pvr", true);
    m_clearIcon = textures.GetTexture("x.pvr", true);
    m_planeBrushIcon = textures.GetTexture("stopIcon.pvr", true);
    m_cubeBrushIcon = textures.GetTexture("singleVolume.pvr", true);

    // The hand is asked at each use: it is not yet known while the tool loads.
    m_undoAction = [this] {
        if (DrawingManager* drawings = Drawings())
            drawings->UndoStroke();
    };
    m_redoAction = [this] {
        if (DrawingManager* drawings = Drawings())
            drawings->RedoStroke();
    };
    m_clearAction = [this] {
        if (DrawingManager* drawings = Drawings())
            drawings->ClearStrokes(false);
    };
    // Toggles between brush 0 (card) and 1 (cube). Only the index changes here; Update notices the
    // difference from m_shownBrush and changes the icon.
    m_swapBrushAction = [this] {
        const bool primary = IsPrimaryHand();
        if (DrawingManager* drawings = Drawings())
            drawings->SetBrushIndex(primary, drawings->GetBrushIndex(primary) != 0 ? 0 : 1);
    };
    m_nextColorAction = [this] {
        const bool primary = IsPrimaryHand();
        if (DrawingManager* drawings = Drawings())
            drawings->StepColorIndex(drawings->GetColorIndex(primary) + 1, primary);
    };
    // Stepping backwards never reaches the eraser.
    m_previousColorAction = [this] {
        const bool primary = IsPrimaryHand();
        if (DrawingManager* drawings = Drawings())
        {
            // Index 0 wraps to the colour just before the eraser's and any other index goes down
            // by one, so 3 becomes 2.
            const int index = drawings->GetColorIndex(primary);
            drawings->StepColorIndex(index == 0 ? DrawingManager::k_eraserColour - 1 : index - 1, primary);
        }
    };
    // Up and down do the same in both layouts; left and right depend on the live state and are set
    // by SetRadialButtons.
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr)
    {
        radial->SetButtonIcon(RadialUp, m_planeBrushIcon);
        radial->SetButtonCallback(RadialUp, RadialActivate, m_swapBrushAction);
        radial->SetButtonLabel(RadialUp, "Swap Brush");
        radial->SetButtonIcon(RadialDown, m_clearIcon);
        radial->SetButtonCallback(RadialDown, RadialActivate, m_clearAction);
        radial->SetButtonLabel(RadialDown, "Clear");
    }
    // -1 matches neither 0 nor 1, so the first complete Update sets the buttons again, even if the
    // live state is still false.
    m_radialLive = -1;
    SetRadialButtons(false);

    // The assignment resets the whole dial, so the settings and the callback have to follow it.
    m_sizeDial = TouchpadDial();
    m_sizeDial.itemCount = k_sizeItems;
    m_sizeDial.wrap = true;
    m_sizeDial.inertia = false;
    m_sizeDial.velocity = 0.0f;
    m_sizeDial.itemChanged = DefaultToolScene::ResetSwipeOnTurn(GetOwner());
    m_dialIndex = m_previousDialIndex = 0;
}

// Left and right get previous and next colour when live, undo and redo otherwise. The icons are
// the same arrows in both layouts, so only label and action tell them apart.
void DrawingToolLogic::SetRadialButtons(bool live)
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr;
    if (!radial)
        return;
    radial->SetButtonIcon(RadialLeft, m_previousIcon);
    radial->SetButtonCallback(RadialLeft, RadialActivate, live ? m_previousColorAction : m_undoAction);
    radial->SetButtonLabel(RadialLeft, live ? "Prev Color" : "Undo");
    radial->SetButtonIcon(RadialRight, m_nextIcon);
    radial->SetButtonCallback(RadialRight, RadialActivate, live ? m_nextColorAction : m_redoAction);
    radial->SetButtonLabel(RadialRight, live ? "Next Color" : "Redo");
    // The other two again as well: the radial menu may have loaded after this component and emptied them.
    radial->SetButtonCallback(RadialUp, RadialActivate, m_swapBrushAction);
    radial->SetButtonLabel(RadialUp, "Swap Brush");
    radial->SetButtonCallback(RadialDown, RadialActivate, m_clearAction);
    radial->SetButtonLabel(RadialDown, "Clear");
    radial->SetButtonIcon(RadialDown, m_clearIcon);
}

// [SECTION] Input

bool DrawingToolLogic::OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    const bool primary = IsPrimaryHand();
    switch (button)
    {
    case Button::Trigger:
        // Only the flag is set here; nodes are taken in Update, where the tip's movement since the
        // last sample is known.
        m_isDrawing = true;
        return true;
    case Button::Grip:
        // The current colour is saved before the eraser replaces it; in the other order the
        // release would have only the eraser to return to.
        if (DrawingManager* drawings = Drawings())
        {
            drawings->SetPreviousColorIndex(primary, drawings->GetColorIndex(primary));
            drawings->SetColorIndex(primary, DrawingManager::k_eraserColour);
        }
        return true;
    default:
        return false;
    }
}

bool DrawingToolLogic::OnUnpress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    const bool primary = IsPrimaryHand();
    DrawingManager* drawings = Drawings();
    switch (button)
    {
    case Button::Trigger:
        // With the eraser active the stroke is not stored here. A stroke that the grip interrupted
        // stays in m_currentStroke, and the check at the end of Update stores it once the pen
        // colour is back and the trigger is up.
        if (drawings && drawings->GetColorIndex(primary) != DrawingManager::k_eraserColour && !m_currentStroke.empty())
            FinishStroke();
        m_isDrawing = false;
        return true;
    case Button::Grip:
        if (drawings)
            drawings->SetColorIndex(primary, drawings->GetPreviousColorIndex(primary));
        return true;
    default:
        return false;
    }
}

bool DrawingToolLogic::OnTouch(QV::VR::IControllerPtr controller, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    m_sizeDial.thumbActive = true;
    const std::vector<glm::vec2>& axes = controller ? controller->GetAxes() : std::vector<glm::vec2>();
    // The touch point is reduced to a direction, so (0.3, 0.4) becomes (0.6, 0.8). Points within
    // 0.001 of the centre are left as they are, because normalizing a zero vector would divide by
    // zero.
    glm::vec2 thumb = axes.empty() ? glm::vec2(0.0f) : axes.front();
    if (glm::length(thumb) > 0.001f)
        thumb = glm::normalize(thumb);
    m_sizeDial.lastDirection = thumb;
    // Both indices go back to 0, so the next Update compares the dial's item with 0: a touch that
    // finds the dial on another item sets the size for that item at once.
    m_dialIndex = m_previousDialIndex = 0;
    return true;
}

bool DrawingToolLogic::OnUntouch(QV::VR::IControllerPtr, QV::VR::IControllerPtr, Button button)
{
    if (button != Button::Touchpad)
        return false;
    // With the thumb off, a change of item no longer alters the brush size, which keeps its last
    // value.
    m_sizeDial.thumbActive = false;
    m_dialIndex = m_previousDialIndex = 0;
    return true;
}

void DrawingToolLogic::FinishStroke()
{
    if (DrawingManager* drawings = Drawings())
        drawings->AddStroke(m_currentStroke);
    m_currentStroke.clear();
    // Numbers run from 0 to 65534: after stroke 65534 the increment gives 65535, the eraser's id,
    // and the count returns to 0.
    ++m_strokeNumber;
    // The eraser's marker: a pen stroke never carries it.
    if (m_strokeNumber == k_eraserStroke)
        m_strokeNumber = 0;
}

// [SECTION] Per frame

void DrawingToolLogic::Update(float dt)
{
    ToolServices* core = GetCore();
    VoxelProject* project = CurrentVoxelProject(core);
    DrawingManager* drawings = project ? project->GetDrawingManager() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // Without a project nothing below runs, the dial and the radial menu included; a stroke in
    // progress is kept as it is.
    if (!drawings || !transformation)
        return;
    const bool primary = IsPrimaryHand();
    const QV::VR::IControllerPtr controller = GetOwner()->GetController();

    // A grip release that never arrived gives the pen back.
    if (!(DrawingButtonWord(controller, Button::Grip) & k_drawingPressedBit) &&
        drawings->GetColorIndex(primary) == DrawingManager::k_eraserColour)
        drawings->SetColorIndex(primary, drawings->GetPreviousColorIndex(primary));

    // The dial is advanced before its item is read, and the old index is saved before it is
    // overwritten; otherwise no change would show. Item 3 gives (3 + 1) * 0.005 = 0.02. Without a
    // change the size stays, so the starting size holds until the dial is used.
    TouchpadDial::Update(m_sizeDial, controller, dt);
    m_previousDialIndex = m_dialIndex;
    m_dialIndex = m_sizeDial.currentItem;
    if (m_dialIndex != m_previousDialIndex && m_sizeDial.thumbActive)
        m_brushSize = float(m_dialIndex + 1) * k_sizeStep;

    const glm::vec3 tip = GetPointerTip(controller);
    const QV::VRWorldTransform* world = core->GetVRWorldTransform();
    glm::mat4 controllerPose = controller ? controller->GetTransform() : glm::mat4(1.0f);
    // The position is added to the translation column with a w of 0, so the matrix's last element
    // is unchanged.
    if (controller)
        controllerPose[3] += glm::vec4(controller->GetPosition(), 0.0f);
    // The world transform takes the controller pose into the room, and the project's inverse takes
    // it on into project space. The third column of projectPose serves as the normal of stored
    // nodes.
    const glm::mat4 roomPose = (world ? world->GetMatrix() : glm::mat4(1.0f)) * controllerPose;
    const glm::mat4 projectPose = transformation->GetCorrectedITransform() * roomPose;

    const bool live = LiveMode();
    if (int(live) != m_radialLive)
    {
        m_radialLive = int(live);
        SetRadialButtons(live);
    }
    const int brush = drawings->GetBrushIndex(primary);
    if (brush != m_shownBrush)
    {
        m_shownBrush = brush;
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenu())
        {
            radial->SetButtonIcon(RadialUp, brush != 0 ? m_cubeBrushIcon : m_planeBrushIcon);
            radial->SetButtonCallback(RadialUp, RadialActivate, m_swapBrushAction);
            radial->SetButtonLabel(RadialUp, "Swap Brush");
        }
    }

    // The width in room units for this frame; m_brushSize itself is not halved. Dividing by the
    // project scale gives the stored width: 0.02 at scale 2 is stored as 0.01.
    const float w =
        m_brushSize * (DeviceChoice::StateOf(core) == DeviceChoice::k_spatialRealityDisplay ? 0.5f : 1.0f);
    const float scale = DrawingProjectScale(*project);
    MultiplayerClient* client = core->GetMultiplayerClient();
    const bool erasing = drawings->GetColorIndex(primary) == DrawingManager::k_eraserColour;

    if (m_isDrawing)
    {
        const glm::vec3 tipInProject = GetPointerTipInProject(controller);
        // Measured in the room, not in the project, so the spacing of samples under the hand does
        // not depend on the project's scale.
        const bool moved = glm::length(tip - m_lastSamplePosition) > k_sampleDistance;
        if (erasing)
        {
            // The scan runs on every update while the trigger is held, moved or not. Tip, nodes
            // and reach are all in project units, and the distance goes to a node's centre, so
            // neither the node's own width nor the line between two nodes counts.
            DrawingManager::DrawingStrokes& strokes = drawings->GetLocalStrokes();
            const float reach = w / scale;
            // After a removal the scan moves on: the stroke that took the freed place waits for the next update.
            for (size_t i = 0; i < strokes.size(); ++i)
            {
                bool hit = false;
                for (const Node& node : strokes[i])
                    hit = hit || glm::length(node.position - tipInProject) < reach;
                if (hit)
                    drawings->EraseStroke(int(i));
            }
            // Passing the eraser on is limited by movement, unlike the local scan. The node
            // carries the reach as its size and the reserved stroke id.
            if (live && moved)
            {
                Node eraser;
                eraser.position = tipInProject;
                eraser.normal = glm::vec3(projectPose[2]);
                eraser.color = glm::vec3(DrawingManager::Colors()[DrawingManager::k_eraserColour]);
                eraser.size = reach;
                eraser.strokeId = k_eraserStroke;
                eraser.command = DrawingManager::Erase;
                eraser.brushType = brush;
                if (client)
                    client->UpdateDrawingPoints(eraser);
                m_lastSamplePosition = tip;
            }
        }
        else
        {
            if (moved)
            {
                Node node;
                node.position = tipInProject;
                node.normal = glm::vec3(projectPose[2]);
                node.color = glm::vec3(drawings->GetColor(primary));
                node.size = w / scale;
                node.strokeId = m_strokeNumber;
                node.command = DrawingManager::Point;
                node.brushType = brush;
                m_currentStroke.push_back(node);
                // Pen nodes go to the client whenever there is one, without asking for the live
                // state; the same node is kept locally for the finished stroke.
                if (client)
                    client->UpdateDrawingPoints(node);
                m_lastSamplePosition = tip;
            }
            // The manager does not hold this stroke yet, so it is drawn from here on each update,
            // whether or not a node was added. Positions and widths are turned back into room
            // units: a width stored as 0.01 at scale 2 is drawn as 0.02.
            if (!m_currentStroke.empty())
            {
                const glm::mat4 toRoom = transformation->GetCorrectedTransform();
                for (const Node& node : m_currentStroke)
                    drawings->AddDrawVertex(glm::vec3(toRoom * glm::vec4(node.position, 1.0f)), node.size * scale,
                                            glm::ivec3(node.color), glm::mat3(toRoom) * node.normal);
                drawings->FinishDrawStroke();
                // The first node decides the brush for the whole preview, so swapping the brush in
                // mid-stroke does not change how it is shown.
                drawings->AddBrushMode(m_currentStroke.front().brushType);
            }
        }
    }

    // The brush is left out while key frames or their preview are being captured; sampling and
    // erasing above go on regardless.
    const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (!(keyFrames && (keyFrames->GetIsCapturing() || keyFrames->GetIsCapturingPreview())))
        DrawBrush(tip, roomPose, w);

    // A trigger release that never arrived still stores the stroke.
    if (!(DrawingButtonWord(controller, Button::Trigger) & k_drawingPressedBit) && !m_currentStroke.empty() &&
        drawings->GetColorIndex(primary) != DrawingManager::k_eraserColour)
        FinishStroke();
}

// Shows the brush at the tip in room units, with the width Update has already adjusted for the
// display. The matrix is used for its turn only; the place comes from the tip.
void DrawingToolLogic::DrawBrush(const glm::vec3& tip, const glm::mat4& roomPose, float w)
{
    ToolServices* core = GetCore();
    IGeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    DrawingManager* drawings = Drawings();
    if (!renderer || !drawings)
        return;
    const bool primary = IsPrimaryHand();
    const glm::mat3 turn(roomPose);
    if (drawings->GetBrushIndex(primary) == 0)
    {
        // A 2w by w card facing along the pointer, in the hand's colour.
        renderer->SetLabelTexture(drawings->GetColorTexture(primary), 0, 0, 0, 0);
        // Three corners describe the card. For w = 0.02 they lie at x = -0.02 or 0.02 and y = 0.01
        // or -0.01 before the turn, a card of 0.04 by 0.02.
        renderer->AddVertex(tip + turn * glm::vec3(-w, w * 0.5f, 0.0f), w, 255, 255, 255, 255);
        renderer->AddVertex(tip + turn * glm::vec3(w, w * 0.5f, 0.0f), w, 255, 255, 255, 255);
        renderer->AddVertex(tip + turn * glm::vec3(-w, -w * 0.5f, 0.0f), w, 255, 255, 255, 255);
        renderer->EndPlanes();
        return;
    }
    glm::mat4 rotation(turn);
    // Read from right to left: the box is scaled about its own origin, turned with the controller
    // and then moved to the tip. Another order would scale or swing the offset too.
    const glm::mat4 box = glm::translate(glm::mat4(1.0f), tip) * rotation *
                          glm::scale(glm::mat4(1.0f), glm::vec3(k_cubeScale * w));
    renderer->AddBox(box, glm::ivec4(drawings->GetColor(primary), 255));
    renderer->EndBoxes();
}
