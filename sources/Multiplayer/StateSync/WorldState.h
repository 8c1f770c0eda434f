#pragma once

// WorldState: everything the users of a room share, as bytes at fixed places (WorldStateLayout.h):
// 1. the global block, one memory file of 8,210 bytes;
// 2. the user audio block, one memory file of 87,048 bytes (the last voice frame of every user slot);
// 3. the supplemental image: a name and a memory file with the bytes of an image file;
// 4. the slot table of the 35 variable-length collections (StateSlotTable.h);
// 5. the changed flag, raised whenever a record or a delta was applied; the frame update reads the state
//    into the scene while it is raised and clears it.
//
// State records and local updates write a field in place at its offset; the server diffs the blocks byte by
// byte, and narrations and exercises store the serialised form (WorldStateSerialisation.cpp). Copies share the
// blocks and the image (a copy is not a snapshot: Clone makes one); see the copy operations below.
//
// Field access: Get and Set with the field descriptors of WorldStateLayout.h (StateSync::Global::...), which
// copy the bytes (the block is packed, so fields are never addressed as C++ objects); bool fields read any
// byte other than 0 as true. GetGlobalState and GetUserSlots give the scene named access to the fields it
// reads, over the same bytes (WorldStateView.h).
//
// No lock: each world state belongs to one thread (the application's to the frame thread, the server's to its
// loop).

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Framework/QVFileHandle.h"
#include "Framework/QVSerialisation.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldStateLayout.h"
#include "TsApi.h"

namespace StateSync
{

struct GlobalState;
struct UserSlots;

class TS_API WorldState
{
public:
    // A world state with every default (as after Reset).
    WorldState();
    // Shares the global block, the audio block and the image with `other`, copies the image name and the
    // flags, and copies the slot table into a new memory file.
    WorldState(const WorldState& other);
    // Shares the blocks and the image, copies the name and the flags, and shares the slot table's memory file
    // (with its own copy of the offsets).
    WorldState& operator=(const WorldState& other);
    ~WorldState();

    // Every part back to its defaults, in new memory files: world states that shared the old ones keep them.
    // Clears the changed flag and the settings-received flags.
    void Reset();
    // A deep snapshot: a reset world state holding a copy of the global block, a copy of the slot table and the
    // image name; the image file is shared and the audio block is not copied (zero).
    WorldState Clone() const;

    // The blocks' memory files (shared handles) and their bytes.
    const QV::FileHandle& GetGlobalBlock() const { return m_globalBlock; }
    const QV::FileHandle& GetUserAudioBlock() const { return m_userAudioBlock; }
    char* GetGlobalBytes() { return m_globalBlock.GetPointer(); }
    const char* GetGlobalBytes() const { return m_globalBlock.GetPointerConst(); }
    char* GetUserAudioBytes() { return m_userAudioBlock.GetPointer(); }
    const char* GetUserAudioBytes() const { return m_userAudioBlock.GetPointerConst(); }

    StateSlotTable& GetSlots() { return m_slots; }
    const StateSlotTable& GetSlots() const { return m_slots; }

    const std::string& GetSupplementalImageName() const { return m_imageName; }
    const QV::FileHandle& GetSupplementalImage() const { return m_image; }
    void SetSupplementalImage(std::string name, QV::FileHandle image);

    // Raised when a record or a delta was applied; the frame update clears it once it has read the state.
    bool GetChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }
    // The same flag under the name the scene uses.
    bool GetSharedUpdatesPending() const { return m_changed; }
    void SetSharedUpdatesPending(bool pending) { m_changed = pending; }

    // Shared project settings arrived from the room, one flag for the main and one for the attached project;
    // each project clears its own once it has applied them. Not part of the serialised form.
    bool GetProjectSettingsReceived(bool attached) const { return m_projectSettingsReceived[attached]; }
    void SetProjectSettingsReceived(bool attached, bool received) { m_projectSettingsReceived[attached] = received; }
    // Both flags at once.
    void SetProjectSettingsReceived(bool received) { m_projectSettingsReceived = {received, received}; }

