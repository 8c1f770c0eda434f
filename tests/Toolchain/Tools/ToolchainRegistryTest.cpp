// The component registry: the classes it registers while the library loads (and the log it writes then), how a
// name becomes a component, and in which slot of a tool each kind of class lands.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProbeComponents.h"
#include "Framework/ProfilerLog.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneToolScene.h"
#include "Toolchain/Components/DefaultToolScene.h"
#include "Toolchain/Components/ROITool/RoiToolMenuHandler.h"
#include "Toolchain/Components/ROITool/RoiToolScene.h"
#include "Toolchain/Components/SWCTool/SWCToolMenuHandler.h"
#include "Toolchain/ToolMenuHandler.h"
#include "Toolchain/ToolchainRegistry.h"

namespace
{
using namespace ToolchainTest;

// The test compares this list with the log entry by entry, so position matters as much as
// spelling. A class that is added, removed or registered at another point needs the same change at
// the same place here.
const std::vector<std::string> k_registrationOrder = {
    "DefaultToolScene", "DefaultToolDevices", "DefaultToolMenuAction", "DefaultToolObjectMover",
    "BlockSelectorToolLogic", "BlockSelectorToolMenuHandler", "TeleportComponent", "LinePointerComponent",
    "TransformationTool", "CutPlane", "CutPlaneToolScene", "SWCToolScene", "SWCToolLogic", "CountingToolScene",
    "CountingToolLogic", "MeasuringToolLogic", "MeasuringToolScene", "RoiToolLogic", "RoiToolScene",
    "RoiToolMenuHandler", "CoordinateReaderScene", "DecoratorToolScene", "DecoratorToolLogic",
    "MeshSelectorToolLogic", "MeshCorrectorToolLogic", "MeshCorrectorToolScene", "PointTracerLogic",
    "PointTracerToolScene", "CameraToolLogic", "CameraToolMenuHandler", "MultivariateDataToolLogic",
    "MultivariateDataToolMenuHandler", "VoiceRecorderToolLogic", "VoiceRecorderToolMenuHandler",
    "HexaRadialMenuComponent", "RadialMenuComponent", "MultiplayerToolMenuHandler", "MultiplayerToolLogic",
    "SwipeControlComponent", "LabelToolLogic", "LabelToolMenuHandler", "KeyFrameToolLogic", "KeyFrameToolScene",
    "KeyFrameToolMenuHandler", "ProofreadToolLogic", "ProofreadToolScene", "MeshReviewToolLogic",
    "MeshReviewToolScene", "MeshReviewToolMenuHandler", "DVIDSliceToolLogic", "DVIDSliceToolScene",
    "DVIDSliceToolMenuHandler", "DroneDirectorToolLogic", "DroneDirectorToolScene", "DroneDirectorToolMenuHandler",
    "RayCasterToolLogic", "RayCasterToolMenuHandler", "NarratorToolLogic", "NarratorToolMenuHandler",
    "SWCToolMenuHandler", "TransformationToolMenuHandler", "TransformationToolScene", "CutPlaneToolMenuHandler",
    "CountingToolMenuHandler", "MeasuringToolMenuHandler", "CoordinateToolMenuHandler", "DecoratorToolMenuHandler",
    "MeshSelectorToolMenuHandler", "MeshCorrectorToolMenuHandler", "PointTracerToolMenuHandler", "DrawingToolLogic",
    "DrawingToolMenuHandler", "MovementComponent", "ControllerExerciseComponent", "MeshMover",
    "VoiceControlComponent", "ControllerExerciseRecorderComponent", "ExerciseCreatorToolLogic",
    "ExerciseCreatorToolMenuHandler", "AutoTrackingToolLogic", "AutoTrackingToolMenuHandler",
    "AutoTrackingToolScene", "LandmarkToolLogic", "LandmarkToolMenuHandler", "LineageTrackingToolLogic",
    "LineageTrackingToolMenuHandler", "LineageTrackingToolScene"};

// The registration lines in the log this process has written since it started.
std::vector<std::string> RegisteredInLog()
{
    // Has to match the log's wording to the letter; with any other text the search finds nothing
    // and the returned list is empty.
    const std::string marker = "I: Registered toolchain class: ";
    const std::string text = ProfilerLog::GetInstance()->GetText();
    std::vector<std::string> names;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    {
        const size_t start = at + marker.size();
        // The name runs from the end of the marker to the line break. On a last line without a
        // break, find gives npos and the count becomes huge, which substr cuts to the end of the
        // text.
        names.push_back(text.substr(start, text.find('\n', start) - start));
    }
    return names;
}

TEST(ToolchainRegistryTest, LoadingRegistersEveryClassOnceInItsOrderAndLogsEach)
{
    // Compares the whole list, because a lookup by name, as used below, can show neither the order
    // of registration nor a repeated log line.
    EXPECT_EQ(RegisteredInLog(), k_registrationOrder);
    const auto& factories = ToolchainRegistry::GetFactories();
    EXPECT_EQ(factories.size(), k_registrationOrder.size());
    for (const std::string& name : k_registrationOrder)
        EXPECT_EQ(factories.count(name), 1u) << name;
}

TEST(ToolchainRegistryTest, OnlyTheExactNameCreatesAComponentAndNothingIsLoggedForOthers)
{
    struct Case
    {
        const char* name;
        bool created;
    };
    // The refused names are near misses: another case, a missing letter, a blank before or after,
    // nothing at all. CutPlane is also the beginning of CutPlaneToolScene, and both must work,
    // which rules out matching by prefix.
    const Case cases[] = {
        {"CutPlane", true},     {"cutPlane", false},     {"CutPlan", false}, {" CutPlane", false},
        {"CutPlane ", false},   {"", false},             {"CutPlaneToolScene", true},
        {"Toolchain", false},   {"LinePointerComponent", true},
    };
    for (const Case& test : cases)
    {
        // A new tool for each name, so that a component found in it can only come from this one
        // call.
        Tool tool(nullptr, "t");
        const std::string before = ProfilerLog::GetInstance()->GetText();
        ToolComponent* component = ToolchainRegistry::Create(&tool, test.name);
        EXPECT_EQ(component != nullptr, test.created) << "'" << test.name << "'";
        // The whole log text is compared, so neither a created nor a refused component may add a
        // line.
        EXPECT_EQ(ProfilerLog::GetInstance()->GetText(), before) << test.name;
        if (component)
        {
            // The tool owns what the registry made.
            bool held = false;
            // Searched by address because the slot is not known here. Empty slots are null and
            // cannot match, as component is not null in this branch.
            for (const auto& entry : tool.GetComponents())
                held = held || entry.get() == component;
            EXPECT_TRUE(held) << test.name;
        }
    }
    // A valid name is not enough: without a tool to own the component the result is null.
    EXPECT_EQ(ToolchainRegistry::Create(nullptr, "CutPlane"), nullptr);
}

TEST(ToolchainRegistryTest, ScenesShareOneSlotMenuHandlersAnotherAndEveryOtherClassHasItsOwn)
{
    Tool tool(nullptr, "t");
    ToolComponent* logic = ToolchainRegistry::Create(&tool, "CutPlane");
    ToolComponent* scene = ToolchainRegistry::Create(&tool, "CutPlaneToolScene");
    ToolComponent* menu = ToolchainRegistry::Create(&tool, "RoiToolMenuHandler");
    // The lookup goes to the slot for the requested type and returns what is there only if it is
    // of that type. The base ToolMenuHandler and the derived RoiToolMenuHandler thus find the same
    // object, while RoiToolScene gives null although the scene slot is filled.
    EXPECT_EQ(tool.GetComponent<CutPlane>(), logic);
    EXPECT_EQ(tool.GetScene(), scene);
    EXPECT_EQ(tool.GetComponent<CutPlaneToolScene>(), scene);
    EXPECT_EQ(tool.GetComponent<RoiToolScene>(), nullptr) << "the scene slot holds another scene class";
    EXPECT_EQ(tool.GetComponent<ToolMenuHandler>(), menu);
    EXPECT_EQ(tool.GetComponent<RoiToolMenuHandler>(), menu);

    // A second scene class, a second menu handler and the same logic again replace what their slots held.
    ToolComponent* roiScene = ToolchainRegistry::Create(&tool, "RoiToolScene");
    ToolComponent* swcMenu = ToolchainRegistry::Create(&tool, "SWCToolMenuHandler");
    ToolComponent* secondLogic = ToolchainRegistry::Create(&tool, "CutPlane");
    EXPECT_EQ(tool.GetScene(), roiScene);
    EXPECT_EQ(tool.GetComponent<CutPlaneToolScene>(), nullptr);
    EXPECT_EQ(tool.GetComponent<ToolMenuHandler>(), swcMenu);
    EXPECT_EQ(tool.GetComponent<CutPlane>(), secondLogic);
    // Six components were created but only three kinds of slot were used, so three remain. Entries
    // are counted one by one because the vector also holds nulls for unused slots, and its size
    // would say more than three.
    size_t held = 0;
    for (const auto& entry : tool.GetComponents())
        held += entry != nullptr;
    EXPECT_EQ(held, 3u);
}

TEST(ToolchainRegistryTest, AReplacedComponentIsDestroyedAndAFreshToolGrowsToTheSlotItNeeds)
{
    Tool tool(nullptr, "t");
    // The counter is static and keeps its value between tests, so only the difference to this
    // starting value means anything.
    const int destroyed = ProbeScene::Destroyed();
    tool.AddComponent<ProbeScene>();
    // A component type's id serves as its index in the tool's vector, and scene classes such as
    // ProbeScene use the id of DefaultToolScene. If that id were 4, the vector would get 5
    // entries, the first four of them null.
    const size_t sceneSlot = size_t(ComponentTypeId<DefaultToolScene>());
    EXPECT_EQ(tool.GetComponents().size(), sceneSlot + 1);
    for (size_t i = 0; i < sceneSlot; ++i)
        EXPECT_EQ(tool.GetComponents()[i], nullptr) << i;

    ToolComponent* replacement = ToolchainRegistry::Create(&tool, "DefaultToolScene");
    // The tool is still alive at this point, so the destruction comes from the replacement and not
    // from the end of the tool.
    EXPECT_EQ(ProbeScene::Destroyed(), destroyed + 1);
    EXPECT_EQ(tool.GetScene(), replacement);

    // A slot below the vector's end keeps the length.
    Tool grown(nullptr, "g");
    // Which of the two ids is higher is not assumed, so std::max covers both cases. With a scene
    // slot of 4, a length of 12 stays 12 and a length of 3 grows to 5.
    AddProbe<40>(grown, ToolComponent::k_always, 0);
    const size_t length = grown.GetComponents().size();
    grown.AddComponent<ProbeScene>();
    EXPECT_EQ(grown.GetComponents().size(), std::max(length, sceneSlot + 1));
}

} // namespace
