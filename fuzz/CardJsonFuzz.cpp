// Feeds arbitrary text as the JSON form of a card: whatever parses goes through FromJson, and the card's own
// JSON form must read back to the same texts. No input may throw or crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/reader.h>

#include "Cards/CardRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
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
