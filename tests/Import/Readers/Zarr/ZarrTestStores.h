#pragma once

// The scripted OME-Zarr test stores (make_zarr2_stores.py, make_zarr3_stores.py), made once per test
// program in a private temporary folder, and the reference volumes the scripts wrote beside them.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "Volumes/ProjectDataTypes.h"
#include "Volumes/ReaderConformance.h"
#include "Support/ScratchFolder.h"

namespace ZarrTestStores
{
namespace fs = boost::filesystem;

using Scratch = TestSupport::BasicScratchFolder<fs::path>;

// Runs both scripts into the folder ("v2" and "v3" below it); false when either failed.
inline bool Make(const fs::path& folder)
{
    const std::string scripts = std::string(TS_SOURCE_DIR) + "/tests/Import/Readers/Zarr/";
    for (const char* script : {"make_zarr2_stores.py", "make_zarr3_stores.py"})
    {
        const std::string target = std::string(script).find("zarr2") != std::string::npos ? "v2" : "v3";
        if (std::system(("/usr/bin/python3 " + scripts + script + " " + (folder / target).string()).c_str()) != 0)
            return false;
    }
    return true;
}

// The stores, made once per build folder and shared by every test process (ctest runs each test case in a
// process of its own): a lock file serialises the making, and a marker newer than the scripts says they
// are current. Returns the folder, empty when the scripts failed.
inline fs::path Shared()
{
    const fs::path folder = fs::path(TS_BINARY_DIR) / "tests" / "zarr-stores";
    const fs::path marker = folder / "made";
    const std::string scripts = std::string(TS_SOURCE_DIR) + "/tests/Import/Readers/Zarr/";
    boost::system::error_code error;
    fs::create_directories(folder.parent_path(), error);
    const int lock = ::open((folder.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (lock < 0)
        return fs::path();
    ::flock(lock, LOCK_EX);
    std::time_t newest = 0;
    for (const char* script : {"make_zarr2_stores.py", "make_zarr3_stores.py", "zarr_reference.py"})
        newest = std::max(newest, fs::last_write_time(scripts + script, error));
    bool ready = fs::exists(marker, error) && fs::last_write_time(marker, error) >= newest;
    if (!ready)
    {
        fs::remove_all(folder, error);
        fs::create_directories(folder, error);
        ready = Make(folder);
        if (ready)
            std::ofstream(marker.string()) << "made\n";
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ready ? folder : fs::path();
}

// One level of a reference: canonical shape t, c, z, y, x and unsigned little-endian samples.
struct RawLevel
{
    int shape[5] = {1, 1, 1, 1, 1};
    ProjectIO::DataType type = ProjectIO::UINT8;
    std::vector<uint8_t> bytes;

    glm::ivec3 Size() const { return glm::ivec3(shape[4], shape[3], shape[2]); }

    double At(int t, int c, glm::ivec3 v) const
    {
        const uint64_t index =
            ((((uint64_t(t) * shape[1] + c) * shape[2] + v.z) * shape[3] + v.y) * shape[4]) + uint64_t(v.x);
        switch (type)
        {
        case ProjectIO::UINT8: return bytes[index];
        case ProjectIO::UINT16: { uint16_t s; std::memcpy(&s, &bytes[2 * index], 2); return s; }
        case ProjectIO::UINT32: { uint32_t s; std::memcpy(&s, &bytes[4 * index], 4); return s; }
        case ProjectIO::FLOAT: { float s; std::memcpy(&s, &bytes[4 * index], 4); return s; }
        default: return 0.0;
        }
    }
};

inline std::vector<RawLevel> ReadReference(const fs::path& store)
{
    const fs::path folder = store.string() + ".ref";
    std::ifstream infoFile((folder / "info.json").string());
    Json::Value info;
    infoFile >> info;
    std::vector<RawLevel> levels;
    for (Json::ArrayIndex i = 0; i < info["levels"].size(); ++i)
    {
        const Json::Value& entry = info["levels"][i];
        RawLevel level;
        for (int a = 0; a < 5; ++a)
            level.shape[a] = entry["shape"][a].asInt();
        const std::string type = entry["type"].asString();
        level.type = type == "u1" ? ProjectIO::UINT8 : type == "u2" ? ProjectIO::UINT16
                   : type == "u4" ? ProjectIO::UINT32 : ProjectIO::FLOAT;
        std::ifstream raw((folder / ("level" + std::to_string(i) + ".raw")).string(), std::ios::binary);
        level.bytes.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
        levels.push_back(std::move(level));
    }
    return levels;
}

// The level as a reference volume of the included channels; voxels outside it and frames past the last are 0.
inline ReaderConformance::ReferenceVolume Volume(RawLevel level, std::vector<int> included)
{
    return [level = std::move(level), included = std::move(included)](int frame, glm::ivec3 voxel, int channel) {
        if (frame < 0 || frame >= level.shape[0] || glm::any(glm::lessThan(voxel, glm::ivec3(0))) ||
            glm::any(glm::greaterThanEqual(voxel, level.Size())))
            return 0.0;
        return level.At(frame, included[size_t(channel)], voxel);
    };
}

// What a reader of the store should deliver with those channels included.
inline ReaderConformance::Expected ExpectedOf(const std::vector<RawLevel>& levels, const std::vector<int>& included)
{
    ReaderConformance::Expected expected;
    expected.size = levels[0].Size();
    expected.frames = levels[0].shape[0];
    expected.dataType = levels[0].type;
    expected.channels = ProjectIO::Channels(included.size());
    expected.reference = Volume(levels[0], included);
    expected.outside = ReaderConformance::OutsideReads::Answered;
    for (size_t i = 1; i < levels.size(); ++i)
        expected.levels.push_back({levels[i].Size(), Volume(levels[i], included)});
    return expected;
}
}
