#pragma once

// The byte layout of the world state's fixed blocks. Every peer, the server's deltas and every stored
// snapshot agree on it byte for byte, so the numbers below are a wire format: never move a field.
//
// Global block (8,210 bytes): packed, little-endian, no alignment. mat4 is 16 float32 column by column, vec3
// three float32, ivec4 four int32. Per-user arrays have 32 entries indexed by the user slot 0..31; a
// confetti entry is 16 bytes (float64 time at +0, bool at +8, 7 unused bytes). Bit masks hold bit n for
// slot n. Offsets do not follow the order in which fields joined the format (see WorldStateSerialisation).
//
//   offset  bytes  field                               offset  bytes  field
//        0      4  server state number (server)          7482     12  NarrationViewerPosition
//        4     64  ProjectTransformation                 7494     12  NarrationViewerLookDirection
//       68     64  AttachedProjectTransformation         7506      4  RoomBrightness
//      132      4  server client count (server)          7510      1  UseAutoBrightness
//      136    160  Cutplanes (10 x vec4)                 7511      1  MVDSource
//      296   2048  HeadTransform [32]                    7512     64  MVDTransformation
//     2344   2048  HandleTransforms, first hand [32]     7576     16  MVDAxisIndex
//     4392   2048  HandleTransforms, second hand [32]    7592      4  AreLeftRadialMenusOpen (mask)
//     6440      4  ShaderVariant                         7596      4  AreRightRadialMenusOpen (mask)
//     6444      4  ShaderRenderID                        7600      1  OverlapMasks
//     6448     16  ColorMatrix                           7601      4  IsShowingMasks
//     6464      4  ColorPalette                          7605    128  CutplaneAngleOffset [32]
//     6468      4  AttachedShaderVariant                 7733      1  CutMeshes
//     6472      4  AttachedShaderRenderID                7734      4  MeshCutDistance
//     6476     16  AttachedColorMatrix                   7738      4  TimepointID
//     6492      4  AttachedColorPalette                  7742      4  AttachedTimepointID
//     6496      4  CountingPointUniqueID                 7746      1  IsMoviePlaying
//     6500     24  ROI (two corners)                     7747      1  IsAttachedMoviePlaying
//     6524      4  RotationCount (local only)            7748      1  FrameHz
//     6528     12  RotationDirection (local only)        7749      1  AttachedFrameHz
//     6540     12  RotationPoint (local only)            7750     65  MultiTrackingHash (NUL-terminated)
//     6552      4  format version                        7815      1  FurnitureSettingID
//     6556     64  MeshTransformation                    7816      1  ChairCount
//     6620     64  AttachedMeshTransformation            7817     32  UserAvatarVersions [32]
//     6684    128  UserColors [32]                       7849      1  IsMirrorModeEnabled
//     6812      1  ShouldClearWhiteboard                 7850    128  UserAudioBufferMeans [32]
//     6813      4  AreMenusOpen (mask)                   7978     64  RayCasterTransform
//     6817      4  SurfaceGlobalOpacity                  8042      1  IsRayCasterSaved
//     6821     32  UserEmotions [32]                     8043     64  DroneCameraTransform
//     6853    512  ConfettiBuffer [32 x 16]              8107     32  LeftRadialMenuSelection [32]
//     7365      1  IsRoomOn                              8139     32  RightRadialMenuSelection [32]
//     7366      4  SkyboxID                              8171      1  SpinData
//     7370      1  NarrationState                        8172     32  HardwareType [32]
//     7371     32  InactiveUsers [32]                    8204      1  UseHighestTagOpacity (never stored)
//     7403      4  MutedUsers (mask)                     8205      4  MenuPanelVisibility
//     7407      8  PartyMode                             8209      1  IsPassthroughModeEnabled
//     7415      1  RoiLocked
//     7416      2  NarrationMenuState
//     7418     64  NarrationMenuTransform
//
// User audio block (87,048 bytes): 32 entries of 2,720 bytes, entry s at 2,720 s: 1,354 int16 voice samples
// (2,708 bytes), 4 unused bytes, a float64 time at +2,712; then one int32 at 87,040 and 4 unused bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

