/*
 * Enters the NRRD format into the reader registry with a factory that turns both a wrong path
 * count and a failed open into an empty provider.
 */
#include "Foundation/Voxels/Readers/NRRD/NRRDFormat.h"

#include "Foundation/Voxels/Readers/NRRD/NRRDReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"
#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "QV/QVAssert.h"

void RegisterNRRDFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::NRRD;
    format.name = "NRRD";
    format.endings = {".nrrd", ".nhdr"};
    format.open = [](const std::vector<std::string>& paths, bool) {
        // Also catches an empty list, which front() could not take.
        if (paths.size() != 1)
        {
            READER_LOG(2, "An NRRD volume is read from one header file; %zu files were given", paths.size());
            return DataProvider();
        }
        DataProvider provider = OpenNRRD(paths.front(), false);
        // A width of 0 marks the failed open.
        return provider.GetSize().x == 0 ? DataProvider() : provider;
    };
    registry.Add(std::move(format));
}
