// The setters of the multiplayer client: one per shared state. Each one runs the same steps:
// 1. its narration guard (A, B or none) may return at once;
// 2. its local store (L or R) writes the value into the live world state when the client state asks for it;
// 3. in Offline and Paused it stops there;
// 4. it appends its update record (id, the user slot for per-user states, the payload) to the current
//    packet, or, for collections sent whole and for records longer than a packet's room, into packets of
//    their own.
// Payloads have the serialised form of their values (QVSerialisation.h and the record codecs of
// QVRecordsSerialisation.h); fixed-size values are copied straight into the packet.

#include "Multiplayer/MultiplayerClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Volumes/RasterSerialisation.h"
#include "Multiplayer/PlainEncoding.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Framework/StreamCipher.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace F = StateSync::Global;
namespace S = StateSync::Slot;
using Id = IStateProcessor;

namespace
{

// Returns the position just after the written value, so calls nest: the innermost one writes first
// and each outer one continues where it stopped. In Put(Put(out, id), value) the id therefore
// comes before the value.
template<class V> char* Put(char* out, const V& value)
{
    return PlainEncoding::Plain<V>::Put(out, value);
}

} // namespace

// [SECTION] The steps every setter shares

template<class T>
void MultiplayerClient::ShareGlobal(IStateProcessor::Types id, StateSync::GlobalField<T> field, const T& value,
                                    Guard guard, Store store)
{
    // The guard comes before the store as well as the send, so a guarded call changes neither the
    // live world state nor the packet.
    if (Guarded(guard))
        return;
    if (Stores(store))
        m_worldState->Set(field, value);
    if (!Sends())
        return;
    // The reserved size must match what the Put calls below write, because nothing checks the
    // bytes afterwards. The extra uint32 is the record id; a state without a user has no slot
    // field, so the payload follows the id directly.
    char* out = ReserveRecord(sizeof(uint32_t) + PlainEncoding::Plain<T>::k_size);
    Put(Put(out, uint32_t(id)), value);
}

// Works with two separate notions of the user: entry picks the place in the local world state,
// while the record carries m_userId. A state kept locally under Entry::Zero is therefore still
// sent under the client's own slot.
template<class T>
void MultiplayerClient::ShareUser(IStateProcessor::Types id, StateSync::UserField<T> field, Entry entry,
                                  const T& value, Guard guard, Store store)
{
    if (Guarded(guard))
        return;
    // A negative entry means there is no place to store the value. Only the store is skipped then;
    // the record below is still sent.
    if (Stores(store))
        if (const int32_t at = EntryOf(entry); at >= 0)
            m_worldState->Set(field, size_t(at), value);
    if (!Sends())
        return;
    // The two four-byte fields are the id and the int32 user slot, so a one-byte state such as an
    // emotion takes 9 bytes.
    char* out = ReserveRecord(2 * sizeof(uint32_t) + PlainEncoding::Plain<T>::k_size);
    Put(Put(Put(out, uint32_t(id)), m_userId), value);
}

// Turns a value into its payload bytes by one of three ways: a plain copy, the string form, or the
// stream serialiser. The returned pointer leads into m_encodeBytes or m_encodeFile, which this
// object reuses, so the bytes hold only until the next Encode call. Use or copy them before
// encoding anything else.
template<class T> std::pair<const char*, size_t> MultiplayerClient::Encode(const T& value)
{
    if constexpr (PlainEncoding::k_isPlain<T>)
    {
        m_encodeBytes.resize(PlainEncoding::Plain<T>::k_size);
        Put(m_encodeBytes.data(), value);
        return {m_encodeBytes.data(), m_encodeBytes.size()};
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        // The string form: int32 byte count, then the bytes.
        const int32_t count = int32_t(std::min<size_t>(value.size(), INT32_MAX));
        // The count is capped at INT32_MAX so that it cannot turn negative, and a longer string is
        // cut there. For "abc" the buffer becomes 4 + 3 = 7 bytes with a count of 3; an empty
        // string gives just the four count bytes.
        m_encodeBytes.resize(sizeof(count) + size_t(count));
        std::memcpy(m_encodeBytes.data(), &count, sizeof(count));
        std::memcpy(m_encodeBytes.data() + sizeof(count), value.data(), size_t(count));
        return {m_encodeBytes.data(), m_encodeBytes.size()};
    }
    else
    {
        // One memory file serves all values that go through the serialiser. Writing starts again
        // at position 0, and Tell() after the write gives the length of this value alone.
        m_encodeFile.Seek(0);
        QVSerialisation::Stream stream(m_encodeFile, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, value);
        return {m_encodeFile.GetPointerConst(), m_encodeFile.Tell()};
    }
}

// Puts the id, the optional slot and a ready payload together as one record. A null slot means a
// state without a user, and then the field is left out altogether. The payload may point into the
// buffers of Encode, which is why it is copied here before anything else is encoded.
void MultiplayerClient::SendRecord(uint32_t id, const int32_t* slot, const char* payload, size_t payloadSize,
                                   bool whole)
{
    const size_t head = sizeof(uint32_t) + (slot ? sizeof(int32_t) : 0);
    const size_t size = head + payloadSize;
    // The limit applies to the whole record with its head. With a slot the head is 8 bytes, so a
    // 100-byte payload is tested as 108. A record exactly at the limit still joins the current
    // packet; whole sends even a tiny one separately.
    if (!whole && size <= k_maxRecordInPacket)
    {
        char* out = Put(ReserveRecord(size), id);
        if (slot)
            out = Put(out, *slot);
        std::memcpy(out, payload, payloadSize);
        return;
    }
    // Its own packets: the current one goes first.
    CheckUpdatePacketSize(PacketLayout::k_maxPacketSize + 1);
    // WriteRecordFragments takes one continuous range, so the head and payload are joined in
    // m_record first. That buffer is separate from the ones Encode fills, so the payload is not
    // overwritten while it is copied.
    m_record.resize(size);
    char* out = Put(m_record.data(), id);
    if (slot)
        out = Put(out, *slot);
    std::memcpy(out, payload, payloadSize);
    WriteRecordFragments(m_record.data(), size);
}

