/*
 * Finds AWS credentials, attaches them to a request for libcurl to sign, and builds S3 addresses.
 * LoadAwsCredentials tries the environment first and the shared credentials file second, and
 * SignAwsRequest turns the result into headers and a signing scope. The URL builders do not check
 * their input; the two IsValid functions are there for a caller to run on a bucket or region
 * before it goes into a host name.
 */
#include "Network/WebUtils/AwsAuth.h"

#include <cstdlib>
#include <fstream>

namespace WebUtils
{
namespace
{
// An unset variable reads as an empty string, so unset and empty mean the same to the callers.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end + 1 - begin);
}

AwsCredentials ReadSharedCredentials()
{
    AwsCredentials credentials;
    std::string file = Environment("AWS_SHARED_CREDENTIALS_FILE");
    if (file.empty())
    {
        const std::string home = Environment("HOME");
        if (home.empty())
            return credentials;
        file = home + "/.aws/credentials";
    }
    std::string profile = Environment("AWS_PROFILE");
    if (profile.empty())
        profile = "default";
    std::ifstream in(file);
    std::string line;
    bool inProfile = false;
    while (std::getline(in, line))
    {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']')
        {
            // Keys count while the latest section header names the wanted profile; those above the
            // first header are passed over.
            inProfile = Trim(line.substr(1, line.size() - 2)) == profile;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inProfile || equals == std::string::npos)
            continue;
        const std::string name = Trim(line.substr(0, equals));
        // The split is at the first "=", so a value that contains further "=" signs stays whole.
        const std::string value = Trim(line.substr(equals + 1));
        if (name == "aws_access_key_id")
            credentials.accessKeyId = value;
        else if (name == "aws_secret_access_key")
            credentials.secretAccessKey = value;
        else if (name == "aws_session_token")
            credentials.sessionToken = value;
    }
    return credentials;
}

bool IsLowerAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
}

AwsCredentials LoadAwsCredentials()
{
    AwsCredentials credentials;
    credentials.accessKeyId = Environment("AWS_ACCESS_KEY_ID");
    credentials.secretAccessKey = Environment("AWS_SECRET_ACCESS_KEY");
    if (!credentials.Empty())
    {
        // The session token is taken from the same source as the key pair. A lone key id or secret
        // in the environment does not count, and the file is read instead.
        credentials.sessionToken = Environment("AWS_SESSION_TOKEN");
        return credentials;
    }
    credentials = ReadSharedCredentials();
    // A profile with half a key pair is dropped whole, its session token included.
    return credentials.Empty() ? AwsCredentials() : credentials;
}

void SignAwsRequest(UrlRequest& request, const AwsCredentials& credentials, const std::string& region,
                    const std::string& service)
{
    if (credentials.Empty())
        return;
    // libcurl signs every header it is given but does not add the payload hash for S3 itself.
    request.AddHeader("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
    if (!credentials.sessionToken.empty())
        request.AddHeader("X-Amz-Security-Token", credentials.sessionToken);
    // For S3 in us-east-1 the scope reads "aws:amz:us-east-1:s3".
    request.SetAwsSigV4("aws:amz:" + region + ":" + service, credentials.accessKeyId, credentials.secretAccessKey);
}

bool IsValidS3BucketName(const std::string& bucket)
{
    if (bucket.size() < 3 || bucket.size() > 63)
        return false;
    for (char c : bucket)
        if (!IsLowerAlnum(c) && c != '.' && c != '-')
            return false;
    if (!IsLowerAlnum(bucket.front()) || !IsLowerAlnum(bucket.back()))
        return false;
    if (bucket.find("..") != std::string::npos || bucket.rfind("xn--", 0) == 0)
        return false;
    if (bucket.size() >= 8 && bucket.compare(bucket.size() - 8, 8, "-s3alias") == 0)
        return false;
    int dots = 0;
    bool digitsAndDots = true;
    for (char c : bucket)
    {
        dots += c == '.';
        digitsAndDots = digitsAndDots && (c == '.' || (c >= '0' && c <= '9'));
    }
    return !(digitsAndDots && dots == 3);
}

bool IsValidAwsRegion(const std::string& region)
{
    if (region.empty() || region.size() > 32)
        return false;
    for (char c : region)
        if (!IsLowerAlnum(c) && c != '-')
            return false;
    return true;
}

std::string S3EndpointOverride()
{
    std::string endpoint = Environment("AWS_ENDPOINT_URL_S3");
    if (endpoint.empty())
        endpoint = Environment("AWS_ENDPOINT_URL");
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    return endpoint;
}

std::string EscapeS3Key(const std::string& key)
{
    std::string out;
    size_t begin = 0;
    // The "<=" lets a key that ends in "/" produce its last, empty segment: "a/" gives "a", then
    // begin = 2 equals the size and the "/" is added. Empty segments inside survive too, so "a//b"
    // stays "a//b".
    while (begin <= key.size())
    {
        size_t end = key.find('/', begin);
        if (end == std::string::npos)
            end = key.size();
        if (begin != 0)
            out += '/';
        out += EscapeUriComponent(key.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

std::string S3BucketUrl(const std::string& bucket, const std::string& region)
{
    const std::string endpoint = S3EndpointOverride();
    if (!endpoint.empty())
        return endpoint + "/" + EscapeUriComponent(bucket);
    if (region.empty())
        return "https://" + bucket + ".s3.amazonaws.com";
    return "https://" + bucket + ".s3." + region + ".amazonaws.com";
}

std::string S3ObjectUrl(const std::string& bucket, const std::string& region, const std::string& key)
{
    return S3BucketUrl(bucket, region) + "/" + EscapeS3Key(key);
}
}
