/*
 * Climbs from a regular grid of seeds to the maxima of a distance field and merges peaks that lie
 * close together into one point each. The GPU climb works on what SetInput stored and merges its
 * own peaks. The CPU climb works on its arguments and returns raw peaks, duplicates included, so
 * that the peaks of several tiles can be gathered and passed to FilterPeaks together. FilterPeaks
 * relies on those duplicates: the number of seeds that reached a point is its weight. Its stages
 * report through atomic counters that GetProgress reads.
 */
#include "Annotations/AutoCounter/PeakClimber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Annotations/AutoCounter/KDTree.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{

// Must agree with the equality of glm::vec3, as FilterPeaks uses it to count identical peaks.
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
            // Multiplying before mixing in the next coordinate makes the order matter, so points
            // with swapped coordinates tend to hash apart.
            h = h * 1000003u ^ bits;
        }
        return h;
    }
};

// 5.5 gives 6 and -2.5 gives -3.
int RoundHalfAway(float v)
{
    return int(std::round(v));
}

// Per voxel the greatest value of its row within `reach` voxels either side (the row's ends cut the window), one
// byte per voxel in the raster's order: a box's greatest value is then the greatest of its rows' entries at its
// centre's x, and only the rows whose entry is that value hold voxels of it. Made in two sweeps per row over
// windows of 2 reach + 1 voxels (a running maximum from each window's start and one from its end), so its cost
// does not grow with the reach.
std::vector<uint8_t> RowWindowMaxima(const Raster& raster, int reach)
{
    const glm::ivec3 size = raster.GetSize();
    const size_t width = size_t(size.x);
    std::vector<uint8_t> maxima(width * size_t(size.y) * size_t(size.z));
    const size_t window = 2 * size_t(reach) + 1;
    // The row with `reach` zeros on either side: outside the row nothing raises a maximum.
    const size_t padded = width + 2 * size_t(reach);
    // With reach 1, the row 3 1 4 1 5 is padded to 0 3 1 4 1 5 0 and cut into runs of 3. The
    // maxima from each run's start are 0 3 3, 4 4 5, 0 and those from its end 3 3 1, 5 5 5, 0.
    // Voxel 1 takes max(fromEnd[1], fromStart[3]) = max(3, 4) = 4, the greatest of 3, 1 and 4.
    std::vector<uint8_t> row(padded, 0), fromStart(padded), fromEnd(padded);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* source = raster.GetScanLinePtr(y, z);
            // Overwrites only the middle of the buffer, so the zeros at both ends survive from row
            // to row.
            std::copy(source, source + width, row.begin() + reach);
            for (size_t start = 0; start < padded; start += window)
            {
                // The last run may be shorter than the window.
                const size_t end = std::min(start + window, padded);
                fromStart[start] = row[start];
                for (size_t i = start + 1; i < end; ++i)
                    fromStart[i] = std::max(fromStart[i - 1], row[i]);
                fromEnd[end - 1] = row[end - 1];
                for (size_t i = end - 1; i-- > start;)
                    fromEnd[i] = std::max(fromEnd[i + 1], row[i]);
            }
            // The window of voxel x is padded[x, x + window - 1]: the end of one run of `window` and the start of
            // the next.
            uint8_t* out = maxima.data() + (size_t(z) * size_t(size.y) + size_t(y)) * width;
            // The highest index read is width - 1 + 2 * reach, the last element of the padded row.
            for (size_t x = 0; x < width; ++x)
                out[x] = std::max(fromEnd[x], fromStart[x + window - 1]);
        }
    return maxima;
}

} // namespace

// Serves ClimbOnGPU only. There the raster supplies the tile's size while the climb itself reads
// the texture, so both must describe the same tile.
void PeakClimber::SetInput(std::shared_ptr<VolumeTexture> texture, const Raster& distance,
                           const glm::vec3& tileCentre, const glm::vec3& scale)
{
    m_texture = std::move(texture);
    m_distance = distance;
    m_tileCentre = tileCentre;
    m_scale = scale;
}

// The kernel's length in voxels of the tile's level, rounded down: kernel 10 at scale 4 gives 2,
// and kernel 3 at scale 4 gives 1. The CPU climb also uses it as the half-width of its search box,
// so it must never be 0.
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