template<class T> void MultiplayerClient::SendValue(uint32_t id, const int32_t* slot, const T& value, bool whole)
{
    // The encoded bytes are passed on at once, and SendRecord has copied them by the time it
    // returns. The slot pointer is likewise read only during the call, so it may point to a
    // caller's local variable.
    const auto [payload, size] = Encode(value);
    SendRecord(id, slot, payload, size, whole);
}

// Replaces the whole content of the slot. It uses m_worldState without a test, so call it only
// after Stores() has agreed.
template<class T> void MultiplayerClient::StoreSlot(int slot, const T& value)
{
    m_worldState->GetSlots().SetSlot(slot, value);
}

// This user's entry of a 32-entry list; shorter lists are filled up first.
template<class T> void MultiplayerClient::StoreUserEntry(int slot, const T& value)
{
    const int32_t user = EntryOf(Entry::Own);
    if (user < 0)
        return;
    // The list is read, changed in one place and written back, so the entries of the other users
    // survive. Storing a new list with only this entry would wipe them.
    std::vector<T> list;
    m_worldState->GetSlots().GetSlot(slot, list);
    // Without this the index below could lie past the end of a list that was never filled. Added
    // entries get the default value of T; a longer list is left as it is.
    if (list.size() < size_t(StateSync::k_userSlots))
        list.resize(size_t(StateSync::k_userSlots));
    list[size_t(user)] = value;
    m_worldState->GetSlots().SetSlot(slot, list);
}

// [SECTION] Fixed-size states

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::ProjectTransformation, F::ProjectTransformation, transform, Guard::A, Store::L);
}

// The attached project has its own ids and fields for the states it shares with the main one.
// Setting one side never writes the other.
void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::AttachedProjectTransformation, F::AttachedProjectTransformation, transform, Guard::A, Store::L);
}

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    if (Guarded(Guard::A))
        return;
    // The record has a fixed number of planes. Missing ones stay zero vectors, and planes beyond
    // the size of the array are dropped.
    StateSync::CutplaneArray ten{};
    std::copy_n(planes.begin(), std::min(planes.size(), ten.size()), ten.begin());
    if (Stores(Store::L) && !planes.empty())
    {
        // The stored array is read first because only the leading planes are replaced. With three
        // planes given, entries 0 to 2 change and the rest keep their stored values, while the
        // record carries zero vectors after the third. An empty list leaves the stored planes
        // alone.
        StateSync::CutplaneArray stored = m_worldState->Get(F::Cutplanes);
        std::copy_n(planes.begin(), std::min(planes.size(), stored.size()), stored.begin());
        m_worldState->Set(F::Cutplanes, stored);
    }
    if (!Sends())
        return;
    // The second four-byte field is a plane count, not a user slot. It is the size of the array on
    // every call, however many planes the caller passed, so the record length never varies.
    char* out = ReserveRecord(2 * sizeof(uint32_t) + sizeof(ten));
    Put(Put(Put(out, uint32_t(Id::Cutplanes)), int32_t(ten.size())), ten);
}

void MultiplayerClient::UpdateHeadTransform(const glm::mat4& head)
{
    ShareUser(Id::HeadTransform, F::HeadTransform, Entry::Zero, head, Guard::B, Store::L);
}

void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second)
{
    if (Guarded(Guard::B))
        return;
    // Both hands are kept in entry 0 of their fields, whatever slot this client holds; only the
    // record below names the slot.
    if (Stores(Store::L))
    {
        m_worldState->Set(F::FirstHandTransform, 0, first);
        m_worldState->Set(F::SecondHandTransform, 0, second);
    }
    if (!Sends())
        return;
    // One record holds both matrices, so a receiver cannot get one hand without the other. Its
    // size is 8 + 2 * 64 = 136 bytes, with the first hand ahead of the second.
    char* out = ReserveRecord(2 * sizeof(uint32_t) + 2 * sizeof(glm::mat4));
    Put(Put(Put(Put(out, uint32_t(Id::HandleTransforms)), m_userId), first), second);
}

