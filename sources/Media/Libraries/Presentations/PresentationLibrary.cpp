/*
 * Keeps the catalogue of presentation files and their folders in step with the files on disk, and
 * stores it as one JSON file in the ProgramData root. ReloadLibrary fills the lists in memory; a
 * later change of the catalogue goes to disk and to the lists, and the whole file is then written
 * again. An entry is known by its file name alone, and its place on disk is worked out from its
 * parent path when needed. Names and folders read from that file must be plain before they become
 * a path on disk. Public operations call one another under one recursive mutex, while the
 * encryption key has its own. Enciphered files keep a plain header, so version and flag can be
 * read without the key.
 */
#include "Media/Libraries/Presentations/PresentationLibrary.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <json/json.h>
#include <stb_image.h>

#include "Capture/SaveImage.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "DataLibraries/FolderIndex.h"
#include "DataLibraries/VolumeLibrary.h"
#include "Volumes/RasterSerialisation.h"
#include "Volumes/VoxelUnit.h"
#include "Media/Presentations/PresentationFileWriter.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/Base64.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVSerialisation.h"
#include "Framework/QVZipReader.h"
#include "Framework/StreamCipher.h"

namespace fs = boost::filesystem;
using Path = PresentationLibrary::Path;

namespace
{
// Written as text, which Parse turns into the number 2.0. A value above 1.0 is what makes Parse
// take folders and parent paths from the file.
constexpr const char* k_version = "2.0";

Path Root() { return QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData); }
Path InRoot(const Path& libraryPath) { return Root() / libraryPath; }

// Paths the caller names outside the library: absolute, or relative to the working directory.
Path Outside(const Path& path)
{
    if (path.is_absolute())
        return path;
    boost::system::error_code code;
    const Path here = fs::current_path(code);
    // When the working directory cannot be found the path stays relative, and opening it then
    // succeeds or fails like that of a missing file.
    return code ? path : here / path;
}

bool IsPlainComponents(const Path& path) { return IsPlainRelative(path); }

// "presentation" followed by at least one plain element.
bool IsPlainLibraryPath(const Path& path)
{
    // The test for an empty path comes before the first element is looked at, since an empty path
    // has none. "presentation/a.tsp" passes; "presentation" alone has one element and is refused
    // below, so the folder itself cannot be named as a file.
    if (!IsPlainComponents(path) || path.begin() == path.end() || *path.begin() != PresentationLibrary::k_folderName)
        return false;
    return std::distance(path.begin(), path.end()) >= 2;
}

// Folder texts are stored with "/"; a backslash from an older file (or another platform) separates too.
Path FromStoredText(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    Path path;
    // Leaving out the root element makes the result relative: "/A\B" is stored as "A/B". A ".." is
    // kept here; it is IsPlainFolder that refuses it before the path is used on disk.
    for (const Path& component : Path(text))
        if (component != "/" && !component.empty())
            path /= component;
    return path;
}

