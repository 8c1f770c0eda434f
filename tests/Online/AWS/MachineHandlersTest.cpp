#include <gtest/gtest.h>

#include <fstream>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Online/AWS/MachineHandlers.h"
#include "AwsTestKit.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Network/WebUtils/WebUtils.h"
#include "Support/LocalPythonServer.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"

namespace fs = boost::filesystem;
using AwsTest::KeySet;

namespace
{
const KeySet k_machine{"AKIDMACHINE1", "machine-secret-1", "machine-session-1", "arn:aws:iam::1:role/lab:user-42"};
const KeySet k_renewed{"AKIDMACHINE2", "machine-secret-2", "machine-session-2", "arn:aws:iam::1:role/lab:user-42"};
const KeySet k_storage{"AKIDSTORAGE", "storage-secret-3", "storage-session-3", "arn:s3:user-42"};

// Two reservations with the user's instances in both, and one of another user between them.
const char* k_instances = R"([
  {"reservation": "r-1", "instances": [{"id": "i-0a1", "state": "running", "user": "user-42"},
                                       {"id": "i-0b2", "state": "running", "user": "user-7"}]},
  {"reservation": "r-2", "instances": [{"id": "i-0c3", "state": "stopped", "user": "user-42"},
                                       {"id": "i-0d4", "state": "pending", "user": "user-42"}]},
  {"reservation": "r-3", "instances": [{"id": "i-0e5", "state": "stopped", "user": "user-42:extra"}]}
])";

class MachineHandlersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(m_server.Port(), 0) << "python3-flask and python3-botocore are needed (scripts/packages.txt)";
        ConfigManager::SetStringVariable("ec2Endpoint", m_server.Origin());
        ConfigManager::SetStringVariable("ssmEndpoint", m_server.Origin());
        ConfigManager::SetBoolVariable("awsLoopbackHttp", true);
        ASSERT_TRUE(m_user.LogIn(k_machine, k_storage, k_renewed, k_storage));
    }
    void TearDown() override
    {
        ConfigManager::SetBoolVariable("awsLoopbackHttp", false);
        ConfigManager::SetStringVariable("ec2Endpoint", "");
        ConfigManager::SetStringVariable("ssmEndpoint", "");
    }
    std::string InstancesFile() const
    {
        const std::string file = m_folder / "instances.json";
        std::ofstream(file) << k_instances;
        return file;
    }
    // The fake's line for the next request: action, the key it was signed with, the parameters.
    std::string Next() { return m_server.NextLine(); }
    void Expire(int times, const std::string& code = "ExpiredToken")
    {
        WebUtils::UrlRequest request;
        request.SetUrl(m_server.Origin() + "/__expire?times=" + std::to_string(times) + "&code=" + code);
        request.SetMethod(WebUtils::UrlRequest::HTTP_POST);
        WebUtils::SendAndWait(WebUtils::Service::GetInstance(), request);
    }

    AwsTest::SignedInUser m_user;
    TestSupport::ScratchFolder m_folder{"ts-machine-handlers"};
    const std::string m_instances = InstancesFile();
    TestSupport::LocalPythonServer m_server{TS_SOURCE_DIR "/tests/Online/AWS/machine_server.py",
                                            {"--key", k_machine.id, "--secret", k_machine.secret, "--token",
                                             k_machine.token, "--renewed-key", k_renewed.id, "--renewed-secret",
                                             k_renewed.secret, "--renewed-token", k_renewed.token, "--instances",
                                             m_instances}};
};

std::vector<std::string> Flat(const std::vector<EC2Handler::InstanceDetails>& instances)
{
    std::vector<std::string> texts;
    for (const auto& instance : instances)
        texts.push_back(instance.instanceID + " " + instance.instanceState);
    return texts;
}
}

