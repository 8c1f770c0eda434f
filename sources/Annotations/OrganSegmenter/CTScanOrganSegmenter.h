#pragma once

// Organ labels for a CT project from the organ-segmentation helper script: the script is started with the
// image's affine matrix and intensity parameters, reads the exported image from the exchange folder it is given,
// and writes its labels there as one 16-bit TIFF ("projectMask.tiff", one mask id per voxel, the volume's
// size); those become the project's mask file (".tsk" beside the project file) through the converter in mask
// mode. The exchange folder is private to the run (made by the caller, passed as an argument), so no other
// user can plant a label file or read the exported image.
//
// The script is the Python tool script k_scriptFile of the folder k_toolFolder (Platform/HelperProcess.h). Its
// arguments, after its own path: "--a<i><j>" and the affine's element of column i and row j for i, j = 0..3
// (column outer), "--bias", "--scale", "--bitsPerPixel", "--tsjBias" with the four parameters, "--pyLocation"
// and the folder of the tool scripts, "--exchangeFolder" and the folder; every number as "%f" gives it.
//
// A label file that is missing, of another size or type, or a conversion that fails leaves the mask file as it
// was: the converter replaces it only once the new one is whole.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "Platform/HelperProcess.h"
#include "TsApi.h"

class TS_API CTScanOrganSegmenter
{
public:
    static constexpr const char* k_toolFolder = "totalSegmentatorRunner";
    static constexpr const char* k_scriptFile = "generateTotalSegmentatorMask.py";
    static constexpr const char* k_resultFile = "projectMask.tiff";

    // The arguments that follow the script's path.
    static std::vector<std::string> BuildArguments(const glm::mat4& affine, const glm::vec4& parameters,
                                                   const std::string& exchangeFolder);
    // The mask file the labels become: the project file's folder, its stem and ".tsk".
    static boost::filesystem::path MaskFileOf(const boost::filesystem::path& projectPath);
    static bool IsInstalled();

    // Blocks until the script and the conversion have finished; true when the labels are the project's masks.
    // `volumeSize` is the project's image in voxels, which the labels must match. On failure "Inference failed"
    // is notified and `error` says why.
    static bool CreateTotalSegmentatorMask(const boost::filesystem::path& projectPath, const glm::mat4& affine,
                                           const glm::vec4& parameters, const std::string& exchangeFolder,
                                           const glm::ivec3& volumeSize, std::string& error,
                                           const Platform::HelperLimits& limits = {size_t(1) << 20,
                                                                                  std::chrono::hours(12)});
};
