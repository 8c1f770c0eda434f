#pragma once

// What scripts (the Python module and the C# layer generated from Tessaly.i) call beside the exported classes:
// the conversion of an image series into a project, a picture of a project and the counting points of a
// project, each a few calls of the engine's own classes. Failures throw std::runtime_error with the reason,
// which the bindings turn into the language's exception; nothing here ends the process.

#include <string>
#include <vector>

#include "Framework/CSharpCallback.h"
#include "Volumes/Raster.h"

namespace Scripting
{
// Converts the TIFF series that `referenceFile` belongs to into the project `name` (one plain folder name) in
// `outputFolder`; answers the path of its project file. An existing project of that name is refused. `progress`,
// when given, hears each new whole percentage (PerformVoidCallbackIntArg, 0 to 100) on the calling thread while
// the conversion runs on a thread of its own.
std::string ConvertToProject(const std::string& referenceFile, const std::string& outputFolder,
                             const std::string& name, CSharpCallback* progress = nullptr);

// Starts the engine with graphics in this process (once; needs a display) and writes a PNG picture of the
// project's whole volume, in its current render mode, of `width` x `height` pixels.
void RenderProjectPicture(const std::string& projectFile, const std::string& pngFile, int width, int height);

// A project opened from its file, for reading and adding its annotations; closed with the object.
class ScriptProject
{
public:
    explicit ScriptProject(const std::string& projectFile);
    ~ScriptProject();
    ScriptProject(const ScriptProject&) = delete;
    ScriptProject& operator=(const ScriptProject&) = delete;

    // Voxels along x, y and z of the finest level.
    std::vector<int> GetSize() const;
    int GetFrameCount() const;
    int GetChannelCount() const;
    // The data type as the engine names it ("8-Bit", "16-Bit").
    std::string GetDataTypeName() const;
    std::string GetCurrentExperiment() const;
    // The stored block `node` of time point `frame` (0: the root, the whole volume at the coarsest level);
    // throws when there is none.
    Raster GetBlock(int frame, int node) const;

    // The counting points of the experiment ("" for the current one).
    int GetNumberOfCounts(const std::string& experiment = "") const;
    // The counting points as the JSON text of the engine's count export.
    std::string GetCountsJSON(const std::string& experiment = "") const;
    // Adds the counting points of a CSV file (header "color,x,y,z"); throws when the file is refused.
    void ImportCountsCSV(const std::string& csvFile, const std::string& experiment = "");

private:
    struct State;
    State* m_state;
};
} // namespace Scripting
