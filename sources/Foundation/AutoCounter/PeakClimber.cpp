/*
 * Finds candidate points in a distance volume and merges those that lie close together. Seeds on a
 * regular grid each climb to a nearby maximum, either in a compute shader over the input stored by
 * SetInput or in a CPU loop over a volume passed as an argument. The GPU path ends in FilterPeaks,
 * which groups peaks by the overlap of spheres around them and returns one weighted centre per
 * group; the CPU path returns its peaks unmerged. Both place points in the tile's coordinates
 * using m_voxelSize, and both take their grid from m_kernel. Progress runs through shared counters
 * that FilterPeaks moves in five equal stages.
 */
#include "Foundation/AutoCounter/PeakClimber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "ConfigSettings/ConfigManager.h"
#include "Foundation/AutoCounter/KDTree.h"
#include "QV/Shader/QVShader.h"
#include "QV/Shader/QVShaderManager.h"

namespace
{

// Hashes a point by its coordinates' bit patterns, so only exactly equal positions share a key in
// FilterPeaks.
struct PeakHash
{
    size_t operator()(const glm::vec3& p) const
    {
        size_t h = 0;
        for (int a = 0; a < 3; ++a)
        {
            // +0 and -0 are equal points: one hash for both.
            const float v = p[a] == 0.0f ? 0.0f : p[a];
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof(bits));
            h = h * 1000003u ^ bits;
        }
        return h;
    }
};

int RoundHalfAway(float v)
{
    return int(std::round(v));
}

} // namespace

// Must come before ClimbOnGPU, which reads voxels from the texture and takes just the dimensions
// from the raster. ClimbOnCPU uses none of these four values.
void PeakClimber::SetInput(std::shared_ptr<VolumeTexture> texture, const Raster& distance,
                           const glm::vec3& tileCentre, const glm::vec3& scale)
{
    m_texture = std::move(texture);
    m_distance = distance;
    m_tileCentre = tileCentre;
    m_scale = scale;
}

// Seed distance in voxels per axis: the kernel divided by the scale, cut to a whole number. A
// kernel of 10 at scale 3 gives 3; a kernel smaller than the scale gives 1. The result is at least
// 1, so callers can divide by it and step with it.
glm::ivec3 PeakClimber::SeedSpacing(const glm::vec3& kernel, const glm::vec3& scale)
{
    glm::ivec3 spacing;
    for (int a = 0; a < 3; ++a)
    {
        // As the smoothing's extent: one voxel for what is not a positive number, at most a region's side.
        const float s = scale[a] > 0.0f && std::isfinite(scale[a]) ? scale[a] : 1.0f;
        const float k = kernel[a] > 0.0f ? kernel[a] : 1.0f;
        spacing[a] = std::max(1, int(std::min(std::max(k, s) / s, 256.0f)));
    }
    return spacing;
}

// Shared volume of two spheres of this radius divided by the volume of their union, from 1 when
// they coincide to 0 once they only touch. Radius 5 at distance 5 gives about 164 / 884 = 0.19.
// The weight passes 0.1 up to a distance of about 1.26 radii.
float PeakClimber::PairWeight(float distance, float radius)
{
    const float diameter = 2.0f * radius;
    // Tested before the diameter, so coinciding points get 1 even with a zero radius, where the
    // formula would divide zero by zero.
    if (distance == 0.0f)
        return 1.0f;
    if (distance >= diameter)
        return 0.0f;
    const float pi = 3.14159265358979f;
    const float lens = (pi / 12.0f) * (4.0f * radius + distance) * (diameter - distance) * (diameter - distance);
    return lens / ((4.0f * pi / 3.0f) * radius * radius * diameter - lens);
}

