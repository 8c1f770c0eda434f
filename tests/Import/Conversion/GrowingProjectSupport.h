#pragma once

// Shared pieces of the tests of projects that grow while they are open: a small converted project, direct
// looks at its volume file, reference trees computed from a whole volume, and a reader that reads blocks
// through a second handle in a loop and checks every block it gets against the states it may legally see.

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTestSupport.h"
#include "Import/Conversion/ConversionDriver.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectImplStandard.h"
#include "ProjectFileIO/VolumeFile.h"

namespace GrowingTest
{
using ConversionTest::FillPattern;
using ConversionTest::ScratchFolder;
using ConversionTest::Source;
using ConversionTest::SyntheticSource;

inline std::shared_ptr<ProjectIO::VolumeFile> Volume(const ProjectIO::Project& project)
{
    auto standard = std::dynamic_pointer_cast<ProjectIO::ProjectImplStandard>(project.GetImpl());
    return standard ? standard->GetVolumeFile() : nullptr;
}

inline int NodesPerFrame(int levels)
{
    return int(((int64_t(1) << (3 * (levels + 1))) - 1) / 7);
}

inline int FirstLeaf(int levels)
{
    return int(((int64_t(1) << (3 * levels)) - 1) / 7);
}

// A finished project converted from `options` with blocks of at most `maxBlockVoxels` voxels.
inline ProjectIO::Project Convert(const boost::filesystem::path& folder, const std::string& name,
                                  const SyntheticSource::Options& options, uint64_t maxBlockVoxels)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name, false);
    ConversionDriver driver;
    ConversionDriverProbe::SetMaxBlockVoxels(driver, maxBlockVoxels);
    Source source(options);
    driver.SetInput(source.provider);
    driver.SetOutput(project);
    driver.Start();
    EXPECT_EQ(driver.GetError(), "");
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    return project;
}

inline Raster ReadBlock(const ProjectIO::Project& project, int t, int path, bool keep = false)
{
    const glm::ivec3 b = project.GetBlockSize();
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const uint64_t bytes = 2 * uint64_t(b.x) * b.y * b.z * Raster::GetBytesPerVoxel(type) + 8;
    return project.GetBlockSynchronous(t, path, project.GetReserver().MakeAReservation(bytes), keep);
}

inline bool SameBytes(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.m_data.get(), b.m_data.get(), a.GetDataSize()) == 0;
}

inline std::vector<Raster> ReadTimepoint(const ProjectIO::Project& project, int t)
{
    std::vector<Raster> blocks;
    for (int path = 0; path < NodesPerFrame(project.GetPyramidHeight()); ++path)
        blocks.push_back(ReadBlock(project, t, path));
    return blocks;
}

inline std::vector<uint64_t> Offsets(const ProjectIO::Project& project, int t)
{
    std::vector<uint64_t> offsets;
    std::shared_ptr<ProjectIO::VolumeFile> volume = Volume(project);
    for (int path = 0; path < NodesPerFrame(project.GetPyramidHeight()); ++path)
        offsets.push_back(volume->GetRecordOffset(t, path));
    return offsets;
}

// The whole finest level of a time point: the pattern of frame `frame` inside `image`, zero beyond it.
inline Raster PatternVolume(Raster::DataType type, glm::ivec3 extent, glm::ivec3 image, int frame)
{
    Raster volume = Raster::ConstructEmpty(type, extent);
    Raster inside = Raster::ConstructEmpty(type, glm::min(extent, image));
    FillPattern(inside, glm::ivec3(0), frame);
    volume.Place(inside, glm::ivec3(0));
    return volume;
}

// Every block of the tree over `volume` (whose size is the tree's extent), parents reduced without padding.
inline std::vector<Raster> TreeOf(const Raster& volume, glm::ivec3 blockSize, int levels)
{
    std::vector<Raster> blocks(size_t(NodesPerFrame(levels)));
    const int first = FirstLeaf(levels);
    for (int path = first; path < int(blocks.size()); ++path)
        blocks[size_t(path)] =
            volume.Crop(ConversionTest::FinestCoordinates(path, levels) * blockSize, blockSize);
    for (int path = first - 1; path >= 0; --path)
    {
        Raster assembly = Raster::ConstructEmpty(volume.GetDataType(), blockSize * 2);
        for (int i = 0; i < 8; ++i)
            assembly.Place(blocks[size_t(8 * path + 1 + i)], Raster::GetMask(i) * blockSize);
        blocks[size_t(path)] = assembly.DownSample2X(glm::ivec3(0), false);
    }
    return blocks;
}

// Reads blocks of the project through its own handle, in a loop, until stopped. Each block read must be one
// of the states the test allows for its slot (keyed by time point and path); a slot without allowed states
// is not checked. Reads alternate between kept (cached) and uncached.
class LoopingReader
{
public:
    using Allowed = std::map<std::pair<int, int>, std::vector<Raster>>;

    LoopingReader(ProjectIO::Project reader, Allowed allowed)
        : m_reader(std::move(reader)), m_allowed(std::move(allowed))
    {
        m_thread = std::thread([this] { Loop(); });
    }
    ~LoopingReader() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Reads() const { return m_reads.load(); }
    std::vector<std::string> Failures()
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

private:
    void Loop()
    {
        // At least one full pass, however fast the writer is.
        bool keep = false;
        do
        {
            for (const auto& [slot, states] : m_allowed)
            {
                const Raster block = ReadBlock(m_reader, slot.first, slot.second, keep);
                keep = !keep;
                ++m_reads;
                bool good = false;
                for (const Raster& state : states)
                    good = good || SameBytes(block, state);
                if (!good)
                {
                    std::lock_guard lock(m_mutex);
                    if (m_failures.size() < 10)
                        m_failures.push_back("time point " + std::to_string(slot.first) + " block " +
                                             std::to_string(slot.second) +
                                             (block.Valid() ? " read a state never written" : " could not be read"));
                }
            }
        } while (!m_stop.load());
    }

    ProjectIO::Project m_reader;
    Allowed m_allowed;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reads{0};
    std::mutex m_mutex;
    std::vector<std::string> m_failures;
    std::thread m_thread;
};
}
