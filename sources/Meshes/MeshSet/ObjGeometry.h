#pragma once

// The geometry of an OBJ text: "v" lines (x y z, optionally followed by r g b), "vt" lines (u v), "f" lines
// (corners "v", "v/vt", "v//vn" or "v/vt/vn", 1-based or negative for counting back from the line), "usemtl"
// and "mtllib" lines. Every other line ("vn", "l", "p", "o", "g", "s", comments, unknown keywords) is passed
// over. Polygons are cut into triangles that stay inside them (PolygonTriangles below).
//
// Threads: ReadObjGeometry reads a large text in stretches of whole lines on threads of its own, one per core
// it may run on (at most eight), and joins them before it returns; the two functions keep no state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

struct ObjGeometry
{
    std::vector<float> positions; // x, y, z per "v" line
    // r, g, b per "v" line when any "v" line gives a colour (1, 1, 1 for the lines that give none); else empty.
    std::vector<float> colours;
    std::vector<float> texcoords;          // u, v per "vt" line
    std::vector<uint32_t> triangles;       // three position indices per triangle, in the order of the faces
    std::vector<int32_t> triangleTexcoords; // the texcoord index of each corner of `triangles` (-1: none)
    // Per triangle, the index into `materialNames` of the "usemtl" before its face (-1: none).
    std::vector<int32_t> triangleMaterials;
    std::vector<std::string> materialNames; // "usemtl" names, in the order first used
    // "mtllib" lines, each the list of file names it gives (the first one that can be read is the library).
    std::vector<std::vector<std::string>> libraries;
};

// Reads `size` bytes of OBJ text into `out`. False with `error` ("line 12: ...") when a "v" line has no three
// numbers, a corner is no number or 0, or a face names a vertex the file does not have.
// `stretchBytes` is the least size of a stretch read on a thread of its own (the text is read whole when it is
// shorter than two); what is read does not depend on it (short of a text whose polygons exhaust the bound on
// cutting them, which is shared out among the stretches).
TS_API bool ReadObjGeometry(const char* text, size_t size, ObjGeometry& out, std::string& error,
                            size_t stretchBytes = size_t(4) << 20);

// Cuts the polygon whose corners are `corners` (indices into `positions`) into corners.size() - 2 triangles,
// appended to `triangles` as positions into `corners` (0 .. corners.size() - 1), each turning the way the
// polygon does. The triangles cover the polygon without leaving it when the polygon is simple in its plane or
// touches itself only at corners (a hole joined to the outline by a bridge that visits two corners twice).
// A polygon that crosses itself, or whose cutting would cost more than `work` steps, is fanned from its first
// corner for what remains (`work` is decreased by the steps used).
TS_API void PolygonTriangles(const std::vector<glm::vec3>& positions, const uint32_t* corners, size_t count,
                             std::vector<uint32_t>& triangles, uint64_t& work);
