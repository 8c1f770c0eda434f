/*
 * Adds one registry entry each for ".vsi" and ".oir"; opening either hands the first path to
 * OpenOlympus, so the path list must not be empty, and ignores the bool argument.
 */
#include "Import/Readers/Olympus/OlympusFormat.h"

#include "Import/Readers/Olympus/OlympusReader.h"
#include "Import/Readers/ReaderRegistry.h"

void RegisterOlympusFormats(ReaderRegistry& registry)
{
    for (const auto& [type, ending] : {std::pair{InputFileType::VSI, ".vsi"}, std::pair{InputFileType::OIR, ".oir"}})
    {
        ReaderFormat format;
        format.type = type;
        format.name = ReaderRegistry::GetName(type);
        format.endings = {ending};
        format.open = [](const std::vector<std::string>& paths, bool) { return OpenOlympus(paths.front()); };
        registry.Add(std::move(format));
    }
}
