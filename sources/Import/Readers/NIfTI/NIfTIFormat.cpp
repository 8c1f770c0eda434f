/*
 * Adds the NIfTI entry to the registry; its open function hands a single path to OpenNIFTI and
 * answers any other number of paths with a logged message and an empty DataProvider.
 */
#include "Import/Readers/NIfTI/NIfTIFormat.h"

#include "Import/Readers/NIfTI/NIFTIReader.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/ReaderLog.h"
#include "Framework/QVAssert.h"

void RegisterNIfTIFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::NIFTI;
    format.name = "NIFTI";
    format.endings = {".nii", ".nii.gz"};
    format.open = [](const std::vector<std::string>& paths, bool) {
        if (paths.size() != 1)
        {
            READER_LOG(2, "A NIfTI image is read from one file; %zu files were given", paths.size());
            return DataProvider();
        }
        return OpenNIFTI(paths.front());
    };
    registry.Add(std::move(format));
}