// Whether `inner` is `outer` or lies below it, element by element.
bool AtOrBelow(const Path& inner, const Path& outer)
{
    // Whole elements are compared, so "Week10" is not below "Week1" although its text begins the
    // same, while "Week1/A" is. An empty `outer` matches everything, which is why the folder
    // operations turn the empty path away first.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

// `path` (at or below `from`) moved below `to`.
Path Rebased(const Path& path, const Path& from, const Path& to)
{
    Path result = to;
    // Skips as many elements as `from` has without comparing them, so the caller must have checked
    // AtOrBelow. "A/B/C" taken from "A/B" to "X" gives "X/C"; a path equal to `from` gives `to`
    // itself.
    auto i = path.begin();
    for (auto o = from.begin(); o != from.end(); ++o)
        ++i;
    for (; i != path.end(); ++i)
        result /= *i;
    return result;
}

// The size is compared with `limit` before the file is read, so an oversized file is not loaded.
// `error` is written only on failure and not cleared on success: the caller hands in an empty
// string and tests it afterwards.
std::string ReadWhole(const Path& file, uint64_t limit, std::string& error)
{
    boost::system::error_code code;
    const uintmax_t size = fs::file_size(file, code);
    if (code)
    {
        error = code.message();
        return std::string();
    }
    if (size > limit)
    {
        error = "the file holds " + std::to_string(size) + " bytes, more than a library file can";
        return std::string();
    }
    std::ifstream stream(file.string(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        error = "it cannot be read";
    return text;
}

QV::FileHandle OpenForReading(const Path& absolute)
{
    boost::system::error_code code;
    // A folder or a missing file ends here with an invalid handle, so callers need just one
    // Valid() test for all these cases.
    if (!fs::is_regular_file(absolute, code))
        return QV::FileHandle();
    QV::FileHandle file = QV::FileSystem::OpenFile(absolute, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    return file.Valid() ? file : QV::FileHandle();
}

// The header at the start of `file`; the file is left at the first byte after it (its length).
PresentationFile::PresentationFileHeader ReadHeader(const QV::FileHandle& file)
{
    file.Seek(0);
    PresentationFile::PresentationFileHeader header;
    QVSerialisation::Stream stream(file, QVSerialisation::Stream::Direction::Reading);
    QVSerialisation::Read(stream, header);
    return header;
}

// The whole file in memory; throws when it cannot be held or read.
QV::FileHandle CopyToMemory(const QV::FileHandle& file)
{
    // The limit is tested before memory is asked for. Both handles are rewound at the end, so the
    // caller can read either from its first byte.
    const size_t size = file.GetSize();
    if (size > PresentationLibrary::k_maxInMemoryBytes)
        throw std::runtime_error("the file holds " + std::to_string(size) + " bytes, more than can be held in memory");
    QV::FileHandle copy(new MemoryFileAppenable(size), {});
    file.Seek(0);
    // A file of zero bytes needs neither a buffer nor a read, so a null pointer counts as a
    // failure only when there is something to hold.
    if (!copy.Valid() || (size != 0 && (!copy.GetPointer() || !file.Read(copy.GetPointer(), size))))
        throw std::runtime_error("the file cannot be read");
    file.Seek(0);
    copy.Seek(0);
    return copy;
}

// The file as the reader needs it: the file itself when plain, a deciphered memory copy when enciphered (an
// empty key gives an empty handle). Throws the codec's error for a header that does not read.
QV::FileHandle Deciphered(const QV::FileHandle& file, const std::string& key, bool& encrypted)
{
    const PresentationFile::PresentationFileHeader header = ReadHeader(file);
    // The header is stored plain, and its length is where the body begins. With a header of 100
    // bytes in a file of 1000, the 900 bytes from offset 100 go through the cipher.
    const size_t headerBytes = file.Tell();
    file.Seek(0);
    // Set before the key is looked at, so that a caller getting an empty handle can tell a missing
    // key from other failures.
    encrypted = header.IsEncrypted();
    // A plain file is handed back as the same handle, rewound and not copied, so the limit on
    // files held in memory applies to enciphered ones only.
    if (!encrypted)
        return file;
    if (key.empty())
        return QV::FileHandle();
    QV::FileHandle copy = CopyToMemory(file);
    // The same call enciphers in Encoded and EncipherFile and deciphers here, so all three must
    // start at the first byte after the header and use the same key.
    StreamCipher::CryptWithKey(copy.GetPointer() + headerBytes, copy.GetSize() - headerBytes, key.c_str());
    copy.Seek(0);
    return copy;
}

// A record as file bytes: the body enciphered with `key` when the header says so.
QV::FileHandle Encoded(const PresentationFile& presentation, const std::string& key)
{
    // The record is written plain as a whole and its body is then enciphered in memory, so the
    // plain text of an enciphered presentation does not reach the disk. Callers must rule out an
    // empty key beforehand.
    QV::FileHandle bytes(new MemoryFileAppenable(), {});
    presentation.WriteToHandle(bytes);
    if (presentation.header.IsEncrypted())
    {
        // The header is written a second time into a scratch file only to learn its length,
        // because the handle holding the whole record does not tell where the header ends.
        QV::FileHandle header(new MemoryFileAppenable(), {});
        {
            QVSerialisation::Stream stream(header, QVSerialisation::Stream::Direction::Writing);
            presentation.header.WriteHeaderFields(stream);
        }
        const size_t headerBytes = header.GetSize();
        StreamCipher::CryptWithKey(bytes.GetPointer() + headerBytes, bytes.GetSize() - headerBytes, key.c_str());
    }
    return bytes;
}

// Callers read errno directly after a false answer for the reason, so nothing that may change it
// belongs between the two.
bool Store(const Path& absolute, const QV::FileHandle& bytes)
{
    return WriteFileAtomically(absolute, bytes.GetPointerConst(), bytes.GetSize());
}

// The file's bytes written to `target` through a file beside it (a kill or a full disk leaves the earlier
// target). True when the copy is complete; `error` says why not.
bool CopyFile(const Path& source, const Path& target, std::string& error)
{
    // The whole file passes through memory, hence the upper limit. `error` must come in empty,
    // because text found in it after the read is taken as a failed read.
    boost::system::error_code code;
    const uintmax_t size = fs::file_size(source, code);
    if (code)
    {
        error = code.message();
        return false;
    }
    if (size > PresentationLibrary::k_maxInMemoryBytes)
    {
        error = "the file is too large";
        return false;
    }
    // The size just measured serves as the limit: a file that has grown since then is refused
    // instead of being read beyond the size that was checked.
    std::string bytes = ReadWhole(source, size, error);
    if (!error.empty())
        return false;
    // The result is not tested on its own; a folder that is still missing shows in the write that
    // follows.
    fs::create_directories(target.parent_path(), code);
    if (!WriteFileAtomically(target, bytes))
    {
        // An errno of 0 would be reported as success, so a general input/output error is named
        // when the failed write left none.
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// All three texts end up in the JSON file, so one that is not UTF-8 is enough to make Parse drop
// the entry.
bool IsUtf8(const PresentationLibrary::PresentationEntry& entry)
{
    return VoxelUnit::IsValidUTF8(entry.fileName) && VoxelUnit::IsValidUTF8(entry.thumbnailString) &&
           VoxelUnit::IsValidUTF8(entry.parentPath.generic_string());
}

std::string Stem(const Path& path) { return path.stem().string(); }
} // namespace

// `projects` may be null: ImportArchive then loads a project library of its own for the time of
// the import.
PresentationLibrary::PresentationLibrary(VolumeLibrary* projects) : m_projects(projects) {}

void PresentationLibrary::SetEncryptionKey(const std::string& key)
{
    // The key is not guarded by the catalogue mutex, so it can be set while a long import holds
    // that one. An operation takes one copy of the key and works with it to its end.
    std::lock_guard<std::mutex> lock(m_keyMutex);
    m_key = key;
}

std::string PresentationLibrary::GetEncryptionKey() const
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    return m_key;
}

// [SECTION] The library file

std::string PresentationLibrary::Serialise(const std::vector<PresentationEntry>& entries, const std::vector<Path>& folders)
{
    Json::Value document(Json::objectValue);
    // Both lists are set to empty arrays first, so that an empty catalogue is written with "[]"
    // and not with null.
    document["Folders"] = Json::Value(Json::arrayValue);
    document["Presentations"] = Json::Value(Json::arrayValue);
    document["Version"] = k_version;
    for (const PresentationEntry& entry : entries)
    {
        Json::Value element(Json::objectValue);
        element["FileName"] = entry.fileName;
        element["Thumbnail"] = entry.thumbnailString;
        // The generic form joins with "/" on every platform. An entry at the top level gets an
        // empty text, which reads back as the empty path.
        element["ParentPath"] = entry.parentPath.generic_string();
        document["Presentations"].append(element);
    }
    for (const Path& folder : folders)
        document["Folders"].append(folder.generic_string());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(document);
#pragma GCC diagnostic pop
}

// Fails on text that is no JSON, on a document that is no object and on an unusable version;
// single bad elements are skipped instead. `folders` is changed only once the version is accepted,
// whereas `entries` may already be empty after a failure, so callers pass lists of their own and
// take them over on success.
bool PresentationLibrary::Parse(const std::string& text, std::vector<PresentationEntry>& entries,
                                std::vector<Path>& folders, std::string& error)
{
    Json::Value document;
    if (!ParseLibraryJson(text, document, error))
        return false;
    entries.clear();
    if (!document.isObject())
    {
        error = "the file holds no JSON object";
        return false;
    }
    const Json::Value& versionValue = document["Version"];
    float version = 0.0f;
    try
    {
        // The version may be a JSON number or a text such as "2.0". A missing or otherwise typed
        // one becomes an empty text, for which std::stof throws, so a file without a version is
        // refused as a whole.
        version = versionValue.isNumeric() ? versionValue.asFloat()
                                           : std::stof(versionValue.isString() ? versionValue.asString() : std::string());
    }
    catch (const std::exception&)
    {
        error = "its \"Version\" is no number";
        return false;
    }
    // At version 1.0 the comparison is false: parent paths and folders are ignored, the entries
    // land at the top level and the folder list comes out empty.
    const bool hasFolders = version > 1.0f;
    const Json::Value& presentations = document["Presentations"];
    if (presentations.isArray())
        for (const Json::Value& element : presentations)
        {
            // Looking up a key in a JSON value that is no object is an error in the JSON library,
            // so other elements are passed over first.
            if (!element.isObject())
                continue;
            PresentationEntry entry;
            if (element["FileName"].isString())
                entry.fileName = element["FileName"].asString();
            if (element["Thumbnail"].isString())
                entry.thumbnailString = element["Thumbnail"].asString();
            if (hasFolders && element["ParentPath"].isString())
                entry.parentPath = FromStoredText(element["ParentPath"].asString());
            // Other bytes would not be written back as they were read.
            if (IsUtf8(entry))
                entries.push_back(std::move(entry));
        }
    folders.clear();
    const Json::Value& folderList = document["Folders"];
    if (hasFolders && folderList.isArray())
        for (const Json::Value& folder : folderList)
            if (folder.isString() && VoxelUnit::IsValidUTF8(folder.asString()))
            {
                const Path path = FromStoredText(folder.asString());
                // Compared after the separators are made equal: "A\B" and "A/B" in one file become
                // a single folder.
                if (!path.empty() && std::find(folders.begin(), folders.end(), path) == folders.end())
                    folders.push_back(path);
            }
    return true;
}

// On the first start the file is written from the folder and then read back by the same code as an
// existing one, so there is one way into the lists. When reading fails the entries are empty but
// the folders stay as they were.
void PresentationLibrary::ReloadLibrary()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Emptied before the scan below, because GetThumbnailImage prefers pictures held by entries;
    // with none left, the pictures come from the files themselves.
    m_entries.clear();
    const Path file = InRoot(k_fileName);
    boost::system::error_code code;
    if (!fs::exists(file, code))
    {
        // The first start (or a lost file): everything in the presentation folder, at the top level.
        std::vector<std::string> names;
        const Path folder = InRoot(k_folderName);
        if (fs::is_directory(folder, code))
            for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
                // A name that is not UTF-8 would be written into the file changed and then name no file.
                if (fs::is_regular_file(it->status()) && VoxelUnit::IsValidUTF8(it->path().filename().string()))
                    names.push_back(it->path().filename().string());
        // A directory is listed in no particular order; sorting gives the same catalogue for the
        // same files.
        std::sort(names.begin(), names.end());
        // As the first file is written: no folders, no parent paths, null for an empty list.
        Json::Value document(Json::objectValue);
        // Appending to a null value turns it into an array, so null remains only when no file was
        // found. Parse reads that as no presentations.
        document["Presentations"] = Json::Value(Json::nullValue);
        document["Version"] = k_version;
        for (const std::string& name : names)
        {
            Json::Value element(Json::objectValue);
            element["FileName"] = name;
            const std::string thumbnail = EncodeThumbnail(GetThumbnailImage(Path(k_folderName) / name));
            // A file without a readable picture, such as an enciphered one while no key is set, is
            // still listed, just without this field.
            if (!thumbnail.empty())
                element["Thumbnail"] = thumbnail;
            document["Presentations"].append(element);
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::StyledWriter writer;
        const std::string text = writer.write(document);
#pragma GCC diagnostic pop
        fs::create_directories(Root(), code);
        if (!WriteFileAtomically(file, text))
        {
            TS_PRINT_LOCATED(2, "The presentation library cannot be saved: %s", std::strerror(errno ? errno : EIO));
            return;
        }
        QV::FileSystem::GrantAllUsersFilePermission(file);
    }
    std::string error;
    const std::string text = ReadWhole(file, k_maxLibraryFileBytes, error);
    std::vector<PresentationEntry> entries;
    // Parse works on local lists, so a file that fails halfway cannot leave the members half
    // replaced.
    std::vector<Path> folders = m_folders;
    if (!error.empty() || !Parse(text, entries, folders, error))
    {
        TS_PRINT_LOCATED(1, "Failed to parse presentation library: %s", error.c_str());
        // Remembered for the next save, which must keep the unreadable file aside before writing
        // over it. If the file has vanished meanwhile there is nothing to keep.
        m_fileDamaged = fs::exists(file, code);
        return;
    }
    m_fileDamaged = false;
    m_entries = std::move(entries);
    m_folders = std::move(folders);
}

bool PresentationLibrary::SaveLibrary()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Path file = InRoot(k_fileName);
    if (m_fileDamaged)
    {
        // What could not be read is kept for the user; the catalogue starts again beside it.
        boost::system::error_code code;
        // An earlier ".damaged" copy is replaced. If this copy cannot be made the save is refused,
        // because writing on would destroy the only copy of what could not be read.
        fs::copy_file(file, Path(file.string() + ".damaged"), fs::copy_option::overwrite_if_exists, code);
        if (code)
        {
            TS_PRINT_LOCATED(2, "The damaged presentation library cannot be kept aside: %s", code.message().c_str());
            return false;
        }
        // Cleared once the copy exists; otherwise the next save would copy the new, readable file
        // over the damaged one kept aside.
        m_fileDamaged = false;
    }
    boost::system::error_code code;
    fs::create_directories(Root(), code);
    if (!WriteFileAtomically(file, Serialise(m_entries, m_folders)))
        return false;
    QV::FileSystem::GrantAllUsersFilePermission(file);
    return true;
}

// Leaves the lists in memory as they are when the save fails; a caller that wants them undone, as
// ImportArchive does, must do so itself.
bool PresentationLibrary::SaveOrLog()
{
    if (SaveLibrary())
        return true;
    TS_PRINT_LOCATED(2, "The presentation library cannot be saved: %s", std::strerror(errno ? errno : EIO));
    return false;
}

// [SECTION] Entries and folders

std::vector<PresentationLibrary::PresentationEntry> PresentationLibrary::GetEntries() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A copy, so the caller can go through it without the mutex while the catalogue changes.
    return m_entries;
}

std::vector<Path> PresentationLibrary::GetFolders() const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_folders;
}

// The name is compared byte for byte and the folder is not looked at: a presentation filed in "A"
// makes its name taken in all other folders too.
bool PresentationLibrary::HasFile(const std::string& fileName) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&fileName](const PresentationEntry& e) { return e.fileName == fileName; });
}

