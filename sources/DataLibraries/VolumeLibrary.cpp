/*
 * Keeps the volume library as maps in memory and one JSON file on disk, and carries projects in
 * and out of it as archives. An edit of entries or folders takes the mutex, then the file lock,
 * takes in what another process wrote (RefreshIfChangedLocked), alters the maps and writes the
 * whole file. Methods ending in Locked expect the mutex to be held. ParseFileLocked and SaveLocked
 * are the two ends of the file format, and m_stamp records which state of the file the maps belong
 * to. Exports and imports check on the calling thread, then queue a task whose progress and result
 * return as TaskManager completions.
 */
#include "DataLibraries/VolumeLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>

#include <boost/filesystem.hpp>
#include <json/value.h>
#include <json/writer.h>
#include <utf8.h>

#include "Framework/FileSystem/AtomicFile.h"
#include "Framework/CSharpCallback.h"
#include "Platform/DiskSpace.h"
#include "ProjectFileIO/JsonText.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Framework/QVJson.h"
#include "Framework/QVZipReader.h"
#include "Framework/QVZipWriter.h"
#include "Framework/TaskManager/TaskManager.h"

namespace fs = boost::filesystem;
using Entry = VolumeLibrary::LibraryEntry;

namespace
{
constexpr QV::Location::Type k_root = QV::Location::ProgramData;

fs::path InRoot(const std::string& name)
{
    return QV::FileSystem::GetAbsolutePath(name, k_root);
}

// Guards the hooks below, which are one set for the whole process, not one per library object.
std::mutex s_progressMutex;
VolumeLibrary::ProgressBarHooks s_progressHooks;

// Hands out a copy, so that a hook runs without the mutex held; a hook that set new hooks would
// otherwise wait for itself.
VolumeLibrary::ProgressBarHooks ProgressHooks()
{
    std::lock_guard<std::mutex> lock(s_progressMutex);
    return s_progressHooks;
}

// ---- Reading members: a member of the wrong JSON type reads as absent, with a warning ----------------------

void WrongType(const std::string& entry, const char* key)
{
    TS_PRINT_LOCATED(1, "Volume library: member \"%s\" of \"%s\" has the wrong type and is ignored", key,
                     entry.c_str());
}

// A text of the file as the library holds it: bytes that are no UTF-8 become U+FFFD. The writer spells every
// text as UTF-8 code points (and would misread such bytes as code points of its own choosing, or as halves of
// surrogate pairs that no reader takes back), so only valid texts read back as they were saved.
std::string ValidText(const std::string& text)
{
    if (utf8::is_valid(text.begin(), text.end()))
        return text;
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    return valid;
}

// Null counts as an empty text, and numbers and booleans are taken in their written form, so 12
// reads as "12". Only an array or an object is refused, and `out` then keeps its value.
bool TextOf(const Json::Value& value, std::string& out)
{
    if (value.isNull())
    {
        out.clear();
        return true;
    }
    if (value.isString() || value.isNumeric() || value.isBool())
    {
        out = ValidText(value.asString());
        return true;
    }
    return false;
}

// Returns null for an absent member, which keeps absent apart from a member that is present and
// null, and adds nothing to the object as a non-const operator[] would. `object` must be an object
// or null, so callers test entries with isObject first.
const Json::Value* Find(const Json::Value& object, const char* key)
{
    return object.find(key, key + std::strlen(key));
}

std::string ReadText(const Json::Value& object, const char* key, const std::string& where,
                     const std::string& fallback = std::string())
{
    // The fallback stands for an absent member or one of the wrong type. A member that is null is
    // present and gives the empty text, whatever the fallback.
    const Json::Value* member = Find(object, key);
    if (!member)
        return fallback;
    std::string out;
    if (TextOf(*member, out))
        return out;
    WrongType(where, key);
    return fallback;
}

bool ReadInt(const Json::Value& object, const char* key, const std::string& where, int32_t& out)
{
    const Json::Value* member = Find(object, key);
    if (!member)
        return false;
    const Json::Value& v = *member;
    // The range is tested before asInt, which throws for a number that does not fit. Null reads as
    // 0, true as 1 and 2.9 as 2; 3000000000 exceeds an int32, so it is reported and `out` keeps
    // the value the caller gave it.
    if (v.isNull() || v.isBool() || v.isInt() || (v.isNumeric() && v.isConvertibleTo(Json::intValue)))
    {
        out = v.asInt();
        return true;
    }
    WrongType(where, key);
    return false;
}

bool ReadBool(const Json::Value& object, const char* key, const std::string& where, bool fallback)
{
    const Json::Value* member = Find(object, key);
    if (!member)
        return fallback;
    const Json::Value& v = *member;
    // Null reads as false even where the fallback is true: an entry without "local" is local, one
    // with "local" : null is not.
    if (v.isNull() || v.isBool() || v.isNumeric())
        return v.asBool();
    WrongType(where, key);
    return fallback;
}

// Turns a display path with the old root folder into one relative to the root:
// "Library\Brain\Left" loses 7 characters, then the leading backslash, and becomes "Brain\Left";
// "Library" alone becomes the empty path.
std::string StripLegacyPrefix(std::string path)
{
    if (path.rfind("Library", 0) == 0)
        path.erase(0, 7);
    if (!path.empty() && path[0] == '\\')
        path.erase(0, 1);
    return path;
}

// The separator is part of the test, so that "Brain\Left" lies in "Brain" but "Brain2" does not. A
// folder lies in itself.
bool LiesIn(const std::string& s, const std::string& folder)
{
    return s == folder || s.rfind(folder + "\\", 0) == 0;
}

// Replaces the first occurrence wherever it stands, so callers make sure beforehand that `s`
// begins with `from`. With "A" to "B", "A\A\x" becomes "B\A\x": the deeper folder of the same name
// stays.
void ReplaceFirst(std::string& s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
}

// The effective user must own the file. stat follows links, so the owner and mode are those of the
// file a link leads to, and a path that cannot be examined counts as not owned.
bool OwnedByUser(const fs::path& path, bool refuseGroupOrWorldWritable)
{
    struct stat st{};
    if (::stat(path.string().c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    return !refuseGroupOrWorldWritable || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Sixteen characters of fixed width, so names ending in it sort by time. It resolves whole
// seconds: two calls within one second give the same text.
std::string UtcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Stand in the tree for the "Projects" and "Hashes" objects, whose texts StyledProjects and StyledHashes make.
constexpr const char* k_projectsPlaceholder = "\x01projects\x01";
constexpr const char* k_hashesPlaceholder = "\x01hashes\x01";

// A text in quotes, as the styled writer quotes it. The quoting function stops at a NUL byte: a text holding one
// is quoted whole by the compact writer, which quotes the same way.
std::string Quoted(const std::string& text)
{
    if (text.find('\0') == std::string::npos)
        return Json::valueToQuotedString(text.c_str());
    return ProjectIO::CompactJson(Json::Value(text));
}

// The member names of both objects are written here because the styled writer quotes a member name only up
// to its first NUL byte: two names that differ after one would be written as one name and read back as one
// member. Everything else is laid out as the writer lays it out.

// The "Projects" object as Json::StyledWriter lays it out at the first level of the document: members in byte
// order of their keys, each on its own line, indented by three spaces per level.
std::string StyledProjects(const std::map<std::string, Entry>& entries,
                           const std::map<std::string, std::string>& citations)
{
    std::string out = "{";
    bool firstEntry = true;
    for (const auto& [name, e] : entries)
    {
        if (!firstEntry)
            out += ',';
        firstEntry = false;
        out += "\n      ";
        out += Quoted(name);
        out += " : {";
        // Whichever member is written first opens without a comma, and `member` switches the
        // separator after it. The citation is optional, so the first member is not the same for
        // every entry.
        const char* separator = "\n         \"";
        auto member = [&](const char* key, const std::string& value)
        {
            out += separator;
            separator = ",\n         \"";
            out += key;
            out += "\" : ";
            out += value;
        };
        // The citation comes first because the members follow the byte order of their keys, as the
        // styled writer would put them ("ci" before "cr"). A new member has to go in at its sorted
        // place, or the layout no longer matches the writer's.
        if (const auto citation = citations.find(name); citation != citations.end())
            member("citation", Quoted(citation->second));
        member("creationDate", Quoted(e.creationDate));
        member("dataType", Quoted(e.dataType));
        member("displayPath", Quoted(e.displayPath));
        member("grade", Json::valueToString(Json::Int(e.grade)));
        member("local", e.local ? "true" : "false");
        member("mandatory", e.mandatory ? "true" : "false");
        member("name", Quoted(e.name));
        member("notes", Quoted(e.notes));
        member("path", Quoted(e.path));
        // Stored as the number of the enumerator and cast back when read, so the values of
        // SignedState are part of the file format.
        member("signed", Json::valueToString(Json::Int(e.isSigned)));
        member("thumbnail", Quoted(e.thumbnail));
        member("type", Quoted(Entry::GetTypeString(e.type)));
        member("voxelSize", Quoted(e.voxelSize));
        out += "\n      }";
    }
    out += "\n   }";
    return out;
}

// The "Hashes" object (not empty) in the same layout.
std::string StyledHashes(const std::map<std::string, std::string>& hashes)
{
    // The map must hold something: the writer puts an empty object as "{}", while this would
    // spread the braces over two lines. SaveLocked leaves the member out in that case.
    std::string out = "{";
    for (const auto& [hash, name] : hashes)
    {
        // Only the opening brace has been written while the size is 1, so the first member gets no
        // comma.
        if (out.size() > 1)
            out += ',';
        out += "\n      " + Quoted(hash) + " : " + Quoted(name);
    }
    out += "\n   }";
    return out;
}

// Puts `text` where the writer wrote the placeholder of the first-level member `key`.
bool ReplacePlaceholder(std::string& document, const char* key, const char* placeholder, const std::string& text)
{
    // The search is for the placeholder as the writer quoted it, with its control bytes escaped,
    // so the raw constant would not be found.
    const std::string quoted = Json::valueToQuotedString(placeholder);
    // The line break and exactly three spaces tie the match to the first level, since deeper
    // members are indented further. A text inside an entry cannot look like it, because a line
    // break within a quoted text is written as an escape.
    const std::string marker = std::string("\n   \"") + key + "\" : " + quoted;
    const size_t at = document.find(marker);
    if (at == std::string::npos)
        return false;
    // Only the value is replaced; the key in front of it stays. For "Hashes" the value starts 15
    // characters after `at`: the line break, 3 spaces, 8 for the quoted key and 3 for " : ".
    document.replace(at + marker.size() - quoted.size(), quoted.size(), text);
    return true;
}
} // namespace

std::string VolumeLibrary::LibraryEntry::GetTypeString(Type type)
{
    // There is no default case, so a compiler that checks switches can point at an enumerator
    // added later. Any other value gives "", which ParseFileLocked reads back as DENSE, as it does
    // everything but "sparse".
    switch (type)
    {
    case DENSE: return "dense";
    case SPARSE: return "sparse";
    }
    return std::string();
}

void VolumeLibrary::SetProgressBarHooks(ProgressBarHooks hooks)
{
    std::lock_guard<std::mutex> lock(s_progressMutex);
    s_progressHooks = std::move(hooks);
}

VolumeLibrary::VolumeLibrary() = default;
VolumeLibrary::~VolumeLibrary() = default;

// ---- The file ------------------------------------------------------------------------------------------------

void VolumeLibrary::InitLibraryLocked()
{
    // Settles which file the library starts from: the current name if it exists, else a copy of
    // the older one, else a copy of the oldest, else a new empty library. The copies are made
    // under the current name, so the next call stops at the first test.
    m_upgradedFromOldest = false;
    if (QV::FileSystem::IsFile(k_fileName, k_root))
        return;
    if (QV::FileSystem::IsFile(k_olderFileName, k_root))
    {
        QV::FileSystem::Copy(k_olderFileName, k_root, InRoot(k_fileName), QV::Location::WorkingDir);
        return;
    }
    if (QV::FileSystem::IsFile(k_oldestFileName, k_root))
    {
        QV::FileSystem::Copy(k_oldestFileName, k_root, InRoot(k_fileName), QV::Location::WorkingDir);
        // The oldest format is a bare object of entries without a "Projects" member around it. The
        // flag tells ParseFileLocked to wrap it and to strip the old root folder from its paths.
        m_upgradedFromOldest = true;
        return;
    }
    QV::FileHandle file = QV::FileSystem::OpenFile(std::string(k_fileName), QV::IFile::FILE_WRITE, k_root);
    if (file.Valid())
    {
        // The parser insists on an object at the top level, and an object without members reads as
        // a library with nothing in it.
        file.Write("{}", 2);
        file.Close();
        QV::FileSystem::GrantAllUsersFilePermission(InRoot(k_fileName));
    }
}

VolumeLibrary::FileStamp VolumeLibrary::StampOfFile() const
{
    // A file that cannot be examined gives the stamp as constructed, which callers recognise by
    // `known`. Size, time to the nanosecond and inode are taken together, so that a rewrite of
    // equal length within the same second still shows.
    FileStamp stamp;
    struct stat st{};
    if (::stat(InRoot(k_fileName).string().c_str(), &st) != 0)
        return stamp;
    stamp.known = true;
    stamp.size = static_cast<uintmax_t>(st.st_size);
    stamp.modified = st.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = st.st_mtim.tv_nsec;
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

void VolumeLibrary::RefreshIfChangedLocked()
{
    // Runs once the file lock is held and before the maps are altered, so that the edit lands on
    // top of what another process saved. An equal stamp means the maps already stand for this
    // file, and the parse is spared.
    const FileStamp now = StampOfFile();
    if (now == m_stamp)
        return;
    // A file that went away, or that another writer left unreadable, holds nothing to merge: what this object
    // holds stays, and the save that follows writes it (the unreadable file was set aside by the parse).
    if (!now.known)
        return;
    // The parse starts from empty maps, so what this object holds is moved aside, not copied.
    auto entries = std::move(m_entries);
    auto hashes = std::move(m_hashes);
    auto folders = std::move(m_folders);
    auto synced = std::move(m_syncedFolders);
    auto citations = std::move(m_citations);
    // A failed parse leaves all five maps empty, so they are put back below. Any map that
    // ParseFileLocked comes to clear has to be moved aside and restored here as well.
    if (ParseFileLocked())
        return;
    m_entries = std::move(entries);
    m_hashes = std::move(hashes);
    m_folders = std::move(folders);
    m_syncedFolders = std::move(synced);
    m_citations = std::move(citations);
}

bool VolumeLibrary::ParseFileLocked(std::string* textOut)
{
    // Fills the maps from the file and returns whether it could be read. On false the maps are
    // empty, and it is for the caller to restore them or to leave the file unwritten; `textOut`
    // receives the text in both cases.
    const fs::path filePath = InRoot(k_fileName);
    QV::FileHandle file = QV::FileSystem::OpenFile(std::string(k_fileName), QV::IFile::FILE_READ, k_root);
    const std::string text = file.Valid() ? file.ReadAll() : std::string();
    file.Close();
    // Recorded before the text is judged, so an unreadable file is known as well and
    // RefreshIfChangedLocked does not parse it again until it changes.
    m_stamp = StampOfFile();

    Json::Value root;
    std::string errors;
    const bool parsed = QV::ParseJson(text, root, &errors, filePath.string());
    if (textOut)
        *textOut = text;

    m_entries.clear();
    m_hashes.clear();
    m_folders.clear();
    m_syncedFolders.clear();
    m_citations.clear();

    if (!parsed || !root.isObject())
    {
        if (parsed)
            errors = filePath.string() + ": the top level is not an object";
        TS_PRINT_LOCATED(1, "Failed to parse volume library: %s", errors.c_str());
        // Kept aside, since the next change of the library replaces the file.
        const fs::path aside = filePath.string() + ".damaged-" + UtcStamp();
        // A second failure within the same second arrives at the same name, and the copy already
        // made is kept.
        if (!fs::exists(aside))
            QV::FileSystem::Copy(filePath, QV::Location::WorkingDir, aside, QV::Location::WorkingDir);
        return false;
    }

    // A missing version, or one that is an array or object, counts as "1.0".
    std::string version = "1.0";
    if (root.isMember("Version") && !TextOf(root["Version"], version))
        version = "1.0";
    // Decided before the wrapping below replaces the tree. Only version "1.1" and the oldest
    // format carry the "Library" root in their paths; stripping it from others could cut a real
    // folder name.
    const bool legacyPrefix = version == "1.1" || m_upgradedFromOldest;
    // Gives the oldest format the shape of the later ones, its whole content becoming "Projects",
    // so that the code below handles one layout only.
    if (m_upgradedFromOldest)
    {
        Json::Value wrapped(Json::objectValue);
        wrapped["Folders"] = Json::Value(Json::arrayValue);
        wrapped["Version"] = "1.0";
        wrapped["Projects"] = root;
        root = wrapped;
    }

    // operator[] gives null for an absent member, so a library without projects passes both tests
    // below without a warning.
    const Json::Value& projects = root["Projects"];
    if (projects.isObject())
    {
        for (const std::string& key : projects.getMemberNames())
        {
            const Json::Value& o = projects[key];
            if (!o.isObject())
            {
                // A damaged entry is passed over and the others are still read.
                WrongType(key, "Projects");
                continue;
            }
            Entry e;
            e.name = ReadText(o, "name", key);
            e.path = ReadText(o, "path", key);
            e.voxelSize = ReadText(o, "voxelSize", key);
            e.displayPath = ReadText(o, "displayPath", key);
            e.notes = ReadText(o, "notes", key);
            e.thumbnail = ReadText(o, "thumbnail", key);
            e.creationDate = ReadText(o, "creationDate", key);
            e.dataType = ReadText(o, "dataType", key);
            // The return value is not needed: when the grade is absent or unusable, the entry
            // keeps the value it was constructed with.
            ReadInt(o, "grade", key, e.grade);
            int32_t signedValue = 0;
            if (ReadInt(o, "signed", key, signedValue))
            {
                // An entry saved with its signature state undetermined is settled by asking the
                // project file, and the next save stores the answer. One whose path is no project
                // file stays UNKNOWN.
                if (signedValue == Entry::UNKNOWN && ProjectIO::IsAProjectFile(e.path))
                    signedValue = ProjectIO::IsProjectSigned(e.path) ? Entry::SIGNED : Entry::NOT_SIGNED;
                e.isSigned = static_cast<Entry::SignedState>(signedValue);
            }
            e.local = ReadBool(o, "local", key, true);
            e.mandatory = ReadBool(o, "mandatory", key, false);
            e.type = ReadText(o, "type", key) == "sparse" ? Entry::SPARSE : Entry::DENSE;
            if (legacyPrefix)
                e.displayPath = StripLegacyPrefix(e.displayPath);

            const std::string citation = ReadText(o, "citation", key);
            // Entries are filed by their "name" member, not by the key they stand under. When two
            // keys carry the same name, the later entry replaces the earlier one, so the citation
            // kept for the earlier one has to go too.
            m_citations.erase(e.name);
            // A citation that was moved into its project is no longer kept here, so the next save
            // omits it. One that could not be moved stays in m_citations, is written back by
            // StyledProjects and gets another try at the next parse.
            if (!citation.empty() && !MoveCitation(e.path, citation))
                m_citations[e.name] = citation;
            m_entries[e.name] = e;
        }
    }
    else if (!projects.isNull())
        WrongType("the library", "Projects");

    // An absent list is passed over silently, and a wrong element costs only itself. With `strip`,
    // the old root folder is dropped and the 8 characters of "Library\" are cut from those below
    // it, so "Library\Brain" becomes "Brain".
    auto readList = [&](const char* key, std::vector<std::string>& list, bool strip)
    {
        const Json::Value& array = root[key];
        if (array.isNull())
            return;
        if (!array.isArray())
        {
            WrongType("the library", key);
            return;
        }
        for (const Json::Value& element : array)
        {
            std::string folder;
            if (!TextOf(element, folder))
            {
                WrongType("the library", key);
                continue;
            }
            if (strip)
            {
                if (folder == "Library")
                    continue;
                if (folder.rfind("Library\\", 0) == 0)
                    folder.erase(0, 8);
            }
            list.push_back(folder);
        }
    };
    readList("Folders", m_folders, legacyPrefix);
    readList("SyncedFolders", m_syncedFolders, false);

    const Json::Value& hashes = root["Hashes"];
    if (hashes.isObject())
    {
        for (const std::string& hash : hashes.getMemberNames())
        {
            std::string name;
            // The hash is made valid UTF-8 as the names are, since it is written as a member name
            // and must read back as the same text.
            if (TextOf(hashes[hash], name))
                m_hashes[ValidText(hash)] = name;
            else
                WrongType(hash, "Hashes");
        }
    }
    else if (!hashes.isNull())
        WrongType("the library", "Hashes");
    return true;
}

// The file's writer chooses the path, so a citation is written only into a project that is the user's own,
// named by a library file that only the user can change.
bool VolumeLibrary::MoveCitation(const std::string& projectPath, const std::string& citation) const
{
    // Holds the first condition that fails, and stays null while all hold. The tests that only
    // look at the files come first, so the project is opened only after they pass.
    const char* reason = nullptr;
    ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
    if (!OwnedByUser(InRoot(k_fileName), true))
        reason = "the library file is not the user's alone";
    else if (!ProjectIO::IsAProjectFile(projectPath, type) || type != ProjectIO::STANDARD)
        reason = "the path is not a native project file";
    else if (!OwnedByUser(projectPath, false))
        reason = "the project is not the user's";
    if (!reason)
    {
        // The project is closed whether or not the citation could be stored.
        ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
        if (project.GetStatus() != ProjectIO::PS_VALID)
            reason = "the project does not open";
        else if (!project.GetDBAccessor().SetString("citation", citation))
            reason = "the project's store refused it";
        project.Close();
    }
    if (reason)
    {
        TS_PRINT_LOCATED(1, "The citation for %s stays in the library: %s", projectPath.c_str(), reason);
        // False tells the parse to keep the citation in the library, so the text is in one place
        // or the other and is not lost.
        return false;
    }
    return true;
}

// Files each ".tsj" project of the mandatory folder that the library does not hold yet. The return
// value tells whether anything was added; AddFolder uses it to save even when its caller asked for
// no save.
bool VolumeLibrary::AddMandatoryProjectsLocked()
{
    const fs::path folder = InRoot(std::string(k_mandatoryFolder) + "/");
    boost::system::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (it->path().extension() == ".tsj" && fs::is_regular_file(it->path(), error))
            names.push_back(it->path().filename().string());
    }
    // A directory is listed in no particular order. Sorting makes the result repeatable, for
    // instance when two projects share a hash: the later name then takes it each time.
    std::sort(names.begin(), names.end());
    bool added = false;
    for (const std::string& name : names)
    {
        const std::string stem = fs::path(name).stem().string();
        // An entry that already has the name stays as it is, with its notes and folder, so calling
        // this repeatedly adds nothing twice.
        if (stem.empty() || m_entries.count(stem))
            continue;
        Entry e;
        e.path = (folder / name).string();
        e.name = stem;
        e.type = Entry::DENSE;
        e.isSigned = Entry::SIGNED;
        e.mandatory = true;
        e.local = true;
        std::string hash;
        {
            ProjectIO::Project project = ProjectIO::OpenProject(e.path);
            // A project that does not open is filed all the same, only without its date, data type
            // and hash.
            if (project.GetStatus() == ProjectIO::PS_VALID)
            {
                e.creationDate = project.GetProjectCreationTime();
                e.dataType = ProjectIO::GetDataTypeAsString(project.GetDataType());
                hash = project.GetProjectHash();
            }
            project.Close();
        }
        m_entries[stem] = e;
        if (!hash.empty())
            m_hashes[hash] = stem;
        added = true;
    }
    return added;
}

void VolumeLibrary::ReloadLocked()
{
    // The order is fixed: the file has to exist before it is parsed, and the mandatory projects
    // are compared with the entries just read.
    InitLibraryLocked();
    std::string text;
    // Leaves the unreadable file as it is: saving here would replace it with the empty maps.
    if (!ParseFileLocked(&text))
        return;
    AddMandatoryProjectsLocked();
    // With the text just read at hand, SaveLocked writes only when the result differs. Reloading
    // an up-to-date library therefore leaves the file alone, and other processes have no new stamp
    // to react to.
    SaveLocked(&text);
}

void VolumeLibrary::ReloadLibrary()
{
    try
    {
        // The mutex comes before the file lock, as in every method here that takes both; taking
        // them the other way round in one place could make two threads wait for each other.
        std::lock_guard<std::mutex> lock(m_mutex);
        AdvisoryFileLock fileLock(LockPath());
        ReloadLocked();
    }
    catch (const std::exception& e)
    {
        TS_PRINT_LOCATED(2, "Reloading the volume library failed: %s", e.what());
    }
}

bool VolumeLibrary::SaveLocked(const std::string* current)
{
    Json::Value root(Json::objectValue);
    // Stays null in a library without entries, which the parse accepts as having none.
    root["Projects"] = Json::Value();
    root["Version"] = "1.2";
    if (!m_hashes.empty())
        root["Hashes"] = k_hashesPlaceholder;
    Json::Value folders(Json::arrayValue);
    for (const std::string& f : m_folders)
        folders.append(f);
    root["Folders"] = folders;
    Json::Value synced(Json::arrayValue);
    for (const std::string& f : m_syncedFolders)
        synced.append(f);
    root["SyncedFolders"] = synced;
    // The entries are the bulk of the file: they are written straight into the styled text in the writer's
    // own layout, in the place of a placeholder.
    const bool direct = !m_entries.empty();
    if (direct)
        root["Projects"] = k_projectsPlaceholder;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The writer lays out the small parts and the placeholders, and the two large objects are then
    // put in by text. Its layout is what ReplacePlaceholder searches for, so another writer or
    // indentation would need that marker and both Styled functions changed with it.
    Json::StyledWriter writer;
    std::string text = writer.write(root);
#pragma GCC diagnostic pop
    // A placeholder that is not found ends the save before anything is written, so the file on
    // disk keeps its last content.
    if (direct && !ReplacePlaceholder(text, "Projects", k_projectsPlaceholder, StyledProjects(m_entries, m_citations)))
        return false;
    if (!m_hashes.empty() && !ReplacePlaceholder(text, "Hashes", k_hashesPlaceholder, StyledHashes(m_hashes)))
        return false;

    // Equal text spares the write only while the file still exists; one that has vanished since it
    // was read is written again.
    if (current && *current == text && StampOfFile().known)
        return true;
    const fs::path path = InRoot(k_fileName);
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    const bool written = WriteFileAtomically(path, text);
    if (written)
        QV::FileSystem::GrantAllUsersFilePermission(path);
    // Taken after the write and the change of permissions, so that this object's own save is not
    // mistaken for another process's at the next edit.
    m_stamp = StampOfFile();
    return written;
}

bool VolumeLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    return SaveLocked();
}

std::string VolumeLibrary::GetFilePath()
{
    // Sees to it that there is a file to point at, by upgrading an older one or creating an empty
    // library, before giving out the path.
    std::lock_guard<std::mutex> lock(m_mutex);
    InitLibraryLocked();
    return InRoot(k_fileName).string();
}

fs::path VolumeLibrary::LockPath()
{
    // The lock has a file of its own because a save puts a new file in place of the library: a
    // lock held on the library file itself would stay with the replaced one, and another process
    // could lock the new one at the same time.
    const fs::path path = InRoot(std::string(k_fileName) + ".lock");
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    return path;
}

// ---- Entries -------------------------------------------------------------------------------------------------

Entry VolumeLibrary::GetEntry(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(name);
    // An unknown name gives a default entry, not an error. HasEntry tells the two apart.
    return found == m_entries.end() ? Entry() : found->second;
}

bool VolumeLibrary::HasEntry(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.count(name) != 0;
}

Entry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The paths are compared byte for byte, so two spellings of one file do not match. If several
    // entries share a path, the first in name order is returned.
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return Entry();
}

bool VolumeLibrary::HasProjectFile(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.second.path == path; });
}

