// STEP parts brought into a project: every shape of the file is meshed by Open CASCADE and stored as one mesh,
// each triangle with three vertices of its own (so the stored normals come out flat per triangle).
//
// The kit's reader dereferences what a damaged file leaves out (a line whose direction is missing from the
// file crashes it), so the file is read and meshed in a child process that sends back the triangles' corner
// positions through a pipe; a child that dies is a file that could not be read, and the engine goes on.
//
// This file is compiled on its own (see sources/CMakeLists.txt): the Open CASCADE headers define macros
// (`Handle` among them) that must not reach the other files of the folder.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/DBAccessor.h"
#include "QV/QVAssert.h"
#include "QV/QVRecordsSerialisation.h"

namespace fs = boost::filesystem;

namespace
{

// The largest STEP file read, and the most triangles stored from one (each becomes three vertices of 16 bytes
// and three indices, and the vertex count must stay an int32).
constexpr uintmax_t k_surfaceMeshStepMaxFileBytes = uintmax_t(2) << 30;
constexpr uint64_t k_surfaceMeshStepMaxTriangles = uint64_t(1) << 25;
// A reader that neither finishes nor fails (a file that makes it loop) is given up after this long.
constexpr std::chrono::minutes k_surfaceMeshStepTimeLimit(15);

// The faces' nodes, placed by their locations, one after the other, and their triangles (0-based, into that
// node list) with the corners of reversed faces swapped so that every triangle faces out of the solid.
struct SurfaceMeshStepTriangulation
{
    std::vector<gp_Pnt> nodes;
    std::vector<uint32_t> corners;
};

// What the child reports: a status word, the triangle count, then 9 floats per triangle.
enum class SurfaceMeshStepStatus : int32_t
{
    ReadFailed = 0,
    NoTriangles = 1,
    TooManyTriangles = 2,
    Meshed = 3,
};

// Reads and meshes the file (in the child): the corner positions, three per triangle.
SurfaceMeshStepStatus SurfaceMeshStepTriangles(const std::string& path, uint64_t& triangleTotal,
                                               std::vector<float>& positions)
{
    SurfaceMeshStepTriangulation combined;
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
            return SurfaceMeshStepStatus::ReadFailed;
        TopoDS_Compound compound;
        BRep_Builder builder;
        builder.MakeCompound(compound);
        const Standard_Integer roots = reader.NbRootsForTransfer();
        for (Standard_Integer root = 1; root <= roots; ++root)
        {
            // The reader keeps the shapes of every root transferred so far: only those this root added are
            // meshed and taken, or the parts of the first root would be stored once per later root.
            const Standard_Integer before = reader.NbShapes();
            reader.TransferOneRoot(root);
            for (Standard_Integer s = before + 1; s <= reader.NbShapes(); ++s)
            {
                const TopoDS_Shape shape = reader.Shape(s);
                if (shape.IsNull())
                    continue;
                BRepMesh_IncrementalMesh mesher(shape, 1.0, Standard_False, 0.5, Standard_False);
                builder.Add(compound, shape);
            }
        }

        // First walk: the totals, checked before anything is allocated.
        uint64_t nodeTotal = 0;
        triangleTotal = 0;
        for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next())
        {
            TopLoc_Location location;
            const Handle(Poly_Triangulation) triangulation =
                BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
            if (triangulation.IsNull())
                continue;
            nodeTotal += uint64_t(triangulation->NbNodes());
            triangleTotal += uint64_t(triangulation->NbTriangles());
        }
        if (triangleTotal == 0)
            return SurfaceMeshStepStatus::NoTriangles;
        if (triangleTotal > k_surfaceMeshStepMaxTriangles)
            return SurfaceMeshStepStatus::TooManyTriangles;

        // Second walk: one combined triangulation.
        combined.nodes.reserve(size_t(nodeTotal));
        combined.corners.reserve(size_t(triangleTotal) * 3);
        for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next())
        {
            const TopoDS_Face& face = TopoDS::Face(faces.Current());
            TopLoc_Location location;
            const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
            if (triangulation.IsNull())
                continue;
            const uint32_t offset = uint32_t(combined.nodes.size());
            const Standard_Integer nodeCount = triangulation->NbNodes();
            const gp_Trsf placement = location.Transformation();
            for (Standard_Integer n = 1; n <= nodeCount; ++n)
                combined.nodes.push_back(triangulation->Node(n).Transformed(placement));
            const bool reversed = face.Orientation() == TopAbs_REVERSED;
            for (Standard_Integer t = 1; t <= triangulation->NbTriangles(); ++t)
            {
                Standard_Integer a = 0, b = 0, c = 0;
                triangulation->Triangle(t).Get(a, b, c);
                if (a < 1 || b < 1 || c < 1 || a > nodeCount || b > nodeCount || c > nodeCount)
                    continue; // a corner naming no node of its face: the triangle is left out
                if (reversed)
                    std::swap(b, c);
                combined.corners.push_back(offset + uint32_t(a - 1));
                combined.corners.push_back(offset + uint32_t(b - 1));
                combined.corners.push_back(offset + uint32_t(c - 1));
            }
        }
    }
    catch (const Standard_Failure&)
    {
        return SurfaceMeshStepStatus::ReadFailed;
    }
    triangleTotal = combined.corners.size() / 3;
    if (triangleTotal == 0)
        return SurfaceMeshStepStatus::NoTriangles;
    positions.reserve(combined.corners.size() * 3);
    for (const uint32_t corner : combined.corners)
    {
        const gp_Pnt& p = combined.nodes[corner];
        positions.push_back(float(p.X()));
        positions.push_back(float(p.Y()));
        positions.push_back(float(p.Z()));
    }
    return SurfaceMeshStepStatus::Meshed;
}

