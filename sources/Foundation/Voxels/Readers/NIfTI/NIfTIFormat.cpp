/*
 * Enters the NIfTI format into the reader registry with a factory that insists on a single path.
 */
#include "Foundation/Voxels/Readers/NIfTI/NIfTIFormat.h"

#include "Foundation/Voxels/Readers/NIfTI/NIFTIReader.h"
#include "Foundation/Voxels/Readers/ReaderRegistry.h"
#include "Foundation/Voxels/Readers/ReaderLog.h"
#include "QV/QVAssert.h"

void RegisterNIfTIFormat(ReaderRegistry& registry)
{
    ReaderFormat format;
    format.type = InputFileType::NIFTI;
    format.name = "NIFTI";
    format.endings = {".nii", ".nii.gz"};
    format.open = [](const std::vector<std::string>& paths, bool) {
        // An empty list is refused here too, so front() below has an element. The refusal is a
        // logged message and an empty provider, not an exception.
        if (paths.size() != 1)
        {
            READER_LOG(2, "A NIfTI image is read from one file; %zu files were given", paths.size());
            return DataProvider();
        }
        return OpenNIFTI(paths.front());
    };
    registry.Add(std::move(format));
}
