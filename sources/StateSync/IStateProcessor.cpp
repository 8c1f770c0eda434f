// The register of state processors and the dispatch of one update record. The processors themselves are in
// StateProcessors.cpp.

#include "StateSync/IStateProcessor.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "QV/QVAssert.h"
#include "QV/QVSerialisation.h"
#include "QV/SHA256.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"

namespace
{

struct Registry
{
    std::map<IStateProcessor::Types, const IStateProcessor*> processors;
    // Indexed by id, for the dispatch of every record.
    std::array<const IStateProcessor*, 701> byId{};
    std::string text;
    std::string hash;
};

Registry Build()
{
    Registry registry;
    for (const StateSync::ProcessorEntry& entry : StateSync::RegisteredProcessors())
    {
        registry.processors[entry.id] = entry.processor;
        registry.byId[entry.id] = entry.processor;
        registry.text += entry.name;
    }
    registry.text += "12";
    registry.hash = sha256(registry.text);
    return registry;
}

const Registry& TheRegistry()
{
    static const Registry registry = Build();
    return registry;
}

// The failure of the unknown-id check, reported at the place peers and logs have always named.
void ReportUnknownType()
{
    static std::atomic<bool> ignored{false};
    if (!ignored.load(std::memory_order_relaxed) &&
        QV::AssertDetail::ReportFailure("sources/StateSync/IStateProcessor.cpp", 166, "it != m_processors.end()",
                                        "Unknown state processor type"))
        ignored.store(true, std::memory_order_relaxed);
}

} // namespace

StateProcessorRegister::StateProcessorRegister()
{
    TheRegistry();
}

const std::string& StateProcessorRegister::GetRegistrationText()
{
    return TheRegistry().text;
}

std::string StateProcessorRegister::GetProcessorHash()
{
    return TheRegistry().hash;
}

const std::map<IStateProcessor::Types, const IStateProcessor*>& StateProcessorRegister::GetProcessors()
{
    return TheRegistry().processors;
}

const IStateProcessor* StateProcessorRegister::GetProcessor(uint32_t id)
{
    const Registry& registry = TheRegistry();
    return id < registry.byId.size() ? registry.byId[id] : nullptr;
}

bool StateProcessorRegister::ProcessState(StateSync::WorldState* target, const QV::FileHandle& record,
                                          bool skipGlobal)
{
    uint32_t id = 0;
    if (!record.Read(reinterpret_cast<char*>(&id), sizeof(id)))
        QVSerialisation::ThrowIOError("ReadUInt", QVSerialisation::ErrorLine::k_readUInt);
    const IStateProcessor* processor = GetProcessor(id);
    if (!processor)
    {
        ReportUnknownType();
        return false;
    }
    if (skipGlobal && processor->IsGlobalState())
    {
        processor->UpdateState(nullptr, record);
        return true;
    }
    processor->UpdateState(target, record);
    if (target)
        target->SetChanged(true);
    return true;
}

// Built when the library is loaded, as the front end expects.
static const StateProcessorRegister s_register;
