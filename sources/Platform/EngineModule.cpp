#include "Platform/EngineModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace Platform
{
namespace
{

// The folder of the shared object (or program) that holds this code; empty when unknown.
std::string FolderOfThisCode()
{
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&OpenEngineModule), &self) == 0 || self.dli_fname == nullptr)
        return std::string();
    const std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders the dynamic loader searches for the program's own libraries, in its order (LD_LIBRARY_PATH, the
// program's run path, the system's folders). A module is looked for there by its full path: a dlopen by bare
// name searches the run path of the object that calls it, which is not the program's when a sanitizer's
// interceptor stands in between.
std::vector<std::string> ProgramLibraryFolders()
{
    std::vector<std::string> folders;
    void* program = ::dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (!program || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo))
        return folders;
    std::vector<unsigned char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 || ::dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        if (info->dls_serpath[i].dls_name && *info->dls_serpath[i].dls_name)
            folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

std::string LoaderError(const char* fallback)
{
    const char* reason = ::dlerror();
    return reason ? reason : fallback;
}

} // namespace

std::string FindEngineModule(const char* fileName)
{
    std::vector<std::string> folders{FolderOfThisCode()};
    for (std::string& folder : ProgramLibraryFolders())
        folders.push_back(std::move(folder));
    for (const std::string& folder : folders)
    {
        const std::string path = folder + "/" + fileName;
        if (!folder.empty() && ::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return std::string();
}

const void* OpenEngineModule(const char* fileName, const char* entry, size_t tableSize, std::string& error,
                             const char* folder)
{
    const std::string path = folder ? std::string(folder) + "/" + fileName : FindEngineModule(fileName);
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
    {
        error = std::string("the engine module ") + fileName + " could not be loaded: it is not " +
                (folder ? std::string("in ") + folder
                        : "beside the engine (" + FolderOfThisCode() + ") nor on the program's library path");
        return nullptr;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
    {
        // The module is there but a library it needs is not: that library is what the reason names.
        error = std::string("the engine module ") + fileName + " could not be loaded: " + LoaderError(fileName);
        return nullptr;
    }
    const auto function = reinterpret_cast<EngineModuleEntry>(::dlsym(module, entry));
    const void* table = function ? function(tableSize) : nullptr;
    if (!table)
    {
        error = std::string("the engine module ") + fileName +
                (function ? " was built with another version of the engine" : std::string(" has no ") + entry);
        ::dlclose(module);
        return nullptr;
    }
    return table;
}

} // namespace Platform
