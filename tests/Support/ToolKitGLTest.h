#pragma once

// The base of the GL tests that drive tools over the tool kit: a private home of the suite's own, the shipped
// rendering (data archive, materials, models) loaded for each test and freed after the suite, demo mode off.
//
//   class CountingToolGLTest : public TestSupport::ToolKitGLTest
//   {
//       static void SetUpTestSuite() { SetUpToolSuite("CountingToolGLTest"); }
//       void SetUp() override
//       {
//           ToolKitGLTest::SetUp();
//           if (IsSkipped() || HasFatalFailure())
//               return;
//           ...   // the suite's own settings and kit
//       }
//   };

#include <gtest/gtest.h>

#include "Application/AppTestSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "GLTestSupport.h"
#include "Support/ShippedRendering.h"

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
};
} // namespace TestSupport