std::vector<Entry> VolumeLibrary::GetLibraryEntries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> list;
    list.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        list.push_back(entry);
    return list;
}

void VolumeLibrary::PutEntryLocked(const LibraryEntry& entry, const std::string& hash)
{
    // An entry of the same name is replaced whole. A hash belongs to one name, so filing it again
    // moves it to the new one, while an empty hash leaves the hashes as they are.
    m_entries[entry.name] = entry;
    if (!hash.empty())
        m_hashes[hash] = entry.name;
}

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save)
{
    // The name is the key of the entry, so one without a name is ignored.
    if (entry.name.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();
    PutEntryLocked(entry, hash);
    // Without `save` the entry lives in memory until some later save. If another process changes
    // the file before that, the next refresh replaces the maps with the file's content and the
    // entry is gone.
    if (save)
        SaveLocked();
}

Entry VolumeLibrary::CreateEntryFromPath(std::string path, std::string name, std::string folder, bool synced)
{
    // Prepares an entry and registers its folder, but does not file the entry; the caller passes
    // it to PutEntry.
    bool known = false;
    {
        // The scope ends the lock before AddFolder takes the same mutex, which is not recursive
        // and would block the thread for good.
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<std::string>& list = synced ? m_syncedFolders : m_folders;
        known = std::find(list.begin(), list.end(), folder) != list.end();
    }
    // Only a folder not yet listed is added, since AddFolder would move a listed one to the end
    // and drop its listed sub-folders.
    if (!known)
        AddFolder(folder, synced, true);
    Entry e;
    e.path = std::move(path);
    e.name = std::move(name);
    e.displayPath = std::move(folder);
    return e;
}

void VolumeLibrary::DeleteEntry(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();
    TSASSERT_TEXT("HasEntry(name)", m_entries.count(name) != 0, "No such entry in the volume library: %s", name.c_str());
    m_entries.erase(name);
    m_citations.erase(name);
    for (auto it = m_hashes.begin(); it != m_hashes.end(); ++it)
    {
        if (it->second == name)
        {
            m_hashes.erase(it);
            break;
        }
    }
    // The reload reads the file back, so the deletion must be saved first. It also looks through
    // the mandatory folder again: a deleted project whose ".tsj" file still lies there returns as
    // a fresh entry, without its notes or folder.
    SaveLocked();
    ReloadLocked();
}

bool VolumeLibrary::ImportProject(const fs::path& path)
{
    if (!ProjectIO::IsAProjectFile(path))
        return false;
    Entry e;
    e.path = path.string();
    e.name = path.stem().string();
    e.isSigned = ProjectIO::IsProjectSigned(path) ? Entry::SIGNED : Entry::NOT_SIGNED;
    if (!e.name.empty())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        AdvisoryFileLock fileLock(LockPath());
        RefreshIfChangedLocked();
        // Replaces an entry of the same name whole, including its folder, notes and thumbnail.
        // ImportArchive refuses in that case instead.
        m_entries[e.name] = e;
        SaveLocked();
    }
    return true;
}

