// The machine's narrator panel: following another user's menu state (a played narration's, or the presenter's of
// the room), the paused copy of that user's page, the narrator display's views and lasers, and the other users'
// radial menus at their hands.
//
// Values that name a user slot above 31 or a type no state has (9, above 11) come from peers and recordings
// and are ignored. World-state poses that are not finite are not used.

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "Interface/MenuStates/InterfaceServices.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "SceneObjects/GeometryRenderer/IGeometryRenderer.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/DenseVoxelActionMenuState.h"
#include "Interface/MenuStates/IMenuDisplay.h"
#include "Interface/MenuStates/IMenuPlayback.h"
#include "Interface/MenuStates/IMenuToolchain.h"
#include "Interface/MenuStates/MenuPageElements.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUILoader.h"
#include "Render/GUI/GUIRenderer.h"
#include "Render/TextEngine/TextEngine.h"
#include "Framework/VRWorldTransform.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Framework/TaskManager/TaskManager.h"

namespace
{
// Slots are also bit positions in the world state's 32-bit masks and indexes into the per-user
// arrays, so a slot is checked against this count before either use.
constexpr int32_t k_narratorUsers = StateSync::k_userSlots;
// From this world-state format on, hand poses are stored in room space and the pointer is placed in data space.
constexpr int32_t k_dataSpacePointerVersion = 24;
// The narrator display's views of other users' radial menus.
constexpr int32_t k_narratorLeftRadialView = 12;
constexpr int32_t k_narratorRightRadialView = 13;
constexpr float k_narratorLaserWidth = 0.002f;
constexpr float k_narratorLaserStart = 0.05f;
// A peer's tool name longer than this counts as no tool at all; it is not cut short.
constexpr size_t k_narratorToolNameBytes = 256;

// A hand of a followed or remote user: no device, no input, poses stored as given.
class NarratorController final : public QV::VR::IController
{
public:
    NarratorController(const char* name, int32_t index, bool primary)
    {
        m_name = name;
        m_index = index;
        // The flag is kept inverted: the right hand is built with primary true and so has
        // m_secondary false.
        m_secondary = !primary;
    }
    // Position and transform are two separate stores and neither setter updates the other, so a
    // new pose needs both calls, as NarratorPlace makes them.
    void SetPosition(const glm::vec3& position) override { m_position = position; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }

private:
    // Two centred axes and five released buttons, never changed here, so code that reads a hand's
    // input finds entries that report nothing pressed.
    std::vector<glm::vec2> m_axes{2, glm::vec2(0.0f)};
    std::vector<int32_t> m_buttons = std::vector<int32_t>(5, 0);
};

bool NarratorFinite(const glm::mat4& m)
{
    // glm indexes the column first. A single NaN or infinity in the sixteen values rejects the
    // whole pose.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return false;
    return true;
}

bool NarratorBit(uint32_t bits, int32_t slot)
{
    // The range test has to come first, because shifting a 32-bit value by a negative count or by
    // 32 or more is undefined. A user id of -1 (no client) therefore gives false.
    return slot >= 0 && slot < k_narratorUsers && ((bits >> uint32_t(slot)) & 1u) != 0;
}

glm::mat4 NarratorRotation(const glm::mat4& pose)
{
    glm::mat4 rotation = pose;
    // Column 3 holds the translation. Only that is cleared; the upper 3x3 part stays exactly as it
    // was, including any scale.
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return rotation;
}

// Gives `controller` a room pose (as the world state stores it), taken back into data space when a world
// transform is given.
void NarratorPlace(QV::VR::IController& controller, const glm::mat4& pose, const QV::VRWorldTransform* world)
{
    // The translation travels through SetPosition alone and the matrix is stripped of it, so the
    // two must be taken from the same pose in the same space. With a null `world` both stay in
    // room space.
    const glm::vec3 position(pose[3]);
    controller.SetPosition(world ? world->InverseTransformPoint(position) : position);
    controller.SetTransform(NarratorRotation(world ? world->InverseTransformMatrix(pose) : pose));
}

// The followed user's tool of that hand, as the world state's per-user lists hold it ("" when none).
std::string NarratorToolName(const StateSync::WorldState& world, int32_t user, bool right)
{
    StateSync::StringList names;
    if (!world.GetSlots().GetSlot(right ? StateSync::Slot::SecondToolNames : StateSync::Slot::FirstToolNames, names))
        return std::string();
    // The list comes from the world state and may be shorter than the number of user slots. A
    // short list or an overlong name gives "", which UpdateNarratorToolNames reads as "keep the
    // last tool".
    if (user < 0 || size_t(user) >= names.size() || names[size_t(user)].size() > k_narratorToolNameBytes)
        return std::string();
    return names[size_t(user)];
}

bool NarratorKnownType(uint8_t type)
{
    // The type is unsigned, so only the upper end needs a test; the export type is the one gap
    // inside the range.
    return type <= k_menuTypeSurvey && type != k_menuTypeExport;
}
}  // namespace

