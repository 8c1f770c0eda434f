// Arbitrary bytes as "Toolchain.xml": the tools are built for both hands and the remote set, every element's
// typed parameters are read, both hands get controllers (filling their slots) and cycle through them. No input
// may crash, and the tool list never holds the tool selector.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "Framework/QVAssert.h"
#include "Toolchain/Tool.h"
#include "Toolchain/ToolFactory/ToolParameter.h"
#include "Toolchain/Toolchain.h"

namespace ToolchainXmlFuzzLocal
{
class FuzzController final : public QV::VR::IController
{
public:
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }

private:
    std::vector<glm::vec2> m_axes{2, glm::vec2(0.0f)};
    std::vector<int32_t> m_buttons = std::vector<int32_t>(5, 0);
};

void ReadEveryParameterBlock(const pugi::xml_node& node, int depth)
{
    if (depth > 64)
        return;
    const ToolParameterMap parameters = ReadToolParameters(node);
    // Only typed parameters are kept.
    for (const auto& [name, parameter] : parameters)
        if (!parameter || parameter->IsEmpty() || GetToolParameter(parameters, name) != parameter)
            __builtin_trap();
    for (const pugi::xml_node& child : node.children())
        ReadEveryParameterBlock(child, depth + 1);
}
} // namespace ToolchainXmlFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ToolchainXmlFuzzLocal;
    LoggingFunc = nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);

    auto chain = std::make_shared<Toolchain>(nullptr);
    chain->InitFromText(text);
    for (const ToolListEntry& entry : chain->GetFactory().GetToolList())
    {
        if (entry.name == "ToolSelector")
            __builtin_trap();
        if (!chain->GetFactory().FindTool(entry.name) || !chain->GetFactory().GetRemoteTool(entry.name, false))
            __builtin_trap();
    }

    auto right = std::make_shared<FuzzController>();
    auto left = std::make_shared<FuzzController>();
    chain->SetControllers(nullptr, right, left);
    for (int i = 0; i < 4; ++i)
    {
        chain->OnPress(right, left, QV::VR::IController::AX);
        chain->OnUnpress(right, left, QV::VR::IController::AX);
        chain->OnUnpress(left, right, QV::VR::IController::AX);
    }
    chain->Update(0.1f);

    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    ReadEveryParameterBlock(document, 0);
    return 0;
}
