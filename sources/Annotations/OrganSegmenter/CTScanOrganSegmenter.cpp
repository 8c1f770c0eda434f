/*
 * Runs a Python script that labels an image volume and turns the TIFF it leaves into the project's
 * mask file. CreateTotalSegmentatorMask drives the whole run: it removes an earlier label file,
 * starts the script with the list from BuildArguments, checks the result and passes it through
 * ConversionDriver to the path from MaskFileOf. A step runs only if the one before it succeeded,
 * and failures leave through Fail, which fills the caller's error text. The functions share no
 * state; everything they need comes in as arguments.
 */
#include "Annotations/OrganSegmenter/CTScanOrganSegmenter.h"

#include <cstdio>
#include <filesystem>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/QVAssert.h"

namespace
{
// Six decimals: 0.5 becomes "0.500000" and 0.0000004 becomes "0.000000". The callers pass floats,
// whose longest form has 39 digits before the point, so 64 characters are enough.
std::string OrganNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

bool Fail(std::string& error, const std::string& why)
{
    error = why;
    Print(2, "Organ segmentation failed: %s\n", why.c_str());
    NotificationMessage("Inference failed");
    return false;
}
} // namespace

std::vector<std::string> CTScanOrganSegmenter::BuildArguments(const glm::mat4& affine, const glm::vec4& parameters,
                                                              const std::string& exchangeFolder)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            // For i = 3 and j = 0 this gives "--a30" followed by affine[3][0], which in glm is the
            // x translation.
            arguments.push_back("--a" + std::to_string(i) + std::to_string(j));
            arguments.push_back(OrganNumber(affine[i][j]));
        }
    // The names must stay in the order of the vector's components, since only the index k pairs
    // them.
    const char* names[4] = {"--bias", "--scale", "--bitsPerPixel", "--tsjBias"};
    for (int k = 0; k < 4; ++k)
    {
        arguments.push_back(names[k]);
        arguments.push_back(OrganNumber(parameters[k]));
    }
    arguments.push_back("--pyLocation");
    arguments.push_back(Platform::GetPythonFolder());
    arguments.push_back("--exchangeFolder");
    arguments.push_back(exchangeFolder);
    return arguments;
}

boost::filesystem::path CTScanOrganSegmenter::MaskFileOf(const boost::filesystem::path& projectPath)
{
    // Only the last extension is replaced: "scan.a.b" gives "scan.a.tsk". Projects in one folder
    // that share a stem therefore share a mask file.
    return projectPath.parent_path() / (projectPath.stem().string() + ".tsk");
}

bool CTScanOrganSegmenter::IsInstalled()
{
    // This looks only for the script file, not for a working Python. The error_code overload turns
    // a failed file query into false instead of an exception.
    const std::string script = Platform::GetPythonToolScriptPath(k_toolFolder, k_scriptFile);
    std::error_code ec;
    return !script.empty() && std::filesystem::is_regular_file(script, ec);
}

bool CTScanOrganSegmenter::CreateTotalSegmentatorMask(const boost::filesystem::path& projectPath,
                                                      const glm::mat4& affine, const glm::vec4& parameters,
                                                      const std::string& exchangeFolder, const glm::ivec3& volumeSize,
                                                      std::string& error, const Platform::HelperLimits& limits)
{
    Print(4, "Tessaly is now working to segment this image volume. The GUI window is hidden, but Tessaly is still "
             "running! ");
    PrintFuncConsole("\n");
    Print(4, "When the prediction has finished, the GUI window will reopen. Please do not close this console "
             "window.");
    PrintFuncConsole("\n");
    Print(4, "%s", "");
    PrintFuncConsole("\n");
    const std::filesystem::path result = std::filesystem::path(exchangeFolder) / k_resultFile;
    std::error_code ec;
    // A label file left from before would pass for this run's.
    std::filesystem::remove(result, ec);
    const Platform::HelperRun run =
        Platform::RunPythonToolScript(k_toolFolder, k_scriptFile, BuildArguments(affine, parameters, exchangeFolder),
                                      limits);
    if (!run.Succeeded())
        return Fail(error, run.error);
    // A script can end successfully without having written anything, so the file is checked
    // separately.
    if (!std::filesystem::is_regular_file(result, ec))
        return Fail(error, "the script left no label file " + result.string());

    DataProvider labels = OpenTIFF(result.string());
    if (!labels.Valid())
        return Fail(error, "the label file " + result.string() + " cannot be read");
    // Tested before the output project is created, so labels that do not fit the volume never get
    // as far as the mask file.
    if (labels.GetSize() != volumeSize || labels.GetFrameCount() != 1 || labels.GetDataType() != ProjectIO::UINT16)
        return Fail(error, "the label file is not one 16-bit volume of the project's size");
    // Parentheses, not braces: a count and a fill value. Three channels give {0, 0, 0}.
    labels.SetIncludedChannels(std::vector<int>(size_t(labels.GetChannelsCount()), 0));
    const boost::filesystem::path maskFile = MaskFileOf(projectPath);
    ProjectIO::Project output = ProjectIO::CreateProject(maskFile.parent_path(), maskFile.filename().string(), true);
    if (output.GetStatus() != ProjectIO::PS_VALID)
        return Fail(error, "the mask file " + maskFile.string() + " cannot be made");
    ConversionDriver driver(true);
    driver.SetInput(labels);
    driver.SetOutput(output);
    Print(4, "Starting to merge the mask in");
    PrintFuncConsole("\n");
    driver.Start();
    // Closed before the driver's error is looked at, so that the output is closed on failure too.
    output.Close();
    if (!driver.GetError().empty())
        return Fail(error, "the labels could not be converted: " + driver.GetError());
    error.clear();
    return true;
}
