#pragma once

// Named access to the world-state fields that the scene reads and writes: GlobalState, ProjectEntries and
// UserSlots are views bound to one WorldState (WorldState::GetGlobalState, WorldState::GetUserSlots). Each
// member reads its field when it is converted to its value and writes it when it is assigned, so a view always
// shows the current bytes; views cannot be copied (a copy of a value is taken by converting the member).
//
// Values have the types of the layout: flags are bool, byte fields uint8_t, the frame and mesh fields uint32_t.
// Collections (names, uniforms, palettes, anchors, opacities) are decoded from and encoded into their slot
// of the table on every access.
//
// Included at the end of WorldState.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "Volumes/Raster.h"

namespace StateSync
{

// One field of the global block; made with k_noField it reads T{} and writes nothing.
template<class T> class GlobalValue
{
public:
    static constexpr uint32_t k_noField = UINT32_MAX;

    GlobalValue(WorldState* world, uint32_t offset) : m_world(world), m_offset(offset) {}
    GlobalValue(const GlobalValue&) = default;
    // Assigning one field from another copies the value.
    GlobalValue& operator=(const GlobalValue& other) { return *this = other.Get(); }
    GlobalValue& operator=(const T& value)
    {
        if (m_offset != k_noField)
            m_world->Set(GlobalField<T>{m_offset}, value);
        return *this;
    }

    T Get() const { return m_offset != k_noField ? m_world->Get(GlobalField<T>{m_offset}) : T{}; }
    operator T() const { return Get(); }
    // Codes that the scene keeps as enumerations.
    template<class E>
        requires(std::is_enum_v<E> && std::is_integral_v<T>)
    explicit operator E() const
    {
        return E(Get());
    }

    // Numbers compare through their conversion; the others (matrices, vectors) here.
    friend bool operator==(const GlobalValue& value, const T& other)
        requires(!std::is_arithmetic_v<T>)
    {
        return value.Get() == other;
    }

private:
    WorldState* m_world;
    uint32_t m_offset;
};

// The 32 entries of a per-user field; an index above 31 reads T{} and writes nothing.
template<class T> class UserValues
{
public:
    UserValues(WorldState* world, UserField<T> field) : m_world(world), m_field(field) {}
    UserValues(const UserValues&) = delete;
    UserValues& operator=(const UserValues&) = delete;

    GlobalValue<T> operator[](size_t slot) const
    {
        return GlobalValue<T>(m_world, slot < size_t(k_userSlots) ? uint32_t(m_field.offset + m_field.stride * slot)
                                                                  : GlobalValue<T>::k_noField);
    }

private:
    WorldState* m_world;
    UserField<T> m_field;
};

// The value of one slot of the table.
template<class T> class SlotEntry
{
public:
    SlotEntry(WorldState* world, int slot) : m_world(world), m_slot(slot) {}
    SlotEntry(const SlotEntry&) = delete;
    SlotEntry& operator=(const SlotEntry& other) { return *this = other.Get(); }
    SlotEntry& operator=(const T& value)
    {
        m_world->GetSlots().SetSlot(m_slot, value);
        return *this;
    }

    T Get() const
    {
        T value{};
        m_world->GetSlots().GetSlot(m_slot, value);
        return value;
    }
    operator T() const { return Get(); }

    friend bool operator==(const SlotEntry& value, const T& other) { return value.Get() == other; }

private:
    WorldState* m_world;
    int m_slot;
};

// One user's entry of a per-user list of strings.
class UserString
{
public:
    UserString(WorldState* world, int slot, size_t user) : m_world(world), m_slot(slot), m_user(user) {}

    std::string Get() const
    {
        StringList list;
        m_world->GetSlots().GetSlot(m_slot, list);
        return m_user < list.size() ? list[m_user] : std::string();
    }
    operator std::string() const { return Get(); }
    UserString& operator=(const std::string& value)
    {
        if (m_user >= size_t(k_userSlots))
            return *this;
        StringList list;
        m_world->GetSlots().GetSlot(m_slot, list);
        if (list.size() < size_t(k_userSlots))
            list.resize(size_t(k_userSlots));
        list[m_user] = value;
        m_world->GetSlots().SetSlot(m_slot, list);
        return *this;
    }