bool PresentationLibrary::HasFolder(const Path& folder) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The empty path stands for the top level, which exists without being listed. Operations that
    // must not touch the top level therefore test for the empty path themselves.
    return folder.empty() || std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end();
}

bool PresentationLibrary::IsPlainFolder(const Path& folder) { return folder.empty() || IsPlainComponents(folder); }

// The one place where an entry becomes a path: parent "A/B" and name "x.tsp" give
// "presentation/A/B/x.tsp". An entry whose name or parent is not plain gives the empty path, which
// callers must treat as having no file.
Path PresentationLibrary::FileOf(const PresentationEntry& entry) const
{
    if (!ProjectIO::IsSafeName(entry.fileName) || !IsPlainFolder(entry.parentPath))
        return Path();
    return Path(k_folderName) / entry.parentPath / entry.fileName;
}

// The empty path has two meanings here, a name that is not listed and an entry without a usable
// path. Where the difference matters, HasFile has to be asked as well.
Path PresentationLibrary::GetPathFromFilename(const std::string& fileName) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const PresentationEntry& entry : m_entries)
        if (entry.fileName == fileName)
            return FileOf(entry);
    return Path();
}

void PresentationLibrary::CreateFolder(const Path& folder)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (HasFolder(folder))
        return;
    if (!IsPlainFolder(folder))
    {
        Print(2, "Presentation library: \"%s\" is no folder name", folder.string().c_str());
        return;
    }
    boost::system::error_code code;
    // The folder is made before it is listed, so one that cannot be made does not enter the
    // catalogue. A folder already on disk is no error and simply becomes listed.
    fs::create_directories(InRoot(Path(k_folderName) / folder), code);
    if (code)
    {
        TS_PRINT_LOCATED(2, "The presentation folder \"%s\" cannot be made: %s", folder.string().c_str(),
                         code.message().c_str());
        return;
    }
    m_folders.push_back(folder);
    SaveOrLog();
}

