#pragma once

// State records and their processors.
//
// Every change of shared state travels as an update record: a 32-bit state id, then the payload of that id,
// with no length field (a reader finds the next record only by reading the whole payload). Payloads of most
// per-user states begin with the int32 user slot (0..31). Each of the 104 ids has one processor that reads its
// payload and writes it into a world state; StateProcessorRegister dispatches a record to it.
//
// Applying a record writes the world state only: it calls no manager and produces no record in turn. A record
// is always read whole, also when it is not applied:
// - a per-user record for a slot above 31 (compared unsigned) changes nothing (bit-mask states use slot mod 32);
// - a record carrying a floating-point value that is not finite changes nothing;
// - a voice buffer longer than a user's entry (2,712 bytes) changes nothing.
// Bool fields are stored as 0 or 1 whatever byte the record holds; the tracking-hash text always ends in a
// zero byte. A record that ends before its payload does throws the serialisation's IO error ("IO Error.
// Failed on <operation> in QVSerialisation.h line <n>") and leaves the world state unchanged: every payload is
// read whole before anything is written.
//
// Registration text: the 104 type names in registration order followed by "12"; the processor hash, its
// SHA-256 digest in lower-case hexadecimal, identifies the state vocabulary of a build (servers whose hash
// differs are refused when joining).

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

namespace StateSync
{
class WorldState;
}

class TS_API IStateProcessor
{
public:
    enum Types : uint32_t
    {
        ProjectTransformation = 201,
        AttachedProjectTransformation = 202,
        Cutplanes = 203,
        HeadTransform = 204,
        HandleTransforms = 205,
        ShaderVariant = 206,
        AttachedShaderVariant = 207,
        ShaderRenderID = 208,
        AttachedShaderRenderID = 209,
        ColorMatrix = 210,
        AttachedColorMatrix = 211,
        ColorPalette = 212,
        AttachedColorPalette = 213,
        CountingPointUniqueID = 214,
        ROI = 215,
        MeshTransformation = 216,
        AttachedMeshTransformation = 217,
        UserColors = 218,
        ShouldClearWhiteboard = 219,
        AreMenusOpen = 220,
        SurfaceGlobalOpacity = 221,
        UserEmotions = 222,
        ConfettiBuffer = 223,
        IsRoomOn = 224,
        SkyboxID = 225,
        NarrationState = 226,
        InactiveUsers = 227,
        MutedUsers = 228,
        PartyMode = 229,
        RoiLocked = 230,
        NarrationMenuState = 231,
        NarrationMenuTransform = 232,
        NarrationViewerPosition = 233,
        NarrationViewerLookDirection = 234,
        RoomBrightness = 235,
        UseAutoBrightness = 236,
        MVDTransformation = 237,
        MVDAxisIndex = 238,
        AreLeftRadialMenusOpen = 239,
        AreRightRadialMenusOpen = 240,
        OverlapMasks = 241,
        CutMeshes = 242,
        MeshCutDistance = 243,
        TimepointID = 244,
        AttachedTimepointID = 245,
        IsMoviePlaying = 246,
        IsAttachedMoviePlaying = 247,
        FrameHz = 248,
        AttachedFrameHz = 249,
        MultiTrackingHash = 250,
        FurnitureSettingID = 251,
        ChairCount = 252,
        UserAvatarVersions = 253,
        UserAudioBufferMeans = 254,
        RayCasterTransform = 255,
        IsRayCasterSaved = 256,
        DroneCameraTransform = 257,
        MVDSource = 258,
        IsShowingMasks = 259,
        RightRadialMenuSelection = 260,
        LeftRadialMenuSelection = 261,
        IsMirrorModeEnabled = 262,
        SpinData = 263,
        CutplaneAngleOffset = 264,
        HardwareType = 265,
        UseHighestTagOpacity = 266,
        MenuPanelVisibility = 267,
        IsPassthroughModeEnabled = 268,
        UserAudioBuffer = 400,
        OpenedProject = 500,
        AttachedProject = 501,
        ShaderUniforms = 502,
        AttachedShaderUniforms = 503,
        ToolNames = 504,
        UserGeometry = 505,
        CountingPoints = 506,
        CountingPointColorMap = 507,
        ArrowDecorations = 508,
        BoxDecorations = 509,
        UserNames = 510,
        UserAffiliations = 511,
        WhiteboardStrokes = 512,
        AngleMeasurements = 513,
        LengthMeasurements = 514,
        SurfaceTagOpacities = 515,
        MaskStrokes = 516,
        TransferFunctionColors = 517,
        TransferFunctionOpacity = 518,
        IndependentMeshTransforms = 519,
        PaletteRaster = 520,
        AttachedPaletteRaster = 521,
        PaletteHash = 522,
        AttachedPaletteHash = 523,
        MultiTrackingSeries = 524,
        UserAvatarURLs = 525,
        DrawingPoints = 526,
        Labels = 527,
        SelectedMesh = 528,
        MaskIdTexelPairs = 529,
        LeaderLabels = 530,
        ProjectMeshes = 531,
        MeshOpacities = 532,
        LineageTrackingGraph = 533,
        SupplementalImage = 700,
    };

    // Reads the payload of one record from `record` (positioned just after the id; left just after the
    // payload) and applies it to `target`. A null target reads the payload and applies nothing.
    virtual void UpdateState(StateSync::WorldState* target, const QV::FileHandle& record) const = 0;
    // True for world-wide state, false for the state of one user.
    virtual bool IsGlobalState() const = 0;

protected:
    // Processors live as long as the program and are never deleted through this interface.
    ~IStateProcessor() = default;
};

class TS_API IStateProcessorGlobal : public IStateProcessor
{
public:
    bool IsGlobalState() const final { return true; }

protected:
    ~IStateProcessorGlobal() = default;
};

class TS_API IStateProcessorUser : public IStateProcessor
{
public:
    bool IsGlobalState() const final { return false; }

protected:
    ~IStateProcessorUser() = default;
};

// The processors of every state id. All its state is shared by every instance and built once, on first use
// (constructing an instance, or the first call of any operation); later instances change nothing.
class TS_API StateProcessorRegister
{
public:
    StateProcessorRegister();

    // The 104 type names in registration order followed by "12" (1,659 characters).
    static const std::string& GetRegistrationText();
    // Lower-case hexadecimal SHA-256 digest (64 characters) of the registration text.
    static std::string GetProcessorHash();
    static const std::map<IStateProcessor::Types, const IStateProcessor*>& GetProcessors();
    // Null for an id without a processor.
    static const IStateProcessor* GetProcessor(uint32_t id);

    // Reads one update record from `record` (positioned at its id) and applies it to `target`, then raises the
    // target's changed flag. With skipGlobal, a world-wide record is read and dropped and the target is left
    // alone (changed flag included). An id without a processor is logged (no box: it may come from a
    // peer) and nothing more is read: the answer is then false
    // and the record's position is just after the 4 id bytes, where no record starts, so the caller must drop
    // the rest of its packet. A record that ends early throws the serialisation's IO error.
    static bool ProcessState(StateSync::WorldState* target, const QV::FileHandle& record, bool skipGlobal);
    // ProcessState for every record from the position to the end of `records` (a datagram's or a recording's
    // records), stopping after an unknown id (the answer is then false). Records in memory are dispatched
    // without a file call per record.
    static bool ProcessStates(StateSync::WorldState* target, const QV::FileHandle& records, bool skipGlobal);
};
