// Stored meshes written as Wavefront OBJ with an MTL file and, for a textured mesh, a PNG of its material
// layers side by side. Reads the stored records only (no GL, no loaded meshes).

#include <cstdio>
#include <cstring>
#include <memory>

#include <boost/filesystem.hpp>

#include "Capture/SaveImage.h"
#include "Meshes/MeshManager/MeshManager.h"
#include "Volumes/Raster.h"
#include "ProjectFileIO/Records/MeshRecords.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{

// One open output file; lines are formatted into a fixed buffer and written at once.
class MeshExportFile
{
public:
    // Binary mode keeps the line ends as a plain newline on every platform. If opening fails the
    // pointer is null and all writing does nothing, so callers check IsOpen where it matters.
    explicit MeshExportFile(const fs::path& path) : m_file(std::fopen(path.string().c_str(), "wb")) {}
    ~MeshExportFile() { Close(); }
    // A copy would close the same file a second time.
    MeshExportFile(const MeshExportFile&) = delete;
    MeshExportFile& operator=(const MeshExportFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    void Close()
    {
        if (m_file)
            std::fclose(m_file);
        // Cleared so that the destructor does not close again after an explicit Close.
        m_file = nullptr;
    }
    // A line without values.
    void Line(const char* text)
    {
        // The text is written as it is, so a percent sign has no special meaning. Calls without
        // values choose this overload over the template.
        if (m_file)
            std::fputs(text, m_file);
    }
    template<class... Arguments> void Line(const char* format, Arguments... arguments)
    {
        if (!m_file)
            return;
        // snprintf returns the length the full line would have, not what fitted. The minimum keeps
        // the write inside the buffer, so a line has room for 1023 characters.
        const int length = std::snprintf(m_buffer, sizeof(m_buffer), format, arguments...);
        if (length > 0)
            std::fwrite(m_buffer, 1, std::min(size_t(length), sizeof(m_buffer) - 1), m_file);
    }

private:
    std::FILE* m_file;
    char m_buffer[1024];
};

// The material image as a raster of its layers; empty when the record does not describe its bytes.
Raster MeshExportMaterialRaster(const MeshMaterialRecord& material)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ProjectIO::DecodeMeshMaterial(material, bytes, error))
    {
        TSASSERT_TEXT("uncompressedSize == compSize", false, "Error while decompressing texture image to export: %s\n",
                      error.c_str());
        return {};
    }
    // The type has to be in the enum's range before it is cast, and the sizes positive before they
    // are multiplied as unsigned numbers.
    if (material.type < int32_t(Raster::R8) || material.type > int32_t(Raster::RGBAHF) || material.width <= 0 ||
        material.height <= 0 || material.depth <= 0)
        return {};
    const auto type = Raster::DataType(material.type);
    Raster probe;
    probe.SetDataType(type);
    const glm::ivec3 size(material.width, material.height, material.depth);
    // The bytes must be exactly the raster's (rows padded to 4 bytes).
    const uint64_t row = (uint64_t(material.width) * Raster::GetBytesPerVoxel(type) + 3) / 4 * 4;
    // A row of 5 voxels with 3 bytes each has 15 bytes and is padded to 16. A mismatch has to stop
    // here, because the raster trusts the size it is given and would read past the data.
    if (row * uint64_t(material.height) * uint64_t(material.depth) != bytes.size())
    {
        Print(2, "Error while decompressing texture image to export: %zu bytes for a %dx%dx%d image\n", bytes.size(),
              material.width, material.height, material.depth);
        return {};
    }
    // The raster needs memory that outlives the local vector. The array deleter is required
    // because the block comes from new[].
    std::shared_ptr<uint8_t> data(new uint8_t[bytes.size()], std::default_delete<uint8_t[]>());
    std::memcpy(data.get(), bytes.data(), bytes.size());
    return Raster::ConstructFromData(type, size, data);
}

} // namespace