// [SECTION] displays

void MenuStateMachine::SetNarratorVirtualDisplay(VirtualDisplay* display)
{
    // This must be worked out before m_narratorDisplayView is replaced below: the assignment
    // destroys the old view, and comparing afterwards would no longer tell whether
    // m_narratorDisplay pointed to it. A display set through SetNarratorMenuDisplay makes this
    // false and stays in use.
    const bool followsDisplay = m_narratorDisplay == nullptr || m_narratorDisplay == m_narratorDisplayView.get();
    m_narratorVirtualDisplay = display;
    m_narratorDisplayView = display ? std::make_unique<VirtualDisplayMenuView>(display) : nullptr;
    if (followsDisplay)
        m_narratorDisplay = m_narratorDisplayView.get();
    // Both hands are made anew on each call, even for a null display, since OnNarratorUIRender
    // dereferences them without a test.
    m_narratorLeftController = std::make_shared<NarratorController>("left", 0, false);
    m_narratorRightController = std::make_shared<NarratorController>("right", 1, true);
}

void MenuStateMachine::SetNarratorMenuDisplay(IMenuDisplay* display)
{
    // Null returns to the view made by SetNarratorVirtualDisplay, which may itself be null;
    // drawing is then skipped.
    m_narratorDisplay = display ? display : m_narratorDisplayView.get();
    // The hands are made here only if SetNarratorVirtualDisplay has not made them already, so
    // either setter is enough before rendering.
    if (!m_narratorLeftController)
    {
        m_narratorLeftController = std::make_shared<NarratorController>("left", 0, false);
        m_narratorRightController = std::make_shared<NarratorController>("right", 1, true);
    }
}

const glm::mat4& MenuStateMachine::GetNarratorRadialTransform(int32_t user, bool right) const
{
    // Returned by reference for a slot out of range, so it has to outlive the call.
    static const glm::mat4 s_identity(1.0f);
    if (user < 0 || user >= k_narratorUsers)
        return s_identity;
    return (right ? m_rightRadialTransforms : m_leftRadialTransforms)[size_t(user)];
}

// [SECTION] following

void MenuStateMachine::DropNarratorState()
{
    if (!m_narratorState)
        return;
    // As a popped state: it stops hearing and leaves its project as it found it, then goes.
    DetachState(m_narratorState.get());
    m_narratorState.reset();
}

