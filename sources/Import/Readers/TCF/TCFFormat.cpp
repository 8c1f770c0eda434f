/*
 * Adds the TCF entry to the registry; its opener takes the first path alone, so the list must hold
 * one.
 */
#include "Import/Readers/TCF/TCFFormat.h"

#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TCF/TCFReader.h"

void RegisterTCFFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::TCF;
    format.name = "TCF";
    format.endings = {".tcf"};
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenTCF(paths.front()); };
    registry.Add(std::move(format));
}
