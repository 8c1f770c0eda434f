#pragma once

// A small real file system for tests of full disks: a tmpfs of a given size mounted on a folder (this needs
// the right to mount, which a test run as root in a container usually has). It is detached again when the
// object goes. Where it cannot be mounted, Mounted() is false and Why() says why, for GTEST_SKIP.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

namespace TestSupport
{

class SmallFileSystem
{
public:
    // Mounts a tmpfs of `bytes` (rounded to pages) on `folder`, which is created.
    SmallFileSystem(const boost::filesystem::path& folder, uint64_t bytes) : m_folder(folder)
    {
        boost::system::error_code error;
        boost::filesystem::create_directories(folder, error);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::string("a small file system cannot be mounted here: ") + std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    const boost::filesystem::path& Path() const { return m_folder; }

    // Bytes an unprivileged writer may still use.
    uint64_t FreeBytes() const
    {
        struct statvfs space{};
        return ::statvfs(m_folder.c_str(), &space) == 0 ? uint64_t(space.f_bavail) * space.f_frsize : 0;
    }

    // Writes the file "filler" until no more than `leave` bytes are free (0: to the last byte).
    void FillLeaving(uint64_t leave)
    {
        const boost::filesystem::path filler = m_folder / "filler";
        std::ofstream out(filler.string(), std::ios::binary | std::ios::app);
        const std::string block(4096, 'f');
        while (FreeBytes() > leave)
        {
            const uint64_t free = FreeBytes();
            const size_t step = size_t(std::min<uint64_t>(block.size(), free - leave));
            if (!out.write(block.data(), std::streamsize(step)) || !out.flush())
                break;
        }
    }
    void RemoveFiller()
    {
        boost::system::error_code error;
        boost::filesystem::remove(m_folder / "filler", error);
    }

private:
    boost::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace TestSupport
