// From the samples of one cast to the measurements:
//   1. SetRayResults keeps the mean intensity of every sample (sums over weights) and the average profile.
//   2. ProcessResults finds, on every ray, the first sample from the top above 10 % of the top reference level
//      (the entry) and the first from the bottom above 10 % of the bottom one (the exit).
//   3. ComputeMeasurements filters the depths (median over the project's filter size), crops a widened grid
//      back to the box, meshes the entry and exit surfaces, measures each ray's thickness along the entry
//      surface's mean normal against the exit surface, and classifies the voxels of the box: inside the slab
//      between the surfaces (odd crossings of the closed slab mesh along the normal), and within its central
//      75 % (the band) solid or empty.
// Ray queries count every crossed triangle whatever its facing, which the inside tests rely on.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <glm/gtc/type_precision.hpp>

#include "Volumes/ProjectDataTypes.h"
#include "ProjectFileIO/ProjectReaders/CustomBlocks.h"
#include "Volumes/VoxelUnit.h"
#include "Platform/ProcessorCount.h"
#include "ProjectFileIO/CoordinateFrame.h"
#include "Render/Scene/QVCollisionMesh.h"
#include "Scene/RayCaster/RayCaster.h"

namespace
{

// The box-local (x, z) of ray (row j, column k) of an n x n grid.
glm::vec2 RayCasterGridPosition(int j, int k, int n)
{
    return {(float(k) + 0.5f) * 2.0f / float(n) - 1.0f, (float(j) + 0.5f) * 2.0f / float(n) - 1.0f};
}

int RayCasterGridSide(size_t rays)
{
    int n = int(std::sqrt(double(rays)));
    while (size_t(n + 1) * size_t(n + 1) <= rays)
        ++n;
    while (n > 0 && size_t(n) * size_t(n) > rays)
        --n;
    return n;
}

// The triangles over an n x n vertex grid, in the order the slab mesh repeats them.
std::vector<uint32_t> RayCasterGridTriangles(int n)
{
    std::vector<uint32_t> indices;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j + 1 < n; ++j)
        {
            const uint32_t a = uint32_t(k + n * j);
            if (k < n - 1)
                indices.insert(indices.end(), {a, a + 1, a + uint32_t(n)});
            if (k > 0)
                indices.insert(indices.end(), {a, a + uint32_t(n), a + uint32_t(n) - 1});
        }
    return indices;
}

std::vector<float> RayCasterFlatten(const std::vector<glm::vec3>& points)
{
    std::vector<float> flat;
    flat.reserve(points.size() * 3);
    for (const glm::vec3& p : points)
        flat.insert(flat.end(), {p.x, p.y, p.z});
    return flat;
}

// The voxel unit's factor for an area in the unit squared to square metres; 1 for other units.
double RayCasterAreaFactor(const std::string& unit)
{
    if (unit == "nm")
        return 1e-18;
    if (unit == VoxelUnit::k_micrometre)
        return 1e-12;
    if (unit == "mm")
        return 1e-6;
    if (unit == "cm")
        return 1e-4;
    return 1.0;
}

// Channel 0 of a voxel, in the raster's own type.
double RayCasterGray(const uint8_t* voxel, Raster::DataType type)
{
    switch (type)
    {
    case Raster::R16:
    case Raster::RG16:
    case Raster::RGB16:
    case Raster::RGBA16:
    {
        uint16_t v;
        std::memcpy(&v, voxel, sizeof v);
        return double(v);
    }
    case Raster::R32:
    case Raster::RG32:
    case Raster::RGB32:
    case Raster::RGBA32:
    {
        uint32_t v;
        std::memcpy(&v, voxel, sizeof v);
        return double(v);
    }
    case Raster::RF:
    case Raster::RGF:
    case Raster::RGBF:
    case Raster::RGBAF:
    {
        float v;
        std::memcpy(&v, voxel, sizeof v);
        return std::isfinite(v) ? double(v) : 0.0;
    }
    default:
        return double(voxel[0]);
    }
}

} // namespace

void RayCaster::SetRayGridSizeFromVoxelSize(const glm::vec3& voxelSize)
{
    const glm::vec3 c(m_boxTransform[0]);
    const glm::vec3 voxels = 2.0f * c / voxelSize;
    const float d = std::round(0.8f * std::sqrt(glm::dot(voxels, voxels)));
    const float side = std::isfinite(d) ? std::clamp(d, 1.0f, k_maxRayGridSize) : 1.0f;
    m_rayGridSize = glm::vec2(side);
}

