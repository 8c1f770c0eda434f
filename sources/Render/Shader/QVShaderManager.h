#pragma once

// Builds and caches GL programs from the shader files of the data archive.
//
// The manager owns every program it hands out: callers keep the raw pointer, which stays valid until
// Release() or the manager's destruction, and never delete it. A program whose files are missing or fail to
// compile or link is cached as an invalid Shader (never null), so a broken program is not retried every frame.
//
// Stages are recognised by extension (".vs", ".fs", ".gs", ".cs"); a GetShader call with the fragment and
// vertex files swapped gets the same program and one warning. Defines are words separated by spaces
// ("A B=1"), inserted as "#define" lines after "#version".

#include <map>
#include <memory>
#include <set>
#include <string>

#include "Render/Shader/QVShader.h"
#include "TsApi.h"

namespace QV
{

class TS_API ShaderManager
{
public:
    // The process-wide manager; tests build their own.
    static ShaderManager& GetInstance();

    ShaderManager() = default;
    // Deletes the GL programs only while a context is current.
    ~ShaderManager();
    ShaderManager(const ShaderManager&) = delete;
    ShaderManager& operator=(const ShaderManager&) = delete;

    // Folder prefix put in front of every file name ("shaders/").
    void SetResourcePath(const std::string& prefix) { m_prefix = prefix; }
    const std::string& GetResourcePath() const { return m_prefix; }

    Shader* GetShader(const std::string& fragment, const std::string& vertex, const std::string& geometry = "",
                      const std::string& defines = "");
    // "File.cs DEFINE A=1": a compute program (or, for other extensions, a vertex or fragment file alone is
    // not a program: such a description gives an invalid program).
    Shader* GetShaderWithDefines(const std::string& description);

    // Deletes every program and empties the cache (shut-down; needs the context).
    void Release();
    size_t GetCachedCount() const { return m_cache.size(); }

private:
    Shader* Build(const std::string& key, const std::string& vertex, const std::string& fragment,
                  const std::string& geometry, const std::string& defines);

    std::string m_prefix;
    std::map<std::string, std::unique_ptr<Shader>> m_cache;
    std::set<std::string> m_warnedSwaps;
};

} // namespace QV
