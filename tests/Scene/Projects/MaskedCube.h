#pragma once

// A small voxel project with a painted mask, made in the test: a cube of `edge` voxels (blocks of 8, octree)
// with an 8-bit image and a mask the test fills voxel by voxel. Write stores the image at every level through
// the store and, into the project's mask file, the finest blocks the test keeps plus each frame's root (every
// (edge / 8)-th voxel), then opens the project again as a later session does.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Support/ScratchFolder.h"

namespace TestSupport
{

inline const glm::ivec3 k_maskedCubeBlock(8);

class MaskedCube
{
public:
    MaskedCube(int edge, int frames)
        : m_folder("ts-extract"), m_edge(edge), m_frames(frames), m_height(0),
          m_image(size_t(frames) * size_t(edge) * edge * edge), m_mask(m_image.size(), 0)
    {
        while ((k_maskedCubeBlock.x << m_height) < edge)
            ++m_height;
        for (size_t i = 0; i < m_image.size(); ++i)
            m_image[i] = uint8_t(1 + (i * 7 + i / 97) % 250);
    }

    uint16_t& Mask(int t, int x, int y, int z) { return m_mask[Index(t, x, y, z)]; }
    uint8_t Image(int t, int x, int y, int z) const { return m_image[Index(t, x, y, z)]; }
    void Fill(int t, glm::ivec3 from, glm::ivec3 to, uint16_t id)
    {
        for (int z = from.z; z < to.z; ++z)
            for (int y = from.y; y < to.y; ++y)
                for (int x = from.x; x < to.x; ++x)
                    Mask(t, x, y, z) = id;
    }
    // Finest blocks whose origin satisfies `keep` go into the mask file; the others are held by the root only.
    void KeepFinestBlocks(std::function<bool(glm::ivec3 origin)> keep) { m_keep = std::move(keep); }

    ProjectIO::Project Write()
    {
        std::string tsj, tsk;
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path().string(), "cube", false);
            project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, k_maskedCubeBlock, m_frames, m_height);
            for (int t = 0; t < m_frames; ++t)
                for (int64_t block = 0; block < OctreeBlocks::BlocksPerTimePoint(8, m_height); ++block)
                {
                    int step = 1;
                    const glm::ivec3 origin = Origin(block, step);
                    EXPECT_TRUE(project.AddBlock(Cut(t, origin, step, false), t, int(block), MemoryReservation(), false));
                }
            project.Wait();
            project.FinilizeConversion();
            tsj = project.GetPathToTsjFile().string();
            tsk = project.GetPathToTskFile().string();
        }
        auto created = ProjectIO::MaskFile::Create(tsk, {ProjectIO::MaskBlockSize(k_maskedCubeBlock), m_frames, m_height}, 8);
        EXPECT_TRUE(created.m_file) << created.m_message;
        for (int t = 0; t < m_frames; ++t)
            for (int64_t block = 0; block < OctreeBlocks::BlocksPerTimePoint(8, m_height); ++block)
            {
                int step = 1;
                const glm::ivec3 origin = Origin(block, step);
                const bool finest = step == 1;
                if (block == 0 || (finest && (!m_keep || m_keep(origin))))
                {
                    EXPECT_TRUE(created.m_file->AddBlock(t, block, Cut(t, origin, step, true)));
                }
            }
        EXPECT_TRUE(created.m_file->Commit());
        return ProjectIO::OpenProject(tsj);
    }

    const boost::filesystem::path& Folder() const { return m_folder.Path(); }
    int Edge() const { return m_edge; }

private:
    size_t Index(int t, int x, int y, int z) const
    {
        return ((size_t(t) * m_edge + size_t(z)) * m_edge + size_t(y)) * m_edge + size_t(x);
    }
    // The root holds every (edge / 8)-th voxel; the finest level every voxel.
    glm::ivec3 Origin(int64_t block, int& step) const
    {
        int level = 0;
        int64_t path = 0;
        OctreeBlocks::LevelAndPath(8, block, level, path);
        step = 1 << (m_height - level);
        return OctreeBlocks::BlockCoordinates(8, level, path) * k_maskedCubeBlock * step;
    }
    Raster Cut(int t, glm::ivec3 origin, int step, bool mask)
    {
        const glm::ivec3 size = mask ? ProjectIO::MaskBlockSize(k_maskedCubeBlock) : k_maskedCubeBlock;
        Raster block = Raster::ConstructEmpty(mask ? Raster::R16 : Raster::R8, size);
        for (int z = 0; z < k_maskedCubeBlock.z; ++z)
            for (int y = 0; y < k_maskedCubeBlock.y; ++y)
                for (int x = 0; x < k_maskedCubeBlock.x; ++x)
                {
                    const int gx = origin.x + x * step, gy = origin.y + y * step, gz = origin.z + z * step;
                    if (gx >= m_edge || gy >= m_edge || gz >= m_edge)
                        continue;
                    if (mask)
                    {
                        const uint16_t id = m_mask[Index(t, gx, gy, gz)];
                        std::memcpy(block.GetScanLinePtr(y, z) + 2 * x, &id, 2);
                    }
                    else
                    {
                        block.GetScanLinePtr(y, z)[x] = m_image[Index(t, gx, gy, gz)];
                    }
                }
        return block;
    }

    BasicScratchFolder<boost::filesystem::path> m_folder;
    int m_edge, m_frames, m_height;
    std::vector<uint8_t> m_image;
    std::vector<uint16_t> m_mask;
    std::function<bool(glm::ivec3)> m_keep;
};

} // namespace TestSupport
