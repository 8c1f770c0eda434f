// MaskStatsCalculator over projects and mask files written in the test: the rows of every object against a
// numpy reference, the marching-cubes surface estimate, the measured box, stereology, data types without
// intensities, and the CSV report (bytes, order, a full disk, a kill while it is written).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Volumes/MarchingCubesTables.h"
#include "Volumes/OctreeBlocks.h"
#include "ProjectFileIO/ProjectReaders/MaskStatistics.h"
#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/DBAccessor.h"
#include "ProjectFileIO/MaskFile.h"
#include "ProjectFileIO/ProjectIO.h"
#include "Framework/QVRecordsAnnotations.h"
#include "Framework/QVRecordsSerialisation.h"
#include "Support/ChildProcess.h"
#include "Support/ScratchFolder.h"

namespace
{

constexpr int k_statsEdge = 16;  // voxels per axis; blocks of 8, one level under the root
const glm::ivec3 k_statsBlock(8);

size_t StatsIndex(int x, int y, int z)
{
    return (size_t(z) * k_statsEdge + size_t(y)) * k_statsEdge + size_t(x);
}

// A 16^3 project (octree, blocks of 8) whose image and mask the test fills voxel by voxel, then writes: the
// image blocks of every level through the store, the mask blocks of the finest level and each frame's mask
// root into the project's mask file.
class StatsVolume
{
public:
    StatsVolume(ProjectIO::DataType type, ProjectIO::Channels channels, int frames,
                glm::vec3 voxelSize = glm::vec3(1.0f))
        : m_folder("ts-maskstats"), m_type(type), m_channels(channels), m_frames(frames), m_voxelSize(voxelSize),
          m_image(size_t(frames) * k_statsEdge * k_statsEdge * k_statsEdge * size_t(channels), 0.0),
          m_mask(size_t(frames) * k_statsEdge * k_statsEdge * k_statsEdge, 0)
    {
        for (int t = 0; t < frames; ++t)
            for (int z = 0; z < k_statsEdge; ++z)
                for (int y = 0; y < k_statsEdge; ++y)
                    for (int x = 0; x < k_statsEdge; ++x)
                        for (int c = 0; c < int(channels); ++c)
                            Image(t, x, y, z, c) = double((x * 7 + y * 13 + z * 29 + c * 41 + t * 3) % 200 + 1);
    }

    double& Image(int t, int x, int y, int z, int c)
    {
        return m_image[((size_t(t) * k_statsEdge * k_statsEdge * k_statsEdge) + StatsIndex(x, y, z)) *
                           size_t(m_channels) + size_t(c)];
    }
    uint16_t& Mask(int t, int x, int y, int z)
    {
        return m_mask[size_t(t) * k_statsEdge * k_statsEdge * k_statsEdge + StatsIndex(x, y, z)];
    }
    void Fill(int t, glm::ivec3 from, glm::ivec3 to, uint16_t id)
    {
        for (int z = from.z; z < to.z; ++z)
            for (int y = from.y; y < to.y; ++y)
                for (int x = from.x; x < to.x; ++x)
                    Mask(t, x, y, z) = id;
    }
    // Frames whose mask file holds no root block.
    void LeaveUnpainted(int t) { m_unpainted.push_back(t); }
    // A full-resolution mask block (1 to 8) left out of the mask file: its voxels take their ids from the root.
    void LeaveOutMaskBlock(int t, int block) { m_leftOut.emplace_back(t, block); }

    // Writes the project and its mask file and opens it again, as a user's later session does.
    ProjectIO::Project Write(const std::string& unit = "")
    {
        const std::string name = "stats";
        {
            ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path().string(), name, false);
            EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
            project.Init(m_type, m_channels, k_statsBlock, m_frames, 1);
            project.SetVoxelSize(m_voxelSize);
            if (!unit.empty())
                project.GetDBAccessor().PutString("voxelUnit", unit);
            const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(m_type, m_channels);
            for (int t = 0; t < m_frames; ++t)
                for (int block = 0; block < 9; ++block)
                    EXPECT_TRUE(project.AddBlock(ImageBlock(rasterType, t, block), t, block, MemoryReservation(), false));
            project.Wait();
            project.FinilizeConversion();
            m_tsj = project.GetPathToTsjFile().string();
            m_tsk = project.GetPathToTskFile().string();
        }
        ProjectIO::MaskFileHeader header{ProjectIO::MaskBlockSize(k_statsBlock), m_frames, 1};
        auto created = ProjectIO::MaskFile::Create(m_tsk, header, 8);
        EXPECT_TRUE(created.m_file) << created.m_message;
        if (created.m_file)
        {
            for (int t = 0; t < m_frames; ++t)
            {
                if (std::find(m_unpainted.begin(), m_unpainted.end(), t) != m_unpainted.end())
                    continue;
                for (int block = 0; block < 9; ++block)
                {
                    if (std::find(m_leftOut.begin(), m_leftOut.end(), std::pair{t, block}) == m_leftOut.end())
                    {
                        EXPECT_TRUE(created.m_file->AddBlock(t, block, MaskBlock(t, block)));
                    }
                }
            }
            EXPECT_TRUE(created.m_file->Commit());
        }
        return ProjectIO::OpenProject(m_tsj);
    }

