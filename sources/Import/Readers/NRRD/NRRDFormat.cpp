/*
 * Adds the NRRD entry to the registry; its open function passes a single path to OpenNRRD, and a
 * wrong number of paths gives the same empty DataProvider as a failed open, so the caller meets
 * one form of failure.
 */
#include "Import/Readers/NRRD/NRRDFormat.h"

#include "Import/Readers/NRRD/NRRDReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

void RegisterNRRDFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::NRRD;
    format.name = "NRRD";
    format.endings = {".nrrd", ".nhdr"};
    format.open = [](const std::vector<std::string>& paths, bool) {
        if (paths.size() != 1)
        {
            READER_LOG(2, "An NRRD volume is read from one header file; %zu files were given", paths.size());
            return DataProvider();
        }
        DataProvider provider = OpenNRRD(paths.front(), false);
        return provider.GetSize().x == 0 ? DataProvider() : provider;
    };
    registry.Add(std::move(format));
}
