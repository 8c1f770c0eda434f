#pragma once

// The user's cloud machines: EC2Handler lists the instances tagged with the user's id and starts or stops one;
// SSMHandler runs a PowerShell script on one. Every call blocks its caller until the service has answered and
// returns the result itself; failures are logged and become an empty list or false. A reply naming an expired
// session renews the login once and the request is sent again with the renewed credentials. Endpoints and
// limits: AwsRequests.h.

#include <string>
#include <vector>

#include "Network/WebUtils/AwsAuth.h"
#include "TsApi.h"

class UserAuthenticator;

class TS_API AwsMachineClient
{
public:
    explicit AwsMachineClient(UserAuthenticator* authenticator);
    virtual ~AwsMachineClient();
    AwsMachineClient(const AwsMachineClient&) = delete;
    AwsMachineClient& operator=(const AwsMachineClient&) = delete;

    // Takes the machine credentials of the login; the user id is the last ":" piece of its role id.
    void SetCredentials();
    void ClearCredentials();
    const std::string& GetUserID() const { return m_userID; }

protected:
    UserAuthenticator* m_authenticator;
    WebUtils::AwsCredentials m_credentials;
    std::string m_userID;
};

class TS_API EC2Handler : public AwsMachineClient
{
public:
    struct InstanceDetails
    {
        std::string instanceID;
        std::string instanceState; // "pending", "running", "stopped", ...
    };

    using AwsMachineClient::AwsMachineClient;

    // The instances whose tag "UserID" is the user id, reservation by reservation.
    std::vector<InstanceDetails> DescribeInstances();
    bool StartInstance(const std::string& instanceID);
    bool StopInstance(const std::string& instanceID);

private:
    bool ChangeState(const char* action, const char* doing, const std::string& instanceID);
};

class TS_API SSMHandler : public AwsMachineClient
{
public:
    using AwsMachineClient::AwsMachineClient;

    // True when the service accepted the command; its output is not fetched. The working directory is sent
    // only when it is not empty.
    bool SendPowerShellCommand(const std::string& instanceID, const std::string& command,
                               const std::string& workingDirectory);
};