// The user id is the role id's last piece; only the instances tagged with exactly it are listed, flat across
// reservations in the answer's order; starting and stopping name the one instance.
TEST_F(MachineHandlersTest, InstancesOfTheUserAreListedStartedAndStopped)
{
    TestSupport::LogCapture log;
    EC2Handler machines(&m_user.users);
    machines.SetCredentials();
    EXPECT_EQ(machines.GetUserID(), "user-42");
    EXPECT_EQ(Flat(machines.DescribeInstances()),
              (std::vector<std::string>{"i-0a1 running", "i-0c3 stopped", "i-0d4 pending"}));
    EXPECT_EQ(Next(), "DescribeInstances AKIDMACHINE1 {\"Filter.1.Name\": \"tag:UserID\", \"Filter.1.Value.1\": "
                      "\"user-42\", \"Version\": \"2016-11-15\"}");

    EXPECT_TRUE(machines.StartInstance("i-0c3"));
    EXPECT_EQ(Next(), "StartInstances AKIDMACHINE1 {\"InstanceId.1\": \"i-0c3\", \"Version\": \"2016-11-15\"}");
    EXPECT_TRUE(machines.StopInstance("i-0a1"));
    EXPECT_EQ(Next(), "StopInstances AKIDMACHINE1 {\"InstanceId.1\": \"i-0a1\", \"Version\": \"2016-11-15\"}");
    EXPECT_FALSE(machines.StartInstance("i-missing"));
    Next();
    EXPECT_NE(log.Text().find("EC2 error starting instance i-missing: The instance ID 'i-missing' does not exist"),
              std::string::npos)
        << log.Text();

    // Without credentials the filter names nobody, and nothing of the user's is listed.
    machines.ClearCredentials();
    EXPECT_TRUE(machines.DescribeInstances().empty());
    EXPECT_NE(log.Text().find("EC2 error describing instances: not signed in"), std::string::npos);
}

// The command document, the instance and the script; the working directory only when one is given.
TEST_F(MachineHandlersTest, PowerShellCommandsCarryTheirParameters)
{
    SSMHandler commands(&m_user.users);
    commands.SetCredentials();
    struct Case
    {
        std::string directory;
        std::string parameters;
    };
    for (const Case& c : {Case{"", R"({"commands": ["Get-Date | Out-File \"a b.txt\""]})"},
                          Case{"C:\\Users\\lab", R"({"commands": ["Get-Date | Out-File \"a b.txt\""], )"
                                                 R"("workingDirectory": ["C:\\Users\\lab"]})"}})
    {
        EXPECT_TRUE(commands.SendPowerShellCommand("i-0a1", "Get-Date | Out-File \"a b.txt\"", c.directory));
        EXPECT_EQ(Next(), "AmazonSSM.SendCommand AKIDMACHINE1 {\"DocumentName\": \"AWS-RunPowerShellScript\", "
                          "\"InstanceIds\": [\"i-0a1\"], \"Parameters\": " +
                              c.parameters + "}")
            << c.directory;
    }
}

// An expired session renews the login once and the request goes again, signed with the renewed keys; a second
// expiry in a row is not renewed again. Refusals of both services are logged with the services' messages.
TEST_F(MachineHandlersTest, ExpiredSessionsAreRenewedOnce)
{
    TestSupport::LogCapture log;
    EC2Handler machines(&m_user.users);
    SSMHandler commands(&m_user.users);
    machines.SetCredentials();
    commands.SetCredentials();

    Expire(1);
    EXPECT_EQ(machines.DescribeInstances().size(), 3u);
    EXPECT_EQ(Next().substr(0, 31), "DescribeInstances AKIDMACHINE1 ");
    EXPECT_EQ(Next().substr(0, 31), "DescribeInstances AKIDMACHINE2 ");
    EXPECT_EQ(m_user.Renewals(), 1u);

    Expire(2);
    EXPECT_TRUE(machines.DescribeInstances().empty());
    Next();
    Next();
    EXPECT_EQ(m_user.Renewals(), 2u);
    EXPECT_NE(log.Text().find("EC2 error describing instances: The security token included in the request is expired"),
              std::string::npos);

    Expire(2);
    EXPECT_FALSE(commands.SendPowerShellCommand("i-0a1", "dir", ""));
    Next();
    Next();
    EXPECT_EQ(m_user.Renewals(), 3u);
    EXPECT_NE(log.Text().find("SSM error running PowerShell command: The security token included in the request is "
                              "expired"),
              std::string::npos);
}