bool VolumeLibrary::ImportProject(const std::string& path)
{
    return ImportProject(fs::path(path));
}

// ---- Hashes --------------------------------------------------------------------------------------------------

std::string VolumeLibrary::GetHashByProject(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map is ordered by hash, so the search by name goes through it from the start and returns
    // the first match.
    for (const auto& [hash, project] : m_hashes)
        if (project == name)
            return hash;
    return std::string();
}

Entry VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    // The name is copied out and the lock released before GetEntry, which takes the same mutex. An
    // entry removed in between comes back as a default one.
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_hashes.find(hash);
        if (found == m_hashes.end())
            return Entry();
        name = found->second;
    }
    return GetEntry(name);
}

// ---- Folders -------------------------------------------------------------------------------------------------

std::vector<std::string> VolumeLibrary::GetFolders(bool synced) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return synced ? m_syncedFolders : m_folders;
}

void VolumeLibrary::DeleteFolderLocked(const std::string& folder, bool deleteProjects, bool synced)
{
    std::vector<std::string>& list = FolderList(synced);
    // Removes the folder with everything below it: for "Brain" that is "Brain" and "Brain\Left",
    // but not "Brain2".
    list.erase(std::remove_if(list.begin(), list.end(), [&](const std::string& s) { return LiesIn(s, folder); }),
               list.end());
    if (!deleteProjects)
        return;
    // The entries are rebuilt from a copy, and those inside the folder are simply not put back.
    // Only the library forgets them; no project file is touched.
    const std::map<std::string, Entry> copy = m_entries;
    m_entries.clear();
    for (const auto& [name, entry] : copy)
    {
        if (!LiesIn(entry.displayPath, folder))
        {
            m_entries[name] = entry;
            continue;
        }
        // A mandatory project survives the deletion of an ordinary folder by moving to the top
        // level, that is, to an empty display path. Deleting a synced folder lets it go like the
        // others.
        if (!synced && entry.mandatory)
        {
            Entry moved = entry;
            moved.displayPath.clear();
            m_entries[name] = moved;
        }
    }
}

