// FBX files (the binary layout) brought into a project: a reader of the node tree, limited to what an import
// needs (each mesh model's geometry: control points, polygon corners, texture-coordinate set 0; its materials'
// diffuse textures and their embedded pictures), then the mesh stored as one import mesh.
//
// Layout: a 27-byte header ("Kaydara FBX Binary  ", 0x00 0x1A 0x00, uint32 version), then node records: end
// offset, property count, property bytes (uint32 each before version 7500, uint64 from it), a name length
// byte and the name, the properties, the child records, and a null record closing a list of children.
// Properties: 'Y' int16, 'C' bool, 'I' int32, 'F' float, 'D' double, 'L' int64, 'S' and 'R' (uint32 length,
// bytes), and arrays 'f', 'd', 'l', 'i', 'b', 'c' (uint32 count, encoding (1: zlib), uint32 stored bytes).
//
// Every size is checked against the bytes that remain before anything is read or allocated; corners are split
// into vertices of their own (each corner keeps its texture coordinate), polygons are fanned into triangles.
//
// Placement: a mesh model's geometry is moved by its geometric transform (its own, not passed to children),
// then by the model's transform and its parent models' ("Lcl Translation", "Lcl Rotation" in its rotation
// order, "Lcl Scaling", with the pre- and post-rotations, pivots and offsets), as the authoring tools
// evaluate them: T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1. The file's unit and
// axis settings are not applied: coordinates stay in the file's units, as for the other mesh files.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <cstring>
#include <map>
#include <memory>

#include <boost/filesystem.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <zlib.h>

#include "Meshes/MeshSet/SurfaceMesh.h"
#include "ProjectFileIO/DBAccessor.h"
#include "Framework/QVAssert.h"

namespace fs = boost::filesystem;

namespace
{

constexpr uintmax_t k_fbxMaxFileBytes = uintmax_t(2) << 30;
// The largest array one property may unpack to, and the deepest nesting read.
constexpr uint64_t k_fbxMaxArrayBytes = uint64_t(1) << 30;
constexpr int k_fbxMaxDepth = 64;
constexpr size_t k_fbxMaxCorners = size_t(1) << 27;

struct FbxProperty
{
    char type = 0;
    int64_t integer = 0;
    double real = 0.0;
    std::string bytes;           // 'S', 'R'
    std::vector<double> reals;   // 'f', 'd'
    std::vector<int64_t> integers; // 'i', 'l', 'b', 'c'
};

struct FbxNode
{
    std::string name;
    std::vector<FbxProperty> properties;
    std::vector<FbxNode> children;

