#pragma once

// The avatar manager's own handling of a model file (not for other subsystems): the checked parse of a glTF
// binary from memory, the kind tag, and what a loaded model holds once it is drawn.
//
// A model file comes from a peer's address, so the parse trusts nothing: the container's lengths and chunks
// are checked before the glTF library reads it (the engine's check of model files, Render/Scene/QVModelFile.h, which
// also bounds the JSON's nesting), external files are refused (a
// model is one file), and images are decoded only up to k_maxImageSide texels a side. Indices into the model
// (nodes, meshes, accessors, views, sparse entries) are checked again where the drawing uses them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Multiplayer/AvatarManager/AvatarManager.h"

namespace tinygltf
{
class Model;
}

namespace AvatarModel
{
// The kinds: models of the marked service by their first primitive's morph targets (7: "2.0", else "1.8"), and
// every other model "2.1". The mark is the copyright text of the setting "avatarCopyrightMark".
inline constexpr const char* k_kindOther = "2.1";
inline constexpr const char* k_kindSeven = "2.0";
inline constexpr const char* k_kindMany = "1.8";
inline constexpr const char* k_markSetting = "avatarCopyrightMark";
inline constexpr int k_maxImageSide = 8192;

bool Parse(const std::string& bytes, tinygltf::Model& model, std::string& error, std::string& warning);
// Writes the kind into the asset's minimum version and returns it. A model without a mesh or primitive keeps
// its own text (and is drawn as "1.8").
std::string Classify(tinygltf::Model& model);
}

struct AvatarManager::Loaded
{
    std::shared_ptr<tinygltf::Model> model;
    std::string kind;
    bool resourcesMade = false;
    std::map<int, uint32_t> bufferIds;   // buffer-view index to GL buffer
    std::vector<uint32_t> textures;      // GL textures by glTF texture index, then the factor textures
    std::map<int, int> factorTextures;   // material to its 1 by 1 base colour texture (an index into textures)
    std::vector<bool> drawable;          // per mesh: its first primitive's data hold every index it names
    // Deletes the GL names (frame thread, context current); nothing when none were made.
    void Release();
};
