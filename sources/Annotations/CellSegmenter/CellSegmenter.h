#pragma once

// Cell masks for a region of a project from the cell-segmentation helper script. The caller exports the chosen
// channel of the region into a private exchange folder as k_imageFile (one 8- or 16-bit channel, z planes of
// y rows of x voxels); the script reads it and writes there k_resultFile, one 16-bit TIFF of the same size
// holding 0 where there is no cell and the mask id of the cell elsewhere (each cell its own id, 1 to 65535).
//
// The script is the Python tool script k_scriptFile of the folder k_toolFolder (Platform/HelperProcess.h). Its
// arguments, after its own path: "--cellDiameter" and the expected diameter of a cell in voxels ("%f"),
// "--pyLocation" and the folder of the tool scripts, "--exchangeFolder" and the folder.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "Platform/HelperProcess.h"
#include "TsApi.h"

class DataProvider;

class TS_API CellSegmenter
{
public:
    static constexpr const char* k_toolFolder = "cellSegmentationRunner";
    static constexpr const char* k_scriptFile = "segmentCells.py";
    static constexpr const char* k_imageFile = "image.tiff";
    static constexpr const char* k_resultFile = "cellMasks.tiff";

    // The arguments that follow the script's path.
    static std::vector<std::string> BuildArguments(float cellDiameter, const std::string& exchangeFolder);
    static bool IsInstalled();

    // Blocks until the script has finished; the labels it wrote, opened for reading, or null when the run failed,
    // left no file, or wrote one that is not a single 16-bit volume of `regionSize` (then "Inference failed" is
    // notified and `error` says why).
    static std::shared_ptr<DataProvider> SegmentCells(float cellDiameter, const std::string& exchangeFolder,
                                                      const glm::ivec3& regionSize, std::string& error,
                                                      const Platform::HelperLimits& limits = {size_t(1) << 20,
                                                                                             std::chrono::hours(12)});
};
