#pragma once

// A private folder under the temporary folder for the files of one fuzz program (or one replay of its
// corpus), removed with everything in it when the program ends normally.

#include <stdlib.h>

#include <string>

#include <boost/filesystem.hpp>

class FuzzScratchFolder
{
public:
    explicit FuzzScratchFolder(const char* name)
    {
        std::string pattern = (boost::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~FuzzScratchFolder()
    {
        boost::system::error_code error;
        if (!m_path.empty())
            boost::filesystem::remove_all(m_path, error);
    }
    FuzzScratchFolder(const FuzzScratchFolder&) = delete;
    FuzzScratchFolder& operator=(const FuzzScratchFolder&) = delete;

    const boost::filesystem::path& Path() const { return m_path; }

private:
    boost::filesystem::path m_path;
};
