#pragma once

// What the tests of tessaly-host over files other tools write share: running the host and Debian's Python
// (tifffile, nibabel, zarr, pydicom, numpy) in a scratch folder, and reading a converted project's voxels
// back through the store to compare them with the values numpy gives for the same file.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Volumes/Raster.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"

namespace ForeignFileRuns
{
namespace fs = std::filesystem;
using TempFolder = TestSupport::ScratchFolder;

struct HostRun
{
    int exitCode = -1;
    std::string out;
    std::string error;
};

inline std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs tessaly-host with the arguments (each quoted for the shell) inside `folder`; the user's folders of the
// engine stay inside `folder`.
inline HostRun Host(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    const std::string home = (folder.Path() / "home").string();
    std::string command = "cd '" + folder.Path().string() + "' && HOME='" + home + "' XDG_DATA_HOME='" + home +
                          "/data' XDG_CONFIG_HOME='" + home + "/config' XDG_STATE_HOME='" + home +
                          "/state' timeout 300 '" TS_BINARY_DIR "/examples/tessaly-host'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " > host.out 2> host.err";
    const int status = std::system(command.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(folder.Path() / "host.out");
    run.error = ReadText(folder.Path() / "host.err");
    return run;
}

// Runs a script of Debian's Python in `folder`, after "import json, numpy as np".
inline bool Python(const TempFolder& folder, const std::string& script)
{
    const fs::path file = folder.Path() / "make.py";
    std::ofstream(file) << "import json, numpy as np\n" << script;
    const std::string command =
        "cd '" + folder.Path().string() + "' && /usr/bin/python3 '" + file.string() + "' > python.log 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    if (!made)
        ADD_FAILURE() << ReadText(folder.Path() / "python.log");
    return made;
}

inline bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// The .tsj file of the one project in `folder`.
inline fs::path ProjectIn(const fs::path& folder)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.path().extension() == ".tsj")
            return entry.path();
    return fs::path();
}

// Component `c` of every voxel of time point `t` of a converted project of one block (the image is smaller
// than the largest block), in x-fastest order; floats as floats.
inline std::vector<double> ProjectVoxels(const fs::path& folder, int t = 0, int c = 0)
{
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(ProjectIn(folder).string()));
    if (project.GetPyramidHeight() != 0)
    {
        ADD_FAILURE() << "the test images fit one block";
        return {};
    }
    const glm::ivec3 size = project.GetUnpaddedImageDimensions();
    const Raster block = project.GetBlockSynchronous(t, 0, MemoryReservation(), false);
    if (!block.Valid())
    {
        ADD_FAILURE() << "the root block does not read back";
        return {};
    }
    const bool floats = project.GetDataType() == ProjectIO::FLOAT;
    const int channels = int(project.GetChannelCount());
    const uint64_t component = block.GetBytesPerVoxel() / uint64_t(channels);
    std::vector<double> values;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint8_t* at = block.GetScanLinePtr(y, z) + (uint64_t(x) * channels + c) * component;
                if (floats)
                {
                    float value = 0.0f;
                    std::memcpy(&value, at, sizeof(value));
                    values.push_back(double(value));
                    continue;
                }
                uint32_t value = 0;
                std::memcpy(&value, at, component);
                values.push_back(double(value));
            }
    project.Close();
    return values;
}

// The values numpy wrote to `name` as '<i4' (C order of z, y, x).
inline std::vector<double> NumpyValues(const TempFolder& folder, const std::string& name)
{
    const std::string bytes = ReadText(folder.Path() / name);
    std::vector<double> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        int32_t value = 0;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        values[i] = double(value);
    }
    return values;
}

// The values numpy wrote to `name` as '<f8' (C order of z, y, x).
inline std::vector<double> NumpyDoubles(const TempFolder& folder, const std::string& name)
{
    const std::string bytes = ReadText(folder.Path() / name);
    std::vector<double> values(bytes.size() / 8);
    std::memcpy(values.data(), bytes.data(), values.size() * 8);
    return values;
}

// The value scale a converted project records (the data's own terms of its stored values).
inline ProjectIO::ValueScale ProjectScale(const fs::path& folder)
{
    ProjectIO::Project project = ProjectIO::OpenProject(boost::filesystem::path(ProjectIn(folder).string()));
    const ProjectIO::ValueScale scale = project.GetValueScale();
    project.Close();
    return scale;
}

// Values of a converted project plus `shift` equal the reference, voxel by voxel, within `relative` times
// the reference's size (at least 1) plus `absolute` (both 0: exactly).
inline void ExpectValues(const std::vector<double>& stored, double shift, const std::vector<double>& reference,
                         double relative = 0.0, double absolute = 0.0)
{
    ASSERT_EQ(stored.size(), reference.size());
    int wrong = 0;
    for (size_t i = 0; i < stored.size() && wrong < 5; ++i)
        if (std::abs(stored[i] + shift - reference[i]) > relative * std::max(1.0, std::abs(reference[i])) + absolute ||
            std::isnan(stored[i]) != std::isnan(reference[i]))
        {
            ++wrong;
            ADD_FAILURE() << "voxel " << i << ": stored " << stored[i] << ", reference " << reference[i];
        }
}

// The project's voxels in the data's own terms: each through the value scale it records.
inline std::vector<double> ShownVoxels(const fs::path& folder, int t = 0, int c = 0)
{
    const ProjectIO::ValueScale scale = ProjectScale(folder);
    std::vector<double> shown = ProjectVoxels(folder, t, c);
    for (double& value : shown)
        value = scale.ToData(value);
    return shown;
}

} // namespace ForeignFileRuns
