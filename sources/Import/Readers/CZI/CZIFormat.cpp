/*
 * Adds a registry entry that routes names ending in ".czi" to OpenCZI, which receives the first
 * path of a non-empty list.
 */
#include "Import/Readers/CZI/CZIFormat.h"

#include "Import/Readers/CZI/CZIReader.h"
#include "Import/Readers/ReaderRegistry.h"

void RegisterCZIFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::CZI;
    format.name = "CZI";
    format.endings = {".czi"};
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenCZI(paths.front()); };
    registry.Add(std::move(format));
}
