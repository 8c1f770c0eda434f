/*
 * Forwards each pattern operation to a function table fetched from one module object that all
 * patterns share. An empty m_compiled is the single failure state, whether the module or the
 * pattern was at fault, and copies of a pattern share one compiled object.
 */
#include "VoiceControl/VoicePattern.h"

#include "Platform/EngineModule.h"
#include "VoiceControl/VoicePatternLibrary.h"

namespace VoiceCmd
{
namespace
{
Platform::EngineModule<VoicePatternFunctions> s_voicePatternModule(k_voicePatternModule, k_voicePatternModuleEntry);
}

VoicePattern::VoicePattern(const std::string& pattern, std::string* error)
{
    std::string missing;
    const VoicePatternFunctions* functions = s_voicePatternModule.Get(&missing);
    if (functions == nullptr)
    {
        if (error != nullptr)
            *error = missing;
        return;
    }
    char why[512] = {};
    void* compiled = functions->compile(pattern.data(), pattern.size(), why, sizeof(why));
    if (compiled == nullptr)
    {
        if (error != nullptr)
            *error = why;
        return;
    }
    // The deleter is a function inside the module, so the module must stay loaded until the last
    // copy is gone.
    m_compiled = std::shared_ptr<void>(compiled, functions->release);
}

bool VoicePattern::Search(const std::string& text, std::string* group, bool* grouped) const
{
    // Outputs are reset before any return, so a failed search leaves no old word behind; `group`
    // must therefore not be the string being searched.
    if (group != nullptr)
        group->clear();
    if (grouped != nullptr)
        *grouped = false;
    if (!m_compiled)
        return false;
    ptrdiff_t start = -1;
    size_t length = 0;
    // Get needs no null check, as a compiled pattern exists only after the module has loaded.
    if (s_voicePatternModule.Get()->search(m_compiled.get(), text.data(), text.size(), &start, &length) != 1)
        return false;
    if (start >= 0)
    {
        if (group != nullptr)
            group->assign(text, size_t(start), length);
        if (grouped != nullptr)
            *grouped = true;
    }
    return true;
}

bool VoicePattern::MatchesWhole(const std::string& text) const
{
    return m_compiled && s_voicePatternModule.Get()->matchWhole(m_compiled.get(), text.data(), text.size()) == 1;
}
}