    // Raw files for the numpy reference: image as float64 (frames, z, y, x, channels), mask as uint16.
    void WriteRaw(const std::string& imagePath, const std::string& maskPath) const
    {
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_image.data()), std::streamsize(m_image.size() * sizeof(double)));
        std::ofstream(maskPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_mask.data()), std::streamsize(m_mask.size() * sizeof(uint16_t)));
    }

    const std::filesystem::path& Folder() const { return m_folder.Path(); }

private:
    // Level 0 is the root (every second voxel), level 1 the eight full-resolution blocks.
    static glm::ivec3 Origin(int block, int& step)
    {
        int level = 0;
        int64_t path = 0;
        OctreeBlocks::LevelAndPath(8, block, level, path);
        step = level == 0 ? 2 : 1;
        return OctreeBlocks::BlockCoordinates(8, level, path) * k_statsBlock;
    }

    Raster ImageBlock(Raster::DataType type, int t, int block)
    {
        int step = 1;
        const glm::ivec3 origin = Origin(block, step);
        Raster raster = Raster::ConstructEmpty(type, k_statsBlock);
        const size_t bytes = size_t(Raster::GetBytesPerVoxel(type)) / size_t(m_channels);
        for (int z = 0; z < k_statsBlock.z; ++z)
            for (int y = 0; y < k_statsBlock.y; ++y)
                for (int x = 0; x < k_statsBlock.x; ++x)
                    for (int c = 0; c < int(m_channels); ++c)
                    {
                        const double v = Image(t, origin.x + x * step, origin.y + y * step, origin.z + z * step, c);
                        uint8_t* at = raster.GetScanLinePtr(y, z) + (size_t(x) * size_t(m_channels) + size_t(c)) * bytes;
                        if (m_type == ProjectIO::UINT8)
                            *at = uint8_t(v);
                        else if (m_type == ProjectIO::UINT16 || m_type == ProjectIO::HALF_FLOAT)
                        {
                            const uint16_t value = uint16_t(v);
                            std::memcpy(at, &value, 2);
                        }
                        else if (m_type == ProjectIO::UINT32)
                        {
                            const uint32_t value = uint32_t(v);
                            std::memcpy(at, &value, 4);
                        }
                        else
                        {
                            const float value = float(v);
                            std::memcpy(at, &value, 4);
                        }
                    }
        return raster;
    }

    Raster MaskBlock(int t, int block)
    {
        int step = 1;
        const glm::ivec3 origin = Origin(block, step);
        const glm::ivec3 size = ProjectIO::MaskBlockSize(k_statsBlock);
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        for (int z = 0; z < k_statsBlock.z; ++z)
            for (int y = 0; y < k_statsBlock.y; ++y)
                for (int x = 0; x < k_statsBlock.x; ++x)
                {
                    const uint16_t id = Mask(t, origin.x + x * step, origin.y + y * step, origin.z + z * step);
                    std::memcpy(raster.GetScanLinePtr(y, z) + 2 * x, &id, 2);
                }
        return raster;
    }

    TestSupport::ScratchFolder m_folder;
    ProjectIO::DataType m_type;
    ProjectIO::Channels m_channels;
    int m_frames;
    glm::vec3 m_voxelSize;
    std::vector<double> m_image;
    std::vector<uint16_t> m_mask;
    std::vector<int> m_unpainted;
    std::vector<std::pair<int, int>> m_leftOut;
    std::string m_tsj, m_tsk;
};

const MaskStat* FindStatRow(const MaskStatsCalculator& stats, int t, int id)
{
    for (const MaskStat& row : stats.GetResults())
        if (row.timepoint == t && row.maskId == id)
            return &row;
    return nullptr;
}

std::string ReadReportBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The marching-cubes surface of a box of s^3 voxels at voxel size 1: flat faces between the outer voxel
// centres, 45-degree strips along the edges, a corner triangle at each corner.
double BoxOfVoxelsArea(int s)
{
    return 6.0 * (s - 1) * (s - 1) + 6.0 * std::sqrt(2.0) * (s - 1) + std::sqrt(3.0);
}

} // namespace

TEST(MaskStatsSurfaceTest, AreaTableAtTwoVoxelSizes)
{
    const std::vector<double> unit = BuildSurfaceAreaTable(glm::vec3(1.0f));
    const std::vector<double> stretched = BuildSurfaceAreaTable(glm::vec3(2.0f, 1.0f, 1.0f));
    ASSERT_EQ(unit.size(), 256u);
    EXPECT_EQ(unit[0], 0.0);
    EXPECT_EQ(unit[255], 0.0);
    EXPECT_NEAR(unit[1], std::sqrt(3.0) / 8.0, 1e-12);
    // Corner c3 is the x neighbour: the triangle (0, 8, 3) spans (0, -0.5, 0.5) and (1, -0.5, 0) at x size 2.
    EXPECT_NEAR(stretched[1], 0.375, 1e-12);
    // A cube cut in half by the plane between its two z layers.
    EXPECT_NEAR(unit[15], 1.0, 1e-12);
    for (int c = 1; c < 255; ++c)
        EXPECT_GT(unit[size_t(c)], 0.0) << "configuration " << c;
}