void MenuStateMachine::UpdateNarrationMenuState(uint16_t value)
{
    // The high byte is the user and the low byte the menu type: 0x0203 is user 2 with type 3. A
    // byte can name users up to 255, hence the check below.
    const int32_t user = int32_t(value >> 8);
    const uint8_t type = uint8_t(value & 0xFF);
    if (user >= k_narratorUsers || !NarratorKnownType(type))
        return;
    // Each accepted value counts, even a repeated one. A removal queued earlier compares this
    // number and gives up if it has moved on.
    ++m_narrationRequests;

    const bool showsMenu = type != k_menuTypeRoot && type != k_menuTypeProjectViewer;
    // When the same user closes the menu, only the mode goes off and the tool names are kept.
    // Another user, or a menu opening again, clears the names, so that UpdateNarratorToolNames
    // sees a difference and fills the tool copies afresh. The same user going from one menu to
    // another changes nothing here.
    if (user == m_followedUser && !showsMenu)
        m_narratorMode = false;
    else if (!(user == m_followedUser && m_narratorMode))
    {
        m_narratorRightTool.clear();
        m_narratorLeftTool.clear();
        m_followedUser = user;
        m_narratorMode = showsMenu;
    }

    // Having no state counts as the root type, so a root value with nothing shown queues no
    // removal.
    const bool unchanged = m_narratorState ? m_narratorState->GetType() == type : type == k_menuTypeRoot;
    if (!unchanged)
    {
        if (type >= k_menuTypeMain && type <= k_menuTypeHelp)
        {
            // The old state is detached and destroyed before its successor is made, so two
            // followed states never exist together.
            DropNarratorState();
            // Off the stack and without a tool chain: drawn, deaf to every event.
            m_narratorState.reset(MakeStateOfType(type));
            // The root is asked for after OnEnter and may still be null; OnNarratorUIPreRender
            // then tries to build the page again.
            m_narratorState->OnEnter();
            if (QV::GUIElement* root = m_narratorState->GetGUIRoot(); root && m_eventManager)
                root->RegisterEvents(m_eventManager, k_menuPageMask);
            m_narratorState->OnPause();
        }
        else
        {
            // Removed from the completion pass, unless another value came in the meantime.
            const std::weak_ptr<MenuStateMachine*> life = m_life;
            // Captured by value for the comparison in the task. If the removal is queued at
            // request 7 and another value makes it 8 before the task runs, the newer state
            // survives. The weak pointer covers a machine that is gone by then.
            const uint64_t request = m_narrationRequests;
            TaskManager::GetInstance()->AddCompletion(new FunctionTask([life, request] {
                if (const std::shared_ptr<MenuStateMachine*> machine = life.lock())
                    if ((*machine)->m_narrationRequests == request)
                        (*machine)->DropNarratorState();
            }));
        }
        return;
    }
    // Reached only when the type did not change, since a change returns above. The flag is used up
    // here whatever the type, though only a volume page with an open project is refreshed.
    if (m_regenerateNarratorMenu)
    {
        m_regenerateNarratorMenu = false;
        if (type == k_menuTypeVolume && MenuCurrentProject(m_core))
            if (auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(m_narratorState.get()))
                volume->Refresh();
    }
}

void MenuStateMachine::ShowPresenterPanels()
{
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    const bool narrationPlays = m_playback && m_playback->GetNarrationState() == IMenuPlayback::k_narrationPlaying;
    const bool connected = client && client->GetState() == MultiplayerClient::Connected;
    // Without a playing narration or a connected client the panels keep the visibility they had.
    if (!m_narratorDisplay || !world || !(narrationPlays || connected))
        return;
    // One bit per panel. The pairs below give the view first and its bit second, and the two
    // numbers differ for most views: view 4 follows bit 3 and view 2 follows bit 8.
    const uint32_t bits = world->Get(StateSync::Global::MenuPanelVisibility);
    const std::pair<int32_t, uint32_t> shown[] = {{0, 0}, {1, 1}, {4, 3}, {5, 4}, {2, 8}, {3, 9}, {8, 10}};
    for (const auto& [view, bit] : shown)
        m_narratorDisplay->SetViewVisible(view, ((bits >> bit) & 1u) != 0);
    // Bit 30 picks the hand that holds the tool list, and that hand's tool menu is hidden. This
    // has to follow the loop, which may just have shown it.
    if ((bits >> 10) & 1u)
    {
        const bool primary = ((bits >> 30) & 1u) != 0;
        m_narratorDisplay->SetToolListPrimary(primary);
        m_narratorDisplay->SetViewVisible(primary ? k_rightToolmenuView : k_leftToolmenuView, false);
    }
}

// [SECTION] narrator display