void RayCaster::SetPendingCrop(bool pending, const glm::mat4& crop)
{
    m_pendingCrop = pending;
    m_cropTransform = crop;
}

void RayCaster::SetRayResults(const std::vector<std::vector<float>>& intensities, const std::vector<std::vector<float>>&,
                              const std::vector<std::vector<float>>& weights)
{
    if (intensities.empty() || intensities.front().empty())
        return;
    const size_t samples = intensities.front().size();
    const size_t rays = intensities.size();
    // What the renderer hands over is whole: a square count of rays, each with S samples of both channels used.
    const int n = RayCasterGridSide(rays);
    if (size_t(n) * size_t(n) != rays || weights.size() != rays)
        return;
    for (size_t r = 0; r < rays; ++r)
        if (intensities[r].size() != samples || weights[r].size() != samples)
            return;

    m_samplesPerRay = int32_t(samples);
    m_rayProfiles = intensities;
    m_averageProfile.assign(samples, 0.0f);
    std::vector<float> weightSums(samples, 0.0f);
    for (size_t r = 0; r < rays; ++r)
        for (size_t k = 0; k < samples; ++k)
        {
            const float b = weights[r][k];
            weightSums[k] += b;
            m_averageProfile[k] += intensities[r][k];
            if (b != 0.0f)
                m_rayProfiles[r][k] = b > 0.0f ? intensities[r][k] / b : 0.0f;
            else if (k > 0)
                m_rayProfiles[r][k] = m_rayProfiles[r][k - 1];
        }
    for (size_t k = 0; k < samples; ++k)
        m_averageProfile[k] = weightSums[k] > 0.0f ? m_averageProfile[k] / weightSums[k] : 0.0f;

    m_profileTexture.assign(256, glm::vec4(0.0f));
    float largest = 0.0f;
    for (size_t k = 0; k < samples; ++k)
    {
        const size_t entry = std::min<size_t>(size_t(std::round(255.0f / float(samples) * float(k))), 255);
        const float a = m_averageProfile[k];
        m_profileTexture[entry] = glm::vec4(a, a, 0.0f, 0.0f);
        largest = std::max(largest, a);
    }
    if (largest > 0.0f)
        for (glm::vec4& entry : m_profileTexture)
            entry *= 1.0f / largest;

    m_hasResults = true;
    m_needsProcessing = true;
    // Both hands' ray-caster menus show the new profile and figures.
    SetFlags(true, true);
    m_rayPositions.clear();
    m_rayPositions.reserve(rays);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            m_rayPositions.push_back(RayCasterGridPosition(j, k, n));
}

void RayCaster::SetThresholds(const glm::vec2& thresholds)
{
    const float lower = std::clamp(std::isfinite(thresholds.x) ? thresholds.x : 0.0f, 0.0f, 1.0f);
    const float upper = std::clamp(std::isfinite(thresholds.y) ? thresholds.y : 1.0f, 0.0f, 1.0f);
    m_lowerThreshold = std::min(lower, upper);
    m_upperThreshold = std::max(lower, upper);
    m_needsProcessing = true;
}

void RayCaster::ProcessResults(const RayCasterVolume* volume)
{
    m_rayResults.clear();
    const int samples = int(m_averageProfile.size());
    m_averageThickness = 0.0f;
    m_porosity = 0.0f;
    m_needsProcessing = false;
    if (samples == 0)
        return;
    const int lo = int(std::round(float(samples - 1) * m_lowerThreshold));
    const int hi = int(std::round(float(samples - 1) * m_upperThreshold));

    auto firstPositive = [&](int first, int step, int end) {
        for (int i = first; step > 0 ? i < end : i > end; i += step)
            if (m_averageProfile[size_t(i)] > 0.0f)
                return m_averageProfile[size_t(i)];
        return 0.0f;
    };
    const float top = m_averageProfile[size_t(lo)] > 0.0f ? m_averageProfile[size_t(lo)] : firstPositive(lo + 1, 1, hi);
    const float bottom =
        m_averageProfile[size_t(hi)] > 0.0f ? m_averageProfile[size_t(hi)] : firstPositive(hi - 1, -1, lo);

    float largest = 0.0f;
    const float s = float(samples);
    for (const std::vector<float>& p : m_rayProfiles)
    {
        int u = -1;
        int t = -1;
        const int count = std::min<int>(samples, int(p.size()));
        for (int i = 0; i < count && (u < 0 || t < 0); ++i)
        {
            if (u < 0 && p[size_t(i)] > 0.1f * top)
                u = i;
            if (t < 0 && p[size_t(count - 1 - i)] > 0.1f * bottom)
                t = count - 1 - i;
        }
        if (t < u)
            u = t = (lo + hi) / 2;
        const float entry = 1.0f - (2.0f / s) * (float(u) + 0.5f);
        const float exit = 1.0f - (2.0f * float(t) + 1.0f) / s;
        m_rayResults.emplace_back(entry, exit, 0.0f);
        if (entry - exit != 0.0f)
            largest = std::max(largest, entry - exit);
    }
    if (largest != 0.0f)
        ComputeMeasurements(volume);
    BuildMapRaster();
}

