// Feeds arbitrary text as the JSON form of a card: whatever the engine's JSON reader takes goes through FromJson,
// and the card's own JSON form must read back to the same texts; the text is also given as a pose member written
// as text, which the card parses itself. No input may throw or crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "DataLibraries/Cards/CardRecord.h"
#include "Framework/QVJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CardRecord posed;
    posed.PoseFromJson(Json::Value(text));
    posed.ScenePoseFromJson(Json::Value(text));
    Json::Value value;
    if (!QV::ParseJson(text, value))
        return 0;
    CardRecord card;
    card.FromJson(value);
    CardRecord back;
    back.FromJson(card.ToJson());
    if (back.m_title != card.m_title || back.m_projectName != card.m_projectName ||
        back.m_description != card.m_description || back.m_currentFrame != card.m_currentFrame)
        __builtin_trap();
    return 0;
}
