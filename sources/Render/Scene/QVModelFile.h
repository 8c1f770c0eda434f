#pragma once

// The model file subset (doc/model-files.md): glTF binary (GLB) under ".bdae" names, read with tinygltf into a
// GL-free description. Free of GL so that it can be tested and fuzzed without a context.
//
// Accepted: GLB version 2 with its JSON chunk and an optional BIN chunk; buffers inside the file only (external
// URIs are refused, images are ignored); triangle primitives with float POSITION (VEC3), optional float
// NORMAL (VEC3) and TEXCOORD_0 (VEC2) of the same count, unsigned 8-, 16- or 32-bit indices (or none: the
// vertices in order); node matrices or translation/rotation/scale. The container header, the chunks, every
// accessor range and every index are checked before use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "TsApi.h"

namespace tinygltf
{
class Node;
}

namespace QV::ModelFile
{

struct Primitive
{
    std::vector<float> vertices; // position (3), normal (3), texture coordinates (2) per vertex
    std::vector<uint32_t> indices;
    std::string material;        // the glTF material's name, empty when it has none
};

struct Mesh
{
    std::vector<Primitive> primitives;
};

struct Node
{
    std::string name;
    glm::mat4 local{1.0f};
    int mesh = -1;
    std::vector<int> children;
};

struct Description
{
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<int> roots; // the scene's nodes
};

// A glTF node's own transform: its matrix when it has one, else translation x rotation x scale.
TS_API glm::mat4 NodeMatrix(const tinygltf::Node& node);

// False with the reason for anything outside the subset; `description` is then unchanged.
TS_API bool Parse(const uint8_t* bytes, size_t size, Description& description, std::string& error);
// The GLB container alone: the header, the chunks within the file, the JSON chunk first and nested at most
// k_maxJsonDepth levels. False with the reason.
TS_API bool CheckContainer(const uint8_t* bytes, size_t size, std::string& error);

} // namespace QV::ModelFile
