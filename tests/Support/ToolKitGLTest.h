#pragma once

// The base of the GL tests that drive tools over the tool kit: a private home of the suite's own, the shipped
// rendering (data archive, materials, models) loaded for each test and freed after the suite, demo mode off; and
// the set-up the tool tests share around their kit: the hand tools of the six slots, the kit itself over the
// shipped tool set, the menus with the in-room display the radial menus open on, the application's fonts, and
// the closing of all of it after the test.
//
//   class CountingToolGLTest : public TestSupport::ToolKitGLTest
//   {
//       static void SetUpTestSuite() { SetUpToolSuite("CountingToolGLTest"); }
//       void SetUp() override
//       {
//           ToolKitGLTest::SetUp();
//           if (IsSkipped() || HasFatalFailure())
//               return;
//           UseHandTools({{"tool_1_primary", "CountingTool"}});   // every other slot empty
//           StartKit();                                           // m_kit
//           ShowInRoomDisplay();                                  // when the tool opens menus
//           m_kit->AssignControllers();
//       }
//       // TearDown: ToolKitGLTest's closes the kit (CloseKit); a test with more to free does it around CloseKit.
//   };

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "App/AppTestSupport.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Scene/Projects/SceneTestSupport.h"
#include "Render/Scene/QVModelLoader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/TextEngine/TextEngine.h"
#include "Support/ShippedRendering.h"
#include "Support/ToolTestKit.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"

namespace TestSupport
{
class ToolKitGLTest : public GLTest
{
protected:
    static void SetUpToolSuite(const char* home)
    {
        AppTest::UsePrivateHome(home);
        GLTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        FreeShippedRendering();
        GLTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(LoadShippedRendering());
        ConfigManager::SetBoolVariable("demoMode", false);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            CloseKit();
        GLTest::TearDown();
    }

    // The tools the hands start with: the named slots ("tool_1_primary": the right hand's second) hold their
    // tool, every other of the six slots none.
    static void UseHandTools(std::initializer_list<std::pair<const char*, const char*>> tools)
    {
        for (const char* slot : {"tool_0_primary", "tool_1_primary", "tool_2_primary", "tool_0_secondary",
                                 "tool_1_secondary", "tool_2_secondary"})
            ConfigManager::SetStringVariable(slot, "None");
        for (const auto& [slot, tool] : tools)
            ConfigManager::SetStringVariable(slot, tool);
    }

    // The kit over the shipped tool set (m_kit); its controllers are assigned by the test, when the core holds
    // what the tools take at their start.
    TwoHandToolchain& StartKit()
    {
        m_kit = std::make_unique<TwoHandToolchain>(ShippedToolchainXml());
        return *m_kit;
    }

    // The menus and the in-room display the radial menus open on, its pointers the kit's.
    void ShowInRoomDisplay()
    {
        Core& core = m_kit->GetCore();
        CoreTestAccess::InstallMenus(core);
        CoreTestAccess::InstallVirtualDisplay(core, new VirtualDisplay());
        core.GetVirtualDisplay()->SetControllers(m_kit->Pointer(true), m_kit->Pointer(false));
    }

    // The application's fonts and glyph program, for the texts the tools draw; released by CloseKit.
    void LoadFonts()
    {
        m_kit->GetCore().LoadFontStyles();
        TextEngine::GetInstance()->SetShader(
            QV::ShaderManager::GetInstance().GetShader("textShader.fs", "textShader.vs"));
        m_fonts = true;
    }

    // The kit closed, the controller models of this suite's context dropped and the fonts released.
    void CloseKit()
    {
        m_kit.reset();
        QV::ModelLoader::ClearCache();
        if (m_fonts)
        {
            TextEngine::GetInstance()->SetShader(nullptr);
            TextEngine::GetInstance()->Release();
            m_fonts = false;
        }
    }

    std::unique_ptr<TwoHandToolchain> m_kit;
    bool m_fonts = false;
};
} // namespace TestSupport
