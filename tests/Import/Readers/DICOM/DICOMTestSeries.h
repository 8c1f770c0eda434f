#pragma once

// The DICOM test series, written by make_dicom_series.py once per build folder and copied into a private
// temporary folder of each test process (one sub-folder per case), and the formula of their stored values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Support/BuildFixtures.h"
#include "Support/ScratchFolder.h"

namespace DICOMTestSeries
{
constexpr int k_width = 7;
constexpr int k_height = 5;

// The stored value of the series' voxel (x, y) of plane z, channel c (planes in position order).
inline long StoredValue(int x, int y, int z, int c, long modulus, long low)
{
    return (37L * x + 101L * y + 1009L * z + 499L * c) % modulus + low;
}

class Folder
{
public:
    Folder()
    {
        const std::string script = TS_SOURCE_DIR "/tests/Import/Readers/DICOM/make_dicom_series.py";
        m_made = TestSupport::CopyBuildFixture(
            "dicom-series", TestSupport::FileText(script),
            [&script](const std::filesystem::path& folder)
            { return std::system(("/usr/bin/python3 " + script + " '" + folder.string() + "'").c_str()) == 0; },
            m_root);
    }
    bool Made() const { return m_made; }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    // The case's files, sorted by name.
    std::vector<std::string> Files(const std::string& name) const
    {
        std::vector<std::string> files;
        boost::system::error_code error;
        for (boost::filesystem::directory_iterator it(Path(name), error), end; !error && it != end; ++it)
            files.push_back(it->path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    TestSupport::ScratchFolder m_scratch{"ts-dicom-test"};
    std::string m_root = m_scratch.Path().string();
    bool m_made = false;
};

inline Folder& Shared()
{
    static Folder s_folder;
    return s_folder;
}
}
