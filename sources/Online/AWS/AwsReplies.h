#pragma once

// Readers of the services' answers: the storage listing and the multipart upload id (XML), the machine listing
// (XML) and the command acceptance (JSON). Each takes the body as received and says false for one that is not
// such an answer; nothing in a body is trusted beyond its own text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TsApi.h"

namespace AwsReplies
{
// The error of a refused request: the XML <Code>/<Message> (S3's <Error>, EC2's <Errors><Error>) or the JSON
// "__type" (after its "#") and "message"/"Message". Empty code when the body names none.
struct TS_API ServiceError
{
    std::string code;
    std::string message;
};
TS_API ServiceError ParseServiceError(const std::string& body);

struct TS_API ListPage
{
    std::vector<std::pair<std::string, int64_t>> objects; // key, size in bytes
    bool truncated = false;
    std::string nextToken; // the continuation of a truncated page
};
// A ListObjectsV2 result. False when it is none, or an entry lacks a key or a size that is a count of bytes, or
// a truncated page names no continuation.
TS_API bool ParseListPage(const std::string& body, ListPage& page);

// The UploadId of an InitiateMultipartUploadResult; empty when there is none.
TS_API std::string ParseUploadId(const std::string& body);

// Whether a CompleteMultipartUploadResult names the assembled object by a non-empty ETag: the service may answer
// 200 with an <Error>, or (a broken or hostile one) with a result that names no object.
TS_API bool IsCompletedUpload(const std::string& body);

struct TS_API Instance
{
    std::string id;
    std::string state;
};
// A DescribeInstancesResponse: every instance of every reservation, in the order of the answer; `nextToken` the
// continuation when the service paginated.
TS_API bool ParseInstances(const std::string& body, std::vector<Instance>& instances, std::string& nextToken);

// A SendCommand answer: {"Command": {"CommandId": "..."}}; the id, or false.
TS_API bool ParseCommandAccepted(const std::string& body, std::string& commandId);
}