    const FbxNode* Child(const std::string& childName) const
    {
        for (const FbxNode& child : children)
            if (child.name == childName)
                return &child;
        return nullptr;
    }
    std::string String(size_t i) const
    {
        return i < properties.size() ? properties[i].bytes : std::string();
    }
    int64_t Integer(size_t i) const { return i < properties.size() ? properties[i].integer : 0; }
};

class FbxReader
{
public:
    FbxReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Read(FbxNode& root, std::string& error)
    {
        static const char magic[] = "Kaydara FBX Binary  ";
        if (m_size < 27 || std::memcmp(m_data, magic, 20) != 0 || m_data[20] != 0 || m_data[21] != 0x1A)
        {
            error = "not a binary FBX file";
            return false;
        }
        uint32_t version = 0;
        std::memcpy(&version, m_data + 23, 4);
        m_wide = version >= 7500;
        m_at = 27;
        try
        {
            while (m_at < m_size)
            {
                FbxNode node;
                if (!ReadNode(node, 0))
                    break; // the null record ending the top level
                root.children.push_back(std::move(node));
            }
        }
        catch (const std::exception& exception)
        {
            error = exception.what();
            return false;
        }
        return true;
    }

private:
    void Need(uint64_t count) const
    {
        if (count > m_size - m_at)
            throw std::runtime_error("the file ends inside a record");
    }
    template<class T> T Get()
    {
        Need(sizeof(T));
        T value;
        std::memcpy(&value, m_data + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    uint64_t Offset() { return m_wide ? Get<uint64_t>() : Get<uint32_t>(); }

    // False for the null record.
    bool ReadNode(FbxNode& node, int depth)
    {
        if (depth > k_fbxMaxDepth)
            throw std::runtime_error("records nest too deeply");
        const uint64_t end = Offset();
        const uint64_t count = Offset();
        const uint64_t listBytes = Offset();
        const uint8_t nameLength = Get<uint8_t>();
        if (end == 0 && count == 0 && listBytes == 0 && nameLength == 0)
            return false;
        if (end <= m_at || end > m_size)
            throw std::runtime_error("a record ends outside the file");
        Need(nameLength);
        node.name.assign(reinterpret_cast<const char*>(m_data + m_at), nameLength);
        m_at += nameLength;
        Need(listBytes);
        const size_t propertiesEnd = m_at + size_t(listBytes);
        if (count > listBytes)
            throw std::runtime_error("more properties than bytes");
        for (uint64_t i = 0; i < count; ++i)
            node.properties.push_back(ReadProperty(propertiesEnd));
        m_at = propertiesEnd;
        while (m_at < end)
        {
            FbxNode child;
            if (!ReadNode(child, depth + 1))
                break;
            node.children.push_back(std::move(child));
        }
        m_at = size_t(end);
        return true;
    }

    template<class T, class Out> void Unpack(const std::string& raw, uint32_t count, Out& out)
    {
        if (raw.size() != size_t(count) * sizeof(T))
            throw std::runtime_error("an array holds other bytes than its count");
        out.resize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            T value;
            std::memcpy(&value, raw.data() + size_t(i) * sizeof(T), sizeof(T));
            out[i] = value;
        }
    }

    FbxProperty ReadProperty(size_t end)
    {
        FbxProperty p;
        if (m_at >= end)
            throw std::runtime_error("a property runs past its list");
        p.type = char(Get<uint8_t>());
        switch (p.type)
        {
        case 'Y': p.integer = Get<int16_t>(); break;
        case 'C': p.integer = Get<uint8_t>(); break;
        case 'I': p.integer = Get<int32_t>(); break;
        case 'L': p.integer = Get<int64_t>(); break;
        case 'F': p.real = Get<float>(); break;
        case 'D': p.real = Get<double>(); break;
        case 'S':
        case 'R':
        {
            const uint32_t length = Get<uint32_t>();
            Need(length);
            p.bytes.assign(reinterpret_cast<const char*>(m_data + m_at), length);
            m_at += length;
            break;
        }
        case 'f':
        case 'd':
        case 'l':
        case 'i':
        case 'b':
        case 'c':
        {
            const uint32_t count = Get<uint32_t>();
            const uint32_t encoding = Get<uint32_t>();
            const uint32_t stored = Get<uint32_t>();
            Need(stored);
            const size_t element = p.type == 'd' || p.type == 'l' ? 8 : p.type == 'b' || p.type == 'c' ? 1 : 4;
            const uint64_t bytes = uint64_t(count) * element;
            // zlib's deflate shrinks at most about 1,032 to 1: a count beyond that of its stored bytes is a lie
            // that would otherwise cost the memory it claims.
            if (bytes > k_fbxMaxArrayBytes || (encoding == 0 && bytes != stored) || encoding > 1 ||
                (encoding == 1 && bytes > uint64_t(stored) * 1032 + 64))
                throw std::runtime_error("an array's size does not fit its bytes");
            std::string raw(size_t(bytes), '\0');
            if (encoding == 0)
                std::memcpy(raw.data(), m_data + m_at, size_t(bytes));
            else
            {
                uLongf length = uLongf(bytes);
                if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &length, m_data + m_at, stored) != Z_OK ||
                    length != bytes)
                    throw std::runtime_error("a compressed array does not unpack to its count");
            }
            m_at += stored;
            if (p.type == 'f')
                Unpack<float>(raw, count, p.reals);
            else if (p.type == 'd')
                Unpack<double>(raw, count, p.reals);
            else if (p.type == 'l')
                Unpack<int64_t>(raw, count, p.integers);
            else if (p.type == 'i')
                Unpack<int32_t>(raw, count, p.integers);
            else
                Unpack<uint8_t>(raw, count, p.integers);
            break;
        }
        default:
            throw std::runtime_error("a property of an unknown type");
        }
        return p;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_wide = false;
};

// A number property as a double, whichever of the number types the file used.
double FbxNumber(const FbxNode& node, size_t i)
{
    if (i >= node.properties.size())
        return 0.0;
    const FbxProperty& p = node.properties[i];
    return p.type == 'D' || p.type == 'F' ? p.real : double(p.integer);
}

// The transform properties of a model ("Properties70" entries "P": name, type, kind, flags, values).
struct FbxPlacement
{
    glm::dvec3 translation{0.0}, rotation{0.0}, scaling{1.0};
    glm::dvec3 preRotation{0.0}, postRotation{0.0};
    glm::dvec3 rotationOffset{0.0}, rotationPivot{0.0}, scalingOffset{0.0}, scalingPivot{0.0};
    glm::dvec3 geometricTranslation{0.0}, geometricRotation{0.0}, geometricScaling{1.0};
    int rotationOrder = 0;

