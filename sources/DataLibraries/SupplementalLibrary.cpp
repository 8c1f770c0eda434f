/*
 * Manages a folder of pictures, videos and other files below the ProgramData root, with a position
 * number per path in m_index and the paths sorted into m_folders and, by kind, m_files.
 * ReloadLibrary fills these from the library file. Changes are made in memory and then written by
 * SaveLibrary; most end with Refresh, which rebuilds m_activeFilesList in index order, so the
 * index has to be right before it runs. A slide show is a folder packed into a zip archive with a
 * document of its positions, which ImportSlideShow unpacks into a folder named after the archive.
 */
#include "DataLibraries/SupplementalLibrary.h"

#include <algorithm>
#include <cstdio>

#include <boost/filesystem.hpp>
#include <json/json.h>

#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/AtomicFile.h"
#include "Import/Readers/PNG/PNGReader.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"

namespace
{
namespace fs = boost::filesystem;
using Path = fs::path;
using Format = SupplementalLibrary::SupplementalFileFormat;

// A path relative to a folder of the library: empty, or plain names only.
// The path of `libraryPath` below `folder`, with "/" between components.
std::string RelativeText(const Path& libraryPath, const Path& folder)
{
    return Rebase(libraryPath, folder, Path()).generic_string();
}
} // namespace

// [SECTION] The library file and queries

Format SupplementalLibrary::GetFileFormat(const Path& path)
{
    // The format is read from the name alone, without a look at the disk: "talk" counts as a
    // folder, "talk.PNG" as a PNG. The two dot names are answered before their extension is asked
    // for.
    const Path name = path.filename();
    if (name == "." || name == "..")
        return FOLDER;
    const std::string extension = UpperExtension(path);
    if (extension.empty())
        return FOLDER;
    if (extension == ".PNG")
        return PNG;
    if (extension == ".TSC")
        return TSC;
    if (extension == ".MP4")
        return MP4;
    return Unknown;
}

// A folder by its name, or (a dotted folder name keeps its dot) by the disk.
bool SupplementalLibrary::IsFolderEntry(const Path& path) const
{
    // A folder called "talk v1.2" has the extension ".2" and so the format Unknown; the disk then
    // decides. IsUsable stands before the disk test so that a path it refuses is not looked up.
    return GetFileFormat(path) == FOLDER ||
           (m_index.IsUsable(path) && QV::FileSystem::IsDirectory(path, QV::Location::ProgramData));
}

void SupplementalLibrary::File(const Path& path)
{
    if (IsFolderEntry(path))
        m_folders.push_back(path);
    else
        m_files[GetFileFormat(path)].push_back(path);
}

void SupplementalLibrary::EnsureLibraryFile()
{
    const bool made = m_index.CreateFromDisk([this] { m_files.clear(); },
                                             [this](const Path& path, bool isFolder)
                                             {
                                                 if (isFolder)
                                                     m_folders.push_back(path);
                                                 else
                                                     m_files[GetFileFormat(path)].push_back(path);
                                             });
    if (made)
        SaveLibrary();
}

void SupplementalLibrary::ReloadLibrary()
{
    EnsureLibraryFile();
    std::string error;
    // The lists are emptied by a callback, at the moment Reload chooses, and refilled path by path
    // through File, which does not look for duplicates.
    const bool reloaded = m_index.Reload(
        error,
        [this]
        {
            m_folders.clear();
            m_files.clear();
        },
        [this](const Path& path) { File(path); });
    if (!reloaded)
    {
        TS_PRINT_LOCATED(1, "Failed to parse supplemental library: %s", error.c_str());
        return;
    }
    SetActiveFilesList(Path(ConfigManager::GetStringVariable(k_activeDirectoryVariable)));
}

std::string SupplementalLibrary::GetPath(const std::string& fileName)
{
    const Path name(fileName);
    for (const Path& file : m_files[GetFileFormat(name)])
        if (file.filename() == name)
            return file.generic_string();
    return std::string();
}

bool SupplementalLibrary::HasFile(const std::string& fileName)
{
    const Path name(fileName);
    const std::vector<Path>& files = m_files[GetFileFormat(name)];
    return std::any_of(files.begin(), files.end(), [&name](const Path& file) { return file.stem() == name.stem(); });
}