void MultiplayerClient::UpdateShaderVariant(int32_t variant)
{
    ShareGlobal(Id::ShaderVariant, F::ShaderVariant, variant, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedShaderVariant(int32_t variant)
{
    ShareGlobal(Id::AttachedShaderVariant, F::AttachedShaderVariant, variant, Guard::A, Store::L);
}

void MultiplayerClient::UpdateShaderRenderID(int32_t id)
{
    ShareGlobal(Id::ShaderRenderID, F::ShaderRenderID, id, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int32_t id)
{
    ShareGlobal(Id::AttachedShaderRenderID, F::AttachedShaderRenderID, id, Guard::A, Store::L);
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& matrix)
{
    ShareGlobal(Id::ColorMatrix, F::ColorMatrix, matrix, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& matrix)
{
    ShareGlobal(Id::AttachedColorMatrix, F::AttachedColorMatrix, matrix, Guard::A, Store::L);
}

void MultiplayerClient::UpdateColorPalette(int32_t number)
{
    ShareGlobal(Id::ColorPalette, F::ColorPalette, number, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedColorPalette(int32_t number)
{
    ShareGlobal(Id::AttachedColorPalette, F::AttachedColorPalette, number, Guard::A, Store::L);
}

void MultiplayerClient::UpdateCountingPointUniqueID(int32_t id)
{
    ShareGlobal(Id::CountingPointUniqueID, F::CountingPointUniqueID, id, Guard::A, Store::L);
}

// One call shares three states. The guard is asked once for all of them, so the box and its two
// flags are either all handled or all left out.
void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap)
{
    if (Guarded(Guard::A))
        return;
    const StateSync::RoiBox corners{box.first, box.second};
    if (Stores(Store::L))
    {
        m_worldState->Set(F::ROI, corners);
        m_worldState->Set(F::RoiLocked, locked);
        m_worldState->Set(F::OverlapMasks, overlap);
    }
    if (!Sends())
        return;
    // Each state has its own id and therefore its own record, in the order box, lock, overlap. The
    // two flags take 4 + 1 = 5 bytes each.
    Put(Put(ReserveRecord(sizeof(uint32_t) + sizeof(corners)), uint32_t(Id::ROI)), corners);
    Put(Put(ReserveRecord(sizeof(uint32_t) + 1), uint32_t(Id::RoiLocked)), locked);
    Put(Put(ReserveRecord(sizeof(uint32_t) + 1), uint32_t(Id::OverlapMasks)), overlap);
}

void MultiplayerClient::UpdateMeshTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::MeshTransformation, F::MeshTransformation, transform, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::AttachedMeshTransformation, F::AttachedMeshTransformation, transform, Guard::A, Store::L);
}

// The colour goes to the client's own entry, unlike the head and hand transforms, which are kept
// under entry zero.
void MultiplayerClient::UpdateUserColor(int32_t argb)
{
    ShareUser(Id::UserColors, F::UserColors, Entry::Own, argb, Guard::B, Store::R);
}

void MultiplayerClient::UpdateShouldClearWhiteboard(bool clear)
{
    ShareGlobal(Id::ShouldClearWhiteboard, F::ShouldClearWhiteboard, clear, Guard::B, Store::R);
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t mask, bool open)
{
    // Changes only this user's bit in the mask the caller passes. For user 3 the bit is 8: opening
    // turns mask 5 into 13, and closing turns 13 back into 5. The remainder keeps the shift below
    // 32, as a larger shift is undefined; with an id of -1 the unsigned cast gives bit 31.
    const uint32_t bit = 1u << (uint32_t(m_userId) % 32u);
    // The whole mask is shared, not just the changed bit, so the caller must pass the current
    // mask; a stale one would overwrite the bits of other users.
    ShareGlobal(Id::AreMenusOpen, F::AreMenusOpen, open ? mask | bit : mask & ~bit, Guard::B, Store::R);
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    ShareGlobal(Id::SurfaceGlobalOpacity, F::SurfaceGlobalOpacity, opacity, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAvatarEmotion(uint8_t emotion)
{
    ShareUser(Id::UserEmotions, F::UserEmotions, Entry::Zero, emotion, Guard::B, Store::L);
}

// Time and flag are two fields in the world state but one record, so they arrive together. The
// record is 4 + 4 + 8 + 1 = 17 bytes.
void MultiplayerClient::UpdateConfetti(const std::pair<double, bool>& confetti)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::L))
    {
        m_worldState->Set(F::ConfettiTime, 0, confetti.first);
        m_worldState->Set(F::ConfettiActive, 0, confetti.second);
    }
    if (!Sends())
        return;
    char* out = ReserveRecord(2 * sizeof(uint32_t) + sizeof(double) + 1);
    Put(Put(Put(Put(out, uint32_t(Id::ConfettiBuffer)), m_userId), confetti.first), confetti.second);
}

void MultiplayerClient::UpdateIsRoomOn(bool on)
{
    ShareGlobal(Id::IsRoomOn, F::IsRoomOn, on, Guard::A, Store::R);
}

void MultiplayerClient::UpdateSkyboxID(int32_t id)
{
    ShareGlobal(Id::SkyboxID, F::SkyboxID, id, Guard::A, Store::R);
}

void MultiplayerClient::UpdateNarrationState(uint8_t state)
{
    ShareGlobal(Id::NarrationState, F::NarrationState, state, Guard::B, Store::R);
}

// Takes no value: it sends m_isMuted as it stands, so that member must be set before the call.
// Nothing is stored locally, and without a valid slot (a negative id) there is no user to report,
// so nothing is sent.
void MultiplayerClient::UpdateIsMuted()
{
    if (Guarded(Guard::B) || !Sends() || m_userId < 0)
        return;
    char* out = ReserveRecord(2 * sizeof(uint32_t) + 1);
    Put(Put(Put(out, uint32_t(Id::MutedUsers)), m_userId), m_isMuted);
}

void MultiplayerClient::UpdatePartyMode(double start)
{
    ShareGlobal(Id::PartyMode, F::PartyMode, start, Guard::B, Store::L);
}

void MultiplayerClient::UpdateNarrationMenuState(uint16_t state)
{
    ShareGlobal(Id::NarrationMenuState, F::NarrationMenuState, state, Guard::B, Store::R);
}

void MultiplayerClient::UpdateNarrationMenuTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::NarrationMenuTransform, F::NarrationMenuTransform, transform, Guard::A, Store::R);
}

void MultiplayerClient::UpdateNarrationViewerPosition(const glm::vec3& position)
{
    ShareGlobal(Id::NarrationViewerPosition, F::NarrationViewerPosition, position, Guard::A, Store::R);
}

void MultiplayerClient::UpdateNarrationViewerLookDirection(const glm::vec3& direction)
{
    ShareGlobal(Id::NarrationViewerLookDirection, F::NarrationViewerLookDirection, direction, Guard::A, Store::R);
}

