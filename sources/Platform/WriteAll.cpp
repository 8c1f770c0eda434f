#include "Platform/WriteAll.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace Platform
{
namespace
{
// `write` is called with the bytes still to go and how many went before; its result as write(2) gives it.
template <class Write>
bool WriteEvery(const void* data, size_t size, Write write)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = write(bytes + done, size - done, done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
        {
            errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}
} // namespace

bool WriteAll(int fd, const void* data, size_t size)
{
    return WriteEvery(data, size, [fd](const char* from, size_t count, size_t) { return ::write(fd, from, count); });
}

bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset)
{
    return WriteEvery(data, size, [fd, offset](const char* from, size_t count, size_t done)
                      { return ::pwrite(fd, from, count, off_t(offset + done)); });
}
} // namespace Platform
