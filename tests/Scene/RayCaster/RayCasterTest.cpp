// The ray caster without a GL context: samples are cast in the test from a volume it writes with the store's
// API (nearest voxel along each ray, as the volume renderer's pass delivers them), the measurement runs against
// the same project, sites are saved and reported as CSV, and the shared box is followed through the room's real
// client and world state.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Volumes/VoxelUnit.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/ProjectMeta.h"
#include "ProjectFileIO/ProjectTestSupport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Scene/RayCaster/RayCaster.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Support/ChildProcess.h"
#include "Support/ClientRecording.h"
#include "Support/ScratchFolder.h"

namespace
{

using Samples = std::vector<std::vector<float>>;

// A slab of solid voxels (value 200) between two planes of constant y. Inside it, two rows away from either
// face, every voxel whose coordinates sum to a multiple of four is empty: a quarter of the slab's core is pore,
// and both faces are flat.
struct SlabVolume
{
    int side = 64;
    int firstSolidRow = 24;   // y voxel rows [first, first + thickness)
    int thickness = 16;
    uint16_t solid = 200;

    bool IsSolid(int x, int y, int z) const
    {
        if (y < firstSolidRow || y >= firstSolidRow + thickness)
            return false;
        const bool core = y >= firstSolidRow + 2 && y < firstSolidRow + thickness - 2;
        return !core || (x + y + z) % 4 != 0;
    }
    uint16_t Value(int x, int y, int z) const { return IsSolid(x, y, z) ? solid : 0; }
};

class RayCasterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DOCUMENTS_DIR");
        m_oldDocuments = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DOCUMENTS_DIR", (m_documents.Path()).c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldDocuments)
            ::setenv("XDG_DOCUMENTS_DIR", m_oldDocuments->c_str(), 1);
        else
            ::unsetenv("XDG_DOCUMENTS_DIR");
    }

    // A one-level project of the slab (8-bit, or 16-bit for a solid value above 255), voxel size 1, with the unit,
    // median filter size and sample weight.
    RayCasterVolume MakeSlabProject(const SlabVolume& slab, const std::string& unit, uint16_t medianFilter,
                                    const std::string& name = "slab")
    {
        const glm::ivec3 size(slab.side);
        const bool wide = slab.solid > 255;
        ProjectIO::Project project = ProjectIO::CreateProject(m_folder.Path(), name, false);
        project.Init(wide ? ProjectIO::UINT16 : ProjectIO::UINT8, ProjectIO::Channels(1), size, 1, 0);
        Raster block = Raster::ConstructEmpty(wide ? Raster::R16 : Raster::R8, size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const uint16_t value = slab.Value(x, y, z);
                    if (wide)
                        std::memcpy(block.GetScanLinePtr(y, z) + 2 * x, &value, 2);
                    else
                        block.GetScanLinePtr(y, z)[x] = uint8_t(value);
                }
        EXPECT_TRUE(project.AddBlock(block, 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        db.PutString("voxelUnit", unit);
        db.SetValue<uint16_t>(ProjectMeta::k_medianFilterSizeKey, medianFilter);
        db.SetFloat(ProjectMeta::k_sampleWeightKey, 2.5f);
        db.SetValue<uint64_t>(std::string(ProjectMeta::k_grayLevelEstimateKeyPrefix) + "1", 1000000);
        RayCasterVolume volume;
        volume.project = project;
        volume.stackSize = glm::vec3(size);
        volume.name = name;
        return volume;
    }

    // What the volume renderer's pass hands over for `box` (project frame, centred, one unit per voxel): per ray
    // and sample the voxel under the sample, weight 1 inside the volume and 0 outside.
    static void Cast(RayCaster& rayCaster, const SlabVolume& slab, const glm::mat4& box, int n, int samples)
    {
        Samples sums(size_t(n * n), std::vector<float>(size_t(samples)));
        Samples weights = sums;
        const float half = float(slab.side) / 2.0f;
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                for (int s = 0; s < samples; ++s)
                {
                    const glm::vec4 local((k + 0.5f) * 2.0f / n - 1.0f, 1.0f - (2.0f * s + 1.0f) / samples,
                                          (j + 0.5f) * 2.0f / n - 1.0f, 1.0f);
                    const glm::ivec3 voxel(glm::floor(glm::vec3(box * local) + half));
                    if (glm::any(glm::lessThan(voxel, glm::ivec3(0))) || glm::any(glm::greaterThanEqual(voxel, glm::ivec3(slab.side))))
                        continue;
                    sums[size_t(j * n + k)][size_t(s)] = 3.0f * slab.Value(voxel.x, voxel.y, voxel.z);
                    weights[size_t(j * n + k)][size_t(s)] = 3.0f;
                }
        rayCaster.SetTransform(box);
        rayCaster.SetRayResults(sums, sums, weights);
    }

    std::string ReadFile(const boost::filesystem::path& path)
    {
        std::ifstream in(path.string(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    boost::filesystem::path ReportFolder() const { return boost::filesystem::path(m_documents.Path().string()) / "Tessaly" / "RayCaster"; }
    std::vector<boost::filesystem::path> ReportFiles() const
    {
        std::vector<boost::filesystem::path> files;
        boost::system::error_code error;
        for (boost::filesystem::directory_iterator it(ReportFolder(), error), end; !error && it != end; ++it)
            files.push_back(it->path());
        return files;
    }

    ProjectTestSupport::ScratchFolder m_folder;
    TestSupport::ScratchFolder m_documents{"ts-documents"};
    std::optional<std::string> m_oldDocuments;
    // A box 16 wide and 24 high about the volume's centre: the slab (16 voxels) lies across its middle.
    const glm::mat4 m_box = glm::scale(glm::mat4(1.0f), glm::vec3(8.0f, 12.0f, 8.0f));
};

TEST_F(RayCasterTest, NewRayCasterHasTheDocumentedDefaults)
{
    RayCaster rayCaster(nullptr);
    EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f));
    EXPECT_EQ(rayCaster.GetRayGridSize(), glm::vec2(3.0f));
    EXPECT_EQ(rayCaster.GetSamplesPerRay(), 256);
    EXPECT_EQ(rayCaster.GetThresholds(), glm::vec2(0.0f, 1.0f));
    EXPECT_TRUE(rayCaster.GetShowRays());
    EXPECT_TRUE(rayCaster.GetSkipPreview());
    EXPECT_FALSE(rayCaster.HasResults());
    EXPECT_FALSE(rayCaster.ShouldUseMapTexture());
    EXPECT_EQ(rayCaster.GetIntensityProfile(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
}

TEST_F(RayCasterTest, GridSideFollowsTheBoxWidthInVoxels)
{
    struct Case
    {
        glm::vec3 firstColumn;
        glm::vec3 voxel;
        float side;
    } cases[] = {
        {{10.0f, 0.0f, 0.0f}, glm::vec3(1.0f), 16.0f},       // 0.8 x 20
        {{3.0f, 4.0f, 0.0f}, glm::vec3(1.0f), 8.0f},         // 0.8 x 10
        {{10.0f, 0.0f, 0.0f}, glm::vec3(2.0f), 8.0f},        // coarser voxels, fewer rays
        {{0.01f, 0.0f, 0.0f}, glm::vec3(1.0f), 1.0f},        // at least one ray
        {{1000.0f, 0.0f, 0.0f}, glm::vec3(1.0f), 256.0f},    // at most 256
        {{10.0f, 0.0f, 0.0f}, glm::vec3(0.0f), 1.0f},        // a voxel size that is no number
        {{0.9375f, 0.0f, 0.0f}, glm::vec3(1.0f), 2.0f},      // 1.5 rounds away from zero
    };
    for (const Case& c : cases)
    {
        RayCaster rayCaster(nullptr);
        glm::mat4 box(1.0f);
        box[0] = glm::vec4(c.firstColumn, 0.0f);
        rayCaster.SetTransform(box);
        rayCaster.SetRayGridSizeFromVoxelSize(c.voxel);
        EXPECT_EQ(rayCaster.GetRayGridSize(), glm::vec2(c.side)) << c.firstColumn.x << " " << c.voxel.x;
    }
}

TEST_F(RayCasterTest, SamplesBecomeMeanIntensitiesAndAProfile)
{
    RayCaster rayCaster(nullptr);
    // Two by two rays of four samples; ray 1 has an empty sample that repeats its predecessor, ray 2 an empty
    // first sample that keeps its sum.
    const Samples sums = {{2, 4, 6, 8}, {2, 4, 9, 8}, {5, 4, 6, 8}, {2, 4, 6, 8}};
    const Samples weights = {{1, 2, 2, 4}, {1, 2, 0, 4}, {0, 2, 2, 4}, {1, 2, 2, 4}};
    rayCaster.SetRayResults(sums, sums, weights);
    ASSERT_TRUE(rayCaster.HasResults());
    EXPECT_EQ(rayCaster.GetSamplesPerRay(), 4);
    // Column sums over weight sums.
    EXPECT_EQ(rayCaster.GetAverageProfile(), (std::vector<float>{11.0f / 3.0f, 2.0f, 27.0f / 6.0f, 2.0f}));
    const std::vector<glm::vec2> positions = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    EXPECT_EQ(rayCaster.GetRayPositions(), positions);
    // Entries round(255 / 4 x k): 0, 64, 128, 191, normalised by the largest.
    const std::vector<glm::vec4> profile = rayCaster.GetIntensityProfile();
    const float largest = 27.0f / 6.0f;
    EXPECT_FLOAT_EQ(profile[0].x, 11.0f / 3.0f / largest);
    EXPECT_FLOAT_EQ(profile[128].y, 1.0f);
    EXPECT_FLOAT_EQ(profile[191].x, 2.0f / largest);
    EXPECT_EQ(profile[1], glm::vec4(0.0f));

    // 256 samples: entry 255 receives none, sample 255 lands on entry 254.
    RayCaster full(nullptr);
    Samples one(1, std::vector<float>(256, 1.0f));
    one[0][255] = 2.0f;
    full.SetRayResults(one, one, Samples(1, std::vector<float>(256, 1.0f)));
    EXPECT_EQ(full.GetIntensityProfile()[255], glm::vec4(0.0f));
    EXPECT_EQ(full.GetIntensityProfile()[254], glm::vec4(1.0f, 1.0f, 0.0f, 0.0f));

    // Samples that are not whole are refused and change nothing.
    const struct
    {
        const char* what;
        Samples sums, weights;
    } refused[] = {
        {"no rays", {}, {}},
        {"no samples", {{}}, {{}}},
        {"not a square", Samples(3, {1, 1}), Samples(3, {1, 1})},
        {"a short ray", {{1, 1}, {1}, {1, 1}, {1, 1}}, Samples(4, {1, 1})},
        {"weights missing", Samples(4, {1, 1}), Samples(1, {1, 1})},
    };
    for (const auto& r : refused)
    {
        RayCaster untouched(nullptr);
        untouched.SetRayResults(r.sums, r.sums, r.weights);
        EXPECT_FALSE(untouched.HasResults()) << r.what;
        EXPECT_EQ(untouched.GetSamplesPerRay(), 256) << r.what;
    }
}

TEST_F(RayCasterTest, SurfacesAreFoundFromBothEndsOfEachRay)
{
    const float s = 8.0f;
    using Profile = std::vector<float>;
    const Profile none(8, 0.0f);
    const struct
    {
        const char* what;
        Samples rays;  // the first is measured; the others only shape the average profile
        glm::vec2 thresholds;
        glm::vec2 depths;
    } cases[] = {
        // Entry at sample 2 and exit at sample 5, 10 % of the reference levels the test.
        {"a slab", Samples(4, {0, 0, 10, 10, 10, 10, 0, 0}), {0, 1}, {1 - 2 * 2.5f / s, 1 - 11 / s}},
        {"never above 10 %", Samples(4, none), {0, 1}, {1 + 1 / s, 1 + 1 / s}},
        // The bottom level comes from a bright ray: the first ray has an entry but no exit, and both take the
        // middle of the threshold window, (0 + 7) / 2 = 3.
        {"an entry without an exit", {{0, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 100}, none, none}, {0, 1},
         {1 - 7 / s, 1 - 7 / s}},
        // Equal thresholds at sample 4: both reference levels are the profile there.
        {"equal thresholds", Samples(4, {0, 0, 0, 0, 10, 10, 0, 0}), {4.0f / 7.0f, 4.0f / 7.0f}, {1 - 9 / s, 1 - 11 / s}},
    };
    for (const auto& c : cases)
    {
        RayCaster rayCaster(nullptr);
        rayCaster.SetThresholds(c.thresholds);
        rayCaster.SetRayResults(c.rays, c.rays, Samples(4, std::vector<float>(8, 1.0f)));
        rayCaster.ProcessResults(nullptr);
        ASSERT_EQ(rayCaster.GetRayResults().size(), 4u) << c.what;
        EXPECT_FLOAT_EQ(rayCaster.GetRayResults()[0].x, c.depths.x) << c.what;
        EXPECT_FLOAT_EQ(rayCaster.GetRayResults()[0].y, c.depths.y) << c.what;
    }
}

TEST_F(RayCasterTest, ThresholdsAreKeptInOrderWithinTheBox)
{
    RayCaster rayCaster(nullptr);
    const struct
    {
        glm::vec2 given, kept;
    } cases[] = {{{0.2f, 0.7f}, {0.2f, 0.7f}}, {{0.7f, 0.2f}, {0.2f, 0.7f}}, {{-1.0f, 2.0f}, {0.0f, 1.0f}},
                 {{NAN, 0.5f}, {0.0f, 0.5f}}};
    for (const auto& c : cases)
    {
        rayCaster.SetThresholds(c.given);
        EXPECT_EQ(rayCaster.GetThresholds(), c.kept) << c.given.x << " " << c.given.y;
    }
}

// The main path: a slab of 8 voxels with a quarter of pores, measured through a 16 x 16 grid, directly and as the
// renderer casts it (the grid widened by 24 rays, cropped back after the median filter).
TEST_F(RayCasterTest, SlabOfKnownThicknessAndPorosityIsMeasured)
{
    const struct
    {
        const char* what;
        uint16_t medianFilter;
        bool widened;
        const char* unit;
        double areaFactor;
        uint16_t solid;
        float shift = 0.0f;  // of a signed source, as its reader records it
    } cases[] = {
        {"plain grid", 0, false, "", 1.0, 200},
        {"widened and cropped", 3, true, "mm", 1e-6, 200},
        {"median filter of 5", 5, false, VoxelUnit::k_micrometre, 1e-12, 200},
        // Gray levels are the voxels' values, not their first bytes.
        {"16-bit voxels", 0, false, "cm", 1e-4, 20000},
        // The average is shown in the source's own terms; the sums the density builds on stay stored levels.
        {"16-bit voxels of a signed source", 0, false, "cm", 1e-4, 20000, -32768.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SlabVolume slab;
        slab.solid = c.solid;
        const RayCasterVolume volume =
            MakeSlabProject(slab, c.unit, c.medianFilter, std::string("slab") + c.unit + (c.shift != 0.0f ? "s" : ""));
        if (c.shift != 0.0f)
            volume.project.GetDBAccessor().SetValue("DCMBiasAndScale", glm::vec4(0.0f, 1.0f, 16.0f, c.shift));
        RayCaster rayCaster(nullptr);
        const int n = 16;
        if (c.widened)
        {
            const float widen = float(n + 24) / float(n);
            rayCaster.SetPendingCrop(true, m_box);
            Cast(rayCaster, slab, glm::scale(glm::mat4(1.0f), glm::vec3(widen, 1.0f, widen)) * m_box, n + 24, 48);
        }
        else
            Cast(rayCaster, slab, m_box, n, 48);
        rayCaster.ProcessResults(&volume);

        EXPECT_NEAR(rayCaster.GetAverageThickness(), float(slab.thickness), 1.0f);
        EXPECT_NEAR(rayCaster.GetPorosity(), 0.25f, 0.02f);
        // Solid band voxels hold the solid value; the empty ones count in the mean.
        EXPECT_NEAR(rayCaster.GetAverageGray(), c.solid * (1.0 - rayCaster.GetPorosity()) + c.shift, 1e-3 * c.solid);
        EXPECT_NEAR(rayCaster.GetBandGraySum() / c.solid + rayCaster.GetPorosity() * rayCaster.GetBandVoxelCount(),
                    rayCaster.GetBandVoxelCount(), 1e-3);
        // The band is the middle 75 % of the slab: 11 layers of about 15 x 15 voxels inside the rays' surface.
        EXPECT_GT(rayCaster.GetBandVoxelCount(), 10.0 * 14 * 14);
        EXPECT_LT(rayCaster.GetBandVoxelCount(), 12.0 * 16 * 16);
        const glm::vec3 normal = rayCaster.GetAverageNormal();
        EXPECT_NEAR(normal.y, -1.0f, 1e-3f);
        // Every solid voxel of the slab inside the box is in the site's sum, none outside it.
        double solidInBox = 0.0;
        for (int z = 24; z < 40; ++z)
            for (int y = 20; y < 44; ++y)
                for (int x = 24; x < 40; ++x)
                    solidInBox += slab.Value(x, y, z);
        EXPECT_NEAR(rayCaster.GetSiteGraySum(), solidInBox, 0.1 * solidInBox);
        EXPECT_NEAR(rayCaster.GetCrossSectionArea(), 256.0 * c.areaFactor, 1e-3 * 256.0 * c.areaFactor);
        // Cropped back to the box the user placed, one result per kept ray.
        EXPECT_EQ(rayCaster.GetTransform(), m_box);
        EXPECT_FALSE(rayCaster.GetPendingCrop());
        const size_t kept = c.widened ? size_t(n + 24 - 2 * (c.medianFilter / 2 + 1)) : size_t(n);
        EXPECT_EQ(rayCaster.GetRayResults().size(), kept * kept);
        for (const glm::vec3& ray : rayCaster.GetRayResults())
            EXPECT_TRUE(ray.z == -1.0f || (ray.z >= 0.0f && ray.z <= 1.0f));
    }
}

// Each processing fills the result map: a pixel per ray (column, row of the grid) on three pages, the front
// surface's depth, the thickness relative to the thickest ray and the mean intensity relative to the brightest,
// on the red-green-blue ramp; the map is shown for modes 0 to 2 once results are held, never for 3.
TEST_F(RayCasterTest, TheResultMapHoldsDepthThicknessAndIntensityPerRay)
{
    SlabVolume slab;
    const RayCasterVolume volume = MakeSlabProject(slab, "", 0, "mapped");
    RayCaster rayCaster(nullptr);
    EXPECT_EQ(rayCaster.GetMapRaster(), nullptr);
    const int n = 16;
    Cast(rayCaster, slab, m_box, n, 48);
    rayCaster.ProcessResults(&volume);
    const std::shared_ptr<const Raster> map = rayCaster.GetMapRaster();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetSize(), glm::ivec3(n, n, 3));
    EXPECT_EQ(map->GetDataType(), Raster::RGBA8);
    const auto pixel = [&map](int column, int row, int page) {
        const uint8_t* p = map->GetScanLinePtr(row, page) + size_t(column) * 4;
        return glm::ivec4(p[0], p[1], p[2], p[3]);
    };
    const auto ramp = [](float f) {
        const glm::vec3 c = glm::clamp(glm::vec3(1 - 2 * f, 1 - std::abs(2 * f - 1), 2 * f - 1), 0.0f, 1.0f);
        return glm::ivec4(glm::round(c * 255.0f), 255);
    };
    const std::vector<glm::vec3>& rays = rayCaster.GetRayResults();
    for (const auto& [column, row] : {std::pair{0, 0}, std::pair{5, 9}, std::pair{15, 15}})
    {
        const glm::vec3 ray = rays[size_t(row * n + column)];
        SCOPED_TRACE(std::to_string(column) + ", " + std::to_string(row));
        EXPECT_EQ(pixel(column, row, 0), ramp((1.0f - ray.x) * 0.5f));
        EXPECT_EQ(pixel(column, row, 1), ray.z >= 0.0f ? ramp(ray.z) : glm::ivec4(0));
        EXPECT_EQ(pixel(column, row, 2).a, 255);
    }
    // The slab is level and even: every ray shows the same depth and the thickest ray's colour, or none.
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
        {
            EXPECT_EQ(pixel(column, row, 0), pixel(0, 0, 0));
            EXPECT_TRUE(pixel(column, row, 1) == glm::ivec4(0) ||
                        glm::distance(glm::vec4(pixel(column, row, 1)), glm::vec4(ramp(1.0f))) < 40.0f);
        }
    for (const auto& [mode, shown] : {std::pair{0, true}, std::pair{1, true}, std::pair{2, true}, std::pair{3, false}})
    {
        rayCaster.SetMapMode(mode);
        EXPECT_EQ(rayCaster.ShouldShowRayColorMap(), shown) << mode;
    }
    rayCaster.SetMapMode(0);
    rayCaster.ClearResults();
    EXPECT_FALSE(rayCaster.ShouldShowRayColorMap()) << "no results, no map";
}

TEST_F(RayCasterTest, ACastWithoutAnyThicknessMeasuresNothing)
{
    const SlabVolume slab{.side = 64, .firstSolidRow = 0, .thickness = 0};
    const RayCasterVolume volume = MakeSlabProject(slab, "", 0);
    RayCaster rayCaster(nullptr);
    Cast(rayCaster, slab, m_box, 4, 16);
    rayCaster.ProcessResults(&volume);
    EXPECT_EQ(rayCaster.GetAverageThickness(), 0.0f);
    EXPECT_EQ(rayCaster.GetPorosity(), 0.0f);
    EXPECT_EQ(rayCaster.GetBandVoxelCount(), 0.0);
    EXPECT_EQ(rayCaster.GetAverageNormal(), glm::vec3(0.0f));
}

// Sites are numbered 0 .. n - 1 and the report holds one CR LF line per site, in id order, with the derived
// quantities as a stream writes them by default.
TEST_F(RayCasterTest, SavedSitesAreReportedByteForByte)
{
    const SlabVolume slab;
    for (const char* unit : {"", VoxelUnit::k_micrometre})
    {
        SCOPED_TRACE(unit);
        const RayCasterVolume volume = MakeSlabProject(slab, unit, 0, std::string("report") + unit);
        RayCaster rayCaster(nullptr);
        // A save without a pending cast stores nothing.
        rayCaster.SaveSite();
        EXPECT_TRUE(rayCaster.GetSites().empty());
        for (int site = 0; site < 2; ++site)
        {
            Cast(rayCaster, slab, glm::translate(glm::mat4(1.0f), glm::vec3(site * 2.0f, 0.0f, 0.0f)) * m_box, 8, 48);
            rayCaster.SetPendingSite(true);
            rayCaster.ProcessResults(&volume);
            rayCaster.SaveSite();
            EXPECT_FALSE(rayCaster.HasResults());
            EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f));
            rayCaster.SaveSite();
        }
        ASSERT_EQ(rayCaster.GetSites().size(), 2u);
        EXPECT_EQ(rayCaster.GetSites().begin()->first, 0);
        EXPECT_EQ(rayCaster.GetSites().rbegin()->first, 1);
        EXPECT_EQ(rayCaster.GetNextSiteId(), 2);

        const std::string csv = rayCaster.MakeReportCsv(volume);
        const std::string header =
            std::string(unit).empty()
                ? "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (unknown Unit), Average "
                  "Porosity, Volumetric Density (g/unknown unit), Capacity (unknown unit/g), , Average Gray Level, "
                  "Gray Level Sum, Cross-Sectional Area (unknown Unit),Site Gray Level / Cross-Sectional Area, Sample "
                  "Weight (g), Sample Gray Level Sum\r\n"
                : "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (\xB5m), Average Porosity, "
                  "Volumetric Density (g/cc), Capacity (cc/g), , Average Gray Level, Site Gray Level Sum, "
                  "Cross-Sectional Area (m\xB2), Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample "
                  "Gray Level Sum\r\n";
        ASSERT_EQ(csv.substr(0, header.size()), header);

        // The lines, rebuilt from the formulas: weight 2.5 g, gray estimate 1e6, voxel volume 1 (x 1e-12 for um).
        const double unitVolume = std::string(unit).empty() ? 1.0 : 1e-12;
        const double thicknessFactor = 1.0;
        auto g = [](double value) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", value);
            return std::string(text);
        };
        std::string lines;
        for (const auto& [id, site] : rayCaster.GetSites())
        {
            const double gpa = site.siteGraySum / double(site.crossSectionArea);
            const double basis = 2.5 / 1e6 * gpa;
            const double bandVolume = unitVolume * site.bandVoxelCount;
            const double density = (2.5 / 1e6 * site.bandGraySum) / bandVolume;
            const double capacity = double(site.thickness) * thicknessFactor * double(site.porosity) / basis;
            lines += volume.name + ", " + std::to_string(id + 1) + ", " + g(basis) + ", " + g(site.thickness) + ", " +
                     g(site.porosity) + ", " + g(density) + ", " + g(capacity) + ", , " + g(site.averageGray) + ", " +
                     g(site.siteGraySum) + ", " + g(site.crossSectionArea) + ", " + g(gpa) + ", 2.5, 1000000\r\n";
        }
        EXPECT_EQ(csv.substr(header.size()), lines);

        // Written whole under the Documents root, in the folder "RayCaster".
        ASSERT_TRUE(rayCaster.WriteReportCsv(volume, RayCaster::ReportBase(volume.name, "_stamp")));
        EXPECT_EQ(ReadFile(ReportFolder() / (volume.name + "_stamp.csv")), csv);
    }
}

// The label of a site: the thickness in the project's unit, the derived quantities in grams and centimetres (or
// "unknown unit" without a unit), the capacity from the thickness in micrometres.
TEST_F(RayCasterTest, SiteLabelTextNamesTheUnits)
{
    const SlabVolume slab;
    const struct
    {
        const char* unit;
        double volumeFactor, thicknessFactor;
        const char* area;
        const char* capacity;
    } cases[] = {
        {"", 1.0, 1.0, "g/unknown unit\xC2\xB2", "unknown unit/g"},
        {"m", 1e6, 1e6, "g/m\xC2\xB2", "cc/g"},
        {"nm", 1e-21, 1e-3, "g/m\xC2\xB2", "cc/g"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit);
        const RayCasterVolume volume = MakeSlabProject(slab, c.unit, 0, std::string("label") + c.unit);
        RayCaster rayCaster(nullptr);
        Cast(rayCaster, slab, m_box, 8, 48);
        rayCaster.ProcessResults(&volume);
        auto f = [](double value) {
            char text[64];
            std::snprintf(text, sizeof text, "%f", value);
            return std::string(text);
        };
        const double basis = 2.5 / 1e6 * rayCaster.GetSiteGraySum() / double(rayCaster.GetCrossSectionArea());
        const double density = (2.5 / 1e6 * rayCaster.GetBandGraySum()) / (c.volumeFactor * rayCaster.GetBandVoxelCount());
        const double capacity = double(rayCaster.GetAverageThickness()) * c.thicknessFactor * double(rayCaster.GetPorosity()) / basis;
        EXPECT_EQ(rayCaster.MakeResultsText(volume.project),
                  "Average Thickness: " + f(rayCaster.GetAverageThickness()) + " " + c.unit + "\nBasis Weight: " + f(basis) +
                      " " + c.area + "\nAverage Porosity: " + f(rayCaster.GetPorosity()) + "\nVolumetric Density: " +
                      f(density) + " g/cc\nCapacity: " + f(capacity) + " " + c.capacity);
    }
}

TEST_F(RayCasterTest, ReportNamesStayInsideTheReportFolder)
{
    const struct
    {
        const char* name;
        const char* base;
    } cases[] = {
        {"bone", "RayCaster/bone2026-01-01_00-00-00"},
        {"../../etc/passwd", "RayCaster/.._.._etc_passwd2026-01-01_00-00-00"},
        {"..", "RayCaster/project2026-01-01_00-00-00"},
        {"a\\b", "RayCaster/a_b2026-01-01_00-00-00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RayCaster::ReportBase(c.name, "2026-01-01_00-00-00"), c.base) << c.name;
}

// A results folder that cannot be written: the CSV is not written (no half file, nothing left beside it) and the
// user is told, instead of the usual "Exported CSV".
TEST_F(RayCasterTest, UnwritableReportFolderIsReportedAndLeavesNoFile)
{
    const SlabVolume slab;
    const RayCasterVolume volume = MakeSlabProject(slab, "mm", 0);
    RayCaster rayCaster(nullptr);
    Cast(rayCaster, slab, m_box, 8, 48);
    rayCaster.SetPendingSite(true);
    rayCaster.ProcessResults(&volume);
    rayCaster.SaveSite();
    const std::string base = RayCaster::ReportBase(volume.name, "_full");

    // A disk that fills up while the file is written.
    TestSupport::RunWithFileSizeLimit(64, [&] { EXPECT_FALSE(rayCaster.WriteReportCsv(volume, base)); });
    EXPECT_TRUE(ReportFiles().empty());

    // A folder without write permission.
    boost::filesystem::create_directories(ReportFolder());
    TestSupport::RunAsUnprivilegedUser({}, [&] {
        ::chmod(ReportFolder().c_str(), 0555);
        EXPECT_FALSE(rayCaster.WriteReportCsv(volume, base));
    });
    ::chmod(ReportFolder().c_str(), 0755);
    EXPECT_TRUE(ReportFiles().empty());

    // "RayCaster" taken by a file: no folder can be made. Exporting through the frame step shows why.
    boost::filesystem::remove_all(ReportFolder());
    std::ofstream(ReportFolder().string()) << "not a folder";
    EXPECT_FALSE(rayCaster.WriteReportCsv(volume, base));
    EXPECT_EQ(ReadFile(ReportFolder()), "not a folder");
}

// The frame step and the room: a shared identity box clears everything, a shared box equal to the last site's
// starts no new cast, and the launch cast is considered once.
class RayCasterSceneTest : public RayCasterTest
{
protected:
    void SetUp() override
    {
        RayCasterTest::SetUp();
        CoreTestAccess::InstallVoxelServices(*m_core.Get());
    }
    MultiplayerClient* Client() { return m_core.Client(); }
    void Share(const glm::mat4& box, bool saved)
    {
        m_core.World().rayCasterTransform = box;
        m_core.World().isRayCasterSaved = saved;
    }
    // A measured, saved site at `box` (the project frame), as a finished local cast leaves it.
    void SaveSiteAt(RayCaster& rayCaster, const glm::mat4& box)
    {
        const SlabVolume slab;
        Cast(rayCaster, slab, box, 4, 16);
        rayCaster.SetPendingSite(true);
        rayCaster.ProcessResults(nullptr);
        rayCaster.SaveSite();
        rayCaster.AddSiteMarker(box);
    }

    SceneTest::SceneCore m_core;
};

TEST_F(RayCasterSceneTest, SharedBoxIsFollowedWhileConnectedOrNarrating)
{
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 0.0f, 0.0f)) * m_box;
    const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f)) * m_box;
    for (const bool narrating : {false, true})
    {
        SCOPED_TRACE(narrating ? "narration playing" : "connected");
        RayCaster rayCaster(m_core.Get());
        SaveSiteAt(rayCaster, first);
        SaveSiteAt(rayCaster, second);
        ASSERT_EQ(rayCaster.GetSites().size(), 2u);
        ASSERT_EQ(rayCaster.GetSiteMarkers().size(), 2u);

        Share(second, false);
        if (narrating)
            m_core.Get()->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
        else
            TestSupport::EnterClientStateKeepingWorld(*Client(), *m_core.Get()->GetWorldState(), MultiplayerClient::Connected);

        // Equal to the last site's box: no new cast.
        rayCaster.Update(0.016f);
        EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f));
        EXPECT_FALSE(rayCaster.GetPendingSite());
        // Another box is taken up (no project here, so it is not cast).
        Share(first, false);
        rayCaster.Update(0.016f);
        EXPECT_EQ(rayCaster.GetTransform(), first);
        // The identity clears the sites and their markers and restarts the ids.
        Share(glm::mat4(1.0f), false);
        rayCaster.SetFlags(false, false);
        rayCaster.Update(0.016f);
        EXPECT_TRUE(rayCaster.GetSites().empty());
        EXPECT_TRUE(rayCaster.GetSiteMarkers().empty());
        EXPECT_EQ(rayCaster.GetNextSiteId(), 0);
        EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f));
        EXPECT_EQ(rayCaster.GetFlags(), (std::array<bool, 2>{true, true}));
        SaveSiteAt(rayCaster, first);
        EXPECT_EQ(rayCaster.GetSites().begin()->first, 0);

        m_core.Get()->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
        TestSupport::EnterClientState(*Client(), MultiplayerClient::Offline);
    }
}

