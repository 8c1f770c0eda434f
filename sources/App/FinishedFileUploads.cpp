/*
 * Turns one finished file into upload tasks, one for each storage key its account grants.
 * QueueFromCore takes the storage client from the core and a fresh account snapshot from
 * AccountOf, then hands both to Queue, which gets the keys from Keys and checks the file on disk
 * before it adds a task. Nothing is kept between calls, and a return of 0 covers every refusal.
 */
#include "App/FinishedFileUploads.h"

#include <sys/stat.h>

#include "Online/AWS/S3Handler.h"
#include "App/Core.h"
#include "Scene/CloudXR/ICloudXRConcierge.h"
#include "DeviceSelector/VRSelector.h"
#include "Media/LearningModules/Exercise.h"
#include "Online/UserAuthenticator.h"
#include "Framework/QVAssert.h"

namespace FinishedFileUploads
{
std::vector<std::string> Keys(const std::string& fileName, const Account& account)
{
    // A slash is refused because the name ends a key, where it would add a folder level.
    if (account.userPrefix.empty() || fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('/') != std::string::npos)
        return {};
    // The keys a voice exercise's recording takes, too.
    return Exercises::VoiceExercise::UploadKeys(fileName, account.loggedIn, account.autoBind, account.adminId,
                                                account.userPrefix, account.joinedClass && !account.classCode.empty(),
                                                account.classCode);
}

Account AccountOf(const Core* core)
{
    Account account;
    if (!core)
        return account;
    if (const UserAuthenticator* users = core->GetUserAuthenticator())
    {
        account.loggedIn = users->IsLoggedIn();
        account.adminId = users->GetAdminID();
    }
    if (const VRSelector* selector = core->GetVRSelector())
        account.autoBind = selector->GetAutoBindSteamVR();
    if (const ICloudXRConcierge* concierge = core->GetCloudXRConcierge())
    {
        account.joinedClass = concierge->GetHasJoinedClass();
        // Keys needs both the flag and a code, so a joined class with an empty code counts as
        // none.
        if (account.joinedClass)
            account.classCode = concierge->GetHardwareClassCode();
    }
    if (const S3Handler* storage = core->GetS3Handler())
        account.userPrefix = storage->GetUserPrefix();
    return account;
}

size_t Queue(S3Handler& storage, const boost::filesystem::path& file, const Account& account, uint64_t maxBytes)
{
    const std::vector<std::string> keys = Keys(file.filename().string(), account);
    // Leaves before the disk is touched, and without a log line.
    if (keys.empty())
        return 0;
    struct stat info
    {
    };
    // stat follows symbolic links, so a link to a regular file passes while a directory is
    // refused.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        Print(2, "\"%s\" is not uploaded: it is no file\n", file.filename().string().c_str());
        return 0;
    }
    // The limit is inclusive: with maxBytes 100, a file of 100 bytes is queued and one of 101 is
    // not.
    if (uint64_t(info.st_size) > maxBytes)
    {
        Print(2, "\"%s\" is not uploaded: %llu bytes is more than the %llu an upload may take\n",
              file.filename().string().c_str(), static_cast<unsigned long long>(info.st_size),
              static_cast<unsigned long long>(maxBytes));
        return 0;
    }
    for (const std::string& key : keys)
        storage.AddUploadTask(file, key);
    return keys.size();
}

size_t QueueFromCore(const Core* core, const boost::filesystem::path& file)
{
    S3Handler* storage = core ? core->GetS3Handler() : nullptr;
    return storage ? Queue(*storage, file, AccountOf(core)) : 0;
}
} // namespace FinishedFileUploads