void VolumeLibrary::AddFolder(const std::string& folder, bool synced, bool save)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();
    // Taking the folder out first keeps it from being listed twice and places it at the end. The
    // entries stay, since deleteProjects is false, but listed sub-folders leave the list with it.
    DeleteFolderLocked(folder, false, synced);
    FolderList(synced).push_back(folder);
    const bool added = AddMandatoryProjectsLocked();
    // A mandatory project found on the way is saved even when the caller wanted no save.
    if (save || added)
        SaveLocked();
}

void VolumeLibrary::DeleteFolder(const std::string& folder, bool deleteProjects, bool synced, bool save)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();
    DeleteFolderLocked(folder, deleteProjects, synced);
    if (save)
        SaveLocked();
}

void VolumeLibrary::UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();
    std::vector<std::string>& list = FolderList(synced);
    // Two folders are not merged: if the new name is already listed, nothing changes, neither the
    // list nor the entries.
    if (std::find(list.begin(), list.end(), newFolder) != list.end())
        return;
    for (std::string& f : list)
    {
        if (f == oldFolder)
            f = newFolder;
        else if (f.rfind(oldFolder + "\\", 0) == 0)
            ReplaceFirst(f, oldFolder, newFolder);
    }
    // The entries follow the folder. Renaming "Brain" to "Cortex" turns the display path
    // "Brain\Left" into "Cortex\Left"; without this they would refer to a folder that is no longer
    // listed.
    for (auto& [name, entry] : m_entries)
        if (LiesIn(entry.displayPath, oldFolder))
            ReplaceFirst(entry.displayPath, oldFolder, newFolder);
    SaveLocked();
}