// The JSON services name an expired session "ExpiredTokenException" (the Query and storage services "ExpiredToken"):
// either renews the login once and sends the request again.
TEST_F(MachineHandlersTest, EitherNameOfAnExpiredSessionRenewsIt)
{
    EC2Handler machines(&m_user.users);
    SSMHandler commands(&m_user.users);
    machines.SetCredentials();
    commands.SetCredentials();
    size_t renewals = m_user.Renewals();
    for (const std::string code : {"ExpiredTokenException", "ExpiredToken"})
    {
        SCOPED_TRACE(code);
        // The renewal is checked first: without it there is no second request to read.
        Expire(1, code);
        EXPECT_TRUE(commands.SendPowerShellCommand("i-0a1", "dir", ""));
        EXPECT_EQ(Next().substr(0, 22), "AmazonSSM.SendCommand ");
        ASSERT_EQ(m_user.Renewals(), ++renewals);
        EXPECT_EQ(Next().substr(0, 35), "AmazonSSM.SendCommand AKIDMACHINE2 ");

        Expire(1, code);
        EXPECT_EQ(machines.DescribeInstances().size(), 3u);
        Next();
        ASSERT_EQ(m_user.Renewals(), ++renewals);
        EXPECT_EQ(Next().substr(0, 31), "DescribeInstances AKIDMACHINE2 ");
    }
}

// A signature the services cannot check is refused; keys never go to an endpoint that is not https (other than
// the loopback test servers when allowed); no key, secret or token reaches the log.
TEST_F(MachineHandlersTest, CredentialsAreCheckedSentOverHttpsOnlyAndNeverLogged)
{
    TestSupport::LogCapture log;
    EC2Handler machines(&m_user.users);
    SSMHandler commands(&m_user.users);
    machines.SetCredentials();
    commands.SetCredentials();
    EXPECT_EQ(machines.DescribeInstances().size(), 3u);
    Next();

    // Signed with a secret the services do not know.
    ASSERT_TRUE(m_user.LogIn({k_machine.id, "not-the-secret", k_machine.token, k_machine.role}, k_storage, k_renewed,
                             k_storage));
    machines.SetCredentials();
    commands.SetCredentials();
    EXPECT_TRUE(machines.DescribeInstances().empty());
    EXPECT_EQ(Next().substr(0, 23), "DescribeInstances None ");
    EXPECT_FALSE(commands.SendPowerShellCommand("i-0a1", "dir", ""));
    EXPECT_EQ(Next().substr(0, 27), "AmazonSSM.SendCommand None ");
    EXPECT_NE(log.Text().find("AWS was not able to validate the provided access credentials"), std::string::npos);

    ConfigManager::SetBoolVariable("awsLoopbackHttp", false);
    EXPECT_TRUE(machines.DescribeInstances().empty());
    EXPECT_FALSE(commands.SendPowerShellCommand("i-0a1", "dir", ""));
    EXPECT_NE(log.Text().find("credentials are sent over https only"), std::string::npos);
    ConfigManager::SetBoolVariable("awsLoopbackHttp", true);
    // Nothing reached the fake meanwhile: the next line it prints is this request's.
    machines.StartInstance("i-0a1");
    EXPECT_EQ(Next().substr(0, 15), "StartInstances ");

    const std::string text = log.Text();
    for (const KeySet& set : {k_machine, k_renewed, k_storage})
        for (const std::string& secret : {set.secret, set.token})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Nor any file of the user's folders (the test's home holds the configuration, data and state folders).
    for (const auto& entry : fs::recursive_directory_iterator(std::getenv("HOME")))
    {
        if (!fs::is_regular_file(entry.path()) || fs::file_size(entry.path()) > (8u << 20))
            continue;
        std::ifstream in(entry.path().string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const KeySet& set : {k_machine, k_renewed})
            for (const std::string& secret : {set.secret, set.token})
                EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
}