namespace StateSync
{

constexpr int k_userSlots = 32;
constexpr size_t k_globalBlockSize = 8210;
// The format version this build writes; a stored block with a larger one is refused.
constexpr int32_t k_worldStateVersion = 31;

constexpr size_t k_audioSamplesPerFrame = 1354;
constexpr size_t k_audioEntrySize = 2720;
constexpr size_t k_audioTimeOffset = 2712;
// The most voice bytes one user's entry holds (the samples and the unused bytes before the time).
constexpr size_t k_audioEntryMaxBytes = k_audioTimeOffset;
constexpr size_t k_userAudioBlockSize = 87048;

using CutplaneArray = std::array<glm::vec4, 10>;
using MultiTrackingHashText = std::array<char, 65>;
using RoiBox = std::array<glm::vec3, 2>;

// A value of type T at a fixed offset of the global block.
template<class T> struct GlobalField
{
    using Type = T;
    uint32_t offset;
};

// 32 values of type T, entry s at offset + s * stride.
template<class T> struct UserField
{
    using Type = T;
    uint32_t offset;
    uint32_t stride = sizeof(T);
};

// Field types are stored as their bytes, so their size in memory is their size in the block.
template<class T> constexpr bool k_isBlockType = std::is_trivially_copyable_v<T>;
static_assert(sizeof(glm::mat4) == 64 && sizeof(glm::vec3) == 12 && sizeof(glm::ivec4) == 16 &&
              sizeof(CutplaneArray) == 160 && sizeof(RoiBox) == 24 && sizeof(bool) == 1);

namespace Global
{
inline constexpr GlobalField<uint32_t> ServerStateNumber{0};
inline constexpr GlobalField<glm::mat4> ProjectTransformation{4};
inline constexpr GlobalField<glm::mat4> AttachedProjectTransformation{68};
inline constexpr GlobalField<uint32_t> ServerClientCount{132};
inline constexpr GlobalField<CutplaneArray> Cutplanes{136};
inline constexpr UserField<glm::mat4> HeadTransform{296};
inline constexpr UserField<glm::mat4> FirstHandTransform{2344};
inline constexpr UserField<glm::mat4> SecondHandTransform{4392};
inline constexpr GlobalField<int32_t> ShaderVariant{6440};
inline constexpr GlobalField<int32_t> ShaderRenderID{6444};
inline constexpr GlobalField<glm::ivec4> ColorMatrix{6448};
inline constexpr GlobalField<int32_t> ColorPalette{6464};
inline constexpr GlobalField<int32_t> AttachedShaderVariant{6468};
inline constexpr GlobalField<int32_t> AttachedShaderRenderID{6472};
inline constexpr GlobalField<glm::ivec4> AttachedColorMatrix{6476};
inline constexpr GlobalField<int32_t> AttachedColorPalette{6492};
inline constexpr GlobalField<int32_t> CountingPointUniqueID{6496};
inline constexpr GlobalField<RoiBox> ROI{6500};
inline constexpr GlobalField<int32_t> RotationCount{6524};
inline constexpr GlobalField<glm::vec3> RotationDirection{6528};
inline constexpr GlobalField<glm::vec3> RotationPoint{6540};
inline constexpr GlobalField<int32_t> Version{6552};
inline constexpr GlobalField<glm::mat4> MeshTransformation{6556};
inline constexpr GlobalField<glm::mat4> AttachedMeshTransformation{6620};
inline constexpr UserField<int32_t> UserColors{6684};
inline constexpr GlobalField<bool> ShouldClearWhiteboard{6812};
inline constexpr GlobalField<uint32_t> AreMenusOpen{6813};
inline constexpr GlobalField<float> SurfaceGlobalOpacity{6817};
inline constexpr UserField<uint8_t> UserEmotions{6821};
inline constexpr UserField<double> ConfettiTime{6853, 16};
inline constexpr UserField<bool> ConfettiActive{6861, 16};
inline constexpr GlobalField<bool> IsRoomOn{7365};
inline constexpr GlobalField<int32_t> SkyboxID{7366};
inline constexpr GlobalField<uint8_t> NarrationState{7370};
inline constexpr UserField<bool> InactiveUsers{7371};
inline constexpr GlobalField<uint32_t> MutedUsers{7403};
inline constexpr GlobalField<double> PartyMode{7407};
inline constexpr GlobalField<bool> RoiLocked{7415};
inline constexpr GlobalField<uint16_t> NarrationMenuState{7416};
inline constexpr GlobalField<glm::mat4> NarrationMenuTransform{7418};
inline constexpr GlobalField<glm::vec3> NarrationViewerPosition{7482};
inline constexpr GlobalField<glm::vec3> NarrationViewerLookDirection{7494};
inline constexpr GlobalField<float> RoomBrightness{7506};
inline constexpr GlobalField<bool> UseAutoBrightness{7510};
inline constexpr GlobalField<uint8_t> MVDSource{7511};
inline constexpr GlobalField<glm::mat4> MVDTransformation{7512};
inline constexpr GlobalField<glm::ivec4> MVDAxisIndex{7576};
inline constexpr GlobalField<uint32_t> AreLeftRadialMenusOpen{7592};
inline constexpr GlobalField<uint32_t> AreRightRadialMenusOpen{7596};
inline constexpr GlobalField<bool> OverlapMasks{7600};
inline constexpr GlobalField<int32_t> IsShowingMasks{7601};
inline constexpr UserField<float> CutplaneAngleOffset{7605};
inline constexpr GlobalField<bool> CutMeshes{7733};
inline constexpr GlobalField<float> MeshCutDistance{7734};
inline constexpr GlobalField<uint32_t> TimepointID{7738};
inline constexpr GlobalField<uint32_t> AttachedTimepointID{7742};
inline constexpr GlobalField<bool> IsMoviePlaying{7746};
inline constexpr GlobalField<bool> IsAttachedMoviePlaying{7747};
inline constexpr GlobalField<uint8_t> FrameHz{7748};
inline constexpr GlobalField<uint8_t> AttachedFrameHz{7749};
inline constexpr GlobalField<MultiTrackingHashText> MultiTrackingHash{7750};
inline constexpr GlobalField<uint8_t> FurnitureSettingID{7815};
inline constexpr GlobalField<uint8_t> ChairCount{7816};
inline constexpr UserField<uint8_t> UserAvatarVersions{7817};
inline constexpr GlobalField<bool> IsMirrorModeEnabled{7849};
inline constexpr UserField<int32_t> UserAudioBufferMeans{7850};
inline constexpr GlobalField<glm::mat4> RayCasterTransform{7978};
inline constexpr GlobalField<bool> IsRayCasterSaved{8042};
inline constexpr GlobalField<glm::mat4> DroneCameraTransform{8043};
inline constexpr UserField<uint8_t> LeftRadialMenuSelection{8107};
inline constexpr UserField<uint8_t> RightRadialMenuSelection{8139};
inline constexpr GlobalField<bool> SpinData{8171};
inline constexpr UserField<uint8_t> HardwareType{8172};
inline constexpr GlobalField<bool> UseHighestTagOpacity{8204};
inline constexpr GlobalField<uint32_t> MenuPanelVisibility{8205};
inline constexpr GlobalField<bool> IsPassthroughModeEnabled{8209};
} // namespace Global

// The matrix the two project transformations hold until someone sets them: the identity with 1.2 in column 3,
// row 3. The frame update applies a shared project transformation only when it differs from this one.
inline glm::mat4 UnsetProjectTransformation()
{
    glm::mat4 marker(1.0f);
    marker[3][3] = 1.2f;
    return marker;
}

} // namespace StateSync