void MultiplayerClient::UpdateRoomBrightnessValue(const float& brightness)
{
    ShareGlobal(Id::RoomBrightness, F::RoomBrightness, brightness, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAutoBrightness(const bool& automatic)
{
    ShareGlobal(Id::UseAutoBrightness, F::UseAutoBrightness, automatic, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::MVDTransformation, F::MVDTransformation, transform, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    ShareGlobal(Id::MVDAxisIndex, F::MVDAxisIndex, axes, Guard::A, Store::L);
}

// While recording the client holds slot 0, so its bit is the whole mask.
void MultiplayerClient::ShareRadialMenu(IStateProcessor::Types id, StateSync::GlobalField<uint32_t> field, bool open)
{
    // There is no guard here, so the radial menus are stored and shared whatever the narration
    // guards would say.
    if (Stores(Store::R))
        m_worldState->Set(field, open ? 1u : 0u);
    if (!Sends())
        return;
    // The stored form and the sent form differ, which is why ShareGlobal does not fit. The world
    // state holds a mask, while the record holds the user slot and one byte for open or closed, 9
    // bytes in all.
    char* out = ReserveRecord(2 * sizeof(uint32_t) + 1);
    Put(Put(Put(out, uint32_t(id)), m_userId), open);
}

void MultiplayerClient::UpdateAreLeftRadialMenusOpen(const bool& open)
{
    ShareRadialMenu(Id::AreLeftRadialMenusOpen, F::AreLeftRadialMenusOpen, open);
}

void MultiplayerClient::UpdateAreRightRadialMenusOpen(const bool& open)
{
    ShareRadialMenu(Id::AreRightRadialMenusOpen, F::AreRightRadialMenusOpen, open);
}

void MultiplayerClient::UpdateCutMeshes(bool cut)
{
    ShareGlobal(Id::CutMeshes, F::CutMeshes, cut, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMeshCutDistance(float distance)
{
    ShareGlobal(Id::MeshCutDistance, F::MeshCutDistance, distance, Guard::A, Store::L);
}

void MultiplayerClient::UpdateTimepointID(uint32_t id)
{
    ShareGlobal(Id::TimepointID, F::TimepointID, id, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedTimepointID(uint32_t id)
{
    ShareGlobal(Id::AttachedTimepointID, F::AttachedTimepointID, id, Guard::A, Store::L);
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    ShareGlobal(Id::IsMoviePlaying, F::IsMoviePlaying, playing, Guard::A, Store::L);
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    ShareGlobal(Id::IsAttachedMoviePlaying, F::IsAttachedMoviePlaying, playing, Guard::A, Store::L);
}

// What travels is the one-byte index the caller passes, not a rate, so the record is 5 bytes.
void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    ShareGlobal(Id::FrameHz, F::FrameHz, index, Guard::A, Store::L);
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    ShareGlobal(Id::AttachedFrameHz, F::AttachedFrameHz, index, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    // The text has a fixed size and starts out as zeros, so a short hash is padded with them. At
    // most size - 1 characters are copied, which keeps the last byte zero; a hash as long as the
    // array loses its last character.
    StateSync::MultiTrackingHashText text{};
    std::copy_n(hash.begin(), std::min(hash.size(), text.size() - 1), text.begin());
    ShareGlobal(Id::MultiTrackingHash, F::MultiTrackingHash, text, Guard::A, Store::L);
}

void MultiplayerClient::UpdateConferenceTableID(uint8_t id)
{
    ShareGlobal(Id::FurnitureSettingID, F::FurnitureSettingID, id, Guard::A, Store::R);
}

void MultiplayerClient::UpdateChairCount(uint8_t count)
{
    ShareGlobal(Id::ChairCount, F::ChairCount, count, Guard::A, Store::R);
}

void MultiplayerClient::UpdateRayCasterTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::RayCasterTransform, F::RayCasterTransform, transform, Guard::A, Store::L);
}

void MultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    ShareGlobal(Id::IsRayCasterSaved, F::IsRayCasterSaved, saved, Guard::A, Store::L);
}

void MultiplayerClient::UpdateDroneCameraTransform(const glm::mat4& transform)
{
    ShareGlobal(Id::DroneCameraTransform, F::DroneCameraTransform, transform, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMVDSource(uint8_t source)
{
    ShareGlobal(Id::MVDSource, F::MVDSource, source, Guard::A, Store::L);
}

void MultiplayerClient::UpdateShowHideMasks(const StateSync::MaskVisibility& shown)
{
    // The visibility flags are packed into one word first, so the field and the record hold a
    // plain number and any change sends all flags together.
    ShareGlobal(Id::IsShowingMasks, F::IsShowingMasks, StateSync::MaskVisibilityWord(shown), Guard::A, Store::L);
}

// With Guard::None the selection is stored and sent regardless of narration, just like the menus'
// open state in ShareRadialMenu.
void MultiplayerClient::UpdateRightRadialSelection(uint8_t selection)
{
    ShareUser(Id::RightRadialMenuSelection, F::RightRadialMenuSelection, Entry::Own, selection, Guard::None,
              Store::L);
}

void MultiplayerClient::UpdateLeftRadialSelection(uint8_t selection)
{
    ShareUser(Id::LeftRadialMenuSelection, F::LeftRadialMenuSelection, Entry::Own, selection, Guard::None,
              Store::L);
}

void MultiplayerClient::UpdateIsMirrorModeEnabled(bool enabled)
{
    ShareGlobal(Id::IsMirrorModeEnabled, F::IsMirrorModeEnabled, enabled, Guard::A, Store::L);
}

void MultiplayerClient::UpdateSpinData(bool spinning)
{
    ShareGlobal(Id::SpinData, F::SpinData, spinning, Guard::A, Store::L);
}

void MultiplayerClient::UpdateCutplaneAngleOffset(float offset)
{
    ShareUser(Id::CutplaneAngleOffset, F::CutplaneAngleOffset, Entry::Own, offset, Guard::None, Store::L);
}

// Kept under entry zero, whereas the other unguarded per-user states here, the radial selections
// and the cutplane offset, use the client's own entry.
void MultiplayerClient::UpdateHardwareType(uint8_t type)
{
    ShareUser(Id::HardwareType, F::HardwareType, Entry::Zero, type, Guard::None, Store::L);
}

void MultiplayerClient::UpdateUseHighestTagOpacity(bool highest)
{
    ShareGlobal(Id::UseHighestTagOpacity, F::UseHighestTagOpacity, highest, Guard::A, Store::L);
}

void MultiplayerClient::UpdateMenuPanelVisibility(uint32_t panels)
{
    ShareGlobal(Id::MenuPanelVisibility, F::MenuPanelVisibility, panels, Guard::A, Store::L);
}

void MultiplayerClient::UpdateIsPassthroughModeEnabled(bool enabled)
{
    ShareGlobal(Id::IsPassthroughModeEnabled, F::IsPassthroughModeEnabled, enabled, Guard::A, Store::L);
}

// The three rotation setters only write the live world state and append no record. They test
// m_isNarrationPlaying directly, so a playing narration leaves the stored rotation values
// untouched.
void MultiplayerClient::UpdateRotationCount(int32_t count)
{
    if (!m_isNarrationPlaying && Stores(Store::L))
        m_worldState->Set(F::RotationCount, count);
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& direction)
{
    if (!m_isNarrationPlaying && Stores(Store::L))
        m_worldState->Set(F::RotationDirection, direction);
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& point)
{
    if (!m_isNarrationPlaying && Stores(Store::L))
        m_worldState->Set(F::RotationPoint, point);
}

// [SECTION] Voice

void MultiplayerClient::UpdateAudioBuffer(const int16_t samples[], uint64_t byteCount, double time)
{
    if (Guarded(Guard::B))
        return;
    // Whole samples, no more than a receiver keeps.
    const size_t bytes = size_t(std::min<uint64_t>(byteCount, StateSync::k_audioEntryMaxBytes)) & ~size_t(1);
    // Clearing the lowest bit above drops half a sample: 7 bytes become 6 and the count is 3.
    const size_t count = bytes / sizeof(int16_t);
    // The sum is 64 bits wide so that a full frame of loud samples fits. Each sample is widened to
    // 32 bits before std::abs, because 32768, the magnitude of the lowest int16 value, does not
    // fit into 16 bits.
    int64_t sum = 0;
    if (samples)
        for (size_t i = 0; i < std::min(count, StateSync::k_audioSamplesPerFrame); ++i)
            sum += std::abs(int32_t(samples[i]));
    // The divisor is the full frame length even when fewer samples came in, so the missing ones
    // count as silence. Half a frame with a mean magnitude of 100 gives 50. Null samples give 0.
    const int32_t mean = int32_t(sum / int64_t(StateSync::k_audioSamplesPerFrame));

    // A muted client sends silence of the same length (and the mean of what it heard).
    std::vector<char> buffer(bytes, 0);
    // The buffer starts as zeros and is filled only here. Null samples and the Recording state
    // leave it silent too; while recording, only the mean is used below.
    if (samples && !m_isMuted && m_state != Recording)
        std::memcpy(buffer.data(), samples, bytes);
    if (Stores(Store::L))
        m_worldState->Set(F::UserAudioBufferMeans, 0, mean);

    // These two states send nothing, so the sound goes straight into the live world state instead.
    // It is copied here before the encryption further down, so the local copy stays in plain
    // samples.
    if (m_state == Offline || m_state == Paused)
    {
        // This branch does not ask Stores(), so the pointer has to be tested here.
        if (m_worldState)
        {
            // The samples start at the beginning of the entry and the time sits at a fixed offset,
            // so a short buffer does not move it. Bytes between the new samples and the time keep
            // their former content.
            char* entry = m_worldState->GetUserAudioBytes();
            std::memcpy(entry, buffer.data(), bytes);
            std::memcpy(entry + StateSync::k_audioTimeOffset, &time, sizeof(time));
        }
        return;
    }
    // Only these two states send the sound itself. Other states that get this far, such as
    // Recording, go on to the mean alone.
    if (m_state == Initialized || m_state == Connected)
    {
        // The setting is asked for on each buffer rather than kept in a member.
        const std::string key = ConfigManager::GetStringVariable(k_voiceKeySetting);
        // Encrypts the samples in place, before they are copied into the record. The id, slot,
        // time and byte count in front of them are written unencrypted, and the mean has its own
        // record.
        StreamCipher::CryptWithKey(buffer.data(), buffer.size(), key.c_str());
        // Asking for one byte more than the largest packet makes the current packet go first, as
        // in SendRecord, so earlier updates stay ahead of the sound.
        CheckUpdatePacketSize(PacketLayout::k_maxPacketSize + 1);
        // The head is 4 + 4 + 8 + 4 = 20 bytes: id, slot, time and byte count. With 960 bytes of
        // sound the record has 980. The count is needed because the length varies from call to
        // call.
        m_record.resize(2 * sizeof(uint32_t) + sizeof(double) + sizeof(uint32_t) + bytes);
        char* out = Put(Put(Put(Put(m_record.data(), uint32_t(Id::UserAudioBuffer)), m_userId), time),
                        uint32_t(bytes));
        std::memcpy(out, buffer.data(), bytes);
        WriteRecordFragments(m_record.data(), m_record.size());
    }
    // The mean follows as a small record of its own in the shared packet, 12 bytes long. It is
    // also written when the client is muted, since it was computed from the input and not from the
    // silenced buffer.
    char* out = ReserveRecord(3 * sizeof(uint32_t));
    Put(Put(Put(out, uint32_t(Id::UserAudioBufferMeans)), m_userId), mean);
}

// [SECTION] Collections

void MultiplayerClient::ShareProjectName(IStateProcessor::Types id, const std::string& name, bool attached)
{
    if (Guarded(Guard::A))
        return;
    // Project names go through setters of the world state itself, not through StoreSlot.
    if (Stores(Store::L))
        attached ? m_worldState->SetAttachedProject(name) : m_worldState->SetOpenedProject(name);
    // Gathers the names of projects shared during a recording. A name of just a newline is still
    // stored and sent, but it is not gathered.
    if (m_state == Recording && name != "\n")
        m_recordedProjects.insert(name);
    if (Sends())
        SendValue(id, nullptr, name, false);
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    ShareProjectName(Id::OpenedProject, name, false);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    ShareProjectName(Id::AttachedProject, name, true);
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& uniforms)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::ShaderUniforms, uniforms);
    // The last argument asks for separate packets, so even a short text closes the current packet
    // and leaves on its own.
    if (Sends())
        SendValue(Id::ShaderUniforms, nullptr, uniforms, true);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& uniforms)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::AttachedShaderUniforms, uniforms);
    if (Sends())
        SendValue(Id::AttachedShaderUniforms, nullptr, uniforms, true);
}

void MultiplayerClient::UpdateToolNames(const std::string& first, const std::string& second)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::L))
    {
        // A fresh list is built with this client's name in entry 0 and empty strings elsewhere,
        // and it replaces the stored list as a whole. StoreUserEntry, in contrast, keeps the other
        // entries.
        StateSync::StringList names(static_cast<size_t>(StateSync::k_userSlots));
        names[0] = first;
        StoreSlot(S::FirstToolNames, names);
        names[0] = second;
        StoreSlot(S::SecondToolNames, names);
    }
    // Both names travel as one pair under the real user slot, although the local lists use entry
    // 0.
    if (Sends())
        SendValue(Id::ToolNames, &m_userId, std::make_pair(first, second), false);
}

