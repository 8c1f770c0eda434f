/*
 * Works on private copies of a mesh: the constructor fills the vertex and triangle arrays,
 * Simplify collapses edges in place, and WriteBack copies the result out. UpdateMesh builds the
 * quadrics, normals and border flags once, then every fifth round drops deleted triangles and
 * rebuilds the reference array, in which each vertex owns a run of (triangle, corner) entries.
 * Between rebuilds, deletions are only marked and new reference runs are appended, so array
 * positions stay stable during a round. CompactMesh finally removes what was marked and renumbers
 * the vertices.
 */
#include "Volumes/MeshSimplifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Volumes/MarchingCubes.h"

MeshSimplifier::Quadric& MeshSimplifier::Quadric::operator+=(const Quadric& other)
{
    for (int i = 0; i < 10; ++i)
        m[i] += other.m[i];
    return *this;
}

double MeshSimplifier::Quadric::Determinant(int a11, int a12, int a13, int a21, int a22, int a23, int a31, int a32,
                                            int a33) const
{
    // The nine arguments are positions in m, so one routine serves every 3x3 matrix picked from
    // the ten stored entries. A symmetric entry is simply named twice, as 1, 2 and 5 are in 0, 1,
    // 2, 1, 4, 5, 2, 5, 7.
    return m[a11] * m[a22] * m[a33] + m[a13] * m[a21] * m[a32] + m[a12] * m[a23] * m[a31] -
           m[a13] * m[a22] * m[a31] - m[a11] * m[a23] * m[a32] - m[a12] * m[a21] * m[a33];
}

double MeshSimplifier::Quadric::ErrorAt(const glm::dvec3& p) const
{
    const double x = p.x, y = p.y, z = p.z;
    // This is (x, y, z, 1) Q (x, y, z, 1)^T. Each off-diagonal entry is stored once but occurs
    // twice in the full matrix, hence the factors of 2.
    return m[0] * x * x + 2 * m[1] * x * y + 2 * m[2] * x * z + 2 * m[3] * x + m[4] * y * y + 2 * m[5] * y * z +
           2 * m[6] * y + m[7] * z * z + 2 * m[8] * z + m[9];
}

MeshSimplifier::MeshSimplifier(const MarchingCubes::Mesh& mesh)
{
    m_vertices.resize(size_t(mesh.vertexCount));
    for (size_t i = 0; i < m_vertices.size(); ++i)
        m_vertices[i].p = glm::vec3(mesh.vertices[i].x, mesh.vertices[i].y, mesh.vertices[i].z);
    m_triangles.resize(size_t(mesh.triangleCount));
    // The mesh stores a flat list of three numbers per triangle, so corner c of triangle t is
    // entry 3 * t + c.
    for (size_t t = 0; t < m_triangles.size(); ++t)
        for (int c = 0; c < 3; ++c)
            m_triangles[t].v[c] = int32_t(uint32_t(mesh.triangles[3 * t + size_t(c)]));
}

// Returns the cost of collapsing edge v1-v2 and puts the collapse point in result. SetEdgeErrors
// uses only the cost; Simplify calls again for the point, which is not stored.
double MeshSimplifier::CalculateError(int32_t v1, int32_t v2, glm::vec3& result) const
{
    Quadric q = m_vertices[size_t(v1)].q;
    q += m_vertices[size_t(v2)].q;
    // An edge with two border ends skips the free optimum and keeps its point on the segment,
    // because the plane quadrics say nothing about where the open outline runs.
    const bool border = m_vertices[size_t(v1)].border && m_vertices[size_t(v2)].border;
    const double det = q.Determinant(0, 1, 2, 1, 4, 5, 2, 5, 7);
    if (det != 0.0 && !border)
    {
        // Cramer's rule for the point where the gradient of the error vanishes. The right-hand
        // column (entries 3, 6, 8) is placed last in each determinant instead of in the column it
        // replaces, which gives the alternating signs.
        const glm::dvec3 p(-1.0 / det * q.Determinant(1, 2, 3, 4, 5, 6, 5, 7, 8),
                           1.0 / det * q.Determinant(0, 2, 3, 1, 5, 6, 2, 7, 8),
                           -1.0 / det * q.Determinant(0, 1, 3, 1, 4, 6, 2, 5, 8));
        result = glm::vec3(p);
        return q.ErrorAt(p);
    }
    // Without a unique optimum, for instance where all planes are parallel, the better of the two
    // ends and the midpoint is taken.
    const glm::dvec3 p1(m_vertices[size_t(v1)].p);
    const glm::dvec3 p2(m_vertices[size_t(v2)].p);
    const glm::dvec3 p3 = (p1 + p2) / 2.0;
    const double e1 = q.ErrorAt(p1), e2 = q.ErrorAt(p2), e3 = q.ErrorAt(p3);
    const double error = std::min(e1, std::min(e2, e3));
    // The tests run in sequence without else, so on a tie the later one wins: three equal errors
    // give the midpoint.
    if (error == e1)
        result = glm::vec3(p1);
    if (error == e2)
        result = glm::vec3(p2);
    if (error == e3)
        result = glm::vec3(p3);
    return error;
}