// [SECTION] The active directory

void SupplementalLibrary::SetActiveFilesList(const Path& directory)
{
    Path active = directory;
    if (!IsPlainRelative(active))
    {
        Print(1, "Supplemental library: \"%s\" is no folder of the library; the whole library is shown",
              directory.string().c_str());
        active.clear();
    }
    m_activeFilesList.clear();
    m_activePath = active;
    FillActiveFiles(active.empty() ? Path(k_folderName) : Path(k_folderName) / active, 0);
    // The folder in use is stored, not the one asked for: after a refused name the configuration
    // holds the empty path, and the next ReloadLibrary starts from the whole library.
    ConfigManager::SetStringVariable(k_activeDirectoryVariable, active.generic_string());
    m_isActiveDirectoryDirty = true;
}

void SupplementalLibrary::FillActiveFiles(const Path& libraryFolder, int depth)
{
    // The starting folder has depth 0. Folders nested deeper than the limit are left out of the
    // active list, which also bounds the recursion.
    if (depth > FolderIndex::k_maxFolderDepth)
        return;
    // A later name of an equal index takes the earlier one's place.
    std::map<int32_t, Path> ordered;
    for (const std::string& name : FolderIndex::List(libraryFolder))
    {
        const Path path = libraryFolder / name;
        ordered[m_index[path]] = path;
    }
    // The map hands out the entries by rising index, and a folder's files go in at the folder's
    // place: a.png (0), folder b (1) with x.png, and c.png (2) give a.png, b/x.png, c.png.
    for (const auto& [index, path] : ordered)
    {
        if (IsFolderEntry(path))
            FillActiveFiles(path, depth + 1);
        else
            m_activeFilesList.push_back(path);
    }
}

// The argument refers to m_activePath, which SetActiveFilesList assigns; it works on a copy taken
// first. The call also stores the configuration variable again and sets the dirty flag.
void SupplementalLibrary::Refresh() { SetActiveFilesList(m_activePath); }

// [SECTION] Slide shows

