// A tool and its components: the input order of the components (every "always" one first, then the "queue"
// ones by descending priority until one consumes the event), scene initialisation, the pointer tip, the
// controller ray and the menu handlers' colours.

#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "ProbeComponents.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Support/RecordingGeometryRenderer.h"
#include "Support/ScriptedController.h"
#include "Toolchain/ToolMenuHandler.h"

namespace
{
using namespace ToolchainTest;
using Button = QV::VR::IController::Button;

constexpr int32_t Q = ToolComponent::k_queue;
constexpr int32_t A = ToolComponent::k_always;

// One press through the tool's visit, as the tool chain makes it; the visit's result.
bool PressThrough(const Tool& tool)
{
    // The components get a fresh controller on each press, so no state carries over between table
    // rows. What OnPress returns tells the visit whether the event was consumed.
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    return tool.ForEachComponent([&](const std::shared_ptr<ToolComponent>& component)
                                 { return component->OnPress(controller, nullptr, QV::VR::IController::Trigger); });
}

// Reduces each log entry to the part before its colon, which is the probe's kind number, so tests
// can compare the order of calls. The log is shared by all probes and has to be cleared before the
// press under test.
std::vector<std::string> Kinds()
{
    std::vector<std::string> kinds;
    for (const std::string& entry : ProbeLog())
        kinds.push_back(entry.substr(0, entry.find(':')));
    return kinds;
}

TEST(ToolTest, AlwaysComponentsComeFirstThenQueueComponentsByPriorityUntilOneConsumes)
{
    struct Probe
    {
        int32_t mode;
        int32_t priority;
        bool consumes;
    };
    // The probes are added in the order listed, and the number of each in that list is the kind
    // expected in called.
    struct Case
    {
        const char* what;
        std::vector<Probe> probes; // kinds 0, 1, 2, ... in slot order
        std::vector<std::string> called;
        bool consumed;
    };
    // In the second row kinds 1 and 2 tie at priority 10. Kind 1 has the earlier slot and
    // consumes, so neither 2 nor 0 is called. In the fourth row consumption by kind 0 still lets
    // kind 2 run, being an always one, and stops only the queue.
    const Case cases[] = {
        {"queue by descending priority, none consumes", {{Q, 1, false}, {Q, 3, false}, {Q, 2, false}},
         {"1", "2", "0"}, false},
        {"the first consuming queue component stops the visit",
         {{Q, 5, false}, {Q, 10, true}, {Q, 10, false}}, {"1"}, true},
        {"always before queue whatever the priority", {{Q, 100, false}, {A, 0, false}, {Q, -3, false}},
         {"1", "0", "2"}, false},
        {"a consuming always component lets the other always ones run, no queue one",
         {{A, 0, true}, {Q, 9, false}, {A, 0, false}}, {"0", "2"}, true},
        {"a mode other than always and queue is skipped", {{2, 50, true}, {Q, 1, false}}, {"1"}, false},
        {"negative priorities sort below zero", {{Q, -1, false}, {Q, 0, true}}, {"1"}, true},
    };
    for (const Case& test : cases)
    {
        Tool tool(nullptr, "t");
        for (size_t i = 0; i < test.probes.size(); ++i)
        {
            const Probe& p = test.probes[i];
            // The kind is a template argument and must be known at compile time, so the loop index
            // is mapped by hand. A row with a fourth probe needs another case here, or that probe
            // is not added.
            switch (i)
            {
            case 0: AddProbe<0>(tool, p.mode, p.priority, p.consumes); break;
            case 1: AddProbe<1>(tool, p.mode, p.priority, p.consumes); break;
            case 2: AddProbe<2>(tool, p.mode, p.priority, p.consumes); break;
            }
        }
        // Sorting comes after the modes and priorities are set. The log is cleared last, so that
        // it holds the press alone.
        tool.SortComponents();
        ProbeLog().clear();
        EXPECT_EQ(PressThrough(tool), test.consumed) << test.what;
        EXPECT_EQ(Kinds(), test.called) << test.what;
    }
}

TEST(ToolTest, EqualPrioritiesKeepTheirSlotOrderSoAFileAlwaysGivesTheSameOrder)
{
    Tool tool(nullptr, "t");
    // Each tie is within one mode: kinds 0 and 1 in the queue, kinds 2 and 3 among the always
    // ones. The expected 2, 3, 0, 1 moves the always pair to the front and keeps the slot order
    // within both pairs.
    AddProbe<0>(tool, Q, 10);
    AddProbe<1>(tool, Q, 10);
    AddProbe<2>(tool, A, 0);
    AddProbe<3>(tool, A, 0);
    tool.SortComponents();
    ProbeLog().clear();
    PressThrough(tool);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"2", "3", "0", "1"}));
}

TEST(ToolTest, AVisitWithoutAnOperationThrowsAtItsFirstComponentAndAnEmptyToolConsumesNothing)
{
    Tool tool(nullptr, "t");
    // With no components the empty std::function is never called, so the visit just returns false.
    // With one component it is called and throws.
    EXPECT_FALSE(tool.ForEachComponent({}));
    AddProbe<0>(tool, A, 0);
    tool.SortComponents();
    EXPECT_THROW(tool.ForEachComponent({}), std::bad_function_call);
}