// Needs a current OpenGL context on the calling thread. The early exits also go through
// FilterPeaks with an empty list, so progress moves on by the same amount as for a tile with
// peaks.
std::vector<glm::vec3> PeakClimber::ClimbOnGPU()
{
    if (!m_texture || !m_distance.Valid())
        return FilterPeaks({});
    const glm::ivec3 size = m_distance.GetSize();
    const glm::ivec3 spacing = SeedSpacing(m_kernel, m_scale);
    const glm::ivec3 seeds = size / spacing;
    // The whole-number division gives 0 on an axis shorter than the spacing, such as 4 / 5; there
    // is then nothing to dispatch.
    if (glm::any(glm::lessThanEqual(seeds, glm::ivec3(0))))
        return FilterPeaks({});
    // One texel per seed; the same raster later receives the texture's contents.
    Raster found = Raster::ConstructEmpty(Raster::RGBA16, seeds);
    VolumeTexture result;
    result.Init();
    result.Upload(found);

    QV::Shader* shader = QV::ShaderManager::GetInstance().GetShaderWithDefines("Climber.cs");
    if (!shader || !shader->IsValid())
        return FilterPeaks({});
    shader->Use();
    const GLuint program = shader->GetProgram();
    m_texture->Bind(6);
    // Layered binding (GL_TRUE) exposes every slice of the 3D texture to the shader; otherwise
    // just one layer could be written.
    glBindImageTexture(1, result.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA16);
    const auto uniform = [program](const char* name, const glm::ivec3& value)
    {
        const GLint at = glGetUniformLocation(program, name);
        if (at != -1)
            glUniform3iv(at, 1, &value.x);
    };
    const auto integer = [program](const char* name, int value)
    {
        const GLint at = glGetUniformLocation(program, name);
        if (at != -1)
            glUniform1iv(at, 1, &value);
    };
    // The number has to match the unit given to Bind above.
    integer("u_voxels", 6);
    uniform("u_resultSize", seeds);
    uniform("u_climberSpacingStride", spacing);
    uniform("u_kernelSize", glm::ivec3(10));
    uniform("inRasterSize", size);
    integer("u_channel", ConfigManager::GetIntVariable("autoCountChn"));
    glDispatchCompute(GLuint(seeds.x + 1), GLuint(seeds.y + 1), GLuint(seeds.z + 1));
    // The texture update bit makes the shader's image writes visible to glGetTexImage below;
    // without it the readback could return old contents.
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    m_texture->Unbind();
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16);

    // Four 16-bit channels per texel: rows are a multiple of 4 bytes as they are.
    glBindTexture(GL_TEXTURE_3D, result.GetTextureID());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_SHORT, found.m_data.get());
    glBindTexture(GL_TEXTURE_3D, 0);

    std::vector<glm::vec3> peaks;
    const glm::ivec3 halfSize = size / 2;
    for (int z = 0; z < seeds.z; ++z)
        for (int y = 0; y < seeds.y; ++y)
        {
            const auto* texel = reinterpret_cast<const uint16_t*>(found.GetScanLinePtr(y, z));
            for (int x = 0; x < seeds.x; ++x, texel += 4)
            {
                // A zero fourth channel means the seed yielded no peak. The other three hold the
                // voxel position as raw 16-bit integers.
                if (texel[3] == 0)
                    continue;
                glm::vec3 point;
                for (int a = 0; a < 3; ++a)
                    point[a] = float(int(texel[a]) - halfSize[a]) * m_scale[a] * m_voxelSize[a] + m_tileCentre[a];
                peaks.push_back(point);
            }
        }
    return FilterPeaks(peaks);
}

