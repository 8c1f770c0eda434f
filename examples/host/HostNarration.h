#pragma once

// The narration commands of tessaly-host: what the front end does with the user's narration library (the
// narrations and learning modules below "narration" in the program data): listing it with its order, filing,
// copying out, moving and removing its entries, and assembling a learning module from the exercise library.

#include <string>
#include <vector>

namespace HostNarration
{

// `tessaly-host narration ARGS...`: prints one JSON object; 0 when done, 1 when refused (the object's "error"
// says why), 2 for a usage error.
int Narration(const std::vector<std::string>& args);

// The usage lines of the narration commands.
extern const char* const k_usage;

} // namespace HostNarration