namespace
{
// The colour of a value from 0 (red) over green to 1 (blue), as the depth colouring of the volume has it.
glm::u8vec4 RayCasterRamp(float f)
{
    const float t = std::clamp(std::isfinite(f) ? f : 0.0f, 0.0f, 1.0f);
    const glm::vec3 c = glm::clamp(glm::vec3(1.0f - 2.0f * t, 1.0f - std::abs(2.0f * t - 1.0f), 2.0f * t - 1.0f),
                                   glm::vec3(0.0f), glm::vec3(1.0f));
    return glm::u8vec4(glm::round(c * 255.0f), 255);
}
} // namespace

void RayCaster::BuildMapRaster()
{
    const int n = RayCasterGridSide(m_rayResults.size());
    if (n < 1 || size_t(n) * size_t(n) != m_rayResults.size())
    {
        m_mapRaster.reset();
        return;
    }
    const size_t rays = m_rayResults.size();
    // Mean intensity per ray, scaled to the largest; rays without a profile count as 0.
    std::vector<float> intensity(rays, 0.0f);
    float brightest = 0.0f;
    for (size_t r = 0; r < rays && r < m_rayProfiles.size(); ++r)
    {
        double sum = 0.0;
        for (const float v : m_rayProfiles[r])
            sum += std::isfinite(v) ? double(v) : 0.0;
        intensity[r] = m_rayProfiles[r].empty() ? 0.0f : float(sum / double(m_rayProfiles[r].size()));
        brightest = std::max(brightest, intensity[r]);
    }
    auto map = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(n, n, 3)));
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
        {
            const size_t r = size_t(row) * size_t(n) + size_t(column);
            const glm::vec3 ray = m_rayResults[r];
            // The entry lies at box height 1 (the top) down to -1: its depth is the fraction from the top.
            const glm::u8vec4 pages[3] = {
                RayCasterRamp((1.0f - ray.x) * 0.5f),
                // A ray that found no back surface has no thickness: transparent, the volume keeps its colour.
                ray.z >= 0.0f ? RayCasterRamp(ray.z) : glm::u8vec4(0),
                RayCasterRamp(brightest > 0.0f ? intensity[r] / brightest : 0.0f),
            };
            for (int page = 0; page < 3; ++page)
                std::memcpy(map->GetScanLinePtr(row, page) + size_t(column) * 4, &pages[page], 4);
        }
    m_mapRaster = std::move(map);
}

void RayCaster::MedianFilter(int half)
{
    const int n = RayCasterGridSide(m_rayResults.size());
    if (half <= 0 || n <= 2 * half)
        return;
    const std::vector<glm::vec3> original = m_rayResults;
    std::vector<float> entries, exits;
    for (int b = half; b < n - half; ++b)
        for (int a = half; a < n - half; ++a)
        {
            entries.clear();
            exits.clear();
            for (int row = b - half; row <= b + half; ++row)
                for (int column = a - half; column <= a + half; ++column)
                {
                    entries.push_back(original[size_t(row * n + column)].x);
                    exits.push_back(original[size_t(row * n + column)].y);
                }
            std::sort(entries.begin(), entries.end());
            std::sort(exits.begin(), exits.end());
            glm::vec3& ray = m_rayResults[size_t(b * n + a)];
            ray.x = entries[entries.size() / 2];
            ray.y = exits[exits.size() / 2];
        }
}

