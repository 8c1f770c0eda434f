#pragma once

// Shared by the Raster test programs: voxel access by coordinates, and a capture of the reports that failing
// assertions write to the log sink.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Volumes/Raster.h"
#include "Platform/MessageBox.h"
#include "Framework/QVAssert.h"
#include "Support/LogCapture.h"

namespace RasterTest
{
template <typename T>
T Get(const Raster& raster, int x, int y, int z, int component = 0)
{
    T value;
    std::memcpy(&value, raster.GetScanLinePtr(y, z) + x * raster.GetBytesPerVoxel() + component * sizeof(T), sizeof(T));
    return value;
}

template <typename T>
void Set(Raster& raster, int x, int y, int z, T value, int component = 0)
{
    std::memcpy(raster.GetScanLinePtr(y, z) + x * raster.GetBytesPerVoxel() + component * sizeof(T), &value, sizeof(T));
}

// A raster of the given size whose first component of voxel (x, y, z) is f(x, y, z).
template <typename T, typename F>
Raster Filled(Raster::DataType type, glm::ivec3 size, F f)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                Set<T>(raster, x, y, z, static_cast<T>(f(x, y, z)));
    return raster;
}

// Collects everything written to the log sink while alive; assertion boxes are answered Continue silently.
class ReportCapture : public TestSupport::LogCapture
{
public:
    ReportCapture()
    {
        m_previousPresenter = Platform::SetMessageBoxPresenter(std::make_shared<Platform::ScriptedMessageBoxPresenter>());
    }
    ~ReportCapture() { Platform::SetMessageBoxPresenter(m_previousPresenter); }

    bool Has(const std::string& piece) const { return Contains(piece); }
    bool Empty() const { return Text().empty(); }

private:
    std::shared_ptr<Platform::IMessageBoxPresenter> m_previousPresenter;
};
}
