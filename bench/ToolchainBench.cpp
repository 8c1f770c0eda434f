// The tool chain's two costs that scale: a controller event routed to the active tool's components (every frame
// may bring several), against a bare loop of virtual calls over the same number of components; and building the
// tools from "Toolchain.xml" (four tools per element), against parsing the same text alone; and choosing the
// hands of 31 peers to draw from the world state each frame, against a bare loop over the same bytes.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "BenchSupport.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/StateSlotTable.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "Toolchain/PeerToolSlots.h"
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

// A room of 32: the viewer in slot 0, 31 peers with both hands posed and named.
void FillRoom(StateSync::WorldState& world)
{
    StateSync::StringList left(32, "CutplaneTool");
    StateSync::StringList right(32, "transformTool");
    world.GetSlots().Set<StateSync::Slot::FirstToolNames>(left);
    world.GetSlots().Set<StateSync::Slot::SecondToolNames>(right);
    for (size_t slot = 0; slot < 32; ++slot)
    {
        glm::mat4 hand(1.0f);
        hand[3] = glm::vec4(float(slot), 1.0f, 1.0f, 1.0f);
        world.Set(StateSync::Global::FirstHandTransform, slot, hand);
        world.Set(StateSync::Global::SecondHandTransform, slot, hand);
        world.Set(StateSync::Global::HeadTransform, slot, hand);
    }
}

void PeerHands31(benchmark::State& state)
{
    StateSync::WorldState world;
    FillRoom(world);
    PeerToolSlots::PeerView view;
    view.localUser = 0;
    view.occupied = 0xffffffffu;
    std::vector<PeerToolSlots::PeerHand> hands;
    std::vector<std::string> faults;
    for (auto _ : state)
    {
        PeerToolSlots::CollectPeerHands(world, view, hands, faults);
        benchmark::DoNotOptimize(hands.data());
    }
    if (hands.size() != 62)
        state.SkipWithError("not every peer hand was chosen");
}
BENCHMARK(PeerHands31);

// The reference: the same transforms and name-list bytes read in a plain loop, without decoding a name.
void PeerBytesLoop(benchmark::State& state)
{
    StateSync::WorldState world;
    FillRoom(world);
    const char* global = world.GetGlobalBytes();
    // The two tool-name lists lie side by side (slots 4 and 5).
    const size_t first = world.GetSlots().GetSlotRange(StateSync::Slot::FirstToolNames).first;
    const size_t last = world.GetSlots().GetSlotRange(StateSync::Slot::SecondToolNames).second;
    const char* names = world.GetSlots().GetData().GetPointerConst() + first;
    const size_t nameBytes = last - first;
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (size_t slot = 1; slot < 32; ++slot)
            for (uint32_t offset : {2344u, 4392u})
            {
                glm::mat4 hand;
                std::memcpy(&hand, global + offset + 64 * slot, sizeof(hand));
                sum += hand[3][0];
            }
        size_t bytes = 0;
        for (size_t i = 0; i < nameBytes; ++i)
            bytes += size_t(uint8_t(names[i]));
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(PeerBytesLoop);

} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = nullptr;
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("RoutePress", "VirtualCallLoop");
    reporter.PrintRatio("LoadForty", "ParseFortyOnly");
    reporter.PrintRatio("PeerHands31", "PeerBytesLoop");
    benchmark::Shutdown();
    return 0;
}