bool MeshManager::ExportMeshesToOBJ(const std::vector<std::string>& names, const std::vector<std::string>& outputs)
{
    // Progress starts from zero for each export, since the counters still hold the values of the
    // last one.
    SetMeshIOName("");
    m_ioPercentage = 0.0f;
    m_filesTotal = int32_t(outputs.size());
    m_filesDone = 0;
    m_linesTotal = 0;
    m_linesWritten = 0;
    // The result is false only after a cancel, so having nothing to export counts as success.
    if (!m_db)
        return true;

    // The colours are read once for all meshes. A mesh without an entry is written in white by
    // WriteExportedMesh.
    std::map<std::string, glm::vec3> colours;
    std::string scoped;
    if (m_db->MakeExperimentKey("meshColors::", scoped))
        for (ProjectIO::DBAccessor::PrefixIterator it(*m_db, scoped); it.Valid(); it.Next())
        {
            const std::string bytes = it.GetValueBytes();
            glm::vec3 colour(1.0f);
            // A record too short for three floats is passed over instead of being read beyond its
            // end.
            if (bytes.size() < sizeof(colour))
                continue;
            std::memcpy(&colour, bytes.data(), sizeof(colour));
            const std::string key = it.GetKey();
            // The mesh name is what follows the last colon of the key: meshColors::a.obj gives
            // a.obj.
            const size_t colon = key.rfind(':');
            colours[colon == std::string::npos ? key : key.substr(colon + 1)] = colour;
        }
    int64_t total = 0;
    for (const std::string& name : names)
    {
        std::string bytes;
        // The record starts with two counts, whose sum is the number of lines expected for the
        // mesh; 8 and 12 add 20. Negative counts add nothing, and a missing record only makes the
        // progress less exact.
        int32_t counts[2] = {};
        std::string key;
        if (m_db->MakeExperimentKey("meshMeta::" + name, key) && m_db->Get(key, bytes) && bytes.size() >= sizeof(counts))
        {
            std::memcpy(counts, bytes.data(), sizeof(counts));
            total += std::max(counts[0], 0) + std::max(counts[1], 0);
        }
    }
    m_linesTotal = total;

    const std::string experiment = m_db->GetCurrentExperiment();
    // Names and outputs belong together by index; entries without a partner in the other list are
    // ignored.
    for (size_t i = 0; i < outputs.size() && i < names.size(); ++i)
        if (!WriteExportedMesh(experiment, names[i], fs::path(outputs[i]), colours))
            return false;
    // Finished: 100 also when the stored counts were missing (callers wait for 100 before letting go).
    m_ioPercentage = 100.0f;
    return true;
}

