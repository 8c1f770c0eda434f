/*
 * Keeps a catalogue of narration files and folders under the ProgramData root and gives paths a
 * position number among the names in their folder. m_indexMap is what the JSON library file
 * stores; m_files and m_folders are in-memory lists that ReloadLibrary refills from it, telling
 * files from folders by extension. Library paths are relative to the root and are checked with
 * IsUsableLibraryPath before a delete, rename or import. Edits change the map and lists, then call
 * SaveLibrary. Entries inside a folder are found by listing the disk, so that must happen before
 * the folder is deleted or renamed.
 */
#include "DataLibraries/Narration/NarrationLibrary.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "DataLibraries/AtomicFile.h"
#include "Foundation/CSharpCallback.h"
#include "Foundation/Voxels/RasterSerialisation.h"
#include "Narration/NarrationFileWriter.h"
#include "ProjectFileIO/SafeName.h"
#include "QV/FileSystem/QVFileSystem.h"
#include "QV/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;
using Path = fs::path;

// Deeper folder trees are not walked: a link that loops back would otherwise never end the walk.
constexpr int k_maxFolderDepth = 64;

Path Root() { return QV::FileSystem::GetAbsolutePath("", QV::Location::ProgramData); }

// Older library files were written with backslashes between components.
Path FromStoredText(std::string text)
{
    // Where a backslash is an ordinary character, "narration\a.tsn" would otherwise be one single
    // component, and parent_path and IsUsableLibraryPath would not see the folder in it.
    std::replace(text.begin(), text.end(), '\\', '/');
    return Path(text);
}

// Changes the letters a to z only, whatever the locale; other bytes pass through unchanged.
std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// On false, `error` holds a text for the caller's log line. The size is checked before reading so
// that an oversized file is never loaded; a file of exactly `cap` bytes is still read.
bool ReadWholeFile(const Path& path, uint64_t cap, std::string& bytes, std::string& error)
{
    boost::system::error_code code;
    const uintmax_t size = fs::file_size(path, code);
    if (code)
    {
        error = code.message();
        return false;
    }
    if (size > cap)
    {
        error = "the file holds " + std::to_string(size) + " bytes, more than a library file can";
        return false;
    }
    std::ifstream stream(path.string(), std::ios::binary);
    if (!stream)
    {
        error = "it cannot be opened";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad())
    {
        error = "it cannot be read";
        return false;
    }
    return true;
}

// The entry named `name` in the library folder `folder`, compared by its text.
bool SameText(const Path& a, const Path& b) { return a.generic_string() == b.generic_string(); }

// Removes one occurrence at most: a path that is listed twice stays listed once, and a path that
// is not listed changes nothing.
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

// `key` re-based from `oldPrefix` to `newPrefix` (both whole components of it).
Path Rebase(const Path& key, const Path& oldPrefix, const Path& newPrefix)
{
    // `key` must begin with `oldPrefix`, since this cuts by length without checking. With key
    // "narration/a/x.tsn", old "narration/a" and new "narration/b", 11 characters are dropped,
    // "/x.tsn" is left, and the result is "narration/b/x.tsn".
    return Path(newPrefix.generic_string() + key.generic_string().substr(oldPrefix.generic_string().size()));
}

// Whether `inner` is `outer` or lies below it, component by component.
// A library path under the ProgramData root; an absolute path as it is.
Path OnDisk(const Path& path)
{
    // Lets the thumbnail and version methods take either a library entry or a file elsewhere on
    // the disk.
    return path.is_absolute() ? path : QV::FileSystem::GetAbsolutePath(path, QV::Location::ProgramData);
}

// Comparing components rather than text keeps "narration/ab" from counting as below "narration/a".
// Equal paths answer true.
bool IsAtOrBelow(const Path& inner, const Path& outer)
{
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a)
        if (a == inner.end() || *a != *b)
            return false;
    return true;
}
} // namespace

// [SECTION] Paths

Path NarrationLibrary::InRoot(const Path& libraryPath)
{
    return QV::FileSystem::GetAbsolutePath(libraryPath, QV::Location::ProgramData);
}