// err[j] belongs to the edge from corner j to corner (j + 1) % 3, and err[3] is the smallest of
// them, so Simplify can dismiss a triangle with one comparison. Both the positions and the
// quadrics of the corners must be current.
void MeshSimplifier::SetEdgeErrors(Triangle& t) const
{
    glm::vec3 unused;
    for (int j = 0; j < 3; ++j)
        t.err[j] = CalculateError(t.v[j], t.v[(j + 1) % 3], unused);
    t.err[3] = std::min(t.err[0], std::min(t.err[1], t.err[2]));
}

// Tests moving v to p while the edge to other collapses. It returns true if a surviving triangle
// would become a sliver or turn too far, and otherwise leaves in removed, parallel to v's
// references, a 1 for each triangle that vanishes. Nothing in the mesh changes, so a refusal needs
// no undoing.
bool MeshSimplifier::Flipped(const glm::vec3& p, int32_t other, const Vertex& v, std::vector<int>& removed) const
{
    for (int32_t k = 0; k < v.tcount; ++k)
    {
        const Reference& r = m_references[size_t(v.tstart + k)];
        const Triangle& t = m_triangles[size_t(r.tid)];
        if (t.deleted)
            continue;
        const int32_t id1 = t.v[(r.tvertex + 1) % 3];
        const int32_t id2 = t.v[(r.tvertex + 2) % 3];
        // A triangle holding both ends of the edge loses its area in the collapse, so its shape
        // needs no test.
        if (id1 == other || id2 == other)
        {
            removed[size_t(k)] = 1;
            continue;
        }
        const glm::vec3 d1 = glm::normalize(m_vertices[size_t(id1)].p - p);
        const glm::vec3 d2 = glm::normalize(m_vertices[size_t(id2)].p - p);
        // Sides less than about 2.6 degrees from parallel or opposite would leave a sliver whose
        // normal is unreliable.
        if (std::fabs(glm::dot(d1, d2)) > 0.999f)
            return true;
        removed[size_t(k)] = 0;
        // t.n is set only in round 0, so the comparison is with the triangle's first normal and
        // small turns cannot add up over many collapses. The limit of 0.2 allows about 78 degrees.
        const glm::vec3 n = glm::normalize(glm::cross(d1, d2));
        // NaN (a zero-length side) refuses too.
        if (!(glm::dot(n, t.n) >= 0.2f))
            return true;
    }
    return false;
}

// Applies a collapse to the triangles around one end: the marked ones are deleted, the others get
// i0 as their corner and a new entry at the end of m_references. Simplify calls it for both ends,
// so the appended entries form one contiguous run for the merged vertex.
void MeshSimplifier::UpdateTriangles(int32_t i0, const Vertex& v, const std::vector<int>& removed,
                                     int& deletedTriangles)
{
    for (int32_t k = 0; k < v.tcount; ++k)
    {
        // By value: the reference array grows below.
        const Reference r = m_references[size_t(v.tstart + k)];
        Triangle& t = m_triangles[size_t(r.tid)];
        if (t.deleted)
            continue;
        if (removed[size_t(k)])
        {
            t.deleted = 1;
            ++deletedTriangles;
            continue;
        }
        t.v[r.tvertex] = i0;
        // Keeps the main loop from collapsing an edge of this triangle again in the same round.
        t.dirty = 1;
        SetEdgeErrors(t);
        m_references.push_back(r);
    }
}

