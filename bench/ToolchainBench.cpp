// The tool chain's two costs that scale: a controller event routed to the active tool's components (every frame
// may bring several), against a bare loop of virtual calls over the same number of components; and building the
// tools from "Toolchain.xml" (four tools per element), against parsing the same text alone.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchSupport.h"
#include "QV/QVAssert.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"

namespace
{
constexpr int k_components = 10;

// A component that takes every event and consumes none, so the whole list is visited.
template <int N>
class PassComponent final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    bool OnPress(QV::VR::IControllerPtr, QV::VR::IControllerPtr, QV::VR::IController::Button button) override
    {
        benchmark::DoNotOptimize(button);
        return false;
    }
};

class BenchController final : public QV::VR::IController
{
public:
    const std::vector<glm::vec2>& GetAxes() override { return m_axes; }
    const std::vector<int32_t>& GetButtons() override { return m_buttons; }

private:
    std::vector<glm::vec2> m_axes{2, glm::vec2(0.0f)};
    std::vector<int32_t> m_buttons = std::vector<int32_t>(5, 0);
};

template <int... N>
void AddPassComponents(Tool& tool, std::integer_sequence<int, N...>)
{
    ((tool.AddComponent<PassComponent<N>>()->SetInputMode(N % 2 ? ToolComponent::k_queue : ToolComponent::k_always),
      tool.GetComponent<PassComponent<N>>()->SetPriority(N)),
     ...);
}

void RoutePress(benchmark::State& state)
{
    auto chain = std::make_shared<Toolchain>(nullptr);
    chain->InitFromText(R"(<tools><tool name="transformTool"/><tool name="CutplaneTool"/><tool name="None"/></tools>)");
    auto right = std::make_shared<BenchController>();
    auto left = std::make_shared<BenchController>();
    chain->SetControllers(nullptr, right, left);
    const std::shared_ptr<Tool> tool = chain->GetActiveTool(right);
    AddPassComponents(*tool, std::make_integer_sequence<int, k_components>());
    tool->SortComponents();
    QV::VR::IControllerPtr controller = right;
    QV::VR::IControllerPtr other = left;
    for (auto _ : state)
        chain->OnPress(controller, other, QV::VR::IController::Trigger);
}
BENCHMARK(RoutePress);

// The reference: the same number of virtual calls over shared pointers, nothing else.
void VirtualCallLoop(benchmark::State& state)
{
    Tool tool(nullptr, "t");
    AddPassComponents(tool, std::make_integer_sequence<int, k_components>());
    std::vector<std::shared_ptr<ToolComponent>> components;
    for (const auto& component : tool.GetComponents())
        if (component)
            components.push_back(component);
    QV::VR::IControllerPtr controller = std::make_shared<BenchController>();
    QV::VR::IControllerPtr other = std::make_shared<BenchController>();
    for (auto _ : state)
    {
        bool consumed = false;
        for (const auto& component : components)
            consumed = component->OnPress(controller, other, QV::VR::IController::Trigger) || consumed;
        benchmark::DoNotOptimize(consumed);
    }
}
BENCHMARK(VirtualCallLoop);

// Forty tools of six components each, as the shipped file writes them.
std::string FortyTools()
{
    std::string text = "<tools>\n";
    for (int i = 0; i < 40; ++i)
    {
        text += "  <tool name=\"tool" + std::to_string(i) + "\" icon=\"i\" displayName=\"Tool " + std::to_string(i) +
                "\" voiceCmd=\"tool\" order=\"" + std::to_string(i) + "\">\n    <description text=\"A tool\"/>\n";
        for (const char* component : {"DefaultToolScene", "DefaultToolDevices", "CutPlane", "DefaultToolMenuAction",
                                      "DefaultToolObjectMover", "LinePointerComponent"})
            text += std::string("    <component class=\"") + component + "\" inputmode=\"queue\" priority=\"5\"/>\n";
        text += "  </tool>\n";
    }
    return text + "</tools>\n";
}

void LoadForty(benchmark::State& state)
{
    const std::string text = FortyTools();
    for (auto _ : state)
    {
        ToolFactory factory(nullptr);
        factory.LoadToolsFromText(text, nullptr);
        benchmark::DoNotOptimize(factory.GetPrimaryTools().size());
    }
}
BENCHMARK(LoadForty);

void ParseFortyOnly(benchmark::State& state)
{
    const std::string text = FortyTools();
    for (auto _ : state)
    {
        pugi::xml_document document;
        document.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(document.first_child());
    }
}
BENCHMARK(ParseFortyOnly);

} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = nullptr;
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RoutePress", "VirtualCallLoop");
    reporter.PrintRatio("LoadForty", "ParseFortyOnly");
    benchmark::Shutdown();
    return 0;
}