TEST_F(RayCasterSceneTest, SharedSaveStoresThePendingCastUnderTheSharedBox)
{
    const glm::mat4 box = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f, 0.0f, 0.0f)) * m_box;
    RayCaster rayCaster(m_core.Get());
    m_core.Get()->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Playing);
    Share(box, true);
    rayCaster.SetPendingSite(true);
    rayCaster.Update(0.016f);
    ASSERT_EQ(rayCaster.GetSites().size(), 1u);
    EXPECT_EQ(rayCaster.GetSites().at(0).transform, box);
    ASSERT_EQ(rayCaster.GetSiteMarkers().size(), 1u);
    // Made while a narration plays: a label without a grabbable point.
    EXPECT_EQ(rayCaster.GetSiteMarkers()[0].point, nullptr);
    // The next frame sees its own site's box: nothing more is saved.
    rayCaster.Update(0.016f);
    EXPECT_EQ(rayCaster.GetSites().size(), 1u);
    m_core.Get()->GetNarrationPlayer()->SetStateForTest(NarrationPlayer::Idle);
}

TEST_F(RayCasterSceneTest, ResettingSitesSharesTheIdentityAndGoingAwaySharesItToo)
{
    TestSupport::SharedChanges shared(*Client());
    {
        RayCaster rayCaster(m_core.Get());
        SaveSiteAt(rayCaster, m_box);
        shared.Clear();
        rayCaster.ResetSites();
        EXPECT_TRUE(rayCaster.GetSites().empty());
        EXPECT_EQ(rayCaster.GetNextSiteId(), 0);
        // The markers stay until the tool removes them.
        EXPECT_EQ(rayCaster.GetSiteMarkers().size(), 1u);
        EXPECT_EQ(shared.Count(IStateProcessor::RayCasterTransform), 1u);
        EXPECT_EQ(m_core.World().rayCasterTransform.Get(), glm::mat4(1.0f));
        m_core.World().rayCasterTransform = m_box;
        shared.Clear();
    }
    EXPECT_EQ(shared.Count(IStateProcessor::RayCasterTransform), 1u);
    EXPECT_EQ(m_core.World().rayCasterTransform.Get(), glm::mat4(1.0f));
}

