#include "Platform/SlideBookLibrary.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_slideBookMutex;
std::shared_ptr<ISlideBookLibrary> s_slideBookLibrary;
}

std::string UnavailableSlideBookLibrary::GetName() const
{
    return "the SlideBook reading library (SBReadFile)";
}

std::shared_ptr<ISlideBookLibrary> SetSlideBookLibrary(std::shared_ptr<ISlideBookLibrary> library)
{
    std::lock_guard<std::mutex> lock(s_slideBookMutex);
    std::shared_ptr<ISlideBookLibrary> old = s_slideBookLibrary;
    s_slideBookLibrary = std::move(library);
    return old;
}

std::shared_ptr<ISlideBookLibrary> GetSlideBookLibrary()
{
    std::lock_guard<std::mutex> lock(s_slideBookMutex);
    if (!s_slideBookLibrary)
        s_slideBookLibrary = std::make_shared<UnavailableSlideBookLibrary>();
    return s_slideBookLibrary;
}
}
