// Patch landmark grids on mesh surfaces: laying a grid out under the controller, changing its density, moving
// its anchors, interpolating the border (Catmull-Rom between locked points) and the interior (mean-value
// weights of the four borders), and snapping each point onto the mesh along its normal.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Annotations/LandmarkManager/LandmarkManager.h"
#include "Meshes/MeshSet/MeshSet.h"
#include "SceneObjects/ProjectLeaves/AnnotationScene.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Framework/QVAssert.h"

namespace
{

// Turns a sparse set of locked points into a full grid of positions lying on a mesh. A grid has 5
// + 4 * extra points per side, stored row by row. Each point holds interpPos, the computed place,
// and snapPos, its projection onto the mesh, both in object space. Placing fills the grid by
// raycasts, while moving an anchor or changing the density goes through RecalculateGrid, which
// fills the borders, then the interior, and finally snaps the points that are not locked. That
// order matters, because each stage reads positions written by the one before.
constexpr float k_patchSpacing = 0.01f;
constexpr float k_patchCatmullRomAlpha = 0.001f;
constexpr float k_patchEpsilon = 1.1920929e-7f;

// An exact zero vector stands for "no point" here; RecalculateGrid starts its spline neighbours at
// zero and tests them with this before using them.
bool PatchPointMissing(const glm::vec3& p)
{
    return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f;
}

// Marks the sixteen border anchors of a TX x TY grid for extra points (X, Y).
void MarkPatchAnchors(std::vector<LandmarkManager::GridPoint>& grid, int tx, int ty, int extraX, int extraY)
{
    // The step lands on the last column exactly, since tx - 1 = 4 * (extraX + 1). With extraX = 1,
    // tx is 9 and the anchors are 0, 2, 4, 6 and 8. Five per side with shared corners make
    // sixteen.
    for (int x = 0; x < tx; x += extraX + 1)
    {
        grid[size_t(x)].isAnchor = true;
        grid[size_t(x + (ty - 1) * tx)].isAnchor = true;
    }
    for (int y = 0; y < ty; y += extraY + 1)
    {
        grid[size_t(y * tx)].isAnchor = true;
        grid[size_t(tx - 1 + y * tx)].isAnchor = true;
    }
}

// The density a stored grid was laid out for, read from its first anchor after index 0; nothing when the grid
// does not have the size that density gives.
std::optional<glm::ivec2> PatchGridDensity(const std::vector<LandmarkManager::GridPoint>& grid)
{
    // Index 0 is an anchor in any density, so the search starts at 1. The next anchor on the top
    // row sits at extraX + 1: in a grid of 45 points with its next anchor at 2, extraX is 1, tx is
    // 9, ty is 5 and extraY is 0.
    size_t first = 1;
    while (first < grid.size() && !grid[first].isAnchor)
        ++first;
    if (first >= grid.size())
        return std::nullopt;
    const long extraX = long(first) - 1;
    if (extraX < 0 || extraX > LandmarkManager::k_maxExtraPoints)
        return std::nullopt;
    const size_t tx = size_t(5 + 4 * extraX);
    // The division drops a remainder, so the product is compared with the real size below; 47
    // points at tx = 9 would also give ty = 5 but fail that test.
    const size_t ty = grid.size() / tx;
    if (ty < 5 || (ty - 5) % 4 != 0 || tx * ty != grid.size())
        return std::nullopt;
    const long extraY = long(ty - 5) / 4;
    if (extraY > LandmarkManager::k_maxExtraPoints)
        return std::nullopt;
    return glm::ivec2(int(extraX), int(extraY));
}

} // namespace

// [SECTION] Weights and normals

