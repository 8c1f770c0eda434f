/*
 * Keeps a map from library path to sibling position, and moves it between memory, a JSON file and
 * the folder tree on disk. The map is filled either by Scan, which numbers what the disk lists, or
 * by Reload, which merges the file's entries; Save writes it back. After a rename, Rekey has to
 * carry the indices to the new paths before MoveAcross can renumber the old and new folders. Save,
 * CreateFromDisk and Reload lock the file mutex themselves, and it is not recursive, so none of
 * them may be called while it is held.
 */
#include "DataLibraries/FolderIndex.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Volumes/VoxelUnit.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;
using Path = FolderIndex::Path;

Path FolderIndexRoot() { return QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData); }

// Older library files were written with backslashes between components.
Path FromStoredText(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return Path(text);
}
// The names of a folder's entries that are UTF-8: the library file holds UTF-8 text, so another name would not
// come back from it as the same path. The others are left out of the library (logged).
std::vector<std::string> ListNames(const Path& absoluteFolder, bool byCreationTime)
{
    std::vector<std::string> names;
    QV::FileSystem::GetFileList((absoluteFolder / "*").string(), names, byCreationTime);
    const auto notText = std::remove_if(names.begin(), names.end(), [&absoluteFolder](const std::string& name) {
        if (VoxelUnit::IsValidUTF8(name))
            return false;
        Print(1, "A file name in %s is no UTF-8 text; the library leaves it out", absoluteFolder.string().c_str());
        return true;
    });
    // remove_if keeps the remaining names in their order, which Scan turns into indices and
    // Collect into its sequence.
    names.erase(notText, names.end());
    return names;
}
} // namespace

std::string UpperExtension(const Path& path)
{
    std::string text = path.extension().string();
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

void EraseFirst(std::vector<Path>& list, const Path& path)
{
    const auto found = std::find(list.begin(), list.end(), path);
    if (found != list.end())
        list.erase(found);
}

bool Contains(const std::vector<Path>& list, const Path& path)
{
    return std::find(list.begin(), list.end(), path) != list.end();
}

bool IsAtOrBelow(const Path& inner, const Path& outer)
{
    // Whole components are compared, so "a/bc" is not below "a/b" although the text begins alike.
    // Equal paths count as below, and the end of inner is tested before it is read.
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a)
        if (a == inner.end() || *a != *b)
            return false;
    return true;
}

Path Rebase(const Path& key, const Path& oldPrefix, const Path& newPrefix)
{
    // Only the number of components in oldPrefix is used, not their names, so the caller must have
    // checked IsAtOrBelow first, as Rekey does. With "n/old" to "n/new", the key "n/old/x" becomes
    // "n/new/x", and "n/old" itself becomes "n/new".
    Path result = newPrefix;
    auto part = key.begin();
    for (auto skip = oldPrefix.begin(); skip != oldPrefix.end() && part != key.end(); ++skip)
        ++part;
    for (; part != key.end(); ++part)
        result /= *part;
    return result;
}

FolderIndex::FolderIndex(std::string folderName, std::string fileName)
    : m_folderName(std::move(folderName)), m_fileName(std::move(fileName))
{
}

// [SECTION] Paths

Path FolderIndex::InRoot(const Path& libraryPath)
{
    return QV::FileSystem::GetAbsolutePath(libraryPath, QV::Location::ProgramData);
}

Path FolderIndex::OnDisk(const Path& path) { return path.is_absolute() ? path : InRoot(path); }

bool FolderIndex::IsUsable(const Path& path, size_t minimumDepth) const
{
    if (path.empty() || path.is_absolute() || path.has_root_directory())
        return false;
    size_t depth = 0;
    for (const Path& component : path)
    {
        if (depth == 0 && component != m_folderName)
            return false;
        if (!ProjectIO::IsSafeName(component.string()))
            return false;
        ++depth;
    }
    // With the default minimum of 2 the library's own folder is refused: "narration" has depth 1,
    // "narration/a" depth 2.
    return depth >= minimumDepth;
}

Path FolderIndex::LibraryPathOf(const Path& absolute)
{
    // This works on the text of the paths alone, so nothing has to exist and links are not
    // followed. A path outside the root starts with ".." and the root itself gives "."; both are
    // answered with the empty path, at which the walks stop.
    const Path relative = absolute.lexically_normal().lexically_relative(FolderIndexRoot().lexically_normal());
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return Path();
    return relative;
}

std::vector<std::string> FolderIndex::List(const Path& libraryFolder, bool byCreationTime)
{
    return ListNames(InRoot(libraryFolder), byCreationTime);
}

// [SECTION] The library file

