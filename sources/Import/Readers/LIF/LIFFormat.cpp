/*
 * Enters the LIF format in the reader registry; the stored opener passes the first path it is
 * given to OpenLIF and ignores its flag.
 */
#include "Import/Readers/LIF/LIFFormat.h"

#include "Import/Readers/LIF/LIFReader.h"
#include "Import/Readers/ReaderRegistry.h"

void RegisterLIFFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::LIF;
    format.name = "LIF";
    format.endings = {".lif"};
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenLIF(paths.front()); };
    registry.Add(std::move(format));
}
