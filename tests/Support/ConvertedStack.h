#pragma once

// A small image stack made in the test and converted into a project with the engine's own converter, as a user
// who picks a slice of a PNG sequence does: the slices are written as 8-bit grey PNG files, the folder is
// described from the first one (DirectoryDescription), opened through the reader registry and converted with
// ConversionDriver on the calling thread. The project file (".tsj") lies in a scratch folder that goes with
// the object.
//
//   TestSupport::ConvertedStack stack("Cells", {32, 32, 8});
//   ASSERT_TRUE(stack.Converted()) << stack.Error();
//   kit.OpenProject(stack.ProjectFile());               // see ToolTestKit.h
//
// Voxel (x, y, z) holds Value(x, y, z) unless the test passes its own pattern.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>
#include <stb_image_write.h>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Readers/ReaderRegistry.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"

namespace TestSupport
{

class ConvertedStack
{
public:
    using Pattern = std::function<uint8_t(int x, int y, int z)>;

    static uint8_t Value(int x, int y, int z) { return uint8_t((x * 7 + y * 13 + z * 29) % 251); }

    ConvertedStack(const std::string& name, const glm::ivec3& size, Pattern pattern = &Value,
                   const glm::vec3& voxelSize = glm::vec3(1.0f))
        : m_folder("ts-stack")
    {
        const boost::filesystem::path slices = boost::filesystem::path(m_folder.Path().string()) / "slices";
        boost::filesystem::create_directories(slices);
        std::vector<uint8_t> pixels(size_t(size.x) * size_t(size.y));
        std::string first;
        for (int z = 0; z < size.z; ++z)
        {
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    pixels[size_t(y) * size_t(size.x) + size_t(x)] = pattern(x, y, z);
            char file[32];
            std::snprintf(file, sizeof(file), "slice_%03d.png", z);
            const std::string path = (slices / file).string();
            if (!stbi_write_png(path.c_str(), size.x, size.y, 1, pixels.data(), size.x))
            {
                m_error = "cannot write " + path;
                return;
            }
            if (z == 0)
                first = path;
        }
        DirectoryDescription description;
        description.InspectByReferenceFile(first);
        DataProvider source = ReaderRegistry::Get().Open(description.GetFileType(), description.GetFileList(), false);
        if (!source.Valid())
        {
            m_error = "the reader registry does not open the slices of " + slices.string();
            return;
        }
        const boost::filesystem::path projects = boost::filesystem::path(m_folder.Path().string()) / "projects";
        boost::filesystem::create_directories(projects);
        ProjectIO::Project project = ProjectIO::CreateProject(projects, name, false);
        project.SetVoxelSize(voxelSize);
        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(project);
        driver.Start();
        m_error = driver.GetError();
        project.Close();
        m_projectFile = (projects / name / (name + ".tsj")).string();
        if (m_error.empty() && !boost::filesystem::exists(m_projectFile))
            m_error = "the conversion left no project file " + m_projectFile;
    }

    bool Converted() const { return m_error.empty() && !m_projectFile.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& ProjectFile() const { return m_projectFile; }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

private:
    ScratchFolder m_folder;
    std::string m_projectFile;
    std::string m_error;
};

} // namespace TestSupport
