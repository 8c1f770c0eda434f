// Arbitrary shader-uniform texts of two stored world-state key frames, blended as playback does
// (InterpolateWorldState; the uniforms through ParseUniforms and InterpolateShaderUniforms), for the project and the
// attached project.
//
// Input: the times a, b and t (int32 little-endian each), one byte of flags (bit 0: an attached project is named),
// then the start's uniforms text, a NUL and the end's.
//
// Beyond the sanitizers' checks: a start text that reads as a JSON object blends into an object of its members,
// each a text of at most four numbers (or empty); any other JSON is kept as it was, and text that is no JSON gives
// "null". Key frames may lie anywhere in time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <json/value.h>

#include "Scene/KeyFrames/WorldStateTrack.h"
#include "Framework/QVJson.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace UniformInterpolationFuzzLocal
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t Int(const uint8_t* data, size_t size, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && at + i < size; ++i)
        value |= uint32_t(data[at + i]) << (8 * i);
    return int32_t(value);
}

void CheckBlend(const std::string& startText, const std::string& blendedText)
{
    Json::Value start;
    Json::Value blended;
    Check(QV::ParseJson(blendedText, blended));
    if (!QV::ParseJson(startText, start) || !start.isObject())
    {
        // Kept as it was (its texts perhaps written back escaped where they are no UTF-8).
        Check(blended.type() == start.type());
        return;
    }
    // Names that are no UTF-8 are written back escaped (as U+FFFD), so two such may become one.
    Check(blended.isObject() && blended.size() <= start.size());
    for (const std::string& name : blended.getMemberNames())
    {
        const Json::Value& member = blended[name];
        Check(member.isString());
        std::istringstream numbers(member.asString());
        int count = 0;
        for (std::string number; numbers >> number; ++count)
            ;
        Check(count <= 4);
    }
}
} // namespace UniformInterpolationFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace UniformInterpolationFuzzLocal;
    namespace Slot = StateSync::Slot;
    const int32_t a = Int(data, size, 0), b = Int(data, size, 4), t = Int(data, size, 8);
    const bool attached = size > 12 && (data[12] & 1);
    const std::string texts = size > 13 ? std::string(reinterpret_cast<const char*>(data + 13), size - 13) : std::string();
    const size_t split = texts.find('\0');
    const std::string startText = texts.substr(0, split);
    const std::string endText = split == std::string::npos ? std::string() : texts.substr(split + 1);

    StateSync::WorldState start, end;
    for (StateSync::WorldState* state : {&start, &end})
    {
        if (attached)
            state->SetAttachedProject("attached");
        state->GetSlots().Set<Slot::ShaderUniforms>(state == &start ? startText : endText);
        state->GetSlots().Set<Slot::AttachedShaderUniforms>(state == &start ? endText : startText);
    }
    const StateSync::WorldState blended = KeyFrames::InterpolateWorldState(a, start, b, end, t, start, end);
    std::string text;
    blended.GetSlots().GetSlot(Slot::ShaderUniforms, text);
    CheckBlend(startText, text);
    if (attached)
    {
        blended.GetSlots().GetSlot(Slot::AttachedShaderUniforms, text);
        CheckBlend(endText, text);
    }
    return 0;
}
