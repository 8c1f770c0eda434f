/*
 * Runs the segmentation script on an exchange folder the caller has filled and opens the label
 * volume it leaves there. SegmentCells clears an old result, runs the script, then checks that the
 * new file exists, opens and has the expected shape. Each failure goes through CellRunFailed, so
 * the caller gets null and a reason.
 */
#include "Annotations/CellSegmenter/CellSegmenter.h"

#include <cstdio>
#include <filesystem>

#include "Volumes/DataProvider.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Framework/QVAssert.h"

namespace
{
std::shared_ptr<DataProvider> CellRunFailed(std::string& error, const std::string& why)
{
    error = why;
    Print(2, "Cell segmentation failed: %s\n", why.c_str());
    NotificationMessage("Inference failed");
    return nullptr;
}
} // namespace

std::vector<std::string> CellSegmenter::BuildArguments(float cellDiameter, const std::string& exchangeFolder)
{
    char diameter[64];
    std::snprintf(diameter, sizeof diameter, "%f", double(cellDiameter));
    return {"--cellDiameter", diameter, "--pyLocation", Platform::GetPythonFolder(), "--exchangeFolder",
            exchangeFolder};
}

bool CellSegmenter::IsInstalled()
{
    // An empty path means the script was not located. The error_code overload makes an unreadable
    // path count as not installed instead of throwing.
    const std::string script = Platform::GetPythonToolScriptPath(k_toolFolder, k_scriptFile);
    std::error_code ec;
    return !script.empty() && std::filesystem::is_regular_file(script, ec);
}

std::shared_ptr<DataProvider> CellSegmenter::SegmentCells(float cellDiameter, const std::string& exchangeFolder,
                                                          const glm::ivec3& regionSize, std::string& error,
                                                          const Platform::HelperLimits& limits)
{
    const std::filesystem::path result = std::filesystem::path(exchangeFolder) / k_resultFile;
    std::error_code ec;
    // A label file left from before would pass for this run's.
    std::filesystem::remove(result, ec);
    const Platform::HelperRun run = Platform::RunPythonToolScript(
        k_toolFolder, k_scriptFile, BuildArguments(cellDiameter, exchangeFolder), limits);
    // A successful run is not enough on its own: the file is still checked for presence,
    // readability and shape below.
    if (!run.Succeeded())
        return CellRunFailed(error, run.error);
    if (!std::filesystem::is_regular_file(result, ec))
        return CellRunFailed(error, "the script left no label file " + result.string());
    auto labels = std::make_shared<DataProvider>(OpenTIFF(result.string()));
    if (!labels->Valid())
        return CellRunFailed(error, "the label file " + result.string() + " cannot be read");
    // Callers may rely on one label per voxel of their region, so a differing size, time point
    // count, sample type or channel count is refused.
    if (labels->GetSize() != regionSize || labels->GetFrameCount() != 1 ||
        labels->GetDataType() != ProjectIO::UINT16 || labels->GetChannelsCount() != ProjectIO::SingleChannel)
        return CellRunFailed(error, "the label file is not one 16-bit volume of the region's size");
    error.clear();
    return labels;
}
