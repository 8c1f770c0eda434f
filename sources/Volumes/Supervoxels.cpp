/*
 * Divides the masked voxels into compact segments of similar intensity, returned as one label per
 * voxel with 0 outside the mask. ComputeSupervoxels seeds centres from a grid fitted to the mask,
 * then alternates between assigning voxels to the best centre and moving each centre to the mean
 * of its voxels. Masked voxels still unassigned go to the centre nearest in space, and
 * ConnectedSegments turns the raw assignment into final labels. That pass must come last, because
 * the clustering itself doesn't keep a segment in one piece. Distances are in physical units,
 * while search windows are in voxel indices.
 */
#include "Volumes/Supervoxels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// A seed voxel's values at first, afterwards the mean position and intensity of the voxels
// assigned to it.
struct Centre
{
    glm::dvec3 position;  // physical units
    double intensity = 0.0;
};

// Gives the x-fastest offset; with size 4x3x2, voxel (1, 2, 1) is (1 * 3 + 2) * 4 + 1 = 21. Each
// factor is widened before multiplying, so large volumes don't overflow int. It also serves the
// seeding grid, with the cell counts as size.
size_t VoxelIndex(const glm::ivec3& size, int x, int y, int z)
{
    return (size_t(z) * size_t(size.y) + size_t(y)) * size_t(size.x) + size_t(x);
}

// Labels each face-connected piece of one segment on its own; pieces below `minimum` voxels take the label of
// an already labelled neighbour (the first one met), so every label left is one connected segment.
std::vector<uint16_t> ConnectedSegments(const glm::ivec3& size, const std::vector<int32_t>& assignment,
                                        size_t minimum)
{
    const size_t count = assignment.size();
    // -1 marks a voxel not visited yet, -2 one that belongs to the piece being filled, and 0 or
    // more the number of a finished piece.
    std::vector<int32_t> piece(count, -1);
    // Indexed by piece number. Several pieces can share one label, since a small piece copies its
    // neighbour's.
    std::vector<int32_t> pieceLabel;
    std::vector<size_t> stack;
    std::vector<size_t> members;
    int32_t next = 0;
    const glm::ivec3 steps[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (size_t start = 0; start < count; ++start)
    {
        // Skips voxels outside the mask, whose assignment is still -1, and those already in a
        // finished piece.
        if (assignment[start] < 0 || piece[start] >= 0)
            continue;
        members.clear();
        // The flood fill keeps its own stack, so a large segment can't exhaust the call stack
        // through recursion.
        stack.assign(1, start);
        piece[start] = -2;
        int32_t neighbourLabel = -1;
        while (!stack.empty())
        {
            const size_t at = stack.back();
            stack.pop_back();
            members.push_back(at);
            // Inverse of VoxelIndex: offset 21 in a 4x3x2 volume gives x = 21 % 4 = 1, y = 21 / 4
            // % 3 = 2 and z = 21 / 12 = 1.
            const int x = int(at % size_t(size.x));
            const int y = int(at / size_t(size.x) % size_t(size.y));
            const int z = int(at / (size_t(size.x) * size_t(size.y)));
            for (const glm::ivec3& step : steps)
            {
                const glm::ivec3 n(x + step.x, y + step.y, z + step.z);
                if (n.x < 0 || n.y < 0 || n.z < 0 || n.x >= size.x || n.y >= size.y || n.z >= size.z)
                    continue;
                const size_t ni = VoxelIndex(size, n.x, n.y, n.z);
                if (assignment[ni] < 0)
                    continue;
                // A finished neighbour belongs to another segment, because one of the same segment
                // would have been filled together with this piece. Its label is already final, so
                // there is no chain of merges to follow later.
                if (piece[ni] >= 0 && neighbourLabel < 0)
                    neighbourLabel = pieceLabel[size_t(piece[ni])];
                if (assignment[ni] == assignment[start] && piece[ni] == -1)
                {
                    // Marked when pushed, not when popped; otherwise a voxel reachable from
                    // several sides would enter the stack and `members` more than once.
                    piece[ni] = -2;
                    stack.push_back(ni);
                }
            }
        }
        int32_t label;
        if (members.size() < minimum && neighbourLabel >= 0)
            label = neighbourLabel;
        else
            label = next++;
        const int32_t id = int32_t(pieceLabel.size());
        pieceLabel.push_back(label);
        for (size_t m : members)
            piece[m] = id;
    }
    // A small piece met before any labelled neighbour kept a label of its own; the labels in use are renumbered
    // densely from 1 (at most 65535 of them).
    std::vector<int32_t> dense(size_t(std::max(next, 1)), 0);
    int32_t used = 0;
    std::vector<uint16_t> labels(count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        if (piece[i] < 0)
            continue;
        // Zero means that the label has no number yet, which works because `used` is raised before
        // it is handed out.
        int32_t& d = dense[size_t(pieceLabel[size_t(piece[i])])];
        if (d == 0)
            d = ++used;
        // The cap keeps a high number from wrapping in 16 bits: 65536 would become 0, the label
        // for voxels outside the mask.
        labels[i] = uint16_t(std::min(d, 65535));
    }
    return labels;
}
} // namespace

