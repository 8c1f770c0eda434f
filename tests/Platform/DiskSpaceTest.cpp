// The disk that holds a path, as messages name it: the mount table read for the longest mount point above the
// path on the path's device, and sizes written for people.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/DiskSpace.h"
#include "Support/ChildTest.h"
#include "Support/ScratchFolder.h"

namespace
{
// Lines as /proc/self/mountinfo writes them: a bind mount of a folder of 8:1 onto /srv/data, a tmpfs with a
// space in its mount point (escaped), and optional fields before the separator.
const char* const k_mountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 8:1 /export/data /srv/data rw,relatime shared:5 master:2 - ext4 /dev/sda1 rw\n"
    "31 22 0:45 / /mnt/my\\040disk rw - tmpfs tmpfs rw,size=1024k\n"
    "32 22 8:17 / /home rw - ext4 /dev/sdb1 rw\n"
    "33 22 8:1 / /srvx rw - ext4 /dev/sda1 rw\n";

TEST(DiskSpaceTest, TheLongestMountPointOfThePathsDeviceNamesTheDisk)
{
    struct Case
    {
        unsigned major, minor;
        const char* path;
        const char* mountPoint; // "" when none is found
        const char* device;
    };
    const Case cases[] = {
        {8, 1, "/srv/data/projects/P", "/srv/data", "/dev/sda1"},
        {8, 1, "/srv/data", "/srv/data", "/dev/sda1"},
        {8, 1, "/srv/database", "/", "/dev/sda1"},  // a prefix of a name is not a parent folder
        {8, 1, "/srvx/a", "/srvx", "/dev/sda1"},
        {0, 45, "/mnt/my disk/target", "/mnt/my disk", "tmpfs"},
        {8, 17, "/home/user", "/home", "/dev/sdb1"},
        {8, 17, "/elsewhere", "", ""},             // the device is not mounted above the path
        {9, 9, "/anything", "", ""},               // an unknown device
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        std::string mountPoint, device;
        const bool found = Platform::FindMount(k_mountinfo, makedev(c.major, c.minor), c.path, mountPoint, device);
        EXPECT_EQ(found, std::string(c.mountPoint) != "");
        EXPECT_EQ(mountPoint, c.mountPoint);
        EXPECT_EQ(device, c.device);
    }
    // Damaged lines (too few fields, no separator) are skipped.
    std::string mountPoint, device;
    EXPECT_FALSE(Platform::FindMount("1 2 8:1 / /\n3 4 8:1 / /x rw shared:1\n", makedev(8, 1), "/x/y", mountPoint,
                                     device));
}

TEST(DiskSpaceTest, ThisProcessesFoldersAreOnAKnownDisk)
{
    // The nearest existing folder of a path not there yet is measured.
    TestSupport::ScratchFolder scratch("DiskSpaceKnown");
    const std::string folder = scratch.Path().string();
    const Platform::DiskSpace space = Platform::GetDiskSpace(scratch / "folder/that/is/not/there");
    ASSERT_TRUE(space.known);
    EXPECT_GT(space.blockSize, 0u);
    EXPECT_EQ(space.folder, folder);
    // The mount is told where the mount table lists it (inside a chroot it may not).
    const std::string mount = space.mountPoint.empty()
                                  ? std::string()
                                  : " (mounted at " + space.mountPoint + (space.device.empty() ? "" : ", " + space.device) + ")";
    EXPECT_EQ(Platform::DescribeDisk(space, "/tmp/x"), "the disk that holds /tmp/x" + mount);
    EXPECT_EQ(Platform::DescribeDisk(Platform::DiskSpace{}, "/tmp/x"), "the disk that holds /tmp/x");
    // Without a path the folder measured is named, never nothing.
    EXPECT_EQ(Platform::DescribeDisk(space, ""), "the disk that holds " + folder + mount);
    EXPECT_EQ(Platform::DescribeDisk(Platform::DiskSpace{}, ""), "the disk that holds this folder");
}

// In a chroot whose root is a plain folder the mount table lists no mount for it (nor, without /proc, anything):
// the free space is still the folder's own, and the disk is named by the folder.
TEST(DiskSpaceTest, InAChrootTheFolderIsMeasuredAndNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a chroot needs root (the test runs as uid " << ::geteuid() << ")";
    TestSupport::ScratchFolder root("DiskSpaceChroot");
    std::filesystem::create_directories(root.Path() / "projects");
    struct statvfs figures{};
    ASSERT_EQ(::statvfs(root.Path().c_str(), &figures), 0);
    std::vector<std::string> variables = {
        "TS_DISKSPACE_CHROOT=" + root.Path().string(),
        "TS_DISKSPACE_BLOCK=" + std::to_string(figures.f_frsize ? figures.f_frsize : figures.f_bsize)};
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at the child's end lists its threads in /proc, which the chroot does not have: it would end
    // the child as failed whatever the test found.
    const char* options = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0");
#endif
    const int status = TestSupport::RunChildTest("DiskSpaceTest.ChildInAChroot", variables);
    EXPECT_TRUE(TestSupport::ChildPassed(status)) << "status " << status;
}

TEST(DiskSpaceTest, ChildInAChroot)
{
    const char* folder = std::getenv("TS_DISKSPACE_CHROOT");
    if (!folder)
        GTEST_SKIP() << "run by InAChrootTheFolderIsMeasuredAndNamed";
    ASSERT_EQ(::chroot(folder), 0) << std::strerror(errno);
    ASSERT_EQ(::chdir("/"), 0);
    const Platform::DiskSpace space = Platform::GetDiskSpace("/projects/new/P");
    ASSERT_TRUE(space.known);
    EXPECT_EQ(space.folder, "/projects");
    EXPECT_EQ(std::to_string(space.blockSize), std::getenv("TS_DISKSPACE_BLOCK"));
    EXPECT_EQ(space.mountPoint, "");
    EXPECT_EQ(Platform::DescribeDisk(space, "/projects/new"), "the disk that holds /projects/new");
    EXPECT_EQ(Platform::DescribeDisk(space, ""), "the disk that holds /projects");
}

TEST(DiskSpaceTest, SizesForPeople)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},      {1, "1 byte"},          {999, "999 bytes"},          {1000, "1.0 kB"},
        {1048576, "1.0 MB"}, {1500000, "1.5 MB"},    {999999, "1.0 MB"},          {4294967296, "4.3 GB"},
        {UINT64_MAX, "18.4 EB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Platform::FormatBytes(bytes), text) << bytes;
}
} // namespace