TEST(MaskStatsSurfaceTest, TrianglesCoverEveryCrossedEdgeAndCloseInsideTheCube)
{
    for (int c = 0; c < 256; ++c)
    {
        uint16_t used = 0;
        std::map<std::pair<int, int>, int> directed;
        for (int t = 0; t < 15 && MarchingCubes::k_triangles[c][t] >= 0; t += 3)
            for (int i = 0; i < 3; ++i)
            {
                const int a = MarchingCubes::k_triangles[c][t + i], b = MarchingCubes::k_triangles[c][t + (i + 1) % 3];
                used = uint16_t(used | (1u << a));
                ++directed[{a, b}];
            }
        EXPECT_EQ(used, MarchingCubes::CrossedEdges(c)) << "configuration " << c;
        // A triangle side inside the cube is shared by two triangles that run it in opposite directions.
        for (const auto& [side, count] : directed)
        {
            const int reverse = directed.count({side.second, side.first}) ? directed.at({side.second, side.first}) : 0;
            EXPECT_LE(count + reverse, 2) << "configuration " << c;
            EXPECT_LE(count, 1) << "configuration " << c;
        }
    }
}

TEST(MaskStatsTest, EveryObjectsRowEqualsTheNumpyReference)
{
    StatsVolume volume(ProjectIO::UINT16, ProjectIO::TwoChannels, 2, glm::vec3(0.5f, 1.0f, 2.0f));
    volume.Fill(0, {2, 2, 2}, {12, 6, 9}, 3);      // across the four blocks of x and z
    volume.Fill(0, {9, 10, 1}, {10, 11, 2}, 7);    // one voxel
    volume.Fill(1, {0, 0, 0}, {16, 16, 3}, 2);     // a slab on the volume's faces
    volume.Fill(1, {4, 4, 6}, {7, 8, 14}, 3);
    ProjectIO::Project project = volume.Write();
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);

    MaskStatsCalculator stats(project);
    ASSERT_TRUE(stats.Calculate("default", true));
    EXPECT_EQ(stats.GetMaskStatisticsStatus(), MASK_STATS_FINISHED);
    EXPECT_EQ(stats.GetTotalVoxelCount(), 4096u);
    EXPECT_DOUBLE_EQ(stats.GetFrameProgress(), 0.5);

    const std::string folder = volume.Folder().string();
    volume.WriteRaw(folder + "/image.raw", folder + "/mask.raw");
    const std::string script = folder + "/reference.py";
    std::ofstream(script) << R"(import sys, numpy as np
folder = sys.argv[1]
image = np.fromfile(folder + '/image.raw', dtype=np.float64).reshape(2, 16, 16, 16, 2)
mask = np.fromfile(folder + '/mask.raw', dtype=np.uint16).reshape(2, 16, 16, 16)
centre = (np.array([16, 16, 16]) - 1) / 2.0
z, y, x = np.mgrid[0:16, 0:16, 0:16]
with open(folder + '/reference.txt', 'w') as out:
    for t in range(2):
        for label in np.unique(mask[t]):
            where = mask[t] == label
            n = int(where.sum())
            cx, cy, cz = x[where].mean() - centre[0], y[where].mean() - centre[1], z[where].mean() - centre[2]
            fields = [t, int(label), n, n * 0.5 * 1.0 * 2.0, cx, cy, cz]
            for c in range(2):
                v = image[t][..., c][where]
                fields += [v.min(), v.max(), v.sum(), v.mean(), v.var(ddof=1) if n > 1 else 0.0]
            out.write(' '.join(repr(float(f)) for f in fields) + '\n')
)";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + folder).c_str()), 0);

    std::ifstream reference(folder + "/reference.txt");
    std::string line;
    size_t rows = 0;
    while (std::getline(reference, line))
    {
        std::istringstream in(line);
        double t, id, count, volumeValue, cx, cy, cz, ch[2][5];
        in >> t >> id >> count >> volumeValue >> cx >> cy >> cz;
        for (auto& channel : ch)
            for (double& v : channel)
                in >> v;
        const MaskStat* row = FindStatRow(stats, int(t), int(id));
        ASSERT_NE(row, nullptr) << "time point " << t << ", id " << id;
        SCOPED_TRACE("time point " + std::to_string(int(t)) + ", id " + std::to_string(int(id)));
        EXPECT_EQ(row->voxelCount, uint64_t(count));
        EXPECT_NEAR(row->voxelVolumes, volumeValue, 1e-9);
        EXPECT_NEAR(row->centroidX, cx, 1e-9);
        EXPECT_NEAR(row->centroidY, cy, 1e-9);
        EXPECT_NEAR(row->centroidZ, cz, 1e-9);
        EXPECT_EQ(row->numChannels, 2);
        const double got[2][5] = {{row->minR, row->maxR, row->sumR, row->meanR, row->varianceR},
                                  {row->minG, row->maxG, row->sumG, row->meanG, row->varianceG}};
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 5; ++k)
                EXPECT_NEAR(got[c][k], ch[c][k], 1e-6 * std::max(1.0, std::fabs(ch[c][k]))) << "channel " << c << " value " << k;
        ++rows;
    }
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(stats.GetResults().size(), rows);
}

