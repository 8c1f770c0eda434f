// STEP parts brought into a project: every shape of the file is meshed by Open CASCADE and stored as one mesh,
// each triangle with three vertices of its own (so the stored normals come out flat per triangle).
//
// This file is compiled on its own (see sources/CMakeLists.txt): the Open CASCADE headers define macros
// (`Handle` among them) that must not reach the other files of the folder.

#include <cstdint>
#include <limits>
#include <vector>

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

// The faces' nodes, placed by their locations, one after the other, and their triangles (0-based, into that
// node list) with the corners of reversed faces swapped so that every triangle faces out of the solid.
struct SurfaceMeshStepTriangulation
{
    std::vector<gp_Pnt> nodes;
    std::vector<uint32_t> corners;
};

} // namespace

void SurfaceMesh::LoadSTEP(const fs::path& path, ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    if (sizeError || fileSize > k_surfaceMeshStepMaxFileBytes)
    {
        Print(0, "Failed loading the stp file.\n");
        return;
    }
    SurfaceMeshStepTriangulation combined;
    try
    {
        STEPControl_Reader reader;
        if (reader.ReadFile(path.string().c_str()) != IFSelect_RetDone)
        {
            Print(0, "Failed loading the stp file.\n");
            return;
        }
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
        uint64_t triangleTotal = 0;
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
        {
            Print(0, "No triangulation on the shape\n");
            return;
        }
        if (triangleTotal > k_surfaceMeshStepMaxTriangles)
        {
            Print(1, "The STEP file %s meshes into %llu triangles, more than %llu; it is not imported\n",
                  m_name.c_str(), (unsigned long long)triangleTotal, (unsigned long long)k_surfaceMeshStepMaxTriangles);
            return;
        }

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
    catch (const Standard_Failure& failure)
    {
        Print(1, "Failed loading the stp file. (%s)\n", failure.GetMessageString());
        return;
    }
    if (combined.corners.empty())
    {
        Print(0, "No triangulation on the shape\n");
        return;
    }

    // Stored unshared: every triangle gets three vertices of its own, the indices run 0, 1, 2, ...
    const size_t vertexCount = combined.corners.size();
    std::vector<float> positions;
    positions.reserve(vertexCount * 3);
    for (const uint32_t corner : combined.corners)
    {
        const gp_Pnt& p = combined.nodes[corner];
        positions.push_back(float(p.X()));
        positions.push_back(float(p.Y()));
        positions.push_back(float(p.Z()));
    }
    combined = {};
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
