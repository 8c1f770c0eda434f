// Mesh files brought into a project: the precomputed-fragment mesh format ("ngmesh": a vertex count, the
// positions at eight times the mesh's scale, then the triangle indices) and OBJ with its MTL materials. The
// OBJ geometry lines are read by ObjGeometry (the OBJ library's own read of them costs more than all the rest
// of an import, and it cuts concave polygons outside their outline); the MTL files by the OBJ library.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <system_error>
#include <thread>

#include <boost/filesystem.hpp>
#include <tiny_obj_loader.h>

#include "Meshes/MeshSet/ObjGeometry.h"
#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVRecordsSerialisation.h"

namespace fs = boost::filesystem;

namespace
{

// The largest mesh file read whole, and the most vertices or triangle corners of one OBJ import.
constexpr uint64_t k_maxMeshFileBytes = uint64_t(2) << 30;
constexpr size_t k_maxObjElements = size_t(1) << 28;

// A whole file's bytes in memory of their own, taken as they are read (not filled first). A large file's
// memory is asked for in large pages (faulting in a page at a time costs as much as the read), and its parts
// are read side by side, one per core (at most four).
class FileBytes
{
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { Release(); }

    // Null when the file's `size` bytes are read, else why not. No memory for them throws std::bad_alloc.
    const char* Read(const fs::path& path, size_t size)
    {
        Release();
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return "the file cannot be opened";
        if (size > 0)
        {
            void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
            {
                ::close(descriptor);
                throw std::bad_alloc();
            }
            m_bytes = static_cast<char*>(memory);
            m_size = size;
            if (size >= k_largePageBytes)
                ::madvise(memory, size, MADV_HUGEPAGE);
        }
        const bool read = ReadParts(descriptor);
        ::close(descriptor);
        if (read)
            return nullptr;
        Release();
        return "the file cannot be read";
    }
    const char* Data() const { return m_bytes; }
    size_t Size() const { return m_size; }
    void Release()
    {
        if (m_bytes)
            ::munmap(m_bytes, m_size);
        m_bytes = nullptr;
        m_size = 0;
    }

private:
    static constexpr size_t k_largePageBytes = size_t(2) << 20;
    static constexpr size_t k_leastPartBytes = size_t(4) << 20;

    // [begin, end) of the file into the same place of the memory.
    bool ReadRange(int descriptor, size_t begin, size_t end)
    {
        while (begin < end)
        {
            const ssize_t got = ::pread(descriptor, m_bytes + begin, end - begin, off_t(begin));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            begin += size_t(got);
        }
        return true;
    }
    bool ReadParts(int descriptor)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const size_t cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? size_t(std::max(1, CPU_COUNT(&set))) : 1;
        const size_t parts = std::max<size_t>(1, std::min<size_t>({cores, 4, m_size / k_leastPartBytes}));
        bool partsRead[4] = {true, true, true, true};
        std::vector<std::thread> readers;
        readers.reserve(parts);
        for (size_t k = 1; k < parts; ++k)
        {
            try
            {
                readers.emplace_back(
                    [&, k] { partsRead[k] = ReadRange(descriptor, m_size * k / parts, m_size * (k + 1) / parts); });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: this part and the ones after are read here.
                partsRead[k] = ReadRange(descriptor, m_size * k / parts, m_size);
                break;
            }
        }
        partsRead[0] = ReadRange(descriptor, 0, m_size / parts);
        for (std::thread& reader : readers)
            reader.join();
        return std::all_of(std::begin(partsRead), std::end(partsRead), [](bool r) { return r; });
    }

    char* m_bytes = nullptr;
    size_t m_size = 0;
};

} // namespace

SurfaceMesh::ImportOutcome SurfaceMesh::LoadNgMesh(const fs::path& path, ProjectIO::DBAccessor& db,
                                               const fs::path& meshFolder)
{
    ImportOutcome outcome;
    m_vertexCount = 0;
    m_indexCount = 0;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        outcome.notes.push_back("the file cannot be opened");
        return outcome;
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
        outcome.notes.push_back("its vertex count does not fit the file");
        return outcome;
    }
    const uint64_t indexCount = (size - 12 * uint64_t(n) - 4) / 4;
    std::vector<float> positions(size_t(n) * 3);
    std::vector<uint32_t> indices(size_t(indexCount - indexCount % 3));
    if (!positions.empty() && (!file.Read(reinterpret_cast<char*>(positions.data()), positions.size() * 4, &delivered) ||
                               delivered != positions.size() * 4))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        outcome.notes.push_back("the file cannot be read");
        return outcome;
    }
    if (!indices.empty() &&
        (!file.Read(reinterpret_cast<char*>(indices.data()), indices.size() * 4, &delivered) || delivered != indices.size() * 4))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s\n", m_name.c_str());
        outcome.notes.push_back("the file cannot be read");
        return outcome;
    }
    if (std::any_of(indices.begin(), indices.end(), [n](uint32_t i) { return i >= n; }))
    {
        TS_PRINT_LOCATED(1, "Error reading ngmesh file: %s (%s)\n", m_name.c_str(), "an index names no vertex");
        outcome.notes.push_back("an index names no vertex");
        return outcome;
    }
    for (float& p : positions)
        p *= 0.125f;
    m_vertexCount = int32_t(n);
    if (ProjectIO::UsesShortIndices(n))
        SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        SetIndices32(std::move(indices));
    m_hasColor = false;
    m_hasTexture = false;
    StoreImport(outcome, db, meshFolder, positions, {}, {}, {});
    ReleaseBuffers();
    return outcome;
}

