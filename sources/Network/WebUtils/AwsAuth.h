#pragma once

// Requests to AWS services without the AWS SDK: the credential chain, request signing (signature version
// 4, computed by libcurl) and the S3 addressing rules.

#include <string>

#include "Network/WebUtils/WebUtils.h"
#include "TsApi.h"

namespace WebUtils
{
struct TS_API AwsCredentials
{
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;

    bool Empty() const { return accessKeyId.empty() || secretAccessKey.empty(); }
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN; else the profile AWS_PROFILE (or
// "default") of the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, or ~/.aws/credentials); else empty
// credentials, for unsigned requests. Instance metadata is never asked.
TS_API AwsCredentials LoadAwsCredentials();

// Signs `request` for `service` in `region`; the payload is never hashed ("UNSIGNED-PAYLOAD"), and session
// credentials add "X-Amz-Security-Token". Empty credentials leave the request unsigned.
TS_API void SignAwsRequest(UrlRequest& request, const AwsCredentials& credentials, const std::string& region,
                           const std::string& service);

// S3's bucket naming rules: 3 to 63 characters of lower-case letters, digits, "." and "-", starting and
// ending with a letter or digit, no "..", no IPv4 address form, no "xn--" prefix and no "-s3alias" suffix.
TS_API bool IsValidS3BucketName(const std::string& bucket);
// [a-z0-9-]{1,32}
TS_API bool IsValidAwsRegion(const std::string& region);

// The S3 endpoint override (AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL), without a trailing "/"; empty when
// none is set. With one, buckets are addressed in path style.
TS_API std::string S3EndpointOverride();

// Object key segments escaped as request signing expects (RFC 3986 unreserved characters kept, "/" kept
// between segments).
TS_API std::string EscapeS3Key(const std::string& key);

// The URL of the bucket itself (region discovery; region may be empty for the global endpoint) and of one
// object.
TS_API std::string S3BucketUrl(const std::string& bucket, const std::string& region);
TS_API std::string S3ObjectUrl(const std::string& bucket, const std::string& region, const std::string& key);
}
