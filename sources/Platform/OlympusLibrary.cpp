#include "Platform/OlympusLibrary.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_mutex;
std::shared_ptr<IOlympusLibrary> s_library;
}

std::string UnavailableOlympusLibrary::GetName() const
{
    return "the Olympus image-data access library (Idaldll)";
}

std::shared_ptr<IOlympusLibrary> SetOlympusLibrary(std::shared_ptr<IOlympusLibrary> library)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::shared_ptr<IOlympusLibrary> old = s_library;
    s_library = std::move(library);
    return old;
}

std::shared_ptr<IOlympusLibrary> GetOlympusLibrary()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_library)
        s_library = std::make_shared<UnavailableOlympusLibrary>();
    return s_library;
}
}