glm::vec4 MeanValueCoordinates(const glm::vec2& q0, const glm::vec2& q1, const glm::vec2& q2, const glm::vec2& q3,
                               const glm::vec2& x)
{
    const glm::vec2 q[4] = {q0, q1, q2, q3};
    glm::vec2 s[4];
    float r[4];
    for (int i = 0; i < 4; ++i)
    {
        s[i] = q[i] - x;
        r[i] = glm::length(s[i]);
    }
    for (int i = 0; i < 4; ++i)
        if (r[i] < k_patchEpsilon)
        {
            glm::vec4 w(0.0f);
            w[i] = 1.0f;
            return w;
        }
    float a[4], d[4], rr[4];
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) % 4;
        a[i] = s[i].x * s[j].y - s[j].x * s[i].y;
        d[i] = glm::dot(s[i], s[j]);
        rr[i] = r[i] * r[j];
    }
    for (int i = 0; i < 4; ++i)
    {
        const int j = (i + 1) % 4;
        // No area between the two directions and a dot product that is not positive put x on the
        // edge between i and j. The weights become linear: at distances 1 and 3 from i and j, i
        // gets 0.75 and j gets 0.25.
        if (std::fabs(a[i]) < rr[i] * 1e-12f && d[i] <= 0.0f)
        {
            glm::vec4 w(0.0f);
            w[i] = r[j] / (r[i] + r[j]);
            w[j] = r[i] / (r[i] + r[j]);
            return w;
        }
    }
    float t[4];
    // This is the tangent of half the angle between neighbouring corners seen from x. The absolute
    // value makes the result the same for either winding, and a zero area gives 0 instead of a
    // division by zero.
    for (int i = 0; i < 4; ++i)
        t[i] = a[i] != 0.0f ? std::fabs((rr[i] - d[i]) / a[i]) : 0.0f;
    glm::vec4 w((t[3] + t[0]) / r[0], (t[0] + t[1]) / r[1], (t[1] + t[2]) / r[2], (t[2] + t[3]) / r[3]);
    const float sum = w.x + w.y + w.z + w.w;
    return sum != 0.0f ? w / sum : w;
}

// Averages the normals of the up to four grid cells around a point, built from interpPos and not
// snapPos. The average is not normalised again, so on a bent grid it is shorter than 1. An index
// outside the grid gives the zero vector.
glm::vec3 LandmarkManager::PatchLandmark::GetNormalVector(int index) const
{
    const int tx = TotalX();
    const int count = int(grid.size());
    if (index < 0 || index >= count)
        return glm::vec3(0.0f);
    const glm::vec3 p = grid[size_t(index)].interpPos;
    auto rel = [&](int n) { return grid[size_t(n)].interpPos - p; };
    std::vector<glm::vec3> rows, columns;
    // The column test stops the right neighbour from wrapping into the next row: with tx = 5,
    // index 4 is followed by index 5, which starts row 1.
    if (index + 1 < count && index % tx != tx - 1)
        rows.push_back(rel(index + 1));
    if (index - 1 >= 0 && index % tx != 0)
        rows.push_back(rel(index - 1));
    if (index + tx < count)
        columns.push_back(rel(index + tx));
    if (index - tx >= 0)
        columns.push_back(rel(index - tx));
    if (rows.empty() || columns.empty())
        return glm::vec3(0.0f);
    // Cell normals can come out with opposite signs depending on the order of the cross product.
    // Turning those more than 90 degrees away from the first keeps them from cancelling in the
    // average. The clamp is needed because rounding can push the dot product past 1, where acos
    // returns NaN.
    auto flipped = [](const glm::vec3& n, const glm::vec3& first) {
        const float angle = std::acos(std::clamp(glm::dot(n, first), -1.0f, 1.0f));
        return angle > float(M_PI) / 2.0f ? -n : n;
    };
    // A corner has one cell and nothing to align with, so the sign of its normal differs from
    // corner to corner. SnapPointToSurface casts both ways and copes with either sign.
    if (rows.size() == 1 && columns.size() == 1)
        return glm::normalize(glm::cross(rows[0], columns[0]));
    if (rows.size() == 1)
    {
        const glm::vec3 n1 = glm::normalize(glm::cross(columns[0], rows[0]));
        const glm::vec3 n2 = flipped(glm::normalize(glm::cross(rows[0], columns[1])), n1);
        return (n1 + n2) / 2.0f;
    }
    if (columns.size() == 1)
    {
        const glm::vec3 n1 = glm::normalize(glm::cross(rows[0], columns[0]));
        const glm::vec3 n2 = flipped(glm::normalize(glm::cross(columns[0], rows[1])), n1);
        return (n1 + n2) / 2.0f;
    }
    const glm::vec3 n1 = glm::normalize(glm::cross(columns[0], rows[0]));
    const glm::vec3 n2 = flipped(glm::normalize(glm::cross(rows[0], columns[1])), n1);
    const glm::vec3 n3 = flipped(glm::normalize(glm::cross(columns[1], rows[1])), n1);
    const glm::vec3 n4 = flipped(glm::normalize(glm::cross(rows[1], columns[0])), n1);
    return (n1 + n2 + n3 + n4) / 4.0f;
}

