// Arbitrary answers of the storage and machine services, as the handlers read them: the storage listing, the
// multipart upload id and completion, an error body (XML or JSON), the machine listing and the command
// acceptance.
//
// Input: one byte choosing the reader (its value modulo 6), then the body.
//
// Beyond the sanitizers' checks: a listing page that reads holds only sizes that are counts of bytes, and a
// truncated one names its continuation; an accepted command has an id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Online/AWS/AwsReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6)
    {
    case 0:
    {
        AwsReplies::ListPage page;
        if (AwsReplies::ParseListPage(body, page))
        {
            for (const auto& object : page.objects)
                if (object.second < 0)
                    std::abort();
            if (page.truncated && page.nextToken.empty())
                std::abort();
        }
        break;
    }
    case 1:
        (void)AwsReplies::ParseUploadId(body);
        break;
    case 2:
        (void)AwsReplies::IsCompletedUpload(body);
        break;
    case 3:
        (void)AwsReplies::ParseServiceError(body);
        break;
    case 4:
    {
        std::vector<AwsReplies::Instance> instances;
        std::string next;
        (void)AwsReplies::ParseInstances(body, instances, next);
        break;
    }
    default:
    {
        std::string id;
        if (AwsReplies::ParseCommandAccepted(body, id) && id.empty())
            std::abort();
        break;
    }
    }
    return 0;
}