void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::L))
    {
        // As with the tool names, the new list replaces the stored one and only entry 0 has
        // content. The text itself is sent in packets of its own.
        StateSync::StringList geometry(static_cast<size_t>(StateSync::k_userSlots));
        geometry[0] = text;
        StoreSlot(S::UserGeometry, geometry);
    }
    if (Sends())
        SendValue(Id::UserGeometry, &m_userId, text, true);
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManagerRecords::ColorPoint>& points)
{
    if (Guarded(Guard::A))
        return;
    // The list passed in replaces the stored one and is sent in full, so the caller must hand over
    // the complete collection rather than only the changed points. An empty list clears the stored
    // one.
    if (Stores(Store::L))
        StoreSlot(S::CountingPoints, points);
    if (Sends())
        SendValue(Id::CountingPoints, nullptr, points, true);
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& colours)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::CountingPointColorMap, colours);
    // Unlike the list of points, the colour map may share the current packet when it fits;
    // SendRecord moves a larger one into separate packets.
    if (Sends())
        SendValue(Id::CountingPointColorMap, nullptr, colours, false);
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<DecoratorToolManagerRecords::Arrow>& arrows)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::ArrowDecorations, arrows);
    if (Sends())
        SendValue(Id::ArrowDecorations, nullptr, arrows, true);
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<DecoratorToolManagerRecords::Box>& boxes)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::BoxDecorations, boxes);
    if (Sends())
        SendValue(Id::BoxDecorations, nullptr, boxes, true);
}