void MenuStateMachine::PlaceNarratorLasers()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    // On the first frame the handle is shrunk to a thousandth and no ray is cast. The caller sets
    // the flag after this call, so the real pose is used from the next frame on.
    if (!m_narratorShownLastFrame)
    {
        m_narratorDisplay->SetHandleObjectTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.001f)));
        return;
    }
    // A pose that is not finite leaves the handle where the last good one put it.
    const glm::mat4 menu = world->Get(StateSync::Global::NarrationMenuTransform);
    if (NarratorFinite(menu))
        m_narratorDisplay->SetHandleObjectTransform(menu);

    // Null for older formats, which keeps the pointer origin in room space throughout the loop
    // below.
    const QV::VRWorldTransform* roomTransform =
        world->GetVersion() >= k_dataSpacePointerVersion && m_core ? m_core->GetVRWorldTransform() : nullptr;
    const bool menusOpen = NarratorBit(world->Get(StateSync::Global::AreMenusOpen), m_followedUser);
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // This decides only whether the lines are drawn. The rays are still cast during a capture, so
    // the display keeps receiving the pointers.
    const bool drawLasers = ConfigManager::GetBoolVariable("RenderToolsForScreenshot") ||
                            !(keyFrames && keyFrames->GetIsCapturing());
    IGeometryRenderer* lines = m_core ? m_core->GetGeometryRenderer() : nullptr;
    // Adding 0.5 makes the truncating conversion round to nearest: a component of 0.5 gives 127.5,
    // then 128.
    const glm::ivec3 accent(glm::vec3(QV::GUILoader::GetInstance()->GetColorVariable("Accent")) * 255.0f + 0.5f);
    for (const bool right : {true, false})
    {
        const glm::mat4 pose = world->Get(right ? StateSync::Global::SecondHandTransform
                                                : StateSync::Global::FirstHandTransform,
                                          size_t(m_followedUser));
        // Only this hand is skipped; the other is still handled.
        if (!NarratorFinite(pose))
            continue;
        // The room pose gives the direction; the origin's displacement is taken in data space when the format
        // says so, and carried back to the room.
        NarratorController room("room", 0, right);
        NarratorPlace(room, pose, nullptr);
        glm::vec3 origin = room.GetPointerOrigin();
        if (roomTransform)
        {
            NarratorController data("data", 0, right);
            NarratorPlace(data, pose, roomTransform);
            origin = roomTransform->TransformPoint(data.GetPointerOrigin());
        }
        // The pointer looks along its negative z axis. Normalizing makes the distances along the
        // ray true lengths even if the pose carries a scale.
        const glm::vec3 direction = glm::normalize(-glm::vec3(room.GetPointerTransform()[2]));
        const float distance = m_narratorDisplay->CastPointer(origin, direction, right ? 0 : 1, menusOpen);
        // Only a positive distance draws a line. With a distance of 0.8 it runs from 0.05 to 0.8
        // along the ray, and EndLines closes it before the other hand adds vertices.
        if (distance > 0.0f && drawLasers && lines)
        {
            lines->AddVertexRGB(origin + k_narratorLaserStart * direction, k_narratorLaserWidth, accent.r, accent.g,
                                accent.b);
            lines->AddVertexRGB(origin + distance * direction, k_narratorLaserWidth, accent.r, accent.g, accent.b);
            lines->EndLines();
        }
    }
}

void MenuStateMachine::UpdateNarratorToolNames()
{
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world)
        return;
    for (const bool right : {true, false})
    {
        const std::string name = NarratorToolName(*world, m_followedUser, right);
        std::string& remembered = right ? m_narratorRightTool : m_narratorLeftTool;
        // An empty name keeps the last tool on show. The new name must be stored before
        // ShowNarratorTool is called, because that method reads it from the member.
        if (!name.empty() && name != remembered)
        {
            remembered = name;
            ShowNarratorTool(right);
        }
    }
}