void PresentationLibrary::RemoveFolder(const Path& folder)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (folder.empty() || std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
        return;
    // A listed path that is not plain, as a changed file may hold, still leaves the catalogue
    // below, but nothing is deleted from disk for it.
    if (IsPlainFolder(folder))
    {
        boost::system::error_code code;
        fs::remove_all(InRoot(Path(k_folderName) / folder), code);
    }
    // Removing "A" takes "A/B" along but leaves "AB". Entries go by their parent path under the
    // same rule, since their files went with the folder.
    m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(),
                                   [&folder](const Path& f) { return AtOrBelow(f, folder); }),
                    m_folders.end());
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&folder](const PresentationEntry& e) { return AtOrBelow(e.parentPath, folder); }),
                    m_entries.end());
    SaveOrLog();
}

bool PresentationLibrary::FolderTaken(const Path& target) const
{
    boost::system::error_code code;
    // A folder that is on disk but not listed counts as taken too, so a move does not land on
    // files the catalogue knows nothing of.
    if (!HasFolder(target) && !fs::exists(InRoot(Path(k_folderName) / target), code))
        return false;
    Print(2, "Presentation library: \"%s\" exists already", target.string().c_str());
    return true;
}

// Both callers hold the mutex and have checked that the two paths are plain, that `target` is free
// and that `folder` is not the top level; none of this is tested again here.
void PresentationLibrary::MoveFolder(const Path& folder, const Path& target)
{
    const Path from = InRoot(Path(k_folderName) / folder);
    const Path to = InRoot(Path(k_folderName) / target);
    boost::system::error_code code;
    // A folder that is listed but missing on disk is moved in the catalogue alone.
    if (fs::exists(from, code))
    {
        fs::create_directories(to.parent_path(), code);
        // The disk goes first: when the rename fails the lists are still untouched and keep naming
        // the old place.
        fs::rename(from, to, code);
        if (code)
        {
            TS_PRINT_LOCATED(2, "The presentation folder \"%s\" cannot be moved to \"%s\": %s", folder.string().c_str(),
                             target.string().c_str(), code.message().c_str());
            return;
        }
    }
    // Moving "A" to "X/A" turns "A" into "X/A" and "A/B" into "X/A/B". The entries below need the
    // same change, because FileOf derives their files from the parent path.
    for (Path& f : m_folders)
        if (AtOrBelow(f, folder))
            f = Rebased(f, folder, target);
    for (PresentationEntry& e : m_entries)
        if (AtOrBelow(e.parentPath, folder))
            e.parentPath = Rebased(e.parentPath, folder, target);
    SaveOrLog();
}

void PresentationLibrary::RenameFolder(const Path& folder, const std::string& newName)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (folder.empty() || !HasFolder(folder))
        return;
    if (!ProjectIO::IsSafeName(newName) || !IsPlainFolder(folder))
    {
        Print(2, "Presentation library: \"%s\" cannot be renamed to \"%s\"", folder.string().c_str(), newName.c_str());
        return;
    }
    // Only the last element changes: "A/B" renamed to "C" gives "A/C".
    const Path renamed = folder.parent_path() / newName;
    // Equality is tested first, as FolderTaken would find the folder itself and report the
    // unchanged name as taken.
    if (renamed != folder && !FolderTaken(renamed))
        MoveFolder(folder, renamed);
}

void PresentationLibrary::ChangeFolderLocation(const Path& folder, const Path& newParent)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (folder.empty() || std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
        return;
    // The last test refuses to move a folder into itself or below itself, such as "A" to "A/B",
    // where the target would lie inside what is being moved.
    if (!IsPlainFolder(folder) || !IsPlainFolder(newParent) || AtOrBelow(newParent, folder))
    {
        Print(2, "Presentation library: \"%s\" cannot be moved to \"%s\"", folder.string().c_str(),
              newParent.string().c_str());
        return;
    }
    // The folder keeps its own name: "A/B" moved to "X" becomes "X/B", and moved to the top level
    // it becomes "B". The target is tested before a new parent is made, so a refused move leaves
    // no empty folder behind.
    const Path moved = newParent / folder.filename();
    if (moved == folder || FolderTaken(moved))
        return;
    if (!newParent.empty() && !HasFolder(newParent))
        CreateFolder(newParent);
    MoveFolder(folder, moved);
}

void PresentationLibrary::ChangeFileLocation(const std::string& fileName, const Path& newFolder)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&fileName](const PresentationEntry& e) { return e.fileName == fileName; });
    if (entry == m_entries.end())
        return;
    if (!IsPlainFolder(newFolder) || FileOf(*entry).empty())
    {
        Print(2, "Presentation library: \"%s\" cannot be moved to \"%s\"", fileName.c_str(), newFolder.string().c_str());
        return;
    }
    // CreateFolder changes the folder list only, so the iterator into the entries stays valid
    // across the call.
    if (!newFolder.empty() && !HasFolder(newFolder))
        CreateFolder(newFolder);
    // Tested after the folder was made, so an entry whose own folder was missing from the list
    // still gets it listed.
    if (entry->parentPath == newFolder)
        return;
    const Path from = InRoot(FileOf(*entry));
    const Path to = InRoot(Path(k_folderName) / newFolder / fileName);
    boost::system::error_code code;
    // A rename would replace a file already at the target without a word, so its presence is
    // checked beforehand.
    if (fs::exists(to, code))
    {
        Print(2, "Presentation library: \"%s\" exists already in \"%s\"", fileName.c_str(), newFolder.string().c_str());
        return;
    }
    // Without a file on disk only the entry moves. With one, the parent path changes after the
    // rename has succeeded, so a failure leaves entry and file together.
    if (fs::exists(from, code))
    {
        fs::create_directories(to.parent_path(), code);
        fs::rename(from, to, code);
        if (code)
        {
            TS_PRINT_LOCATED(2, "The presentation \"%s\" cannot be moved: %s", fileName.c_str(), code.message().c_str());
            return;
        }
    }
    entry->parentPath = newFolder;
    SaveOrLog();
}