// [SECTION] Placing and density

IAnnotatedProject* LandmarkManager::GetManagerVoxelProject() const
{
    return AnnotatedVoxels(GetManagerProject());
}

void LandmarkManager::PlacePatch(const PatchLandmarkPtr& patch, const glm::vec3& position, const glm::mat4& pose)
{
    IAnnotatedProject* project = GetManagerVoxelProject();
    const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!patch || !meshes || !transformation)
        return;
    // The patch is projected along the negative z axis of the pose; its x and y axes span the
    // grid.
    const glm::vec3 d = -glm::vec3(pose[2]);
    float depth = 0.0f;
    std::shared_ptr<SurfaceMesh> mesh;
    if (!meshes->GetNearestSurfacePoint(position, d, depth, mesh))
        return;
    // The mesh has to be set before the density call, which returns without laying out a grid
    // while the patch has no target mesh.
    patch->targetMesh = mesh;
    patch->targetMeshName = mesh->GetName();
    SetGridExtraPoints(patch, patch->extraPointsX, patch->extraPointsY);
    const glm::mat4 toMesh = glm::inverse(meshes->GetMeshWorldTransform(*mesh));
    const int tx = patch->TotalX();
    const int ty = patch->TotalY();
    for (int y = 0; y < ty; ++y)
        for (int x = 0; x < tx; ++x)
        {
            // Sides have an odd number of points, so the middle one falls exactly on position.
            // With tx = 5 the offsets run from -0.02 to 0.02; a denser grid keeps the spacing and
            // covers more surface.
            const glm::vec3 g = position + (float(y - ty / 2) * k_patchSpacing) * glm::vec3(pose[1]) +
                                (float(x - tx / 2) * k_patchSpacing) * glm::vec3(pose[0]);
            // The grid is laid out in world space but the ray is cast in mesh space. The w of 0
            // keeps the translation out of the direction.
            const float k =
                mesh->RaycastDistance(glm::vec3(toMesh * glm::vec4(g, 1.0f)), glm::vec3(toMesh * glm::vec4(d, 0.0f)));
            // A ray that misses the mesh falls back to the depth found for the centre, so points
            // past the rim stay level with the rest of the patch.
            const glm::vec3 hit = g + (k != SurfaceMesh::k_noHit ? k : depth) * d;
            GridPoint& point = patch->grid[size_t(patch->XY(x, y))];
            point.snapPos = point.interpPos = transformation->TransformPositionToObjectSpace(hit);
        }
    SavePatchToDB(patch);
}

