#pragma once

// A regular expression of the voice grammar (Perl syntax), compiled and run by the engine module
// libtessaly_regex.so (VoicePatternLibrary.h), which the first pattern loads.

#include <memory>
#include <string>

namespace VoiceCmd
{
class VoicePattern
{
public:
    VoicePattern() = default;
    // An invalid pattern, or a module that cannot be loaded, leaves it empty with `error` saying why.
    explicit VoicePattern(const std::string& pattern, std::string* error = nullptr);

    // False when it did not compile: it then finds nothing.
    bool Valid() const { return m_compiled != nullptr; }
    // Found somewhere in `text`; `group` takes the first group's text, empty when that group took no part, and
    // `grouped` whether it did. A search given up (too complex for the library's limits) counts as not found.
    bool Search(const std::string& text, std::string* group = nullptr, bool* grouped = nullptr) const;
    // Matches the whole of `text`; given up counts as no.
    bool MatchesWhole(const std::string& text) const;

private:
    std::shared_ptr<void> m_compiled;
};
}
