/*
 * Manages narration files below one folder of the ProgramData root, described by a list of files,
 * a list of folders and an index that gives a path its number. These three have to change
 * together, and a change ends in SaveLibrary. Creating, importing and renaming do their disk work
 * before the entries follow, so a failed copy or rename leaves the entries as they were; removal
 * takes the entry out first and deletes afterwards. Paths are library paths relative to that root,
 * which InRoot and FolderIndex::OnDisk turn into places on disk.
 */
#include "Media/Libraries/Narration/NarrationLibrary.h"

#include <algorithm>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "Framework/CSharpCallback.h"
#include "Volumes/RasterSerialisation.h"
#include "Media/Narration/NarrationFileWriter.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
namespace fs = boost::filesystem;
using Path = fs::path;
} // namespace

// [SECTION] Paths and the library file

Path NarrationLibrary::InRoot(const Path& libraryPath) { return FolderIndex::InRoot(libraryPath); }

// Compared in upper case, so "a.tsn" and "a.TSN" both count. ReloadLibrary sorts paths by this
// test alone, without a look at the disk: what has neither extension goes to the folders.
bool NarrationLibrary::IsFileByExtension(const Path& path)
{
    const std::string extension = UpperExtension(path);
    return extension == ".TSN" || extension == ".TSA";
}

bool NarrationLibrary::SaveLibrary() { return m_index.Save(); }

void NarrationLibrary::EnsureLibraryFile()
{
    // This callback is told whether the path is a folder, so the extension plays no part here as
    // it does in ReloadLibrary.
    if (m_index.CreateFromDisk([this] { m_files.clear(); },
                               [this](const Path& path, bool isFolder) { (isFolder ? m_folders : m_files).push_back(path); }))
        SaveLibrary();
}

void NarrationLibrary::ReloadLibrary()
{
    EnsureLibraryFile();
    std::string error;
    const bool reloaded = m_index.Reload(
        error,
        [this]
        {
            m_folders.clear();
            m_files.clear();
        },
        [this](const Path& path) { (IsFileByExtension(path) ? m_files : m_folders).push_back(path); });
    // The failure is logged and not returned: callers such as FileNewNarration carry on with
    // whatever the lists hold then.
    if (!reloaded)
        TS_PRINT_LOCATED(1, "Failed to parse narration library: %s", error.c_str());
}

// [SECTION] Queries

std::vector<std::string> NarrationLibrary::GetFileNames() const
{
    std::vector<std::string> names;
    // One name for each file, in the order of m_files, so a position here is also a position
    // there; "Intro.tsn" gives "Intro".
    names.reserve(m_files.size());
    for (const Path& file : m_files)
        names.push_back(file.stem().string());
    return names;
}

int32_t NarrationLibrary::GetIndexByPath(const Path& path) { return m_index[path]; }