// ---- Front end -----------------------------------------------------------------------------------------------

void VolumeLibrary::SetRemoteProjectOpenedCallback(CSharpCallback* callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remoteProjectOpenedCallback = callback;
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name)
{
    // The pointer is copied under the lock and called outside it, so a callback that asks the
    // library something does not wait for the mutex its own caller holds.
    CSharpCallback* callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_remoteProjectOpenedCallback;
    }
    if (callback)
        callback->PerformVoidCallbackStringArg(name);
}

// ---- Renaming ------------------------------------------------------------------------------------------------

std::string VolumeLibrary::RenameEntry(const std::string& newName, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AdvisoryFileLock fileLock(LockPath());
    RefreshIfChangedLocked();

    // The entry is found by its path, the new name being the other argument. The result is the
    // path the project has afterwards, or "" when the rename was refused.
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const auto& e) { return e.second.path == path; });
    if (found == m_entries.end())
        return std::string();
    // A copy, because the entry is erased from the map further down and `found` is then no longer
    // valid.
    const Entry old = found->second;
    auto refuse = [&](const char* why)
    {
        TS_PRINT_LOCATED(1, "Cannot rename %s to \"%s\": %s", old.name.c_str(), newName.c_str(), why);
        return std::string();
    };
    if (!ProjectIO::IsSafeName(newName))
        return refuse("the name is not one file name");
    // The entry's own name is allowed: the files may still have to move when their stem differs
    // from it.
    if (newName != old.name && m_entries.count(newName))
        return refuse("another entry has that name");

    // Both separators are looked for. "/data/Scan.tsj" is cut at index 5 into the folder "/data"
    // and the stem "Scan", and the new name "Brain" then gives "/data/Brain.tsj".
    const size_t cut = old.path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : old.path.substr(0, cut);
    const std::string oldStem = fs::path(cut == std::string::npos ? old.path : old.path.substr(cut + 1)).stem().string();
    std::string newPath = (folder.empty() ? std::string() : folder + "/") + newName + ".tsj";
    ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
    ProjectIO::IsAProjectFile(old.path, type);
    // Projects of another type, and those whose file already has the wanted stem, keep their path.
    // The whole block of file moves is then skipped and only the library changes.
    if (type != ProjectIO::STANDARD || newName == oldStem)
        newPath = old.path;

    if (newPath != old.path)
    {
        if (!OwnedByUser(old.path, false))
            return refuse("the project is not the user's");
        if (ProjectIO::IsProjectOpen(old.path))
            return refuse("the project is open");
        std::vector<std::string> experiments;
        {
            // Opened just to learn the names of the experiments, whose files carry them, and
            // closed again before any file is moved.
            ProjectIO::Project project = ProjectIO::OpenProject(old.path);
            if (project.GetStatus() != ProjectIO::PS_VALID)
            {
                project.Close();
                return refuse("the project does not open");
            }
            experiments = project.GetDBAccessor().GetDirectories();
            project.Close();
        }
        const fs::path dir = fs::path(old.path).parent_path();
        std::vector<std::pair<fs::path, fs::path>> moves;
        moves.emplace_back(old.path, newPath);
        for (const char* suffix : {".tsm", ".bak", ".meshz", "_meshes"})
            moves.emplace_back(dir / (oldStem + suffix), dir / (newName + suffix));
        for (const std::string& e : experiments)
        {
            // The name becomes part of a file name below, so one that is not a single file name is
            // passed over.
            if (!ProjectIO::IsSafeName(e))
                continue;
            // The files of the experiment "default" have no suffix: for the stem "Scan" its file
            // is "Scan.tsk", while an experiment "e2" has "Scan_e2.tsk".
            const std::string tail = e == "default" ? std::string() : "_" + e;
            const std::string from = oldStem + tail, to = newName + tail;
            moves.emplace_back(dir / (from + ".tsk"), dir / (to + ".tsk"));
            moves.emplace_back(dir / (from + ".tsk.mib"), dir / (to + ".tsk.mib"));
            moves.emplace_back(dir / (from + ".mib"), dir / (to + ".mib"));
        }
        boost::system::error_code error;
        std::vector<std::pair<fs::path, fs::path>> present;
        for (const auto& move : moves)
        {
            // Looks at the link itself, so a link whose target is missing still counts as present
            // and moves along. Files that a project does not have are left out.
            if (!fs::exists(fs::symlink_status(move.first, error)))
                continue;
            // All targets are checked before the first move, because rename silently replaces an
            // existing file.
            if (fs::exists(fs::symlink_status(move.second, error)))
                return refuse("a file of the new name exists");
            present.push_back(move);
        }
        for (size_t i = 0; i < present.size(); ++i)
        {
            // If the third move fails (i = 2), the loop below takes back index 1 and then index 0,
            // the reverse of the order in which they moved.
            if (std::rename(present[i].first.c_str(), present[i].second.c_str()) == 0)
                continue;
            // Put back what moved, so that the project stays whole under its old name.
            for (size_t j = i; j-- > 0;)
                std::rename(present[j].second.c_str(), present[j].first.c_str());
            return refuse("a file could not be moved");
        }
    }

    Entry renamed = old;
    // From here on it is an ordinary entry: deleting its folder together with the projects removes
    // it and no longer moves it to the top level.
    renamed.mandatory = false;
    renamed.path = newPath;
    renamed.name = newName;
    // Erased before the new one is filed: when both names are the same, the other order would
    // delete the entry just written.
    m_entries.erase(old.name);
    m_entries[newName] = renamed;
    const auto citation = m_citations.find(old.name);
    if (citation != m_citations.end())
    {
        // Copied out first, since erasing destroys the text the iterator refers to.
        const std::string text = citation->second;
        m_citations.erase(citation);
        m_citations[newName] = text;
    }
    for (auto& [hash, name] : m_hashes)
    {
        if (name == oldStem)
        {
            name = newName;
            break;
        }
    }
    SaveLocked();
    return newPath;
}

