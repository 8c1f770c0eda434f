// Supervoxels of masked volumes: the edge cases of the input, the invariants every result keeps (nothing
// outside the mask, every segment one connected piece), and the segmentation of an anisotropic masked volume
// beside Debian's scikit-image slic on the same data (segment count, boundaries, the intensity edge).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Volumes/Supervoxels.h"
#include "Support/ScratchFolder.h"

namespace
{
// Position of a voxel in the flat arrays, with x running fastest, then y, then z. In an 8 x 6 x 4
// volume, voxel (5, 2, 3) is (3 x 6 + 2) x 8 + 5 = 165. Nothing is range-checked, so callers must
// drop outside coordinates first.
size_t SvIndex(const glm::ivec3& s, int x, int y, int z)
{
    return (size_t(z) * size_t(s.y) + size_t(y)) * size_t(s.x) + size_t(x);
}

// Two halves of different intensity (x below / from the middle) inside an ellipsoid mask.
SupervoxelVolume TwoToneEllipsoid(const glm::ivec3& size, const glm::vec3& spacing)
{
    SupervoxelVolume volume;
    volume.size = size;
    volume.spacing = spacing;
    // The first factor is widened, so the whole product is computed in size_t and not in int.
    volume.intensity.resize(size_t(size.x) * size.y * size.z);
    volume.mask.resize(volume.intensity.size());
    const glm::vec3 half = glm::vec3(size) * spacing * 0.5f;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                // The voxel's centre in physical units, measured from the middle of the volume;
                // the added 0.5 moves from the voxel's corner to its centre.
                const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) * spacing - half;
                // Scales the ellipsoid to radius 1, with semi-axes of 95% of the half extents. In
                // an 8 x 6 x 4 volume of unit voxels, corner voxel (0, 0, 0) gives about (-0.92,
                // -0.88, -0.79), whose squared length of 2.24 puts it outside the mask.
                const glm::vec3 q = p / (half * 0.95f);
                const size_t i = SvIndex(size, x, y, z);
                volume.mask[i] = glm::dot(q, q) <= 1.0f ? 1 : 0;
                // A little texture, the same in both programs, so that ties do not decide.
                volume.intensity[i] = (x < size.x / 2 ? 0.2f : 0.8f) + 0.01f * float((x * 7 + y * 3 + z * 5) % 5);
            }
    return volume;
}

// Four regions of distinct intensity inside an ellipsoid mask, none aligned with a grid: two balls and the two
// sides of an oblique plane. `regions` receives each voxel's region (0 outside the mask).
SupervoxelVolume FourRegions(const glm::ivec3& size, const glm::vec3& spacing, std::vector<int32_t>& regions)
{
    // Only the size, spacing and ellipsoid mask are kept from here; the two-tone intensities are
    // overwritten below.
    SupervoxelVolume volume = TwoToneEllipsoid(size, spacing);
    regions.assign(volume.mask.size(), 0);
    // The centres are written in voxel coordinates and scaled to physical units, while the radii 7
    // and 8 are physical already. With a z spacing of 2, ball A therefore reaches just 3.5 slices
    // up and down.
    const glm::vec3 ballA = glm::vec3(12.0f, 10.0f, 5.0f) * spacing, ballB = glm::vec3(28.0f, 21.0f, 10.0f) * spacing;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const size_t i = SvIndex(size, x, y, z);
                // Measured from the volume's corner, like the ball centres, and not from its
                // middle as in the two-tone volume.
                const glm::vec3 p = (glm::vec3(x, y, z) + 0.5f) * spacing;
                // The integer division tilts the plane by one voxel in x for every two in y: at x
                // = 20, y = 3 gives 21 and region 1, y = 4 gives 22 and region 2. The balls
                // override this choice.
                int region = x + y / 2 < 22 ? 1 : 2;
                if (glm::distance(p, ballA) < 7.0f)
                    region = 3;
                else if (glm::distance(p, ballB) < 8.0f)
                    region = 4;
                const float level[5] = {0.0f, 0.1f, 0.35f, 0.9f, 0.6f};
                // The texture adds at most 0.04, far less than the smallest gap of 0.25 between
                // two region levels, so it cannot blur the regions into each other.
                volume.intensity[i] = level[region] + 0.01f * float((x * 7 + y * 3 + z * 5) % 5);
                regions[i] = volume.mask[i] ? region : 0;
            }
    return volume;
}

