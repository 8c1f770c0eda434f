/*
 * Answers ray, sphere and box queries by walking a binary tree of bounding boxes down to small
 * groups of triangles. Build checks and takes over the lists, then BuildNode recursively reorders
 * m_order so that each leaf owns a contiguous run of it; the vertex and index lists keep their
 * order. The two children of an inner node sit next to each other in m_nodes, so storing the first
 * is enough. Queries keep their walk in a local stack and read the shared arrays without changing
 * them, but Build replaces those arrays and must not overlap a query.
 */
#include "Render/Scene/QVCollisionMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Framework/QVAssert.h"

namespace QV
{
namespace
{
// A range of more than four triangles is split in half, so 5 become 2 and 3, and leaves below the
// root hold at least two.
constexpr uint32_t k_leafSize = 4;

// The edge-function tie-break: of a directed edge and its reverse exactly one passes.
bool OwnsEdge(double dx, double dy) { return dy > 0.0 || (dy == 0.0 && dx < 0.0); }

// Works relative to the box centre; `half` must not be negative. Mere contact counts as overlap,
// since an axis separates only by a strict gap.
bool BoxOverlapsTriangle(const glm::vec3& centre, const glm::vec3& half, const glm::vec3& a, const glm::vec3& b,
                         const glm::vec3& c)
{
    // Separating axes: the box's, the triangle's normal, and the nine edge cross products.
    const glm::vec3 v[3] = {a - centre, b - centre, c - centre};
    const glm::vec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    auto separated = [&](const glm::vec3& axis)
    {
        const float p0 = glm::dot(v[0], axis), p1 = glm::dot(v[1], axis), p2 = glm::dot(v[2], axis);
        // The box's reach along the axis. The axis need not be a unit vector, because both sides
        // scale with its length: for axis (0, 0, 2) and half.z 1 the reach is 2, and a triangle at
        // z = 1.5 projects to 3, so it is separated.
        const float r = half.x * std::abs(axis.x) + half.y * std::abs(axis.y) + half.z * std::abs(axis.z);
        return std::min({p0, p1, p2}) > r || std::max({p0, p1, p2}) < -r;
    };
    for (int i = 0; i < 3; ++i)
    {
        glm::vec3 axis(0.0f);
        axis[i] = 1.0f;
        if (separated(axis))
            return false;
        for (int j = 0; j < 3; ++j)
        {
            glm::vec3 boxAxis(0.0f);
            boxAxis[j] = 1.0f;
            const glm::vec3 cross = glm::cross(e[i], boxAxis);
            // An edge parallel to the box axis gives a zero cross product, which is no direction
            // to test.
            if (glm::dot(cross, cross) > 0.0f && separated(cross))
                return false;
        }
    }
    const glm::vec3 normal = glm::cross(e[0], e[1]);
    return !(glm::dot(normal, normal) > 0.0f && separated(normal));
}

// The closest point of triangle abc to p.
glm::vec3 ClosestOnTriangle(const glm::vec3& p, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c)
{
    // Finds which feature of the triangle p is nearest to, testing corners and edges before the
    // interior. For a (0,0,0), b (4,0,0), c (0,4,0) and p (1,-1,0), d1 = 4 and d3 = -12, vc is
    // negative, and edge ab returns a + ab * 4/16 = (1,0,0).
    const glm::vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return a;
    const glm::vec3 bp = p - b;
    const float d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
        return b;
    // vc, and below it vb and va, are proportional to the weights of c, b and a. A value at or
    // below zero puts p on or beyond the edge opposite that corner.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return a + ab * (d1 / (d1 - d3));
    const glm::vec3 cp = p - c;
    const float d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // All three weights are positive here, so dividing by their sum gives the projection of p onto
    // the triangle's plane.
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}
}  // namespace

// A ray prepared for the watertight test: the axes permuted so that z is the largest direction component,
// and the shear that makes the direction (0, 0, 1).
struct CollisionMesh::Ray
{
    // The triangle test works in double; the box test uses the float copies `inverse` and
    // `originF`.
    glm::dvec3 origin;
    int kx, ky, kz;
    double sx, sy, sz;
    glm::vec3 inverse;
    glm::vec3 originF;

