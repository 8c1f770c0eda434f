// The rendering threshold as a mask: the voxels whose values lie outside the active render's "u_threshold"
// (logarithms of fractions of the type's range) are cleared, read from a real store.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Annotations/ROIManager/ROIManager.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{

// A store whose default experiment holds the active render's name under `activeKey` and its threshold text.
class ThresholdStore
{
public:
    ThresholdStore(const std::string& activeKey, const std::string& threshold) : m_folder("ts-threshold")
    {
        db.SetPath((m_folder.Path() / "store").string());
        EXPECT_TRUE(db.Open());
        db.AddDirectory("default");
        db.SetCurrentDirectory("default");
        if (!activeKey.empty())
            db.SetStringInExperiment(activeKey, "MultipurposeShader");
        db.SetStringInExperiment("renders::MultipurposeShader::u_select", "0 1");
        if (!threshold.empty())
            db.SetStringInExperiment("renders::MultipurposeShader::u_threshold", threshold);
    }
    ~ThresholdStore() { db.Close(); }
    ProjectIO::DBAccessor db;

private:
    TestSupport::ScratchFolder m_folder;
};

// Values 0, 1, ... along x (wrapping at the type's range), and a target of ones.
Raster Ramp(Raster::DataType type, int step)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(256, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x)
        {
            if (type == Raster::R8)
                raster.GetScanLinePtr(y, 0)[x] = uint8_t(x);
            else
            {
                const uint16_t v = uint16_t(x * step);
                std::memcpy(raster.GetScanLinePtr(y, 0) + 2 * x, &v, 2);
            }
        }
    return raster;
}

Raster Ones(Raster::DataType type)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(256, 2, 1));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x)
        {
            if (type == Raster::R8)
                raster.GetScanLinePtr(y, 0)[x] = 1;
            else
            {
                const uint16_t v = 1;
                std::memcpy(raster.GetScanLinePtr(y, 0) + 2 * x, &v, 2);
            }
        }
    return raster;
}

// The first x that is kept and how many are kept in row 1.
std::pair<int, int> Kept(const Raster& raster)
{
    int first = -1, count = 0;
    for (int x = 0; x < 256; ++x)
    {
        const bool kept = raster.GetDataType() == Raster::R8 ? raster.GetScanLinePtr(1, 0)[x] != 0
                                                              : raster.GetScanLinePtr(1, 0)[2 * x] != 0;
        if (kept && first < 0)
            first = x;
        count += kept;
    }
    return {first, count};
}

} // namespace

TEST(ROIManagerThresholdMaskTest, VoxelsOutsideTheActiveRendersThresholdAreCleared)
{
    const std::string half = std::to_string(std::log(0.5)) + " 0";
    struct Case
    {
        const char* what;
        Raster::DataType type;
        int step;
        std::string activeKey, threshold;
        int first, kept;
    } cases[] = {
        // 0.5 .. 1 of 255: 127.5 to 255 stays.
        {"8-bit", Raster::R8, 1, "activeRenderer_v2", half, 128, 128},
        // 0.5 .. 1 of 65535: 32767.5 to 65535; the ramp steps by 257, so x = 128 (32896) is the first kept.
        {"16-bit", Raster::R16, 257, "activeRenderer_v2", half, 128, 128},
        {"the older key", Raster::R8, 1, "activeRenderer", half, 128, 128},
        {"no threshold stored", Raster::R8, 1, "activeRenderer_v2", "", 0, 256},
        {"no active render", Raster::R8, 1, "", half, 0, 256},
        {"a threshold that is not a number", Raster::R8, 1, "activeRenderer_v2", "low high", 0, 256},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestSupport::LogLines log;
        ThresholdStore store(c.activeKey, c.threshold);
        const Raster result = ROIManager::ThresholdMask(Ones(c.type), Ramp(c.type, c.step), store.db);
        EXPECT_EQ(Kept(result), std::make_pair(c.first, c.kept));
    }
    // Types other than 8- and 16-bit single channels come back unchanged.
    ThresholdStore store("activeRenderer_v2", half);
    Raster pairs = Raster::ConstructEmpty(Raster::RG8, glm::ivec3(4, 1, 1));
    std::memset(pairs.m_data.get(), 9, pairs.GetDataSize());
    const Raster unchanged = ROIManager::ThresholdMask(pairs, Raster::ConstructEmpty(Raster::RG8, glm::ivec3(4, 1, 1)), store.db);
    EXPECT_EQ(unchanged.GetScanLinePtr(0, 0)[0], 9);
}
