#include "Toolchain/ToolchainRegistry.h"

#include "Framework/QVAssert.h"

std::map<std::string, const ToolchainRegistry::Factory*>& ToolchainRegistry::GetFactories()
{
    // A function-local table, so that it exists before the registration below runs, whatever the order in
    // which the library's static objects are initialised.
    static std::map<std::string, const Factory*> s_factories;
    return s_factories;
}

ToolComponent* ToolchainRegistry::Create(Tool* tool, const std::string& className)
{
    const auto& factories = GetFactories();
    const auto found = factories.find(className);
    if (found == factories.end() || tool == nullptr)
        return nullptr;
    return found->second->Create(tool);
}
