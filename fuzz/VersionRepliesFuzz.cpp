// Arbitrary replies of the backend to the two version requests of the update check, as the checker reads them:
// the response's JSON reading (UrlResponse::GetJson: the content type, the body), then the announced build or
// patcher digest.
//
// Input: u8 flags, u8 own, then the body.
//   bit 0      the transfer ended (else it broke partway: ReplyFuzz.h)
//   bits 1-2   the content type ("application/json", "application/json; charset=utf-8", "text/plain", none)
//   bits 3-4   the status (200, 304, 404, 500)
//   bit 5      the reply to "latestPatcherVersion" (else to "latestVersion")
//   own        this build's number (own * 1000), or, for the patcher, whether the installed patcher's digest
//              is the one the reply announces (odd) or "0BADF00D"
//
// Beyond the sanitizers' checks: only an answer with a success status announces anything; a build
// announced as a whole number (a JSON integer, or decimal digits as text) is newer exactly when it is larger than
// this build, however large; a digest is newer exactly when it is eight characters and not the installed one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "Network/WebUtils/WebUtils.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "ReplyFuzz.h"
#include "Online/VersionChecker/VersionChecker.h"

namespace VersionRepliesFuzzLocal
{
void Quiet(const char*, va_list) {}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// -1, 0 or 1 as the whole number `text` (optional '-', then digits) compares with `own`; false when the text
// is no such number.
bool CompareWhole(const std::string& text, int64_t own, int& order)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string plain = digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::string ownText = std::to_string(own < 0 ? -own : own);
    const bool ownNegative = own < 0;
    int magnitude = plain.size() != ownText.size() ? (plain.size() < ownText.size() ? -1 : 1)
                                                   : (plain < ownText ? -1 : (plain > ownText ? 1 : 0));
    const bool zero = plain == "0";
    if ((negative && !zero) != ownNegative)
        order = ownNegative ? 1 : -1;
    else
        order = ownNegative ? -magnitude : magnitude;
    return true;
}
} // namespace VersionRepliesFuzzLocal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VersionRepliesFuzzLocal;
    if (size < 2)
        return 0;
    LoggingFunc = Quiet;
    const uint8_t flags = data[0];
    const uint8_t own = data[1];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    WebUtils::UrlResponse response(QV::FileHandle(new MemoryFileAppenable(), {}));
    static const char* const k_types[4] = {"application/json", "application/json; charset=utf-8", "text/plain",
                                           nullptr};
    static const long k_statuses[4] = {200, 304, 404, 500};
    const char* type = k_types[(flags >> 1) & 3];
    const long status = k_statuses[(flags >> 3) & 3];
    const bool transferred = flags & 1;
    ReplyFuzz::Fill(response, transferred, status, type, body.data(), body.size());

    // The reply as JSON, read independently of the checker: what it may take from it (read only: a member asked
    // for is not added).
    Json::Value document;
    QV::JsonReadOptions options;
    options.collectComments = true;
    const bool json = transferred && type && std::string(type).rfind("application/json", 0) == 0 &&
                      QV::ParseJson(body, document, nullptr, {}, options) && document.isObject();
    const Json::Value& reply = document;
    const bool answered = transferred && status == 200;

    if (flags & 32)
    {
        const std::string announced =
            json && reply.isMember("PATCHER_HASH") && !reply["PATCHER_HASH"].isArray() &&
                    !reply["PATCHER_HASH"].isObject()
                ? reply["PATCHER_HASH"].asString()
                : std::string();
        const std::string local = (own & 1) ? announced : std::string("0BADF00D");
        std::string digest = "untouched";
        const int state = VersionChecker::ReadPatcherReply(&response, local, digest);
        if (!answered || !json || !reply.isMember("PATCHER_HASH") || reply["PATCHER_HASH"].isArray() ||
            reply["PATCHER_HASH"].isObject())
        {
            Check(state == VersionChecker::k_noMember && digest == "untouched");
            return 0;
        }
        Check(digest == announced);
        const bool newer = announced.size() == 8 && announced != local;
        Check(state == (newer ? VersionChecker::k_newerAvailable : VersionChecker::k_upToDate));
        return 0;
    }

    const int ownBuild = int(own) * 1000;
    int latest = -7;
    const int state = VersionChecker::ReadBuildReply(&response, ownBuild, latest);
    const Json::Value& build = json ? reply["BUILD"] : Json::Value::nullSingleton();
    if (!answered || !json || !reply.isMember("BUILD") || build.isArray() || build.isObject())
    {
        Check(state == VersionChecker::k_noMember && latest == -7);
        return 0;
    }
    Check(state == VersionChecker::k_newerAvailable || state == VersionChecker::k_upToDate);
    std::string text;
    if (build.isInt64() || build.isUInt64())
        text = build.isInt64() ? std::to_string(build.asInt64()) : std::to_string(build.asUInt64());
    else if (build.isString())
        text = build.asString();
    int order = 0;
    if (!text.empty() && CompareWhole(text, ownBuild, order))
        Check(state == (order > 0 ? VersionChecker::k_newerAvailable : VersionChecker::k_upToDate));
    // The prompt's key names the announced build.
    Check(state != VersionChecker::k_newerAvailable || latest > ownBuild);
    (void)VersionChecker::UpdatePromptKey(latest);
    return 0;
}