std::string FolderIndex::Serialise(const Map& map)
{
    // The first append turns the null into an array; starting with an array would write "[]"
    // instead of "null" for an empty map.
    Json::Value document(Json::nullValue);
    for (const auto& [path, index] : map)
    {
        Json::Value element(Json::objectValue);
        element["index"] = index;
        element["path"] = path.generic_string();
        document.append(element);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The styled layout of the file comes from this deprecated writer, which is why the warning is
    // silenced around it.
    Json::StyledWriter writer;
    return writer.write(document);
#pragma GCC diagnostic pop
}

bool IsPlainRelative(const Path& path)
{
    if (path.is_absolute() || path.has_root_directory())
        return false;
    for (const Path& component : path)
        if (!ProjectIO::IsSafeName(component.string()))
            return false;
    return true;
}

bool ParseLibraryJson(const std::string& text, Json::Value& document, std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Deeper documents are no library file; the limit keeps the parser's recursion small.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try
    {
        return reader->parse(text.data(), text.data() + text.size(), &document, &error);
    }
    catch (const std::exception& failure)
    {
        // The parser throws, rather than answers, for a document nested past the stack limit.
        error = failure.what();
        return false;
    }
}

bool FolderIndex::Parse(const std::string& text, Entries& entries, std::string& error)
{
    Json::Value document;
    if (!ParseLibraryJson(text, document, error))
        return false;
    // Clearing only after a successful parse leaves the caller's entries alone when the text is
    // bad. A bare value such as the "null" of an empty library is then a valid file without
    // entries, and so is the "{}" of WriteFresh.
    entries.clear();
    if (!document.isArray() && !document.isObject())
        return true;
    for (const Json::Value& element : document)
    {
        // Looking up a member by name is an error in JsonCpp on a value such as a number or a
        // string, so this test has to come before the two lookups.
        if (!element.isObject())
            continue;
        const Json::Value& index = element["index"];
        const Json::Value& path = element["path"];
        // The file is UTF-8 text; other bytes would not be written back as they were read.
        if (path.isString() && !VoxelUnit::IsValidUTF8(path.asString()))
            continue;
        // A number outside the int range also falls back: 3000000000 reads as 0.
        entries.emplace_back(path.isString() ? FromStoredText(path.asString()) : Path(),
                             index.isInt() ? index.asInt() : 0);
    }
    return true;
}

bool FolderIndex::FileExists() const { return QV::FileSystem::IsFile(m_fileName, QV::Location::ProgramData); }

bool FolderIndex::WriteFresh()
{
    const Path file = InRoot(m_fileName);
    boost::system::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (!WriteFileAtomically(file, "{}"))
        return false;
    QV::FileSystem::GrantAllUsersFilePermission(file);
    return true;
}

bool FolderIndex::Save()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    const Path file = InRoot(m_fileName);
    boost::system::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (!WriteFileAtomically(file, Serialise(m_map)))
    {
        Print(2, "The %s library could not be saved; %s is as it was", m_folderName.c_str(), file.string().c_str());
        return false;
    }
    QV::FileSystem::GrantAllUsersFilePermission(file);
    return true;
}

bool FolderIndex::Read(Entries& entries, std::string& error)
{
    const Path file = InRoot(m_fileName);
    boost::system::error_code code;
    // The size is asked before the file is opened, so an oversized file is never loaded into
    // memory.
    const uintmax_t size = fs::file_size(file, code);
    if (code)
    {
        error = code.message();
        return false;
    }
    if (size > k_maxFileBytes)
    {
        error = "the file holds " + std::to_string(size) + " bytes, more than a library file can";
        return false;
    }
    std::ifstream stream(file.string(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // The buffer iterators leave the stream's state flags alone when they reach the end, so a
    // complete read still passes this test; a file that did not open fails it.
    if (!stream || stream.bad())
    {
        error = "it cannot be read";
        return false;
    }
    return Parse(text, entries, error);
}

bool FolderIndex::CreateFromDisk(const std::function<void()>& reset,
                                 const std::function<void(const Path&, bool isFolder)>& found)
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    // The test is made under the mutex, so two callers of the same object cannot both create the
    // file. Both callbacks run with the mutex held and must not call Save or Reload.
    if (FileExists())
        return false;
    WriteFresh();
    reset();
    Scan(InRoot(m_folderName), found);
    return true;
}

bool FolderIndex::Reload(std::string& error, const std::function<void()>& reset,
                         const std::function<void(const Path&)>& each)
{
    Entries entries;
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        if (!Read(entries, error))
            return false;
        // The entries are merged: keys that the file does not name keep their index, and for a
        // path listed twice the last index wins, though `each` is told of it twice.
        for (const auto& [path, index] : entries)
            m_map[path] = index;
    }
    // The mutex is released by now, so the callbacks may call Save. They are fed from the local
    // list, so they may also change the map.
    reset();
    for (const auto& entry : entries)
        each(entry.first);
    return true;
}

// [SECTION] Walks

void FolderIndex::Scan(const Path& absoluteFolder, const std::function<void(const Path&, bool)>& found)
{
    // A std::function lets the lambda call itself. Positions restart in each folder: if "n" lists
    // the folder "a" (holding x and y) and then the file "b", the result is n/a 0, n/a/x 0, n/a/y
    // 1, n/b 1.
    const std::function<void(const Path&, int)> walk = [&](const Path& folder, int depth)
    {
        const Path libraryFolder = LibraryPathOf(folder);
        if (depth > k_maxFolderDepth || libraryFolder.empty())
            return;
        const std::vector<std::string> names = ListNames(folder, false);
        int32_t position = 0;
        for (const std::string& name : names)
        {
            const Path path = libraryFolder / name;
            // The index is stored before `found` is called, so the callback can already look it
            // up.
            m_map[path] = position++;
            const bool isFolder = QV::FileSystem::IsDirectory(path, QV::Location::ProgramData);
            found(path, isFolder);
            if (isFolder)
                walk(folder / name, depth + 1);
        }
    };
    walk(absoluteFolder, 0);
}