    Ray(const glm::vec3& o, const glm::vec3& d)
    {
        origin = o;
        originF = o;
        const glm::vec3 a = glm::abs(d);
        // Dividing by the largest component keeps sx and sy within -1 to 1. On a tie the later
        // axis wins, so (1, 1, 0) takes y. A zero direction would divide by zero, which
        // RaycastFace rules out beforehand.
        kz = a.x > a.y ? (a.x > a.z ? 0 : 2) : (a.y > a.z ? 1 : 2);
        kx = (kz + 1) % 3;
        ky = (kx + 1) % 3;
        // Swapping the other two axes keeps the projected winding the same for both signs of the
        // main direction.
        if (d[kz] < 0.0f)
            std::swap(kx, ky);
        sx = static_cast<double>(d[kx]) / d[kz];
        sy = static_cast<double>(d[ky]) / d[kz];
        sz = 1.0 / d[kz];
        for (int i = 0; i < 3; ++i)
            inverse[i] = d[i] != 0.0f ? 1.0f / d[i] : std::numeric_limits<float>::infinity();
    }

    // The hit distance (in units of the direction's length) or a negative value for a miss.
    double Hit(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) const
    {
        // The projection of a vertex depends on the ray and that vertex alone, so triangles
        // sharing an edge work from the same numbers. This is what closes the cracks between them.
        // Example: origin (1,1,0), direction (0,0,1) and triangle (0,0,5), (4,0,5), (0,4,5) give
        // u, v, w = -8, -4, -4, flipped to 8, 4, 4 with det 16, and the distance is 80/16 = 5.
        const glm::dvec3 A = glm::dvec3(a) - origin, B = glm::dvec3(b) - origin, C = glm::dvec3(c) - origin;
        const double ax = A[kx] - sx * A[kz], ay = A[ky] - sy * A[kz];
        const double bx = B[kx] - sx * B[kz], by = B[ky] - sy * B[kz];
        const double cx = C[kx] - sx * C[kz], cy = C[ky] - sy * C[kz];
        // Edge functions: U is the weight of a (edge b -> c), V of b (edge c -> a), W of c (edge a -> b).
        double u = cx * by - cy * bx;
        double v = ax * cy - ay * cx;
        double w = bx * ay - by * ax;
        double det = u + v + w;
        // The triangle is degenerate or seen exactly edge-on, so it has no area to cross and
        // counts as a miss.
        if (det == 0.0)
            return -1.0;
        // Orient so that det > 0; the edges are then walked in the flipped direction.
        const bool flipped = det < 0.0;
        if (flipped)
        {
            u = -u;
            v = -v;
            w = -w;
            det = -det;
        }
        if (u < 0.0 || v < 0.0 || w < 0.0)
            return -1.0;
        // On an edge: only the triangle that owns it counts the ray.
        auto owns = [flipped](double px, double py, double qx, double qy)
        { return flipped ? OwnsEdge(px - qx, py - qy) : OwnsEdge(qx - px, qy - py); };
        // A ray through a corner makes two of the three values zero, and the triangle must then
        // own both edges.
        if (u == 0.0 && !owns(bx, by, cx, cy))
            return -1.0;
        if (v == 0.0 && !owns(cx, cy, ax, ay))
            return -1.0;
        if (w == 0.0 && !owns(ax, ay, bx, by))
            return -1.0;
        // The flip negated numerator and denominator alike.
        return sz * (u * A[kz] + v * B[kz] + w * C[kz]) / det;
    }