// The gate for paths that come from callers. The first component must be k_folderName and each
// component must be a safe name, so ".." or a drive cannot lead out of the folder as the first
// component. "narration/a.tsn" has depth 2. has_root_directory is asked as well because on Windows
// a path such as "/x" has a root directory without being absolute.
bool NarrationLibrary::IsUsableLibraryPath(const Path& path, size_t minimumDepth)
{
    if (path.empty() || path.is_absolute() || path.has_root_directory())
        return false;
    size_t depth = 0;
    for (const Path& component : path)
    {
        if (depth == 0 && component != k_folderName)
            return false;
        if (!ProjectIO::IsSafeName(component.string()))
            return false;
        ++depth;
    }
    return depth >= minimumDepth;
}

Path NarrationLibrary::LibraryPathOf(const Path& absolute)
{
    // Works on the text alone and follows no links. With the root "/data", "/data/narration/a"
    // gives "narration/a", while "/other" gives "../other" and so the empty path. The root itself
    // gives ".", which also becomes empty, so callers need to test for just one failure value.
    const Path relative = absolute.lexically_normal().lexically_relative(Root().lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return Path();
    return relative == "." ? Path() : relative;
}

bool NarrationLibrary::IsFileByExtension(const Path& path)
{
    // Case does not matter here: "Intro.Tsn" is a file too. ReloadLibrary takes a path with
    // another extension, or none, for a folder.
    const std::string extension = UpperAscii(path.extension().string());
    return extension == ".TSN" || extension == ".TSA";
}

std::vector<std::string> NarrationLibrary::ListFolder(const Path& libraryFolder, bool sorted)
{
    std::vector<std::string> names;
    QV::FileSystem::GetFileList((InRoot(libraryFolder) / "*").string(), names, sorted);
    return names;
}

size_t NarrationLibrary::CountNarrationFolder() const { return ListFolder(k_folderName).size(); }

// [SECTION] The library file

std::string NarrationLibrary::SerialiseIndexMap(const std::map<Path, int32_t>& indexMap)
{
    // The value turns into an array at the first append, so an empty map is written as null.
    // ParseLibraryText accepts that as a library without entries.
    Json::Value document(Json::nullValue);
    for (const auto& [path, index] : indexMap)
    {
        Json::Value element(Json::objectValue);
        element["index"] = index;
        element["path"] = path.generic_string();
        document.append(element);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(document);
#pragma GCC diagnostic pop
}

bool NarrationLibrary::ParseLibraryText(const std::string& text, std::vector<std::pair<Path, int32_t>>& entries,
                                        std::string& error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Deeper documents are no library file; the limit keeps the parser's recursion small.
    builder["stackLimit"] = 64;
    Json::Value document;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try
    {
        if (!reader->parse(text.data(), text.data() + text.size(), &document, &error))
            return false;
    }
    catch (const std::exception& failure)
    {
        // The parser throws, rather than answers, for a document nested past the stack limit.
        error = failure.what();
        return false;
    }
    entries.clear();
    // Null and plain values count as an empty library, not as an error. An object passes too,
    // because EnsureLibraryFile writes "{}" as its first content.
    if (!document.isArray() && !document.isObject())
        return true;
    for (const Json::Value& element : document)
    {
        if (!element.isObject())
            continue;
        const Json::Value& index = element["index"];
        const Json::Value& path = element["path"];
        // A missing or mistyped field does not drop the element: the path becomes empty and the
        // index 0. isInt is also false for a number outside the int range, so asInt is not reached
        // with one.
        entries.emplace_back(path.isString() ? FromStoredText(path.asString()) : Path(),
                             index.isInt() ? index.asInt() : 0);
    }
    return true;
}

// Writes m_indexMap alone, so a path that is in m_files or m_folders but has no index is gone
// after the next reload. A false answer means the file was not replaced; the changes in memory
// stay.
bool NarrationLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_libraryFileMutex);
    const Path file = InRoot(k_fileName);
    boost::system::error_code error;
    // The error is not looked at because a missing folder makes the write below fail, and that
    // failure is reported.
    fs::create_directories(file.parent_path(), error);
    if (!WriteFileAtomically(file, SerialiseIndexMap(m_indexMap)))
    {
        Print(2, "The narration library could not be saved; %s is as it was", file.string().c_str());
        return false;
    }
    QV::FileSystem::GrantAllUsersFilePermission(file);
    return true;
}

