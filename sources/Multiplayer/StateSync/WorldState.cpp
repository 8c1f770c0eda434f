/*
 * Builds, copies and resets the shared world state. Reset gives each part a fresh memory file and
 * fills the global block through WriteDefaultGlobalBlock; the default constructor and Clone both
 * start from it. The two view objects are built with the address of their world state, so each
 * constructor binds its own pair and they are never copied from another object.
 */
#include "Multiplayer/StateSync/WorldState.h"

#include <new>

#include "Multiplayer/StateSync/MaskVisibility.h"


namespace StateSync
{
namespace
{

template<class T> void Put(char* block, GlobalField<T> field, const T& value)
{
    // The block is packed, so a field may lie at an unaligned offset; memcpy writes it without
    // needing alignment.
    std::memcpy(block + field.offset, &value, sizeof(T));
}

// A growable memory file of `size` zero bytes.
QV::FileHandle NewZeroFile(size_t size)
{
    QV::FileHandle file(new MemoryFileAppenable(size), {});
    // A size other than the requested one is taken as a failed allocation, and throwing here keeps
    // the memset below from writing past the buffer.
    if (file.GetSize() != size)
        throw std::bad_alloc();
    std::memset(file.GetPointer(), 0, size);
    return file;
}

} // namespace

void WriteDefaultGlobalBlock(char* block)
{
    // Must come first: it would wipe the values set below, and fields not named there keep this
    // zero.
    std::memset(block, 0, k_globalBlockSize);
    Put(block, Global::ProjectTransformation, UnsetProjectTransformation());
    Put(block, Global::AttachedProjectTransformation, UnsetProjectTransformation());
    for (GlobalField<int32_t> field : {Global::ShaderVariant, Global::ShaderRenderID, Global::ColorPalette,
                                       Global::AttachedShaderVariant, Global::AttachedShaderRenderID,
                                       Global::AttachedColorPalette, Global::SkyboxID})
        Put(block, field, int32_t(-1));
    Put(block, Global::ColorMatrix, glm::ivec4(-1));
    Put(block, Global::AttachedColorMatrix, glm::ivec4(-1));
    Put(block, Global::Version, k_worldStateVersion);
    // 0xFFDDDDDD, the colour of the user a narration records.
    Put(block, GlobalField<int32_t>{Global::UserColors.offset}, int32_t(-2236963));
    Put(block, Global::IsRoomOn, true);
    Put(block, Global::RoomBrightness, 1.0f);
    Put(block, Global::UseAutoBrightness, true);
    Put(block, Global::IsShowingMasks, MaskVisibilityWord({}));
    Put(block, Global::DroneCameraTransform, glm::mat4(1.0f));
    // memset fills bytes, so this gives one-byte entries the value 6, one for each user slot.
    std::memset(block + Global::HardwareType.offset, 6, size_t(k_userSlots));
}

WorldState::WorldState()
{
    Reset();
    BindViews();
}

WorldState::WorldState(const WorldState& other)
    : m_globalBlock(other.m_globalBlock),
      m_userAudioBlock(other.m_userAudioBlock),
      m_imageName(other.m_imageName),
      m_image(other.m_image),
      m_slots(other.m_slots),
      m_changed(other.m_changed),
      m_projectSettingsReceived(other.m_projectSettingsReceived)
{
    BindViews();
}

WorldState& WorldState::operator=(const WorldState& other)
{
    if (this == &other)
        return *this;
    m_globalBlock = other.m_globalBlock;
    m_userAudioBlock = other.m_userAudioBlock;
    m_imageName = other.m_imageName;
    m_image = other.m_image;
    m_slots = other.m_slots;
    m_changed = other.m_changed;
    m_projectSettingsReceived = other.m_projectSettingsReceived;
    // The views stay as they are: they were bound to this object, whose address assignment does
    // not change.
    return *this;
}

WorldState::~WorldState() = default;

void WorldState::BindViews()
{
    m_globalView = std::make_unique<GlobalState>(this);
    m_userView = std::make_unique<UserSlots>(this);
}

void WorldState::Reset()
{
    m_globalBlock = NewZeroFile(k_globalBlockSize);
    WriteDefaultGlobalBlock(m_globalBlock.GetPointer());
    m_userAudioBlock = NewZeroFile(k_userAudioBlockSize);
    m_slots = StateSlotTable();
    m_image = QV::FileHandle(new MemoryFileAppenable(), {});
    m_imageName.clear();
    m_changed = false;
    m_projectSettingsReceived = {false, false};
}

WorldState WorldState::Clone() const
{
    WorldState copy;
    std::memcpy(copy.GetGlobalBytes(), GetGlobalBytes(), k_globalBlockSize);
    // The temporary is needed: assigning m_slots directly would share its memory file, and later
    // slot writes would reach the snapshot.
    copy.m_slots = StateSlotTable(m_slots);
    copy.m_imageName = m_imageName;
    copy.m_image = m_image;
    return copy;
}

void WorldState::SetSupplementalImage(std::string name, QV::FileHandle image)
{
    // Replaces the handle instead of writing into the old file, so world states sharing the
    // previous image keep it. The changed flag is not raised.
    m_imageName = std::move(name);
    m_image = std::move(image);
}

} // namespace StateSync