void RayCaster::CropToSavedBox(int border)
{
    const int n = RayCasterGridSide(m_rayResults.size());
    const glm::mat4 toCropped = glm::inverse(m_cropTransform);
    std::vector<std::vector<float>> profiles;
    std::vector<glm::vec2> positions;
    std::vector<glm::vec3> results;
    for (int row = border; row < n - border; ++row)
        for (int column = border; column < n - border; ++column)
        {
            const size_t r = size_t(row * n + column);
            const glm::vec2 position = r < m_rayPositions.size() ? m_rayPositions[r] : RayCasterGridPosition(row, column, n);
            const glm::vec3 ray = m_rayResults[r];
            const glm::vec4 entry = toCropped * (m_boxTransform * glm::vec4(position.x, ray.x, position.y, 1.0f));
            const glm::vec4 exit = toCropped * (m_boxTransform * glm::vec4(position.x, ray.y, position.y, 1.0f));
            if (r < m_rayProfiles.size())
                profiles.push_back(m_rayProfiles[r]);
            positions.emplace_back(entry.x, entry.z);
            results.emplace_back(entry.y, exit.y, 0.0f);
        }
    m_rayProfiles = std::move(profiles);
    m_rayPositions = std::move(positions);
    m_rayResults = std::move(results);
    m_boxTransform = m_cropTransform;
    m_pendingCrop = false;
    m_cropTransform = glm::mat4(1.0f);
}

void RayCaster::ComputeMeasurements(const RayCasterVolume* volume)
{
    const int half = volume ? int(volume->project.GetMedianFilterSize()) / 2 : 0;
    MedianFilter(half);
    if (m_pendingCrop)
        CropToSavedBox(half + 1);
    const int n = RayCasterGridSide(m_rayResults.size());
    // Fewer than 2 x 2 rays make no surface: nothing is measured (only a very large median filter gets here).
    if (n < 2 || m_rayPositions.size() < m_rayResults.size())
        return;
    const size_t rays = size_t(n) * size_t(n);
    const glm::mat4& box = m_boxTransform;

    std::vector<glm::vec3> entry(rays), exit(rays);
    for (size_t r = 0; r < rays; ++r)
    {
        const glm::vec2 p = m_rayPositions[r];
        entry[r] = glm::vec3(box * glm::vec4(p.x, m_rayResults[r].x, p.y, 1.0f));
        exit[r] = glm::vec3(box * glm::vec4(p.x, m_rayResults[r].y, p.y, 1.0f));
    }
    const std::vector<uint32_t> grid = RayCasterGridTriangles(n);
    glm::vec3 normalSum(0.0f);
    for (size_t i = 0; i + 2 < grid.size(); i += 3)
    {
        const glm::vec3 a = entry[grid[i]], b = entry[grid[i + 1]], c = entry[grid[i + 2]];
        const glm::vec3 normal = glm::cross(b - a, c - a);
        const float length = glm::length(normal);
        if (length > 0.0f && std::isfinite(length))
            normalSum += normal / length;
    }
    const float sumLength = glm::length(normalSum);
    m_averageNormal = sumLength > 0.0f ? normalSum / sumLength : glm::vec3(0.0f);

    QV::CollisionMesh back;
    back.Build(RayCasterFlatten(exit), grid);
    double sum = 0.0;
    int hits = 0;
    float largest = 0.0f;
    std::vector<float> thickness(rays, -1.0f);
    for (size_t r = 0; r < rays; ++r)
    {
        float distance = QV::CollisionMesh::k_maxDistance;
        if (m_averageNormal != glm::vec3(0.0f) && back.Raycast(entry[r], m_averageNormal, distance))
        {
            thickness[r] = distance;
            m_rayResults[r].y = distance;
            sum += distance;
            ++hits;
            largest = std::max(largest, distance);
        }
        else
            m_rayResults[r].z = -1.0f;
    }
    // No ray reaching the back surface leaves a zero thickness rather than 0 / 0.
    m_averageThickness = hits > 0 ? float(sum / hits) : 0.0f;
    for (size_t r = 0; r < rays; ++r)
        if (thickness[r] >= 0.0f)
            m_rayResults[r].z = largest > 0.0f ? thickness[r] / largest : 0.0f;

    glm::vec3 corners[8];
    const float xz[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i = 0; i < 8; ++i)
    {
        const float y = 1.0f - 2.0f * (i < 4 ? m_lowerThreshold : m_upperThreshold);
        corners[i] = glm::vec3(box * glm::vec4(xz[i % 4][0], y, xz[i % 4][1], 1.0f));
    }
    double area = double(glm::length(corners[1] - corners[0])) * double(glm::length(corners[2] - corners[0]));
    if (volume)
        area *= RayCasterAreaFactor(volume->project.GetVoxelUnit());
    m_crossSectionArea = float(area);
    if (volume)
        ClassifyVoxels(*volume, corners, entry, exit, n);
}

