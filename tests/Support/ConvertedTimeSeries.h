#pragma once

// A small 4-D image made in the test and converted into a project with the engine's own converter, as a user
// who picks a list of TIFF stacks as time frames does: each frame is written as one multi-page 8-bit grey TIFF
// file (libtiff), the files are opened through the reader registry as frames and converted with
// ConversionDriver on the calling thread. The project file (".tsj") lies in a scratch folder that goes with the
// object. The 3-D form of the same is ConvertedStack.h.
//
//   TestSupport::ConvertedTimeSeries series("Cells", {16, 16, 4}, 10, glm::vec3(0.5f, 0.5f, 2.0f));
//   ASSERT_TRUE(series.Converted()) << series.Error();
//   kit.OpenProject(series.ProjectFile());               // see ToolTestKit.h
//
// Voxel (x, y, z) of frame t holds Value(x, y, z, t), or what the test's own function gives.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>
#include <tiffio.h>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Readers/ReaderRegistry.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"

namespace TestSupport
{

class ConvertedTimeSeries
{
public:
    using ValueFunction = std::function<uint8_t(int x, int y, int z, int t)>;
    static uint8_t Value(int x, int y, int z, int t) { return uint8_t((x * 7 + y * 13 + z * 29 + t * 41) % 251); }

    ConvertedTimeSeries(const std::string& name, const glm::ivec3& size, int frames,
                        const glm::vec3& voxelSize = glm::vec3(1.0f), ValueFunction value = &Value)
        : m_folder("ts-series"), m_value(std::move(value))
    {
        const boost::filesystem::path stacks = boost::filesystem::path(m_folder.Path().string()) / "frames";
        boost::filesystem::create_directories(stacks);
        std::vector<std::string> files;
        for (int t = 0; t < frames; ++t)
        {
            char file[32];
            std::snprintf(file, sizeof(file), "frame_%03d.tif", t);
            files.push_back((stacks / file).string());
            if (!WriteStack(files.back(), size, t))
                return;
        }
        DataProvider source = ReaderRegistry::Get().Open(InputFileType::TIFF, files, true);
        if (!source.Valid())
        {
            m_error = "the reader registry does not open the frames of " + stacks.string();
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
    bool WriteStack(const std::string& path, const glm::ivec3& size, int t)
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (!tif)
        {
            m_error = "cannot write " + path;
            return false;
        }
        std::vector<uint8_t> row(size_t(size.x));
        bool written = true;
        for (int z = 0; z < size.z && written; ++z)
        {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size.x));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size.y));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(size.y));
            for (int y = 0; y < size.y && written; ++y)
            {
                for (int x = 0; x < size.x; ++x)
                    row[size_t(x)] = m_value(x, y, z, t);
                written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
            }
            written = written && TIFFWriteDirectory(tif) == 1;
        }
        TIFFClose(tif);
        if (!written)
            m_error = "cannot write the pages of " + path;
        return written;
    }

    ScratchFolder m_folder;
    ValueFunction m_value;
    std::string m_projectFile;
    std::string m_error;
};

} // namespace TestSupport
