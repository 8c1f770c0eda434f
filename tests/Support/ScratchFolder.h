#pragma once

// A fresh private folder under the temporary folder (mkdtemp), removed with everything in it when the object
// goes. PathType is std::filesystem::path or boost::filesystem::path, whichever the test works with.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/filesystem/path.hpp>

namespace TestSupport
{

template <class PathType>
class BasicScratchFolder
{
public:
    explicit BasicScratchFolder(const std::string& prefix = "ts-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder " + pattern);
        m_path = pattern;
    }
    ~BasicScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(m_path.string()), error);
    }
    BasicScratchFolder(const BasicScratchFolder&) = delete;
    BasicScratchFolder& operator=(const BasicScratchFolder&) = delete;

    const PathType& Path() const { return m_path; }
    // The path of `name` in the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    PathType m_path;
};

using ScratchFolder = BasicScratchFolder<std::filesystem::path>;

} // namespace TestSupport
