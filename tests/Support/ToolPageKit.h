#pragma once

// The set-up of the tool tests that drive one tool and its menu page through the tool chain with scripted
// controllers, over the project's real manager: the settings every such test starts from (no demo mode, no
// teleport, the radial menus on the touchpad), the tool in slot 0 of each hand and "None" in the others, the
// menus and the virtual display installed, the controllers assigned and the project in the unit box.

#include <functional>
#include <memory>
#include <string>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Render/GUI/GUILoader.h"
#include "Support/ToolTestKit.h"
#include "Interface/VirtualDisplay/ConfirmationPrompt.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace TestSupport
{
struct ToolPageSetup
{
    const char* tools = nullptr;     // the tool chain's description
    const char* primary = "None";    // tool_0_primary
    const char* secondary = "None";  // tool_0_secondary
    bool learningModules = false;    // the learning modules' state (before the virtual display)
    bool narration = false;          // the object scene and the narration player (after it)
    bool prompts = false;            // the confirmation prompt (last)
    std::function<void()> configure; // settings of the test's own, before the tool chain is made
};

// The suite's private home and the menus' resources.
inline void SetUpToolPageSuite(const char* home)
{
    AppTest::UsePrivateHome(home);
    QV::FileSystem::AddResourcesSearchPath(std::string(TS_SOURCE_DIR) + "/data/Menus");
}

inline std::unique_ptr<TwoHandToolchain> MakeToolPageKit(const ToolPageSetup& setup)
{
    ConfigManager::Init();
    ConfigManager::LoadConfig();
    ConfigManager::SetVariableChangedCallback({});
    for (const char* key : {"demoMode", "primaryTeleport", "secondaryTeleport"})
        ConfigManager::SetBoolVariable(key, false);
    if (setup.configure)
        setup.configure();
    ConfigManager::SetBoolVariable("primaryRadialMenuTouchpadMode", true);
    ConfigManager::SetBoolVariable("secondaryRadialMenuTouchpadMode", true);
    QV::GUILoader::GetInstance()->SetResourcePath("");
    ConfigManager::SetStringVariable("tool_0_primary", setup.primary);
    ConfigManager::SetStringVariable("tool_0_secondary", setup.secondary);
    for (const char* key : {"tool_1_primary", "tool_2_primary", "tool_1_secondary", "tool_2_secondary"})
        ConfigManager::SetStringVariable(key, "None");
    auto kit = std::make_unique<TwoHandToolchain>(setup.tools);
    Core& core = kit->GetCore();
    CoreTestAccess::InstallMenus(core);
    if (setup.learningModules)
        CoreTestAccess::InstallLearningModuleState(core);
    CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
    if (setup.narration)
        CoreTestAccess::InstallObjectSceneAndNarration(core);
    if (setup.prompts)
        CoreTestAccess::InstallPrompts(core, new ConfirmationPrompt(&core), nullptr);
    core.GetVirtualDisplay()->SetControllers(kit->Pointer(true), kit->Pointer(false));
    kit->AssignControllers();
    kit->Project().Placement().SetBoundingBox({glm::vec3(0.0f), glm::vec3(1.0f)});
    return kit;
}
} // namespace TestSupport
