/*
 * Adds one reader entry to the registry; its open function takes just the first path of a
 * non-empty list.
 */
#include "Import/Readers/HDF5/HDF5Format.h"

#include "Import/Readers/HDF5/HDF5Reader.h"
#include "Import/Readers/ReaderRegistry.h"

void RegisterHDF5Format(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::Imaris;
    format.name = "Imaris";
    format.endings = {".ims"};
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenHDF5(paths.front()); };
    registry.Add(std::move(format));
}
