#include "Import/Readers/MRC/MRCFormat.h"

#include "Import/Readers/MRC/MRCReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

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
