// The tool chain's side of other users' tools: sharing the local hands and drawing the peers' tools.

#include <cmath>

#include "Toolchain/ToolServices.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/QVAssert.h"
#include "Framework/VRWorldTransform.h"
#include "Scene/Room/TableSeating.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/PeerToolSlots.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
// Distinct peer faults remembered for logging once; beyond this many, further faults are not logged.
constexpr size_t k_peerFaultLogLimit = 256;

// The room pose of a local hand: translation to its mapped position times the room orientation.
glm::mat4 PeerRoomPose(const QV::VRWorldTransform* world, const QV::VR::IControllerPtr& controller)
{
    // A missing hand still yields a pose, the identity, so both hands can be sent together.
    if (!controller)
        return glm::mat4(1.0f);
    if (!world)
    {
        // Without a world transform the controller's own frame serves as the room frame.
        glm::mat4 pose = controller->GetTransform();
        pose[3] = glm::vec4(controller->GetPosition(), 1.0f);
        return pose;
    }
    glm::mat4 pose = MultiplyMat4(world->GetMatrix(), controller->GetTransform());
    // The position is mapped as a point of its own and replaces the product's translation column;
    // w = 1 keeps the matrix affine.
    pose[3] = glm::vec4(world->TransformPoint(controller->GetPosition()), 1.0f);
    return pose;
}
} // namespace

// The whole message text is the key, so the same fault with another tool name counts as a new one.
void Toolchain::LogPeerFaultOnce(const std::string& message)
{
    // The size test comes first: once the set is full nothing more is inserted, so its memory
    // stays bounded.
    if (m_loggedPeerFaults.size() >= k_peerFaultLogLimit || !m_loggedPeerFaults.insert(message).second)
        return;
    // The message goes in as an argument, not as the format, because it can hold a tool name with
    // a percent sign.
    Print(1, "%s", message.c_str());
}

// Sends both hand poses on every call while the client is active, but the tool names only while
// the shared state lacks one for the local user.
void Toolchain::SharePeerState()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client || !client->IsActiveState())
        return;
    const QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const StateSync::WorldState* state = m_core->GetWorldState();
    glm::mat4 secondary = PeerRoomPose(world, m_secondaryController);
    glm::mat4 primary = PeerRoomPose(world, m_primaryController);
    if (state && state->IsMirrorModeEnabled())
    {
        // In mirror mode positions are sent relative to the seating centre: a hand at (3, 1, 2)
        // with the centre at (2, 0, 0) goes out as (1, 1, 2). The zero w leaves the pose's w at 1.
        const glm::vec3 centre = GetTableSeatingCenter();
        secondary[3] -= glm::vec4(centre, 0.0f);
        primary[3] -= glm::vec4(centre, 0.0f);
    }
    client->UpdateHandleTransforms(secondary, primary);

    const int32_t user = client->GetUserId();
    // The id must be tested before the casts below, since -1 would become a huge index. The poses
    // have already gone out by now.
    if (!state || user == -1)
        return;
    const auto lacksName = [&](const StateSync::StringList& names) {
        // A list too short for this user counts as a missing name; testing the size first keeps
        // the index in range.
        return names.size() <= size_t(user) || names[size_t(user)].empty();
    };
    StateSync::StringList right;
    StateSync::StringList left;
    state->GetSlots().GetSlot(StateSync::Slot::SecondToolNames, right);
    state->GetSlots().GetSlot(StateSync::Slot::FirstToolNames, left);
    // One missing name resends both, secondary first as with the poses, and this repeats until the
    // state shows them.
    if (lacksName(right) || lacksName(left))
        client->UpdateToolNames(GetSecondaryToolName(), GetPrimaryToolName());
}

// Rebuilds the tool model from the peers' hands. One controller is posed anew for each hand and
// lent to its tool, so a tool has to be drawn in the same pass of the loop that posed it.
void Toolchain::DrawPeerTools(QV::Camera* camera)
{
    // Clearing comes before the early returns, so that no peer tool lingers after the session or
    // playback ends.
    m_toolModel.Clear();
    if (!m_core || !m_peerController)
        return;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const NarrationPlayer* narration = m_core->GetNarrationPlayer();
    const StateSync::WorldState* state = m_core->GetWorldState();
    const QV::VRWorldTransform* world = m_core->GetVRWorldTransform();
    const int32_t clientState = client ? client->GetState() : MultiplayerClient::Offline;
    const bool playback = narration && (narration->GetState() == NarrationPlayer::Playing ||
                                        narration->GetState() == NarrationPlayer::Paused);
    // A playing or paused narration is enough by itself; peers' tools are then drawn even without
    // a client.
    if (!state || !world ||
        !(clientState == MultiplayerClient::Connected || clientState == MultiplayerClient::Paused || playback))
        return;
    PeerToolSlots::PeerView view;
    view.localUser = client ? client->GetUserId() : -1;
    view.occupied = client ? client->GetClientSlots() : 0u;
    view.playback = playback;
    view.seated = state->IsMirrorModeEnabled();
    view.viewer = world->TransformStoredPoint();
    view.room = m_core->GetRoom();
    std::vector<PeerToolSlots::PeerHand> hands;
    std::vector<std::string> faults;
    PeerToolSlots::CollectPeerHands(*state, view, hands, faults);
    for (const std::string& fault : faults)
        LogPeerFaultOnce(fault);

    for (const PeerToolSlots::PeerHand& hand : hands)
    {
        const std::shared_ptr<Tool> tool = m_factory.GetRemoteTool(hand.toolName, hand.right);
        if (!tool)
        {
            // An unknown name costs only this hand; the remaining hands are still drawn.
            LogPeerFaultOnce("Unknown peer tool: " + hand.toolName);
            continue;
        }
        // Undoes the room mapping applied when poses are shared, bringing the hand into the space
        // the local controllers use.
        m_peerController->SetPosition(world->InverseTransformPoint(glm::vec3(hand.transform[3])));
        glm::mat4 rotation = world->InverseTransformMatrix(hand.transform);
        // The position was set separately above, so the matrix handed over keeps no translation.
        rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        m_peerController->SetTransform(rotation);
        m_peerController->m_secondary = !hand.right;
        tool->SetController(m_peerController);
        DefaultToolScene* scene = tool->GetScene();
        // Without a drawable scene only the model is skipped; the components below still draw for
        // this peer's slot.
        if (scene && !scene->IsInert())
        {
            tool->SetIsPrimary(hand.right);
            scene->Draw(m_toolModel, camera);
        }
        for (const std::shared_ptr<ToolComponent>& component : tool->GetComponents())
            if (component)
                component->DrawForPeer(*state, hand.slot);
    }
}