// The shared volume of two spheres of this radius whose centres are `distance` apart, divided by
// the volume of their union. It falls from 1 at distance 0 to 0 at one diameter; at a distance of
// one radius it is about 0.185, and it passes 0.1 at roughly 1.25 radii.
float PeakClimber::PairWeight(float distance, float radius)
{
    const float diameter = 2.0f * radius;
    // Tested before the diameter, so that equal points weigh 1 even when the radius is 0.
    if (distance == 0.0f)
        return 1.0f;
    if (distance >= diameter)
        return 0.0f;
    const float pi = 3.14159265358979f;
    const float lens = (pi / 12.0f) * (4.0f * radius + distance) * (diameter - distance) * (diameter - distance);
    // The first term is the volume of both spheres together; taking the lens off once leaves the
    // union.
    return lens / ((4.0f * pi / 3.0f) * radius * radius * diameter - lens);
}

std::vector<glm::vec3> PeakClimber::ClimbOnGPU()
{
    // Every early exit still goes through FilterPeaks, which advances the progress by its full
    // amount even without peaks.
    if (!m_texture || !m_distance.Valid())
        return FilterPeaks({});
    const glm::ivec3 size = m_distance.GetSize();
    const glm::ivec3 spacing = SeedSpacing(m_kernel, m_scale);
    // Rounded down: 10 voxels at spacing 4 give 2 seeds. An axis shorter than the spacing gives
    // none, and the climb ends there.
    const glm::ivec3 seeds = size / spacing;
    if (glm::any(glm::lessThanEqual(seeds, glm::ivec3(0))))
        return FilterPeaks({});
    // One texel per seed: the first three channels hold the voxel it reached, the fourth tells
    // whether there is a peak.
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
    integer("u_voxels", 6);
    uniform("u_resultSize", seeds);
    uniform("u_climberSpacingStride", spacing);
    uniform("u_kernelSize", glm::ivec3(10));
    uniform("inRasterSize", size);
    integer("u_channel", ConfigManager::GetIntVariable("autoCountChn"));
    glDispatchCompute(GLuint(seeds.x + 1), GLuint(seeds.y + 1), GLuint(seeds.z + 1));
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
                // A zero fourth channel marks a seed without a peak.
                if (texel[3] == 0)
                    continue;
                glm::vec3 point;
                // From the tile's voxels to project units around its centre: voxel 40 of 64 at
                // scale 2 and voxel size 0.5 lies (40 - 32) * 2 * 0.5 = 8 units past the centre.
                for (int a = 0; a < 3; ++a)
                    point[a] = float(int(texel[a]) - halfSize[a]) * m_scale[a] * m_voxelSize[a] + m_tileCentre[a];
                peaks.push_back(point);
            }
        }
    return FilterPeaks(peaks);
}