void RayCaster::ClassifyVoxels(const RayCasterVolume& volume, const glm::vec3 (&corners)[8],
                               const std::vector<glm::vec3>& entry, const std::vector<glm::vec3>& exit, int n)
{
    const ProjectIO::Project& project = volume.project;
    glm::vec3 lowCorner = corners[0], highCorner = corners[0];
    for (const glm::vec3& c : corners)
    {
        lowCorner = glm::min(lowCorner, c);
        highCorner = glm::max(highCorner, c);
    }
    const glm::vec3 voxelSize = project.GetVoxelSize();
    if (!glm::all(glm::greaterThan(voxelSize, glm::vec3(0.0f))))
        return;
    const ProjectIO::CoordinateFrame frame(voxelSize, volume.stackSize / voxelSize);
    const glm::vec3 lo = glm::floor(frame.FromCustomFrame(lowCorner, ProjectIO::CoordinateFrame::BottomLeft,
                                                          ProjectIO::CoordinateFrame::Voxels));
    const glm::vec3 hi = glm::floor(frame.FromCustomFrame(highCorner, ProjectIO::CoordinateFrame::BottomLeft,
                                                          ProjectIO::CoordinateFrame::Voxels));
    if (!std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z))
        return;

    const Raster::DataType type = DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const double bytesPerVoxel = double(Raster::GetBytesPerVoxel(type));
    const int height = project.GetPyramidHeight();
    glm::dvec3 extent = glm::dvec3(hi - lo);
    int m = 1;
    while (extent.x * extent.y * extent.z * bytesPerVoxel > k_maxMeasuredBytes)
    {
        if (m > height)
            break;
        extent *= 0.5;
        ++m;
    }
    const int levelsBelow = m - 1;
    const double f = std::ldexp(1.0, levelsBelow);
    const glm::dvec3 offset = glm::trunc(glm::dvec3(lo) / f);
    const glm::dvec3 size = glm::trunc(glm::dvec3(hi) / f) - offset;
    // A box far larger than the volume, read at the coarsest level all the same, is refused before it is read.
    constexpr double maxVoxels = 64.0 * 1024 * 1024;
    if (glm::any(glm::lessThanEqual(size, glm::dvec3(0.0))) || size.x * size.y * size.z > maxVoxels)
        return;
    const Raster block = GetCustomBlock(project, 0, height - levelsBelow, glm::vec3(offset), glm::vec3(size), true);
    if (!block.Valid())
        return;

    const size_t rays = size_t(n) * size_t(n);
    std::vector<glm::vec3> slabVertices(entry);
    slabVertices.insert(slabVertices.end(), exit.begin(), exit.end());
    std::vector<uint32_t> slabIndices = RayCasterGridTriangles(n);
    const size_t gridCount = slabIndices.size();
    for (size_t i = 0; i < gridCount; ++i)
        slabIndices.push_back(slabIndices[i] + uint32_t(rays));
    const uint32_t N = uint32_t(rays), un = uint32_t(n);
    for (uint32_t column : {0u, un - 1})
        for (uint32_t i = 0; i < un; ++i)
        {
            const uint32_t a = column + i * un;
            if (i < un - 1)
                slabIndices.insert(slabIndices.end(), {a, a + N, a + un + N});
            if (i > 0)
                slabIndices.insert(slabIndices.end(), {a + N, a, a - un});
        }
    for (uint32_t rowStart : {0u, N - un})
        for (uint32_t i = 0; i < un; ++i)
        {
            const uint32_t a = rowStart + i;
            if (i < un - 1)
                slabIndices.insert(slabIndices.end(), {a, a + N, a + N + 1});
            if (i > 0)
                slabIndices.insert(slabIndices.end(), {a + N, a, a - 1});
        }
    QV::CollisionMesh slab;
    slab.Build(RayCasterFlatten(slabVertices), std::move(slabIndices));
    QV::CollisionMesh boxMesh;
    boxMesh.Build(RayCasterFlatten(std::vector<glm::vec3>(std::begin(corners), std::end(corners))),
                  {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5, 0, 1, 4, 5, 4, 1, 2, 3, 6, 7, 6, 3, 0, 2, 4, 6, 4, 2, 1, 3, 5, 7, 5, 3});

    const glm::ivec3 dims = block.GetSize();
    const uint64_t bpv = block.GetBytesPerVoxel();
    const Raster::DataType blockType = block.GetDataType();
    const float bandLow = 0.125f * m_averageThickness;
    const float bandHigh = 0.875f * m_averageThickness;
    const glm::vec3 normal = m_averageNormal;
    // The sums of a range of x columns. Gray levels of integer types are whole numbers, so the sums are exact
    // whatever the order of the ranges.
    struct Sums
    {
        double site = 0.0, band = 0.0, solid = 0.0, empty = 0.0;
        bool failed = false;
    };
    auto classify = [&](int firstColumn, int endColumn, Sums& sums) {
        for (int k = firstColumn; k < endColumn; ++k)
            for (int l = 0; l < dims.y; ++l)
                for (int z = 0; z < dims.z; ++z)
                {
                    const double g = RayCasterGray(block.GetScanLinePtr(l, z) + uint64_t(k) * bpv, blockType);
                    const glm::vec3 position = frame.ToCustomFrame(lo + float(f) * glm::vec3(float(k), float(l), float(z)),
                                                                   ProjectIO::CoordinateFrame::BottomLeft,
                                                                   ProjectIO::CoordinateFrame::Voxels);
                    float distance = QV::CollisionMesh::k_maxDistance;
                    int crossings = 0;
                    if (slab.RaycastFace(position, normal, distance, crossings) && crossings % 2 == 1)
                    {
                        sums.site += g;
                        if (distance >= bandLow && distance <= bandHigh)
                        {
                            if (g != 0.0)
                            {
                                sums.band += g;
                                sums.solid += 1.0;
                            }
                            else
                                sums.empty += 1.0;
                        }
                        continue;
                    }
                    distance = QV::CollisionMesh::k_maxDistance;
                    crossings = 0;
                    if (boxMesh.RaycastFace(position, normal, distance, crossings) && crossings % 2 == 1)
                        sums.site += g;
                }
    };
    // The queries are independent and the meshes are only read: the columns are shared out over a few threads
    // for the length of this call (every voxel costs one or two ray queries, about a million of them for a large
    // box), each catching at its boundary.
    const int threadCount = std::clamp(Platform::UsableProcessorCount(), 1, std::min(8, dims.x));
    std::vector<Sums> parts(static_cast<size_t>(threadCount));
    {
        std::vector<std::thread> threads;
        for (int t = 1; t < threadCount; ++t)
        {
            const int first = dims.x * t / threadCount, end = dims.x * (t + 1) / threadCount;
            try
            {
                threads.emplace_back([&, first, end, t] {
                    try
                    {
                        classify(first, end, parts[size_t(t)]);
                    }
                    catch (...)
                    {
                        parts[size_t(t)].failed = true;
                    }
                });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: this one does the range itself.
                classify(first, end, parts[size_t(t)]);
            }
        }
        try
        {
            classify(0, dims.x / threadCount, parts[0]);
        }
        catch (...)
        {
            parts[0].failed = true;
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    double siteSum = 0.0, bandSum = 0.0, solid = 0.0, empty = 0.0;
    for (const Sums& part : parts)
    {
        if (part.failed)
            return;
        siteSum += part.site;
        bandSum += part.band;
        solid += part.solid;
        empty += part.empty;
    }
    m_siteGraySum = siteSum * std::pow(8.0, levelsBelow);
    m_bandVoxelCount = solid + empty;
    m_bandGraySum = bandSum;
    // An empty band (a slab thinner than the voxels) gives zeros rather than 0 / 0. The average is shown, so it
    // is in the data's own terms; the sums stay stored gray levels, since the density estimates are built on them.
    m_averageGray = m_bandVoxelCount > 0.0 ? volume.project.GetValueScale().ToData(bandSum / m_bandVoxelCount) : 0.0;
    m_porosity = m_bandVoxelCount > 0.0 ? float(empty / m_bandVoxelCount) : 0.0f;
}