bool SurfaceMeshStepWriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Reads until `size` bytes arrived, the writer closed its end, or the deadline passed.
bool SurfaceMeshStepReadAll(int fd, void* data, size_t size, std::chrono::steady_clock::time_point deadline)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(std::min<long long>(left.count(), 60000)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return false;
        if (polled == 0)
            continue;
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

// Runs the reader in a child process. False when the child could not be started, died or sent less than it
// announced; otherwise the child's status, triangle total and positions.
bool SurfaceMeshStepInChild(const std::string& path, SurfaceMeshStepStatus& status, uint64_t& triangleTotal,
                            std::vector<float>& positions)
{
    // Close-on-exec: a process another thread starts meanwhile must not hold the pipe open.
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return false;
    // What the parent has buffered must not be written a second time by the child.
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        // A file that crashes the reader leaves no core dump behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        uint64_t total = 0;
        std::vector<float> corners;
        SurfaceMeshStepStatus result = SurfaceMeshStepStatus::ReadFailed;
        try
        {
            result = SurfaceMeshStepTriangles(path, total, corners);
        }
        catch (...)
        {
            result = SurfaceMeshStepStatus::ReadFailed;
        }
        const int32_t word = int32_t(result);
        const bool sent = SurfaceMeshStepWriteAll(channel[1], &word, sizeof(word)) &&
                          SurfaceMeshStepWriteAll(channel[1], &total, sizeof(total)) &&
                          SurfaceMeshStepWriteAll(channel[1], corners.data(), corners.size() * sizeof(float));
        std::cout.flush();
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + k_surfaceMeshStepTimeLimit;
    int32_t word = -1;
    triangleTotal = 0;
    std::vector<float> corners;
    bool complete = SurfaceMeshStepReadAll(channel[0], &word, sizeof(word), deadline) &&
                    SurfaceMeshStepReadAll(channel[0], &triangleTotal, sizeof(triangleTotal), deadline);
    if (complete && word == int32_t(SurfaceMeshStepStatus::Meshed))
    {
        complete = triangleTotal > 0 && triangleTotal <= k_surfaceMeshStepMaxTriangles;
        if (complete)
        {
            corners.resize(size_t(triangleTotal) * 9);
            complete = SurfaceMeshStepReadAll(channel[0], corners.data(), corners.size() * sizeof(float), deadline);
        }
    }
    char extra = 0;
    if (complete && SurfaceMeshStepReadAll(channel[0], &extra, 1, deadline))
        complete = false; // more than announced
    ::close(channel[0]);
    // A child still running (past the deadline, or after sending too much) is stopped.
    if (!complete)
        ::kill(child, SIGKILL);
    int childStatus = 0;
    while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR)
    {
    }
    if (!complete || !WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0 || word < 0 ||
        word > int32_t(SurfaceMeshStepStatus::Meshed))
        return false;
    status = SurfaceMeshStepStatus(word);
    positions = std::move(corners);
    return true;
}

} // namespace

void SurfaceMesh::LoadSTEP(const fs::path& path, ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    SurfaceMeshStepStatus status = SurfaceMeshStepStatus::ReadFailed;
    uint64_t triangleTotal = 0;
    std::vector<float> positions;
    if (sizeError || fileSize > k_surfaceMeshStepMaxFileBytes ||
        !SurfaceMeshStepInChild(path.string(), status, triangleTotal, positions) ||
        status == SurfaceMeshStepStatus::ReadFailed)
    {
        Print(0, "Failed loading the stp file.\n");
        return;
    }
    if (status == SurfaceMeshStepStatus::NoTriangles)
    {
        Print(0, "No triangulation on the shape\n");
        return;
    }
    if (status == SurfaceMeshStepStatus::TooManyTriangles)
    {
        Print(1, "The STEP file %s meshes into %llu triangles, more than %llu; it is not imported\n", m_name.c_str(),
              (unsigned long long)triangleTotal, (unsigned long long)k_surfaceMeshStepMaxTriangles);
        return;
    }

    // Stored unshared: every triangle has three vertices of its own, the indices run 0, 1, 2, ...
    const size_t vertexCount = positions.size() / 3;
    m_vertexCount = int32_t(vertexCount);
    if (ProjectIO::UsesShortIndices(vertexCount))
    {
        std::vector<uint16_t> indices(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            indices[i] = uint16_t(i);
        SetIndices16(std::move(indices));
    }
    else
    {
        std::vector<uint32_t> indices(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            indices[i] = uint32_t(i);
        SetIndices32(std::move(indices));
    }
    m_hasColor = false;
    m_hasTexture = false;
    StoreImportedMesh(db, meshFolder, positions, {}, {}, {});
    ReleaseBuffers();
}
