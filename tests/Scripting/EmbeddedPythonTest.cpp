/*
 * Runs small Python scripts through the embedded interpreter and checks how each run is reported:
 * its outcome, its exit code, the output it captured and what reached the log. The scripts are
 * written to a scratch folder and run by RunScript, which returns the outcome and fills in the
 * output, or by RunPythonScript, which returns the output alone. One interpreter serves the whole
 * process, so the tests also check that a failed or exited script leaves it usable and that runs
 * from several threads do not mix. Tests that run scripts call InitThreads first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Scripting/EmbeddedPython.h"
#include "Platform/HelperProcess.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace
{
using TestSupport::LogCapture;

std::string WriteScript(const TestSupport::ScratchFolder& folder, const std::string& name, const std::string& text)
{
    const std::string path = folder / name;
    // Binary mode keeps line ends and zero bytes as given. The stream is a temporary, closed at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One script and all that its run must report. The exit code is 0 as well for scripts that raise
// or do not compile, so only the kind tells those from success.
struct ScriptCase
{
    const char* name;
    const char* source;
    std::vector<std::string> arguments;
    PythonScriptOutcome::Kind kind;
    int exitCode;
    const char* output;  // what the run captured
    const char* logged;  // a text the log holds ("" for none asked)
};

TEST(EmbeddedPythonTest, ScriptsRunWithTheirArgumentsAndTheirEndsAreReported)
{
    // Each test that runs scripts makes this call itself, so it can run alone or after others; a
    // repeated call must succeed too.
    ASSERT_TRUE(InitThreads());
    TestSupport::ScratchFolder folder("ts-python");
    // The exits follow Python's rules: status 0 counts as Finished, 3 is handed on, and a message
    // instead of a number gives status 1 with the message in the log. The percent case shows that
    // printed text is never taken as a format string.
    const ScriptCase cases[] = {
        {"arguments", "import sys\nprint(' '.join(sys.argv[1:]))\nprint(__name__)\n", {"-n", "two words", "\xc3\xa9"},
         PythonScriptOutcome::Finished, 0, "-n two words \xc3\xa9\n__main__\n", ""},
        {"percent", "print('100% %s %d')\n", {}, PythonScriptOutcome::Finished, 0, "100% %s %d\n", "P: 100% %s %d"},
        {"raising", "print('before')\nraise ValueError('bad input 42')\n", {}, PythonScriptOutcome::Raised, 0,
         "before\n", "ValueError: bad input 42"},
        {"exit three", "import sys\nsys.exit(3)\n", {}, PythonScriptOutcome::Exited, 3, "", "ended with status 3"},
        {"exit zero", "import sys\nprint('done')\nsys.exit(0)\nprint('never')\n", {}, PythonScriptOutcome::Finished, 0,
         "done\n", ""},
        {"exit message", "import sys\nsys.exit('gave up')\n", {}, PythonScriptOutcome::Exited, 1, "", "gave up"},
        {"syntax", "print('a'\nx = = 1\n", {}, PythonScriptOutcome::NotCompiled, 0, "", "SyntaxError"},
        {"interrupt", "raise KeyboardInterrupt\n", {}, PythonScriptOutcome::Raised, 0, "", "KeyboardInterrupt"},
        {"stderr", "import sys\nsys.stderr.write('to stderr\\n')\n", {}, PythonScriptOutcome::Finished, 0,
         "to stderr\n", "P: to stderr"},
    };
    for (const ScriptCase& c : cases)
    {
        // A new capture for each case, so that a line logged by an earlier script cannot satisfy a
        // later one.
        LogCapture log;
        const std::string path = WriteScript(folder, std::string(c.name) + ".py", c.source);
        std::string output;
        const PythonScriptOutcome outcome = Pytessaly::RunScript(path, c.arguments, output);
        EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.error;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << " logged:\n" << log.Text();
    }
    // The interpreter lives on after all of them.
    const std::string path = WriteScript(folder, "after.py", "print(6 * 7)\n");
    EXPECT_EQ(Pytessaly::RunPythonScript(path, {}), "42\n");
}

TEST(EmbeddedPythonTest, FilesThatAreNoScriptsAreRefused)
{
    ASSERT_TRUE(InitThreads());
    TestSupport::ScratchFolder folder("ts-python");
    std::string output;
    LogCapture log;
    EXPECT_EQ(Pytessaly::RunScript(folder / "missing.py", {}, output).kind, PythonScriptOutcome::NotRead);
    EXPECT_NE(log.Text().find("missing.py did not run"), std::string::npos) << log.Text();
    // A folder exists but cannot be read as a script, so it ends like a missing file.
    EXPECT_EQ(Pytessaly::RunScript(folder.Path().string(), {}, output).kind, PythonScriptOutcome::NotRead);
    // The length is passed because a plain C string would end at the zero byte: 8 + 1 + 8 + 1 = 18
    // characters. The file can be read, so the refusal comes from compiling, and not even the
    // print before the zero byte may run.
    const std::string binary = WriteScript(folder, "binary.py", std::string("print(1)\0print(2)\n", 18));
    EXPECT_EQ(Pytessaly::RunScript(binary, {}, output).kind, PythonScriptOutcome::NotCompiled);
    EXPECT_EQ(output, "");
}

TEST(EmbeddedPythonTest, PrintWritesTheTextAndTheLineEndToTheLog)
{
    ASSERT_TRUE(InitThreads());
    TestSupport::ScratchFolder folder("ts-python");
    // The script checks the logger module from inside; an assert that fails there raises, and the
    // outcome is then not Finished.
    const std::string path = WriteScript(folder, "print.py",
                                         "import sys, logger\n"
                                         "assert sys.stdout is logger and sys.stderr is logger\n"
                                         "assert logger.__doc__ == 'doc for logger'\n"
                                         "assert logger.write.__doc__ == 'doc for write'\n"
                                         "assert logger.flush() is None\n"
                                         "print('x')\n");
    std::vector<std::string> messages;
    LogCapture log(true);
    // The callback refers to messages, which is declared before the capture and so outlives it.
    log.OnMessage([&](const std::string& message) { messages.push_back(message); });
    std::string output;
    const PythonScriptOutcome outcome = Pytessaly::RunScript(path, {}, output);
    ASSERT_EQ(outcome.kind, PythonScriptOutcome::Finished) << outcome.error;
    // Each write is the prefix and the text, as Python handed it over: "x", then the line end.
    const std::vector<std::string> expected{"P: ", "x", "P: ", "\n"};
    EXPECT_EQ(messages, expected);
}

TEST(EmbeddedPythonTest, TheSearchPathStartsWithThePythonFolderAndKeepsTheSystemPackages)
{
    ASSERT_TRUE(InitThreads());
    const std::vector<std::string> path = GetPythonSearchPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), Platform::GetPythonFolder());
    TestSupport::ScratchFolder folder("ts-python");
    // The script bears the name of the module it imports. If its own folder came first in the
    // search path, it would import itself and find no dumps; the output [1] shows that the
    // system's json was found.
    const std::string script = WriteScript(folder, "json.py", "import json\nprint(json.dumps([1]))\n");
    EXPECT_EQ(Pytessaly::RunPythonScript(script, {}), "[1]\n");
}

TEST(EmbeddedPythonTest, RunsFromSeveralThreadsTakeTheLockInTurn)
{
    ASSERT_TRUE(InitThreads());
    TestSupport::ScratchFolder folder("ts-python");
    // Each run loops long enough for the interpreter to offer its lock to the other threads many times before
    // the script reads sys.argv again and prints: a run that let another start meanwhile would print the other's
    // argument, or have its line land in the other's output.
    const std::string path = WriteScript(folder, "sum.py",
                                         "import sys\n"
                                         "n = int(sys.argv[1])\n"
                                         "s = 0\n"
                                         "for i in range(n):\n"
                                         "    s += i\n"
                                         "print(sys.argv[1], s)\n");
    // Sized before the threads start, so each writes its own element and nothing is moved
    // meanwhile.
    std::vector<std::string> outputs(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back(
            [&, i] { outputs[i] = Pytessaly::RunPythonScript(path, {std::to_string(100000 * (i + 1))}); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        // The script adds up 0 to n - 1, which is n * (n - 1) / 2: run 0 must print "100000
        // 4999950000".
        const long n = long(100000 * (i + 1));
        EXPECT_EQ(outputs[i], std::to_string(n) + " " + std::to_string(n * (n - 1) / 2) + "\n") << "run " << i;
    }
}

TEST(EmbeddedPythonTest, EntriesWithoutAnImplementationAnswerEmpty)
{
    EXPECT_EQ(GetPackageVersionString("numpy"), "");
    // No result shows as a raster that is not valid rather than as an exception, so a caller has
    // to ask Valid() first.
    EXPECT_FALSE(SLIC(Raster(), Raster(), glm::vec3(1.0f), 0.5f, 10).Valid());
}
} // namespace