SurfaceMesh::ImportOutcome SurfaceMesh::LoadOBJ(const fs::path& path, ProjectIO::DBAccessor& db,
                                                const fs::path& meshFolder)
{
    ImportOutcome outcome;
    const auto refuse = [&](const std::string& reason) {
        TS_PRINT_LOCATED(1, "Error reading OBJ file: %s ; %s\n", m_name.c_str(), reason.c_str());
        outcome.notes.push_back(reason);
        return outcome;
    };
    m_vertexCount = 0;
    m_indexCount = 0;
    const std::string folder = path.parent_path().string() + "/";
    FileBytes text;
    {
        boost::system::error_code sizeError;
        const uintmax_t fileSize = fs::file_size(path, sizeError);
        if (sizeError)
            return refuse(sizeError.message());
        if (fileSize > k_maxMeshFileBytes)
            return refuse("the file is larger than 2 GiB");
        if (const char* why = text.Read(path, size_t(fileSize)))
            return refuse(why);
    }
    ObjGeometry geometry;
    std::string error;
    if (!ReadObjGeometry(text.Data(), text.Size(), geometry, error))
        return refuse(error);
    text.Release();

    // The materials of the "mtllib" lines, read by the OBJ library: of each line the first file that reads.
    std::vector<tinyobj::material_t> materials;
    std::map<std::string, int> materialIds;
    for (const std::vector<std::string>& names : geometry.libraries)
        for (const std::string& name : names)
        {
            std::ifstream in(folder + name);
            if (!in)
                continue;
            std::string warning, mtlError;
            tinyobj::LoadMtl(&materialIds, &materials, &in, &warning, &mtlError);
            break;
        }

    const size_t vertexCount = geometry.positions.size() / 3;
    const size_t indexCount = geometry.triangles.size();
    if (vertexCount == 0 || indexCount == 0)
    {
        outcome.notes.push_back("the file holds no faces");
        return outcome;
    }
    if (vertexCount > k_maxObjElements || indexCount > k_maxObjElements)
        return refuse("the file holds more than 2^28 vertices or triangle corners");
    m_hasTexture = geometry.texcoords.size() / 2 == vertexCount;
    if (m_hasTexture)
        Print(0, "Texture mapping found.\n");
    Print(0, "Has %d materials.\n", int(materials.size()));
    const bool layered = materials.size() > 1;
    std::vector<uint8_t> materialIndices(layered ? vertexCount : 0, 0);
    if (layered)
    {
        // The material of a vertex is that of the last face using it; a face without a known material is 255.
        std::vector<int> idOfName(geometry.materialNames.size(), -1);
        for (size_t n = 0; n < idOfName.size(); ++n)
        {
            const auto found = materialIds.find(geometry.materialNames[n]);
            if (found != materialIds.end())
                idOfName[n] = found->second;
        }
        for (size_t c = 0; c < indexCount; ++c)
        {
            const int32_t slot = geometry.triangleMaterials.empty() ? -1 : geometry.triangleMaterials[c / 3];
            materialIndices[geometry.triangles[c]] = uint8_t((slot >= 0 ? idOfName[size_t(slot)] : -1) & 0xFF);
        }
    }
    // Colours given on the "v" lines; vertices without one are white.
    m_hasColor = !geometry.colours.empty() &&
                 std::any_of(geometry.colours.begin(), geometry.colours.end(), [](float c) { return c != 1.0f; });
    std::vector<uint8_t> colours(m_hasColor ? vertexCount * 3 : 0, 255);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = uint8_t(std::clamp(geometry.colours[i], 0.0f, 1.0f) * 255.0f);
    // A vertex takes the texture coordinate of the last corner naming it.
    std::vector<glm::vec2> uvs(m_hasTexture ? vertexCount : 0, glm::vec2(0.0f));
    if (m_hasTexture)
        for (size_t c = 0; c < indexCount; ++c)
            if (const int32_t t = geometry.triangleTexcoords[c]; t >= 0)
                uvs[geometry.triangles[c]] = glm::vec2(geometry.texcoords[size_t(t) * 2], geometry.texcoords[size_t(t) * 2 + 1]);

    m_vertexCount = int32_t(vertexCount);
    if (ProjectIO::UsesShortIndices(vertexCount))
        SetIndices16(std::vector<uint16_t>(geometry.triangles.begin(), geometry.triangles.end()));
    else
        SetIndices32(std::move(geometry.triangles));
    StoreImport(outcome, db, meshFolder, geometry.positions, colours, uvs, materialIndices);
    ReleaseBuffers();

    if (materials.empty() || !outcome.stored)
        return outcome;
    std::vector<std::string> images;
    for (const tinyobj::material_t& material : materials)
    {
        std::string texture = material.diffuse_texname;
        const size_t space = texture.rfind(' ');
        if (space != std::string::npos)
            texture = texture.substr(space + 1);
        if (texture.empty())
        {
            images.emplace_back();
            const glm::vec3 diffuse(material.diffuse[0], material.diffuse[1], material.diffuse[2]);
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
    return outcome;
}
