#include "Online/AWS/MachineHandlers.h"

#include <algorithm>

#include <json/json.h>

#include "Online/AWS/AwsReplies.h"
#include "Online/AWS/AwsRequests.h"
#include "Online/UserAuthenticator.h"
#include "Framework/QVAssert.h"

using AwsRequests::Call;
using AwsRequests::Reply;


namespace
{
constexpr const char* k_ec2Version = "2016-11-15";

Call FormCall(const std::string& form)
{
    Call call;
    call.method = WebUtils::UrlRequest::HTTP_POST;
    call.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8";
    call.body = form;
    return call;
}
}

AwsMachineClient::AwsMachineClient(UserAuthenticator* authenticator) : m_authenticator(authenticator)
{
}

AwsMachineClient::~AwsMachineClient()
{
    std::fill(m_credentials.secretAccessKey.begin(), m_credentials.secretAccessKey.end(), '\0');
    std::fill(m_credentials.sessionToken.begin(), m_credentials.sessionToken.end(), '\0');
}

void AwsMachineClient::SetCredentials()
{
    if (m_authenticator == nullptr)
        return;
    m_credentials.accessKeyId = m_authenticator->GetAwsTokenID();
    m_credentials.secretAccessKey = m_authenticator->GetAwsTokenSecret();
    m_credentials.sessionToken = m_authenticator->GetAwsSessionToken();
    m_userID = AwsRequests::LastRolePiece(m_authenticator->GetAwsRoleID());
}

void AwsMachineClient::ClearCredentials()
{
    m_credentials = WebUtils::AwsCredentials();
    m_userID.clear();
}

std::vector<EC2Handler::InstanceDetails> EC2Handler::DescribeInstances()
{
    // Pages are followed, as a listing cut short would hide machines; a service that never ends stops here.
    constexpr int k_maxPages = 1000;
    std::vector<InstanceDetails> instances;
    std::string token;
    for (int page = 0; page < k_maxPages; ++page)
    {
        std::string form = "Action=DescribeInstances&Filter.1.Name=tag%3AUserID&Filter.1.Value.1=" +
                           AwsRequests::Escape(m_userID);
        if (!token.empty())
            form += "&NextToken=" + AwsRequests::Escape(token);
        form += std::string("&Version=") + k_ec2Version;
        const Call call = FormCall(form);
        const Reply reply = AwsRequests::SendRenewing(
            m_authenticator, [&] { return AwsRequests::Send(AwsRequests::MachineEndpoint(), m_credentials, call); },
            [&] { SetCredentials(); });
        std::vector<AwsReplies::Instance> listed;
        std::string next;
        std::string failure = reply.message;
        if (reply.ok && !AwsReplies::ParseInstances(reply.body, listed, next))
            failure = "the answer could not be read";
        if (!reply.ok || !failure.empty())
        {
            AWS_LOG_ERROR("EC2 error describing instances: %s", failure.c_str());
            return {};
        }
        for (const AwsReplies::Instance& instance : listed)
            instances.push_back({instance.id, instance.state});
        if (next.empty() || next == token)
            return instances;
        token = next;
    }
    AWS_LOG_ERROR("EC2 error describing instances: %s", "the listing does not end");
    return {};
}

bool EC2Handler::ChangeState(const char* action, const char* doing, const std::string& instanceID)
{
    const Call call = FormCall(std::string("Action=") + action + "&InstanceId.1=" + AwsRequests::Escape(instanceID) +
                               "&Version=" + k_ec2Version);
    const Reply reply = AwsRequests::SendRenewing(
        m_authenticator, [&] { return AwsRequests::Send(AwsRequests::MachineEndpoint(), m_credentials, call); },
        [&] { SetCredentials(); });
    if (reply.ok)
        return true;
    AWS_LOG_ERROR("EC2 error %s instance %s: %s", doing, instanceID.c_str(), reply.message.c_str());
    return false;
}

bool EC2Handler::StartInstance(const std::string& instanceID)
{
    return ChangeState("StartInstances", "starting", instanceID);
}

bool EC2Handler::StopInstance(const std::string& instanceID)
{
    return ChangeState("StopInstances", "stopping", instanceID);
}

bool SSMHandler::SendPowerShellCommand(const std::string& instanceID, const std::string& command,
                                       const std::string& workingDirectory)
{
    Json::Value body;
    body["DocumentName"] = "AWS-RunPowerShellScript";
    body["InstanceIds"].append(instanceID);
    body["Parameters"]["commands"].append(command);
    if (!workingDirectory.empty())
        body["Parameters"]["workingDirectory"].append(workingDirectory);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    Call call;
    call.method = WebUtils::UrlRequest::HTTP_POST;
    call.headers["Content-Type"] = "application/x-amz-json-1.1";
    call.headers["X-Amz-Target"] = "AmazonSSM.SendCommand";
    call.body = Json::writeString(writer, body);
    const Reply reply = AwsRequests::SendRenewing(
        m_authenticator, [&] { return AwsRequests::Send(AwsRequests::CommandEndpoint(), m_credentials, call); },
        [&] { SetCredentials(); });
    std::string commandId;
    std::string failure = reply.message;
    if (reply.ok && !AwsReplies::ParseCommandAccepted(reply.body, commandId))
        failure = "the answer could not be read";
    if (reply.ok && failure.empty())
        return true;
    AWS_LOG_ERROR("SSM error running PowerShell command: %s", failure.c_str());
    return false;
}
