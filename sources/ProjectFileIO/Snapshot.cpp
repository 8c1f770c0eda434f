/*
 * Packs the regular files of a store folder into one zip archive and turns such an archive back
 * into a folder, either whole or entry by entry with a backup archive filling the gaps. Writing
 * goes to a temporary file that is synced, reopened and counted before the previous archive moves
 * to the backup name and the new one takes its place. Restoring opens the archive, checks the
 * declared sizes, builds a plan of entries, compares it with the free space and only then writes a
 * fresh sibling folder, whose rename into place comes last. A generation, a number with a random
 * id, travels as a short text in the folder and in the archive. Calls share no state here; each
 * outcome goes back as a result, in places with a reason in words.
 */
#include "ProjectFileIO/Snapshot.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "Platform/DiskSpace.h"
#include "Platform/WriteAll.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/QVAssert.h"
#include "Framework/QVFileHandle.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"

namespace ProjectIO
{
namespace
{
namespace bfs = boost::filesystem;

// Zip method for the store's files; the small generation entry is added with method 0 instead,
// uncompressed.
constexpr int k_deflate = 8;
// Generation texts are a few dozen bytes; anything longer is not one.
constexpr size_t k_maxGenerationText = 256;
// What the store's first opening writes beyond its logs turned into tables and a new manifest: a few small
// files (its own log, CURRENT, LOG), a block or two each.
constexpr uint64_t k_openingHeadroom = uint64_t(64) << 10;

// Only logs: WriteMetadataSnapshot still has to remove its temporary file and return false itself.
void ZipFailure(const bfs::path& snapshot, const std::string& why)
{
    Print(2, "Can not create zip file!. %s: %s", snapshot.string().c_str(), why.c_str());
}

// Entry names are joined to a folder path, so a name must stay one component: "a..b" passes, "..",
// "x/y" and "x\y" do not. A NUL is refused because c_str() would end there and create a file under
// a shorter name.
bool IsPlainComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Names that belong to the folder or the archive itself, never restored into a folder nor packed as files.
bool IsReservedName(const std::string& name)
{
    return name == k_folderGenerationFile || name == k_snapshotGenerationEntry ||
           name == std::string(k_folderGenerationFile) + ".tmp";
}

// `flags` tells a file (O_RDONLY) from a directory (with O_DIRECTORY). A read-only descriptor is
// enough, since fsync flushes the file's data whichever descriptor wrote it.
bool SyncPath(const bfs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The regular files directly inside `folder`, by name; false when it cannot be listed.
bool ListFiles(const bfs::path& folder, std::vector<std::string>& names)
{
    boost::system::error_code error;
    // An error in mid-listing ends the loop and yields false while `names` keeps what was found so
    // far, so the list may be used only after true.
    for (bfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        // symlink_status does not follow links, so a link to a regular file is left out.
        if (bfs::is_regular_file(it->symlink_status()))
            names.push_back(it->path().filename().string());
    }
    return !error;
}

// Takes plain decimal digits only, so that a number has a single spelling: "0" and "17" parse,
// while "", "+7" and "007" do not. Twenty digits is the length of UINT64_MAX. `number` is
// untouched on failure.
bool ParseNumber(const std::string& text, uint64_t& number)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // The overflow test comes before the multiplication, which could wrap. For the largest
        // value, 18446744073709551615, the last step has 1844674407370955161 and digit 5: the
        // bound is the same number and it passes. With digit 6 the bound drops by one and the text
        // is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    number = value;
    return true;
}

// The form NextGeneration prints: sixteen digits, lower case only, so one id has one text.
bool IsId(const std::string& text)
{
    if (text.size() != 16)
        return false;
    for (const char c : text)
    {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// "a\nb\n" gives two lines, "a\nb" gives none at all. A text cut off in the middle of a line
// therefore fails the callers' line count instead of passing with a shortened id.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return {}; // every line ends with its line break
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "<number> <id>", or "0 -" for none.
std::string FormatGeneration(const StoreGeneration& generation)
{
    return std::to_string(generation.m_number) + " " + (generation.m_number == 0 ? "-" : generation.m_id);
}

// Splits at the first space; whatever follows, further spaces included, must be the id. Number 0
// goes only with "-" and leaves the id as constructed. `generation` is assigned only when the
// whole line fits.
bool ParseGeneration(const std::string& line, StoreGeneration& generation)
{
    const size_t space = line.find(' ');
    if (space == std::string::npos)
        return false;
    StoreGeneration parsed;
    const std::string id = line.substr(space + 1);
    if (!ParseNumber(line.substr(0, space), parsed.m_number))
        return false;
    if (parsed.m_number == 0)
    {
        if (id != "-")
            return false;
    }
    else
    {
        if (!IsId(id))
            return false;
        parsed.m_id = id;
    }
    generation = parsed;
    return true;
}

// [SECTION] Archives and entries

struct Archive
{
    bfs::path m_path;
    std::unique_ptr<QV::ZipReader> m_reader;
    // Obtained from m_reader and not owned here; non-null once OpenArchive has returned Restored.
    const QV::ZipReader::Directory* m_root = nullptr;
};

// Every entry must be a file directly in the folder; entries the reader kept out of its tree (unsafe
// names) show up as a difference in the counts.
bool HasOnlyPlainFiles(const QV::ZipReader& reader, const QV::ZipReader::Directory& root)
{
    bool safe = root.m_subdirectories.empty() && root.m_files.size() == reader.GetFileCount();
    for (const auto& [entry, id] : root.m_files)
        safe = safe && IsPlainComponent(entry);
    return safe;
}

// Opens `path` as a snapshot: Restored means an archive with only plain names. Every other outcome is
// logged (unless `quiet`), and `why` says it in words.
RestoreResult OpenArchive(const bfs::path& path, Archive& archive, std::string& why, bool quiet = false)
{
    const std::string name = path.string();
    archive.m_path = path;
    // `why` is filled in even when `quiet` suppresses the log line.
    const auto refuse = [&](RestoreResult result, const std::string& reason, const char* logged)
    {
        why = reason;
        if (!quiet)
            Print(2, "The metadata snapshot %s %s", name.c_str(), logged);
        return result;
    };
    boost::system::error_code error;
    // Missing is neither logged nor explained: `why` stays as it was, and SalvageSnapshot relies
    // on that to pick the backup's reason. The link itself is looked at, so a dangling link is not
    // Missing but falls to the next check as no file.
    if (!bfs::exists(bfs::symlink_status(path, error)))
        return RestoreResult::Missing;
    if (!bfs::is_regular_file(path, error))
        return refuse(RestoreResult::Damaged, name + " is not a file", "is not a file.");
    {
        // An archive that exists but cannot be read may be whole: that is not damage.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The distinction matters to SalvageSnapshot, which stops on Failed but goes on to the
        // backup on Damaged; an archive that is merely unreadable for now must not be passed over
        // for an older one.
        if (probe < 0)
        {
            const std::string text = std::strerror(errno);
            return refuse(RestoreResult::Failed, name + " cannot be read (" + text + ")",
                          ("cannot be read: " + text).c_str());
        }
        ::close(probe);
    }
    QV::FileHandle in(new QV::StdioFile(path, QV::IFile::FILE_READ), path);
    if (!in.Valid())
        return refuse(RestoreResult::Failed, name + " cannot be read", "cannot be read.");
    archive.m_reader = std::make_unique<QV::ZipReader>(in);
    archive.m_root = archive.m_reader->GetDirectory(bfs::path());
    if (!archive.m_reader->IsValid() || !archive.m_root)
        return refuse(RestoreResult::Damaged, name + " is damaged (not a valid archive)", "is not a valid archive.");
    if (!HasOnlyPlainFiles(*archive.m_reader, *archive.m_root))
        return refuse(RestoreResult::Damaged, name + " holds entries outside its folder",
                      "holds entries outside its folder; it was not restored.");
    return RestoreResult::Restored;
}

// The size entry `id` declares, when it is plausible (readable sizes, not beyond the ratio); logged otherwise.
bool CheckEntrySize(const Archive& archive, int id, const std::string& entry, const RestoreLimits& limits,
                    uint64_t& size)
{
    uint64_t stored = 0;
    // Rests on the sizes the archive declares, so an entry can be refused without unpacking it.
    if (!archive.m_reader->GetFileSizes(id, stored, size))
    {
        Print(2, "The metadata snapshot %s: the entry %s has sizes that cannot be right.",
              archive.m_path.string().c_str(), entry.c_str());
        return false;
    }
    // A ratio of 0 turns the test off, and sizes up to m_ratioFreeBytes pass whatever their ratio.
    // Say the ratio is 100 and the free size 1000000: an entry of 20000 stored bytes may declare
    // 2000000 but not 2000001, while 900000 declared in 10 stored bytes passes. The product is
    // taken in 128 bits because it may exceed 64.
    if (limits.m_maxEntryRatio != 0 && size > limits.m_ratioFreeBytes &&
        static_cast<unsigned __int128>(size) > static_cast<unsigned __int128>(stored) * limits.m_maxEntryRatio)
    {
        Print(2, "The metadata snapshot %s: the entry %s declares %" PRIu64 " bytes in %" PRIu64
                 " stored bytes, more than a store's file ever compresses; it is taken for damage.",
              archive.m_path.string().c_str(), entry.c_str(), size, stored);
        return false;
    }
    return true;
}

// One entry to write into the fresh folder.
struct Planned
{
    // Null when the entry's own size was implausible; then only the alternative is tried. The plan
    // merely points at the caller's Archive objects, which must outlive it.
    const Archive* m_archive = nullptr;
    int m_id = 0;
    std::string m_name;
    uint64_t m_size = 0;
    // An entry of a damaged archive whose backup entry, when it holds one, is tried in its place.
    const Archive* m_alternative = nullptr;
    int m_alternativeId = -1;
    uint64_t m_alternativeSize = 0;
};

// "MANIFEST-000005" and "000012.log" match; a bare ".log" does not, since something must stand
// before the ending.
bool IsLogOrManifest(const std::string& name)
{
    return name.rfind("MANIFEST-", 0) == 0 || (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0);
}

// What writing the planned entries and opening the store then take on the disk of `parent`; false (logged,
// `why` set) when there is less room. `factor`: how many times the files may be written (a repair rebuilds
// tables beside the salvaged ones).
bool CheckFreeSpace(const std::vector<Planned>& plan, const bfs::path& parent, const bfs::path& archive,
                    const RestoreLimits& limits, uint64_t factor, std::string& why)
{
    const Platform::DiskSpace space = Platform::GetDiskSpace(parent.string());
    if (!space.known)
        return true; // the writes report the problem, if there is one
    const uint64_t block = space.blockSize ? space.blockSize : 4096;
    // Summed in 128 bits, so that large declared sizes cannot wrap the total round to a small one
    // that would seem to fit.
    unsigned __int128 needed = k_openingHeadroom + limits.m_keepFreeBytes;
    for (const Planned& entry : plan)
    {
        // Either version of the entry may end up on disk, so the larger one counts.
        const uint64_t size = std::max(entry.m_size, entry.m_alternativeSize);
        // Rounds up to whole blocks: with 4096-byte blocks, 4097 bytes take 8192 and an empty file
        // takes none. Under a factor of 2 a log of that size adds 16384, and 8192 more for the
        // table it becomes, 24576 in all.
        const unsigned __int128 blocks = (static_cast<unsigned __int128>(size) + block - 1) / block * block;
        needed += blocks * factor;
        // The opening turns each log into a table and writes a new manifest.
        if (IsLogOrManifest(entry.m_name))
            needed += blocks;
    }
    if (space.freeBytes >= needed)
        return true;
    // Capped for the message only; the comparison above used the full sum.
    const uint64_t neededBytes = needed > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(needed);
    why = "there is not enough free space on " + Platform::DescribeDisk(space, parent.string()) +
          " to restore them: " + Platform::FormatBytes(neededBytes) + " are needed and " +
          Platform::FormatBytes(space.freeBytes) + " are free";
    Print(2, "The metadata snapshot %s cannot be restored: %s.", archive.string().c_str(), why.c_str());
    return false;
}

// Damaged and Failed are kept apart because salvage goes on after the first, with the alternative
// or without the entry, while the second ends the restore in either mode.
enum class EntryWrite
{
    // All bytes were handed to the system, but they are durable only after WritePlan's fsync.
    Written,
    // The entry did not read whole (damage); nothing of it is left in the folder.
    Damaged,
    // It could not be written (I/O, no space); `error` holds errno.
    Failed,
};

// Creates one file relative to the open folder, unpacks the entry into it chunk by chunk, and
// removes the file again unless all of it arrived. `error` is meaningful only with Failed.
EntryWrite WriteEntry(int folderFd, const Archive& archive, int id, const std::string& name, int& error)
{
    // O_EXCL makes an existing name an error instead of overwriting it, and O_NOFOLLOW refuses a
    // link in its place.
    const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = errno;
        return EntryWrite::Failed;
    }
    // Starts as true because an entry without data may never reach the callback.
    bool written = true;
    const bool read = archive.m_reader->ReadFileInChunks(id,
                                                        [&](const char* data, size_t size)
                                                        {
                                                            // A failed write returns false to stop the reader,
                                                            // and errno is saved at once, before later calls can
                                                            // change it.
                                                            written = Platform::WriteAll(fd, data, size);
                                                            if (!written)
                                                                error = errno;
                                                            return written;
                                                        });
    // Only started here: WritePlan syncs every entry once all are written, so that one journal commit carries
    // them all instead of one commit an entry (on a busy disk an opening's dozen commits took seconds).
    if (written && read && ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS &&
        errno != EINVAL)
    {
        // ENOSYS and EINVAL are let pass: starting the write-back early is only a head start, and
        // the fsync in WritePlan decides. Other errors count as a failed write.
        written = false;
        error = errno;
    }
    ::close(fd);
    if (written && read)
        return EntryWrite::Written;
    ::unlinkat(folderFd, name.c_str(), 0);
    // A failed write also makes `read` false, so `written` must be asked first; otherwise a full
    // disk would be reported as damage to the archive. The unlink before it frees the name for a
    // second attempt from the backup, which O_EXCL would refuse.
    return written ? EntryWrite::Damaged : EntryWrite::Failed;
}

// Writes the plan into a fresh "<storeFolder>.restore" and renames it into place. `salvage`: an entry that
// does not read whole is replaced by its alternative, or left out and named in `lost`; otherwise it fails the
// whole restore as Damaged. Nothing is left behind unless Restored.
RestoreResult WritePlan(const std::vector<Planned>& plan, const bfs::path& storeFolder, const bfs::path& archive,
                        bool salvage, SalvageReport* report, std::string& why)
{
    const std::string name = archive.string();
    boost::system::error_code error;
    // A sibling of the store folder, so the final rename stays within one directory.
    const bfs::path fresh = storeFolder.string() + ".restore";
    bfs::remove_all(fresh, error); // left by an interrupted restore; the archive still holds all of it
    // A plain mkdir fails if the removal above left anything behind, so the folder is known to
    // start empty.
    if (::mkdir(fresh.c_str(), 0700) != 0)
    {
        why = fresh.string() + " cannot be created (" + std::strerror(errno) + ")";
        Print(2, "The metadata snapshot %s cannot be restored: %s.", name.c_str(), why.c_str());
        return RestoreResult::Failed;
    }
    const int folderFd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    RestoreResult result = folderFd >= 0 ? RestoreResult::Restored : RestoreResult::Failed;
    if (folderFd < 0)
        why = fresh.string() + " cannot be opened (" + std::strerror(errno) + ")";
    size_t written = 0;
    std::vector<std::string> writtenNames;
    for (auto it = plan.begin(); result == RestoreResult::Restored && it != plan.end(); ++it)
    {
        int writeError = 0;
        // Starting from Damaged sends an entry without an archive of its own straight to its
        // alternative.
        EntryWrite outcome = EntryWrite::Damaged;
        bool fromBackup = false;
        if (it->m_archive)
            outcome = WriteEntry(folderFd, *it->m_archive, it->m_id, it->m_name, writeError);
        if (outcome == EntryWrite::Damaged && salvage && it->m_alternative)
        {
            Print(1, "The metadata snapshot %s: the entry %s is damaged; it is taken from %s", name.c_str(),
                  it->m_name.c_str(), it->m_alternative->m_path.string().c_str());
            outcome = WriteEntry(folderFd, *it->m_alternative, it->m_alternativeId, it->m_name, writeError);
            fromBackup = true;
        }
        if (outcome == EntryWrite::Failed)
        {
            why = it->m_name + " cannot be written into " + fresh.string() + " (" + std::strerror(writeError) + ")";
            Print(2, "The metadata snapshot %s: %s.", name.c_str(), why.c_str());
            result = RestoreResult::Failed;
        }
        else if (outcome == EntryWrite::Damaged)
        {
            Print(2, "The metadata snapshot %s: the entry %s cannot be read back whole.", name.c_str(),
                  it->m_name.c_str());
            if (salvage)
            {
                // The loss is recorded and the loop goes on: one unreadable entry costs salvage
                // only that file.
                if (report)
                    report->m_lost.push_back(it->m_name);
            }
            else
            {
                why = name + " is damaged (its entry " + it->m_name + " does not read back whole)";
                result = RestoreResult::Damaged;
            }
        }
        else
        {
            ++written;
            writtenNames.push_back(it->m_name);
            // The counts are taken as entries are written and stay even if a later step fails and
            // removes the folder, so they describe a folder only when the result is Restored.
            if (report)
            {
                ++report->m_salvaged;
                if (fromBackup)
                    ++report->m_fromBackup;
            }
        }
    }
    // Without this an empty folder would take the store's name and pass for a restored one.
    if (result == RestoreResult::Restored && salvage && written == 0)
    {
        why = name + " holds no intact file";
        result = RestoreResult::Damaged;
    }
    // Every entry reaches the disk before the folder takes the store's name: a folder there is trusted by the
    // next opening.
    for (const std::string& entry : writtenNames)
    {
        if (result != RestoreResult::Restored)
            break;
        // WriteEntry has closed its descriptor, so each file is opened again for its sync.
        const int fd = ::openat(folderFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
        {
            why = entry + " cannot be synced in " + fresh.string() + " (" + std::strerror(errno) + ")";
            Print(2, "The metadata snapshot %s: %s.", name.c_str(), why.c_str());
            result = RestoreResult::Failed;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Syncing the files does not cover their names; the folder's own sync makes the directory
    // entries durable.
    if (result == RestoreResult::Restored && ::fsync(folderFd) != 0)
    {
        why = fresh.string() + " cannot be synced (" + std::strerror(errno) + ")";
        result = RestoreResult::Failed;
    }
    if (folderFd >= 0)
        ::close(folderFd);
    // rename replaces a directory only if it is empty, so a store folder that still holds files is
    // not overwritten: the call fails and the fresh folder is removed.
    if (result == RestoreResult::Restored && ::rename(fresh.c_str(), storeFolder.c_str()) != 0)
    {
        why = storeFolder.string() + " cannot be created (" + std::strerror(errno) + ")";
        result = RestoreResult::Failed;
    }
    // Makes the rename itself durable. Its result does not change the outcome, as the folder is
    // complete and in place by now.
    if (result == RestoreResult::Restored)
        SyncPath(storeFolder.parent_path(), O_RDONLY | O_DIRECTORY);
    if (result != RestoreResult::Restored)
    {
        Print(2, "The metadata snapshot %s could not be restored into %s.", name.c_str(), storeFolder.string().c_str());
        bfs::remove_all(fresh, error);
    }
    return result;
}

// Adds `size` to the running `total` and tells whether that exceeds the limit; reaching it exactly
// is allowed. With a limit of 100, sizes 60 and 40 pass and one more byte is too much. `total`
// keeps the added size either way.
bool OverTotal(uint64_t& total, uint64_t size, const RestoreLimits& limits, const bfs::path& archive, std::string& why)
{
    total += size;
    if (total <= limits.m_maxTotalBytes)
        return false;
    why = archive.string() + " holds more than " + Platform::FormatBytes(limits.m_maxTotalBytes) + ", more than a restore may write";
    Print(2, "The metadata snapshot %s holds more than %" PRIu64 " bytes; it was not restored.", archive.string().c_str(),
          limits.m_maxTotalBytes);
    return true;
}

} // namespace

// Appends to the full name: "N.tsm" becomes "N.tsm.tmp", in the same folder, so that the new
// archive can be renamed into place.
bfs::path SnapshotTempPath(const bfs::path& snapshot)
{
    return snapshot.string() + ".tmp";
}

// Replaces the extension instead of appending: "N.tsm" becomes "N.bak".
bfs::path SnapshotBackupPath(const bfs::path& snapshot)
{
    bfs::path backup = snapshot;
    return backup.replace_extension(".bak");
}

// [SECTION] Generations

StoreGeneration NextGeneration(uint64_t after)
{
    // The number alone cannot tell apart two copies of a store that both went on from 7 to 8; the
    // random id does.
    uint64_t random = 0;
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&random);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // collects until all eight are there.
    while (got < sizeof random)
    {
        const ssize_t n = ::getrandom(bytes + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < sizeof random)
    {
        // No generator: the time and the process still tell two openings apart.
        struct timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Mixed by XOR into whatever bytes did arrive, so none of them is lost.
        random ^= uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) ^ (uint64_t(::getpid()) << 40);
    }
    char id[17];
    // The zero padding is needed for IsId, which wants exactly sixteen digits: 255 becomes
    // 00000000000000ff. The buffer has one place more for the terminator.
    std::snprintf(id, sizeof id, "%016" PRIx64, random);
    StoreGeneration generation;
    // Stays at the maximum instead of wrapping to 0, which stands for no generation.
    generation.m_number = after == UINT64_MAX ? after : after + 1;
    generation.m_id = id;
    return generation;
}

// Three lines: a "1" the parser insists on, the folder's own generation, and its base. At most 78
// bytes, well below k_maxGenerationText.
std::string FormatFolderGeneration(const FolderGeneration& generation)
{
    return "1\n" + FormatGeneration(generation.m_self) + "\n" + FormatGeneration(generation.m_base) + "\n";
}

// The folder's own generation must be a real one, while the base may be "0 -". `generation` is
// changed only on success.
bool ParseFolderGeneration(const std::string& text, FolderGeneration& generation)
{
    if (text.size() > k_maxGenerationText)
        return false;
    const std::vector<std::string> lines = Lines(text);
    FolderGeneration parsed;
    if (lines.size() != 3 || lines[0] != "1" || !ParseGeneration(lines[1], parsed.m_self) ||
        !ParseGeneration(lines[2], parsed.m_base) || parsed.m_self.m_number == 0)
        return false;
    generation = parsed;
    return true;
}

std::string FormatSnapshotGeneration(const StoreGeneration& generation)
{
    return "1\n" + FormatGeneration(generation) + "\n";
}

// Exactly two lines, where the folder's text has three, so neither parser accepts the other's
// text.
bool ParseSnapshotGeneration(const std::string& text, StoreGeneration& generation)
{
    if (text.size() > k_maxGenerationText)
        return false;
    const std::vector<std::string> lines = Lines(text);
    StoreGeneration parsed;
    if (lines.size() != 2 || lines[0] != "1" || !ParseGeneration(lines[1], parsed) || parsed.m_number == 0)
        return false;
    generation = parsed;
    return true;
}

bool ReadFolderGeneration(const bfs::path& folder, FolderGeneration& generation)
{
    const bfs::path path = folder / k_folderGenerationFile;
    // O_NOFOLLOW: a link under this name reads as no generation.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than the limit, so that an overlong file arrives as 257 bytes and is refused,
    // not cut to a beginning that might parse.
    char buffer[k_maxGenerationText + 1];
    size_t length = 0;
    while (length < sizeof buffer)
    {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like the end of the file; a text cut short then fails to
        // parse, because a line or its line break is missing.
        if (n <= 0)
            break;
        length += size_t(n);
    }
    ::close(fd);
    return ParseFolderGeneration(std::string(buffer, length), generation);
}

bool WriteFolderGeneration(const bfs::path& folder, const FolderGeneration& generation, bool sync)
{
    const bfs::path path = folder / k_folderGenerationFile;
    const std::string text = FormatFolderGeneration(generation);
    return sync ? WriteFileAtomically(path, text) : WriteFileAtomically(path, text, {.sync = false});
}

ArchiveState ReadSnapshotGeneration(const bfs::path& archivePath, StoreGeneration& generation)
{
    // Reset first, so that a caller never sees an earlier value with a result that brought none.
    generation = StoreGeneration();
    // Quiet here: the restore that follows reports what it finds.
    Archive archive;
    std::string why;
    const RestoreResult opened = OpenArchive(archivePath, archive, why, true);
    switch (opened)
    {
    case RestoreResult::Missing: return ArchiveState::Missing;
    case RestoreResult::Failed: return ArchiveState::Unreadable;
    case RestoreResult::Damaged: return ArchiveState::Damaged;
    case RestoreResult::Restored: break;
    }
    const auto entry = archive.m_root->m_files.find(k_snapshotGenerationEntry);
    // An archive without the entry is still Valid; the caller recognises it by the generation left
    // as constructed, since a stored number 0 would not have parsed.
    if (entry == archive.m_root->m_files.end())
        return ArchiveState::Valid;
    uint64_t size = 0;
    if (!archive.m_reader->GetFileSize(entry->second, size) || size > k_maxGenerationText)
        return ArchiveState::Damaged;
    std::string text;
    const bool read = archive.m_reader->ReadFileInChunks(entry->second,
                                                        [&text](const char* data, size_t count)
                                                        {
                                                            text.append(data, count);
                                                            // Stops the unpacking as soon as the text outgrows
                                                            // the limit, whatever size the entry declared.
                                                            return text.size() <= k_maxGenerationText;
                                                        });
    if (!read || !ParseSnapshotGeneration(text, generation))
    {
        generation = StoreGeneration();
        return ArchiveState::Damaged;
    }
    return ArchiveState::Valid;
}

// [SECTION] Writing

bool WriteMetadataSnapshot(const bfs::path& storeFolder, const bfs::path& snapshot, FileSystemInterface& fs)
{
    const bfs::path temporary = SnapshotTempPath(snapshot);
    std::vector<std::string> listed;
    if (!ListFiles(storeFolder, listed))
    {
        ZipFailure(snapshot, "the store folder " + storeFolder.string() + " cannot be listed");
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& name : listed)
    {
        // The folder's generation file is not packed as it is; its m_self goes in further down as
        // an entry of its own, without the base.
        if (!IsReservedName(name))
            names.push_back(name);
    }
    FolderGeneration generation;
    const bool hasGeneration = ReadFolderGeneration(storeFolder, generation);
    // The count the finished archive is compared with below.
    const size_t entries = names.size() + (hasGeneration ? 1 : 0);
    // Clears what an interrupted run may have left; the result is not needed, as creating the file
    // reports a real problem.
    fs.Remove(temporary.string());
    bool written = false;
    {
        QV::FileHandle out(new QV::StdioFile(temporary, QV::IFile::FILE_WRITE), temporary);
        if (!out.Valid())
        {
            ZipFailure(snapshot, temporary.string() + " cannot be created");
            fs.Remove(temporary.string());
            return false;
        }
        QV::ZipWriter writer(out);
        written = true;
        for (const std::string& name : names)
        {
            QV::FileHandle source(new QV::StdioFile(storeFolder / name, QV::IFile::FILE_READ), storeFolder / name);
            if (!source.Valid() || !writer.AddFileInParts(name.c_str(), source, k_deflate))
            {
                written = false;
                break;
            }
        }
        if (written && hasGeneration)
        {
            const std::string text = FormatSnapshotGeneration(generation.m_self);
            QV::FileHandle source(new QV::MemoryFile(text.data(), text.size()), bfs::path(k_snapshotGenerationEntry));
            written = writer.AddFile(k_snapshotGenerationEntry, source, 0);
        }
        // Close stands first so that it also runs after a failed entry; the other order would skip
        // it. Leaving this block then ends the use of the output file before it is synced and read
        // again.
        written = writer.Close() && written;
        out.Flush();
    }
    // The written archive must be durable and whole before it replaces the snapshot.
    if (written)
        written = SyncPath(temporary, O_RDONLY);
    if (written)
    {
        QV::FileHandle in(new QV::StdioFile(temporary, QV::IFile::FILE_READ), temporary);
        QV::ZipReader check(in);
        const QV::ZipReader::Directory* root = check.GetDirectory(bfs::path());
        // Compares the entry count and the tree's root with what was packed. This reads the
        // archive's directory, not the data of its entries.
        written = check.IsValid() && check.GetFileCount() == entries && root && root->m_files.size() == entries;
    }
    if (!written)
    {
        ZipFailure(snapshot, "the archive could not be written whole");
        fs.Remove(temporary.string());
        return false;
    }

    boost::system::error_code error;
    if (bfs::exists(bfs::symlink_status(snapshot, error)))
    {
        // The previous snapshot is moved, not deleted, and only now that the new archive is
        // durable. Between the two renames no file bears the snapshot's name, but both archives
        // exist under the backup and the temporary name.
        if (const int failed = fs.Rename(snapshot.string(), SnapshotBackupPath(snapshot).string()); failed != 0)
        {
            ZipFailure(snapshot, DescribeIoError("keep the previous snapshot as backup", failed));
            fs.Remove(temporary.string());
            return false;
        }
    }
    if (const int failed = fs.Rename(temporary.string(), snapshot.string()); failed != 0)
    {
        ZipFailure(snapshot, DescribeIoError("rename the new snapshot into place", failed));
        fs.Remove(temporary.string());
        return false;
    }
    // Makes both renames durable. On failure the result is false although the new archive already
    // has its name, and the temporary file is gone, so nothing is left to remove.
    if (const int failed = fs.SyncDirectory(snapshot.parent_path().string()); failed != 0)
    {
        ZipFailure(snapshot, DescribeIoError("sync the project folder", failed));
        return false;
    }
    return true;
}

// [SECTION] Restoring

bool IsValidSnapshot(const bfs::path& archive)
{
    // Looks at the archive's directory and its generation entry only; damage inside another entry
    // shows up when that entry is read.
    StoreGeneration generation;
    return ReadSnapshotGeneration(archive, generation) == ArchiveState::Valid;
}

bool RestoreMetadataSnapshot(const bfs::path& archive, const bfs::path& storeFolder)
{
    return RestoreSnapshot(archive, storeFolder) == RestoreResult::Restored;
}

RestoreResult RestoreSnapshot(const bfs::path& archivePath, const bfs::path& storeFolder, const RestoreLimits& limits,
                              std::string* why)
{
    std::string reason;
    Archive archive;
    RestoreResult result = OpenArchive(archivePath, archive, reason);
    if (result == RestoreResult::Restored)
    {
        // Sizes first: a snapshot too large or implausible is refused before anything is written.
        std::vector<Planned> plan;
        uint64_t total = 0;
        for (const auto& [entry, id] : archive.m_root->m_files)
        {
            // The generation entry describes the archive and would be a stray file in the store
            // folder.
            if (IsReservedName(entry))
                continue;
            Planned planned;
            planned.m_archive = &archive;
            planned.m_id = id;
            planned.m_name = entry;
            if (!CheckEntrySize(archive, id, entry, limits, planned.m_size))
            {
                // CheckEntrySize logs but sets no reason, so it is worded here.
                reason = archivePath.string() + " is damaged (its entry " + entry + " cannot be what it declares)";
                result = RestoreResult::Damaged;
                break;
            }
            if (OverTotal(total, planned.m_size, limits, archivePath, reason))
            {
                // Failed and not Damaged: the archive may be whole, it is just larger than the
                // limits allow.
                result = RestoreResult::Failed;
                break;
            }
            plan.push_back(std::move(planned));
        }
        if (result == RestoreResult::Restored &&
            !CheckFreeSpace(plan, storeFolder.parent_path(), archivePath, limits, 1, reason))
            result = RestoreResult::Failed;
        // One entry that does not read whole fails this restore entirely; going on without it is
        // left to SalvageSnapshot.
        if (result == RestoreResult::Restored)
            result = WritePlan(plan, storeFolder, archivePath, false, nullptr, reason);
    }
    if (why)
        *why = reason;
    return result;
}

RestoreResult SalvageSnapshot(const bfs::path& archivePath, const bfs::path& backupPath, const bfs::path& storeFolder,
                              SalvageReport& report, const RestoreLimits& limits, std::string* why)
{
    report = SalvageReport();
    std::string reason;
    Archive primary;
    Archive backup;
    RestoreResult opened = OpenArchive(archivePath, primary, reason);
    // An archive that cannot be read now may be whole, so nothing is salvaged in its stead.
    if (opened == RestoreResult::Failed)
    {
        if (why)
            *why = reason;
        return opened;
    }
    std::string backupReason;
    RestoreResult backupOpened =
        backupPath.empty() ? RestoreResult::Missing : OpenArchive(backupPath, backup, backupReason);
    // An unreadable backup stops the salvage too, even beside a usable primary: going on could
    // give up entries for lost that the backup still holds.
    if (backupOpened == RestoreResult::Failed)
    {
        if (why)
            *why = backupReason;
        return backupOpened;
    }
    const Archive* main = &primary;
    const Archive* alternative = backupOpened == RestoreResult::Restored ? &backup : nullptr;
    if (opened != RestoreResult::Restored)
    {
        // Its directory is gone or unsafe: what it holds cannot be told, so the backup alone.
        if (!alternative)
        {
            if (why)
                *why = reason.empty() ? backupReason : reason;
            // backupOpened can only be Missing or Damaged here. Both archives missing gives
            // Missing, a missing primary with a damaged backup gives Damaged, and a damaged
            // primary gives Damaged whatever the backup was.
            return opened == RestoreResult::Missing ? backupOpened : RestoreResult::Damaged;
        }
        // The backup takes the main role and has no second source behind it, so its own damaged
        // entries are lost.
        main = alternative;
        alternative = nullptr;
    }

    report.m_source = main->m_path;
    std::vector<Planned> plan;
    uint64_t total = 0;
    // Fills in the backup's version of an entry when the backup holds that name with a plausible
    // size; otherwise the entry is left without an alternative.
    const auto alternativeOf = [&](const std::string& entry, Planned& planned)
    {
        if (!alternative)
            return;
        const auto found = alternative->m_root->m_files.find(entry);
        uint64_t size = 0;
        if (found != alternative->m_root->m_files.end() &&
            CheckEntrySize(*alternative, found->second, entry, limits, size))
        {
            planned.m_alternative = alternative;
            planned.m_alternativeId = found->second;
            planned.m_alternativeSize = size;
        }
    };
    // The main archive's directory decides which files there are; an entry found only in the
    // backup is not restored.
    for (const auto& [entry, id] : main->m_root->m_files)
    {
        if (IsReservedName(entry))
            continue;
        Planned planned;
        planned.m_name = entry;
        if (CheckEntrySize(*main, id, entry, limits, planned.m_size))
        {
            planned.m_archive = main;
            planned.m_id = id;
        }
        else
        {
            // The check may have stored the implausible size here; cleared, it does not count
            // towards the total or the space needed.
            planned.m_size = 0;
        }
        alternativeOf(entry, planned);
        if (!planned.m_archive && !planned.m_alternative)
        {
            // Neither source is usable, so the entry is lost before anything is written; WritePlan
            // adds those that fail while being read.
            report.m_lost.push_back(entry);
            continue;
        }
        // Counts the larger version, as either may be written.
        if (OverTotal(total, std::max(planned.m_size, planned.m_alternativeSize), limits, main->m_path, reason))
        {
            if (why)
                *why = reason;
            return RestoreResult::Failed;
        }
        plan.push_back(std::move(planned));
    }
    // The repair that follows rebuilds tables beside the salvaged ones: room for both.
    if (!CheckFreeSpace(plan, storeFolder.parent_path(), main->m_path, limits, 2, reason))
    {
        if (why)
            *why = reason;
        return RestoreResult::Failed;
    }
    const RestoreResult result = WritePlan(plan, storeFolder, main->m_path, true, &report, reason);
    if (why)
        *why = reason;
    // A backup salvaged alone showed its damage already; one that only stood in for damaged entries is read
    // through, so that it is not rotated away unnoticed.
    if (main != &primary)
        report.m_backupDamaged = !report.m_lost.empty();
    else if (alternative)
    {
        for (const auto& [entry, id] : alternative->m_root->m_files)
        {
            uint64_t size = 0;
            // The callback discards the data and returns true to keep the reader going to the
            // entry's end, which shows whether it reads whole. The first bad entry settles the
            // matter.
            if (!CheckEntrySize(*alternative, id, entry, limits, size) ||
                !alternative->m_reader->ReadFileInChunks(id, [](const char*, size_t) { return true; }))
            {
                report.m_backupDamaged = true;
                break;
            }
        }
    }
    return result;
}

} // namespace ProjectIO
