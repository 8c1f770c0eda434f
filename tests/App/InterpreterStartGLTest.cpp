// The application's start-up starts the embedded Python interpreter itself, before anything asks it for a script:
// the program has not loaded the Python runtime before the driver initialises and has it running afterwards, its
// module search path led by the installation's Python folder. InitSkimage, called as the front end calls it (no
// interpreter lock held), then appends that folder at the end. A suite of its own: its process must not have
// started Python before.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "App/ExecutionDriver.h"
#include "Scripting/EmbeddedPython.h"
#include "Platform/HelperProcess.h"

namespace
{
using AppTest::PythonRuntimeLoaded;

TEST(InterpreterStartGLTest, StartUpRunsTheInterpreterAndInitSkimageAppendsThePythonFolder)
{
    AppTest::UsePrivateHome("InterpreterStartGLTest");
    AppTest::RequireDisplay();
    if (IsSkipped())
        return;
    ASSERT_FALSE(PythonRuntimeLoaded()) << "nothing in this process ran Python yet";
    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false, false), 0);
    EXPECT_TRUE(PythonRuntimeLoaded()) << "the start-up started the interpreter";
    const std::string folder = Platform::GetPythonFolder();
    std::vector<std::string> path = GetPythonSearchPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), folder);
    const size_t before = path.size();

    InitSkimage();
    path = GetPythonSearchPath();
    ASSERT_EQ(path.size(), before + 1);
    EXPECT_EQ(path.back(), folder);
}
}  // namespace