    void Read(const FbxNode* properties)
    {
        if (!properties)
            return;
        const std::pair<const char*, glm::dvec3 FbxPlacement::*> vectors[] = {
            {"Lcl Translation", &FbxPlacement::translation},
            {"Lcl Rotation", &FbxPlacement::rotation},
            {"Lcl Scaling", &FbxPlacement::scaling},
            {"PreRotation", &FbxPlacement::preRotation},
            {"PostRotation", &FbxPlacement::postRotation},
            {"RotationOffset", &FbxPlacement::rotationOffset},
            {"RotationPivot", &FbxPlacement::rotationPivot},
            {"ScalingOffset", &FbxPlacement::scalingOffset},
            {"ScalingPivot", &FbxPlacement::scalingPivot},
            {"GeometricTranslation", &FbxPlacement::geometricTranslation},
            {"GeometricRotation", &FbxPlacement::geometricRotation},
            {"GeometricScaling", &FbxPlacement::geometricScaling},
        };
        for (const FbxNode& p : properties->children)
        {
            if (p.name != "P" || p.properties.size() < 5)
                continue;
            const std::string name = p.String(0);
            if (name == "RotationOrder")
                rotationOrder = int(FbxNumber(p, 4));
            for (const auto& [vectorName, member] : vectors)
                if (name == vectorName && p.properties.size() >= 7)
                    this->*member = glm::dvec3(FbxNumber(p, 4), FbxNumber(p, 5), FbxNumber(p, 6));
        }
    }
};

// Rotations in degrees about x, y and z, applied in `order` (0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX; the
// spheric order 6 is taken as XYZ).
glm::dmat4 FbxRotation(const glm::dvec3& degrees, int order)
{
    const glm::dmat4 x = glm::rotate(glm::dmat4(1.0), glm::radians(degrees.x), glm::dvec3(1, 0, 0));
    const glm::dmat4 y = glm::rotate(glm::dmat4(1.0), glm::radians(degrees.y), glm::dvec3(0, 1, 0));
    const glm::dmat4 z = glm::rotate(glm::dmat4(1.0), glm::radians(degrees.z), glm::dvec3(0, 0, 1));
    switch (order)
    {
    case 1: return y * z * x;
    case 2: return x * z * y;
    case 3: return z * x * y;
    case 4: return y * x * z;
    case 5: return x * y * z;
    default: return z * y * x;
    }
}

glm::dmat4 FbxLocalTransform(const FbxPlacement& t)
{
    const auto translate = [](const glm::dvec3& v) { return glm::translate(glm::dmat4(1.0), v); };
    return translate(t.translation) * translate(t.rotationOffset) * translate(t.rotationPivot) *
           FbxRotation(t.preRotation, 0) * FbxRotation(t.rotation, t.rotationOrder) *
           glm::inverse(FbxRotation(t.postRotation, 0)) * translate(-t.rotationPivot) * translate(t.scalingOffset) *
           translate(t.scalingPivot) * glm::scale(glm::dmat4(1.0), t.scaling) * translate(-t.scalingPivot);
}

glm::dmat4 FbxGeometricTransform(const FbxPlacement& t)
{
    return glm::translate(glm::dmat4(1.0), t.geometricTranslation) * FbxRotation(t.geometricRotation, 0) *
           glm::scale(glm::dmat4(1.0), t.geometricScaling);
}

const std::vector<double>* FbxReals(const FbxNode* node)
{
    return node && !node->properties.empty() ? &node->properties[0].reals : nullptr;
}
const std::vector<int64_t>* FbxIntegers(const FbxNode* node)
{
    return node && !node->properties.empty() ? &node->properties[0].integers : nullptr;
}

// The texture coordinate of corner `corner` (of control point `point`) from set 0; false when there is none.
bool FbxCornerUV(const FbxNode& layer, size_t corner, int64_t point, glm::vec2& uv)
{
    const std::vector<double>* values = FbxReals(layer.Child("UV"));
    if (!values)
        return false;
    const FbxNode* mappingNode = layer.Child("MappingInformationType");
    const FbxNode* referenceNode = layer.Child("ReferenceInformationType");
    const std::string mapping = mappingNode ? mappingNode->String(0) : "";
    const std::string reference = referenceNode ? referenceNode->String(0) : "";
    int64_t i = mapping == "ByPolygonVertex" ? int64_t(corner) : (mapping == "ByVertice" || mapping == "ByVertex") ? point : -1;
    if (i < 0)
        return false;
    if (reference == "IndexToDirect" || reference == "Index")
    {
        const std::vector<int64_t>* indices = FbxIntegers(layer.Child("UVIndex"));
        if (!indices || size_t(i) >= indices->size())
            return false;
        i = (*indices)[size_t(i)];
    }
    if (i < 0 || size_t(i) * 2 + 1 >= values->size())
        return false;
    uv = glm::vec2(float((*values)[size_t(i) * 2]), float((*values)[size_t(i) * 2 + 1]));
    return true;
}

// A private folder for the pictures an FBX file embeds; removed with the object.
class FbxPictureFolder
{
public:
    FbxPictureFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "ts-fbx-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            m_folder = made;
    }
    ~FbxPictureFolder()
    {
        boost::system::error_code error;
        if (!m_folder.empty())
            fs::remove_all(m_folder, error);
    }
    const fs::path& Path() const { return m_folder; }

private:
    fs::path m_folder;
};

} // namespace