// How well a partition follows the regions: the share of masked voxels in their segment's main region, and the
// share of masked face-neighbour pairs across two regions that lie in two segments.
struct RegionFit
{
    // Between 0 and 1; it stays 0 when no voxel is labelled.
    double purity = 0.0;
    // Between 0 and 1; it stays 0 when no two regions touch.
    double edgeRecall = 0.0;
};

RegionFit FitToRegions(const glm::ivec3& size, const std::vector<int32_t>& labels, const std::vector<int32_t>& regions)
{
    // Counts voxels per label and, within a label, per region, so that each segment's main region
    // can be picked afterwards.
    std::map<int32_t, std::map<int32_t, size_t>> overlap;
    size_t masked = 0;
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] != 0)
        {
            ++overlap[labels[i]][regions[i]];
            ++masked;
        }
    size_t inMain = 0;
    // A segment with 90 voxels in one region and 10 in another contributes 90 of its 100. Very
    // small segments raise purity by themselves, so the figure means something only next to the
    // segment count.
    for (const auto& [label, counts] : overlap)
    {
        size_t best = 0;
        for (const auto& [region, n] : counts)
            best = std::max(best, n);
        inMain += best;
    }
    size_t pairs = 0, split = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const size_t i = SvIndex(size, x, y, z);
                // Looks only at the next voxel along each axis, so a neighbouring pair is counted
                // once and not from both sides.
                const int n[3][3] = {{x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
                for (const auto& c : n)
                {
                    if (c[0] >= size.x || c[1] >= size.y || c[2] >= size.z)
                        continue;
                    const size_t ni = SvIndex(size, c[0], c[1], c[2]);
                    // Pairs that touch the outside of the mask say nothing about an edge between
                    // regions, so they are left out along with pairs inside one region.
                    if (regions[i] == 0 || regions[ni] == 0 || regions[i] == regions[ni])
                        continue;
                    ++pairs;
                    split += labels[i] != labels[ni] ? 1 : 0;
                }
            }
    // Without voxels or pairs the share is 0 and not a division by zero, so degenerate input
    // misses the thresholds instead of passing them.
    return {masked ? double(inMain) / double(masked) : 0.0, pairs ? double(split) / double(pairs) : 0.0};
}

// Returns the highest label, which equals the number of segments only if labels run from 1 without
// gaps. The mask test checks that separately.
int32_t SegmentCount(const std::vector<uint16_t>& labels)
{
    return labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end());
}

// Every label's voxels form one face-connected piece.
bool EverySegmentConnected(const glm::ivec3& size, const std::vector<uint16_t>& labels)
{
    // Floods each piece from its first voxel in scan order. If a voxel still unseen carries a
    // label that was already flooded, that label has a second, detached piece.
    std::vector<uint8_t> seen(labels.size(), 0);
    std::set<uint16_t> started;
    for (size_t start = 0; start < labels.size(); ++start)
    {
        if (labels[start] == 0 || seen[start])
            continue;
        if (!started.insert(labels[start]).second)
            return false;  // a second piece of a label already flooded
        std::vector<size_t> stack{start};
        seen[start] = 1;
        while (!stack.empty())
        {
            const size_t at = stack.back();
            stack.pop_back();
            // Undoes SvIndex: 165 in an 8 x 6 x 4 volume gives x = 165 % 8 = 5, y = 20 % 6 = 2 and
            // z = 165 / 48 = 3.
            const int x = int(at % size_t(size.x)), y = int(at / size_t(size.x) % size_t(size.y)),
                      z = int(at / (size_t(size.x) * size_t(size.y)));
            const int n[6][3] = {{x + 1, y, z}, {x - 1, y, z}, {x, y + 1, z}, {x, y - 1, z}, {x, y, z + 1}, {x, y, z - 1}};
            for (const auto& c : n)
            {
                // Must come before SvIndex, where a negative coordinate would turn into a huge
                // unsigned index.
                if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= size.x || c[1] >= size.y || c[2] >= size.z)
                    continue;
                const size_t ni = SvIndex(size, c[0], c[1], c[2]);
                if (!seen[ni] && labels[ni] == labels[start])
                {
                    // Marked when pushed and not when popped, so that no voxel enters the stack
                    // twice.
                    seen[ni] = 1;
                    stack.push_back(ni);
                }
            }
        }
    }
    return true;
}