// Does nothing when the library file exists. Otherwise it writes an empty one, rebuilds the
// entries from the folders on the disk and saves them.
void NarrationLibrary::EnsureLibraryFile()
{
    {
        std::lock_guard<std::mutex> lock(m_libraryFileMutex);
        if (QV::FileSystem::IsFile(k_fileName, QV::Location::ProgramData))
            return;
        const Path file = InRoot(k_fileName);
        boost::system::error_code error;
        fs::create_directories(file.parent_path(), error);
        // This content parses as an empty library, so a later reload still finds a readable file
        // if the save at the end fails.
        if (WriteFileAtomically(file, "{}"))
            QV::FileSystem::GrantAllUsersFilePermission(file);
        m_files.clear();
        ScanFolder(InRoot(k_folderName));
    }
    // SaveLibrary takes the same mutex, which is not recursive, so the block above has to release
    // it first.
    SaveLibrary();
}

void NarrationLibrary::ScanFolder(const Path& absoluteFolder)
{
    // A named type can call itself for subfolders, and being local to a member function it may use
    // the private lists.
    struct Walk
    {
        NarrationLibrary& library;
        void operator()(const Path& folder, int depth)
        {
            const Path libraryFolder = LibraryPathOf(folder);
            // The start folder has depth 0, so folders down to depth 64 are still listed. An empty
            // library path means the folder is the root or lies outside it, and the walk stops
            // there.
            if (depth > k_maxFolderDepth || libraryFolder.empty())
                return;
            std::vector<std::string> names;
            QV::FileSystem::GetFileList((folder / "*").string(), names, false);
            // Positions start at 0 again in each folder and count files and subfolders together:
            // x.tsn, sub and y.tsn get 0, 1 and 2 in the order listed, and the first name inside
            // sub gets 0.
            int32_t position = 0;
            for (const std::string& name : names)
            {
                const Path path = libraryFolder / name;
                library.m_indexMap[path] = position++;
                if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
                {
                    library.m_folders.push_back(path);
                    (*this)(folder / name, depth + 1);
                }
                else
                    library.m_files.push_back(path);
            }
        }
    };
    Walk{*this}(absoluteFolder, 0);
}

void NarrationLibrary::ReloadLibrary()
{
    // Must come before the lock, because it takes m_libraryFileMutex itself.
    EnsureLibraryFile();
    std::lock_guard<std::mutex> lock(m_libraryFileMutex);
    std::string text, error;
    std::vector<std::pair<Path, int32_t>> entries;
    // Both steps run before anything is cleared, so an unreadable or malformed file leaves the
    // lists in memory as they were.
    if (!ReadWholeFile(InRoot(k_fileName), k_maxLibraryFileBytes, text, error) ||
        !ParseLibraryText(text, entries, error))
    {
        TS_PRINT_LOCATED(1, "Failed to parse narration library: %s", error.c_str());
        return;
    }
    m_folders.clear();
    m_files.clear();
    for (const auto& [path, index] : entries)
    {
        // Entries from the file overwrite or join those in m_indexMap, which is not cleared. The
        // two lists are rebuilt in the order of the file, which SaveLibrary writes in the sort
        // order of the paths, not by index.
        m_indexMap[path] = index;
        (IsFileByExtension(path) ? m_files : m_folders).push_back(path);
    }
}

// [SECTION] Queries

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::vector<std::string> names;
    names.reserve(m_files.size());
    for (const Path& file : m_files)
        names.push_back(file.stem().string());
    return names;
}

// The lookup inserts: an unknown path answers 0 and from then on has an entry with that index,
// which the next save writes.
int32_t NarrationLibrary::GetIndexByPath(const Path& path) { return m_indexMap[path]; }

// Compares the file name with its extension and ignores the folder, so of two files with the same
// name in different folders the first in m_files wins. The empty path means not found, and
// IsUsableLibraryPath refuses it later.
Path NarrationLibrary::FileNamed(const std::string& fileName) const
{
    const Path name(fileName);
    for (const Path& file : m_files)
        if (file.filename() == name)
            return file;
    return Path();
}

Path NarrationLibrary::GetPathFromFilename(const std::string& fileName) const { return FileNamed(fileName); }

