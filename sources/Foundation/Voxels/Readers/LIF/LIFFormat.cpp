/*
 * Enters the LIF format, its ending and its factory into the reader registry.
 */
#include "Foundation/Voxels/Readers/LIF/LIFFormat.h"

#include "Foundation/Voxels/Readers/LIF/LIFReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"

void RegisterLIFFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::LIF;
    format.name = "LIF";
    format.endings = {".lif"};
    // Opens the first path alone; the list must not be empty.
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenLIF(paths.front()); };
    registry.Add(std::move(format));
}
