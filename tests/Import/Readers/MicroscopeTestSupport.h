#pragma once

// What the microscope reader tests share: test files made by a Python script (once per build folder, copied into
// each test process), and reference volumes the scripts write beside them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Volumes/ReaderConformance.h"
#include "Import/Readers/PNG/ImageSequenceTestSupport.h"
#include "Support/BuildFixtures.h"

namespace MicroscopeTest
{
using ImageSequenceTest::LogCapture;
using ImageSequenceTest::TempFolder;

// A fixture whose files are written once by `Script` (a path below tests/, run by Debian's python3 with
// the folder as its argument).
template <const char* Script>
class ScriptFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TempFolder>();
        const std::string script = std::string(TS_SOURCE_DIR "/tests/") + Script;
        s_made = TestSupport::CopyBuildFixture(
            std::filesystem::path(script).stem().string(), TestSupport::FileText(script),
            [&script](const std::filesystem::path& folder)
            { return std::system(("/usr/bin/python3 " + script + " " + (folder / "").string() + " 2>&1").c_str()) == 0; },
            s_folder->Path());
    }
    static void TearDownTestSuite() { s_folder.reset(); }
    void SetUp() override { ASSERT_TRUE(s_made) << Script << " failed"; }

    static std::string File(const std::string& name) { return *s_folder / name; }

    static inline std::unique_ptr<TempFolder> s_folder;
    static inline bool s_made = false;
};

// A volume stored as little-endian unsigned samples of `sampleBytes`, ordered frame, plane, row, column,
// channel; zero outside it.
inline ReaderConformance::ReferenceVolume RawVolume(const std::string& path, glm::ivec3 size, int frames,
                                                    int channels, int sampleBytes)
{
    const std::vector<unsigned char> bytes = ImageSequenceTest::ReadBytes(path);
    EXPECT_EQ(bytes.size(), size_t(frames) * size.x * size.y * size.z * channels * sampleBytes) << path;
    return [bytes, size, frames, channels, sampleBytes](int t, glm::ivec3 v, int c) {
        if (t < 0 || t >= frames || glm::any(glm::lessThan(v, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(v, size)))
            return 0.0;
        const size_t index = (((size_t(t) * size.z + v.z) * size.y + v.y) * size.x + v.x) * channels + c;
        if ((index + 1) * sampleBytes > bytes.size())
            return -1.0;
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + index * sampleBytes, size_t(sampleBytes));
        return double(value);
    };
}
}