bool NarrationLibrary::HasFile(const std::string& fileName) const
{
    // A name with a folder in it is no file name and never matches.
    return fileName.find('/') == std::string::npos && !FileNamed(fileName).empty();
}

bool NarrationLibrary::HasCollision(const std::string& fileName) const
{
    return std::any_of(m_files.begin(), m_files.end(),
                       [&fileName](const Path& file) { return file.filename().string() == fileName; });
}

// Moves one entry within its folder and shifts the siblings between the two positions by one.
// `oldIndex` must be the position that `path` really held. With A0 B1 C2 D3 and D moved from 3 to
// 1, B becomes 2, C becomes 3 and A stays. Moving A from 0 to 2 instead lowers B and C to 0 and 1.
// Equal positions return true without a save.
bool NarrationLibrary::UpdateIndex(int32_t newIndex, int32_t oldIndex, const Path& path)
{
    if (newIndex == oldIndex)
        return true;
    if (!IsUsableLibraryPath(path))
        return false;
    m_indexMap[path] = newIndex;
    const Path parent = path.parent_path();
    for (const std::string& name : ListFolder(parent))
    {
        const Path sibling = parent / name;
        if (sibling == path)
            continue;
        // A sibling that is on the disk but has no entry gets one here, starting from 0.
        int32_t& index = m_indexMap[sibling];
        if (newIndex <= index && index < oldIndex)
            ++index;
        else if (oldIndex < index && index <= newIndex)
            --index;
    }
    return SaveLibrary();
}

void NarrationLibrary::NarrationDeletedFromVR()
{
    if (m_narrationVRDeleteCallback)
        m_narrationVRDeleteCallback->PerformVoidCallback();
}

// [SECTION] New entries

// The first of N, N2, N3 ... that neither a file of the library nor a file of the folder is named.
Path NarrationLibrary::FileNamedOnDiskOrInList(const std::string& stem)
{
    // With Intro.tsn in the library and Intro2.tsn on the disk, "Intro" ends as Intro3.tsn. Each
    // candidate is checked as a safe name, and one that fails ends the search with an exception.
    for (uint64_t k = 1;; ++k)
    {
        const std::string candidate = k == 1 ? stem : stem + std::to_string(k);
        const std::string fileName = candidate + ".tsn";
        if (!ProjectIO::IsSafeName(fileName))
            throw std::runtime_error("Cannot use \"" + stem + "\" as a narration name");
        const Path path = Path(k_folderName) / fileName;
        boost::system::error_code error;
        // Both tests are needed: the list knows files in subfolders, the disk knows files that
        // were never listed. symlink_status does not follow links, so a link whose target is gone
        // also counts as taken.
        if (!HasCollision(fileName) && !fs::exists(fs::symlink_status(InRoot(path), error)))
            return path;
    }
}

// Expects the file to be on the disk already, as both CreateNarrationFile overloads see to,
// because the folder count includes it. With two older entries at 0 and 1 the count is 3; the new
// path takes index 3 and UpdateIndex moves it to 0, which pushes the others to 1 and 2.
Path NarrationLibrary::FileNewNarration(const Path& path)
{
    m_files.push_back(path);
    const size_t count = CountNarrationFolder();
    m_indexMap[path] = int32_t(count);
    UpdateIndex(0, int32_t(count), path);
    ReloadLibrary();
    // The reload replaces m_files with what the library file holds, so the path is put back if the
    // save before it did not reach the file.
    if (!Contains(m_files, path))
        m_files.push_back(path);
    // Called after the reload, so a listener that asks the library finds the new path listed.
    if (m_narrationStrSavedCallback)
        m_narrationStrSavedCallback->PerformVoidCallbackStringArg(path.generic_string());
    SaveLibrary();
    return path;
}

