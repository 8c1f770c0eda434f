/*
 * Reads the demo flag afresh from the configuration on each query and turns refusals into one
 * message per kind of data. The callback and the set of kinds already told share one mutex.
 */
#include "Framework/ConfigSettings/DemoMode.h"

#include <mutex>
#include <set>

#include "Framework/ConfigSettings/ConfigManager.h"

namespace
{
std::mutex& NoticeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Notice()
{
    static std::function<void(const std::string&)> notice;
    return notice;
}

std::set<std::string>& Told()
{
    static std::set<std::string> told;
    return told;
}
} // namespace

namespace DemoMode
{
bool IsOn()
{
    return ConfigManager::GetBoolVariable("demoMode");
}

bool RefusesStoring(const std::string& what)
{
    if (!IsOn())
        return false;
    std::function<void(const std::string&)> notice;
    {
        std::lock_guard<std::mutex> lock(NoticeMutex());
        // The order matters: without a notice the insert is never reached, so the kind stays
        // untold and a notice installed later still reports it.
        if (!Notice() || !Told().insert(what).second)
            return true;
        // Calling a copy lets SetNotice replace the stored one meanwhile.
        notice = Notice();
    }
    // Outside the lock: the notice may show a message that stores nothing but takes its own locks.
    notice("Demo mode keeps the " + what + " from being stored.");
    return true;
}

void SetNotice(std::function<void(const std::string& text)> notice)
{
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Notice() = std::move(notice);
}

void ResetNotices()
{
    std::lock_guard<std::mutex> lock(NoticeMutex());
    Told().clear();
}
} // namespace DemoMode