    bool HitsBox(const glm::vec3& min, const glm::vec3& max, float limit) const
    {
        // Starting at 0 drops boxes that lie entirely behind the origin; starting at `limit` drops
        // those beyond the search range.
        float tNear = 0.0f, tFar = limit;
        for (int i = 0; i < 3; ++i)
        {
            // With no movement along this axis the origin must already lie between the two faces.
            // The general formula would give 0 times infinity, a NaN, for an origin exactly on a
            // face.
            if (std::isinf(inverse[i]))
            {
                if (originF[i] < min[i] || originF[i] > max[i])
                    return false;
                continue;
            }
            float t0 = (min[i] - originF[i]) * inverse[i];
            float t1 = (max[i] - originF[i]) * inverse[i];
            // A negative direction component meets the max face first.
            if (t0 > t1)
                std::swap(t0, t1);
            tNear = std::max(tNear, t0);
            // Widened so that a box the ray only grazes is never lost to rounding.
            tFar = std::min(tFar, t1 * (1.0f + 4.0f * std::numeric_limits<float>::epsilon()));
            if (tNear > tFar)
                return false;
        }
        return true;
    }
};

// `triangle` is a triangle number, as stored in m_order, not a position in that list. Nothing is
// range-checked here: Build has already refused indices past the vertices.
glm::vec3 CollisionMesh::Vertex(uint32_t triangle, int corner) const
{
    const size_t at = static_cast<size_t>(m_indices[triangle * 3 + static_cast<uint32_t>(corner)]) * 3;
    return glm::vec3(m_vertices[at], m_vertices[at + 1], m_vertices[at + 2]);
}

bool CollisionMesh::Build(std::vector<float> vertices, std::vector<uint32_t> indices)
{
    // Emptied before the checks, so a refused mesh leaves no trace of the previous one.
    m_vertices.clear();
    m_indices.clear();
    m_order.clear();
    m_nodes.clear();
    if (vertices.size() % 3 != 0 || indices.size() % 3 != 0)
    {
        Print(2, "Collision mesh: %zu vertex floats and %zu indices are not whole vertices and triangles",
              vertices.size(), indices.size());
        return false;
    }
    const size_t vertexCount = vertices.size() / 3;
    for (const uint32_t index : indices)
    {
        // Nine floats make three vertices, so index 3 is the first to be refused.
        if (index >= vertexCount)
        {
            Print(2, "Collision mesh: index %u past the %zu vertices; mesh refused", index, vertexCount);
            return false;
        }
    }
    m_vertices = std::move(vertices);
    m_indices = std::move(indices);
    const uint32_t count = static_cast<uint32_t>(m_indices.size() / 3);
    // An empty mesh is valid and gets no nodes. The ray and sphere queries then report no contact,
    // and IsOutsideBox returns true.
    if (count == 0)
        return true;
    m_order.resize(count);
    std::vector<glm::vec3> centres(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        m_order[i] = i;
        // Indexed by triangle number, so the centres stay valid while BuildNode permutes m_order.
        centres[i] = (Vertex(i, 0) + Vertex(i, 1) + Vertex(i, 2)) / 3.0f;
    }
    // An estimate, not a bound: 10 triangles reserve 6 nodes but need 7. The vector may therefore
    // move while the tree is built, which is why BuildNode addresses nodes by index and holds no
    // reference across a push.
    m_nodes.reserve(2 * count / k_leafSize + 1);
    m_nodes.push_back({});
    BuildNode(0, 0, count, centres);
    return true;
}

// Fills the already allocated `node` for the m_order range starting at `first`, then splits that
// range between two new children. The range must not be empty.
void CollisionMesh::BuildNode(uint32_t node, uint32_t first, uint32_t count, std::vector<glm::vec3>& centres)
{
    // Starts inverted, so the first vertex sets both bounds.
    glm::vec3 min(std::numeric_limits<float>::max()), max(-std::numeric_limits<float>::max());
    glm::vec3 centreMin = min, centreMax = max;
    for (uint32_t i = first; i < first + count; ++i)
    {
        for (int corner = 0; corner < 3; ++corner)
        {
            const glm::vec3 v = Vertex(m_order[i], corner);
            min = glm::min(min, v);
            max = glm::max(max, v);
        }
        centreMin = glm::min(centreMin, centres[m_order[i]]);
        centreMax = glm::max(centreMax, centres[m_order[i]]);
    }
    // Padded: the box only culls, and a ray along a face must not be lost to rounding.
    const glm::vec3 pad = (max - min) * 1e-5f + glm::vec3(1e-7f) + glm::abs(max) * 1e-6f + glm::abs(min) * 1e-6f;
    // A flat mesh has no extent along one axis; the constant and magnitude terms of the padding
    // still give its box some thickness.
    m_nodes[node].min = min - pad;
    m_nodes[node].max = max + pad;
    if (count <= k_leafSize)
    {
        m_nodes[node].first = first;
        m_nodes[node].count = count;
        return;
    }
    const glm::vec3 extent = centreMax - centreMin;
    // Splits along the axis on which the centres, not the vertices, spread furthest, so one long
    // triangle does not decide it.
    const int axis = extent.x > extent.y ? (extent.x > extent.z ? 0 : 2) : (extent.y > extent.z ? 1 : 2);
    const uint32_t half = count / 2;
    // Splits by count at the median without a full sort: 10 triangles become 5 and 5, then 2 and 3
    // each. Both halves shrink even when all centres coincide, so the recursion ends.
    std::nth_element(m_order.begin() + first, m_order.begin() + first + half, m_order.begin() + first + count,
                     [&](uint32_t a, uint32_t b) { return centres[a][axis] < centres[b][axis]; });
    // Both children are added before either is built, because the recursion appends its own nodes
    // and would otherwise break the adjacent pair.
    const uint32_t children = static_cast<uint32_t>(m_nodes.size());
    m_nodes.push_back({});
    m_nodes.push_back({});
    m_nodes[node].first = children;
    m_nodes[node].count = 0;
    BuildNode(children, first, half, centres);
    BuildNode(children + 1, first + half, count - half, centres);
}

// Calls `visit` with the number of each triangle in every leaf whose box the ray meets. `limit` is
// read afresh for each box, so a visitor may lower it to prune the rest; RaycastFace leaves it
// alone because it has to count all crossings.
template <typename Visit>
void CollisionMesh::Traverse(const Ray& ray, float& limit, Visit&& visit) const
{
    if (m_nodes.empty())
        return;
    // An inner node takes one entry off and puts two on, so the stack grows by at most one per
    // level, and halving a 32-bit count gives only about 30 levels.
    uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& node = m_nodes[stack[--top]];
        if (!ray.HitsBox(node.min, node.max, limit))
            continue;
        if (node.count > 0)
        {
            for (uint32_t i = node.first; i < node.first + node.count; ++i)
                visit(m_order[i]);
            continue;
        }
        if (top + 2 > 128)
            continue;  // deeper than any tree of 2^64 triangles
        // Pushed in reverse so that the first child is visited first.
        stack[top++] = node.first + 1;
        stack[top++] = node.first;
    }
}