void MenuStateMachine::ShowNarratorTool(bool primary)
{
    // Copies 2 and 3 are the right and left tool menus, which OnNarratorUIPreRender draws as views
    // 4 and 5.
    QV::GUIElement* menu = m_narratorCopies[primary ? 2 : 3];
    const char* side = primary ? "Right" : "Left";
    QV::GUIElement* nameLabel = MenuPageFind(menu, std::string("ToolName") + side);
    QV::GUIElement* icon = MenuPageFind(menu, std::string("ToolIcon") + side);
    QV::GUIElement* content = MenuPageFind(menu, std::string("UserContent") + side);
    const std::string& name = primary ? m_narratorRightTool : m_narratorLeftTool;
    if (name.empty() || !m_toolchain)
        return;
    MenuToolDisplay display;
    // A tool the chain cannot describe leaves the copy as it was.
    if (!m_toolchain->GetToolDisplay(name, display))
        return;
    MenuPageSetText(nameLabel, display.displayName);
    if (icon)
    {
        icon->SetPicture(display.icon);
        icon->SetColor(QV::GUILoader::GetInstance()->GetColorVariable("Button"));
    }
    if (!content)
        return;
    // The previous description is taken out before the new one goes in. Removed children are
    // handed to DeleteLater and not deleted on the spot.
    while (!content->GetChildren().empty())
        DeleteLater(content->RemoveChild(content->GetChildren().back()));
    // The tools' own pages belong to this user's hands; the copy shows what the tool is.
    auto* description = new QV::GUILabel();
    if (TextEngine* text = QV::GUIServices::GetTextEngine())
        description->SetStyle(text->GetStyleIndex("Large"));
    description->SetText(display.description);
    description->SetAlignment(QV::GUILabel::LEFT | QV::GUILabel::TOP);
    description->AddConstraint(QV::ConstraintKind::left, QV::ConstraintUnit::abs, 0.1f);
    description->AddConstraint(QV::ConstraintKind::top, QV::ConstraintUnit::abs, 0.15f);
    description->AddConstraint(QV::ConstraintKind::width, QV::ConstraintUnit::abs, 0.0f);
    description->AddConstraint(QV::ConstraintKind::height, QV::ConstraintUnit::abs, 0.0f);
    content->AddChild(description);
}

void MenuStateMachine::OnNarratorUIPreRender()
{
    // Copying the mode means that leaving narrator mode resets the flag, so the next showing
    // starts again with the shrunken handle.
    if (!m_narratorState || !m_narratorMode)
    {
        m_narratorShownLastFrame = m_narratorMode;
        return;
    }
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (client && client->GetUserId() == m_followedUser)
        return;
    if (!m_narratorDisplay)
        return;
    // The lasers go first because they read m_narratorShownLastFrame as the previous frame left
    // it; setting it earlier would skip the shrunken first frame.
    PlaceNarratorLasers();
    UpdateNarratorToolNames();
    m_narratorShownLastFrame = true;
    if (!m_narratorState->GetGUIRoot())
    {
        // Its page could not be built: built again.
        const uint8_t type = m_narratorState->GetType();
        // The drop has to come before the update: with the state still there, its type would count
        // as unchanged and nothing would be rebuilt. The type is read beforehand for the same
        // reason, and user 2 with type 3 is packed again as 0x0203.
        DropNarratorState();
        UpdateNarrationMenuState(uint16_t((uint32_t(m_followedUser) << 8) | type));
    }

    // The returned renderer is handed back to EndDrawing at the end, so no early return may be
    // placed between the two calls.
    QV::IGUIRenderer* previous = BeginDrawing();
    // The array index is the view number. The state is tested again because the rebuild above may
    // have replaced it.
    QV::GUIElement* roots[6] = {m_narratorState ? m_narratorState->GetGUIRoot() : nullptr,
                                m_navigationBar,
                                m_narratorCopies[0],
                                m_narratorCopies[1],
                                m_narratorCopies[2],
                                m_narratorCopies[3]};
    const auto layOutAndDraw = [this](int32_t view, QV::GUIElement* root) {
        if (!root || !m_narratorDisplay->IsViewVisible(view))
            return;
        const QV::GUISurface surface = m_narratorDisplay->GetSurface(view);
        // A surface without area is not used for layout, so the root keeps its earlier one.
        if (surface.width > 0 && surface.height > 0)
            root->Layout(surface, 1.0f, false);
        DrawViewOn(*m_narratorDisplay, view, root, true);
    };
    // The last view number must stay below the six entries of `roots`.
    for (int32_t view = 0; view <= k_leftToolmenuView; ++view)
        layOutAndDraw(view, roots[view]);
    layOutAndDraw(k_toolListView, m_toolList);
    EndDrawing(previous);
}