bool MeshManager::WriteExportedMesh(const std::string& experiment, const std::string& name, const fs::path& output,
                                    const std::map<std::string, glm::vec3>& colours)
{
    // Counted at the start, so this is the number of the file being written, including one that
    // cannot be opened.
    ++m_filesDone;
    SetMeshIOName(output.filename().string());
    fs::path objPath = output;
    // An output without an extension keeps its name as given.
    if (objPath.has_extension())
        objPath.replace_extension(".obj");
    MeshExportFile obj(objPath);
    // A file that cannot be opened is skipped; returning false would end the export of the
    // remaining meshes as a cancel does.
    if (!obj.IsOpen())
        return true;
    fs::path mtlPath = objPath;
    mtlPath.replace_extension(".mtl");
    MeshExportFile mtl(mtlPath);
    // The material file is referred to by its name alone, so the files can be moved together.
    obj.Line("mtllib %s\n", mtlPath.filename().string().c_str());

    MeshGeometryRecord record;
    ReadGeometry(experiment, name, record);
    ProjectIO::MeshArrays arrays;
    std::string error;
    // With no index size there is no geometry to decode. In that case, and after a decoding error,
    // the arrays stay empty and the OBJ is written without vertices.
    if (record.bytesPerIndex > 0 && !ProjectIO::DecodeMeshGeometry(record, arrays, error))
    {
        Print(2, "The mesh %s cannot be exported: %s\n", name.c_str(), error.c_str());
        arrays = ProjectIO::MeshArrays();
    }
    // Texture coordinates exist only with more than five floats per vertex. The decoded arrays are
    // tested too, as they are empty after an error.
    bool textured = record.floatsPerVertex > 5 && arrays.floatsPerVertex > 5;
    Raster atlas;
    int32_t depth = 1;
    if (textured)
    {
        MeshMaterialRecord material;
        ReadMaterial(experiment, name, material);
        if (material.depth >= 1 && !material.imageBlock.empty())
        {
            const Raster layers = MeshExportMaterialRaster(material);
            if (layers.GetDataSize() > 0)
            {
                depth = material.depth;
                if (depth == 1)
                    atlas = layers;
                else
                {
                    const glm::ivec3 size = layers.GetSize();
                    // The layers become one wide image, since the material names a single picture.
                    // Three layers of 256x256 give 768x256, with layer 2 starting at x = 512.
                    atlas = Raster::ConstructEmpty(layers.GetDataType(), glm::ivec3(size.x * depth, size.y, 1));
                    for (int layer = 0; layer < depth; ++layer)
                        atlas.Place(layers.Crop(glm::ivec3(0, 0, layer), glm::ivec3(size.x, size.y, 1)),
                                    glm::ivec3(layer * size.x, 0, 0));
                }
            }
        }
        // Without a usable image the mesh falls back to its plain colour, and the vt lines are
        // left out.
        textured = atlas.GetDataSize() > 0;
    }
    if (textured)
    {
        const fs::path pngPath = objPath.parent_path() / (objPath.stem().string() + ".png");
        mtl.Line("newmtl mtl0\n");
        mtl.Line("map_Kd %s\n", pngPath.filename().string().c_str());
        WritePngFile(atlas, pngPath.string(), QV::Location::WorkingDir, false);
    }
    else
    {
        const auto found = colours.find(name);
        // Stored colours run from 0 to 255 and the MTL file takes 0 to 1: 255, 128, 0 becomes
        // 1.000 0.502 0.000.
        const glm::vec3 colour = found == colours.end() ? glm::vec3(1.0f) : found->second / 255.0f;
        mtl.Line("newmtl mtl0\n");
        mtl.Line("Kd %.3f %.3f %.3f\n", double(colour.r), double(colour.g), double(colour.b));
    }
    // Closed before the long part begins, so the material file is complete even if the geometry is
    // cancelled. The OBJ file is closed by its destructor on every return.
    mtl.Close();

    // After every counted line: the progress, then the cancel flag.
    const auto counted = [&]() {
        ++m_linesWritten;
        // Read once, so the test for zero and the division use the same value.
        const int64_t linesTotal = m_linesTotal;
        m_ioPercentage = linesTotal > 0 ? float(double(m_linesWritten) / double(linesTotal) * 100.0) : 0.0f;
        // The exchange takes the request back as it is seen, so it does not cancel the next export
        // as well. The progress then goes to 100 because callers wait for that value.
        if (!m_cancel.exchange(false))
            return true;
        m_ioPercentage = 100.0f;
        return false;
    };
    const size_t k = size_t(arrays.floatsPerVertex);
    const size_t vertices = arrays.VertexCount();
    for (size_t v = 0; v < vertices; ++v)
    {
        const float* word = arrays.vertices.data() + v * k;
        obj.Line("v %f %f %f\n", double(word[0]), double(word[1]), double(word[2]));
        // A textured mesh counts its vt lines instead of these. Either way there is one counted
        // line per vertex and one per triangle, which is 20 for 8 vertices and 12 triangles.
        if (!textured && !counted())
            return false;
    }
    if (textured)
        for (size_t v = 0; v < vertices; ++v)
        {
            const float* word = arrays.vertices.data() + v * k;
            // With six floats per vertex u and v are words 4 and 5; with more they are words 5 and
            // 6. Word 3 holds the layer in both layouts.
            const size_t uWord = k == 6 ? 4 : 5;
            float u = word[uWord];
            // Maps u from its own layer to the wide image. Layer 2 of 4 with u = 0.5 gives (2 +
            // 0.5) / 4 = 0.625, which matches the order in which the layers were placed.
            if (depth > 1)
                u = (float(int8_t(ProjectIO::UnpackLayerByte(word[3]))) + u) / float(depth);
            // v is flipped because OBJ measures it from the bottom of the picture: 0.25 is written
            // as 0.75.
            obj.Line("vt %f %f\n", double(u), double(1.0f - word[uWord + 1]));
            if (!counted())
                return false;
        }
    obj.Line("usemtl mtl0\n");
    const size_t indices = arrays.IndexCount();
    // The indices are in one of two arrays; an empty 16-bit array means the 32-bit one is used.
    const auto index = [&](size_t i) -> long long {
        return arrays.indices16.empty() ? (long long)arrays.indices32[i] : (long long)arrays.indices16[i];
    };
    // The condition drops an incomplete triangle at the end. It adds to t instead of subtracting
    // from the unsigned count, which would wrap for an empty mesh.
    for (size_t t = 0; t + 2 < indices; t += 3)
    {
        // OBJ counts from 1, so index 0 is written as 1. The vt lines follow the order of the v
        // lines, which is why one number serves for both in a textured face.
        const long long a = index(t) + 1, b = index(t + 1) + 1, c = index(t + 2) + 1;
        if (textured)
            obj.Line("f %lld/%lld %lld/%lld %lld/%lld\n", a, a, b, b, c, c);
        else
            obj.Line("f %lld %lld %lld\n", a, b, c);
        if (!counted())
            return false;
    }
    return true;
}