Path NarrationLibrary::CreateNarrationFile(int32_t minBuildNumber, std::string& name, QV::FileHandle recording,
                                           int32_t narrationDurationSeconds, std::vector<std::string> projectNames,
                                           std::vector<std::string> supplementaryFilePaths, QV::FileHandle preview,
                                           QV::FileHandle audioTrack, NarrationFile::NarrationIndex seekIndex,
                                           NarrationFile::SeekThumbnails seekThumbnails)
{
    // The name is reduced before it becomes part of a path; if nothing usable is left, this throws
    // before a file is written.
    const std::string stem = ProjectIO::ReduceToSafeName(name);
    if (stem.empty())
        throw std::runtime_error("Cannot use \"" + name + "\" as a narration name");
    const Path path = FileNamedOnDiskOrInList(stem);
    const std::string chosen = path.stem().string();
    NarrationFileWriter().WriteFile(minBuildNumber, chosen, std::move(recording), narrationDurationSeconds,
                                    std::move(projectNames), std::move(supplementaryFilePaths), std::move(preview),
                                    std::move(audioTrack), std::move(seekIndex), std::move(seekThumbnails));
    FileNewNarration(path);
    // `name` is also an output: it tells the caller the stem that was really used, for example
    // "Intro2" when "Intro" was taken. It is set last, so an exception from the writer leaves it
    // unchanged.
    name = chosen;
    return path;
}

Path NarrationLibrary::CreateNarrationFile(NarrationFile narration, const std::string& name)
{
    const std::string stem = ProjectIO::ReduceToSafeName(name);
    if (stem.empty())
        throw std::runtime_error("Cannot use \"" + name + "\" as a narration name");
    const Path path = FileNamedOnDiskOrInList(stem);
    NarrationFileWriter().WriteFile(std::move(narration), path);
    // Here `name` is not changed, so the returned path is how the caller learns which name was
    // chosen.
    return FileNewNarration(path);
}

bool NarrationLibrary::AddLearningModuleFile(const Path& path)
{
    if (!IsUsableLibraryPath(path))
    {
        Print(2, "Narration library: \"%s\" is no path below the narration folder", path.string().c_str());
        return false;
    }
    m_files.push_back(path);
    // Adds the entry at the end without shifting siblings: with three names in the folder it gets
    // index 3.
    m_indexMap[path] = int32_t(CountNarrationFolder());
    return SaveLibrary();
}

bool NarrationLibrary::ImportFile(const Path& source, const std::string& prefix)
{
    // `prefix` is plain text in front of the file name and may hold a folder: "set/" and "a.tsn"
    // give "set/a.tsn" below the narration folder. The combined path is what gets checked, so a
    // prefix cannot lead elsewhere.
    const Path path = FromStoredText(std::string(k_folderName) + "/" + prefix + source.filename().string());
    if (!IsUsableLibraryPath(path))
    {
        Print(2, "Narration library: \"%s\" cannot be imported as \"%s\"", source.string().c_str(),
              path.string().c_str());
        return false;
    }
    boost::system::error_code error;
    if (fs::exists(fs::symlink_status(InRoot(path), error)))
    {
        Print(2, "Narration library: %s exists; \"%s\" is not imported over it", path.string().c_str(),
              source.string().c_str());
        return false;
    }
    // Counted before the copy so that the new file is not included: three names at 0 to 2 give it
    // index 3.
    const size_t count = CountNarrationFolder();
    fs::create_directories(InRoot(path).parent_path(), error);
    if (!QV::FileSystem::Copy(source, QV::Location::WorkingDir, path, QV::Location::ProgramData))
    {
        Print(2, "Narration library: \"%s\" could not be copied", source.string().c_str());
        // Removes what a broken copy may have left. The path was found free above, so this does
        // not delete a file that was there before the import.
        fs::remove(InRoot(path), error);
        return false;
    }
    m_files.push_back(path);
    m_indexMap[path] = int32_t(count);
    return SaveLibrary();
}

bool NarrationLibrary::CreateFolder(const Path& absoluteFolder)
{
    const Path path = LibraryPathOf(absoluteFolder);
    if (!IsUsableLibraryPath(path))
    {
        Print(2, "Narration library: \"%s\" is no folder below the narration folder", absoluteFolder.string().c_str());
        return false;
    }
    // Taken before the folder is made, so the count is the next position in the parent and does
    // not include the new folder.
    const size_t count = ListFolder(path.parent_path()).size();
    boost::system::error_code error;
    fs::create_directories(InRoot(path), error);
    // This test decides, not the error from create_directories, so a folder that exists already is
    // accepted.
    if (!fs::is_directory(InRoot(path), error))
    {
        Print(2, "Narration library: the folder %s could not be made", absoluteFolder.string().c_str());
        return false;
    }
    m_indexMap[path] = int32_t(count);
    m_folders.push_back(path);
    return SaveLibrary();
}

