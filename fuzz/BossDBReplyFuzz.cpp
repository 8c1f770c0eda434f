// Arbitrary replies of a BossDB service, in the order the reader asks: each goes through the response's
// JSON reading (UrlResponse::GetJson: the content type, the body, nesting), then through what the reader
// makes of it: the listings, a channel's bit depth, an experiment's opening (coordinate frame, voxel unit
// and sizes, the channel records) and cutout reads, including failures that ask for the box in parts.
//
// Input: replies one after another, each
//   u8 flags   bit 0 the transfer finished (else it failed); bits 1-2 the content type ("application/json",
//              "application/vnd.api+json; charset=utf-8", "text/plain", none); bits 3-4 the header name's
//              spelling; bits 5-7 the status (200, 400, 403, 404, 500, 0, 301, 200)
//   u16 n      the body's length, then n bytes of body
// A request after the last reply fails without a body.
//
// Beyond the sanitizers' checks: every address asked for lies under the service's base, and nothing taken
// from a reply reaches it unescaped (no character outside the unreserved set, '%' and the path's '/' and
// ':'), nor as a "." or ".." segment, which would move the request to another resource.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Framework/ConfigSettings/ConfigManager.h"
#include "Import/Readers/BossDB/BossDBReader.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"

namespace BossDBReplyFuzzLocal
{
const char* const k_base = "https://boss.invalid/v1";

void Quiet(const char*, va_list) {}

struct Reply
{
    uint8_t flags = 0;
    std::string body;
};

class ReplayingReader : public BossDBReader
{
public:
    explicit ReplayingReader(std::vector<Reply> replies) : m_replies(std::move(replies)) {}

protected:
    std::shared_ptr<WebUtils::UrlResponse> Send(const WebUtils::UrlRequest& request) override
    {
        CheckAddress(request.GetUrl());
        auto* memory = new MemoryFileAppenable();
        auto response = std::make_shared<WebUtils::UrlResponse>(QV::FileHandle(memory, {}));
        if (m_next >= m_replies.size())
        {
            response->SetState(WebUtils::UrlConnection::ERROR);
            return response;
        }
        const Reply& reply = m_replies[m_next++];
        static const char* const k_types[4] = {"application/json", "application/vnd.api+json; charset=utf-8",
                                               "text/plain", nullptr};
        static const char* const k_names[4] = {"Content-Type", "Content-type", "content-type", "CONTENT-TYPE"};
        static const long k_statuses[8] = {200, 400, 403, 404, 500, 0, 301, 200};
        if (const char* type = k_types[(reply.flags >> 1) & 3])
            response->AddHeader(k_names[(reply.flags >> 3) & 3], type);
        response->SetStatus(k_statuses[reply.flags >> 5]);
        if (!reply.body.empty())
            response->GetSink().Write(reply.body.data(), reply.body.size());
        response->SetState((reply.flags & 1) ? WebUtils::UrlConnection::FINISHED : WebUtils::UrlConnection::ERROR);
        return response;
    }

private:
    static void CheckAddress(const std::string& url)
    {
        if (url.compare(0, std::strlen(k_base), k_base) != 0)
            std::abort();
        for (size_t i = std::strlen(k_base); i < url.size(); ++i)
        {
            const char c = url[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               std::strchr("-._~%/:", c) != nullptr;
            if (!plain || c == '\0')
                std::abort();
        }
        const std::string path = url.substr(std::strlen(k_base)) + "/";
        for (size_t start = 0, end = 0; (end = path.find('/', start)) != std::string::npos; start = end + 1)
        {
            const std::string segment = path.substr(start, end - start);
            if (segment == "." || segment == "..")
                std::abort();
        }
    }

    std::vector<Reply> m_replies;
    size_t m_next = 0;
};

std::vector<Reply> Split(const uint8_t* data, size_t size)
{
    std::vector<Reply> replies;
    size_t at = 0;
    while (at < size && replies.size() < 256)
    {
        Reply reply;
        reply.flags = data[at++];
        size_t length = 0;
        for (int i = 0; i < 2 && at < size; ++i)
            length |= size_t(data[at++]) << (8 * i);
        length = std::min(length, size - at);
        reply.body.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        replies.push_back(std::move(reply));
    }
    return replies;
}

bool Setup()
{
    LoggingFunc = Quiet;
    ConfigManager::SetStringVariable("bossDBApiUrl", k_base);
    ConfigManager::SetStringVariable("bossDBTokenFile", "");
    ConfigManager::SetIntVariable("bossDBRetryCount", 1);
    ConfigManager::SetFloatVariable("bossDBRetrySeconds", 0.0f);
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace BossDBReplyFuzzLocal;
    static const bool s_ready = Setup();
    (void)s_ready;
    ReplayingReader reader(Split(data, size));
    reader.GetCollections();
    reader.GetCollectionExperiments("a collection");
    reader.GetCollectionExperimentsChannels("a collection", "exp");
    reader.GetChannelBitDepth("a collection", "exp", "em");
    reader.OpenExperiment("a collection", "exp", "em", glm::ivec3(1, 2, 0), glm::ivec3(4, 3, 2));
    reader.GetTotalSize();
    reader.GetVoxelDimensions();
    reader.GetChannelNames();
    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 3, 2), 0);
    if (block.Valid() && block.GetSize() != glm::ivec3(4, 3, 2))
        std::abort();
    reader.SetIncludedChannels({1, 0});
    reader.ReadBlock(glm::ivec3(-1, 0, 1), glm::ivec3(3, 3, 3), 0);
    return 0;
}