// Runs the climb on a volume of one byte per voxel and returns an empty list for other formats.
// Several seeds may end on the same point, and the duplicates stay in the list. It leaves the
// progress counters alone.
std::vector<glm::vec3> PeakClimber::ClimbOnCPU(const Raster& distance, const glm::vec3& tileCentre,
                                               const glm::vec3& scale) const
{
    std::vector<glm::vec3> peaks;
    if (!distance.Valid() || distance.GetBytesPerVoxel() != 1)
        return peaks;
    const glm::ivec3 size = distance.GetSize();
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return peaks;
    const glm::ivec3 spacing = SeedSpacing(m_kernel, scale);
    const auto value = [&distance](const glm::ivec3& p) { return distance.GetScanLinePtr(p.y, p.z)[p.x]; };
    // Seeds start at voxel 0, so an axis shorter than the spacing still gets one.
    for (int sx = 0; sx < size.x; sx += spacing.x)
        for (int sy = 0; sy < size.y; sy += spacing.y)
            for (int sz = 0; sz < size.z; sz += spacing.z)
            {
                glm::ivec3 p(sx, sy, sz);
                uint8_t v = value(p);
                // Each step moves to the centre of the highest voxels in a box around p, until p
                // stays put. The step limit ends climbs that keep moving, for instance between two
                // positions.
                for (int steps = 1;; ++steps)
                {
                    const glm::ivec3 lo = glm::max(p - spacing, glm::ivec3(0));
                    const glm::ivec3 hi = glm::min(p + spacing, size - 1);
                    uint8_t top = 0;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                        {
                            const uint8_t* row = distance.GetScanLinePtr(y, z);
                            top = std::max(top, *std::max_element(row + lo.x, row + hi.x + 1));
                        }
                    glm::vec3 sum(0.0f);
                    float count = 0.0f;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                        {
                            const uint8_t* row = distance.GetScanLinePtr(y, z);
                            for (int x = lo.x; x <= hi.x; ++x)
                                if (row[x] == top)
                                {
                                    sum += glm::vec3(float(x), float(y), float(z));
                                    count += 1.0f;
                                }
                        }
                    // The count is at least 1, as top was taken from this same box. Averaging
                    // pulls the climb to the middle of a plateau: maxima at x = 4 to 7 give 5.5,
                    // rounded to 6. The mean lies within the box, so the rounded position is a
                    // valid voxel.
                    const glm::vec3 mean = sum * (1.0f / count);
                    const glm::ivec3 next(RoundHalfAway(mean.x), RoundHalfAway(mean.y), RoundHalfAway(mean.z));
                    // Read again because the mean of separate maxima can land on a lower voxel
                    // than top.
                    v = value(next);
                    const bool still = next == p;
                    p = next;
                    if (still || steps > 200)
                        break;
                }
                // Keeps only climbs that end in the upper half of the byte range, which also drops
                // those in empty regions.
                if (v < 128)
                    continue;
                glm::vec3 point;
                // Measures from the voxel's middle to the volume's middle: voxel 40 of 64 is 8.5
                // voxels off centre, then scaled to size and shifted by the tile's centre.
                for (int a = 0; a < 3; ++a)
                    point[a] = (float(p[a]) + 0.5f - float(size[a]) * 0.5f) * m_voxelSize[a] * scale[a] + tileCentre[a];
                peaks.push_back(point);
            }
    return peaks;
}

// The total is kept at 1 or more so an empty stage doesn't divide by zero in GetProgress.
void PeakClimber::SetStage(int64_t total)
{
    m_progressDone.store(0);
    m_progressTotal.store(std::max<int64_t>(total, 1));
}