Path NarrationLibrary::FileNamed(const std::string& fileName) const
{
    // Compares the last part of each path, whatever its folder: with "A/Intro.tsn" listed before
    // "B/Intro.tsn", "Intro.tsn" finds the one in A. Without a match the result is the empty path.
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

// Covers the files of all folders, so a "Lesson.tsn" in a subfolder also makes FreeNarrationPath
// go on to the next number. The comparison is exact, letter case included.
bool NarrationLibrary::HasCollision(const std::string& fileName) const
{
    return std::any_of(m_files.begin(), m_files.end(),
                       [&fileName](const Path& file) { return file.filename().string() == fileName; });
}

bool NarrationLibrary::UpdateIndex(int32_t newIndex, int32_t oldIndex, const Path& path)
{
    // An unchanged number counts as success before the path is checked, and nothing is saved.
    if (newIndex == oldIndex)
        return true;
    if (!m_index.IsUsable(path))
        return false;
    m_index.Move(path, newIndex, oldIndex);
    return SaveLibrary();
}

void NarrationLibrary::NarrationDeletedFromVR()
{
    if (m_narrationVRDeleteCallback)
        m_narrationVRDeleteCallback->PerformVoidCallback();
}

// [SECTION] New entries

// The first of N, N2, N3 ... that neither a file of the library nor a file of the folder is named.
Path NarrationLibrary::FreeNarrationPath(const std::string& stem) const
{
    for (uint64_t k = 1;; ++k)
    {
        // The number starts at 2: with "Intro.tsn" listed in the library and "Intro2.tsn" only on
        // disk, the third turn returns "Intro3.tsn".
        const std::string candidate = k == 1 ? stem : stem + std::to_string(k);
        const std::string fileName = candidate + ".tsn";
        // Tested on each turn, because the number and the extension are added after the stem was
        // reduced to a safe name. The throw also ends a loop that has no upper bound of its own.
        if (!ProjectIO::IsSafeName(fileName))
            throw std::runtime_error("Cannot use \"" + stem + "\" as a narration name");
        const Path path = Path(k_folderName) / fileName;
        boost::system::error_code error;
        // symlink_status does not follow a link, so a link whose target is gone still counts as
        // taken and is not written through.
        if (!HasCollision(fileName) && !fs::exists(fs::symlink_status(InRoot(path), error)))
            return path;
    }
}

Path NarrationLibrary::FileNewNarration(const Path& path)
{
    m_files.push_back(path);
    // Counted before the path gets its number, so the new entry starts behind the others: with a
    // count of 4 it gets 4, and UpdateIndex then asks for it to move to 0, the front.
    const size_t count = m_index.CountTop();
    m_index[path] = int32_t(count);
    UpdateIndex(0, int32_t(count), path);
    ReloadLibrary();
    // The reload refills m_files, so the path pushed above may be gone again. It is put back
    // before the callback announces it and the library is saved.
    if (!Contains(m_files, path))
        m_files.push_back(path);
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
    // The name is reduced first and numbered afterwards, so two names that reduce to the same stem
    // still get different files.
    const std::string stem = ProjectIO::ReduceToSafeName(name);
    if (stem.empty())
        throw std::runtime_error("Cannot use \"" + name + "\" as a narration name");
    const Path path = FreeNarrationPath(stem);
    const std::string chosen = path.stem().string();
    NarrationFileWriter().WriteFile(minBuildNumber, chosen, std::move(recording), narrationDurationSeconds,
                                    std::move(projectNames), std::move(supplementaryFilePaths), std::move(preview),
                                    std::move(audioTrack), std::move(seekIndex), std::move(seekThumbnails));
    FileNewNarration(path);
    // Set last, so an exception from the writer or the filing leaves the caller's name unchanged.
    // If "Intro" was taken, the caller reads "Intro2" here, the name the file really has.
    name = chosen;
    return path;
}

Path NarrationLibrary::CreateNarrationFile(NarrationFile narration, const std::string& name)
{
    const std::string stem = ProjectIO::ReduceToSafeName(name);
    if (stem.empty())
        throw std::runtime_error("Cannot use \"" + name + "\" as a narration name");
    // Here the name is const, so the caller learns of an added number only from the returned path.
    const Path path = FreeNarrationPath(stem);
    NarrationFileWriter().WriteFile(std::move(narration), path);
    return FileNewNarration(path);
}

bool NarrationLibrary::AddLearningModuleFile(const Path& path)
{
    if (!m_index.IsUsable(path))
    {
        Print(2, "Narration library: \"%s\" is no path below the narration folder", path.string().c_str());
        return false;
    }
    m_files.push_back(path);
    // The right side of an assignment is evaluated first (since C++17), so CountTop runs before
    // the subscript touches the index and does not count the new entry. The file itself is not
    // looked for on disk.
    m_index[path] = int32_t(m_index.CountTop());
    return SaveLibrary();
}

bool NarrationLibrary::ImportFile(const Path& source, const std::string& prefix)
{
    std::string text = std::string(k_folderName) + "/" + prefix + source.filename().string();
    // The prefix may name folders: "Week1\" before "Intro.tsn" becomes "Week1/Intro.tsn" below the
    // narration folder. The separators are unified before IsUsable judges the path, so that it
    // sees the same folders that are created below.
    std::replace(text.begin(), text.end(), '\\', '/');
    const Path path(text);
    if (!m_index.IsUsable(path))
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
    const size_t count = m_index.CountTop();
    // An error here is not examined by itself; a folder that could not be made shows up as a
    // failed copy.
    fs::create_directories(InRoot(path).parent_path(), error);
    if (!QV::FileSystem::Copy(source, QV::Location::WorkingDir, path, QV::Location::ProgramData))
    {
        Print(2, "Narration library: \"%s\" could not be copied", source.string().c_str());
        // The existence test above found nothing at this path, so this clears away what the failed
        // copy left and not an older file.
        fs::remove(InRoot(path), error);
        return false;
    }
    m_files.push_back(path);
    m_index[path] = int32_t(count);
    return SaveLibrary();
}

bool NarrationLibrary::CreateFolder(const Path& absoluteFolder)
{
    const Path path = FolderIndex::LibraryPathOf(absoluteFolder);
    if (!m_index.IsUsable(path))
    {
        Print(2, "Narration library: \"%s\" is no folder below the narration folder", absoluteFolder.string().c_str());
        return false;
    }
    // Asked before the folder is made, so that it does not count itself: with three entries in the
    // parent, numbered from 0, the new folder gets 3.
    const size_t count = FolderIndex::List(path.parent_path()).size();
    boost::system::error_code error;
    fs::create_directories(InRoot(path), error);
    // The result is tested on disk because create_directories also returns false for a folder that
    // already exists, which is accepted here.
    if (!fs::is_directory(InRoot(path), error))
    {
        Print(2, "Narration library: the folder %s could not be made", absoluteFolder.string().c_str());
        return false;
    }
    m_index[path] = int32_t(count);
    m_folders.push_back(path);
    return SaveLibrary();
}

bool NarrationLibrary::ExportNarration(const Path& path, const Path& destination) const
{
    if (!m_index.IsUsable(path))
        return false;
    return QV::FileSystem::Copy(path, QV::Location::ProgramData, destination, QV::Location::WorkingDir);
}

// [SECTION] Pictures and versions

Raster NarrationLibrary::GetThumbnailImage(const Path& path) const
{
    const QV::FileHandle file = QV::FileSystem::OpenFile(FolderIndex::OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return Raster();
    // A file that cannot be opened, one without a preview and a damaged one all give an empty
    // Raster; only the damaged one is logged. No std::exception from reading leaves this method.
    try
    {
        NarrationFile narration;
        QVSerialisation::ReadFromFile(file, narration);
        Raster raster;
        if (narration.preview.Valid() && narration.preview.GetSize() != 0)
        {
            // The handle's position after the narration was read is not relied on; the picture is
            // read from its first byte.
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

bool NarrationLibrary::SetThumbnailImage(const Path& path, Raster raster)
{
    NarrationFile narration;
    {
        // The block ends this handle's life before the same path is written below. An exception
        // from reading passes on to the caller here, unlike in GetThumbnailImage, and the file is
        // then still untouched.
        const QV::FileHandle file = QV::FileSystem::OpenFile(FolderIndex::OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
        if (!file.Valid() || !QV::FileSystem::IsFile(FolderIndex::OnDisk(path), QV::Location::WorkingDir))
            return false;
        QVSerialisation::ReadFromFile(file, narration);
    }
    QV::FileHandle preview(new MemoryFileAppenable(), {});
    {
        // The stream is destroyed at the end of its block, before the preview is rewound to be
        // read by the writer.
        QVSerialisation::Stream stream(preview, QVSerialisation::Stream::Direction::Writing);
        QVSerialisation::Write(stream, raster);
    }
    preview.Seek(0);
    narration.preview = preview;
    NarrationFileWriter::WriteFileWorkingDir(std::move(narration), FolderIndex::OnDisk(path));
    return true;
}

uint16_t NarrationLibrary::GetNarrationFormatVersion(const Path& path) const
{
    if (!QV::FileSystem::IsFile(FolderIndex::OnDisk(path), QV::Location::WorkingDir))
        return k_unknownFormatVersion;
    const QV::FileHandle file = QV::FileSystem::OpenFile(FolderIndex::OnDisk(path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
    // A file shorter than the full header counts as unknown, although the version needs only its
    // first two bytes.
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
    // Opens the files one after the other until an old one is found. The extension is compared
    // exactly, so ".tsa" files, and ".TSN" in capitals, are passed over.
    return std::any_of(m_files.begin(), m_files.end(), [this](const Path& file) {
        return file.extension() == ".tsn" && GetNarrationFormatVersion(file) < k_currentFormatVersion;
    });
}

// [SECTION] Changes

bool NarrationLibrary::ForgetEntry(const Path& path)
{
    FolderIndex::Map& map = m_index.GetMap();
    const auto found = map.find(path);
    if (found == map.end())
        return false;
    // Copied out because erasing the entry invalidates the iterator, while CloseGap still needs
    // the number.
    const int32_t removed = found->second;
    map.erase(found);
    m_index.CloseGap(path, removed);
    // The disk decides whether the path is a folder, and Collect reads the folder's contents from
    // there. An entry therefore has to be forgotten while its file or folder still exists; after
    // deletion a folder would be taken for a file and its contents would stay listed.
    if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
    {
        EraseFirst(m_folders, path);
        std::vector<Path> folders, files;
        FolderIndex::Collect(InRoot(path), folders, files, true);
        for (const Path& folder : folders)
        {
            EraseFirst(m_folders, folder);
            map.erase(folder);
        }
        for (const Path& file : files)
        {
            EraseFirst(m_files, file);
            map.erase(file);
        }
    }
    else
        EraseFirst(m_files, path);
    return true;
}

bool NarrationLibrary::RemoveFile(const Path& path)
{
    // The empty path, the root and "narration" itself would delete far more than one entry.
    if (!m_index.IsUsable(path))
    {
        Print(2, "Narration library: \"%s\" is not removed: no path below the narration folder",
              path.string().c_str());
        return false;
    }
    // Comes before the deletion because ForgetEntry looks at the disk. A path without an entry
    // ends here, with nothing deleted.
    if (!ForgetEntry(path))
        return false;
    QV::FileSystem::Delete(path, QV::Location::ProgramData);
    SaveLibrary();
    return true;
}

bool NarrationLibrary::RenameFile(const Path& oldPath, const Path& newPath)
{
    boost::system::error_code error;
    const Path oldOnDisk = InRoot(oldPath), newOnDisk = InRoot(newPath);
    const char* refusal = m_index.RenameRefusal(oldPath, newPath);
    if (refusal)
    {
        Print(2, "Narration library: \"%s\" is not renamed to \"%s\": %s", oldPath.string().c_str(),
              newPath.string().c_str(), refusal);
        return false;
    }
    // Asked, like the contents collected below, before the rename: afterwards nothing is left at
    // the old place to look at.
    const bool isFolder = fs::is_directory(oldOnDisk, error);
    std::vector<Path> folders, files;
    if (isFolder)
        FolderIndex::Collect(oldOnDisk, folders, files, true);
    fs::create_directories(newOnDisk.parent_path(), error);
    if (!QV::FileSystem::Rename(oldPath, newPath, QV::Location::ProgramData))
    {
        Print(2, "Narration library: \"%s\" could not be renamed", oldPath.string().c_str());
        return false;
    }
    // The re-keyed entries move to the end of their lists, in collection order.
    for (const Path& folder : folders)
        if (Contains(m_folders, folder))
        {
            EraseFirst(m_folders, folder);
            m_folders.push_back(Rebase(folder, oldPath, newPath));
        }
    // The contents were collected under their old paths and m_index still knows them by these.
    // Files on disk without an entry are skipped, so a rename does not add them to the library.
    for (const Path& file : files)
        if (m_index.Has(file))
        {
            EraseFirst(m_files, file);
            m_files.push_back(Rebase(file, oldPath, newPath));
        }
    std::vector<Path>& list = isFolder ? m_folders : m_files;
    EraseFirst(list, oldPath);
    list.push_back(newPath);
    // Has to follow the loop over the files, which asks the index for the old paths.
    m_index.Rekey(oldPath, newPath);
    return SaveLibrary();
}

bool NarrationLibrary::MoveFilePath(const Path& oldPath, const Path& newPath, int32_t newIndex)
{
    // When MoveAcross answers false, nothing is saved.
    return m_index.MoveAcross(oldPath, newPath, newIndex) && SaveLibrary();
}

bool NarrationLibrary::UpdateNarrationFile(NarrationFile narration, const std::string& name)
{
    // An unknown name gives the empty path, which the check below has to refuse before anything is
    // written.
    const Path path = FileNamed(name + ".tsn");
    if (!m_index.IsUsable(path))
    {
        Print(2, "Narration library: no narration \"%s\" to rewrite", name.c_str());
        return false;
    }
    // The new content replaces the file in one step, before the entry moves: a failed write changes nothing.
    NarrationFileWriter().WriteFile(std::move(narration), path);
    ForgetEntry(path);
    // Counted after ForgetEntry took the file off the list: of five files four remain, so the
    // rewritten one gets number 4 and stands last in m_files.
    const size_t count = m_files.size();
    m_files.push_back(path);
    m_index[path] = int32_t(count);
    return SaveLibrary();
}