    template<class T> T Get(GlobalField<T> field) const { return Load<T>(field.offset); }
    template<class T> void Set(GlobalField<T> field, const T& value) { Store(field.offset, value); }
    // Entry `slot` of a per-user field; a slot above 31 reads T{} and writes nothing.
    template<class T> T Get(UserField<T> field, size_t slot) const
    {
        return slot < size_t(k_userSlots) ? Load<T>(field.offset + field.stride * slot) : T{};
    }
    template<class T> void Set(UserField<T> field, size_t slot, const T& value)
    {
        if (slot < size_t(k_userSlots))
            Store(field.offset + field.stride * slot, value);
    }

    int32_t GetVersion() const { return Get(Global::Version); }
    bool IsMirrorModeEnabled() const { return Get(Global::IsMirrorModeEnabled); }
    // The names of the room's projects (slots OpenedProject and AttachedProject); "\n" means none.
    std::string GetOpenedProject() const { return m_slots.Get<Slot::OpenedProject>(); }
    void SetOpenedProject(const std::string& name) { m_slots.Set<Slot::OpenedProject>(name); }
    std::string GetAttachedProject() const { return m_slots.Get<Slot::AttachedProject>(); }
    void SetAttachedProject(const std::string& name) { m_slots.Set<Slot::AttachedProject>(name); }

    // Named access to the fields the scene reads (WorldStateView.h); bound to this world state.
    GlobalState& GetGlobalState() { return *m_globalView; }
    const GlobalState& GetGlobalState() const { return *m_globalView; }
    UserSlots& GetUserSlots() { return *m_userView; }
    const UserSlots& GetUserSlots() const { return *m_userView; }

    // The serialised form (snapshots of narrations, exercises and key frames). Write emits the layout of the
    // block's own version; Read resets first, keeps the defaults of fields an older version lacks and refuses a
    // newer version with std::runtime_error "Cannot read this WorldState, which is from a newer version of
    // Tessaly" after reading its block. A stream that ends early throws the serialisation's IO error; the
    // world state is then left reset and partly read.
    void Write(QVSerialisation::Stream& stream) const;
    void Read(QVSerialisation::Stream& stream);

private:
    template<class T> T Load(size_t offset) const
    {
        static_assert(k_isBlockType<T>);
        if constexpr (std::is_same_v<T, bool>)
            return GetGlobalBytes()[offset] != 0;
        else
        {
            T value;
            std::memcpy(&value, GetGlobalBytes() + offset, sizeof(T));
            return value;
        }
    }
    template<class T> void Store(size_t offset, const T& value)
    {
        static_assert(k_isBlockType<T>);
        if constexpr (std::is_same_v<T, bool>)
            GetGlobalBytes()[offset] = value ? 1 : 0;
        else
            std::memcpy(GetGlobalBytes() + offset, &value, sizeof(T));
    }
    void BindViews();

    QV::FileHandle m_globalBlock;
    QV::FileHandle m_userAudioBlock;
    std::string m_imageName;
    QV::FileHandle m_image;
    StateSlotTable m_slots;
    bool m_changed = false;
    std::array<bool, 2> m_projectSettingsReceived{false, false};
    std::unique_ptr<GlobalState> m_globalView;
    std::unique_ptr<UserSlots> m_userView;
};

// The default global block (every field at its default, the version 31), 8,210 bytes.
TS_API void WriteDefaultGlobalBlock(char* block);

// The global block alone in its serialised form: the groups of fields that the block's version selects (see
// WorldStateSerialisation.cpp). Reading takes the version from the stream and reads the groups it selects;
// it does not refuse a newer version (WorldState::Read does).
struct WorldStateGlobalBlock
{
    char* bytes; // 8,210 bytes
};

} // namespace StateSync

namespace QVSerialisation
{
TS_API void Write(Stream& stream, const StateSync::WorldState& world);
TS_API void Read(Stream& stream, StateSync::WorldState& world);
TS_API void Write(Stream& stream, const StateSync::WorldStateGlobalBlock& block);
TS_API void Read(Stream& stream, StateSync::WorldStateGlobalBlock& block);
} // namespace QVSerialisation

#include "Multiplayer/StateSync/WorldStateView.h"