void PresentationLibrary::RemoveFile(const Path& libraryPath)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The entry is found by the file name alone, while the full path decides which file is deleted
    // from disk.
    const Path name = libraryPath.filename();
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&name](const PresentationEntry& e) { return Path(e.fileName) == name; });
    if (entry != m_entries.end())
        m_entries.erase(entry);
    boost::system::error_code code;
    if (IsPlainLibraryPath(libraryPath))
    {
        // A presentation is a file; a folder goes only through RemoveFolder, with its entries.
        if (!fs::is_directory(InRoot(libraryPath), code))
            fs::remove(InRoot(libraryPath), code);
    }
    else
        Print(2, "Presentation library: \"%s\" is no presentation of the library; no file is deleted",
              libraryPath.string().c_str());
    SaveOrLog();
}

// [SECTION] Importing, creating, updating, exporting

namespace
{
// Why the file cannot be a presentation, or "".
std::string PresentationRefusal(const Path& absolute)
{
    const QV::FileHandle file = OpenForReading(absolute);
    if (!file.Valid())
        return "it cannot be opened";
    // An empty header already takes this many bytes, so a shorter file is refused with a clear
    // reason before the codec sees it.
    if (file.GetSize() < PresentationLibrary::k_emptyHeaderBytes)
        return "it is too short to be a presentation";
    try
    {
        // Only whether this throws matters. The body is not read, so damage behind the header is
        // not noticed here.
        ReadHeader(file);
    }
    catch (const std::exception& failure)
    {
        return std::string("its header does not read: ") + failure.what();
    }
    return std::string();
}

// Gives the text after the last dot, without the dot: "a.b.tsp" gives "tsp" and "README" gives "".
// Case is kept, so the comparisons with lower-case texts in this code do not match "TSP".
std::string ExtensionText(const Path& path)
{
    const std::string text = path.filename().string();
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}
} // namespace

bool PresentationLibrary::ImportFile(const Path& path)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Path source = Outside(path);
    const std::string name = source.filename().string();
    if (!ProjectIO::IsSafeName(name))
    {
        Print(2, "Presentation library: \"%s\" has no usable file name", path.string().c_str());
        return false;
    }
    // The source is examined before anything is copied, so a refused file cannot replace a
    // presentation already in the library.
    const std::string refusal = PresentationRefusal(source);
    if (!refusal.empty())
    {
        TS_PRINT_LOCATED(2, "The presentation \"%s\" is not imported: %s", name.c_str(), refusal.c_str());
        return false;
    }
    // A listed name replaces the listed file where the catalogue files it; a copy at the top level would leave
    // the entry on the old file and an unlisted file beside it.
    const Path listed = GetPathFromFilename(name);
    // With "x.tsp" listed in "A" the target is "presentation/A/x.tsp"; an unlisted name goes to
    // "presentation/x.tsp". So does a listed one whose entry has no usable path.
    const Path libraryPath = HasFile(name) && !listed.empty() ? listed : Path(k_folderName) / name;
    std::string error;
    if (!CopyFile(source, InRoot(libraryPath), error))
    {
        TS_PRINT_LOCATED(2, "The presentation \"%s\" is not imported: %s", name.c_str(), error.c_str());
        return false;
    }
    if (!HasFile(name))
    {
        PresentationEntry entry;
        entry.fileName = name;
        // Taken after the copy is in place and before the entry is listed, so the picture is read
        // from the new file.
        entry.thumbnailString = EncodeThumbnail(GetThumbnailImage(libraryPath));
        m_entries.push_back(std::move(entry));
    }
    return SaveOrLog();
}

// False means either that the name is listed already or that the import failed. The mutex is held
// over both steps, so the name cannot become listed between them.
bool PresentationLibrary::ImportTSPIfNotImported(const Path& path)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (HasFile(path.filename().string()))
        return false;
    return ImportFile(path);
}

std::string PresentationLibrary::ImportPresentation(const std::string& path) { return ImportPresentation(Path(path)); }

std::string PresentationLibrary::ImportPresentation(const Path& path)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string extension = ExtensionText(path);
    if (extension == "tsp")
    {
        // Here a listed name is left alone and reported, unlike in ImportFile, which replaces the
        // listed file.
        if (HasFile(path.filename().string()))
            return k_existsMessage;
        return ImportFile(path) ? k_addedMessage : "The presentation could not be added.";
    }
    if (extension == "tsz" || extension == "zip")
        return ImportArchive(path);
    return k_notPresentationMessage;
}

