// Arbitrary bytes as the text of an OBJ file, read by the geometry reader of the mesh import. Beyond the
// sanitizers' checks: an accepted text names only what it holds (every triangle corner a vertex, every
// texture coordinate index one of its "vt" lines, every material slot one of its "usemtl" names), its lists
// agree in length, and a colour list has one colour per vertex; and the text read in stretches of a few bytes
// on several threads reads exactly as the text read whole (the same lists, or the same refusal).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Meshes/MeshSet/ObjGeometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ObjGeometry geometry, stretched;
    std::string error, stretchedError;
    const char* text = reinterpret_cast<const char*>(data);
    const bool read = ReadObjGeometry(text, size, geometry, error, size + 1);
    const bool readStretched = ReadObjGeometry(text, size, stretched, stretchedError, 16);
    if (read != readStretched || error != stretchedError)
        std::abort();
    if (!read)
    {
        if (error.rfind("line ", 0) != 0)
            std::abort();
        return 0;
    }
    // Equal as bytes: a NaN read from the text is the same NaN both ways.
    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    if (!same(geometry.positions, stretched.positions) || !same(geometry.colours, stretched.colours) ||
        !same(geometry.texcoords, stretched.texcoords) || geometry.triangles != stretched.triangles ||
        geometry.triangleTexcoords != stretched.triangleTexcoords ||
        geometry.triangleMaterials != stretched.triangleMaterials || geometry.materialNames != stretched.materialNames ||
        geometry.libraries != stretched.libraries)
        std::abort();
    const size_t vertices = geometry.positions.size() / 3;
    const size_t texcoords = geometry.texcoords.size() / 2;
    if (geometry.positions.size() % 3 != 0 || geometry.triangles.size() % 3 != 0 ||
        (!geometry.colours.empty() && geometry.colours.size() != geometry.positions.size()))
        std::abort();
    for (uint32_t corner : geometry.triangles)
        if (corner >= vertices)
            std::abort();
    if (texcoords > 0 && geometry.triangleTexcoords.size() != geometry.triangles.size())
        std::abort();
    for (int32_t t : geometry.triangleTexcoords)
        if (t < -1 || (t >= 0 && size_t(t) >= texcoords))
            std::abort();
    if (!geometry.materialNames.empty() && geometry.triangleMaterials.size() * 3 != geometry.triangles.size())
        std::abort();
    for (int32_t m : geometry.triangleMaterials)
        if (m < -1 || (m >= 0 && size_t(m) >= geometry.materialNames.size()))
            std::abort();
    return 0;
}
