#pragma once

// What the library and card tests share: private XDG folders per test, small real projects, file helpers, a
// Python runner and a log capture.

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "../ProjectFileIO/ProjectTestSupport.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace LibraryTest
{
namespace fs = boost::filesystem;

// Points HOME and every XDG folder into a scratch folder for the life of the object.
class PrivateHome
{
public:
    PrivateHome()
    {
        ::setenv("HOME", Root().c_str(), 1);
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::setenv(variable, (Root() / variable).c_str(), 1);
    }
    fs::path Root() const { return m_folder.Path(); }
    // The product folder of the ProgramData root, where the library file lives.
    fs::path State() const { return QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData); }
    fs::path Data() const { return QV::FileSystem::GetAbsolutePath("", QV::Location::LocalAppData); }

private:
    ProjectTestSupport::ScratchFolder m_folder;
};

inline void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A finished 8-bit native project "folder/name.tsj" of one 16^3 block.
inline fs::path MakeProject(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name + ".tsj", true);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID) << name;
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(16), 1, 1);
    project.AddBlock(ProjectTestSupport::MakeBlock(Raster::R8, glm::ivec3(16), 7), 0, 0, MemoryReservation(), false);
    project.FinilizeConversion();
    project.Close();
    return folder / (name + ".tsj");
}

// Runs Debian's python3 on a script; returns its standard output, or "<failed>" when it exits non-zero.
inline std::string RunPython(const std::string& script, const fs::path& scratch)
{
    const fs::path file = scratch / "script.py";
    WriteFile(file, script);
    const std::string command = "/usr/bin/python3 " + file.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "<failed>";
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return ::pclose(pipe) == 0 ? out : "<failed>" + out;
}

} // namespace LibraryTest
