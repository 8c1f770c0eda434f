// Mesh files brought into a project: the precomputed-fragment mesh format ("ngmesh": a vertex count, the
// positions at eight times the mesh's scale, then the triangle indices) and OBJ with its MTL materials.

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/filesystem.hpp>
#include <tiny_obj_loader.h>

#include "Foundation/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/DBAccessor.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/QVAssert.h"
#include "QV/QVRecordsSerialisation.h"

namespace fs = boost::filesystem;

namespace
{

// The largest mesh file read whole.
constexpr uint64_t k_maxMeshFileBytes = uint64_t(2) << 30;

} // namespace

// Checks the whole file before the mesh takes anything from it: count against size, then both
// reads, then the index range. A failed check prints an error and returns with both counts still
// zero and nothing stored.
void SurfaceMesh::LoadNgMesh(const fs::path& path, ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        return;
    }
    const uint64_t size = file.GetSize();
    uint32_t n = 0;
    size_t delivered = 0;
    file.Seek(0);
    // The count must fit the file: 4 bytes, then 12 per vertex.
    if (size < 4 || size > k_maxMeshFileBytes || !file.Read(reinterpret_cast<char*>(&n), 4, &delivered) || delivered != 4 ||
        uint64_t(n) * 12 + 4 > size)
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s (%s)\n", m_name.c_str(),
                         "its vertex count does not fit the file");
        return;
    }
    // The check above guarantees size is at least 12 * n + 4, so the unsigned subtraction cannot
    // wrap. With n = 4 and 76 bytes, 24 bytes are left, which gives 6 indices or two triangles.
    const uint64_t indexCount = (size - 12 * uint64_t(n) - 4) / 4;
    std::vector<float> positions(size_t(n) * 3);
    // One or two indices left over after the last whole triangle are not read.
    std::vector<uint32_t> indices(size_t(indexCount - indexCount % 3));
    if (!positions.empty() && (!file.Read(reinterpret_cast<char*>(positions.data()), positions.size() * 4, &delivered) ||
                               delivered != positions.size() * 4))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        return;
    }
    if (!indices.empty() &&
        (!file.Read(reinterpret_cast<char*>(indices.data()), indices.size() * 4, &delivered) || delivered != indices.size() * 4))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        return;
    }
    // Must run before the indices are narrowed or stored. With n = 0 any index fails here, while a
    // file with neither vertices nor indices passes.
    if (std::any_of(indices.begin(), indices.end(), [n](uint32_t i) { return i >= n; }))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s (%s)\n", m_name.c_str(), "an index names no vertex");
        return;
    }
    // Undoes the factor of eight the file's positions carry: a stored 20.0 becomes 2.5.
    for (float& p : positions)
        p *= 0.125f;
    m_vertexCount = int32_t(n);
    // The 32-bit branch moves the indices away, so nothing below may read the local vector.
    if (ProjectIO::UsesShortIndices(n))
        SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        SetIndices32(std::move(indices));
    m_hasColor = false;
    m_hasTexture = false;
    StoreImportedMesh(db, meshFolder, positions, {}, {}, {});
    ReleaseBuffers();
}