// Works in stages: limits are checked, the archive is unpacked and examined, the presentations are
// copied and saved all or none, and the projects come last. The caller holds the mutex. The answer
// is the text to show.
std::string PresentationLibrary::ImportArchive(const Path& path)
{
    const Path archive = Outside(path);
    const QV::FileHandle file = OpenForReading(archive);
    if (!file.Valid())
        return k_notPresentationMessage;
    QV::ZipReader reader(file, "");
    if (!reader.IsValid())
        return k_notPresentationMessage;
    // Number and stated sizes of the files are checked before unpacking starts, so an archive
    // beyond the limits writes nothing to disk.
    if (reader.GetFileCount() > k_maxArchiveEntries)
        return "The archive is refused: it holds more than " + std::to_string(k_maxArchiveEntries) + " files.";
    uint64_t total = 0;
    for (size_t id = 0; id < reader.GetFileCount(); ++id)
    {
        uint64_t size = 0;
        if (!reader.GetFileSize(int(id), size))
            return "The archive is refused: it is damaged.";
        total += size;
        // Compared after each addition, so the loop ends at the first file that goes beyond the
        // limit. Shifting by 30 turns bytes into gigabytes: 4294967296 gives 4.
        if (total > k_maxArchiveBytes)
            return "The archive is refused: it unpacks to more than " + std::to_string(k_maxArchiveBytes >> 30) +
                   " GB.";
    }
    // Next to the archive, named like it: the projects it brings stay there, where the project library finds them.
    const Path folder = archive.parent_path() / archive.stem();
    // The check looks at the files directly in the unpacked folder and answers with the reason for
    // the first one that is not what its extension says, or with an empty text.
    const QV::ZipExtractResult result = reader.UnzipChecked(folder, {}, nullptr, [](const Path& written) {
        boost::system::error_code code;
        for (fs::directory_iterator it(written, code), end; !code && it != end; it.increment(code))
        {
            const std::string kind = ExtensionText(it->path());
            if (kind == "tsp")
            {
                const std::string refusal = PresentationRefusal(it->path());
                if (!refusal.empty())
                    return "\"" + it->path().filename().string() + "\" is no presentation: " + refusal;
            }
            else if (kind == "tsj" && !ProjectIO::IsAProjectFile(it->path()))
                return "\"" + it->path().filename().string() + "\" is no project";
        }
        return std::string();
    });
    if (result.status != QV::ZipExtractResult::Status::Done)
    {
        Print(2, "Presentation archive \"%s\" refused: %s", archive.string().c_str(), result.message.c_str());
        return "The archive is refused: " + result.message;
    }
    std::vector<std::string> placed = result.placed;
    // Makes the order of the new entries independent of the order inside the archive.
    std::sort(placed.begin(), placed.end());
    // The presentations first, all or none: a copy that fails takes back the ones made before it.
    const std::vector<PresentationEntry> entriesBefore = m_entries;
    std::vector<Path> copied;
    bool existed = false;
    for (const std::string& name : placed)
    {
        if (ExtensionText(name) != "tsp" || !fs::is_regular_file(folder / name))
            continue;
        // A listed presentation is neither replaced nor an error; it only changes the message
        // given at the end.
        if (HasFile(name))
        {
            existed = true;
            continue;
        }
        std::string error;
        const Path target = InRoot(Path(k_folderName) / name);
        boost::system::error_code code;
        // A file on disk that is not listed stops the import. It must not be overwritten, because
        // taking back deletes the copied files and could not restore it.
        const bool replaced = fs::exists(target, code);
        if (replaced || !CopyFile(folder / name, target, error))
        {
            // Only files made by this call are in the list, so earlier presentations are not
            // touched. The folder unpacked next to the archive stays.
            for (const Path& made : copied)
                fs::remove(made, code);
            m_entries = entriesBefore;
            const std::string why = replaced ? "\"" + name + "\" is in the presentation folder already" : error;
            TS_PRINT_LOCATED(2, "Presentation archive \"%s\" not imported: %s", archive.string().c_str(), why.c_str());
            return "The archive could not be imported: " + why;
        }
        copied.push_back(target);
        PresentationEntry entry;
        entry.fileName = name;
        entry.thumbnailString = EncodeThumbnail(GetThumbnailImage(Path(k_folderName) / name));
        m_entries.push_back(std::move(entry));
    }
    // One save covers all new entries. If it fails the copies are deleted and the entries put
    // back, so that disk, memory and library file agree again.
    if (!copied.empty() && !SaveOrLog())
    {
        boost::system::error_code code;
        for (const Path& made : copied)
            fs::remove(made, code);
        m_entries = entriesBefore;
        return "The archive could not be imported: the presentation library cannot be saved.";
    }
    // Projects are imported only after the presentations are saved, so the steps that take back an
    // import have no project to undo.
    std::unique_ptr<VolumeLibrary> privateProjects;
    VolumeLibrary* projects = m_projects;
    for (const std::string& name : placed)
    {
        if (ExtensionText(name) != "tsj")
            continue;
        // Loaded at the first project and used for the following ones; an archive without projects
        // does not load it. It is released when the import returns.
        if (!projects)
        {
            privateProjects = std::make_unique<VolumeLibrary>();
            privateProjects->ReloadLibrary();
            projects = privateProjects.get();
        }
        projects->ImportProject(folder / name);
    }
    return existed ? k_existsMessage : k_archiveAddedMessage;
}

Path PresentationLibrary::CreatePresentationFile(const std::string& title, const std::string& author,
                                                 const std::string& description, int32_t minBuildNumber,
                                                 const std::vector<PresentationFile::NarrationProject>& projects,
                                                 const std::vector<PresentationFile::SupplementaryFile>& files,
                                                 const std::vector<PresentationFile::PresentationItemType>& order,
                                                 const std::vector<PresentationFile::Narration>& narrations,
                                                 std::vector<LearningModule> learningModules)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string name = ProjectIO::ReduceToSafeName(title + ".tsp");
    boost::system::error_code code;
    // A title that is empty leaves just the extension, which would be a file without a name.
    if (name.empty() || name == ".tsp")
    {
        Print(2, "Presentation library: \"%s\" gives no file name", title.c_str());
        return Path();
    }
    const Path libraryPath = Path(k_folderName) / name;
    // A file on disk counts as well as a listed name, so a new presentation does not replace one
    // the catalogue has lost.
    if (HasFile(name) || fs::exists(InRoot(libraryPath), code))
    {
        Print(2, "Presentation library: a presentation named \"%s\" exists already", name.c_str());
        return Path();
    }
    try
    {
        // The writer gets the title and not the path, so it has to arrive at the same file name as
        // computed above, or the new entry would name no file.
        PresentationFileWriter().WriteFile(title, author, description, uint32_t(minBuildNumber), projects, files,
                                           order, narrations, std::move(learningModules));
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "The presentation \"%s\" cannot be written: %s", name.c_str(), failure.what());
        return Path();
    }
    // Added only after the file was written. No picture is stored in the entry, so
    // GetThumbnailImage reads it from the file.
    PresentationEntry entry;
    entry.fileName = name;
    m_entries.push_back(std::move(entry));
    SaveOrLog();
    return libraryPath;
}

bool PresentationLibrary::UpdatePresentationFile(PresentationFile presentation)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string name = ProjectIO::ReduceToSafeName(presentation.header.title + ".tsp");
    // The file is found through the title, so a record whose title was changed does not find its
    // old file and is refused.
    const Path libraryPath = GetPathFromFilename(name);
    if (libraryPath.empty())
    {
        TS_PRINT_LOCATED(2, "Attempted to update presentation that does not exist: %s", name.c_str());
        return false;
    }
    const std::string key = GetEncryptionKey();
    // Tested here because Encoded would otherwise run the cipher with an empty key.
    if (presentation.header.IsEncrypted() && key.empty())
    {
        TS_PRINT_LOCATED(2, "Cannot update encrypted presentation %s without key.", name.c_str());
        return false;
    }
    try
    {
        if (Store(InRoot(libraryPath), Encoded(presentation, key)))
            return true;
        TS_PRINT_LOCATED(2, "The presentation %s cannot be written: %s", name.c_str(), std::strerror(errno ? errno : EIO));
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "The presentation %s cannot be written: %s", name.c_str(), failure.what());
    }
    return false;
}

