#include "Foundation/Voxels/Readers/MRC/MRCFormat.h"

#include "Foundation/Voxels/Readers/MRC/MRCReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"
#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "QV/QVAssert.h"

void RegisterMRCFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::MRC;
    format.name = "MRC";
    format.endings = {".mrc", ".map"};
    // No probe: the extension decides, and a file that is no MRC is refused by the reader with the reason.
    format.open = [](const std::vector<std::string>& paths, bool) {
        if (paths.size() != 1)
        {
            READER_LOG(2, "An MRC volume is read from one file; %zu files were given", paths.size());
            return DataProvider();
        }
        return OpenMRC(paths.front());
    };
    registry.Add(std::move(format));
}