// ---- Archives ------------------------------------------------------------------------------------------------

namespace
{
// Progress and the end of a task reach the room and the caller on the frame thread, while the library that
// queued the task lives: the room and the caller go with it (the pool outlives both).
using Lifetime = std::weak_ptr<VolumeLibrary*>;

void ReportProgress(const Lifetime& library, RoomManager* room, float value)
{
    if (!room)
        return;
    TaskManager::GetInstance()->AddCompletion(new FunctionTask(
        [library, room, value]
        {
            // Tested when the completion runs, not when it is queued, because the library may go
            // away in between.
            if (library.expired())
                return;
            const auto hooks = ProgressHooks();
            if (hooks.update)
                hooks.update(room, value);
        }));
}

void Finish(const Lifetime& library, RoomManager* room, VolumeLibrary::TaskResult result,
            const VolumeLibrary::TaskCompletion& completion)
{
    TaskManager::GetInstance()->AddCompletion(new FunctionTask(
        [library, room, result, completion]
        {
            if (library.expired())
                return;
            // The bar is closed before the caller hears of the result, so a completion that opens
            // another bar does not see it closed again.
            const auto hooks = ProgressHooks();
            if (room && hooks.close)
                hooks.close(room);
            if (completion)
                completion(result);
        }));
}

void Finish(const Lifetime& library, RoomManager* room, VolumeLibrary::TaskResult result, const std::string& why,
            const VolumeLibrary::ImportCompletion& completion)
{
    // Binds the reason to the caller's completion, so that the function above can treat both kinds
    // alike. An empty completion has to stay empty: wrapped, it would pass the test there and be
    // called.
    Finish(library, room, result, completion ? VolumeLibrary::TaskCompletion([completion, why](VolumeLibrary::TaskResult r)
                                                                    { completion(r, why); })
                                    : VolumeLibrary::TaskCompletion());
}

void OpenBar(RoomManager* room, const std::string& title)
{
    const auto hooks = ProgressHooks();
    if (room && hooks.open)
        hooks.open(room, title);
}

fs::path WithExtension(fs::path path, const char* extension)
{
    return path.replace_extension(extension);
}
} // namespace

bool VolumeLibrary::ExportProject(const std::string& name, const std::string& destination, RoomManager* room,
                                  TaskCompletion completion)
{
    *m_cancel = false;
    const Entry entry = GetEntry(name);
    if (!HasEntry(name))
    {
        NotificationMessage("Cannot export because file entry does not exist");
        return false;
    }
    ProjectIO::ProjectType type = ProjectIO::INVALID_PROJECT;
    if (!ProjectIO::IsAProjectFile(entry.path, type))
    {
        NotificationMessage("Cannot export because entry does not contain a project file");
        return false;
    }
    if (type == ProjectIO::OME_ZARR)
    {
        NotificationMessage("Cannot export OME-Zarr projects");
        return false;
    }
    if (type == ProjectIO::MOUSELIGHT)
    {
        NotificationMessage("Cannot export MouseLight projects");
        return false;
    }
    // The task reads the files later on another thread, so they must not be in use by an open
    // project.
    if (ProjectIO::IsProjectOpen(entry.path))
    {
        NotificationMessage("Cannot export an open project");
        return false;
    }
    if (type == ProjectIO::STANDARD && entry.isSigned == Entry::NOT_SIGNED)
    {
        // An opening settles what a crash cut off (the metadata left unpacked, a mesh's new file waiting beside
        // its old one) and the closing packs it, so that the archive holds the project as it stands.
        ProjectIO::Project project = ProjectIO::OpenProject(entry.path);
        project.Close();
    }
    // The source first: a refused export never touches the destination.
    QV::FileHandle source = QV::FileSystem::OpenFile(fs::path(entry.path), QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!source.Valid())
    {
        NotificationMessage("Cannot export because project file is invalid");
        return false;
    }
    const fs::path finalPath = destination;
    // The archive grows under a temporary name beside its destination, so that a file already at
    // the destination stays intact until the new one is complete.
    const fs::path temporary = destination + ".tmp";
    QV::FileHandle target = QV::FileSystem::OpenFile(temporary, QV::IFile::FILE_WRITE, QV::Location::WorkingDir);
    if (!target.Valid())
    {
        NotificationMessage("Cannot export because destination file is invalid");
        return false;
    }
    auto writer = std::make_shared<QV::ZipWriter>(target, "");
    target = QV::FileHandle();
    // The task holds the flag itself and copies of the entry and paths instead of the library, so
    // it can run to its end after the library is gone.
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const Lifetime library = GetLifetime();

    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [writer, source, entry, room, cancel, library, finalPath, temporary, completion](std::function<void()>&) mutable
        {
            const fs::path projectPath = entry.path;
            bool partCancel = false;
            // Maps the progress of one file onto a third of the bar: half of the ".tsk" file gives
            // 0.33 + 0.5 * 0.3333, about 0.50. The same call carries the shared cancel flag into
            // partCancel, the address of which the writer was given, so a large file can stop
            // midway.
            auto staged = [&](float offset)
            {
                return [&, offset](float fraction)
                {
                    ReportProgress(library, room, offset + fraction * 0.33333334f);
                    partCancel = cancel->load();
                };
            };
            bool ok = true;
            // Asked before each further file: after a failure or a cancel the rest is skipped and
            // control falls through to the clean-up below.
            auto step = [&]() { return ok && !cancel->load(); };

            Print(0, "Zipping Project File");
            ok = writer->AddFileInParts(projectPath.filename().string().c_str(), source, 0, false, staged(0.0f),
                                        &partCancel);
            source = QV::FileHandle();
            if (step())
            {
                QV::FileHandle tsm = QV::FileSystem::OpenFile(WithExtension(projectPath, ".tsm"), QV::IFile::FILE_READ,
                                                              QV::Location::WorkingDir);
                // A project without this file is exported without it; that is no failure.
                if (tsm.Valid())
                {
                    Print(0, "Zipping TSM File");
                    ok = writer->AddFile(WithExtension(projectPath, ".tsm").filename().string(), tsm, 0);
                }
            }
            if (step())
            {
                QV::FileHandle tsk = QV::FileSystem::OpenFile(WithExtension(projectPath, ".tsk"), QV::IFile::FILE_READ,
                                                              QV::Location::WorkingDir);
                if (tsk.Valid())
                {
                    Print(0, "Zipping TSK File");
                    ok = writer->AddFileInParts(WithExtension(projectPath, ".tsk").filename().string().c_str(), tsk, 8,
                                                false, staged(0.33f), &partCancel);
                }
            }
            if (step())
            {
                // Depending on the signature state, the meshes come from the single ".meshz" file
                // beside the project or are gathered from its "_meshes" folder.
                if (entry.isSigned != Entry::NOT_SIGNED)
                {
                    QV::FileHandle meshz = QV::FileSystem::OpenFile(WithExtension(projectPath, ".meshz"),
                                                                    QV::IFile::FILE_READ, QV::Location::WorkingDir);
                    if (meshz.Valid())
                    {
                        Print(0, "Zipping MESHZ File");
                        ok = writer->AddFileInParts(WithExtension(projectPath, ".meshz").filename().string().c_str(),
                                                    meshz, 0, false, staged(0.66f), &partCancel);
                    }
                }
                else
                {
                    AddMeshesToZipFile(*writer, projectPath, true,
                                       [&](float f) { ReportProgress(library, room, 0.66f + f * 0.33333334f); }, cancel.get());
                }
            }
            // Read once, so that the result and the clean-up agree. A cancel that arrives after
            // this point no longer stops the export.
            const bool cancelled = cancel->load();
            // A zip archive ends with its directory, written on closing, so a failed close means
            // an unusable archive even if every file went in. It also has to come before the
            // rename below.
            const bool closed = writer->Close();
            writer.reset();
            TaskResult result = TaskResult::Done;
            boost::system::error_code error;
            if (cancelled)
                result = TaskResult::Cancelled;
            else if (!ok || !closed)
                result = TaskResult::Failed;
            else
            {
                fs::rename(temporary, finalPath, error);
                if (error)
                    result = TaskResult::Failed;
            }
            if (result != TaskResult::Done)
            {
                // Failed and cancelled exports both end here, so no partial archive stays behind.
                fs::remove(temporary, error);
                if (result == TaskResult::Failed)
                    Print(2, "Exporting %s failed; nothing was written", entry.name.c_str());
            }
            Finish(library, room, result, completion);
        }));
    OpenBar(room, "Exporting Project: " + name);
    return true;
}

