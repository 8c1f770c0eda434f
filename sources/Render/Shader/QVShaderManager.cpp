/*
 * Finds or builds programs under a text key made of file names and defines. Both lookups store
 * their result in one map whatever the outcome, so a failure is logged when it is first met and
 * later calls get the same invalid Shader. Files are opened under the resource path, which is not
 * part of the key, so it has to be set before the first request.
 */
#include "Render/Shader/QVShaderManager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Render/GL/QVGLUtils.h"
#include "Render/Shader/QVShaderSource.h"

namespace QV
{

// Built on the first call and destroyed at process exit, when the GL context may be gone; hence
// the check in the destructor.
ShaderManager& ShaderManager::GetInstance()
{
    static ShaderManager instance;
    return instance;
}

ShaderManager::~ShaderManager()
{
    // An empty cache has nothing to release: GLFW is not asked (it is usually terminated by now, and would
    // report that as an error).
    if (!m_cache.empty() && glfwGetCurrentContext())
        Release();
}

void ShaderManager::Release()
{
    // A Shader does not delete its program when destroyed, so this must precede clearing the map.
    // Pointers handed out earlier dangle afterwards.
    for (auto& [key, shader] : m_cache)
        shader->Release();
    m_cache.clear();
    m_warnedSwaps.clear();
}

Shader* ShaderManager::GetShader(const std::string& fragment, const std::string& vertex,
                                 const std::string& geometry, const std::string& defines)
{
    using ShaderSource::Stage;
    std::string fs = fragment;
    std::string vs = vertex;
    // Swaps only when both extensions are recognised and reversed. The key is made afterwards, so
    // either order of "FXAA.vs" and "FXAA.fs" gives "FXAA.vs|FXAA.fs||".
    const bool swapped = ShaderSource::StageOfFile(fs) == Stage::Vertex &&
                         ShaderSource::StageOfFile(vs) == Stage::Fragment;
    if (swapped)
        std::swap(fs, vs);
    const std::string key = vs + "|" + fs + "|" + geometry + "|" + defines;
    if (swapped && m_warnedSwaps.insert(key).second)
        Print(1, "GetShader: \"%s\" is a vertex file and \"%s\" a fragment file; taken in that order",
              vs.c_str(), fs.c_str());
    auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second.get();
    return Build(key, vs, fs, geometry, defines);
}

Shader* ShaderManager::GetShaderWithDefines(const std::string& description)
{
    std::string file;
    std::string defines;
    ShaderSource::SplitDescription(description, file, defines);
    // One bar here against at least three in GetShader() keys. The defines were rejoined with
    // single spaces, so extra blanks do not create a second entry.
    const std::string key = file + "|" + defines;
    auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second.get();

    auto shader = std::make_unique<Shader>();
    // Each refusal still goes on to cache the empty Shader, which keeps the message from repeating
    // every frame.
    if (ShaderSource::StageOfFile(file) != ShaderSource::Stage::Compute)
        Print(2, "Not a compute program: %s", description.c_str());
    else if (!GLHasCompute())
        Print(2, "Compute programs not available on OpenGL %d.%d: %s", epoxy_gl_version() / 10,
              epoxy_gl_version() % 10, file.c_str());
    else
        shader->LoadCompute(defines, file, FileSystem::OpenFile(m_prefix + file));
    Shader* result = shader.get();
    m_cache.emplace(key, std::move(shader));
    return result;
}

Shader* ShaderManager::Build(const std::string& key, const std::string& vertex, const std::string& fragment,
                             const std::string& geometry, const std::string& defines)
{
    auto shader = std::make_unique<Shader>();
    FileHandle vs = FileSystem::OpenFile(m_prefix + vertex);
    FileHandle fs = FileSystem::OpenFile(m_prefix + fragment);
    FileHandle gs;
    if (!geometry.empty())
    {
        gs = FileSystem::OpenFile(m_prefix + geometry);
        // Checked here because LoadFromFiles() takes an invalid geometry handle to mean that no
        // such stage is wanted, and would link without it.
        if (!gs.Valid())
        {
            Print(2, "Missing file: %s", (m_prefix + geometry).c_str());
            m_cache.emplace(key, std::move(shader));
            return m_cache[key].get();
        }
    }
    if (!vs.Valid() || !fs.Valid())
        Print(2, "Missing file: %s", (m_prefix + (vs.Valid() ? fragment : vertex)).c_str());
    else
        shader->LoadFromFiles(defines, fragment, vs, fs, gs);
    // Taken before the move empties the pointer; the Shader itself stays put as the map grows.
    Shader* result = shader.get();
    m_cache.emplace(key, std::move(shader));
    return result;
}

} // namespace QV
