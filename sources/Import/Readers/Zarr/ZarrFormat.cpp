/*
 * Registers one reader that matches a store by its ".zattrs" ending or "zarr.json" name and hands
 * the first given path to OpenZarr, ignoring the flag.
 */
#include "Import/Readers/Zarr/ZarrFormat.h"

#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/Zarr/ZarrReader.h"

void RegisterZarrFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::ZARR;
    format.name = ReaderRegistry::GetName(InputFileType::ZARR);
    format.endings = {".zattrs"};
    format.fileNames = {"zarr.json"};
    format.open = [](const std::vector<std::string>& paths, bool) { return OpenZarr(paths.front()); };
    registry.Add(std::move(format));
}