// Names are only sent, with no copy in the live world state.
void MultiplayerClient::UpdateUserName(const std::string& name)
{
    if (!Guarded(Guard::B) && Sends())
        SendValue(Id::UserNames, &m_userId, name, false);
}

void MultiplayerClient::UpdateUserAffiliation(const std::string& affiliation)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::R))
        StoreUserEntry(S::UserAffiliations, affiliation);
    if (Sends())
        SendValue(Id::UserAffiliations, &m_userId, affiliation, false);
}

void MultiplayerClient::UpdateWhiteboardStrokes(const WhiteboardStroke& stroke)
{
    if (Guarded(Guard::B))
        return;
    // The stroke is encoded once, and the same bytes serve the local append and the record. They
    // lie in the buffer of Encode, so no other Encode call may come between here and SendRecord.
    const auto [bytes, size] = Encode(stroke);
    // The usual way appends the encoded bytes to the stored list without decoding it. When the
    // table refuses, the list is read, extended and stored as a whole, which gives the same result
    // at a cost that grows with the number of strokes.
    if (Stores(Store::R) && !m_worldState->GetSlots().AppendListElement(S::WhiteboardStrokes, bytes, size))
    {
        StateSync::WhiteboardStrokeList strokes = m_worldState->GetSlots().Get<S::WhiteboardStrokes>();
        strokes.push_back(stroke);
        StoreSlot(S::WhiteboardStrokes, strokes);
    }
    // Only the new stroke travels, not the list, so a receiver has to add it to what it already
    // holds.
    if (Sends())
        SendRecord(Id::WhiteboardStrokes, nullptr, bytes, size, false);
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<MeasuringToolManagerRecords::AngleAnchor>& angles)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::AngleMeasurements, angles);
    if (Sends())
        SendValue(Id::AngleMeasurements, nullptr, angles, true);
}

void MultiplayerClient::UpdateLengthMeasurements(
    const std::vector<std::vector<MeasuringToolManagerRecords::Anchor>>& lines)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::LengthMeasurements, lines);
    if (Sends())
        SendValue(Id::LengthMeasurements, nullptr, lines, true);
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::SurfaceTagOpacities, opacities);
    if (Sends())
        SendValue(Id::SurfaceTagOpacities, nullptr, opacities, true);
}

void MultiplayerClient::UpdateRoiMask(const MaskStroke& stroke)
{
    if (Guarded(Guard::B))
        return;
    const auto [bytes, size] = Encode(stroke);
    // Same scheme as the whiteboard strokes: append the encoded bytes, or rebuild the whole list
    // when that fails. The encoded bytes must stay untouched until the send below.
    if (Stores(Store::R) && !m_worldState->GetSlots().AppendListElement(S::MaskStrokes, bytes, size))
    {
        StateSync::MaskStrokeList strokes = m_worldState->GetSlots().Get<S::MaskStrokes>();
        strokes.push_back(stroke);
        StoreSlot(S::MaskStrokes, strokes);
    }
    if (Sends())
        SendRecord(Id::MaskStrokes, nullptr, bytes, size, false);
}

void MultiplayerClient::UpdateTransferFunctionColors(const StateSync::ColorAnchorList& anchors)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::TransferFunctionColors, anchors);
    if (Sends())
        SendValue(Id::TransferFunctionColors, nullptr, anchors, true);
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const StateSync::OpacityAnchorList& anchors)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::TransferFunctionOpacity, anchors);
    if (Sends())
        SendValue(Id::TransferFunctionOpacity, nullptr, anchors, true);
}

void MultiplayerClient::UpdateMeshTransforms(const std::string& meshName, const glm::mat4& transform)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::L))
    {
        StateSync::MeshTransformMap transforms = m_worldState->GetSlots().Get<S::IndependentMeshTransforms>();
        // The map holds only meshes that have been moved, so an identity matrix removes the entry.
        // The comparison is exact: a matrix that is off by a rounding error stays in the map.
        if (transform == glm::mat4(1.0f))
            transforms.erase(meshName);
        else
            transforms[meshName] = transform;
        StoreSlot(S::IndependentMeshTransforms, transforms);
    }
    // Sends just the one mesh with its matrix, also when the entry was erased above, so the
    // identity matrix is what tells the others about a reset.
    if (Sends())
        SendValue(Id::IndependentMeshTransforms, nullptr, std::make_pair(meshName, transform), true);
}