void MenuStateMachine::OnNarratorUIRender(MenuRenderContext context)
{
    if (!m_narratorDisplay)
        return;
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int32_t self = client ? client->GetUserId() : -1;
    // The followed page is not drawn when this user is the one being followed.
    if (m_followedUser != self && m_narratorMode)
        m_narratorDisplay->Draw(context, true, true);

    // A paused client still shows the others' radial menus, whereas ShowPresenterPanels asks for a
    // connected one.
    const int32_t clientState = client ? client->GetState() : MultiplayerClient::Offline;
    const bool narrationPlays = m_playback && m_playback->GetNarrationState() == IMenuPlayback::k_narrationPlaying;
    const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
    if (!world ||
        !(clientState == MultiplayerClient::Connected || clientState == MultiplayerClient::Paused || narrationPlays))
        return;
    const uint32_t slots = client ? client->GetClientSlots() : 0u;
    const uint32_t leftOpen = world->Get(StateSync::Global::AreLeftRadialMenusOpen);
    const uint32_t rightOpen = world->Get(StateSync::Global::AreRightRadialMenusOpen);
    const QV::VRWorldTransform* roomTransform = m_core->GetVRWorldTransform();
    for (int32_t user = 0; user < k_narratorUsers; ++user)
    {
        // Slot 0 is also drawn while a narration plays, even without a client or when it is this
        // user's own slot.
        const bool remote = NarratorBit(slots, user) && user != self;
        if (!remote && !(user == 0 && narrationPlays))
            continue;
        const size_t slot = size_t(user);
        const glm::mat4 left = world->Get(StateSync::Global::FirstHandTransform, slot);
        const glm::mat4 right = world->Get(StateSync::Global::SecondHandTransform, slot);
        // One bad hand skips the user for this frame and leaves the remembered open bits and poses
        // untouched.
        if (!NarratorFinite(left) || !NarratorFinite(right))
            continue;
        const bool leftShown = NarratorBit(leftOpen, user);
        const bool rightShown = NarratorBit(rightOpen, user);
        // The pose of the moment a radial menu opened is kept while it stays open, for every user.
        const uint32_t bit = 1u << uint32_t(user);
        // The pose is taken only on the change from closed to open. Later frames find the bit set
        // and keep the stored pose, so the menu does not trail the moving hand.
        if (leftShown && !(m_leftRadialBits & bit))
            m_leftRadialTransforms[slot] = left;
        if (rightShown && !(m_rightRadialBits & bit))
            m_rightRadialTransforms[slot] = right;
        // Updated after the two tests above, which need last frame's bits. For user 2 the bit is
        // 4, and the other users' bits pass through unchanged.
        m_leftRadialBits = (m_leftRadialBits & ~bit) | (leftShown ? bit : 0u);
        m_rightRadialBits = (m_rightRadialBits & ~bit) | (rightShown ? bit : 0u);

        // One pair of hands and one pair of radial views serve all users in turn, so everything
        // set from here on must be followed by this user's Draw before the loop moves on.
        NarratorPlace(*m_narratorLeftController, left, roomTransform);
        NarratorPlace(*m_narratorRightController, right, roomTransform);
        m_narratorDisplay->SetViewVisible(k_narratorLeftRadialView, leftShown);
        m_narratorDisplay->SetViewVisible(k_narratorRightRadialView, rightShown);
        // The display's first controller is the right hand.
        if (leftShown)
        {
            // False stands for the left hand in these three calls, but its place differs: first
            // here, last in the next two.
            m_narratorDisplay->SetActiveRadialSections(false, 15);
            m_narratorDisplay->SetSelectedRadial(world->Get(StateSync::Global::LeftRadialMenuSelection, slot), false);
            m_narratorDisplay->SetRadialTransform(m_leftRadialTransforms[slot], false);
        }
        if (rightShown)
        {
            m_narratorDisplay->SetActiveRadialSections(true, 15);
            m_narratorDisplay->SetSelectedRadial(world->Get(StateSync::Global::RightRadialMenuSelection, slot), true);
            m_narratorDisplay->SetRadialTransform(m_rightRadialTransforms[slot], true);
        }
        m_narratorDisplay->SetControllers(m_narratorRightController, m_narratorLeftController);
        m_narratorDisplay->Draw(context, false, true);
    }
}