// An invalid size or mismatched arrays give an empty vector, whereas an empty mask gives a
// full-length one of zeros, so callers can tell the two apart.
std::vector<uint16_t> ComputeSupervoxels(const SupervoxelVolume& volume, const SupervoxelOptions& options)
{
    const glm::ivec3 size = volume.size;
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return {};
    const size_t count = size_t(size.x) * size_t(size.y) * size_t(size.z);
    if (volume.intensity.size() != count || volume.mask.size() != count)
        return {};
    // The comparison is also false for NaN, so such a component becomes 1 too. The divisions by
    // spacing below rely on positive values.
    const glm::dvec3 spacing(volume.spacing.x > 0.0f ? volume.spacing.x : 1.0f,
                             volume.spacing.y > 0.0f ? volume.spacing.y : 1.0f,
                             volume.spacing.z > 0.0f ? volume.spacing.z : 1.0f);

    // The masked voxels' bounding box and their count set the grid step: one centre per step³ of masked volume.
    size_t masked = 0;
    // Inverted start values, so the first masked voxel sets both corners. They are meaningful only
    // once `masked` is above zero.
    glm::ivec3 low(std::numeric_limits<int>::max()), high(-1);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (volume.mask[VoxelIndex(size, x, y, z)])
                {
                    ++masked;
                    low = glm::min(low, glm::ivec3(x, y, z));
                    high = glm::max(high, glm::ivec3(x, y, z));
                }
    std::vector<uint16_t> none(count, 0);
    if (masked == 0)
        return none;
    // At least one segment, as the count is a divisor below.
    const int32_t wanted = std::max(options.segments, 1);
    const double voxelVolume = spacing.x * spacing.y * spacing.z;
    // The grid step: one cell per segment asked for, counting only the cells that hold masked voxels (a mask
    // that fills its box badly would otherwise seed far more segments than asked for).
    const glm::dvec3 boxLow = glm::dvec3(low) * spacing;
    // The + 1 takes in the whole last voxel: indices 0 to 19 at spacing 1 span 0 to 20, not 0 to
    // 19.
    const glm::dvec3 boxHigh = glm::dvec3(high + 1) * spacing;
    // Edge of a cube holding one segment's share of the volume; 8000 masked voxels of volume 1 and
    // 8 segments give cbrt(1000) = 10.
    double step = std::cbrt(double(masked) * voxelVolume / double(wanted));
    glm::ivec3 cells(1);
    glm::dvec3 pitch(1.0);
    std::vector<uint8_t> occupied;
    for (int attempt = 0; attempt < 32; ++attempt)
    {
        // A box edge of 20 and a step of 10 give 2 cells; the 1e-9 keeps rounding noise just above
        // 2 from making it 3. `pitch` then stretches the cells to fill the box exactly, so it can
        // differ per axis.
        cells = glm::max(glm::ivec3(glm::ceil((boxHigh - boxLow) / step - 1e-9)), glm::ivec3(1));
        pitch = (boxHigh - boxLow) / glm::dvec3(cells);
        occupied.assign(size_t(cells.x) * size_t(cells.y) * size_t(cells.z), 0);
        size_t used = 0;
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x)
                {
                    if (!volume.mask[VoxelIndex(size, x, y, z)])
                        continue;
                    // Voxels are located by their middle. The clamp catches a quotient that
                    // rounding pushes onto the upper border, which would index past the grid.
                    const glm::ivec3 cell = glm::clamp(
                        glm::ivec3(((glm::dvec3(x, y, z) + 0.5) * spacing - boxLow) / pitch), glm::ivec3(0), cells - 1);
                    uint8_t& mark = occupied[VoxelIndex(cells, cell.x, cell.y, cell.z)];
                    used += mark ? 0 : 1;
                    mark = 1;
                }
        // Up to a tenth too many cells is accepted, for instance 110 when 100 are wanted. If no
        // attempt gets there, the last grid is used.
        if (double(used) <= double(wanted) * 1.1)
            break;
        // The cell count falls roughly with the cube of the step, hence the cube root: 800
        // occupied cells for 100 wanted doubles the step.
        step *= std::max(std::cbrt(double(used) / double(wanted)), 1.02);
    }

    // One centre per occupied cell, at the cell's masked voxel nearest to the cell's middle.
    std::vector<Centre> centres;
    for (int k = 0; k < cells.z; ++k)
        for (int j = 0; j < cells.y; ++j)
            for (int i = 0; i < cells.x; ++i)
            {
                if (!occupied[VoxelIndex(cells, i, j, k)])
                    continue;
                const glm::dvec3 point = boxLow + (glm::dvec3(i, j, k) + 0.5) * pitch;
                // The window covers the cell, clipped to the mask's box so that indices stay
                // inside the volume.
                const glm::ivec3 from = glm::max(glm::ivec3(glm::floor((point - 0.5 * pitch) / spacing)), low);
                const glm::ivec3 to = glm::min(glm::ivec3(glm::floor((point + 0.5 * pitch) / spacing)), high);
                double best = std::numeric_limits<double>::max();
                glm::ivec3 chosen(-1);
                for (int z = from.z; z <= to.z; ++z)
                    for (int y = from.y; y <= to.y; ++y)
                        for (int x = from.x; x <= to.x; ++x)
                        {
                            if (!volume.mask[VoxelIndex(size, x, y, z)])
                                continue;
                            const glm::dvec3 d = (glm::dvec3(x, y, z) + 0.5) * spacing - point;
                            const double distance = glm::dot(d, d);
                            if (distance < best)
                            {
                                best = distance;
                                chosen = glm::ivec3(x, y, z);
                            }
                        }
                // Seeding on a real masked voxel gives the centre a valid intensity, even where
                // the middle of the cell lies outside the mask.
                if (chosen.x >= 0)
                    centres.push_back({(glm::dvec3(chosen) + 0.5) * spacing,
                                       double(volume.intensity[VoxelIndex(size, chosen.x, chosen.y, chosen.z)])});
            }

    // Lloyd iterations, each centre searching two steps around itself.
    const double spaceWeight = double(options.compactness) / step;
    std::vector<int32_t> assignment(count, -1);
    std::vector<double> distance(count);
    // Converted to voxels per axis and rounded up, so a step of 10 with spacing (1, 1, 5) reaches
    // (10, 10, 2) voxels.
    const glm::ivec3 reach = glm::ivec3(glm::ceil(glm::dvec3(step) / spacing));
    for (int iteration = 0; iteration < std::max(options.iterations, 1); ++iteration)
    {
        // Distances start afresh because the centres have moved, but assignments stay: a voxel
        // that no window covers this time keeps its earlier centre.
        std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::max());
        for (size_t c = 0; c < centres.size(); ++c)
        {
            const Centre& centre = centres[c];
            const glm::ivec3 at(glm::floor(centre.position / spacing));
            const glm::ivec3 from = glm::max(at - reach, low);
            const glm::ivec3 to = glm::min(at + reach, high);
            for (int z = from.z; z <= to.z; ++z)
                for (int y = from.y; y <= to.y; ++y)
                    for (int x = from.x; x <= to.x; ++x)
                    {
                        const size_t v = VoxelIndex(size, x, y, z);
                        if (!volume.mask[v])
                            continue;
                        const glm::dvec3 d = (glm::dvec3(x, y, z) + 0.5) * spacing - centre.position;
                        const double di = double(volume.intensity[v]) - centre.intensity;
                        // `spaceWeight` is compactness divided by the step, so being one step away
                        // costs as much as an intensity difference equal to the compactness. With
                        // 0.1, both add 0.01.
                        const double value = di * di + spaceWeight * spaceWeight * glm::dot(d, d);
                        // The strict comparison leaves a tie with the lower-numbered centre, which
                        // keeps the result repeatable.
                        if (value < distance[v])
                        {
                            distance[v] = value;
                            assignment[v] = int32_t(c);
                        }
                    }
        }
        std::vector<glm::dvec3> sums(centres.size(), glm::dvec3(0.0));
        std::vector<double> intensities(centres.size(), 0.0);
        std::vector<size_t> members(centres.size(), 0);
        for (int z = low.z; z <= high.z; ++z)
            for (int y = low.y; y <= high.y; ++y)
                for (int x = low.x; x <= high.x; ++x)
                {
                    const size_t v = VoxelIndex(size, x, y, z);
                    const int32_t c = assignment[v];
                    if (c < 0)
                        continue;
                    sums[size_t(c)] += (glm::dvec3(x, y, z) + 0.5) * spacing;
                    intensities[size_t(c)] += volume.intensity[v];
                    ++members[size_t(c)];
                }
        // A centre that lost all its voxels stays where it was, which also avoids dividing by
        // zero.
        for (size_t c = 0; c < centres.size(); ++c)
            if (members[c] > 0)
                centres[c] = {sums[c] / double(members[c]), intensities[c] / double(members[c])};
    }
    // A masked voxel no centre reached (a part of the mask farther than the reach from every centre) belongs to
    // the nearest centre in space.
    for (size_t v = 0; v < count; ++v)
        if (volume.mask[v] && assignment[v] < 0 && !centres.empty())
        {
            const int x = int(v % size_t(size.x));
            const int y = int(v / size_t(size.x) % size_t(size.y));
            const int z = int(v / (size_t(size.x) * size_t(size.y)));
            const glm::dvec3 p = (glm::dvec3(x, y, z) + 0.5) * spacing;
            double best = std::numeric_limits<double>::max();
            for (size_t c = 0; c < centres.size(); ++c)
            {
                // Intensity plays no part here. The centres are those after the last update, not
                // the ones used for the last assignment.
                const glm::dvec3 d = p - centres[c].position;
                if (glm::dot(d, d) < best)
                {
                    best = glm::dot(d, d);
                    assignment[v] = int32_t(c);
                }
            }
        }
    // The minimum is a quarter of the mean: 1000 voxels over 10 centres give 100, so pieces of up
    // to 24 voxels are merged and 25 is kept. The lower bound of 1 covers means below 4.
    const size_t mean = masked / std::max<size_t>(centres.size(), 1);
    return ConnectedSegments(size, assignment, std::max<size_t>(mean / 4, 1));
}
