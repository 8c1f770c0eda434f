/*
 * Builds scene trees in two stages: Read turns a path into a cached, parsed model with one ready
 * mesh per primitive, and Build walks that model's nodes recursively to create scene nodes and
 * render proxies. Load joins the two and hangs the results under a new root, while the cache keeps
 * the model for the next call. One mutex guards the cache map for loading, clearing and counting.
 * No mesh is uploaded here.
 */
#include "Render/Scene/QVModelLoader.h"

#include <map>
#include <memory>
#include <mutex>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/Materials/QVMaterial.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLContext.h"
#include "Render/Scene/QVMesh.h"
#include "Render/Scene/QVModelFile.h"

namespace QV
{
namespace
{
// sharedMeshes runs parallel to description.meshes and their primitives, so Build can use the same
// two indices for both.
struct CachedModel
{
    ModelFile::Description description;
    // Meshes shared by the trees that are not instanced, per glTF mesh and primitive.
    std::vector<std::vector<std::shared_ptr<Mesh>>> sharedMeshes;
};

std::mutex s_cacheMutex;
std::map<std::string, std::shared_ptr<CachedModel>> s_cache;

// The cache outlives GL contexts (a process may make several one after the other): shared meshes uploaded in
// a context other than the current one are not handed out with those names, which are not this context's
// objects; they are forgotten (not deleted) and uploaded again by the next tree's BuildMeshes.
void ForgetOtherContextsObjects(const CachedModel& model)
{
    const uint64_t current = GLContext::GetCurrentSerial();
    for (const std::vector<std::shared_ptr<Mesh>>& meshes : model.sharedMeshes)
        for (const std::shared_ptr<Mesh>& mesh : meshes)
            if (mesh->IsUploaded() && mesh->GetContextSerial() != current)
                mesh->Release();
}

std::shared_ptr<CachedModel> Read(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(s_cacheMutex);
        auto found = s_cache.find(path);
        if (found != s_cache.end())
        {
            ForgetOtherContextsObjects(*found->second);
            return found->second;
        }
    }
    // Reading and parsing run without the lock, so two threads that miss the same path may both
    // parse it. A failure stores nothing, so a later Load tries the file again.
    FileHandle file = FileSystem::OpenFile(path);
    if (!file.Valid())
    {
        Print(2, "Missing file: %s", path.c_str());
        return nullptr;
    }
    const std::string bytes = file.ReadAll();
    auto model = std::make_shared<CachedModel>();
    std::string error;
    if (!ModelFile::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), model->description, error))
    {
        Print(2, "Model '%s' refused: %s", path.c_str(), error.c_str());
        return nullptr;
    }
    for (const ModelFile::Mesh& mesh : model->description.meshes)
    {
        std::vector<std::shared_ptr<Mesh>> meshes;
        for (const ModelFile::Primitive& primitive : mesh.primitives)
        {
            auto built = std::make_shared<Mesh>();
            built->SetGeometry(primitive.vertices, primitive.indices);
            meshes.push_back(built);
        }
        model->sharedMeshes.push_back(std::move(meshes));
    }
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    // If another thread stored this path meanwhile, emplace keeps that entry and returns it, so
    // both callers share one set of meshes.
    return s_cache.emplace(path, model).first->second;
}

// The index must lie within the description's nodes and the node graph must have no cycle, because
// the recursion relies on both. The returned node has no owner until AddChild takes it.
SceneNode* Build(const CachedModel& model, int index, bool instanced, IMaterialFactory* factory)
{
    const ModelFile::Node& in = model.description.nodes[size_t(index)];
    auto* node = new SceneNode(in.name);
    node->m_localMatrices = {in.local};
    if (in.mesh >= 0)
    {
        const ModelFile::Mesh& mesh = model.description.meshes[size_t(in.mesh)];
        for (size_t p = 0; p < mesh.primitives.size(); ++p)
        {
            std::shared_ptr<Mesh> built;
            if (instanced)
            {
                // Instance colours are written into the mesh itself by RenderProxy, so a mesh
                // shared between trees would show the colours of whichever wrote last.
                built = std::make_shared<Mesh>();
                built->SetGeometry(mesh.primitives[p].vertices, mesh.primitives[p].indices);
                built->SetInstanced(true);
            }
            else
                built = model.sharedMeshes[size_t(in.mesh)][p];
            // Without a factory the material stays null: RenderProxy::Draw then draws nothing, but
            // DrawWithShader still works.
            MaterialPtr material;
            if (factory)
                material = factory->GetMaterial(mesh.primitives[p].material.empty() ? "Default"
                                                                                     : mesh.primitives[p].material);
            node->m_renderProxies.push_back(std::make_shared<RenderProxy>(built, material));
        }
    }
    for (int child : in.children)
        node->AddChild(Build(model, child, instanced, factory));
    return node;
}
} // namespace

SceneNode* ModelLoader::Load(const std::string& path, bool instanced)
{
    auto* root = new SceneNode("root");
    // This shared_ptr keeps the model alive through Build even if ClearCache runs in between.
    std::shared_ptr<CachedModel> model = Read(path);
    if (!model)
        return root;
    for (int index : model->description.roots)
        root->AddChild(Build(*model, index, instanced, m_factory));
    return root;
}

void ModelLoader::ClearCache()
{
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    // Trees already built keep their shared meshes, since their proxies hold shared_ptrs to them.
    s_cache.clear();
}

size_t ModelLoader::GetCacheSize()
{
    std::lock_guard<std::mutex> lock(s_cacheMutex);
    return s_cache.size();
}

} // namespace QV
