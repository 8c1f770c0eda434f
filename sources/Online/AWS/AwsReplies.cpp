#include "Online/AWS/AwsReplies.h"

#include <cerrno>
#include <cstdlib>

#include <json/json.h>
#include <pugixml.hpp>

#include "Framework/QVJson.h"

namespace AwsReplies
{
namespace
{
bool Load(pugi::xml_document& document, const std::string& body)
{
    return bool(document.load_buffer(body.data(), body.size(), pugi::parse_default));
}

// The first element named `name` below `node`, at any depth.
pugi::xml_node Find(const pugi::xml_node& node, const char* name)
{
    return node.find_node([name](const pugi::xml_node& n) { return std::string(n.name()) == name; });
}

bool ParseCount(const char* text, int64_t& value)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = int64_t(parsed);
    return true;
}
}

ServiceError ParseServiceError(const std::string& body)
{
    ServiceError error;
    const size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return error;
    if (body[start] == '{')
    {
        Json::Value value;
        if (!QV::ParseJson(body, value) || !value.isObject())
            return error;
        const Json::Value& type = value["__type"];
        if (type.isString())
        {
            error.code = type.asString();
            const size_t hash = error.code.rfind('#');
            if (hash != std::string::npos)
                error.code = error.code.substr(hash + 1);
        }
        for (const char* name : {"message", "Message"})
            if (value[name].isString())
                error.message = value[name].asString();
        return error;
    }
    pugi::xml_document document;
    if (!Load(document, body))
        return error;
    const pugi::xml_node node = Find(document, "Error");
    if (!node)
        return error;
    error.code = node.child_value("Code");
    error.message = node.child_value("Message");
    return error;
}

bool ParseListPage(const std::string& body, ListPage& page)
{
    page = ListPage();
    pugi::xml_document document;
    if (!Load(document, body))
        return false;
    const pugi::xml_node root = document.child("ListBucketResult");
    if (!root)
        return false;
    for (const pugi::xml_node& entry : root.children("Contents"))
    {
        const pugi::xml_node key = entry.child("Key");
        int64_t size = 0;
        if (!key || !ParseCount(entry.child_value("Size"), size))
            return false;
        page.objects.emplace_back(key.text().get(), size);
    }
    page.truncated = std::string(root.child_value("IsTruncated")) == "true";
    page.nextToken = root.child_value("NextContinuationToken");
    return !page.truncated || !page.nextToken.empty();
}

std::string ParseUploadId(const std::string& body)
{
    pugi::xml_document document;
    if (!Load(document, body))
        return std::string();
    return document.child("InitiateMultipartUploadResult").child_value("UploadId");
}

bool IsCompletedUpload(const std::string& body)
{
    pugi::xml_document document;
    if (!Load(document, body))
        return false;
    // The ETag is the stored object's: a result without one did not assemble the object.
    const std::string etag = document.child("CompleteMultipartUploadResult").child_value("ETag");
    return etag.find_first_not_of(" \t\r\n\"") != std::string::npos;
}

bool ParseInstances(const std::string& body, std::vector<Instance>& instances, std::string& nextToken)
{
    instances.clear();
    nextToken.clear();
    pugi::xml_document document;
    if (!Load(document, body))
        return false;
    const pugi::xml_node root = document.child("DescribeInstancesResponse");
    if (!root)
        return false;
    for (const pugi::xml_node& reservation : root.child("reservationSet").children("item"))
        for (const pugi::xml_node& instance : reservation.child("instancesSet").children("item"))
        {
            const pugi::xml_node id = instance.child("instanceId");
            if (!id)
                return false;
            instances.push_back({id.text().get(), instance.child("instanceState").child_value("name")});
        }
    nextToken = root.child_value("nextToken");
    return true;
}

bool ParseCommandAccepted(const std::string& body, std::string& commandId)
{
    commandId.clear();
    Json::Value value;
    if (!QV::ParseJson(body, value) || !value.isObject())
        return false;
    const Json::Value& command = value["Command"];
    if (!command.isObject() || !command["CommandId"].isString())
        return false;
    commandId = command["CommandId"].asString();
    return !commandId.empty();
}
}
