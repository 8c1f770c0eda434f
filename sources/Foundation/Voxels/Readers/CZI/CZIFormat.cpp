/*
 * Enters the CZI format, its ending and its factory into the reader registry.
 */
#include "Foundation/Voxels/Readers/CZI/CZIFormat.h"

#include "Foundation/Voxels/Readers/CZI/CZIReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"

void RegisterCZIFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::CZI;
    format.name = "CZI";
    format.endings = {".czi"};
    // Opens the first path alone; the list must not be empty.
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenCZI(paths.front()); };
    registry.Add(std::move(format));
}