void MeshSimplifier::UpdateMesh(int iteration)
{
    // Erasing shifts triangle indices and so invalidates every tid; this is possible only because
    // the references are rebuilt below.
    if (iteration > 0)
        m_triangles.erase(std::remove_if(m_triangles.begin(), m_triangles.end(),
                                         [](const Triangle& t) { return t.deleted != 0; }),
                          m_triangles.end());
    if (iteration == 0)
    {
        for (Vertex& v : m_vertices)
            v.q = Quadric();
        for (Triangle& t : m_triangles)
        {
            const glm::vec3 p0 = m_vertices[size_t(t.v[0])].p;
            const glm::vec3 n = glm::normalize(glm::cross(m_vertices[size_t(t.v[1])].p - p0,
                                                          m_vertices[size_t(t.v[2])].p - p0));
            t.n = n;
            // The unit normal makes the quadric a true squared distance, with each triangle
            // counting equally whatever its area.
            const double a = n.x, b = n.y, c = n.z, d = -double(glm::dot(n, p0));
            Quadric plane;
            const double values[10] = {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
            std::copy(std::begin(values), std::end(values), plane.m);
            for (int j = 0; j < 3; ++j)
                m_vertices[size_t(t.v[j])].q += plane;
        }
        // A separate pass, because an edge error needs the complete quadric sums of both ends.
        for (Triangle& t : m_triangles)
            SetEdgeErrors(t);
    }

    // Builds the runs by counting: first the number of corners per vertex, then running starts,
    // then the entries, with tcount reset to serve as the fill position. Counts of 2, 3 and 1 give
    // starts 0, 2 and 5.
    for (Vertex& v : m_vertices)
    {
        v.tstart = 0;
        v.tcount = 0;
    }
    for (const Triangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            ++m_vertices[size_t(t.v[j])].tcount;
    int32_t start = 0;
    for (Vertex& v : m_vertices)
    {
        v.tstart = start;
        start += v.tcount;
        v.tcount = 0;
    }
    m_references.assign(size_t(start), Reference());
    for (size_t i = 0; i < m_triangles.size(); ++i)
        for (int j = 0; j < 3; ++j)
        {
            Vertex& v = m_vertices[size_t(m_triangles[i].v[j])];
            m_references[size_t(v.tstart + v.tcount)] = {int32_t(i), j};
            ++v.tcount;
        }

    if (iteration == 0)
    {
        // A neighbour met only once shares a single triangle with the vertex: the edge between them is open.
        std::vector<int32_t> ids, counts;
        // In a closed fan of six triangles each neighbour is met twice and the vertex itself six
        // times, so nothing is marked. In an open fan the two outermost neighbours are met once
        // and become border vertices.
        for (const Vertex& v : m_vertices)
        {
            ids.clear();
            counts.clear();
            for (int32_t k = 0; k < v.tcount; ++k)
            {
                const Triangle& t = m_triangles[size_t(m_references[size_t(v.tstart + k)].tid)];
                for (int j = 0; j < 3; ++j)
                {
                    const auto found = std::find(ids.begin(), ids.end(), t.v[j]);
                    if (found == ids.end())
                    {
                        ids.push_back(t.v[j]);
                        counts.push_back(1);
                    }
                    else
                        ++counts[size_t(found - ids.begin())];
                }
            }
            for (size_t j = 0; j < ids.size(); ++j)
                if (counts[j] == 1)
                    m_vertices[size_t(ids[j])].border = 1;
        }
    }
}

void MeshSimplifier::CompactMesh()
{
    // From here tcount is only a flag for vertices still in use, and tstart becomes the new vertex
    // number, so the reference runs are no longer valid.
    for (Vertex& v : m_vertices)
        v.tcount = 0;
    size_t kept = 0;
    for (const Triangle& t : m_triangles)
        if (!t.deleted)
        {
            m_triangles[kept++] = t;
            for (int j = 0; j < 3; ++j)
                m_vertices[size_t(t.v[j])].tcount = 1;
        }
    m_triangles.resize(kept);
    int32_t used = 0;
    for (size_t i = 0; i < m_vertices.size(); ++i)
        if (m_vertices[i].tcount)
        {
            // used is at most i, so moving a position down cannot overwrite one still to be read.
            // Only p moves; tstart stays at the old index, where the loop below looks it up.
            m_vertices[i].tstart = used;
            m_vertices[size_t(used)].p = m_vertices[i].p;
            ++used;
        }
    for (Triangle& t : m_triangles)
        for (int j = 0; j < 3; ++j)
            t.v[j] = m_vertices[size_t(t.v[j])].tstart;
    m_vertices.resize(size_t(used));
}

void MeshSimplifier::Simplify(int32_t targetCount, double aggressiveness, bool verbose)
{
    for (Triangle& t : m_triangles)
        t.deleted = 0;
    // Stays at the starting count even after UpdateMesh erases triangles, because deletedTriangles
    // also counts over the whole run; their difference is the number of live triangles.
    const int triangleCount = int(m_triangles.size());
    int deletedTriangles = 0;
    std::vector<int> removed0, removed1;
    for (int iteration = 0; iteration < 100; ++iteration)
    {
        if (triangleCount - deletedTriangles <= targetCount)
            break;
        if (iteration % 5 == 0)
            UpdateMesh(iteration);
        for (Triangle& t : m_triangles)
            t.dirty = 0;
        // With aggressiveness 7, round 0 allows 3^7 * 1e-9, about 2.2e-6, and round 10 allows 13^7
        // * 1e-9, about 0.063. Cheap collapses therefore come first without sorting the edges.
        const double threshold = 1e-9 * std::pow(double(iteration + 3), aggressiveness);
        if (verbose && iteration % 5 == 0)
            std::printf("iteration %d - triangles %d threshold %g\n", iteration, triangleCount - deletedTriangles,
                        threshold);
        // Indices, not references: the triangle array does not change in size here, the reference array does.
        for (size_t ti = 0; ti < m_triangles.size(); ++ti)
        {
            {
                const Triangle& t = m_triangles[ti];
                if (t.err[3] > threshold || t.deleted || t.dirty)
                    continue;
            }
            for (int j = 0; j < 3; ++j)
            {
                const Triangle& t = m_triangles[ti];
                // Written as a negation so that a NaN error is skipped too.
                if (!(t.err[j] < threshold))
                    continue;
                const int32_t i0 = t.v[j];
                const int32_t i1 = t.v[(j + 1) % 3];
                Vertex& a = m_vertices[size_t(i0)];
                const Vertex& b = m_vertices[size_t(i1)];
                if (a.border != b.border)
                    continue;
                glm::vec3 p;
                CalculateError(i0, i1, p);
                // Flipped writes one flag per reference, so each array must match its vertex's
                // tcount.
                removed0.assign(size_t(a.tcount), 0);
                removed1.assign(size_t(b.tcount), 0);
                if (Flipped(p, i1, a, removed0) || Flipped(p, i0, b, removed1))
                    continue;
                // Position and quadric must be final before UpdateTriangles, which recomputes edge
                // errors from them. The vertex b keeps its slot without live triangles until
                // CompactMesh.
                a.p = p;
                a.q += b.q;
                const int32_t start = int32_t(m_references.size());
                UpdateTriangles(i0, a, removed0, deletedTriangles);
                UpdateTriangles(i0, b, removed1, deletedTriangles);
                const int32_t count = int32_t(m_references.size()) - start;
                // The merged run reuses a's old place if it fits, otherwise a points at the
                // appended one. Ends with six triangles each, two of them shared, leave 4 + 4 = 8
                // entries, too many for a's six.
                if (count <= a.tcount)
                {
                    if (count > 0)
                        std::copy(m_references.begin() + start, m_references.begin() + start + count,
                                  m_references.begin() + a.tstart);
                }
                else
                    a.tstart = start;
                // Set only now, since UpdateTriangles walked a's old run by these fields.
                a.tcount = count;
                // The collapsed edge belonged to this triangle, which is now deleted, so its other
                // edges must not be tried.
                break;
            }
            // Checked after each triangle to stop in mid-round; a collapse can delete several
            // triangles, so the result may fall slightly below the target.
            if (triangleCount - deletedTriangles <= targetCount)
                break;
        }
    }
    CompactMesh();
}

void MeshSimplifier::WriteBack(MarchingCubes::Mesh& mesh) const
{
    mesh.vertexCount = m_vertices.size();
    mesh.vertices.assign(m_vertices.size(), MarchingCubes::MeshVertex());
    for (size_t i = 0; i < m_vertices.size(); ++i)
    {
        mesh.vertices[i].x = m_vertices[i].p.x;
        mesh.vertices[i].y = m_vertices[i].p.y;
        mesh.vertices[i].z = m_vertices[i].p.z;
    }
    mesh.triangleCount = m_triangles.size();
    mesh.triangles.assign(3 * m_triangles.size(), 0);
    // The cast through uint32_t mirrors the constructor's and prevents sign extension into the
    // 64-bit number.
    for (size_t t = 0; t < m_triangles.size(); ++t)
        for (int j = 0; j < 3; ++j)
            mesh.triangles[3 * t + size_t(j)] = uint64_t(uint32_t(m_triangles[t].v[j]));
}

namespace MarchingCubes
{

std::shared_ptr<Mesh> MergePiecesAndSimplify(const PieceStore& store, bool withComponents, int label)
{
    std::shared_ptr<Mesh> mesh = MergePieces(store, false, label);
    constexpr uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max());
    // Vertex numbers of the simplifier are 32-bit: a larger surface is kept as merged.
    if (mesh->vertexCount > 0 && mesh->vertexCount <= limit && mesh->triangleCount <= limit)
    {
        MeshSimplifier simplifier(*mesh);
        // Integer division rounds the target down: 10 triangles aim for 3.
        simplifier.Simplify(int32_t(mesh->triangleCount) / 3, 7.0, false);
        simplifier.WriteBack(*mesh);
    }
    if (withComponents)
        LabelComponents(*mesh);
    return mesh;
}

} // namespace MarchingCubes
