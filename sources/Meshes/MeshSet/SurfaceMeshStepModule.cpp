// The STEP reader of the module libtessaly_cad.so: Open CASCADE reads the file and meshes every shape of it.
// It runs in the import's child process (SurfaceMeshSTEP.cpp), which loads this module; nothing else of the
// engine is linked here.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

#include "Meshes/MeshSet/SurfaceMeshStepModule.h"

namespace
{

// The faces' nodes, placed by their locations, one after the other, and their triangles (0-based, into that
// node list) with the corners of reversed faces swapped so that every triangle faces out of the solid.
struct SurfaceMeshStepTriangulation
{
    std::vector<gp_Pnt> nodes;
    std::vector<uint32_t> corners;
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

} // namespace

extern "C" __attribute__((visibility("default"))) SurfaceMeshStepStatus ts_cad_step_triangles(
    const char* path, uint64_t* triangleTotal, std::vector<float>* positions)
{
    static_assert(std::is_same_v<decltype(&ts_cad_step_triangles), SurfaceMeshStepTrianglesFunction>);
    try
    {
        return SurfaceMeshStepTriangles(path, *triangleTotal, *positions);
    }
    catch (...)
    {
        return SurfaceMeshStepStatus::ReadFailed;
    }
}
