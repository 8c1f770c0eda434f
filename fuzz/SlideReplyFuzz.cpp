// Arbitrary replies of the slide service, as DownloadSlide receives them, stored by StoreSlideReply: JSON with the
// Base64 text of the picture and the name the service gives it.
//
// Input: one byte of flags, then the body. Bit 0: the transfer finished (else it failed); bits 1-2 the status
// (200, 200, 404, 500); bit 3: the content type is "application/json" (else "text/html").
//
// Beyond the sanitizers' checks: a stored slide is a file directly in "TessalySlides" of the engine's pictures
// folder, under a name without a path, holding exactly the bytes the reply's "data" decodes to; nothing else
// appears in the pictures folder.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/filesystem.hpp>
#include <json/value.h>

#include "FuzzScratchFolder.h"
#include "App/IPC/IpcCoreServices.h"
#include "Network/WebUtils/WebUtils.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVJson.h"

namespace SlideReplyFuzzLocal
{
namespace fs = boost::filesystem;

void Quiet(const char*, va_list) {}

const fs::path& Pictures()
{
    static const FuzzScratchFolder s_scratch("ts-slide-fuzz");
    static const fs::path s_pictures = [] {
        LoggingFunc = &Quiet;
        const fs::path pictures = s_scratch.Path() / "Pictures";
        fs::create_directories(pictures);
        ::setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
        return pictures;
    }();
    return s_pictures;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace SlideReplyFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace SlideReplyFuzzLocal;
    if (size == 0)
        return 0;
    const fs::path& pictures = Pictures();
    const uint8_t flags = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    WebUtils::UrlResponse response(QV::FileHandle(new MemoryFileAppenable(), fs::path()));
    static const long k_statuses[4] = {200, 200, 404, 500};
    response.SetStatus(k_statuses[(flags >> 1) & 3]);
    response.AddHeader("Content-Type", (flags & 8) ? "application/json" : "text/html");
    response.GetSink().Write(body.data(), body.size());
    const bool finished = (flags & 1) && response.GetStatus() < 400;
    response.SetState(finished ? WebUtils::UrlConnection::FINISHED : WebUtils::UrlConnection::ERROR);

    const std::string stored = StoreSlideReply(response);
    // The pictures root of the engine (the product's folder in the user's pictures folder).
    static const fs::path folder = QV::FileSystem::GetAbsolutePath("TessalySlides", QV::Location::UserPictures);
    static const fs::path root = folder.parent_path();
    if (!stored.empty())
    {
        Check(finished && response.GetStatus() == 200 && (flags & 8));
        const fs::path path(stored);
        Check(path.parent_path() == folder && fs::is_regular_file(path));
        Json::Value reply;
        Check(QV::ParseJson(body, reply) && reply.isObject() && reply["data"].isString());
        std::ifstream in(stored, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Check(bytes == Base64Decode(reply["data"].asString()));
    }
    // Nothing but the slides folder, which holds the one slide at most.
    Check(root.string().rfind(pictures.string(), 0) == 0);
    for (fs::directory_iterator it(pictures), end; it != end; ++it)
        Check(it->path() == root);
    if (fs::exists(root))
        for (fs::directory_iterator it(root), end; it != end; ++it)
            Check(it->path() == folder);
    if (fs::exists(folder))
    {
        size_t count = 0;
        for (fs::directory_iterator it(folder), end; it != end; ++it)
            ++count;
        Check(count == (stored.empty() ? 0u : 1u));
        fs::remove_all(folder);
    }
    return 0;
}