// Merges peaks in five stages, each worth 0.2 of progress, so a call adds 1 in all, even for an
// empty list. The stages share the object's counters, so calls on one object must not overlap.
std::vector<glm::vec3> PeakClimber::FilterPeaks(const std::vector<glm::vec3>& peaks)
{
    const auto advance = [this] { m_progressBase.store(m_progressBase.load() + 0.2f); };

    // Climbs that ended on the same point become one entry, whose count is its weight from here
    // on.
    std::unordered_map<glm::vec3, int64_t, PeakHash> counted;
    for (const glm::vec3& peak : peaks)
        ++counted[peak];
    std::vector<glm::vec3> points;
    std::vector<int64_t> counts;
    // An index now means the same point in points, counts, coordinates and near.
    for (const auto& [point, count] : counted)
    {
        points.push_back(point);
        counts.push_back(count);
    }
    const size_t n = points.size();
    const float radius = m_kernel.x;
    const float diameter = 2.0f * radius;

    SetStage(int64_t(n));
    std::vector<std::vector<double>> coordinates;
    coordinates.reserve(n);
    for (const glm::vec3& p : points)
        coordinates.push_back({double(p.x), double(p.y), double(p.z)});
    KDTree tree;
    tree.Build(coordinates);
    std::vector<std::vector<uint64_t>> near(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Spheres further apart than a diameter have weight 0, so a wider search would find no
        // more pairs.
        near[i] = tree.RadiusSearchIndices(coordinates[i], double(diameter));
        m_progressDone.fetch_add(1);
    }

    advance();
    SetStage(int64_t(n));
    struct Edge
    {
        size_t i, j;
        float weight;
    };
    std::vector<Edge> edges;
    const auto weightOf = [&](size_t i, size_t j)
    { return PairWeight(glm::distance(points[i], points[j]), radius); };
    for (size_t i = 0; i < n; ++i)
    {
        for (uint64_t j : near[i])
            if (j != i)
            {
                const float w = weightOf(i, size_t(j));
                if (w > 0.1f)
                    edges.push_back({i, size_t(j), w});
            }
        m_progressDone.fetch_add(1);
    }

    advance();
    SetStage(int64_t(edges.size()));
    std::vector<std::pair<size_t, double>> scores(n);
    for (size_t i = 0; i < n; ++i)
        scores[i] = {i, double(counts[i])};
    // A pair found from both ends has two edges, and each adds to both scores. With counts 4 and 1
    // and weight 0.25 the scores become 4.5 and 3.
    for (const Edge& e : edges)
    {
        scores[e.i].second += double(counts[e.j]) * e.weight;
        scores[e.j].second += double(counts[e.i]) * e.weight;
        m_progressDone.fetch_add(1);
    }
    // Highest score first, so the best supported points get to seed the clusters below.
    std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    advance();
    SetStage(int64_t(n));
    std::set<size_t> assigned;
    std::map<size_t, std::vector<size_t>> clusters;
    for (const auto& [seed, score] : scores)
    {
        // A point already taken into a cluster can't seed another, but it can still join a later
        // seed's cluster, as members aren't checked for it.
        if (assigned.count(seed) == 0)
        {
            std::vector<size_t>& members = clusters[seed];
            for (uint64_t j : near[seed])
            {
                const float d = glm::distance(points[seed], points[size_t(j)]);
                if (d == 0.0f || PairWeight(d, radius) > 0.1f)
                {
                    members.push_back(size_t(j));
                    assigned.insert(size_t(j));
                }
            }
        }
        m_progressDone.fetch_add(1);
    }

    advance();
    SetStage(int64_t(clusters.size()));
    std::vector<glm::vec3> result;
    result.reserve(clusters.size());
    // Each cluster becomes the mean of its points weighted by their counts: x = 10 counted three
    // times and x = 12 once give 10.5. The map orders results by seed index, not by score.
    for (const auto& [seed, members] : clusters)
    {
        glm::dvec3 sum(0.0);
        double weight = 0.0;
        for (size_t j : members)
        {
            sum += glm::dvec3(points[j]) * double(counts[j]);
            weight += double(counts[j]);
        }
        result.push_back(glm::vec3(sum / weight));
        m_progressDone.fetch_add(1);
    }
    // The stage complete: the next merge starts from here.
    advance();
    // Clears the finished count, which GetProgress would otherwise add on top of the 0.2 just
    // moved into the base.
    SetStage(1);
    return result;
}

// Finished stages plus the current one's share: two stages done and the third halfway give 0.4 +
// 0.1 = 0.5. The value passes 1 when FilterPeaks runs repeatedly without the base being reset.
float PeakClimber::GetProgress() const
{
    const int64_t total = std::max<int64_t>(m_progressTotal.load(), 1);
    return m_progressBase.load() + 0.2f * float(m_progressDone.load()) / float(total);
}
