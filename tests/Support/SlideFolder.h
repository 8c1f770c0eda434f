#pragma once

// A folder of slides in the supplemental library, made as a user's files are: each (name, bytes) written into
// "supplemental/<folder>" under ProgramData and entered in the library's index in the given order, the library
// read again and the folder made the active one.
//
//   TestSupport::MakeActiveSlideFolder(*core->GetSupplementalLibrary(), "talk", {{"0-red.png", png}});

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "DataLibraries/FolderIndex.h"
#include "DataLibraries/SupplementalLibrary.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace TestSupport
{
inline void MakeActiveSlideFolder(SupplementalLibrary& library, const std::string& folder,
                                  const std::vector<std::pair<std::string, std::string>>& files)
{
    namespace fs = boost::filesystem;
    library.ReloadLibrary();
    FolderIndex::Map map = library.GetIndexMap();
    for (size_t i = 0; i < files.size(); ++i)
    {
        const fs::path path = fs::path("supplemental") / folder / files[i].first;
        const fs::path file = QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
        fs::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << files[i].second;
        map[path] = int32_t(i);
    }
    std::ofstream(QV::FileSystem::GetAbsolutePath(SupplementalLibrary::k_fileName, QV::Location::ProgramData).string(),
                  std::ios::binary | std::ios::trunc)
        << FolderIndex::Serialise(map);
    library.ReloadLibrary();
    library.SetActiveFilesList(folder);
}
} // namespace TestSupport