TEST_F(RayCasterSceneTest, LaunchCastIsConsideredOnceAndOnlyWithAProject)
{
    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    RayCaster rayCaster(m_core.Get());
    EXPECT_FALSE(rayCaster.GetLaunchCastDone());
    rayCaster.Update(0.016f);
    // No project: nothing is cast, and the chance is gone.
    EXPECT_TRUE(rayCaster.GetLaunchCastDone());
    EXPECT_FALSE(rayCaster.GetPendingSite());
    EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f));
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
}

TEST_F(RayCasterSceneTest, ResultsWithoutAProjectOrWhileExportingAreDiscarded)
{
    for (const bool exporting : {false, true})
    {
        RayCaster rayCaster(m_core.Get());
        Cast(rayCaster, SlabVolume{}, m_box, 4, 16);
        rayCaster.SetExportRequested(exporting);
        rayCaster.Update(0.016f);
        EXPECT_FALSE(rayCaster.HasResults()) << exporting;
        EXPECT_EQ(rayCaster.GetTransform(), glm::mat4(0.0f)) << exporting;
        // Without a project there is no report to make: the request ends.
        EXPECT_FALSE(rayCaster.GetExportRequested()) << exporting;
    }
}

// The launch box: the volume's top face at the bounding box's centre, the box reaching down through the volume's
// depth, and as wide as the smaller of the volume's two other sides.
TEST_F(RayCasterTest, LaunchBoxCoversTheVolumeFromItsTopFace)
{
    const std::pair<glm::vec3, glm::vec3> bounds{glm::vec3(-2.0f, -1.0f, -0.5f), glm::vec3(2.0f, 1.0f, 0.5f)};
    const glm::mat4 box = RayCaster::MakeLaunchBox(bounds, glm::mat4(1.0f), glm::mat4(1.0f), 1.0f, glm::vec3(1.0f));
    auto at = [&](float x, float y, float z) { return glm::vec3(box * glm::vec4(x, y, z, 1.0f)); };
    // h = min(2, 1) = 1, hz = 0.5; local y becomes +z.
    EXPECT_EQ(at(0, 1, 0), glm::vec3(0.0f, 0.0f, 0.5f));
    EXPECT_EQ(at(0, -1, 0), glm::vec3(0.0f, 0.0f, -0.5f));
    EXPECT_EQ(at(1, 1, 0), glm::vec3(1.0f, 0.0f, 0.5f));
    EXPECT_EQ(at(0, 1, 1), glm::vec3(0.0f, -1.0f, 0.5f));
}

} // namespace