void FolderIndex::Collect(const Path& absoluteFolder, std::vector<Path>& folders, std::vector<Path>& files,
                          bool newestFirst)
{
    const std::function<void(const Path&, int)> walk = [&](const Path& folder, int depth)
    {
        const Path libraryFolder = LibraryPathOf(folder);
        if (depth > k_maxFolderDepth || libraryFolder.empty())
            return;
        std::vector<std::string> names = ListNames(folder, newestFirst);
        // The listing is oldest first, hence the reversal. The order holds within each folder, not
        // across the tree, since a folder's contents follow it directly.
        if (newestFirst)
            std::reverse(names.begin(), names.end());
        for (const std::string& name : names)
        {
            const Path path = libraryFolder / name;
            if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
            {
                folders.push_back(path);
                walk(folder / name, depth + 1);
            }
            else
                files.push_back(path);
        }
    };
    walk(absoluteFolder, 0);
}

// [SECTION] Indices

void FolderIndex::CloseGap(const Path& path, int32_t removed)
{
    const Path parent = path.parent_path();
    const std::string own = path.filename().string();
    for (const std::string& name : List(parent))
    {
        if (name == own)
            continue;
        // With 2 removed, siblings at 0, 1, 3 and 4 end at 0, 1, 2 and 3. The siblings come from
        // the disk, so map entries without a file there are not renumbered.
        int32_t& index = m_map[parent / name];
        if (index > removed)
            --index;
    }
}

void FolderIndex::OpenGap(const Path& path, int32_t at)
{
    const Path parent = path.parent_path();
    for (const std::string& name : List(parent))
    {
        const Path sibling = parent / name;
        if (sibling.generic_string() == path.generic_string())
            continue;
        // Unlike CloseGap and Move, this adds no entry for a sibling the map does not hold.
        // Opening at 1 turns 0, 1, 2 into 0, 2, 3.
        const auto found = m_map.find(sibling);
        if (found != m_map.end() && found->second >= at)
            ++found->second;
    }
}

void FolderIndex::Move(const Path& path, int32_t newIndex, int32_t oldIndex)
{
    m_map[path] = newIndex;
    const Path parent = path.parent_path();
    for (const std::string& name : List(parent))
    {
        const Path sibling = parent / name;
        if (sibling == path)
            continue;
        int32_t& index = m_map[sibling];
        // Only siblings between the two places shift, by one, towards the place left free. In a0
        // b1 c2 d3, moving d from 3 to 1 gives b 2 and c 3; moving a from 0 to 2 gives b 0 and c
        // 1. With equal indices neither case applies.
        if (newIndex <= index && index < oldIndex)
            ++index;
        else if (oldIndex < index && index <= newIndex)
            --index;
    }
}

void FolderIndex::Rekey(const Path& oldPath, const Path& newPath)
{
    std::vector<std::pair<Path, int32_t>> moved;
    for (auto entry = m_map.begin(); entry != m_map.end();)
    {
        if (IsAtOrBelow(entry->first, oldPath))
        {
            moved.emplace_back(Rebase(entry->first, oldPath, newPath), entry->second);
            entry = m_map.erase(entry);
        }
        else
            ++entry;
    }
    // The new keys go in only after the loop, so it cannot meet them and re-key them again when
    // newPath lies below oldPath. An entry already at a new key is overwritten.
    for (const auto& [path, index] : moved)
        m_map[path] = index;
}

bool FolderIndex::MoveAcross(const Path& oldPath, const Path& newPath, int32_t newIndex)
{
    if (!Has(newPath) || !IsUsable(oldPath) || !IsUsable(newPath))
        return false;
    // The order matters: newPath still holds the index from the old folder, which CloseGap needs,
    // until the assignment below replaces it. For an entry that was 1 and goes to 0, the old
    // siblings above 1 move down, then the new siblings from 0 move up.
    CloseGap(oldPath, m_map[newPath]);
    OpenGap(newPath, newIndex);
    m_map[newPath] = newIndex;
    return true;
}

const char* FolderIndex::RenameRefusal(const Path& oldPath, const Path& newPath) const
{
    boost::system::error_code error;
    if (!IsUsable(oldPath) || !IsUsable(newPath))
        return "no path below the library's folder";
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // something to rename, and below as something in the way.
    if (!fs::exists(fs::symlink_status(InRoot(oldPath), error)))
        return "nothing to rename";
    if (fs::exists(fs::symlink_status(InRoot(newPath), error)))
        return "the new path exists";
    if (IsAtOrBelow(newPath, oldPath))
        return "a folder cannot move into itself";
    return nullptr;
}