// Stores the clamped density and carries locked points over to a grid of that size. Returns true
// when an existing grid was replaced or cleared, and false when there was nothing to convert,
// including the first layout, whose positions the caller must fill in.
bool LandmarkManager::SetGridExtraPoints(const PatchLandmarkPtr& patch, int32_t extraX, int32_t extraY)
{
    if (!patch)
        return false;
    // Densities beyond the cap would ask for grids no one can draw or edit.
    extraX = std::clamp(extraX, 0, k_maxExtraPoints);
    extraY = std::clamp(extraY, 0, k_maxExtraPoints);
    patch->extraPointsX = extraX;
    patch->extraPointsY = extraY;
    if (!patch->targetMesh)
        return false;
    const int tx = 5 + 4 * extraX;
    const int ty = 5 + 4 * extraY;
    std::vector<GridPoint> fresh(size_t(tx) * size_t(ty));
    MarkPatchAnchors(fresh, tx, ty, extraX, extraY);
    if (patch->grid.empty())
    {
        // The four corners start locked so that every border has a fixed point at both ends to
        // interpolate between; in a 5 x 5 grid they are 0, 4, 20 and 24.
        for (size_t corner : {size_t(0), size_t(tx - 1), size_t(tx) * size_t(ty - 1), size_t(tx) * size_t(ty) - 1})
            fresh[corner].isLocked = true;
        patch->grid = std::move(fresh);
        return false;
    }
    // The old density must come from the grid itself, since the patch's own fields were
    // overwritten above.
    const std::optional<glm::ivec2> old = PatchGridDensity(patch->grid);
    if (!old)
    {
        // A grid whose size fits no density cannot be mapped: the patch goes back to unplaced.
        Print(1, "The grid of the patch \"%s\" does not fit its density; the patch is cleared\n",
              patch->label.c_str());
        patch->grid.clear();
        patch->targetMesh.reset();
        patch->targetMeshName.clear();
        return true;
    }
    if (old->x == extraX && old->y == extraY)
        return false;
    const size_t oldTx = size_t(5 + 4 * old->x);
    for (size_t j = 0; j < patch->grid.size(); ++j)
    {
        const GridPoint& point = patch->grid[j];
        if (!point.isLocked)
            continue;
        const size_t c = j % oldTx;
        const size_t r = j / oldTx;
        // Anchors keep their rank along the side. Going from 0 to 1 extra points, column 4 of 5
        // becomes 2 * 4 / 1 = 8, the last of 9. Multiplying before dividing keeps the integer
        // result exact for anchors.
        const size_t column = size_t(extraX + 1) * c / size_t(old->x + 1);
        const size_t row = size_t(extraY + 1) * r / size_t(old->y + 1);
        GridPoint& target = fresh[column + row * size_t(tx)];
        target.isLocked = true;
        target.interpPos = point.interpPos;
        target.snapPos = point.snapPos;
    }
    patch->grid = std::move(fresh);
    RecalculateGrid(patch);
    return true;
}

// [SECTION] Editing and recalculation

void LandmarkManager::MoveAnchorPoint(const PatchLandmarkPtr& patch, const glm::vec3& position)
{
    if (!patch)
        return;
    const int a = patch->activeAnchor;
    if (a >= 0 && a < patch->TotalX() * patch->TotalY() && size_t(a) < patch->grid.size())
    {
        patch->grid[size_t(a)].interpPos = position;
        patch->grid[size_t(a)].isLocked = true;
        // The moved anchor is snapped here because RecalculateGrid leaves locked points alone. Its
        // normal therefore comes from the neighbours as they stood before the recalculation.
        SnapPointToSurface(patch, a);
    }
    RecalculateGrid(patch);
}