bool CollisionMesh::Raycast(const glm::vec3& origin, const glm::vec3& direction, float& distance) const
{
    int count = 0;
    return RaycastFace(origin, direction, distance, count);
}

bool CollisionMesh::RaycastFace(const glm::vec3& origin, const glm::vec3& direction, float& distance,
                                int& count) const
{
    count = 0;
    // Returns with the count at 0 and `distance` unchanged.
    if (direction == glm::vec3(0.0f) || m_nodes.empty())
        return false;
    const Ray ray(origin, direction);
    float limit = k_maxDistance;
    // `distance` is also an input: 5 limits the search to 5, while 0 or a negative value searches
    // to k_maxDistance. Both ways it is measured in direction lengths, so direction (0, 0, 2)
    // reaches z = 6 at distance 3.
    if (distance > 0.0f && distance < limit)
        limit = distance;
    const float range = limit;
    double nearest = -1.0;
    Traverse(ray, limit,
             [&](uint32_t triangle)
             {
                 const double t = ray.Hit(Vertex(triangle, 0), Vertex(triangle, 1), Vertex(triangle, 2));
                 // Drops misses and triangles behind the origin alike; a hit at distance 0 counts.
                 // No triangle is counted twice, since each belongs to one leaf.
                 if (t < 0.0 || t > range)
                     return;
                 ++count;
                 if (nearest < 0.0 || t < nearest)
                     nearest = t;
             });
    if (nearest < 0.0)
        return false;
    distance = static_cast<float>(nearest);
    return true;
}

bool CollisionMesh::TouchesSphere(const glm::vec3& centre, float radius) const
{
    // A negative radius has to be refused here, because squaring it would lose the sign. Radius 0
    // asks whether the point lies on a triangle.
    if (m_nodes.empty() || radius < 0.0f)
        return false;
    const float r2 = radius * radius;
    uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& node = m_nodes[stack[--top]];
        // Clamping gives the box point nearest the centre, or the centre itself when it is inside.
        // A centre at x = 5 and a box ending at x = 1 are 4 apart, so radius 3 skips it (16 > 9).
        const glm::vec3 nearestInBox = glm::clamp(centre, node.min, node.max);
        const glm::vec3 d = nearestInBox - centre;
        if (glm::dot(d, d) > r2)
            continue;
        if (node.count > 0)
        {
            for (uint32_t i = node.first; i < node.first + node.count; ++i)
            {
                const uint32_t t = m_order[i];
                const glm::vec3 e = ClosestOnTriangle(centre, Vertex(t, 0), Vertex(t, 1), Vertex(t, 2)) - centre;
                if (glm::dot(e, e) <= r2)
                    return true;
            }
            continue;
        }
        stack[top++] = node.first + 1;
        stack[top++] = node.first;
    }
    // Only the surface is tested: a sphere floating inside a closed mesh without reaching a
    // triangle gives false.
    return false;
}

bool CollisionMesh::IsOutsideBox(const glm::vec3& cornerA, const glm::vec3& cornerB) const
{
    // Sorting the corners per component also keeps `half` from going negative.
    const glm::vec3 min = glm::min(cornerA, cornerB), max = glm::max(cornerA, cornerB);
    if (m_nodes.empty())
        return true;
    const glm::vec3 centre = (min + max) * 0.5f, half = (max - min) * 0.5f;
    uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0)
    {
        const Node& node = m_nodes[stack[--top]];
        // Strict comparisons, so boxes that merely touch still go on to the exact triangle test.
        if (glm::any(glm::lessThan(node.max, min)) || glm::any(glm::greaterThan(node.min, max)))
            continue;
        if (node.count > 0)
        {
            for (uint32_t i = node.first; i < node.first + node.count; ++i)
            {
                const uint32_t t = m_order[i];
                if (BoxOverlapsTriangle(centre, half, Vertex(t, 0), Vertex(t, 1), Vertex(t, 2)))
                    return false;
            }
            continue;
        }
        stack[top++] = node.first + 1;
        stack[top++] = node.first;
    }
    return true;
}
}  // namespace QV