    friend bool operator==(const UserString& value, const std::string& other) { return value.Get() == other; }

private:
    WorldState* m_world;
    int m_slot;
    size_t m_user;
};

class UserStrings
{
public:
    UserStrings(WorldState* world, int slot) : m_world(world), m_slot(slot) {}
    UserStrings(const UserStrings&) = delete;
    UserStrings& operator=(const UserStrings&) = delete;

    UserString operator[](size_t user) const { return UserString(m_world, m_slot, user); }

private:
    WorldState* m_world;
    int m_slot;
};

// The ten cut planes as a list. Assigning copies the given planes (at most ten) into the first entries and
// leaves the others.
class CutplaneList
{
public:
    explicit CutplaneList(WorldState* world) : m_world(world) {}
    CutplaneList(const CutplaneList&) = delete;
    CutplaneList& operator=(const CutplaneList&) = delete;

    std::vector<glm::vec4> Get() const
    {
        const CutplaneArray planes = m_world->Get(Global::Cutplanes);
        return std::vector<glm::vec4>(planes.begin(), planes.end());
    }
    operator std::vector<glm::vec4>() const { return Get(); }
    CutplaneList& operator=(const std::vector<glm::vec4>& planes)
    {
        CutplaneArray stored = m_world->Get(Global::Cutplanes);
        for (size_t i = 0; i < planes.size() && i < stored.size(); ++i)
            stored[i] = planes[i];
        m_world->Set(Global::Cutplanes, stored);
        return *this;
    }

    friend bool operator==(const CutplaneList& list, const std::vector<glm::vec4>& other)
    {
        return list.Get() == other;
    }

private:
    WorldState* m_world;
};

// The fields kept once for the main and once for the attached project.
struct ProjectEntries
{
    ProjectEntries(WorldState* world, bool attached);
    ProjectEntries(const ProjectEntries&) = delete;
    ProjectEntries& operator=(const ProjectEntries&) = delete;

    GlobalValue<uint32_t> timepointID;
    GlobalValue<bool> isMoviePlaying;
    // The frame-rate index.
    GlobalValue<uint8_t> frameHz;
    GlobalValue<int32_t> shaderVariant;
    GlobalValue<glm::ivec4> colorMatrix;
    // UnsetProjectTransformation() until someone sets it.
    GlobalValue<glm::mat4> transform;
    // The render mode; 100 stands for render 0 stored as a version-2 preset.
    GlobalValue<int32_t> shaderRenderID;
    // The current render mode's parameters as compact JSON.
    SlotEntry<std::string> shaderUniforms;
    // The palette by number (written by the front end) and by id.
    GlobalValue<int32_t> colorPalette;
    SlotEntry<std::string> colorPaletteID;
    // The palette's pixels, for a palette the receiver does not know; empty (not valid) while not set.
    SlotEntry<Raster> rasterPalette;
    // The mesh set's transform; all zeros while not set.
    GlobalValue<glm::mat4> meshTransform;
};

struct GlobalState
{
    explicit GlobalState(WorldState* world);
    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

    GlobalValue<bool> isRoomOn;
    // The skybox number, XOR 8 when the floor and screens are kept.
    GlobalValue<int32_t> skyboxID;
    GlobalValue<float> roomBrightness;
    GlobalValue<bool> useAutoBrightness;
    GlobalValue<uint8_t> furnitureSettingID;
    GlobalValue<uint8_t> chairCount;
    // The identity means no active box.
    GlobalValue<glm::mat4> rayCasterTransform;
    GlobalValue<bool> isRayCasterSaved;
    GlobalValue<bool> isMirrorModeEnabled;
    GlobalValue<bool> isPassthroughModeEnabled;
    GlobalValue<bool> shouldClearWhiteboard;
    // MVDSource: the scatter plot's data source.
    GlobalValue<uint8_t> scatterPlotSource;
    GlobalValue<bool> cutMeshes;
    CutplaneList cutplanes;
    // The transfer function's anchors: (position, colour) and (position, opacity).
    SlotEntry<ColorAnchorList> transferFunctionColors;
    SlotEntry<OpacityAnchorList> transferFunctionOpacity;
    SlotEntry<OpacityMap> surfaceTagOpacities;
    GlobalValue<float> surfaceGlobalOpacity;
    ProjectEntries mainProject;
    ProjectEntries attachedProject;
    // The names of the projects the room has open; "\n" means none, empty not set.
    SlotEntry<std::string> openedProject;
    SlotEntry<std::string> attachedProjectName;
    // High byte: the slot of the user who holds the narration menu; 0 is closed.
    GlobalValue<uint16_t> narrationMenuState;
};

// The per-user entries, one per slot.
struct UserSlots
{
    explicit UserSlots(WorldState* world);
    UserSlots(const UserSlots&) = delete;
    UserSlots& operator=(const UserSlots&) = delete;

