#include "Platform/EngineModule.h"

#include <dlfcn.h>
#include <unistd.h>

namespace Platform
{
namespace
{

// The folder of the shared object (or program) that holds this code, with a trailing "/"; empty when unknown.
std::string FolderOfThisCode()
{
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&OpenEngineModule), &self) == 0 || self.dli_fname == nullptr)
        return std::string();
    const std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LoaderError(const char* fallback)
{
    const char* reason = ::dlerror();
    return reason ? reason : fallback;
}

} // namespace

const void* OpenEngineModule(const char* fileName, const char* entry, size_t tableSize, std::string& error,
                             const char* folder)
{
    void* module = nullptr;
    std::string reason;
    const std::string beside = folder ? std::string(folder) + "/" : FolderOfThisCode();
    if (!beside.empty())
    {
        const std::string path = beside + fileName;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The module is there but a library it needs is not: that is the reason to give, not the search after.
        if (!module && ::access(path.c_str(), F_OK) == 0)
            reason = LoaderError(fileName);
    }
    if (!module && reason.empty() && !folder)
    {
        module = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            reason = LoaderError(fileName);
    }
    if (!module)
    {
        error = std::string("the engine module ") + fileName + " could not be loaded: " +
                (reason.empty() ? std::string("it is not in ") + beside : reason);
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
