#pragma once

// Loads ".bdae" model files (doc/model-files.md) from the program's resources into SceneNode trees.
//
// Load returns a new tree that the caller owns and deletes: a root named "root" whose children are the file's
// scene nodes (an empty root when the file cannot be read). Each glTF primitive becomes a render proxy with the
// material of the same name from the material factory. With the instanced flag the meshes are instance-ready
// (Mesh::SetInstanced) and each tree gets meshes of its own; otherwise trees loaded from one file share their
// meshes. Mesh GPU data are made by SceneNode::BuildMeshes.
//
// Parsed files are kept in a process-wide cache until ClearCache (shut-down). The cache outlives GL contexts: a
// shared mesh uploaded under another context than the current one comes back not uploaded (its names forgotten).

#include <string>

#include "Render/Scene/QVSceneNode.h"
#include "TsApi.h"

namespace QV
{

class IMaterialFactory;

class TS_API ModelLoader
{
public:
    ModelLoader() = default;

    void SetMaterialFactory(IMaterialFactory* factory) { m_factory = factory; }
    SceneNode* Load(const std::string& path, bool instanced);

    static void ClearCache();
    static size_t GetCacheSize();

private:
    IMaterialFactory* m_factory = nullptr;
};

} // namespace QV