TEST(MaskStatsTest, WithoutTheSurfaceEveryOtherNumberIsThatOfTheFullMeasurement)
{
    // The fast path measures runs of one id and sums integer data exactly: its counts, extremes, sums and flags
    // are the full path's, its means, deviations, volumes and centroids the same to rounding.
    struct Case
    {
        const char* what;
        ProjectIO::DataType type;
        ProjectIO::Channels channels;
        int frames;
        bool stereology;
        bool region;           // the box of a stored region instead of the whole volume
        bool coarseMask;       // one full-resolution mask block left out: its ids come from the root
        double (*value)(int x, int y, int z, int c);  // null: the fixture's values
    };
    const Case cases[] = {
        {"16-bit, two channels, two frames", ProjectIO::UINT16, ProjectIO::TwoChannels, 2, false, false, false,
         nullptr},
        {"8-bit in stereology, a region's box", ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true, true, false,
         nullptr},
        {"32-bit values near the top of the range", ProjectIO::UINT32, ProjectIO::SingleChannel, 1, false, false, false,
         [](int x, int y, int z, int) { return 4294967295.0 - double((x * 131 + y * 17 + z * 7919) % 100000) * 97.0; }},
        {"float data", ProjectIO::FLOAT, ProjectIO::ThreeChannels, 1, false, false, false,
         [](int x, int y, int z, int c) { return std::sin(0.37 * x + 1.3 * y - 0.71 * z + c) * 1e3 + 0.125 * c; }},
        {"a mask block from the root", ProjectIO::UINT16, ProjectIO::SingleChannel, 1, false, false, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatsVolume volume(c.type, c.channels, c.frames, glm::vec3(0.5f, 1.0f, 2.0f));
        if (c.value)
            for (int z = 0; z < k_statsEdge; ++z)
                for (int y = 0; y < k_statsEdge; ++y)
                    for (int x = 0; x < k_statsEdge; ++x)
                        for (int ch = 0; ch < int(c.channels); ++ch)
                            volume.Image(0, x, y, z, ch) = c.value(x, y, z, ch);
        for (int t = 0; t < c.frames; ++t)
        {
            volume.Fill(t, {2, 2, 2}, {12, 6, 9}, 3);      // across the blocks of x and z
            volume.Fill(t, {9, 10, 1}, {10, 11, 2}, 7);    // one voxel
            volume.Fill(t, {0, 0, 0}, {16, 3, 3}, 2);      // on the box's near faces
            volume.Fill(t, {0, 7, 7}, {2, 8, 8}, 5);       // on its near x face only
            volume.Fill(t, {4 + t, 12, 6}, {11, 14, 14}, 9); // ends inside the last block, whose mask may be left out
        }
        if (c.coarseMask)
            volume.LeaveOutMaskBlock(0, 8);
        ProjectIO::Project project = volume.Write();
        if (c.region)
        {
            ProjectIO::DBAccessor db = project.GetDBAccessor();
            db.SetCurrentDirectory("default");
            // Voxels 0 to 13 in x and y, 1 to 13 in z: every object, some cut.
            db.SetValueInExperiment("roiMeta::3", ROIManagerRecords::RegionMeta{3, {-8.0f, -8.0f, -7.0f},
                                                                                 {6.0f, 6.0f, 6.0f}});
        }
        MaskStatsCalculator full(project), fast(project);
        fast.SetSurfaceMeasured(false);
        EXPECT_TRUE(full.IsSurfaceMeasured());
        EXPECT_FALSE(fast.IsSurfaceMeasured());
        for (MaskStatsCalculator* stats : {&full, &fast})
        {
            stats->SetIsStereology(c.stereology);
            ASSERT_TRUE(stats->Calculate("default", !c.region, 3));
        }
        // The full path also has rows for ids that only its surface cubes met (no voxel in the box); the rows
        // may come in another order.
        std::vector<MaskStat> a, b = fast.GetResults();
        for (const MaskStat& row : full.GetResults())
            if (row.voxelCount > 0)
                a.push_back(row);
        const auto order = [](const MaskStat& x, const MaskStat& y) {
            return std::pair{x.timepoint, x.maskId} < std::pair{y.timepoint, y.maskId};
        };
        std::sort(a.begin(), a.end(), order);
        std::sort(b.begin(), b.end(), order);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), 4u);
        const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(x)); };
        for (size_t r = 0; r < a.size(); ++r)
        {
            SCOPED_TRACE("time point " + std::to_string(a[r].timepoint) + ", id " + std::to_string(a[r].maskId));
            ASSERT_EQ(b[r].timepoint, a[r].timepoint);
            ASSERT_EQ(b[r].maskId, a[r].maskId);
            EXPECT_EQ(b[r].voxelCount, a[r].voxelCount);
            EXPECT_EQ(b[r].exclude, a[r].exclude);
            EXPECT_EQ(b[r].numChannels, a[r].numChannels);
            EXPECT_TRUE(near(b[r].voxelVolumes, a[r].voxelVolumes)) << b[r].voxelVolumes << " " << a[r].voxelVolumes;
            EXPECT_TRUE(near(b[r].centroidX, a[r].centroidX) && near(b[r].centroidY, a[r].centroidY) &&
                        near(b[r].centroidZ, a[r].centroidZ));
            EXPECT_EQ(b[r].area, 0.0);
            EXPECT_EQ(b[r].sphericity, 0.0);
            MaskStat x = a[r], y = b[r];
            const double* channels[2][4][6] = {
                {{&x.minR, &x.maxR, &x.sumR, &x.meanR, &x.sumSqrsR, &x.varianceR},
                 {&x.minG, &x.maxG, &x.sumG, &x.meanG, &x.sumSqrsG, &x.varianceG},
                 {&x.minB, &x.maxB, &x.sumB, &x.meanB, &x.sumSqrsB, &x.varianceB},
                 {&x.minA, &x.maxA, &x.sumA, &x.meanA, &x.sumSqrsA, &x.varianceA}},
                {{&y.minR, &y.maxR, &y.sumR, &y.meanR, &y.sumSqrsR, &y.varianceR},
                 {&y.minG, &y.maxG, &y.sumG, &y.meanG, &y.sumSqrsG, &y.varianceG},
                 {&y.minB, &y.maxB, &y.sumB, &y.meanB, &y.sumSqrsB, &y.varianceB},
                 {&y.minA, &y.maxA, &y.sumA, &y.meanA, &y.sumSqrsA, &y.varianceA}}};
            for (int ch = 0; ch < 4; ++ch)
            {
                SCOPED_TRACE("channel " + std::to_string(ch));
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(*channels[1][ch][k], *channels[0][ch][k]) << "min, max, sum: " << k;
                // The running deviations of values near 2^32 drift by about 1e-12 of the variance (the fast
                // path's exact sums gave the correctly rounded 2252864319151.0317 where the running one gave
                // 2252864319154.0601): 1e-11 of it, and of the squared deviations, which are n - 1 times it.
                EXPECT_TRUE(near(*channels[1][ch][3], *channels[0][ch][3]));
                const double variance = std::max(1.0, *channels[0][ch][5]);
                EXPECT_LE(std::fabs(*channels[1][ch][5] - *channels[0][ch][5]), 1e-11 * variance);
                EXPECT_LE(std::fabs(*channels[1][ch][4] - *channels[0][ch][4]),
                          1e-11 * variance * std::max(1.0, double(a[r].voxelCount)));
            }
        }
        // The report is the full one's with the surface cells left empty, less the rows of ids without voxels.
        const std::string fullPath = (volume.Folder() / "full.csv").string();
        const std::string fastPath = (volume.Folder() / "fast.csv").string();
        ASSERT_TRUE(full.ExportResultsToCSV("default", fullPath));
        ASSERT_TRUE(fast.ExportResultsToCSV("default", fastPath));
        const auto lines = [](const std::string& bytes) {
            std::vector<std::string> result;
            std::istringstream in(bytes);
            for (std::string line; std::getline(in, line);)
                result.push_back(line);
            return result;
        };
        const std::vector<std::string> fullLines = lines(ReadReportBytes(fullPath));
        std::vector<std::string> expected = {fullLines.front()};
        const size_t areaField = c.frames > 1 ? 4 : 3;
        for (size_t line = 1; line < fullLines.size(); ++line)
        {
            std::vector<std::string> fields;
            std::istringstream in(fullLines[line]);
            for (std::string field; std::getline(in, field, ',');)
                fields.push_back(field);
            if (fields[areaField - 1] == "0")  // no voxel: no volume
                continue;
            fields[areaField] = fields[areaField + 1] = "";
            std::string joined;
            for (size_t f = 0; f < fields.size(); ++f)
                joined += (f ? "," : "") + fields[f];
            expected.push_back(joined);
        }
        EXPECT_EQ(lines(ReadReportBytes(fastPath)), expected);
    }
}

