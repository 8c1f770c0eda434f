#include "Platform/SlideBookLibrary.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_mutex;
std::shared_ptr<ISlideBookLibrary> s_library;
}

std::string UnavailableSlideBookLibrary::GetName() const
{
    return "the SlideBook reading library (SBReadFile)";
}

std::shared_ptr<ISlideBookLibrary> SetSlideBookLibrary(std::shared_ptr<ISlideBookLibrary> library)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::shared_ptr<ISlideBookLibrary> old = s_library;
    s_library = std::move(library);
    return old;
}

std::shared_ptr<ISlideBookLibrary> GetSlideBookLibrary()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_library)
        s_library = std::make_shared<UnavailableSlideBookLibrary>();
    return s_library;
}
}