SurfaceMesh::ImportOutcome SurfaceMesh::LoadFBX(const fs::path& path, ProjectIO::DBAccessor& db,
                                                const fs::path& meshFolder)
{
    ImportOutcome outcome;
    const auto refuse = [&](const std::string& reason) {
        TS_PRINT_LOCATED(1, "Error reading FBX file: %s ; %s\n", m_name.c_str(), reason.c_str());
        outcome.notes.push_back(reason);
        return outcome;
    };
    m_vertexCount = 0;
    m_indexCount = 0;
    boost::system::error_code sizeError;
    const uintmax_t fileSize = fs::file_size(path, sizeError);
    std::string bytes;
    if (!sizeError && fileSize <= k_fbxMaxFileBytes)
    {
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        if (file)
        {
            bytes.resize(size_t(fileSize));
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                bytes.clear();
            std::fclose(file);
        }
        else
            sizeError = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    }
    if (sizeError || fileSize > k_fbxMaxFileBytes || (bytes.empty() && fileSize > 0))
    {
        TS_PRINT_LOCATED(1, "Error reading FBX file: %s\n", m_name.c_str());
        outcome.notes.push_back(fileSize > k_fbxMaxFileBytes ? "the file is larger than 2 GiB" : "the file cannot be read");
        return outcome;
    }
    FbxNode root;
    std::string error;
    if (!FbxReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).Read(root, error))
        return refuse(bytes.compare(0, 5, "; FBX") == 0 ? "it is a text FBX file; only binary FBX is read" : error);
    const FbxNode* objects = root.Child("Objects");
    const FbxNode* connections = root.Child("Connections");
    if (!objects)
    {
        outcome.notes.push_back("the file holds no mesh");
        return outcome;
    }

    // Objects by id; connections child -> parents (with the property name of an "OP" link).
    std::map<int64_t, const FbxNode*> byId;
    for (const FbxNode& object : objects->children)
        if (!object.properties.empty())
            byId[object.Integer(0)] = &object;
    std::multimap<int64_t, std::pair<int64_t, std::string>> parents;
    std::multimap<int64_t, std::pair<int64_t, std::string>> childrenOf;
    if (connections)
        for (const FbxNode& link : connections->children)
            if (link.name == "C" && link.properties.size() >= 3)
            {
                parents.insert({link.Integer(1), {link.Integer(2), link.String(3)}});
                childrenOf.insert({link.Integer(2), {link.Integer(1), link.String(3)}});
            }
    const auto childrenNamed = [&](int64_t parent, const std::string& name) {
        std::vector<const FbxNode*> found;
        const auto range = childrenOf.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it)
        {
            const auto object = byId.find(it->second.first);
            if (object != byId.end() && object->second->name == name)
                found.push_back(object->second);
        }
        return found;
    };

    // Meshes: models of kind "Mesh" with a geometry.
    struct FbxMesh
    {
        const FbxNode* model;
        const FbxNode* geometry;
    };
    std::vector<FbxMesh> meshes;
    for (const FbxNode& object : objects->children)
        if (object.name == "Model" && object.properties.size() >= 3 && object.String(2) == "Mesh")
        {
            const auto geometries = childrenNamed(object.Integer(0), "Geometry");
            if (!geometries.empty())
                meshes.push_back({&object, geometries.front()});
        }
    if (meshes.empty())
    {
        outcome.notes.push_back("the file holds no mesh");
        return outcome;
    }

    // The models' defaults (the file's template for models), and each model's transform after its parents'.
    FbxPlacement defaults;
    if (const FbxNode* definitions = root.Child("Definitions"))
        for (const FbxNode& type : definitions->children)
            if (type.name == "ObjectType" && type.String(0) == "Model")
                if (const FbxNode* templ = type.Child("PropertyTemplate"))
                    defaults.Read(templ->Child("Properties70"));
    const auto placementOf = [&](const FbxNode& model) {
        FbxPlacement placement = defaults;
        placement.Read(model.Child("Properties70"));
        return placement;
    };
    const auto worldOf = [&](const FbxNode& model) {
        glm::dmat4 world(1.0);
        const FbxNode* at = &model;
        // A damaged file's cycle of parents ends at the depth no real hierarchy reaches.
        for (int depth = 0; at && depth < 1024; ++depth)
        {
            world = FbxLocalTransform(placementOf(*at)) * world;
            const FbxNode* parent = nullptr;
            const auto range = parents.equal_range(at->Integer(0));
            for (auto it = range.first; it != range.second && !parent; ++it)
            {
                const auto object = byId.find(it->second.first);
                if (object != byId.end() && object->second->name == "Model" && object->second != at)
                    parent = object->second;
            }
            at = parent;
        }
        return world;
    };

    // First pass: corners (each its own vertex) and triangles; texture coordinates only when every corner of
    // every mesh has one.
    size_t cornerTotal = 0, indexTotal = 0;
    bool everyCornerHasUV = true;
    for (const FbxMesh& mesh : meshes)
    {
        const std::vector<int64_t>* polygon = FbxIntegers(mesh.geometry->Child("PolygonVertexIndex"));
        if (!polygon)
            return refuse("a mesh has no polygons");
        cornerTotal += polygon->size();
        size_t start = 0;
        for (size_t c = 0; c < polygon->size(); ++c)
            if ((*polygon)[c] < 0)
            {
                const size_t corners = c + 1 - start;
                if (corners >= 3)
                    indexTotal += (corners - 2) * 3;
                start = c + 1;
            }
        const FbxNode* layer = mesh.geometry->Child("LayerElementUV");
        everyCornerHasUV = everyCornerHasUV && layer && layer->Integer(0) == 0 && FbxReals(layer->Child("UV"));
    }
    if (cornerTotal > k_fbxMaxCorners || indexTotal > k_fbxMaxCorners)
        return refuse("the file holds more than 2^27 polygon corners");
    if (cornerTotal == 0 || indexTotal == 0)
    {
        outcome.notes.push_back("the file holds no polygon");
        return outcome;
    }
    m_hasTexture = everyCornerHasUV;
    m_hasColor = false;
    if (m_hasTexture)
        Print(0, "Mesh materials found.\n");

    std::vector<float> positions;
    positions.reserve(cornerTotal * 3);
    std::vector<glm::vec2> uvs;
    std::vector<uint8_t> materialIndices;
    std::vector<uint32_t> indices;
    indices.reserve(indexTotal);
    FbxPictureFolder pictures;
    std::vector<std::string> images;
    int32_t materialCounter = 0;
    bool texturesUsable = m_hasTexture;

    for (size_t m = 0; m < meshes.size(); ++m)
    {
        const FbxNode& geometry = *meshes[m].geometry;
        const std::vector<double>* points = FbxReals(geometry.Child("Vertices"));
        const std::vector<int64_t>& polygon = *FbxIntegers(geometry.Child("PolygonVertexIndex"));
        const FbxNode* layer = geometry.Child("LayerElementUV");
        const size_t pointCount = points ? points->size() / 3 : 0;
        const size_t base = positions.size() / 3;
        const glm::dmat4 placed = worldOf(*meshes[m].model) * FbxGeometricTransform(placementOf(*meshes[m].model));
        // A mirroring placement turns the polygons' sense of rotation: they are fanned the other way round so
        // that they keep facing outwards.
        const bool mirrored = glm::determinant(glm::dmat3(placed)) < 0.0;
        size_t start = 0;
        for (size_t c = 0; c < polygon.size(); ++c)
        {
            const int64_t raw = polygon[c];
            const int64_t point = raw < 0 ? -raw - 1 : raw;
            if (point < 0 || size_t(point) >= pointCount)
                return refuse("a polygon names no vertex");
            const double* xyz = points->data() + size_t(point) * 3;
            const glm::dvec4 at = placed * glm::dvec4(xyz[0], xyz[1], xyz[2], 1.0);
            positions.insert(positions.end(), {float(at.x), float(at.y), float(at.z)});
            if (texturesUsable)
            {
                glm::vec2 uv(0.0f);
                if (!FbxCornerUV(*layer, c, point, uv))
                    texturesUsable = false;
                uvs.push_back(uv);
            }
            if (raw < 0)
            {
                for (size_t k = start + 1; k + 1 <= c; ++k)
                {
                    indices.push_back(uint32_t(base + start));
                    indices.push_back(uint32_t(base + (mirrored ? k + 1 : k)));
                    indices.push_back(uint32_t(base + (mirrored ? k : k + 1)));
                }
                start = c + 1;
            }
        }
        const size_t vertexEnd = positions.size() / 3;

        if (!texturesUsable)
            continue;
        materialIndices.resize(vertexEnd, 0);
        const auto materials = childrenNamed(meshes[m].model->Integer(0), "Material");
        for (size_t k = 0; k < materials.size() && k < 4 && texturesUsable; ++k)
        {
            std::fill(materialIndices.begin() + std::ptrdiff_t(base), materialIndices.end(), uint8_t(materialCounter & 0xFF));
            ++materialCounter;
            const FbxNode* texture = nullptr;
            const auto range = childrenOf.equal_range(materials[k]->Integer(0));
            for (auto it = range.first; it != range.second && !texture; ++it)
            {
                const auto object = byId.find(it->second.first);
                if (object != byId.end() && object->second->name == "Texture" &&
                    (it->second.second.empty() || it->second.second == "DiffuseColor"))
                    texture = object->second;
            }
            const FbxNode* video = nullptr;
            if (texture)
            {
                const auto videos = childrenNamed(texture->Integer(0), "Video");
                video = videos.empty() ? nullptr : videos.front();
            }
            const FbxNode* content = video ? video->Child("Content") : nullptr;
            if (!texture)
            {
                Print(1, "Texture image not embedded; Importing without textures.\n");
                texturesUsable = false;
                break;
            }
            if (!content || content->String(0).size() < 4)
            {
                Print(1, "Texture image corrupted (%d, %d); Importing without textures.\n", int(m), int(k));
                texturesUsable = false;
                break;
            }
            const FbxNode* relative = texture->Child("RelativeFilename");
            const FbxNode* absolute = texture->Child("FileName");
            std::string name = relative ? relative->String(0) : "";
            if (name.empty() && absolute)
                name = absolute->String(0);
            name = name.substr(0, 1023);
            const size_t slash = name.find_last_of("/\\");
            if (slash != std::string::npos)
                name = name.substr(slash + 1);
            // The picture goes to a private folder of this import under a name of its own (the file's name
            // keeps only its extension, which chooses the decoder).
            const fs::path target = pictures.Path().empty()
                                        ? fs::path()
                                        : pictures.Path() / (std::to_string(materialCounter) + fs::path(name).extension().string());
            std::FILE* out = target.empty() ? nullptr : std::fopen(target.string().c_str(), "wb");
            const std::string& data = content->String(0);
            const bool written = out && std::fwrite(data.data() + 4, 1, data.size() - 4, out) == data.size() - 4;
            if (out)
                std::fclose(out);
            if (!written)
            {
                Print(1, "Failed to extract texture image %s : %d; Importing without textures.\n", name.c_str(),
                      materialCounter);
                texturesUsable = false;
                break;
            }
            images.push_back(target.string());
            Print(0, "Texture image %d extracted to %s\n", materialCounter, name.c_str());
        }
    }
    if (!texturesUsable)
    {
        m_hasTexture = false;
        uvs.clear();
        materialIndices.clear();
    }
    if (!materialIndices.empty())
        materialIndices.resize(positions.size() / 3, materialIndices.empty() ? 0 : materialIndices.back());

    m_vertexCount = int32_t(positions.size() / 3);
    if (ProjectIO::UsesShortIndices(size_t(m_vertexCount)))
        SetIndices16(std::vector<uint16_t>(indices.begin(), indices.end()));
    else
        SetIndices32(std::move(indices));
    StoreImport(outcome, db, meshFolder, positions, {}, uvs, materialIndices);
    ReleaseBuffers();
    // Every material's picture was written (none at all: the combination reports that there are none).
    if (outcome.stored && int32_t(images.size()) == materialCounter)
        CombineMaterialImages(images, db, meshFolder);
    return outcome;
}
