#pragma once

// Opening an input file for reading without ever blocking: a FIFO, a device or a folder named like an image
// is refused instead of waited on (a FIFO's open waits for a writer, its reads for data).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// A descriptor of the regular file at `path`, or -1 with `error` saying why not; `opened`, when given, takes the
// status of the file opened (no second fstat for its size or identity).
inline int OpenRegularFileDescriptor(const std::string& path, std::string* error = nullptr,
                                     struct stat* opened = nullptr)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        if (error != nullptr)
            *error = std::strerror(errno);
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        if (error != nullptr)
            *error = "not a regular file";
        ::close(fd);
        return -1;
    }
    if (opened != nullptr)
        *opened = status;
    return fd;
}

// The same as a stdio stream opened "rb"; null when the path is no regular file or cannot be opened.
inline std::FILE* OpenRegularFile(const std::string& path, std::string* error = nullptr)
{
    const int fd = OpenRegularFileDescriptor(path, error);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
    {
        if (error != nullptr)
            *error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}