// Masked voxels with a masked face neighbour of another label.
std::vector<uint8_t> Boundaries(const glm::ivec3& size, const std::vector<int32_t>& labels)
{
    std::vector<uint8_t> boundary(labels.size(), 0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const size_t i = SvIndex(size, x, y, z);
                if (labels[i] == 0)
                    continue;
                // Forward neighbours are enough, because both voxels of a differing pair are
                // marked.
                const int n[3][3] = {{x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
                for (const auto& c : n)
                {
                    if (c[0] >= size.x || c[1] >= size.y || c[2] >= size.z)
                        continue;
                    const size_t ni = SvIndex(size, c[0], c[1], c[2]);
                    // A neighbour outside the mask does not count, so the mask's own surface,
                    // which both programs share, cannot inflate the agreement.
                    if (labels[ni] != 0 && labels[ni] != labels[i])
                        boundary[i] = boundary[ni] = 1;
                }
            }
    return boundary;
}

// The share of the boundary voxels of `a` that lie within `reach` voxels (cube neighbourhood) of a boundary of
// `b`.
double BoundaryAgreement(const glm::ivec3& size, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                         int reach)
{
    size_t total = 0, near = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                if (!a[SvIndex(size, x, y, z)])
                    continue;
                ++total;
                bool found = false;
                // A reach of 1 searches the 3 x 3 x 3 cube around the voxel; all three loops stop
                // at the first hit.
                for (int dz = -reach; dz <= reach && !found; ++dz)
                    for (int dy = -reach; dy <= reach && !found; ++dy)
                        for (int dx = -reach; dx <= reach && !found; ++dx)
                        {
                            const int cx = x + dx, cy = y + dy, cz = z + dz;
                            if (cx >= 0 && cy >= 0 && cz >= 0 && cx < size.x && cy < size.y && cz < size.z)
                                found = b[SvIndex(size, cx, cy, cz)] != 0;
                        }
                near += found ? 1 : 0;
            }
    // If `a` has no boundary the result is 1, but if only `b` has none it is 0. The measure is
    // one-sided, so the comparison has to be made in both directions.
    return total ? double(near) / double(total) : 1.0;
}

TEST(SupervoxelsTest, EdgeCasesOfTheInput)
{
    SupervoxelVolume volume = TwoToneEllipsoid({8, 6, 4}, glm::vec3(1.0f));
    SupervoxelOptions options;
    options.segments = 4;

    SupervoxelVolume wrong = volume;
    // Leaves 191 mask entries for 8 x 6 x 4 = 192 voxels.
    wrong.mask.pop_back();
    EXPECT_TRUE(ComputeSupervoxels(wrong, options).empty()) << "a mask of another size";
    SupervoxelVolume flat = volume;
    flat.size = {8, 6, 0};
    EXPECT_TRUE(ComputeSupervoxels(flat, options).empty()) << "no voxels";

    SupervoxelVolume empty = volume;
    std::fill(empty.mask.begin(), empty.mask.end(), 0);
    // An empty mask is valid input, unlike the two cases above: the result has full length and
    // holds only zeros.
    const std::vector<uint16_t> none = ComputeSupervoxels(empty, options);
    ASSERT_EQ(none.size(), volume.mask.size());
    EXPECT_EQ(SegmentCount(none), 0) << "an empty mask gives no segment";

    SupervoxelVolume single = empty;
    // A single voxel cannot be divided, so one segment with label 1 comes back although four are
    // asked for.
    single.mask[SvIndex(volume.size, 5, 2, 3)] = 1;
    const std::vector<uint16_t> one = ComputeSupervoxels(single, options);
    EXPECT_EQ(SegmentCount(one), 1);
    EXPECT_EQ(one[SvIndex(volume.size, 5, 2, 3)], 1);

    // Two pieces of mask far apart get separate segments even when one is asked for.
    SupervoxelVolume apart = empty;
    // Two columns of six voxels at opposite corners of the volume. They share no face, so one
    // connected segment cannot cover both.
    for (int y = 0; y < 6; ++y)
        apart.mask[SvIndex(volume.size, 0, y, 0)] = apart.mask[SvIndex(volume.size, 7, y, 3)] = 1;
    options.segments = 1;
    const std::vector<uint16_t> two = ComputeSupervoxels(apart, options);
    EXPECT_EQ(SegmentCount(two), 2);
    EXPECT_NE(two[SvIndex(volume.size, 0, 0, 0)], two[SvIndex(volume.size, 7, 0, 3)]);
    EXPECT_TRUE(EverySegmentConnected(volume.size, two));

    // Zero spacing and a segment count of zero are taken as 1.
    SupervoxelVolume zero = volume;
    // Covers a negative spacing along with the zero one, while y stays valid.
    zero.spacing = glm::vec3(0.0f, 1.0f, -2.0f);
    options.segments = 0;
    EXPECT_EQ(SegmentCount(ComputeSupervoxels(zero, options)), 1);
}

TEST(SupervoxelsTest, ResultsStayInsideTheMaskWithConnectedSegmentsNearTheCountAskedFor)
{
    // The cases cover cubic voxels, slices three times as thick as the pixels are wide, and voxels
    // with three different edge lengths.
    struct Case
    {
        glm::ivec3 size;
        glm::vec3 spacing;
        int segments;
    } const cases[] = {{{24, 20, 16}, {1, 1, 1}, 20}, {{30, 30, 10}, {1, 1, 3}, 40}, {{16, 40, 12}, {0.5f, 0.25f, 1}, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.segments);
        const SupervoxelVolume volume = TwoToneEllipsoid(c.size, c.spacing);
        SupervoxelOptions options;
        options.segments = c.segments;
        const std::vector<uint16_t> labels = ComputeSupervoxels(volume, options);
        ASSERT_EQ(labels.size(), volume.mask.size());
        // Compares in both directions: nothing outside the mask gets a label, and no masked voxel
        // is left without one.
        for (size_t i = 0; i < labels.size(); ++i)
            ASSERT_EQ(labels[i] != 0, volume.mask[i] != 0) << i;
        EXPECT_TRUE(EverySegmentConnected(c.size, labels));
        const int32_t count = SegmentCount(labels);
        // The count asked for is a target, not a promise: for 20 segments, anything from 10 to 40
        // passes.
        EXPECT_GE(count, c.segments / 2);
        EXPECT_LE(count, c.segments * 2);
        // Labels are dense from 1.
        EXPECT_EQ(std::set<uint16_t>(labels.begin(), labels.end()).size(), size_t(count) + 1);
        // Segments are about as deep as wide in physical units, whatever the voxels' shape.
        std::map<uint16_t, std::pair<glm::vec3, glm::vec3>> extents;
        for (int z = 0; z < c.size.z; ++z)
            for (int y = 0; y < c.size.y; ++y)
                for (int x = 0; x < c.size.x; ++x)
                    if (const uint16_t label = labels[SvIndex(c.size, x, y, z)])
                    {
                        const glm::vec3 p = glm::vec3(x, y, z) * c.spacing;
                        // The first voxel of a label serves as both corners of its bounding box;
                        // for a known label try_emplace changes nothing and the box is widened
                        // below.
                        auto [it, fresh] = extents.try_emplace(label, p, p);
                        it->second.first = glm::min(it->second.first, p);
                        it->second.second = glm::max(it->second.second, p);
                    }
        double depthOverWidth = 0.0;
        for (const auto& [label, box] : extents)
        {
            // Adding one voxel turns the distance between outermost voxel positions into a true
            // extent. A segment one slice thick would otherwise have depth 0, and its logarithm
            // would be minus infinity.
            const glm::vec3 extent = box.second - box.first + c.spacing;
            // Averaging logarithms lets opposite shapes cancel: a segment twice as deep as wide
            // and one half as deep average to a ratio of 1, where a plain mean would give 1.25.
            depthOverWidth += std::log(extent.z / (0.5 * (extent.x + extent.y)));
        }
        const double ratio = std::exp(depthOverWidth / double(extents.size()));
        // The bounds are roughly reciprocal (1 / 1.7 is about 0.59), so flat and elongated
        // segments are tolerated alike.
        EXPECT_GT(ratio, 0.6);
        EXPECT_LT(ratio, 1.7);
    }
}

TEST(SupervoxelsTest, AnAnisotropicMaskedVolumeSegmentsLikeScikitImage)
{
    const glm::ivec3 size(40, 32, 16);
    const glm::vec3 spacing(1.0f, 1.0f, 2.0f);
    std::vector<int32_t> regions;
    const SupervoxelVolume volume = FourRegions(size, spacing, regions);
    SupervoxelOptions options;
    options.segments = 30;
    // The same segment count and compactness are written into the script below and have to be
    // changed together with these.
    options.compactness = 0.1f;
    const std::vector<uint16_t> ours = ComputeSupervoxels(volume, options);
    ASSERT_EQ(ours.size(), volume.mask.size());

    TestSupport::ScratchFolder folder("ts-supervoxels");
    // The stream is a temporary that closes at the end of the statement, so the data is on file
    // before Python starts.
    std::ofstream(folder.Path() / "image.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(volume.intensity.data()), std::streamsize(volume.intensity.size() * 4));
    std::ofstream(folder.Path() / "mask.u8", std::ios::binary)
        .write(reinterpret_cast<const char*>(volume.mask.data()), std::streamsize(volume.mask.size()));
    // NumPy's default order has the last axis running fastest, so shape and spacing are given as
    // z, y, x: (16, 32, 40) and (2, 1, 1) for the size and spacing above. These are literals and
    // must follow any change there. Labels start at 1 so that 0 keeps meaning outside the mask.
    std::ofstream(folder.Path() / "reference.py") << R"(import sys, os, numpy as np
from skimage.segmentation import slic
folder = sys.argv[1]
shape = (16, 32, 40)
image = np.fromfile(os.path.join(folder, "image.f32"), dtype=np.float32).reshape(shape).astype(np.float64)
mask = np.fromfile(os.path.join(folder, "mask.u8"), dtype=np.uint8).reshape(shape).astype(bool)
labels = slic(image, n_segments=30, compactness=0.1, spacing=(2.0, 1.0, 1.0), mask=mask, channel_axis=None,
              start_label=1)
labels.astype(np.int32).tofile(os.path.join(folder, "labels.i32"))
)";
    const std::string command =
        "/usr/bin/python3 " + (folder.Path() / "reference.py").string() + " " + folder.Path().string();
    // Stops the test here, since without a successful run there is no labels file to read.
    ASSERT_EQ(std::system(command.c_str()), 0) << "scikit-image (python3-skimage) is needed";
    // Sized beforehand because read fills existing memory: 40 x 32 x 16 = 20480 labels of 4 bytes
    // each.
    std::vector<int32_t> theirs(ours.size());
    std::ifstream(folder.Path() / "labels.i32", std::ios::binary)
        .read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size() * 4));
    // Widened to 32 bits so that the same helper functions accept both segmentations.
    const std::vector<int32_t> mine(ours.begin(), ours.end());

    for (size_t i = 0; i < mine.size(); ++i)
        ASSERT_EQ(mine[i] != 0, theirs[i] != 0) << "both label exactly the mask, voxel " << i;
    const int32_t ourCount = SegmentCount(ours);
    const int32_t theirCount = *std::max_element(theirs.begin(), theirs.end());
    // Integer arithmetic: a reference count of 30 would allow 20 to 45 segments.
    EXPECT_GE(ourCount, theirCount * 2 / 3) << theirCount;
    EXPECT_LE(ourCount, theirCount * 3 / 2) << theirCount;

    // A regular grid of boxes over the mask, of about as many segments, is the yardstick of what following the
    // intensities means here.
    std::vector<int32_t> grid(mine.size(), 0);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (volume.mask[SvIndex(size, x, y, z)])
                    grid[SvIndex(size, x, y, z)] = 1 + x / 10 + 10 * (y / 10) + 100 * (z / 6);
    const RegionFit ourFit = FitToRegions(size, mine, regions), theirFit = FitToRegions(size, theirs, regions),
                    gridFit = FitToRegions(size, grid, regions);
    // Taken in both directions, since extra boundaries on one side lower only that side's share.
    const double ofOurs = BoundaryAgreement(size, Boundaries(size, mine), Boundaries(size, theirs), 1);
    const double ofTheirs = BoundaryAgreement(size, Boundaries(size, theirs), Boundaries(size, mine), 1);
    // Printed on passing runs as well, so the margins to the thresholds below can be seen. The
    // grid's count leaves out label 0.
    std::printf("segments ours %d theirs %d grid %zu; purity %.3f / %.3f / %.3f; region edges split %.3f / %.3f / "
                "%.3f; boundaries near each other %.3f / %.3f\n",
                ourCount, theirCount, std::set<int32_t>(grid.begin(), grid.end()).size() - 1, ourFit.purity,
                theirFit.purity, gridFit.purity, ourFit.edgeRecall, theirFit.edgeRecall, gridFit.edgeRecall, ofOurs,
                ofTheirs);
    // The reference has to meet the same limits, which shows that they are reachable on this data.
    EXPECT_GE(theirFit.purity, 0.97);
    EXPECT_GE(ourFit.purity, 0.97);
    EXPECT_GE(theirFit.edgeRecall, 0.97);
    EXPECT_GE(ourFit.edgeRecall, 0.97);
    EXPECT_LT(gridFit.purity, 0.9) << "the data must tell a segmentation from a grid";
    EXPECT_GE(ofOurs, 0.8);
    EXPECT_GE(ofTheirs, 0.8);
}
} // namespace