// Changes no member and reads only the kernel and the voxel size, so several tiles can be climbed
// at once as long as those two stay unchanged.
std::vector<glm::vec3> PeakClimber::ClimbOnCPU(const Raster& distance, const glm::vec3& tileCentre,
                                               const glm::vec3& scale) const
{
    std::vector<glm::vec3> peaks;
    // The climb reads each voxel as a single byte.
    if (!distance.Valid() || distance.GetBytesPerVoxel() != 1)
        return peaks;
    const glm::ivec3 size = distance.GetSize();
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
        return peaks;
    const glm::ivec3 spacing = SeedSpacing(m_kernel, scale);
    // The reach equals the half-width of the search box along x, so the entry at the box's centre
    // covers exactly the part of the row inside the box.
    const std::vector<uint8_t> rowTops = RowWindowMaxima(distance, spacing.x);
    // While every coordinate sum of a box fits a float's 24 bits, the sums of a step are exact whatever their
    // order: they are taken in integers then, and a row that is all at the box's value (an empty row) in one
    // step. Otherwise they are added as floats voxel by voxel in the box's order.
    const int64_t boxVoxels = int64_t(2 * spacing.x + 1) * (2 * spacing.y + 1) * (2 * spacing.z + 1);
    // Spacing 10 in a tile of 256 voxels gives 21 * 21 * 21 * 256 = 2370816, below 16777216, so
    // integers are used. Spacing 20 gives 41 * 41 * 41 * 256 = 17643776 and takes the float path.
    const bool exactSums = boxVoxels * int64_t(std::max({size.x, size.y, size.z})) < (int64_t(1) << 24);
    const auto value = [&distance](const glm::ivec3& p) { return distance.GetScanLinePtr(p.y, p.z)[p.x]; };
    // Seeds start at voxel 0 and stand one spacing apart, so each voxel lies within the search box
    // of some seed.
    for (int sx = 0; sx < size.x; sx += spacing.x)
        for (int sy = 0; sy < size.y; sy += spacing.y)
            for (int sz = 0; sz < size.z; sz += spacing.z)
            {
                glm::ivec3 p(sx, sy, sz);
                uint8_t v = value(p);
                for (int steps = 1;; ++steps)
                {
                    // One step: to the rounded mean position of the voxels of the box's greatest value.
                    const glm::ivec3 lo = glm::max(p - spacing, glm::ivec3(0));
                    // At the tile's faces the box is cut, not shifted, so its centre is no longer
                    // the seed's position there.
                    const glm::ivec3 hi = glm::min(p + spacing, size - 1);
                    const auto rowTop = [&](int y, int z) {
                        return rowTops[(size_t(z) * size_t(size.y) + size_t(y)) * size_t(size.x) + size_t(p.x)];
                    };
                    // The box's greatest value is found first from one entry per row; the voxels
                    // themselves are read afterwards, and only in rows that contain it.
                    uint8_t top = 0;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                            top = std::max(top, rowTop(y, z));
                    glm::vec3 sum(0.0f);
                    float count = 0.0f;
                    int64_t sums[3] = {0, 0, 0};
                    int64_t matches = 0;
                    for (int z = lo.z; z <= hi.z; ++z)
                        for (int y = lo.y; y <= hi.y; ++y)
                        {
                            if (rowTop(y, z) != top)
                                continue;
                            // With a greatest value of 0 every voxel in the box is 0, so the whole
                            // row counts. Its x sum has a closed form: 3..6 gives (3 + 6) * 4 / 2
                            // = 18, and the division is always exact.
                            if (exactSums && top == 0)
                            {
                                const int64_t length = hi.x - lo.x + 1;
                                matches += length;
                                sums[0] += int64_t(lo.x + hi.x) * length / 2;
                                sums[1] += int64_t(y) * length;
                                sums[2] += int64_t(z) * length;
                                continue;
                            }
                            const uint8_t* row = distance.GetScanLinePtr(y, z);
                            for (int x = lo.x; x <= hi.x; ++x)
                                if (row[x] == top)
                                {
                                    if (exactSums)
                                    {
                                        ++matches;
                                        sums[0] += x;
                                        sums[1] += y;
                                        sums[2] += z;
                                    }
                                    else
                                    {
                                        sum += glm::vec3(float(x), float(y), float(z));
                                        count += 1.0f;
                                    }
                                }
                        }
                    if (exactSums)
                    {
                        sum = glm::vec3(float(sums[0]), float(sums[1]), float(sums[2]));
                        count = float(matches);
                    }
                    // The count is at least 1, because the greatest value was taken from this same
                    // box.
                    const glm::vec3 mean = sum * (1.0f / count);
                    // A mean of positions inside the box stays inside it, so `next` is always a
                    // valid voxel. Two maxima at x = 4 and x = 7 average to 5.5 and move the climb
                    // to 6.
                    const glm::ivec3 next(RoundHalfAway(mean.x), RoundHalfAway(mean.y), RoundHalfAway(mean.z));
                    // Read again because the mean of separate maxima can fall on a darker voxel
                    // between them.
                    v = value(next);
                    const bool still = next == p;
                    p = next;
                    // A climb ends when it stays where it is. The step limit ends one that keeps
                    // moving between positions, which would otherwise loop forever.
                    if (still || steps > 200)
                        break;
                }
                // Values from 128 up mark voxels of objects, so a seed that came to rest in the
                // background is dropped. A seed in an empty box ends this way with 0.
                if (v < 128)
                    continue;
                glm::vec3 point;
                // The half voxel puts the point at the voxel's centre: voxel 40 of 64 at scale 2
                // and voxel size 0.5 gives (40.5 - 32) * 0.5 * 2 = 8.5 units past the tile's
                // centre.
                for (int a = 0; a < 3; ++a)
                    point[a] = (float(p[a]) + 0.5f - float(size[a]) * 0.5f) * m_voxelSize[a] * scale[a] + tileCentre[a];
                // Seeds that reach the same voxel add identical points; they are kept, because
                // FilterPeaks counts them.
                peaks.push_back(point);
            }
    return peaks;
}

