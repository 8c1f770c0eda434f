// ConversionDriver::AddTimepoint: the input becomes one more time point of a project that is already open and
// finished, with the project's own geometry.
//
// Protocol, on the calling thread:
//   1. refuse what cannot be appended (no geometry, a project not open for growth, a source of another voxel
//      type) before anything is written;
//   2. restart the private pool; take block size and levels from the project; f = the project's frame count;
//   3. queue the finest blocks of f (arbitrary reads, or plane by plane) - each is published as it is added,
//      so readers of the project see it before it is written; wait for the pool and twice for the writers;
//   4. queue the parents deepest first with a barrier (pool idle, project idle) before each coarser level;
//      each parent task carries f as it was when queued: the frame count may already have moved on when it
//      runs (a fragment pushed into f + 1 writes that root and raises the count);
//   5. wait; the project raises its frame count to f + 1 when the root of f is written, and its Wait commits.

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/ConversionDriverImpl.h"
#include "Platform/MemoryStatus.h"
#include "Platform/ProcessorCount.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSystem.h"

namespace
{
using ConversionDetail::Format;

}  // namespace

void ConversionDriver::AddTimepoint()
{
    Impl& d = *m_impl;
    d.m_startTime = int64_t(GetTimeMs());
    d.ResetRunState();
    auto refuse = [&d](const std::string& message)
    {
        d.Fail(message);
        d.m_percent.exchange(100.0f);
    };

    DataProvider input = d.m_input;
    ProjectIO::Project output = d.m_output;
    if (!input.Valid())
        return refuse("no input is set");
    if (!output.GetImpl() || output.GetStatus() != ProjectIO::PS_VALID)
        return refuse("a time point is appended only to an open, finished project");
    const glm::ivec3 blockSize = output.GetBlockSize();
    const int levels = output.GetPyramidHeight();
    if (glm::any(glm::lessThanEqual(blockSize, glm::ivec3(0))) || levels < 0 || levels > 9)
        return refuse("the project has no block geometry yet");
    const glm::ivec3 imageSize = input.GetSize();
    if (glm::any(glm::lessThanEqual(imageSize, glm::ivec3(0))))
        return refuse(Format("the source is empty (%d x %d x %d voxels)", imageSize.x, imageSize.y, imageSize.z));
    const Raster::DataType rasterType =
        ProjectIO::DataTypeAndChannelToRasterType(input.GetDataType(), input.GetChannelsCount());
    const Raster::DataType projectType =
        ProjectIO::DataTypeAndChannelToRasterType(output.GetDataType(), output.GetChannelCount());
    // Blocks of another type would be refused one by one after part of the time point was written.
    if (int(rasterType) < 0 || rasterType != projectType)
        return refuse(Format("the source's voxel type (%d) differs from the project's (%d)", int(rasterType),
                             int(projectType)));

    const uint64_t failedWrites = output.GetFailedWriteCount();
    try
    {
        Platform::KeepHeapWithinAddressSpaceLimit();
        d.m_pool->Start(Platform::UsableProcessorCount());
        output.SetMinCacheSize(GetMinimalNeededRAM());

        d.m_blockSize = blockSize;
        d.m_levels = levels;
        d.m_imageSize = imageSize;
        d.m_paddedExtent = blockSize * (1 << levels);
        d.m_blockCountPerFrame = int(((int64_t(1) << (3 * (levels + 1))) - 1) / 7);
        d.m_totalWork = int(ConversionDetail::TotalWork(1, d.m_blockCountPerFrame));
        d.m_rasterType = rasterType;
        d.m_blockBytes =
            uint64_t(blockSize.x) * uint64_t(blockSize.y) * uint64_t(blockSize.z) * Raster::GetBytesPerVoxel(rasterType);

        const int f = output.GetFrameCount();
        if (input.HasSupportOfArbitraryReads())
            Process(0, 0, glm::ivec3(0), f);
        else
            ProcessImagePlaneWise(f);
        d.m_pool->WaitAll();
        output.Wait();
        output.Wait();

        const int blockCount = d.m_blockCountPerFrame;
        int barrier = 0;
        bool first = true;
        for (int j = (blockCount - 1) / 8 - 1; j >= 0 && !d.Failed(); --j)
        {
            if (first)
            {
                barrier = j / 8 - 1;
                first = false;
            }
            if (j == barrier || j == 0)
            {
                d.m_pool->WaitAll();
                output.Wait();
                Print(0, "Passing level barrier with path of %d.", j);
                barrier = barrier / 8 - 1;
            }
            // An appended time point is published at once: readers already look at the open project.
            d.Queue([&d, output, f, j]() mutable { ConversionDetail::BuildParent(d, output, j, f, false, true); });
        }
        d.m_pool->WaitAll();
        ConversionDetail::FailOnLostWrites(d, output, failedWrites);
    }
    catch (const std::exception& exception)
    {
        d.Fail(std::string("appending the time point stopped: ") + exception.what());
    }
    catch (...)
    {
        d.Fail("appending the time point stopped on an unknown exception");
    }
    if (d.Failed())
    {
        // Queued tasks skip their work once the run has failed; what was added is still written.
        d.m_pool->WaitAll();
        output.Wait();
    }
    d.m_percent.exchange(100.0f);
}