// Parses the file with tinyobj, flattens all shapes into one index list with per-vertex colours,
// texture coordinates and material indices, stores the mesh, and only then handles the materials'
// colours and images.
void SurfaceMesh::LoadOBJ(const fs::path& path, ProjectIO::DBAccessor& db, const fs::path& meshFolder)
{
    m_vertexCount = 0;
    m_indexCount = 0;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning, error;
    const std::string folder = path.parent_path().string() + "/";
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    // The size is tested first, so an unreadable or oversized file never reaches the parser. The
    // last two flags ask tinyobj to triangulate the faces and to fill in white for vertices
    // without a colour.
    if (sizeError || fileSize > k_maxMeshFileBytes ||
        !tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error, path.string().c_str(), folder.c_str(), true,
                          true))
    {
        const std::string reason = sizeError ? sizeError.message() : error.empty() ? std::string("too large") : error;
        TS_PRINT_LOCATED(1, "Error reading OBJ file: %s ; %s\n", m_name.c_str(), reason.c_str());
        // A parse that failed midway still goes on if it delivered at least one shape.
        if (!sizeError && fileSize <= k_maxMeshFileBytes && !shapes.empty())
            Print(1, "Reading on with the %zu shapes read\n", shapes.size());
        else
            return;
    }

    const size_t vertexCount = attrib.vertices.size() / 3;
    size_t indexCount = 0;
    for (const tinyobj::shape_t& shape : shapes)
        indexCount += shape.mesh.indices.size();
    if (vertexCount == 0 || indexCount == 0)
        return;
    // Texture coordinates count as present only when there are exactly as many as vertices, since
    // the mesh keeps one per vertex.
    m_hasTexture = attrib.texcoords.size() / 2 == vertexCount;
    if (m_hasTexture)
        Print(0, "Texture mapping found.\n");
    Print(0, "Has %d materials.\n", int(materials.size()));
    const bool layered = materials.size() > 1;
    // One material index per vertex, needed only with two or more materials. A vertex shared by
    // faces of different materials keeps the one written last.
    std::vector<uint8_t> materialIndices(layered ? vertexCount : 0, 0);
    // Colours given on the "v" lines; vertices without one are white.
    m_hasColor = attrib.colors.size() == vertexCount * 3 &&
                 std::any_of(attrib.colors.begin(), attrib.colors.end(), [](float c) { return c != 1.0f; });
    std::vector<uint8_t> colours(vertexCount * 3, 255);
    // Clamps before scaling so the cast stays in range, and truncates: 0.5 gives 127, 1.7 gives
    // 255.
    if (m_hasColor)
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = uint8_t(std::clamp(attrib.colors[i], 0.0f, 1.0f) * 255.0f);
    std::vector<glm::vec2> uvs(m_hasTexture ? vertexCount : 0, glm::vec2(0.0f));

    std::vector<uint32_t> indices;
    indices.reserve(indexCount);
    for (const tinyobj::shape_t& shape : shapes)
    {
        const auto& corners = shape.mesh.indices;
        for (size_t c = 0; c < corners.size(); ++c)
        {
            const int v = corners[c].vertex_index;
            if (v < 0 || size_t(v) >= vertexCount)
            {
                // The vertex count is not set yet at this point, so the mesh stays empty and
                // nothing is stored.
                TS_PRINT_LOCATED(1, "Error reading OBJ file: %s ; %s\n", m_name.c_str(), "a face names no vertex");
                return;
            }
            indices.push_back(uint32_t(v));
            if (layered)
            {
                // Faces are triangles, so three corners share one material entry: corner 7 belongs
                // to face 2.
                const size_t face = c / 3;
                const int id = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
                // A face without a material has id -1, which the mask turns into 255.
                materialIndices[size_t(v)] = uint8_t(id & 0xFF);
            }
            // Negative when the corner names no texture coordinate; the vertex then keeps (0, 0)
            // or what an earlier corner gave it.
            const int t = corners[c].texcoord_index;
            if (m_hasTexture && t >= 0 && size_t(t) * 2 + 1 < attrib.texcoords.size())
                uvs[size_t(v)] = glm::vec2(attrib.texcoords[size_t(t) * 2], attrib.texcoords[size_t(t) * 2 + 1]);
        }
    }
    indices.resize(indices.size() - indices.size() % 3);
    m_vertexCount = int32_t(vertexCount);
    if (ProjectIO::UsesShortIndices(vertexCount))
        SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        SetIndices32(std::move(indices));
    StoreImportedMesh(db, meshFolder, attrib.vertices, colours, uvs, materialIndices);
    ReleaseBuffers();

    // Without materials the work ends here, with the geometry already stored.
    if (materials.empty())
        return;
    std::vector<std::string> images;
    for (const tinyobj::material_t& material : materials)
    {
        std::string texture = material.diffuse_texname;
        // Keeps only what follows the last space, so "-bm 1 wood.png" becomes "wood.png".
        const size_t space = texture.rfind(' ');
        if (space != std::string::npos)
            texture = texture.substr(space + 1);
        if (texture.empty())
        {
            // An untextured material adds an empty path, so it still takes a place in the list.
            images.emplace_back();
            const glm::vec3 diffuse(material.diffuse[0], material.diffuse[1], material.diffuse[2]);
            // Colours are stored on a 0 to 255 scale, so 0.5 becomes 127.5; a black diffuse colour
            // is not written.
            if (diffuse.r + diffuse.g + diffuse.b > 0.0f)
                db.SetValueInExperiment("meshColors::" + m_name, diffuse * 255.0f);
        }
        else if (boost::system::error_code error; fs::is_regular_file(fs::path(folder) / texture, error))
        {
            images.push_back((fs::path(folder) / texture).string());
            Print(0, "Image file %s found\n", images.back().c_str());
        }
    }
    CombineMaterialImages(images, db, meshFolder);
}