// Common path for the main and the attached palette. The id and the slot are passed separately, so
// a caller must give a pair that belongs to the same state.
void MultiplayerClient::SharePalette(IStateProcessor::Types id, int slot, const Raster& raster)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(slot, raster);
    if (Sends())
        SendValue(id, nullptr, raster, true);
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    SharePalette(Id::PaletteRaster, S::PaletteRaster, raster);
}

void MultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    SharePalette(Id::AttachedPaletteRaster, S::AttachedPaletteRaster, raster);
}

// Shares only a text for the palette; the raster has its own state and goes through SharePalette.
void MultiplayerClient::UpdateNewColorPalette(const std::string& id)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::PaletteHash, id);
    if (Sends())
        SendValue(Id::PaletteHash, nullptr, id, true);
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& id)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::AttachedPaletteHash, id);
    if (Sends())
        SendValue(Id::AttachedPaletteHash, nullptr, id, true);
}

void MultiplayerClient::UpdateMultiTrackingSeries(const StateSync::OnionSeriesMap& series)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::MultiTrackingSeries, series);
    if (Sends())
        SendValue(Id::MultiTrackingSeries, nullptr, series, true);
}

void MultiplayerClient::UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asSlotZero)
{
    if (Guarded(Guard::B))
        return;
    if (Stores(Store::R))
    {
        // The local copy always goes to the client's own entry, even when asSlotZero is set; that
        // flag affects only the slot written into the records.
        StoreUserEntry(S::UserAvatarURLs, url);
        if (const int32_t own = EntryOf(Entry::Own); own >= 0)
            m_worldState->Set(F::UserAvatarVersions, size_t(own), version);
    }
    if (!Sends())
        return;
    // One slot value serves both records. If they used different ones, the address and the version
    // would end up with different users.
    const int32_t slot = asSlotZero ? 0 : m_userId;
    SendValue(Id::UserAvatarURLs, &slot, url, false);
    char* out = ReserveRecord(2 * sizeof(uint32_t) + 1);
    Put(Put(Put(out, uint32_t(Id::UserAvatarVersions)), slot), version);
}

// Many nodes a frame: the common case (room in the current packet, the user's entry already found) makes no
// call, so it needs no saved registers; everything else goes to StoreDrawingPoint.
void MultiplayerClient::UpdateDrawingPoints(const DrawingManagerRecords::DrawingNode& node)
{
    using Node = PlainEncoding::Plain<DrawingManagerRecords::DrawingNode>;
    // Known at compile time, so the test for room and the advance of the packet position use the
    // same constant.
    constexpr size_t k_recordSize = 2 * sizeof(uint32_t) + Node::k_size;
    if (Guarded(Guard::A))
        return;
    // Read before the bytes are written (a byte store may alias any member).
    const int32_t user = m_userId;
    // The range check belongs here because user later serves as a list index in StoreDrawingPoint.
    // A user outside the range is still sent, just not stored.
    const bool stores = Stores(Store::R) && user >= 0 && user < StateSync::k_userSlots;
    if (Sends())
    {
        // Without an open packet, or without room for the whole record, the slower function takes
        // over both jobs. Returning here matters: going on would store the node a second time.
        if (!m_hasUpdatePacket || m_packetPosition + k_recordSize > PacketLayout::k_maxPacketSize)
            return SendAndStoreDrawingPoint(node, user, stores);
        char* out = m_packetBuffer.data() + m_packetPosition;
        // Does by hand what a reserved record needs: its start is noted, the count goes up and the
        // position moves past it. The start must be noted before the position changes. At position
        // 100 the start is 100 and the next record begins at 100 + k_recordSize.
        m_recordStarts[m_recordCount++] = uint16_t(m_packetPosition);
        m_packetPosition += k_recordSize;
        Node::Put(Put(Put(out, uint32_t(Id::DrawingPoints)), user), node);
    }
    if (!stores)
        return;
    // Encoded straight into the user's entry too (a copy of the fresh bytes would wait for them); the entry's
    // place is looked up again only when the table's bytes may have moved.
    if (m_ownNode.at && m_ownNode.epoch == StateSync::StateSlotTable::GetLayoutEpoch() && m_ownNode.user == user)
        Node::Put(m_ownNode.at, node);
    else
        StoreDrawingPoint(node, user);
}

// Sends through ReserveRecord, which provides a packet with enough room, and then stores. The
// stores flag comes from the caller, which has already checked the user's range.
void MultiplayerClient::SendAndStoreDrawingPoint(const DrawingManagerRecords::DrawingNode& node, int32_t user,
                                                 bool stores)
{
    using Node = PlainEncoding::Plain<DrawingManagerRecords::DrawingNode>;
    char* out = ReserveRecord(2 * sizeof(uint32_t) + Node::k_size);
    Node::Put(Put(Put(out, uint32_t(Id::DrawingPoints)), user), node);
    if (stores)
        StoreDrawingPoint(node, user);
}

void MultiplayerClient::StoreDrawingPoint(const DrawingManagerRecords::DrawingNode& node, int32_t user)
{
    using Node = PlainEncoding::Plain<DrawingManagerRecords::DrawingNode>;
    // Read before the lookup, so if the lookup itself moved the table's bytes, the remembered
    // epoch would be out of date and the next call would look again instead of trusting an old
    // pointer.
    const uint64_t epoch = StateSync::StateSlotTable::GetLayoutEpoch();
    // The remembered place holds only for one epoch and one user. After either changes the pointer
    // may lead to moved bytes or to another user's entry. A null place is looked up again on each
    // call.
    if (m_ownNode.epoch != epoch || m_ownNode.user != user || !m_ownNode.at)
        m_ownNode = {epoch, user,
                     m_worldState->GetSlots().ListElementInPlace(S::DrawingPoints, size_t(user), Node::k_size)};
    // When there is no element to write in place, for example because the list is still too short,
    // StoreUserEntry fills the list up and stores it. The place stays null, so the next node
    // repeats the lookup and can then find the new entry.
    if (m_ownNode.at)
        Node::Put(m_ownNode.at, node);
    else
        StoreUserEntry(S::DrawingPoints, node);
}