bool PresentationLibrary::ExportPresentation(const Path& libraryPath, const Path& destination)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Restricts the source to files below the presentation folder; the destination may lie
    // anywhere, and CopyFile makes its folder and replaces an earlier file.
    if (!IsPlainLibraryPath(libraryPath))
    {
        Print(2, "Presentation library: \"%s\" is no presentation of the library", libraryPath.string().c_str());
        return false;
    }
    const Path source = InRoot(libraryPath);
    boost::system::error_code code;
    if (!fs::is_regular_file(source, code))
        return true;
    std::string error;
    if (CopyFile(source, Outside(destination), error))
        return true;
    TS_PRINT_LOCATED(2, "The presentation cannot be exported to \"%s\": %s", destination.string().c_str(), error.c_str());
    return false;
}

bool PresentationLibrary::DoOldFormatPresentationsExist()
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const PresentationEntry& entry : m_entries)
    {
        const Path libraryPath = FileOf(entry);
        if (libraryPath.empty())
            continue;
        const QV::FileHandle file = OpenForReading(InRoot(libraryPath));
        // Files that are missing, too short or, below, corrupt are passed over and do not count as
        // old. The answer comes at the first old one.
        if (!file.Valid() || file.GetSize() < k_emptyHeaderBytes)
            continue;
        try
        {
            // Works for enciphered files without a key too, since the version stands in the plain
            // header.
            if (ReadHeader(file).formatVersion < PresentationFileWriter::k_formatVersion)
                return true;
        }
        catch (const std::exception&)
        {
            TS_PRINT_LOCATED(2, "Skipping version check for corrupted presentation file: %s.", entry.fileName.c_str());
        }
    }
    return false;
}

// [SECTION] Enciphered presentations

PresentationFile PresentationLibrary::GetPresentationFile(const std::string& fileName) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    PresentationFile presentation;
    const Path libraryPath = GetPathFromFilename(fileName);
    if (libraryPath.empty())
        return presentation;
    const QV::FileHandle file = OpenForReading(InRoot(libraryPath));
    if (!file.Valid())
        return presentation;
    const std::string shown = libraryPath.filename().string();
    QV::FileHandle source;
    try
    {
        bool encrypted = false;
        const std::string key = GetEncryptionKey();
        source = Deciphered(file, key, encrypted);
        // A missing key is reported separately, so the log does not call an enciphered file
        // corrupt.
        if (encrypted && key.empty())
        {
            TS_PRINT_LOCATED(2, "Cannot open encrypted presentation %s without key.", fileName.c_str());
            return presentation;
        }
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "Failed to open the presentation \"%s\" because its file is corrupt: %s", shown.c_str(),
                         failure.what());
        return presentation;
    }
    if (!source.Valid())
    {
        TS_PRINT_LOCATED(2, "Failed to open selected tsp file");
        return presentation;
    }
    try
    {
        // Deciphering does not test whether the key is the right one. A body that makes no sense
        // because of a wrong key shows up only here, and is logged as a corrupt file.
        presentation.ReadFromHandle(source);
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "Failed to open the presentation \"%s\" because its file is corrupt: %s", shown.c_str(),
                         failure.what());
    }
    return presentation;
}

// Gives the bytes as they lie on disk: the body of an enciphered presentation stays enciphered. An
// invalid handle stands for an unlisted name as well as for a file that cannot be opened.
QV::FileHandle PresentationLibrary::GetPresentationFileHandle(const std::string& fileName) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Path libraryPath = GetPathFromFilename(fileName);
    if (libraryPath.empty())
        return QV::FileHandle();
    return OpenForReading(InRoot(libraryPath));
}

namespace
{
// Keeps the outcomes apart so that EncryptPresentationFile can log a message for each;
// EncryptPresentationFileByPath reduces them to true or false.
enum class EncipherResult
{
    Done,
    NotOpen,
    NoKey,
    Already,
    Failed,
};

// Reads the whole file, sets the flag, enciphers the body and replaces the file (never in place: a kill or a
// full disk leaves it as it was). `why` says why it Failed.
EncipherResult EncipherFile(const Path& absolute, const std::string& key, std::string& why)
{
    const QV::FileHandle file = OpenForReading(absolute);
    if (!file.Valid())
        return EncipherResult::NotOpen;
    if (key.empty())
        return EncipherResult::NoKey;
    try
    {
        QV::FileHandle copy = CopyToMemory(file);
        PresentationFile::PresentationFileHeader header = ReadHeader(copy);
        const size_t headerBytes = copy.Tell();
        // Running the cipher over a body already enciphered would not leave it enciphered once, so
        // such a file is left alone.
        if (header.IsEncrypted())
            return EncipherResult::Already;
        header.SetEncrypted(true);
        copy.Seek(0);
        {
            QVSerialisation::Stream stream(copy, QVSerialisation::Stream::Direction::Writing);
            header.WriteHeaderFields(stream);
        }
        // The header is rewritten over the old one, so it must keep its length. Grown from 96 to
        // 100 bytes it would cover the first 4 bytes of the body, and a reader would look for the
        // body in the wrong place.
        if (copy.Tell() != headerBytes)
            throw std::runtime_error("the header changed its length");
        StreamCipher::CryptWithKey(copy.GetPointer() + headerBytes, copy.GetSize() - headerBytes, key.c_str());
        // Comes last: the file on disk is untouched until header and body are complete in memory.
        if (!Store(absolute, copy))
            throw std::runtime_error(std::strerror(errno ? errno : EIO));
    }
    catch (const std::exception& failure)
    {
        why = failure.what();
        return EncipherResult::Failed;
    }
    return EncipherResult::Done;
}
} // namespace

bool PresentationLibrary::EncryptPresentationFile(const std::string& fileName)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Path libraryPath = GetPathFromFilename(fileName);
    if (libraryPath.empty())
    {
        TS_PRINT_LOCATED(2, "Could not find TSP with name %s in library.", fileName.c_str());
        return false;
    }
    std::string why;
    switch (EncipherFile(InRoot(libraryPath), GetEncryptionKey(), why))
    {
    case EncipherResult::Done:
        Print(0, "Encrypted the presentation %s.", fileName.c_str());
        return true;
    case EncipherResult::NotOpen:
        TS_PRINT_LOCATED(2, "Failed to open selected TSP with name %s.", fileName.c_str());
        return false;
    case EncipherResult::NoKey:
        TS_PRINT_LOCATED(2, "Cannot encrypt presentation; no encryption key available.");
        return false;
    case EncipherResult::Already:
        TS_PRINT_LOCATED(2, "Presentation %s is already encrypted.", fileName.c_str());
        return false;
    // Leaves the switch for the message below, which carries the reason given by EncipherFile.
    case EncipherResult::Failed:
        break;
    }
    TS_PRINT_LOCATED(2, "Failed to open the presentation \"%s\" because its file is corrupt: %s",
                     libraryPath.filename().string().c_str(), why.c_str());
    return false;
}