// The count is cleared before the new total is stored, so a reader in between sees no progress
// rather than an old count against a smaller total. The floor of 1 keeps an empty stage from
// dividing by zero.
void PeakClimber::SetStage(int64_t total)
{
    m_progressDone.store(0);
    m_progressTotal.store(std::max<int64_t>(total, 1));
}

// Counts identical peaks, scores each distinct one by its own count and its neighbours', then
// forms clusters from the highest score down and returns one weighted mean for each. Five stages
// each add 0.2 to the progress base, so a call adds 1 in all.
std::vector<glm::vec3> PeakClimber::FilterPeaks(const std::vector<glm::vec3>& peaks)
{
    // A load followed by a store, not a single atomic step, so only one merge may run on a climber
    // at a time.
    const auto advance = [this] { m_progressBase.store(m_progressBase.load() + 0.2f); };

    std::unordered_map<glm::vec3, int64_t, PeakHash> counted;
    for (const glm::vec3& peak : peaks)
        ++counted[peak];
    std::vector<glm::vec3> points;
    std::vector<int64_t> counts;
    // From here on a peak is known by its index, which is shared by `points`, `counts`,
    // `coordinates`, `near` and the tree.
    for (const auto& [point, count] : counted)
    {
        points.push_back(point);
        counts.push_back(count);
    }
    const size_t n = points.size();
    // Only the kernel's x component is used: the merging distance is the same in every direction.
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
        // Peaks further apart than a diameter have weight 0, so they need not be looked at. Each
        // list includes the peak itself, at distance 0.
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
                // The same limit decides cluster membership below, so the peaks that raise a score
                // are those its cluster would take in.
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
    // Each pair is listed from both ends and each entry credits both peaks, so a neighbour adds
    // twice its weighted count. Counts 3 and 1 with weight 0.2 give 3 + 2 * 0.2 * 1 = 3.4 and 1 +
    // 2 * 0.2 * 3 = 2.2.
    for (const Edge& e : edges)
    {
        scores[e.i].second += double(counts[e.j]) * e.weight;
        scores[e.j].second += double(counts[e.i]) * e.weight;
        m_progressDone.fetch_add(1);
    }
    std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    advance();
    SetStage(int64_t(n));
    std::set<size_t> assigned;
    std::map<size_t, std::vector<size_t>> clusters;
    // Highest score first: a peak already taken into a cluster cannot start one of its own.
    for (const auto& [seed, score] : scores)
    {
        if (assigned.count(seed) == 0)
        {
            std::vector<size_t>& members = clusters[seed];
            // Neighbours are not checked against `assigned`, so a peak between two seeds can
            // belong to both clusters and count in both means.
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
    // The map yields clusters by the seed's index, so the points do not come out in the order of
    // their scores.
    for (const auto& [seed, members] : clusters)
    {
        glm::dvec3 sum(0.0);
        double weight = 0.0;
        for (size_t j : members)
        {
            // Weighted by the seeds that reached each peak: x = 10 reached three times and x = 14
            // once give 44 / 4 = 11. The sum is kept in doubles and narrowed at the end.
            sum += glm::dvec3(points[j]) * double(counts[j]);
            weight += double(counts[j]);
        }
        result.push_back(glm::vec3(sum / weight));
        m_progressDone.fetch_add(1);
    }
    // The stage complete: the next merge starts from here.
    advance();
    // Clears the finished stage's count, which would otherwise add another 0.2 on top of the base
    // just advanced.
    SetStage(1);
    return result;
}

// A base of 0.4 with 50 of 200 items done gives 0.4 + 0.2 * 50 / 200 = 0.45. The base is not reset
// between merges, so a caller has to subtract the value it read at its own start. The three
// atomics are read one by one, which makes a value taken during a change of stage approximate.
float PeakClimber::GetProgress() const
{
    const int64_t total = std::max<int64_t>(m_progressTotal.load(), 1);
    return m_progressBase.load() + 0.2f * float(m_progressDone.load()) / float(total);
}
