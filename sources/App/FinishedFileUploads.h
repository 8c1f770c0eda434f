#pragma once

// A finished narration or video goes to the signed-in user's cloud storage: to the user's own folder when the
// headset binds to the account automatically, and to the class's folder when this machine has joined a class.
// The storage client (S3Handler) queues and sends it: over https only (credentials are signed into each request
// and never logged), each exchange within "awsRequestSeconds" and ended when it stalls. Keys carry the file's
// name alone: no folder of this machine (a user name, a home) reaches the cloud.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "TsApi.h"

class Core;
class S3Handler;

namespace FinishedFileUploads
{
// What the account allows, as the login, the headset binding and the class tell it.
struct TS_API Account
{
    bool loggedIn = false;
    bool autoBind = false;
    bool joinedClass = false;
    // The user's folder in the storage; without one nothing is uploaded (its files would land at the top).
    std::string userPrefix;
    std::string adminId;
    std::string classCode;
};

// No recording or video of this engine comes near this; a larger file is not queued.
inline constexpr uint64_t k_maxBytes = uint64_t(64) << 30;

// The storage keys of a file named `fileName`: "[admin/]prefix/name" for the user's own upload, then
// "class/prefix/name" for the class's. None for a name that is empty, "." or "..".
TS_API std::vector<std::string> Keys(const std::string& fileName, const Account& account);

// The account as the core's login, headset selector, class client and storage know it.
TS_API Account AccountOf(const Core* core);

// Queues the uploads of the regular file `file` (its name alone in the keys); returns how many were queued.
// A file that is missing, not a regular file or larger than `maxBytes` is logged and not queued.
TS_API size_t Queue(S3Handler& storage, const boost::filesystem::path& file, const Account& account,
                    uint64_t maxBytes = k_maxBytes);

// Queue with the core's storage and account; nothing without a storage client.
TS_API size_t QueueFromCore(const Core* core, const boost::filesystem::path& file);
} // namespace FinishedFileUploads