bool NarrationLibrary::ExportNarration(const Path& path, const Path& destination) const
{
    if (!IsUsableLibraryPath(path))
        return false;
    return QV::FileSystem::Copy(path, QV::Location::ProgramData, destination, QV::Location::WorkingDir);
}

// [SECTION] Pictures and versions

Raster NarrationLibrary::GetThumbnailImage(const Path& path) const
{
    const QV::FileHandle file = QV::FileSystem::OpenFile(OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
    // An empty Raster stands for each way of having no picture: the file does not open, it holds
    // no preview, or it is corrupt.
    if (!file.Valid())
        return Raster();
    try
    {
        NarrationFile narration;
        QVSerialisation::ReadFromFile(file, narration);
        Raster raster;
        if (narration.preview.Valid() && narration.preview.GetSize() != 0)
        {
            narration.preview.Seek(0);
            QVSerialisation::ReadFromFile(narration.preview, raster);
        }
        return raster;
    }
    catch (const std::exception& failure)
    {
        TS_PRINT_LOCATED(2, "Ignoring the thumbnail for narration scene \"%s\" because its file is corrupt: %s",
                         path.filename().string().c_str(), failure.what());
        return Raster();
    }
}

// Reads the whole narration, swaps the preview and writes everything back to the same path. Unlike
// GetThumbnailImage it does not catch the exception for a corrupt file, so callers have to expect
// one.
bool NarrationLibrary::SetThumbnailImage(const Path& path, Raster raster)
{
    NarrationFile narration;
    {
        // The inner scope lets go of this handle before the file at the same path is rewritten.
        const QV::FileHandle file = QV::FileSystem::OpenFile(OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
        if (!file.Valid() || !QV::FileSystem::IsFile(OnDisk(path), QV::Location::WorkingDir))
            return false;
        QVSerialisation::ReadFromFile(file, narration);
    }
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    {
        // The stream ends with this scope, before the handle is rewound, so that the preview is
        // next read from its beginning.
        QVSerialisation::Stream stream(preview, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, raster);
    }
    preview.Seek(0);
    narration.preview = preview;
    NarrationFileWriter::WriteFileWorkingDir(std::move(narration), OnDisk(path));
    return true;
}

uint16_t NarrationLibrary::GetNarrationFormatVersion(const Path& path) const
{
    if (!QV::FileSystem::IsFile(OnDisk(path), QV::Location::WorkingDir))
        return k_unknownFormatVersion;
    const QV::FileHandle file = QV::FileSystem::OpenFile(OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
    // A file shorter than the header is not read at all. The version is the first 16-bit number in
    // the file.
    if (!file.Valid() || file.GetSize() < sizeof(NarrationFile::NarrationFileHeader))
        return k_unknownFormatVersion;
    uint16_t version = 0;
    if (!file.ReadUInt16(version))
    {
        TS_PRINT_LOCATED(2, "Skipping version check for corrupted presentation file: %s.",
                         path.filename().string().c_str());
        return k_unknownFormatVersion;
    }
    return version;
}

bool NarrationLibrary::DoOldFormatNarrationsExist() const
{
    // Asks for exactly ".tsn", so .tsa files and other spellings are passed over. Whether an
    // unreadable file counts as old depends on how k_unknownFormatVersion compares with
    // k_currentFormatVersion.
    return std::any_of(m_files.begin(), m_files.end(), [this](const Path& file) {
        return file.extension() == ".tsn" && GetNarrationFormatVersion(file) < k_currentFormatVersion;
    });
}

// [SECTION] Changes

void NarrationLibrary::CollectEntries(const Path& absoluteFolder, std::vector<Path>& folders,
                                      std::vector<Path>& files) const
{
    struct Walk
    {
        std::vector<Path>& folders;
        std::vector<Path>& files;
        void operator()(const Path& folder, int depth)
        {
            // The same limits as in ScanFolder, but this walk fills the caller's lists and changes
            // no library state. It reads the disk, so it has to run while the folder is still at
            // its old path.
            const Path libraryFolder = LibraryPathOf(folder);
            if (depth > k_maxFolderDepth || libraryFolder.empty())
                return;
            std::vector<std::string> names;
            QV::FileSystem::GetFileList((folder / "*").string(), names, true);
            for (auto name = names.rbegin(); name != names.rend(); ++name)
            {
                const Path path = libraryFolder / *name;
                if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
                {
                    folders.push_back(path);
                    (*this)(folder / *name, depth + 1);
                }
                else
                    files.push_back(path);
            }
        }
    };
    Walk{folders, files}(absoluteFolder, 0);
}

// Takes the entry out of the map and lists and closes the gap it leaves: with positions 0 to 3 and
// 1 removed, 2 and 3 become 1 and 2. It neither deletes from the disk nor saves; both are up to
// the caller. Without an index entry it answers false and changes nothing.
bool NarrationLibrary::ForgetEntry(const Path& path)
{
    const auto found = m_indexMap.find(path);
    if (found == m_indexMap.end())
        return false;
    const std::vector<std::string> siblings = ListFolder(path.parent_path());
    // Copied before the erase, which makes the iterator invalid.
    const int32_t removed = found->second;
    m_indexMap.erase(found);
    const Path parent = path.parent_path();
    for (const std::string& name : siblings)
    {
        // The entry is still on the disk and so in the listing; without this skip the lookup below
        // would insert it again.
        if (name == path.filename().string())
            continue;
        int32_t& index = m_indexMap[parent / name];
        if (index > removed)
            --index;
    }
    // Everything inside a folder has its own entries, which have to go along with it. Both the
    // test and the walk need the folder to be on the disk still.
    if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
    {
        EraseFirst(m_folders, path);
        std::vector<Path> folders, files;
        CollectEntries(InRoot(path), folders, files);
        for (const Path& folder : folders)
        {
            EraseFirst(m_folders, folder);
            m_indexMap.erase(folder);
        }
        for (const Path& file : files)
        {
            EraseFirst(m_files, file);
            m_indexMap.erase(file);
        }
    }
    else
        EraseFirst(m_files, path);
    return true;
}

bool NarrationLibrary::RemoveFile(const Path& path)
{
    // The empty path, the root and "narration" itself would delete far more than one entry.
    if (!IsUsableLibraryPath(path))
    {
        Print(2, "Narration library: \"%s\" is not removed: no path below the narration folder",
              path.string().c_str());
        return false;
    }
    // Has to come before the delete, because ForgetEntry finds the contents of a folder by listing
    // it.
    if (!ForgetEntry(path))
        return false;
    QV::FileSystem::Delete(path, QV::Location::ProgramData);
    SaveLibrary();
    return true;
}

// Renames on the disk first and changes the entries only when that worked. Entries keep their
// position numbers, even in another parent folder; MoveFilePath is what adjusts positions there.
bool NarrationLibrary::RenameFile(const Path& oldPath, const Path& newPath)
{
    boost::system::error_code error;
    const Path oldOnDisk = InRoot(oldPath), newOnDisk = InRoot(newPath);
    const char* refusal = nullptr;
    // The first reason that applies is kept, and the disk is not asked about a path that failed
    // the name check. Renaming a path to itself ends at "the new path exists"; moving
    // "narration/a" to "narration/a/b" ends at the last test.
    if (!IsUsableLibraryPath(oldPath) || !IsUsableLibraryPath(newPath))
        refusal = "no path below the narration folder";
    else if (!fs::exists(fs::symlink_status(oldOnDisk, error)))
        refusal = "nothing to rename";
    else if (fs::exists(fs::symlink_status(newOnDisk, error)))
        refusal = "the new path exists";
    else if (IsAtOrBelow(newPath, oldPath))
        refusal = "a folder cannot move into itself";
    if (refusal)
    {
        Print(2, "Narration library: \"%s\" is not renamed to \"%s\": %s", oldPath.string().c_str(),
              newPath.string().c_str(), refusal);
        return false;
    }
    // A rename does not create missing parents, so they are made first.
    fs::create_directories(newOnDisk.parent_path(), error);
    if (fs::is_directory(oldOnDisk, error))
    {
        std::vector<Path> folders, files;
        // Collected before the rename, because afterwards there is nothing to list at the old
        // path.
        CollectEntries(oldOnDisk, folders, files);
        if (!QV::FileSystem::Rename(oldPath, newPath, QV::Location::ProgramData))
        {
            Print(2, "Narration library: the folder \"%s\" could not be renamed", oldPath.string().c_str());
            return false;
        }
        for (const Path& folder : folders)
        {
            const auto found = m_indexMap.find(folder);
            if (found == m_indexMap.end())
                continue;
            const Path key = Rebase(folder, oldPath, newPath);
            // The number is copied out before the erase, since `found` is not valid after it.
            const int32_t index = found->second;
            m_indexMap.erase(found);
            m_indexMap[key] = index;
            if (Contains(m_folders, folder))
            {
                EraseFirst(m_folders, folder);
                m_folders.push_back(key);
            }
        }
        for (const Path& file : files)
        {
            const auto found = m_indexMap.find(file);
            if (found == m_indexMap.end())
                continue;
            EraseFirst(m_files, file);
            const Path key = Rebase(file, oldPath, newPath);
            const int32_t index = found->second;
            m_indexMap.erase(found);
            m_indexMap[key] = index;
            m_files.push_back(key);
        }
        // The walk lists what is inside the folder but not the folder itself, so its own entry
        // moves here. Without an earlier entry it gets index 0.
        const int32_t index = m_indexMap[oldPath];
        m_indexMap.erase(oldPath);
        m_indexMap[newPath] = index;
        EraseFirst(m_folders, oldPath);
        m_folders.push_back(newPath);
    }
    else
    {
        if (!QV::FileSystem::Rename(oldPath, newPath, QV::Location::ProgramData))
        {
            Print(2, "Narration library: \"%s\" could not be renamed", oldPath.string().c_str());
            return false;
        }
        EraseFirst(m_files, oldPath);
        m_files.push_back(newPath);
        const auto found = m_indexMap.find(oldPath);
        if (found != m_indexMap.end())
        {
            const int32_t index = found->second;
            m_indexMap.erase(found);
            m_indexMap[newPath] = index;
        }
    }
    return SaveLibrary();
}

// Changes positions only, not the disk. It follows a RenameFile to the new path: the entry must
// exist under `newPath` and still carry its position from the old folder. With old position 1,
// siblings there at 2 and 3 become 1 and 2; with `newIndex` 1, siblings in the new folder at 1 and
// 2 become 2 and 3.
bool NarrationLibrary::MoveFilePath(const Path& oldPath, const Path& newPath, int32_t newIndex)
{
    const auto entry = m_indexMap.find(newPath);
    if (entry == m_indexMap.end() || !IsUsableLibraryPath(oldPath) || !IsUsableLibraryPath(newPath))
        return false;
    const int32_t previous = entry->second;
    const Path oldParent = oldPath.parent_path();
    for (const std::string& name : ListFolder(oldParent))
    {
        if (name == oldPath.filename().string())
            continue;
        int32_t& index = m_indexMap[oldParent / name];
        if (index > previous)
            --index;
    }
    // Runs after the old folder is closed up. If both folders are the same, the siblings already
    // have their lowered numbers, so `newIndex` means the position with the moved entry taken out.
    const Path newParent = newPath.parent_path();
    for (const std::string& name : ListFolder(newParent))
    {
        const Path sibling = newParent / name;
        if (SameText(sibling, newPath))
            continue;
        // find does not insert, so a sibling without an entry stays without one here.
        const auto found = m_indexMap.find(sibling);
        if (found != m_indexMap.end() && found->second >= newIndex)
            ++found->second;
    }
    m_indexMap[newPath] = newIndex;
    return SaveLibrary();
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile narration, const std::string& name)
{
    // `name` comes without its extension. An unknown name gives the empty path, which the next
    // check refuses.
    const Path path = FileNamed(name + ".tsn");
    if (!IsUsableLibraryPath(path))
    {
        Print(2, "Narration library: no narration \"%s\" to rewrite", name.c_str());
        return false;
    }
    // The new content replaces the file in one step, before the entry moves: a failed write changes nothing.
    NarrationFileWriter().WriteFile(std::move(narration), path);
    ForgetEntry(path);
    // Counted after ForgetEntry so that the file itself is no longer included: of four listed
    // files three remain, and it returns with index 3.
    const size_t count = m_files.size();
    m_files.push_back(path);
    m_indexMap[path] = int32_t(count);
    return SaveLibrary();
}
