#pragma once

// A reply of a web service as the request layer hands it to the caller when its transfer ends (WebUtils.cpp):
// a transfer that broke partway has no status and no headers, only what arrived of the body; an answer with an
// error status is a failed response that keeps its status, headers and body; any other answer is finished.

#include <cstddef>

#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVFileHandle.h"

namespace ReplyFuzz
{
inline void Fill(WebUtils::UrlResponse& response, bool transferred, long status, const char* contentType,
                 const char* body, size_t size)
{
    response.GetSink().Write(body, size);
    if (!transferred)
    {
        response.SetState(WebUtils::UrlConnection::ERROR);
        response.SetFailure(WebUtils::UrlConnection::TRANSFER_FAILED, "the connection broke");
        return;
    }
    response.SetStatus(status);
    if (contentType)
        response.AddHeader("Content-Type", contentType);
    if (status < 400)
    {
        response.SetState(WebUtils::UrlConnection::FINISHED);
        return;
    }
    response.SetState(WebUtils::UrlConnection::ERROR);
    response.SetFailure(WebUtils::UrlConnection::SUCCESS, "HTTP " + std::to_string(status));
}
} // namespace ReplyFuzz