bool SupplementalLibrary::ExportSlideShow(const Path& folder, const Path& destination)
{
    if (!m_index.IsUsable(folder))
    {
        Print(2, "Supplemental library: \"%s\" is no path below the supplemental folder", folder.string().c_str());
        return false;
    }
    // A single file is copied to the destination as it is, without an archive or the slide show
    // extension.
    if (!QV::FileSystem::IsDirectory(folder, QV::Location::ProgramData))
        return QV::FileSystem::Copy(folder, QV::Location::ProgramData, destination, QV::Location::WorkingDir);

    std::vector<Path> folders, files;
    FolderIndex::Collect(FolderIndex::InRoot(folder), folders, files, false);
    Json::Value indices(Json::arrayValue);
    // Paths are written relative to the exported folder, so the archive can be unpacked under
    // another folder name and ImportSlideShow can put its own folder in front of them.
    for (const std::vector<Path>* list : {&files, &folders})
        for (const Path& entry : *list)
        {
            Json::Value element(Json::objectValue);
            element["index"] = m_index[entry];
            element["path"] = RelativeText(entry, folder);
            indices.append(element);
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const std::string indicesText = Json::StyledWriter().write(indices);
#pragma GCC diagnostic pop

    // The archive is written beside its name and renamed into place once whole: a failed or killed export
    // leaves no archive that looks complete, and never the half of one over an earlier export.
    const std::string archive = destination.string() + k_slideShowExtension;
    const std::string partial = archive + ".partial";
    bool written = false;
    {
        QV::FileHandle file = QV::FileSystem::OpenFile(Path(partial), QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
        if (!file.Valid())
        {
            Print(2, "Can not create zip file! (%s)", archive.c_str());
            return false;
        }
        QV::ZipWriter writer(file, "");
        written = true;
        // A trailing "/" marks a zip entry as a folder. The folders have entries of their own so
        // that empty ones are kept too.
        for (const Path& entry : folders)
            written = written && writer.AddDirectory((RelativeText(entry, folder) + "/").c_str());
        for (const Path& entry : files)
        {
            const QV::FileHandle source = QV::FileSystem::OpenFile(entry, QV::IFile::FILE_READ, QV::Location::ProgramData);
            if (!written || !source.Valid())
            {
                Print(2, "Can not create zip file!. (%s)", entry.string().c_str());
                written = false;
                break;
            }
            written = writer.AddFile(RelativeText(entry, folder), source, 0);
        }
        QV::FileHandle document(new MemoryFileAppenable(), {});
        document.Write(indicesText.data(), indicesText.size());
        document.Seek(0);
        // Close belongs to the success test because a zip archive is unreadable without the
        // directory written at its end.
        written = written && writer.AddFile(std::string(k_indicesEntry), document, 0) && writer.Close();
        file.Close();
    }
    boost::system::error_code error;
    if (written)
        fs::rename(partial, archive, error);
    if (!written || error)
    {
        fs::remove(partial, error);
        Print(2, "Supplemental library: the slide show %s could not be written", archive.c_str());
        return false;
    }
    return true;
}

std::vector<Path> SupplementalLibrary::ImportSlideShow(const Path& archive)
{
    // The archive's stem names the new folder: "shows/talk.zip" unpacks into "talk" below the
    // library folder. A stem that gives no usable path is refused before the archive is opened.
    const Path folder = Path(k_folderName) / archive.stem();
    if (!m_index.IsUsable(folder))
    {
        Print(2, "Supplemental library: \"%s\" names no folder of the library", archive.string().c_str());
        return {};
    }
    const QV::FileHandle file = QV::FileSystem::OpenFile(archive, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return {};
    std::string indicesText;
    {
        QV::ZipReader reader(file, "");
        if (!reader.IsValid())
        {
            Print(2, "Supplemental library: %s is no slide show archive", archive.string().c_str());
            return {};
        }
        const QV::FileHandle indices = reader.OpenFile(k_indicesEntry);
        // The size is checked before the buffer is made, so an oversized document allocates
        // nothing. A missing, oversized or unreadable one leaves the text empty and the import
        // goes on.
        if (indices.Valid() && indices.GetSize() <= FolderIndex::k_maxFileBytes)
        {
            indicesText.resize(indices.GetSize());
            indices.Seek(0);
            if (!indicesText.empty() && !indices.Read(indicesText.data(), indicesText.size()))
                indicesText.clear();
        }
        // Unpacking comes before the first change to the index and the lists, so a failed archive
        // returns with both as they were.
        const QV::ZipExtractResult extracted = reader.UnzipChecked(FolderIndex::InRoot(folder));
        if (extracted.status != QV::ZipExtractResult::Status::Done)
        {
            Print(2, "Supplemental library: %s was not imported: %s", archive.string().c_str(),
                  extracted.message.c_str());
            return {};
        }
    }
    // The index document is no slide.
    boost::system::error_code error;
    fs::remove(FolderIndex::InRoot(folder / k_indicesEntry), error);

    std::vector<Path> result{folder};
    FolderIndex::Entries entries;
    std::string parseError;
    if (!FolderIndex::Parse(indicesText, entries, parseError))
        Print(1, "Supplemental library: the indices of %s do not read (%s); its entries keep no order",
              archive.string().c_str(), parseError.c_str());
    for (const auto& [relative, index] : entries)
    {
        const Path path = folder / relative;
        // Paths of an archive from elsewhere: only plain paths inside the new folder are taken.
        if (relative.empty() || !IsPlainRelative(relative) || !m_index.IsUsable(path) || relative == k_indicesEntry)
            continue;
        m_index[path] = index;
        // File may ask the disk whether a dotted name is a folder, which works here because the
        // archive is already unpacked.
        File(path);
        result.push_back(path);
    }
    m_folders.push_back(folder);
    // The folder is on disk by now and part of the count, hence the minus one: a count of 5 puts
    // it at position 4, behind the others.
    m_index[folder] = int32_t(m_index.CountTop()) - 1;
    SaveLibrary();
    return result;
}

// [SECTION] Changes

glm::ivec2 SupplementalLibrary::FittedPictureSize(int width, int height)
{
    if (width <= k_maxPictureSide && height <= k_maxPictureSide)
        return {width, height};
    // One factor for both sides keeps the proportions. If the limit were 1000, 4000 x 2000 would
    // get the factor 0.25 and become 1000 x 500, and the short side of 4000 x 2 would come to 0.5,
    // cut to 0 and raised to 1.
    const float factor = float(k_maxPictureSide) / float(std::max(width, height));
    const float scaledWidth = float(width) * factor;
    const float scaledHeight = float(height) * factor;
    // A thin picture keeps one pixel rather than none.
    return {std::max(1, int(scaledWidth)), std::max(1, int(scaledHeight))};
}

bool SupplementalLibrary::WritePicture(const Path& source, const Path& target)
{
    PNGReader reader;
    if (!reader.OpenFiles({source.string()}))
        return false;
    const glm::ivec3 size = reader.GetSize();
    Raster picture = reader.ReadBlock(glm::ivec3(0), size, 0);
    if (!picture.Valid())
        return false;
    // The reader gives the top row first; rasters keep the bottom row first.
    picture = picture.MirrorY();
    const glm::ivec2 fitted = FittedPictureSize(size.x, size.y);
    if (fitted != glm::ivec2(size.x, size.y))
        picture = picture.Resize(glm::ivec3(fitted, size.z), true);
    // The PNG is encoded in memory first, so a failed encoding, seen as an empty buffer, leaves
    // the target untouched.
    const std::vector<uint8_t> bytes = Raster2PNG(picture);
    return !bytes.empty() &&
           WriteFileAtomically(FolderIndex::InRoot(target), reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool SupplementalLibrary::AddFile(const Path& source, const std::string& prefix)
{
    // The prefix is joined to the name without a separator: "talk/" and "a.png" give "talk/a.png",
    // while "talk" would give "talka.png". Backslashes become "/" before the path is checked, so
    // that IsUsable sees the same components on each platform.
    std::string text = std::string(k_folderName) + "/" + prefix + source.filename().string();
    std::replace(text.begin(), text.end(), '\\', '/');
    const Path path(text);
    boost::system::error_code error;
    // symlink_status looks at a link itself, so a link whose target is gone also counts as taken.
    // This test is also what allows the removal after a failed copy: the path held nothing before.
    const char* refusal = nullptr;
    if (!m_index.IsUsable(path))
        refusal = "it would lie outside the supplemental folder";
    else if (fs::exists(fs::symlink_status(FolderIndex::InRoot(path), error)))
        refusal = "the library has a file of that path";
    if (refusal)
    {
        Print(2, "Supplemental library: \"%s\" is not added: %s", source.string().c_str(), refusal);
        return false;
    }
    const Format kind = GetFileFormat(path);
    // Counted before the copy, so the count is itself the next free position; AddPath, whose file
    // is already there, subtracts one.
    const size_t count = m_index.CountTop();
    fs::create_directories(FolderIndex::InRoot(path).parent_path(), error);
    const bool copied = kind == PNG
                            ? WritePicture(source, path)
                            : QV::FileSystem::Copy(source, QV::Location::WorkingDir, path, QV::Location::ProgramData);
    if (!copied)
    {
        Print(2, "Supplemental library: \"%s\" could not be added", source.string().c_str());
        fs::remove(FolderIndex::InRoot(path), error);
        return false;
    }
    m_files[kind].push_back(path);
    m_index[path] = int32_t(count);
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}

bool SupplementalLibrary::AddFolder(const Path& absoluteFolder)
{
    const Path path = FolderIndex::LibraryPathOf(absoluteFolder);
    if (!m_index.IsUsable(path))
    {
        Print(2, "Supplemental library: \"%s\" is no folder below the supplemental folder",
              absoluteFolder.string().c_str());
        return false;
    }
    // Taken before the folder is made: three entries beside it give it position 3.
    const size_t count = FolderIndex::List(path.parent_path()).size();
    boost::system::error_code error;
    fs::create_directories(FolderIndex::InRoot(path), error);
    if (!fs::is_directory(FolderIndex::InRoot(path), error))
        return false;
    m_index[path] = int32_t(count);
    m_folders.push_back(path);
    return SaveLibrary();
}

bool SupplementalLibrary::AddPath(const Path& path)
{
    if (!m_index.IsUsable(path) || !QV::FileSystem::IsFile(path, QV::Location::ProgramData))
        return false;
    m_files[GetFileFormat(path)].push_back(path);
    m_index[path] = int32_t(m_index.CountTop()) - 1;
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}

bool SupplementalLibrary::RemoveFile(const Path& path)
{
    FolderIndex::Map& map = m_index.GetMap();
    const auto found = map.find(path);
    if (!m_index.IsUsable(path) || found == map.end())
        return false;
    // Copied out first, because erase invalidates the iterator and CloseGap still needs the
    // number.
    const int32_t removed = found->second;
    map.erase(found);
    m_index.CloseGap(path, removed);
    // Has to run before Delete: whether the path is a folder, and what it contains, can be read
    // only while it is on disk.
    if (QV::FileSystem::IsDirectory(path, QV::Location::ProgramData))
    {
        EraseFirst(m_folders, path);
        std::vector<Path> folders, files;
        FolderIndex::Collect(FolderIndex::InRoot(path), folders, files, false);
        // Entries inside the folder are dropped without closing gaps, since their neighbours go as
        // well.
        for (const Path& folder : folders)
        {
            EraseFirst(m_folders, folder);
            map.erase(folder);
        }
        for (const Path& file : files)
        {
            EraseFirst(m_files[GetFileFormat(file)], file);
            map.erase(file);
        }
    }
    else
    {
        EraseFirst(m_files[GetFileFormat(path)], path);
        EraseFirst(m_activeFilesList, path);
    }
    QV::FileSystem::Delete(path, QV::Location::ProgramData);
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}

bool SupplementalLibrary::RenameFile(const Path& oldPath, const Path& newPath)
{
    boost::system::error_code error;
    const Path oldOnDisk = FolderIndex::InRoot(oldPath), newOnDisk = FolderIndex::InRoot(newPath);
    const char* refusal = m_index.RenameRefusal(oldPath, newPath);
    if (refusal)
    {
        Print(2, "Supplemental library: \"%s\" is not renamed to \"%s\": %s", oldPath.string().c_str(),
              newPath.string().c_str(), refusal);
        return false;
    }
    const bool isFolder = fs::is_directory(oldOnDisk, error);
    // The contents are listed before the rename, since the old folder is gone afterwards and the
    // lists are searched by the old paths.
    std::vector<Path> folders, files;
    if (isFolder)
        FolderIndex::Collect(oldOnDisk, folders, files, false);
    fs::create_directories(newOnDisk.parent_path(), error);
    // The disk is changed before the lists and the index, so a failed rename leaves both as they
    // were.
    if (!QV::FileSystem::Rename(oldPath, newPath, QV::Location::ProgramData))
    {
        Print(2, "Supplemental library: \"%s\" could not be renamed", oldPath.string().c_str());
        return false;
    }
    if (isFolder)
    {
        for (const Path& folder : folders)
            if (Contains(m_folders, folder))
            {
                EraseFirst(m_folders, folder);
                m_folders.push_back(Rebase(folder, oldPath, newPath));
            }
        for (const Path& file : files)
        {
            // File names do not change when their folder is renamed, so the list picked by the old
            // path is right for the new one: "old/x.MP4" becomes "new/x.MP4" in the same list.
            std::vector<Path>& list = m_files[GetFileFormat(file)];
            EraseFirst(list, file);
            list.push_back(Rebase(file, oldPath, newPath));
        }
        EraseFirst(m_folders, oldPath);
        m_folders.push_back(newPath);
    }
    else
    {
        // Filed under the old kind until the next reload, as the list it was in.
        std::vector<Path>& list = m_files[GetFileFormat(oldPath)];
        EraseFirst(list, oldPath);
        list.push_back(newPath);
    }
    // Has to come before Refresh, which looks the positions up under the new paths.
    m_index.Rekey(oldPath, newPath);
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}

bool SupplementalLibrary::MoveFilePath(const Path& oldPath, const Path& newPath, int32_t newIndex)
{
    if (!m_index.MoveAcross(oldPath, newPath, newIndex))
        return false;
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}

bool SupplementalLibrary::UpdateIndex(int32_t newIndex, int32_t oldIndex, const Path& path)
{
    // An unchanged position succeeds without a check of the path or a write. Both numbers are
    // int32_t with the new one first, so swapped arguments compile.
    if (newIndex == oldIndex)
        return true;
    if (!m_index.IsUsable(path))
        return false;
    m_index.Move(path, newIndex, oldIndex);
    const bool saved = SaveLibrary();
    Refresh();
    return saved;
}