void MultiplayerClient::UpdateSelectedMesh(const std::string& mesh)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::R))
        StoreSlot(S::SelectedMesh, mesh);
    if (Sends())
        SendValue(Id::SelectedMesh, nullptr, mesh, false);
}

// The pairs replace the stored list, and the record may share the current packet when it is short
// enough.
void MultiplayerClient::UpdateMaskTexelByID(const StateSync::MaskTexelList& pairs)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::MaskIdTexelPairs, pairs);
    if (Sends())
        SendValue(Id::MaskIdTexelPairs, nullptr, pairs, false);
}

void MultiplayerClient::UpdateLabels(const std::vector<LabelManagerRecords::PlacedLeaderLabelInfo>& labels)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::LeaderLabels, labels);
    if (Sends())
        SendValue(Id::LeaderLabels, nullptr, labels, true);
}

void MultiplayerClient::UpdateProjectMeshes(const std::string& meshName)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
    {
        StateSync::StringList meshes = m_worldState->GetSlots().Get<S::ProjectMeshes>();
        // A name of just a tab is the mark for clearing the list. It is sent like any other name,
        // so the others get the same mark.
        if (meshName == "\t")
            meshes.clear();
        else if (std::find(meshes.begin(), meshes.end(), meshName) != meshes.end())
            return;
        else
            meshes.push_back(meshName);
        StoreSlot(S::ProjectMeshes, meshes);
    }
    if (Sends())
        SendValue(Id::ProjectMeshes, nullptr, meshName, false);
}

void MultiplayerClient::UpdateMeshOpacities(const std::pair<std::string, float>& opacity)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
    {
        StateSync::OpacityMap opacities = m_worldState->GetSlots().Get<S::MeshOpacities>();
        // The same tab mark empties the map, and the number that comes with it is not used here.
        // Any other name adds or overwrites one entry.
        if (opacity.first == "\t")
            opacities.clear();
        else
            opacities[opacity.first] = opacity.second;
        StoreSlot(S::MeshOpacities, opacities);
    }
    // Sends the single pair rather than the map, so its size does not grow with the number of
    // meshes.
    if (Sends())
        SendValue(Id::MeshOpacities, nullptr, opacity, false);
}

void MultiplayerClient::UpdateLineageTrackingGraph(const StateSync::TrackingGraph& graph)
{
    if (Guarded(Guard::A))
        return;
    if (Stores(Store::L))
        StoreSlot(S::LineageTrackingGraph, graph);
    if (Sends())
        SendValue(Id::LineageTrackingGraph, nullptr, graph, true);
}

// [SECTION] The supplemental image
//
// Its message: uint64 total length (this field included), int32 700, string name, embedded file (uint64 byte
// count, the bytes). While recording only the name travels: the image file is stored with the narration.

void MultiplayerClient::UpdateSupplementalImage(const std::string& name, QV::FileHandle image)
{
    if (Guarded(Guard::A))
        return;
    // False while recording and also for an invalid handle; in both cases the message below has an
    // image size of 0.
    const bool withImage = m_state != Recording && image.Valid();
    // Without an image an empty memory file takes its place, so the world state gets a file handle
    // either way.
    QV::FileHandle kept = withImage ? image : QV::FileHandle(new MemoryFileAppenable(), {});
    if (Stores(Store::L))
        m_worldState->SetSupplementalImage(name, kept);
    if (!Sends())
        return;

    const uint64_t imageSize = withImage ? kept.GetSize() : 0;
    // The 24 bytes are the fixed fields: 8 for the total, 4 for the id, 4 for the name length and
    // 8 for the image size. A five-letter name with a 1000-byte image gives 1029.
    const uint64_t total = imageSize + name.size() + 24;
    std::vector<char> message(static_cast<size_t>(total));
    char* out = Put(Put(Put(message.data(), total), uint32_t(Id::SupplementalImage)), int32_t(name.size()));
    std::memcpy(out, name.data(), name.size());
    out = Put(out + name.size(), imageSize);
    if (imageSize != 0)
    {
        // The read starts from the current position of the file, which may have been moved by an
        // earlier use, so it is set back to the beginning.
        kept.Seek(0);
        // The message is completed in memory before any piece leaves, so a failed read sends
        // nothing at all rather than a broken message. The local store above has already taken
        // place by then.
        if (!kept.Read(out, size_t(imageSize)))
        {
            Print(2, "C: The supplemental image \"%s\" could not be read; not sent", name.c_str());
            return;
        }
    }

    if (m_state == Recording)
    {
        // The pending packet goes first, so the recording keeps the updates in the order in which
        // they were made.
        CheckUpdatePacketSize(PacketLayout::k_maxPacketSize + 1);
        // A recording entry starts at the id, so the leading total is left out. A five-letter name
        // makes a message of 29 bytes and an entry of 21.
        AppendRecordingEntry(message.data() + sizeof(uint64_t), message.size() - sizeof(uint64_t));
        return;
    }
    if (!m_transport)
        return;
    // Keep-alives stay suspended while the pieces go out. The loop has no early exit, and any
    // return added to it would have to lift the suspension first.
    m_transport->SetKeepAliveSuspended(true);
    // Cuts the message into pieces of equal size with a shorter last one; a message of two and a
    // half pieces gives three sends. They must go out in order, since only the first piece holds
    // the total length and the id.
    for (size_t at = 0; at < message.size(); at += PacketLayout::k_streamPieceSize)
    {
        Network::Packet piece(message.data() + at, std::min(PacketLayout::k_streamPieceSize, message.size() - at));
        m_transport->SendStream(AddressedToServer(std::move(piece)));
    }
    m_transport->SetKeepAliveSuspended(false);
}
