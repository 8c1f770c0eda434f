/*
 * Holds the process-wide ND2 library under a mutex; a null pointer, at startup or after a reset,
 * makes the next GetNd2Library create the unavailable one.
 */
#include "Platform/Nd2Library.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex s_mutex;
std::shared_ptr<INd2Library> s_library;
}

std::string UnavailableNd2Library::GetName() const
{
    return "the ND2 reading library (Nd2ReadSdk)";
}

uint32_t UnavailableNd2Library::Lim_FileGetCoordInfo(LimFile, uint32_t, char* type, size_t capacity)
{
    // Leaves a valid empty string for callers that read the type despite the 0 result; with zero
    // capacity not even the terminator fits.
    if (type != nullptr && capacity > 0)
        type[0] = '\0';
    return 0;
}

std::shared_ptr<INd2Library> SetNd2Library(std::shared_ptr<INd2Library> library)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    std::shared_ptr<INd2Library> old = s_library;
    s_library = std::move(library);
    return old;
}

std::shared_ptr<INd2Library> GetNd2Library()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_library)
        s_library = std::make_shared<UnavailableNd2Library>();
    return s_library;
}
}