// Takes a file anywhere on disk, listed or not, and logs nothing itself. A file already enciphered
// answers false as well.
bool PresentationLibrary::EncryptPresentationFileByPath(const std::string& path)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string why;
    return EncipherFile(Outside(Path(path)), GetEncryptionKey(), why) == EncipherResult::Done;
}

// [SECTION] Thumbnails and attached files

std::string PresentationLibrary::EncodeThumbnail(const Raster& raster)
{
    // An empty text stands for no picture, both for an empty raster and for one that cannot be
    // encoded; GetThumbnailImage then goes on to the file.
    if (!raster.Valid())
        return std::string();
    const std::vector<uint8_t> png = Raster2PNG(raster);
    // Base64Encode is given the length as 32 bits, so a larger picture would be cut off by the
    // conversion.
    if (png.empty() || png.size() > UINT32_MAX)
        return std::string();
    return Base64Encode(png.data(), uint32_t(png.size()));
}

Raster PresentationLibrary::DecodeThumbnail(const std::string& text)
{
    const std::string png = Base64Decode(text);
    if (png.empty() || png.size() > INT32_MAX)
        return Raster();
    const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads only the picture's own header, so one with a side beyond the limit is refused before
    // memory for its pixels is taken.
    if (!stbi_info_from_memory(bytes, int(png.size()), &width, &height, &channels) || width <= 0 || height <= 0 ||
        width > k_maxThumbnailSide || height > k_maxThumbnailSide)
        return Raster();
    // The final 3 asks for three channels whatever the picture holds, so rows are width times 3
    // bytes; `channels` still tells the picture's own count and must not be used for the row size.
    stbi_uc* pixels = stbi_load_from_memory(bytes, int(png.size()), &width, &height, &channels, 3);
    if (!pixels)
        return Raster();
    Raster raster = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(raster.GetScanLinePtr(height - 1 - y, 0), pixels + size_t(y) * rowBytes, rowBytes);
    stbi_image_free(pixels);
    return raster;
}

Raster PresentationLibrary::GetThumbnailImage(const Path& libraryPath) const
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Path name = libraryPath.filename();
    // The picture stored in the catalogue comes first, which avoids opening and deciphering the
    // file. Entries are matched by file name, whatever folder the path gives.
    for (const PresentationEntry& entry : m_entries)
        if (!entry.thumbnailString.empty() && Path(entry.fileName) == name)
            return DecodeThumbnail(entry.thumbnailString);
    if (!IsPlainLibraryPath(libraryPath))
        return Raster();
    const QV::FileHandle file = OpenForReading(InRoot(libraryPath));
    if (!file.Valid())
        return Raster();
    // The reader copies the preview's bytes into a file it is given.
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    try
    {
        bool encrypted = false;
        const std::string key = GetEncryptionKey();
        const QV::FileHandle source = Deciphered(file, key, encrypted);
        if (encrypted && key.empty())
        {
            TS_PRINT_LOCATED(2, "Cannot open encrypted presentation %s without key.", Stem(libraryPath).c_str());
            return Raster();
        }
        source.Seek(0);
        QVSerialisation::Stream stream(source, QVSerialisation::Stream::Direction::Reading);
        QVSerialisation::ReadPresentationPreview(stream, preview);
        // A presentation may have no preview; that is an empty raster and not an error, so nothing
        // is logged.
        if (!preview.Valid() || preview.GetSize() == 0)
            return Raster();
        preview.Seek(0);
        QVSerialisation::Stream rasterStream(preview, QVSerialisation::Stream::Direction::Reading);
        Raster raster;
        // The preview inside a presentation is a serialised raster, as SetThumbnailImage writes
        // it, and not the PNG text kept in the catalogue.
        QVSerialisation::Read(rasterStream, raster);
        return raster;
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "Ignoring the thumbnail for presentation \"%s\" because its file is corrupt: %s",
                         name.string().c_str(), failure.what());
        return Raster();
    }
}

bool PresentationLibrary::SetThumbnailImage(const Path& libraryPath, const Raster& raster)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!IsPlainLibraryPath(libraryPath))
        return false;
    const Path absolute = InRoot(libraryPath);
    const QV::FileHandle file = OpenForReading(absolute);
    if (!file.Valid())
        return false;
    const std::string name = libraryPath.filename().string();
    PresentationFile presentation;
    try
    {
        // The record is read below straight from the file, without deciphering, so an enciphered
        // one has to be turned away first.
        if (ReadHeader(file).IsEncrypted())
        {
            TS_PRINT_LOCATED(2, "Cannot change thumbnail of encrypted project.");
            return false;
        }
        // Reading the header has moved the position past it, and the record must be read from the
        // first byte.
        file.Seek(0);
        presentation.ReadFromHandle(file);
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "Unable to set the thumbnail for presentation \"%s\" because the presentation file is corrupt: %s",
                         name.c_str(), failure.what());
        return false;
    }
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    {
        QVSerialisation::Stream stream(preview, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, raster);
    }
    preview.Seek(0);
    presentation.preview = preview;
    try
    {
        // The presentation is built anew in memory and then replaces the file, so a failure leaves
        // the earlier one. The key has no effect here, because the header is known to be plain.
        if (Store(absolute, Encoded(presentation, GetEncryptionKey())))
            return true;
        TS_PRINT_LOCATED(2, "The thumbnail of presentation \"%s\" cannot be written: %s", name.c_str(),
                         std::strerror(errno ? errno : EIO));
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "The thumbnail of presentation \"%s\" cannot be written: %s", name.c_str(), failure.what());
    }
    return false;
}

// Goes by the extension alone, without opening the file; a name without an extension gives
// Unknown. Letters are raised first, so "plan.Pdf" is compared as ".PDF".
PresentationFile::SupplementaryFileFormat PresentationLibrary::GetFileFormat(const Path& path)
{
    std::string extension = path.extension().string();
    // The cast is needed because std::toupper is undefined for negative values, which bytes above
    // 127 in a UTF-8 name have where char is signed.
    for (char& c : extension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".PNG")
        return PresentationFile::PNG;
    if (extension == ".JPG")
        return PresentationFile::JPEG;
    if (extension == ".PDF")
        return PresentationFile::PDF;
    if (extension == ".TSC")
        return PresentationFile::TSC;
    if (extension == ".MP4")
        return PresentationFile::MP4;
    return PresentationFile::Unknown;
}
