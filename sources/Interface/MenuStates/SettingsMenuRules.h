#pragma once

// The value rules of the settings menu's step and cycle buttons, kept apart from the menu so that each rule is
// one function of the stored value: the skybox cycle and its shared encoding, the table modes and chair limits,
// the working-set, depth and render-target steps, foveation, the capture mode, resolution and frame-rate steps,
// the device names the lists show and the microphone fills.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Interface/MenuStates/MenuOptionTables.h"
#include "TsApi.h"

namespace MenuOptions
{
// [Skybox] 0 to 7 a skybox, -1 none, -2 the green screen. A stored id outside -2 to 7 counts as none.
inline constexpr int32_t k_skyboxNone = -1;
inline constexpr int32_t k_skyboxGreenScreen = -2;
TS_API int32_t ClampSkyboxId(int32_t id);
TS_API const char* SkyboxName(int32_t id);
// None, Nebulae ... Courtroom, None: 7 goes to -1 and -1 to 0 (and back for the previous one).
TS_API int32_t NextSkybox(int32_t id);
TS_API int32_t PreviousSkybox(int32_t id);
// The room's shared value: the id, XOR 8 while the TV and the floor are kept. Division and remainder truncate
// toward zero, so the negative ids survive the round trip.
inline int32_t EncodeSharedSkybox(int32_t id, bool kept) { return id ^ (kept ? 8 : 0); }
inline std::pair<int32_t, bool> DecodeSharedSkybox(int32_t value) { return {value % 8, value / 8 != 0}; }

// [Table] 0 none, 1 conference, 2 round table, 3 interview.
TS_API const char* TableName(uint8_t mode);
TS_API uint8_t NextTableMode(uint8_t mode);
TS_API uint8_t PreviousTableMode(uint8_t mode);
// The chairs a table mode allows for a wanted count: at most 10 at the conference table, at most 12 at the
// round table, exactly 2 for the interview, none without a table.
TS_API uint8_t LimitChairs(uint8_t mode, uint8_t count);
// One chair more (31 and above start over at 0) or less (0 gives 255, which the limit then cuts).
TS_API uint8_t AddChair(uint8_t count);
TS_API uint8_t RemoveChair(uint8_t count);

// [Rendering]
// "blockStop": 0.1 to 2.0 in steps of 0.1, both directions wrap.
TS_API float StepWorkingSet(float value, bool up);
// "maxLevel": one step, clamped to 0 to 10.
TS_API int32_t StepMaxDepth(int32_t value, bool up);
TS_API std::string MaxDepthText(int32_t value);
// "voxel_render_target_size": 512, 720, 1080.
TS_API int32_t StepRenderTargetSize(int32_t value, bool up);
TS_API const char* RenderTargetLabel(int32_t value);
// "foveatedRendering": Auto, Off, On.
TS_API std::string StepFoveation(const std::string& value, bool up);

// [Video]
TS_API std::string StepCaptureMode(const std::string& mode, bool up);
// Index of the first entry whose height is `height`, 0 when none.
TS_API size_t ResolutionIndex(const std::vector<CaptureResolution>& list, int32_t height);
TS_API int32_t StepResolutionHeight(const std::vector<CaptureResolution>& list, int32_t height, bool up);
TS_API int32_t StepFrameRate(int32_t rate, bool up);
// The decimal integer at the start of `text` (leading blanks and a sign allowed); 0 when there is none.
TS_API int32_t LeadingInteger(const std::string& text);

// [Audio]
// What a device list shows: for inputs the text from the first "(" on without the brackets (a missing ")"
// is allowed), for outputs the text between the first "(" and the last ")"; a name without them whole.
// A name longer than 1024 bytes is shown whole.
TS_API std::string DeviceDisplayName(const std::string& name, bool input);
// `text` without its last character, a whole UTF-8 sequence at a time.
TS_API std::string DropLastCharacter(const std::string& text);
// Whether microphone fill `fill` (0 to 4) shows for the level: below 200, 400, 600, 800 and 1000.
TS_API bool MicrophoneFillVisible(int32_t level, int32_t fill);

// [Formats] printf in the "C" locale.
TS_API std::string FormatNumber(const char* format, double value);
}