void VolumeLibrary::AddMeshesToZipFile(QV::ZipWriter& writer, const fs::path& projectPath, bool folderEntries,
                                       std::function<void(float)> progress, const std::atomic<bool>* cancel)
{
    // "/d/Scan.tsj" leads to the folder "/d/Scan_meshes". A project without that folder adds
    // nothing to the archive.
    fs::path meshes = projectPath;
    meshes.replace_extension();
    meshes = meshes.string() + "_meshes";
    boost::system::error_code error;
    if (!fs::is_directory(meshes, error))
        return;
    Print(0, "Zipping Meshes");
    const std::string own = meshes.filename().string();
    if (folderEntries)
        writer.AddDirectory((own + "/").c_str());
    std::vector<std::string> experiments;
    for (fs::directory_iterator it(meshes, error), end; !error && it != end; it.increment(error))
        if (fs::is_directory(it->path(), error))
            experiments.push_back(it->path().filename().string());
    // Experiments and files are sorted, so that the same meshes always enter the archive in the
    // same order.
    std::sort(experiments.begin(), experiments.end());
    const size_t n = experiments.size();
    for (size_t k = 0; k < n; ++k)
    {
        Print(0, "Zipping Meshes from experiment: %s", experiments[k].c_str());
        // With folderEntries the entries keep the name of the mesh folder, as in
        // "Scan_meshes\e1\a"; without it they start at the experiment, as in "e1\a".
        const std::string prefix = folderEntries ? own + "\\" + experiments[k] : experiments[k];
        writer.AddDirectory((prefix + "/").c_str());
        std::vector<std::string> files;
        for (fs::directory_iterator it(meshes / experiments[k], error), end; !error && it != end; it.increment(error))
            if (fs::is_regular_file(it->path(), error))
                files.push_back(it->path().filename().string());
        std::sort(files.begin(), files.end());
        const size_t m = files.size();
        for (size_t j = 0; j < m; ++j)
        {
            QV::FileHandle file = QV::FileSystem::OpenFile(meshes / experiments[k] / files[j], QV::IFile::FILE_READ,
                                                           QV::Location::WorkingDir);
            if (file.Valid())
                writer.AddFile(prefix + "\\" + files[j], file, 0);
            if (cancel && cancel->load())
                return;
            // Each experiment has an equal share, whatever its number of files. With 2
            // experiments, the third of 4 files in the second one reports (2/4 + 1) / 2 = 0.75.
            // Inside the loops neither m nor n can be zero.
            if (progress)
                progress((float(j) / float(m) + float(k)) / float(n));
        }
    }
}

namespace
{
using TaskResult = VolumeLibrary::TaskResult;

// The project file an archive holds at its top level: its one ".tsj" file, else its one ".ims" file; "" otherwise.
std::string ProjectEntryOf(const QV::ZipReader& reader)
{
    std::vector<std::string> tsj, ims;
    if (const QV::ZipReader::Directory* top = reader.GetDirectory(fs::path()))
    {
        for (const auto& [name, id] : top->m_files)
        {
            // Only plain file names count, since the caller joins the result to the target folder.
            if (!ProjectIO::IsSafeName(name))
                continue;
            const std::string extension = fs::path(name).extension().string();
            if (extension == ".tsj")
                tsj.push_back(name);
            else if (extension == ".ims")
                ims.push_back(name);
        }
    }
    // Several ".tsj" files leave the choice open, so none of them is taken and the ".ims" files
    // are asked next.
    if (tsj.size() == 1)
        return tsj.front();
    if (ims.size() == 1)
        return ims.front();
    return std::string();
}

// The extraction task: the whole archive into `target`, all or nothing; `accept` may refuse what was written
// before it is placed, and `afterPlaced` may still refuse, which removes the placed names again.
void QueueExtraction(std::shared_ptr<QV::ZipReader> reader, const fs::path& target, RoomManager* room,
                     std::weak_ptr<VolumeLibrary*> library, std::shared_ptr<std::atomic<bool>> cancel, std::function<std::string(const fs::path&)> accept,
                     std::function<std::string()> afterPlaced, VolumeLibrary::ImportCompletion completion)
{
    TaskManager::GetInstance()->AddTaskFront(new TaskManager::Task(
        [reader, target, room, library, cancel, accept, afterPlaced, completion](std::function<void()>&)
        {
            // A cancel given while the task waited in the queue counts.
            bool partCancel = cancel->load();
            boost::system::error_code error;
            // Noted before the extraction creates the folder: undoing it later may remove only a
            // folder that was not there before.
            const bool targetExisted = fs::exists(fs::symlink_status(target, error));
            QV::ZipExtractResult extracted;
            try
            {
                extracted = reader->UnzipChecked(target,
                                                 [&](float value)
                                                 {
                                                     ReportProgress(library, room, value);
                                                     partCancel = cancel->load();
                                                 },
                                                 &partCancel, accept);
                // The placed files are needed for this step, so it runs only after a complete
                // extraction, still on the task's thread.
                if (extracted.status == QV::ZipExtractResult::Status::Done && afterPlaced)
                {
                    const std::string refusal = afterPlaced();
                    if (!refusal.empty())
                    {
                        // Only the names this extraction placed are removed; whatever else was in
                        // the target folder stays.
                        for (const std::string& name : extracted.placed)
                            fs::remove_all(target / name, error);
                        if (!targetExisted)
                            fs::remove(target, error); // only when empty again
                        extracted.status = QV::ZipExtractResult::Status::Failed;
                        extracted.message = refusal;
                        Print(2, "Extracting %s into %s was undone: %s", reader->GetFilePath().string().c_str(),
                              target.string().c_str(), refusal.c_str());
                    }
                }
            }
            catch (const std::exception& e)
            {
                // An exception becomes an ordinary failure, so that Finish below still closes the
                // bar and tells the caller.
                extracted.status = QV::ZipExtractResult::Status::Failed;
                extracted.message = std::string("the extraction stopped: ") + e.what();
                Print(2, "Extracting %s into %s stopped: %s", reader->GetFilePath().string().c_str(),
                      target.string().c_str(), e.what());
            }
            // The extraction's own outcome decides: a cancel that comes after everything was placed is too late.
            TaskResult result = TaskResult::Done;
            if (extracted.status == QV::ZipExtractResult::Status::Cancelled)
                result = TaskResult::Cancelled;
            else if (extracted.status == QV::ZipExtractResult::Status::Failed)
                result = TaskResult::Failed;
            Finish(library, room, result, result == TaskResult::Done ? std::string() : extracted.message, completion);
        }));
}

// Without a destination the archive unpacks beside itself, into a folder named after it without
// its extension: "/d/Scan.tsjz" goes to "/d/Scan".
fs::path DefaultTarget(const fs::path& archive, const fs::path& destination)
{
    if (!destination.empty())
        return destination;
    fs::path target = archive;
    return target.replace_extension();
}
} // namespace