TEST(MaskStatsTest, SurfaceOfObjectsInsideOneBlock)
{
    struct Case
    {
        const char* what;
        glm::ivec3 from, to;
        double area;
    } cases[] = {
        {"one voxel", {3, 3, 3}, {4, 4, 4}, std::sqrt(3.0)},
        {"a box of 2^3", {2, 2, 2}, {4, 4, 4}, BoxOfVoxelsArea(2)},
        {"a box of 3^3", {2, 2, 2}, {5, 5, 5}, BoxOfVoxelsArea(3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
        volume.Fill(0, c.from, c.to, 5);
        MaskStatsCalculator stats(volume.Write());
        ASSERT_TRUE(stats.Calculate("default", true));
        const MaskStat* row = FindStatRow(stats, 0, 5);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(row->area, c.area, 1e-9);
        EXPECT_NEAR(row->sphericity, std::cbrt(M_PI) * std::pow(6.0 * row->voxelVolumes, 2.0 / 3.0) / c.area, 1e-9);
        if (glm::ivec3(c.to - c.from) == glm::ivec3(1))
        {
            EXPECT_NEAR(row->sphericity, 2.7920520, 1e-6);
        }
        // The voxels without a mask have a row of their own, with no surface.
        const MaskStat* background = FindStatRow(stats, 0, 0);
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->voxelCount + row->voxelCount, 4096u);
        EXPECT_EQ(background->area, 0.0);
        EXPECT_TRUE(std::isinf(background->sphericity));
    }
}

TEST(MaskStatsTest, AnObjectIsClosedAtTheBoxsFarFaceAndLeftOpenAtABlockBoundary)
{
    // A column along x from the block boundary at x = 8 to the volume's end. The cubes between the two blocks
    // are not at hand: no cap at x = 8. The box's far face closes the column: at the volume's end (x = 15, the
    // block's last column), or inside the block where a stored region ends (x = 12).
    const double section = 4 * (std::sqrt(2.0) / 2.0), cap = 4 * (std::sqrt(3.0) / 8.0);
    struct Case
    {
        const char* what;
        int region;
        double area;
    } cases[] = {
        {"the whole volume", 0, 7 * section + cap},
        {"a region ending at x = 12", 4, 3 * section + cap},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
        volume.Fill(0, {8, 3, 3}, {16, 4, 4}, 9);
        ProjectIO::Project project = volume.Write();
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        db.SetCurrentDirectory("default");
        db.SetValueInExperiment("roiMeta::4", ROIManagerRecords::RegionMeta{4, {-8.0f, -8.0f, -8.0f}, {4.0f, 8.0f, 8.0f}});
        MaskStatsCalculator stats(project);
        ASSERT_TRUE(stats.Calculate("default", c.region == 0, c.region));
        const MaskStat* row = FindStatRow(stats, 0, 9);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(row->area, c.area, 1e-9);
    }
}

// The whole volume's surface of every object cube by cube: per block of 8 the cube at each mask voxel, its corners
// outside the block 0, the cubes reaching into the next block left out, and on the volume's faces the corners on
// the near face and past the far face cleared.
std::map<uint16_t, double> CubeByCubeAreas(StatsVolume& volume)
{
    const std::vector<double> table = BuildSurfaceAreaTable(glm::vec3(1.0f));
    static constexpr int k_offsets[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                            {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    std::map<uint16_t, double> areas;
    for (int o = 0; o < 8; ++o)
    {
        const glm::ivec3 origin(o & 1 ? 8 : 0, o & 2 ? 8 : 0, o & 4 ? 8 : 0);
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                {
                    const glm::ivec3 p(x, y, z);
                    bool reachesNext = false;
                    uint16_t corners[8];
                    for (int c = 0; c < 8; ++c)
                    {
                        const glm::ivec3 q = p + glm::ivec3(k_offsets[c][0], k_offsets[c][1], k_offsets[c][2]);
                        bool cleared = false;
                        for (int a = 0; a < 3; ++a)
                        {
                            cleared = cleared || (origin[a] == 0 && p[a] == 0 && q[a] == 0) ||
                                      (origin[a] == 8 && p[a] == 7 && q[a] == 8);
                            reachesNext = reachesNext || (p[a] == 7 && origin[a] == 0);
                        }
                        const bool inside = q.x < 8 && q.y < 8 && q.z < 8;
                        corners[c] = inside && !cleared ? volume.Mask(0, origin.x + q.x, origin.y + q.y, origin.z + q.z) : 0;
                    }
                    if (reachesNext)
                        continue;
                    for (int c = 0; c < 8; ++c)
                    {
                        const uint16_t id = corners[c];
                        bool first = id != 0;
                        for (int d = 0; d < c && first; ++d)
                            first = corners[d] != id;
                        if (!first)
                            continue;
                        int configuration = 0;
                        for (int d = 0; d < 8; ++d)
                            configuration |= int(corners[d] == id) << d;
                        areas[id] += table[size_t(configuration)];
                    }
                }
    }
    return areas;
}

TEST(MaskStatsTest, TheSurfacePassedOverInSpansEqualsTheCubeByCubeSurface)
{
    // The surface passes over spans of cubes whose corners all hold one id: objects that end where a span begins
    // or ends (a block's first and last cubes, the volume's faces), an id differing only in a span's last corner,
    // rows of one id across a block boundary, and ids changing at every voxel, where no span is passed over.
    struct Case
    {
        const char* what;
        void (*paint)(StatsVolume&);
    } cases[] = {
        {"single voxels at the rows' ends and around the block boundary",
         [](StatsVolume& v) {
             const int xs[] = {0, 1, 6, 7, 8, 9, 14, 15};
             for (int i = 0; i < 8; ++i)
                 v.Fill(0, {xs[i], 2 * i, 15 - 2 * i}, {xs[i] + 1, 2 * i + 1, 16 - 2 * i}, uint16_t(1 + i));
         }},
        {"a slab with one voxel of another id past its last cube",
         [](StatsVolume& v) {
             v.Fill(0, {0, 0, 4}, {16, 16, 12}, 3);
             v.Mask(0, 7, 5, 6) = 4;
             v.Mask(0, 15, 9, 11) = 4;
             v.Mask(0, 8, 0, 4) = 5;
         }},
        {"rows of one id across the block boundary, on the volume's faces",
         [](StatsVolume& v) {
             v.Fill(0, {0, 0, 0}, {16, 1, 16}, 6);
             v.Fill(0, {3, 7, 7}, {13, 9, 9}, 7);
             v.Fill(0, {0, 15, 15}, {16, 16, 16}, 8);
         }},
        {"an id changing at every voxel",
         [](StatsVolume& v) {
             for (int z = 0; z < k_statsEdge; ++z)
                 for (int y = 0; y < k_statsEdge; ++y)
                     for (int x = 0; x < k_statsEdge; ++x)
                         v.Mask(0, x, y, z) = uint16_t((x * 5 + y * 3 + z * 7) % 4);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatsVolume volume(ProjectIO::UINT16, ProjectIO::SingleChannel, 1);
        c.paint(volume);
        MaskStatsCalculator stats(volume.Write());
        ASSERT_TRUE(stats.Calculate("default", true));
        const std::map<uint16_t, double> expected = CubeByCubeAreas(volume);
        // An object only on the near faces has no surface (its corners there are cleared).
        for (const auto& [id, area] : expected)
        {
            const MaskStat* row = FindStatRow(stats, 0, id);
            ASSERT_NE(row, nullptr) << "id " << id;
            EXPECT_NEAR(row->area, area, 1e-9) << "id " << id;
        }
        for (const MaskStat& row : stats.GetResults())
            if (expected.count(uint16_t(row.maskId)) == 0)
            {
                EXPECT_EQ(row.area, 0.0) << "id " << row.maskId;
            }
    }
}

TEST(MaskStatsTest, StereologyExcludesObjectsOnTheNearFacesOnly)
{
    StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
    volume.Fill(0, {0, 5, 5}, {2, 6, 6}, 1);    // reaches x = box start
    volume.Fill(0, {14, 5, 5}, {16, 6, 6}, 2);  // reaches only x = box end
    volume.Fill(0, {6, 0, 9}, {7, 2, 10}, 3);   // reaches y = box start
    volume.Fill(0, {6, 6, 6}, {8, 8, 8}, 4);    // inside
    ProjectIO::Project project = volume.Write();
    MaskStatsCalculator stats(project);
    stats.SetIsStereology(true);
    ASSERT_TRUE(stats.Calculate("default", true));
    for (auto [id, excluded] : {std::pair{1, true}, {2, false}, {3, true}, {4, false}, {0, false}})
    {
        const MaskStat* row = FindStatRow(stats, 0, id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_EQ(row->exclude, excluded) << id;
    }
    const std::string csv = (volume.Folder() / "stereology.csv").string();
    ASSERT_TRUE(stats.ExportResultsToCSV("default", csv));
    std::vector<std::string> ids;
    std::istringstream lines(ReadReportBytes(csv));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        ids.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "2", "4"}));
}

TEST(MaskStatsTest, TheBoxOfAStoredRegionAndTheCalculatorsSingleRun)
{
    StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
    volume.Fill(0, {6, 6, 6}, {10, 10, 10}, 6);  // across the blocks
    ProjectIO::Project project = volume.Write();
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    db.SetCurrentDirectory("default");
    db.SetValueInExperiment("roiMeta::2", ROIManagerRecords::RegionMeta{2, {-10.7f, 4.2f, 0.0f}, {9.9f, 20.5f, 3.0f}});
    db.SetValueInExperiment("roiMeta::3", ROIManagerRecords::RegionMeta{3, {-6.0f, -6.0f, -6.0f}, {2.0f, 2.0f, 2.0f}});

    // The first region reaches outside the volume: its size is known, the walk cannot reach all its voxels.
    MaskStatsCalculator outside(project);
    EXPECT_FALSE(outside.Calculate("default", false, 2));
    EXPECT_EQ(outside.GetTotalVoxelCount(), uint64_t(19 * 16 * 3));

    MaskStatsCalculator stats(project);
    ASSERT_TRUE(stats.Calculate("default", false, 3));
    EXPECT_EQ(stats.GetTotalVoxelCount(), 512u);
    const MaskStat* row = FindStatRow(stats, 0, 6);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->voxelCount, 64u);
    // The box runs from voxel 2 to 10; the object's centre 5.5 (box voxels) is 2 voxels past the box centre.
    for (double c : {row->centroidX, row->centroidY, row->centroidZ})
        EXPECT_NEAR(c, 2.0, 1e-12);
    EXPECT_FALSE(stats.Calculate("default", true));
    EXPECT_EQ(stats.GetResults().size(), 2u);
}

TEST(MaskStatsTest, FramesWithoutAMaskRootAndHalfFloatData)
{
    StatsVolume volume(ProjectIO::HALF_FLOAT, ProjectIO::SingleChannel, 3);
    volume.Fill(0, {1, 1, 1}, {3, 3, 3}, 4);
    volume.Fill(2, {1, 1, 1}, {3, 3, 3}, 4);
    volume.LeaveUnpainted(1);
    MaskStatsCalculator stats(volume.Write());
    ASSERT_TRUE(stats.Calculate("default", true));
    EXPECT_DOUBLE_EQ(stats.GetFrameProgress(), 2.0 / 3.0);
    for (const MaskStat& row : stats.GetResults())
    {
        EXPECT_NE(row.timepoint, 1);
        EXPECT_EQ(row.numChannels, 0);
        EXPECT_EQ(row.minR, 0.0);
    }
    EXPECT_EQ(stats.GetResults().size(), 4u);
}

TEST(MaskStatsTest, AStoppedCalculatorDoesNotStart)
{
    StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
    MaskStatsCalculator stats(volume.Write());
    stats.Stop();
    // A stopped calculator is not idle: it does not start.
    EXPECT_FALSE(stats.Calculate("default", true));
    EXPECT_EQ(stats.GetMaskStatisticsStatus(), MASK_STATS_STOPPED);
}

TEST(MaskStatsCsvTest, HeaderAndRowsAsTheReportWritesThem)
{
    struct Case
    {
        const char* what;
        ProjectIO::Channels channels;
        int frames;
        std::string unit;
        std::string header;
    } cases[] = {
        {"micrometre, one channel, one frame", ProjectIO::SingleChannel, 1, VoxelUnit::k_micrometre,
         "Mask, Name, Volume(\xB5m\xB3), Surface Area(\xB5m\xB2), sphericity, Centroid X(\xB5m), Centroid Y(\xB5m), "
         "Centroid Z(\xB5m),Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation Intensity"},
        {"no unit, three channels, two frames", ProjectIO::ThreeChannels, 2, "",
         "Timepoint, Mask, Name, Volume(voxels\xB3), Surface Area(voxels\xB2), sphericity, Centroid X(voxels), "
         "Centroid Y(voxels), Centroid Z(voxels)"
         ",Min Ch. 1 Intensity,Max Ch. 1 Intensity,Sum Ch. 1 Intensity,Mean Ch. 1 Intensity,Standard Deviation Ch. 1 Intensity"
         ",Min Ch. 2 Intensity,Max Ch. 2 Intensity,Sum Ch. 2 Intensity,Mean Ch. 2 Intensity,Standard Deviation Ch. 2 Intensity"
         ",Min Ch. 3 Intensity,Max Ch. 3 Intensity,Sum Ch. 3 Intensity,Mean Ch. 3 Intensity,Standard Deviation Ch. 3 Intensity"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StatsVolume volume(ProjectIO::UINT8, c.channels, c.frames, glm::vec3(2.0f, 1.0f, 1.0f));
        for (int t = 0; t < c.frames; ++t)
        {
            volume.Fill(t, {9, 9, 9}, {10, 10, 10}, 12);  // discovered after id 0 and before id 3 in x order
            volume.Fill(t, {0, 0, 12}, {16, 16, 16}, 3);
        }
        ProjectIO::Project project = volume.Write(c.unit);
        project.RenameMask("default", "nucleus", 3);
        MaskStatsCalculator stats(project);
        ASSERT_TRUE(stats.Calculate("default", true));
        const std::string path = (volume.Folder() / "report.csv").string();
        ASSERT_TRUE(stats.ExportResultsToCSV("default", path));
        const std::string bytes = ReadReportBytes(path);
        ASSERT_GE(bytes.size(), c.header.size());
        EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
        if (c.channels == ProjectIO::SingleChannel)
        {
            EXPECT_EQ(c.header.size(), 188u);
        }
        EXPECT_NE(bytes.back(), '\n');

        std::vector<std::string> lines;
        std::istringstream in(bytes.substr(c.header.size()));
        std::string line;
        std::getline(in, line);  // what follows the header on its line: nothing
        EXPECT_TRUE(line.empty());
        while (std::getline(in, line))
            lines.push_back(line);
        ASSERT_EQ(lines.size(), size_t(3 * c.frames));
        const std::string prefix = c.frames > 1 ? "0," : "";
        EXPECT_EQ(lines[0].rfind(prefix + "0,,", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind(prefix + "3,nucleus,", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind(prefix + "12,,2,", 0), 0u) << lines[2];  // one voxel of volume 2
        const size_t fields = size_t(std::count(lines[1].begin(), lines[1].end(), ',')) + 1;
        EXPECT_EQ(fields, size_t(c.frames > 1 ? 9 : 8) + 5 * size_t(c.channels));
        if (c.frames > 1)
        {
            EXPECT_EQ(lines[3].rfind("1,0,,", 0), 0u) << lines[3];
        }
    }
}

TEST(MaskStatsCsvTest, TheReportEqualsScipysFiguresToTheLastPrintedDigit)
{
    StatsVolume volume(ProjectIO::UINT16, ProjectIO::SingleChannel, 1);
    volume.Fill(0, {1, 2, 3}, {11, 9, 14}, 4);
    volume.Fill(0, {12, 0, 0}, {16, 16, 5}, 17);
    volume.Fill(0, {6, 12, 10}, {7, 13, 11}, 300);
    MaskStatsCalculator stats(volume.Write());
    ASSERT_TRUE(stats.Calculate("default", true));
    const std::string folder = volume.Folder().string();
    ASSERT_TRUE(stats.ExportResultsToCSV("default", folder + "/report.csv"));
    volume.WriteRaw(folder + "/image.raw", folder + "/mask.raw");
    // scipy's per-label figures printed as the report prints numbers (six significant digits).
    const std::string script = folder + "/scipy_report.py";
    std::ofstream(script) << R"(import sys, numpy as np
from scipy import ndimage
folder = sys.argv[1]
image = np.fromfile(folder + '/image.raw', dtype=np.float64).reshape(16, 16, 16)
mask = np.fromfile(folder + '/mask.raw', dtype=np.uint16).reshape(16, 16, 16)
labels = np.unique(mask)
rows = open(folder + '/report.csv', 'rb').read().decode('latin-1').split('\n')[1:]
assert len(rows) == len(labels), (len(rows), labels)
for row, label in zip(rows, labels):
    f = row.split(',')
    count = ndimage.sum(np.ones_like(image), mask, label)
    want = ['%d' % label, '', '%g' % count]
    assert f[:3] == want, (f[:3], want)
    want = ['%g' % ndimage.minimum(image, mask, label), '%g' % ndimage.maximum(image, mask, label),
            '%g' % ndimage.sum(image, mask, label), '%g' % ndimage.mean(image, mask, label)]
    assert f[8:12] == want, (label, f[8:12], want)
)";
    EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + folder).c_str()), 0);
}

TEST(MaskStatsCsvTest, AFullDiskOrAKillLeavesTheEarlierReport)
{
    StatsVolume volume(ProjectIO::UINT8, ProjectIO::SingleChannel, 1);
    volume.Fill(0, {2, 2, 2}, {5, 5, 5}, 1);
    MaskStatsCalculator stats(volume.Write());
    ASSERT_TRUE(stats.Calculate("default", true));
    const std::string path = (volume.Folder() / "report.csv").string();
    std::ofstream(path) << "an earlier report";

    TestSupport::RunWithFileSizeLimit(64, [&] { EXPECT_FALSE(stats.ExportResultsToCSV("default", path)); });
    EXPECT_EQ(ReadReportBytes(path), "an earlier report");

    // Killed at random moments while it writes, the report is the earlier one or the whole new one.
    MaskStatsCalculator reference = stats;
    const std::string whole = (volume.Folder() / "whole.csv").string();
    ASSERT_TRUE(reference.ExportResultsToCSV("default", whole));
    const std::string newReport = ReadReportBytes(whole);
    srand(7);
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (;;)
                stats.ExportResultsToCSV("default", path);
        }
        usleep(useconds_t(200 + rand() % 3000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = ReadReportBytes(path);
        EXPECT_TRUE(now == "an earlier report" || now == newReport) << "attempt " << attempt << ": " << now.size();
    }
}