void LandmarkManager::RecalculateGrid(const PatchLandmarkPtr& patch)
{
    if (!patch)
        return;
    const int tx = patch->TotalX();
    const int ty = patch->TotalY();
    std::vector<GridPoint>& grid = patch->grid;
    if (grid.size() != size_t(tx) * size_t(ty))
        return;

    // Borders: top, bottom, left, right, each walked from its start.
    std::vector<std::vector<size_t>> borders(4);
    for (int x = 0; x < tx; ++x)
    {
        borders[0].push_back(size_t(x));
        borders[1].push_back(size_t(x + (ty - 1) * tx));
    }
    for (int y = 0; y < ty; ++y)
    {
        borders[2].push_back(size_t(y * tx));
        borders[3].push_back(size_t(tx - 1 + y * tx));
    }
    for (const std::vector<size_t>& border : borders)
    {
        const size_t length = border.size();
        glm::vec3 p0(0.0f), p1(0.0f);
        std::vector<bool> done(length, false);
        for (size_t k = 0; k < length; ++k)
        {
            if (done[k])
                continue;
            GridPoint& point = grid[border[k]];
            if (point.isLocked)
            {
                // p1 is the latest locked point and p0 the one before it. After the first locked
                // point p0 is still missing, which the spline start below makes up for.
                if (!PatchPointMissing(p1))
                    p0 = p1;
                p1 = point.interpPos;
                done[k] = true;
                continue;
            }
            size_t next = k;
            while (next < length && !grid[border[next]].isLocked)
                ++next;
            // m counts the free points in this gap. On a side of 5 with locked ends, k = 1 and
            // next = 4 give m = 3, and the points take the parameters 1/4, 2/4 and 3/4.
            const size_t m = next - k;
            const glm::vec3 p2 = next < length ? grid[border[next]].interpPos : glm::vec3(0.0f);
            size_t after = next < length ? next + 1 : length;
            while (after < length && !grid[border[after]].isLocked)
                ++after;
            glm::vec3 p3 = after < length ? grid[border[after]].interpPos : glm::vec3(0.0f);
            // Without a second locked point ahead, the spline gets a mirrored one: p1 = 1 and p2 =
            // 3 give p3 = 5. The start is mirrored the same way, to -1.
            if (after >= length || PatchPointMissing(p3))
                p3 = p2 + (p2 - p1);
            const glm::vec3 start = PatchPointMissing(p0) ? p1 - (p2 - p1) : p0;
            for (size_t q = 1; q <= m; ++q)
            {
                grid[border[k + q - 1]].interpPos =
                    CatmullRomPoint(start, p1, p2, p3, float(q) / float(m + 1), k_patchCatmullRomAlpha);
                done[k + q - 1] = true;
            }
        }
    }

    // Interior: the four borders blended by mean-value weights.
    for (int x = 1; x <= tx - 2; ++x)
        for (int y = 1; y <= ty - 2; ++y)
        {
            const float u = float(x) / float(tx - 1);
            const float v = float(y) / float(ty - 1);
            // The four points are the feet of (u, v) on the top, left, bottom and right sides, and
            // the weights below must follow that order. At the centre each weighs 0.25; at u =
            // 0.25, v = 0.5 the left side weighs about 0.43 and the right about 0.14.
            const glm::vec4 w = MeanValueCoordinates({u, 0.0f}, {0.0f, v}, {u, 1.0f}, {1.0f, v}, {u, v});
            grid[size_t(patch->XY(x, y))].interpPos =
                w[0] * grid[size_t(patch->XY(x, 0))].interpPos + w[1] * grid[size_t(patch->XY(0, y))].interpPos +
                w[2] * grid[size_t(patch->XY(x, ty - 1))].interpPos + w[3] * grid[size_t(patch->XY(tx - 1, y))].interpPos;
        }

    // Snapping waits until all interpolated positions are final, because each normal is taken from
    // the neighbours' interpPos.
    for (size_t i = 0; i < grid.size(); ++i)
        if (!grid[i].isLocked)
            SnapPointToSurface(patch, int32_t(i));
}

void LandmarkManager::SnapPointToSurface(const PatchLandmarkPtr& patch, int32_t index)
{
    if (!patch || index < 0 || size_t(index) >= patch->grid.size())
        return;
    GridPoint& point = patch->grid[size_t(index)];
    IAnnotatedProject* project = GetManagerVoxelProject();
    const std::shared_ptr<MeshSet> meshes = project ? project->GetMeshSetPtr() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    // With no surface to cast against, the interpolated position stands in, so snapPos always
    // holds a usable value.
    if (!patch->targetMesh || !meshes || !transformation)
    {
        point.snapPos = point.interpPos;
        return;
    }
    const glm::vec3 n = patch->GetNormalVector(index);
    const glm::mat4 m = meshes->GetMeshWorldTransform(*patch->targetMesh);
    const glm::mat4 t = transformation->GetCorrectedTransform();
    // Grid positions are in object space: t takes them to world space and the inverse of m into
    // the mesh's own space. The matrix back undoes both steps for the hit.
    const glm::mat4 toMesh = glm::inverse(m) * t;
    const glm::mat4 back = glm::inverse(t) * m;
    const glm::vec3 o = glm::vec3(toMesh * glm::vec4(point.interpPos, 1.0f));
    const glm::vec3 e = glm::vec3(toMesh * glm::vec4(n, 0.0f));
    const float f = patch->targetMesh->RaycastDistance(o, e);
    const float b = patch->targetMesh->RaycastDistance(o, -e);
    // The nearer of the hits ahead and behind wins. This relies on k_noHit comparing greater than
    // real distances, so that a miss ahead loses to a hit behind; two misses leave the point where
    // it was interpolated.
    if (f < b)
        point.snapPos = glm::vec3(back * glm::vec4(o + f * e, 1.0f));
    else if (b != SurfaceMesh::k_noHit)
        point.snapPos = glm::vec3(back * glm::vec4(o - b * e, 1.0f));
    else
        point.snapPos = point.interpPos;
}
