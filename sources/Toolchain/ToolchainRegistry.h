#pragma once

// The process-wide table from component class name to creator through which "Toolchain.xml" names the
// components of a tool. It is filled once while the library loads (one log line per class, in a fixed order)
// and only read afterwards; names match byte for byte.

#include <map>
#include <string>

#include "Framework/QVAssert.h"
#include "Toolchain/Tool.h"
#include "TsApi.h"

class TS_API ToolchainRegistry
{
public:
    class Factory
    {
    public:
        virtual ~Factory() = default;
        // Adds a new component of the factory's class to `tool` (Tool::AddComponent) and returns it.
        virtual ToolComponent* Create(Tool* tool) const = 0;
    };

    template <typename T>
    class TypedFactory final : public Factory
    {
    public:
        ToolComponent* Create(Tool* tool) const override { return tool->AddComponent<T>(); }
    };

    // Registers every component class of the engine, in its fixed order.
    static void RegisterAll();
    // Logs "Registered toolchain class: <name>" and stores T's factory under `name` (a later registration of
    // the same name replaces the factory).
    template <typename T>
    static void RegisterClass(const char* name)
    {
        Print(0, "Registered toolchain class: %s", name);
        // One stateless factory per class, alive as long as the process.
        static const TypedFactory<T> s_factory;
        GetFactories()[name] = &s_factory;
    }
    // The component of class `className` created in `tool` (owned by the tool), or null without a message when
    // the name is not registered.
    static ToolComponent* Create(Tool* tool, const std::string& className);
    // The registered names in name order.
    static std::map<std::string, const Factory*>& GetFactories();
};