    UserValues<glm::mat4> headTransform;
    // 0xAARRGGBB.
    UserValues<int32_t> userColors;
    UserValues<uint8_t> hardwareType;
    UserStrings userNames;
    UserStrings userAffiliations;
};

inline ProjectEntries::ProjectEntries(WorldState* world, bool attached)
    : timepointID(world, (attached ? Global::AttachedTimepointID : Global::TimepointID).offset),
      isMoviePlaying(world, (attached ? Global::IsAttachedMoviePlaying : Global::IsMoviePlaying).offset),
      frameHz(world, (attached ? Global::AttachedFrameHz : Global::FrameHz).offset),
      shaderVariant(world, (attached ? Global::AttachedShaderVariant : Global::ShaderVariant).offset),
      colorMatrix(world, (attached ? Global::AttachedColorMatrix : Global::ColorMatrix).offset),
      transform(world, (attached ? Global::AttachedProjectTransformation : Global::ProjectTransformation).offset),
      shaderRenderID(world, (attached ? Global::AttachedShaderRenderID : Global::ShaderRenderID).offset),
      shaderUniforms(world, attached ? Slot::AttachedShaderUniforms : Slot::ShaderUniforms),
      colorPalette(world, (attached ? Global::AttachedColorPalette : Global::ColorPalette).offset),
      colorPaletteID(world, attached ? Slot::AttachedPaletteHash : Slot::PaletteHash),
      rasterPalette(world, attached ? Slot::AttachedPaletteRaster : Slot::PaletteRaster),
      meshTransform(world, (attached ? Global::AttachedMeshTransformation : Global::MeshTransformation).offset)
{
}

inline GlobalState::GlobalState(WorldState* world)
    : isRoomOn(world, Global::IsRoomOn.offset),
      skyboxID(world, Global::SkyboxID.offset),
      roomBrightness(world, Global::RoomBrightness.offset),
      useAutoBrightness(world, Global::UseAutoBrightness.offset),
      furnitureSettingID(world, Global::FurnitureSettingID.offset),
      chairCount(world, Global::ChairCount.offset),
      rayCasterTransform(world, Global::RayCasterTransform.offset),
      isRayCasterSaved(world, Global::IsRayCasterSaved.offset),
      isMirrorModeEnabled(world, Global::IsMirrorModeEnabled.offset),
      isPassthroughModeEnabled(world, Global::IsPassthroughModeEnabled.offset),
      shouldClearWhiteboard(world, Global::ShouldClearWhiteboard.offset),
      scatterPlotSource(world, Global::MVDSource.offset),
      cutMeshes(world, Global::CutMeshes.offset),
      cutplanes(world),
      transferFunctionColors(world, Slot::TransferFunctionColors),
      transferFunctionOpacity(world, Slot::TransferFunctionOpacity),
      surfaceTagOpacities(world, Slot::SurfaceTagOpacities),
      surfaceGlobalOpacity(world, Global::SurfaceGlobalOpacity.offset),
      mainProject(world, false),
      attachedProject(world, true),
      openedProject(world, Slot::OpenedProject),
      attachedProjectName(world, Slot::AttachedProject),
      narrationMenuState(world, Global::NarrationMenuState.offset)
{
}

inline UserSlots::UserSlots(WorldState* world)
    : headTransform(world, Global::HeadTransform),
      userColors(world, Global::UserColors),
      hardwareType(world, Global::HardwareType),
      userNames(world, Slot::UserNames),
      userAffiliations(world, Slot::UserAffiliations)
{
}

// The shared SkyboxID carries the skybox number and the keep-floor-and-screens flag as number XOR 8 x flag.
// Division and remainder truncate toward zero, so the negative numbers survive (-2 with the flag is -10).
struct SkyboxChoice
{
    int32_t skybox;
    bool keepTVandFloor;
};
inline SkyboxChoice DecodeSkyboxID(int32_t value)
{
    return {value % 8, value / 8 != 0};
}

} // namespace StateSync
