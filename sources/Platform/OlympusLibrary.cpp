/*
 * Keeps one shared Olympus library behind a mutex for setting and getting, and makes the
 * unavailable default when none is installed.
 */
#include "Platform/OlympusLibrary.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_olympusMutex;
std::shared_ptr<IOlympusLibrary> s_olympusLibrary;
}

std::string UnavailableOlympusLibrary::GetName() const
{
    return "the Olympus image-data access library (Idaldll)";
}

std::shared_ptr<IOlympusLibrary> SetOlympusLibrary(std::shared_ptr<IOlympusLibrary> library)
{
    std::lock_guard<std::mutex> lock(s_olympusMutex);
    std::shared_ptr<IOlympusLibrary> old = s_olympusLibrary;
    s_olympusLibrary = std::move(library);
    return old;
}

std::shared_ptr<IOlympusLibrary> GetOlympusLibrary()
{
    std::lock_guard<std::mutex> lock(s_olympusMutex);
    // Made on demand under the lock, so two first callers share one default and null is never
    // returned.
    if (!s_olympusLibrary)
        s_olympusLibrary = std::make_shared<UnavailableOlympusLibrary>();
    return s_olympusLibrary;
}
}