TEST(ToolTest, ASceneIsInitialisedOnceForItsHandAndAgainOnlyWhenMarked)
{
    Tool tool(nullptr, "t");
    EXPECT_EQ(tool.GetScene(), nullptr) << "a vector shorter than the scene slot";
    // Without a scene component there is nothing to initialise, and the mark has to stay set so
    // that a scene added later still gets its turn.
    tool.InitScene();
    EXPECT_TRUE(tool.IsScenePending());

    ProbeScene* scene = tool.AddComponent<ProbeScene>();
    scene->inert = true;
    tool.InitScene();
    tool.InitScene();
    // The scene records the hand of each initialisation. Two requests while it is inert leave no
    // record and don't use up the pending mark.
    EXPECT_TRUE(scene->inits.empty());
    EXPECT_TRUE(tool.IsScenePending()) << "an inert scene is asked again at every hand-out";

    scene->inert = false;
    // The hand has to be set before InitScene, which passes it on to the scene. Of the two calls
    // below only the first reaches the scene, since it clears the mark.
    tool.SetIsPrimary(true);
    tool.InitScene();
    tool.InitScene();
    EXPECT_EQ(scene->inits, std::vector<bool>{true});
    EXPECT_FALSE(tool.IsScenePending());
    // Changing the hand alone is not shown to start a new initialisation, so the mark is set again
    // first. The scene then records the second hand after the first: true, false.
    tool.SetScenePending(true);
    tool.SetIsPrimary(false);
    tool.InitScene();
    EXPECT_EQ(scene->inits, (std::vector<bool>{true, false}));
}

TEST(ToolTest, ThePointerTipLies7CentimetresAlongTheControllersPointingAxis)
{
    Tool tool(nullptr, "t");
    Probe<0>* component = AddProbe<0>(tool, A, 0);
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    // Turned 90 degrees about x: the pointing axis (the negated third column) is +y.
    controller->SetPose(glm::vec3(1.0f, 2.0f, 3.0f), glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0)));
    // The tip is the position plus 0.07 along the pointing axis. With the axis at +y only y
    // changes: 2 + 0.07 = 2.07.
    const glm::vec3 tip = component->GetPointerTip(controller);
    EXPECT_NEAR(tip.x, 1.0f, 1e-6f);
    EXPECT_NEAR(tip.y, 2.07f, 1e-6f);
    EXPECT_NEAR(tip.z, 3.0f, 1e-6f);
    EXPECT_EQ(component->GetPointerTipInProject(controller), glm::vec3(0.0f)) << "no project is current";
}

TEST(ToolTest, TheControllerRayRunsFrom5CentimetresToItsLengthOr1000)
{
    SceneTest::SceneCore core;
    Tool tool(core.Get(), "t");
    Probe<0>* component = AddProbe<0>(tool, A, 0);
    auto controller = std::make_shared<TestSupport::ScriptedController>();
    // With only a position given, the controller points along -z, so the expected points below
    // differ from it in z alone.
    controller->SetPose(glm::vec3(0.0f, 0.0f, 1.0f));
    struct Case
    {
        float length;
        float reach;
    };
    // A length of zero or less selects the default reach of 1000, so it can't be used to draw an
    // empty ray.
    for (const Case test : {Case{2.0f, 2.0f}, Case{0.0f, 1000.0f}, Case{-1.0f, 1000.0f}})
    {
        // The recorder keeps its calls until cleared, and the indices below count from the first
        // call of this case.
        core.Renderer()->ClearCalls();
        component->DrawControllerRay(controller, test.length, 0.004f, glm::ivec3(10, 20, 30), false);
        const auto& calls = core.Renderer()->GetCalls();
        ASSERT_EQ(calls.size(), 3u) << test.length;
        // The ray starts 0.05 ahead of the controller, at z = 1 - 0.05 = 0.95. Its reach is
        // measured from the controller and not from that start: length 2 ends at z = 1 - 2 = -1.
        EXPECT_EQ(calls[0].a, glm::vec3(0.0f, 0.0f, 1.0f) - glm::vec3(0.0f, 0.0f, 0.05f));
        EXPECT_EQ(calls[1].a, glm::vec3(0.0f, 0.0f, 1.0f - test.reach));
        EXPECT_EQ(calls[0].value, 0.004f);
        // The colour is passed as three channels and arrives with a full alpha of 255.
        EXPECT_EQ(calls[1].colour, glm::ivec4(10, 20, 30, 255));
        EXPECT_EQ(calls[2].name, "EndLines");
    }
}

TEST(ToolTest, MenuHandlersHandOutTheSevenMenuColoursWithTheirNames)
{
    Tool tool(nullptr, "t");
    ToolMenuHandler* menu = tool.AddComponent<ToolMenuHandler>();
    const std::vector<glm::vec4> colours = menu->GetColors();
    const std::vector<std::string> names = menu->GetColorNames();
    const std::vector<glm::ivec3> expected = {{200, 10, 10}, {215, 120, 60}, {200, 200, 10}, {40, 160, 40},
                                              {0, 150, 200}, {30, 30, 150},  {140, 80, 215}};
    // Has to be an assertion, because the loop below indexes colours by the size of expected.
    ASSERT_EQ(colours.size(), expected.size());
    EXPECT_EQ(names, (std::vector<std::string>{"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"}));
    // The table holds bytes and the handler gives floats from 0 to 1 with alpha 1, so 200 becomes
    // 200 / 255, about 0.784. The comparison is exact, without a tolerance.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(colours[i], glm::vec4(glm::vec3(expected[i]) / 255.0f, 1.0f)) << names[i];
    // A plain ToolMenuHandler offers colours but builds no menu, and it reports itself as inert.
    EXPECT_EQ(menu->BuildMenu(), nullptr);
    EXPECT_TRUE(menu->IsInert());
}

} // namespace