fs::path VolumeLibrary::UnzipTSJZ(const fs::path& archive, const fs::path& destination, RoomManager* room,
                                  TaskCompletion completion)
{
    *m_cancel = false;
    QV::FileHandle file = QV::FileSystem::OpenFile(archive, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return fs::path();
    auto reader = std::make_shared<QV::ZipReader>(file, "");
    if (!reader->IsValid())
        return fs::path();
    const fs::path target = DefaultTarget(archive, destination);
    // This caller takes only the result, so the reason is dropped. An empty completion stays
    // empty, because Finish tests for that.
    const ImportCompletion done =
        completion ? ImportCompletion([completion](TaskResult r, const std::string&) { completion(r); })
                   : ImportCompletion();
    // The answer comes from the archive itself, not from a folder that the extraction is still filling.
    const std::string project = ProjectEntryOf(*reader);
    const std::string refusal = reader->CheckBeforeUnzip(target);
    if (!refusal.empty())
    {
        Print(2, "Extracting %s into %s was refused: %s", archive.string().c_str(), target.string().c_str(),
              refusal.c_str());
        Finish(GetLifetime(), nullptr, TaskResult::Failed, refusal, done);
        return fs::path();
    }
    // Neither check is passed on: this path only unpacks and files nothing in the library, unlike
    // ImportArchive.
    QueueExtraction(reader, target, room, GetLifetime(), m_cancel, {}, {}, done);
    OpenBar(room, "Importing " + archive.filename().string());
    if (*m_cancel || project.empty())
        return fs::path();
    // The path where the project will lie. The extraction has only been queued, so the file can be
    // relied on once the completion reports Done.
    return target / project;
}

fs::path VolumeLibrary::ImportArchive(const fs::path& archive, const fs::path& destination, RoomManager* room,
                                      ImportCompletion completion)
{
    *m_cancel = false;
    // Logs the reason and reports it through a queued completion, not by a direct call, so
    // refusing with the library's mutex held does not run the caller's code under it. No bar has
    // been opened yet, hence no room.
    const auto refuse = [&](const std::string& why)
    {
        Print(2, "Importing %s was refused: %s", archive.string().c_str(), why.c_str());
        Finish(GetLifetime(), nullptr, TaskResult::Failed, why, completion);
        return fs::path();
    };
    // The system's reason when the archive cannot be opened ("Permission denied").
    const int probe = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return refuse("cannot read " + archive.string() + ": " + std::strerror(errno));
    ::close(probe);
    QV::FileHandle file = QV::FileSystem::OpenFile(archive, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        return refuse("cannot read " + archive.string());
    auto reader = std::make_shared<QV::ZipReader>(file, "");
    if (!reader->IsValid())
        return refuse(archive.string() + " is not a zip archive, or its directory is damaged");
    const fs::path target = DefaultTarget(archive, destination);
    const std::string project = ProjectEntryOf(*reader);
    if (project.empty())
        return refuse("no project in " + archive.string() +
                      " (it must hold one .tsj or one .ims file at its top level)");
    // The stem of the project file becomes the name of the entry: "Scan.tsj" is filed as "Scan".
    const std::string name = fs::path(project).stem().string();
    {
        // Spares the extraction when the name is already taken. The locks end with this block,
        // since unpacking may take long, so afterPlaced has to ask again.
        std::lock_guard<std::mutex> lock(m_mutex);
        AdvisoryFileLock fileLock(LockPath());
        RefreshIfChangedLocked();
        const auto found = m_entries.find(name);
        if (found != m_entries.end())
            return refuse("the library already has a project named \"" + name + "\" (" + found->second.path +
                          "); rename or remove it before importing another project of that name");
    }
    const std::string refusal = reader->CheckBeforeUnzip(target);
    if (!refusal.empty())
        return refuse(refusal);

    const fs::path projectPath = target / project;
    // Judges the unpacked project before it is placed in the target, so an archive with a false
    // project file leaves nothing there.
    auto accept = [project, archive](const fs::path& written) -> std::string
    {
        if (ProjectIO::IsAProjectFile(written / project))
            return std::string();
        return project + " in " + archive.string() + " is not a project file";
    };
    // Files the project in the library. A text returned here is the reason for a refusal and makes
    // the task remove the placed files; an empty one means success.
    auto afterPlaced = [this, projectPath, name]() -> std::string
    {
        Entry e;
        e.path = projectPath.string();
        e.name = name;
        // Asked before the locks are taken, so that other users of the library do not wait while
        // the project file is read.
        e.isSigned = ProjectIO::IsProjectSigned(projectPath) ? Entry::SIGNED : Entry::NOT_SIGNED;
        std::lock_guard<std::mutex> lock(m_mutex);
        AdvisoryFileLock fileLock(LockPath());
        RefreshIfChangedLocked();
        // Another thread or process may have filed the name since the first test; without this one
        // its entry would be overwritten.
        if (const auto found = m_entries.find(name); found != m_entries.end())
            return "the library already has a project named \"" + name + "\" (" + found->second.path +
                   "), added while the archive was being extracted";
        m_entries[name] = e;
        if (SaveLocked())
            return std::string();
        // Files and library stay in step: the task removes the files after this refusal, so the
        // entry must not remain in memory without them.
        m_entries.erase(name);
        const fs::path libraryFile = InRoot(k_fileName);
        // The full disk is named only when the free space is known and zero; otherwise the message
        // says just that the save failed.
        const Platform::DiskSpace space = Platform::GetDiskSpace(libraryFile.string());
        return "the library file " + libraryFile.string() + " could not be saved" +
               (space.known && space.freeBytes == 0
                    ? " (disk full: no space left on " + Platform::DescribeDisk(space, libraryFile.string()) + ")"
                    : std::string());
    };
    QueueExtraction(reader, target, room, GetLifetime(), m_cancel, accept, afterPlaced, completion);
    OpenBar(room, "Importing " + archive.filename().string());
    // Returned while the extraction is still queued or running; the completion tells whether the
    // project really arrived there.
    return projectPath;
}

void VolumeLibrary::CancelProjectExport()
{
    *m_cancel = true;
}
