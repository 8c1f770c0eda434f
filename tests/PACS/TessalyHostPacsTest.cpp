// tessaly-host pacs, driven as a user drives it: a server stored, searched and a study retrieved into a project.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "PACS/PACSTestServer.h"
#include "Support/ScratchFolder.h"

namespace
{
// What one call of PacsHost gives back. Both texts are read from files once the program has ended,
// so they hold the output of that run alone.
struct PacsHostRun
{
    // Stays -1 when the shell did not end by a normal exit, so it matches neither the 0 nor the 1
    // that the tests expect.
    int exitCode = -1;
    std::string out;
    std::string error;
};

// Runs tessaly-host with the arguments in `folder`, whose "home" holds the user's folders.
PacsHostRun PacsHost(const TestSupport::ScratchFolder& folder, const std::vector<std::string>& arguments)
{
    // Folder and arguments go to the shell between single quotes, which keeps spaces and other
    // special characters literal. Neither may contain a single quote itself, as that would end the
    // quoting.
    const std::string root = folder.Path().string();
    // The home and XDG folders lie in the scratch folder: a server added by one run is found by
    // the next run in the same folder, and the user's own settings are not touched. A run that
    // hangs is ended after 120 seconds.
    std::string command = "cd '" + root + "' && HOME='" + root + "/home' XDG_DATA_HOME='" + root +
                          "/home/data' XDG_CONFIG_HOME='" + root + "/home/config' XDG_STATE_HOME='" + root +
                          "/home/state' timeout 120 '" TS_BINARY_DIR "/examples/tessaly-host'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    // Each run overwrites both files, so no output of an earlier run is left in them.
    command += " > host.out 2> host.err";
    const int status = std::system(command.c_str());
    PacsHostRun run;
    // std::system returns a wait status, not an exit code. The shell passes on the status of
    // timeout, which is the program's own, or 124 when the time ran out.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = PACSTest::ReadText(root + "/host.out");
    run.error = PACSTest::ReadText(root + "/host.err");
    return run;
}

// A parse failure is recorded without ending the test, so the caller goes on with whatever value
// is left and its own checks follow.
Json::Value PacsParse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << text;
    return value;
}

TEST(TessalyHostPacs, AStoredServerIsSearchedAndAStudyRetrievedIntoAProjectOfItsLargestSeries)
{
    if (!PACSTest::Server::Installed())
        GTEST_SKIP() << "the DICOM server " << PACSTest::k_orthanc << " is not installed (package orthanc)";
    PACSTest::Server server;
    PACSTest::Studies& studies = PACSTest::SharedStudies();
    // The checks stop at the first that is false: nothing is stored unless the server runs and the
    // studies were made.
    ASSERT_TRUE(server.Running() && studies.Made() && server.Store({studies.Folder("head"), studies.Folder("knee")}))
        << server.Log();
    TestSupport::ScratchFolder folder{"ts-pacs-host"};

    PacsHostRun run = PacsHost(folder, {"pacs", "add", "test", PACSTest::k_serverAETitle, "127.0.0.1",
                                        std::to_string(server.DicomPort())});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    run = PacsHost(folder, {"pacs", "servers"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // asString accepts the port whether the JSON holds it as a string or as a number.
    EXPECT_EQ(PacsParse(run.out)["servers"][0]["port"].asString(), std::to_string(server.DicomPort())) << run.out;

    run = PacsHost(folder, {"pacs", "query", "test", "--date", "20240101-20240201"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    const Json::Value found = PacsParse(run.out)["studies"];
    // Two studies were stored, and the date range must leave just one of them.
    ASSERT_EQ(found.size(), 1u) << run.out;
    EXPECT_EQ(found[0]["studyDescription"].asString(), "Head");
    // The C++ literal holds a single backslash, which DICOM uses to separate several values of one
    // field.
    EXPECT_EQ(found[0]["modality"].asString(), "CT\\MR");
    const std::string uid = found[0]["studyID"].asString();

    // The study holds a CT series of 4 slices and an MR series of 1: the project is the CT series.
    run = PacsHost(folder, {"pacs", "retrieve", "test", uid, "projects", "head", "--retrieve-port",
                            std::to_string(server.RetrievePort())});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // The result alone on standard output, for scripts; how it went on standard error.
    EXPECT_EQ(run.out, "Project: " + (folder.Path() / "projects" / "head" / "head.tsj").string() + "\n");
    EXPECT_NE(run.error.find("Converting"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("Converted in"), std::string::npos) << run.error;
    run = PacsHost(folder, {"info", "projects/head"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // The last number tells which series was taken: 4 slices are the CT series, while the MR
    // series would give 1.
    EXPECT_NE(run.out.find("\"size\": [7, 5, 4]"), std::string::npos) << run.out;

    // Failures are told, with exit status 1.
    const struct
    {
        std::vector<std::string> arguments;
        const char* message;
    } failures[] = {
        {{"pacs", "query", "nobody"}, "No PACS server is named \"nobody\""},
        {{"pacs", "retrieve", "test", "1.2.3.999", "projects", "--retrieve-port", std::to_string(server.RetrievePort())},
         "The study 1.2.3.999 could not be retrieved from test: "},
        {{"pacs", "remove", "nobody"}, "No PACS server is named \"nobody\""},
    };
    for (const auto& failure : failures)
    {
        // The second argument is the subcommand, so a failure is reported with query, retrieve or
        // remove.
        SCOPED_TRACE(failure.arguments[1]);
        run = PacsHost(folder, failure.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.error.find(failure.message), std::string::npos) << run.error;
    }
    // Adding does not check the port, and it takes the place of the entry already named test. The
    // bad port is only reported by the query that needs it.
    run = PacsHost(folder, {"pacs", "add", "test", PACSTest::k_serverAETitle, "127.0.0.1", "not-a-port"});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    run = PacsHost(folder, {"pacs", "query", "test"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.error.find("\"not-a-port\" of the PACS server test is not a number"), std::string::npos) << run.error;
}
} // namespace
