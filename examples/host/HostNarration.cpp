/*
 * Carries out one narration command on the library and answers with JSON. Narration reloads the
 * library, turns the names the user typed into library paths, checks them against the library's
 * index map and the disk, and only then changes anything. A successful change answers with the
 * whole library as it now stands plus the path concerned; a refusal answers with an error and
 * status 1, and a usage error returns 2 without JSON. Library paths begin with the top folder's
 * name, and InRoot turns them into places on disk. The changing calls run under StdoutToStderr, so
 * what they print goes to standard error.
 */
#include "host/HostNarration.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

#include <boost/filesystem.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "Media/Libraries/Exercises/ExerciseLibrary.h"
#include "Media/Libraries/Narration/NarrationLibrary.h"
#include "Media/LearningModules/LearningModule.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "host/HostOutput.h"

namespace HostNarration
{

const char* const k_usage =
    "       tessaly-host narration list | folder FOLDER | import FILE [FOLDER] | export ENTRY DESTINATION\n"
    "       tessaly-host narration move ENTRY FOLDER [INDEX] | order ENTRY INDEX | rename ENTRY NAME | remove ENTRY\n"
    "       tessaly-host narration module NAME EXERCISE_TITLE...\n";

namespace
{
using HostOutput::PrintJson;
using HostOutput::StdoutToStderr;

namespace fs = boost::filesystem;
using Path = fs::path;

// The first component of the library paths built here. The path made of it alone is the root,
// which the move, order, rename and remove commands refuse as an entry.
constexpr const char* k_top = NarrationLibrary::k_folderName;

int Refuse(const std::string& message)
{
    Json::Value answer(Json::objectValue);
    answer["error"] = message;
    return PrintJson(answer, 1);
}

// Accepts plain digits only, so signs and spaces fail. The limit of nine digits keeps the value at
// 999999999 or less, which fits an int32_t and keeps stol from throwing. On failure `index` is
// left untouched.
bool ParseIndex(const std::string& text, int32_t& index)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    index = int32_t(std::stol(text));
    return true;
}

// A folder of the library as the user names it: "" or "narration" for the top, else a path below it, with or
// without the leading "narration/".
Path FolderPath(const std::string& given)
{
    if (given.empty() || given == k_top || given == ".")
        return Path(k_top);
    // The slash is part of the test: "narration/heart" is kept as given, while "narration2" is no
    // match and becomes "narration/narration2".
    if (given.rfind(std::string(k_top) + "/", 0) == 0)
        return Path(given);
    return Path(k_top) / given;
}

// An entry as the user names it: a file name the library holds ("heart.tsn"), or a library path as `list`
// prints it (with or without the leading "narration/").
Path EntryPath(const NarrationLibrary& library, const std::string& given)
{
    // A bare name that the library holds as a file wins, in whichever folder it lies. Other bare
    // names, such as a folder's, are read as paths below the top. The result may not exist, so
    // callers check it with Listed.
    if (given.find('/') == std::string::npos && library.HasFile(given))
        return library.GetPathFromFilename(given);
    return FolderPath(given);
}

// Serves folders and files alike, since the index map is looked up for both. Callers test the top
// folder separately.
bool Listed(const NarrationLibrary& library, const Path& path)
{
    return library.GetIndexMap().count(path) != 0;
}

// The entries of a library folder on disk other than `except`.
size_t SiblingCount(const Path& folder, const Path& except)
{
    // Counts files and direct sub-folders, without descending. With a, b and c in the folder and c
    // excepted the result is 2, the zero-based index of the last place. Only file names are
    // compared, so `except` need not be in this folder yet; a folder that cannot be read counts as
    // 0.
    size_t count = 0;
    boost::system::error_code error;
    for (fs::directory_iterator entry(NarrationLibrary::InRoot(folder), error), end; !error && entry != end;
         entry.increment(error))
        count += entry->path().filename() == except.filename() ? 0 : 1;
    return count;
}

// The library as it stands: folders and files in the library's order, each with its index among its siblings;
// files with their format version, and whether any narration is of the older format.
Json::Value LibraryJson(NarrationLibrary& library)
{
    Json::Value answer(Json::objectValue);
    answer["file"] = QV::FileSystem::GetAbsolutePath(NarrationLibrary::k_fileName, QV::Location::ProgramData).string();
    const std::map<Path, int32_t>& indices = library.GetIndexMap();
    const auto indexOf = [&indices](const Path& path)
    {
        // An entry that the map does not know is still listed, with the index -1.
        const auto found = indices.find(path);
        return found == indices.end() ? -1 : found->second;
    };
    Json::Value& folders = answer["folders"] = Json::Value(Json::arrayValue);
    for (const Path& folder : library.GetFolders())
    {
        Json::Value entry(Json::objectValue);
        entry["path"] = folder.generic_string();
        entry["index"] = indexOf(folder);
        folders.append(entry);
    }
    Json::Value& files = answer["files"] = Json::Value(Json::arrayValue);
    for (const Path& file : library.GetFiles())
    {
        Json::Value entry(Json::objectValue);
        entry["path"] = file.generic_string();
        entry["index"] = indexOf(file);
        if (file.extension() == ".tsn")
            entry["version"] = library.GetNarrationFormatVersion(file);
        files.append(entry);
    }
    answer["oldFormatNarrations"] = library.DoOldFormatNarrationsExist();
    return answer;
}

// The listing is built after the change, so it shows the new indices. For a removed entry
// `touched` is the path it had.
int Answer(NarrationLibrary& library, const Path& touched)
{
    Json::Value answer = LibraryJson(library);
    answer["path"] = touched.generic_string();
    return PrintJson(answer, 0);
}

// Why a file cannot join the library as a narration or a learning module, or "" when it can.
std::string NotALibraryFile(const Path& file)
{
    boost::system::error_code error;
    if (!fs::is_regular_file(file, error))
        return "no such file: " + file.string();
    if (!NarrationLibrary::IsFileByExtension(file))
        return file.filename().string() + " is neither a narration (.tsn) nor a learning module (.tsa)";
    const std::string extension = file.extension().string();
    if (extension == ".tsn" || extension == ".TSN")
    {
        // This library object is never loaded; it only serves to read the version of a file that
        // lies outside the library.
        NarrationLibrary probe;
        if (probe.GetNarrationFormatVersion(file) == NarrationLibrary::k_unknownFormatVersion)
            return file.string() + " is not a narration file";
        return std::string();
    }
    try
    {
        // The module read is thrown away: reading without an exception is the test, and the
        // exception's text becomes the reason for the refusal.
        LearningModule::ReadFile(file);
    }
    catch (const std::exception& failure)
    {
        return failure.what();
    }
    return std::string();
}

// A learning module named `name` of the exercise library's exercises of those titles, in that order, written
// as "narration/<name>.tsa" and filed in the library.
int Module(NarrationLibrary& library, const std::string& name, const std::vector<std::string>& titles)
{
    if (!LearningModule::IsUsableFileName(name))
        return Refuse("\"" + name + "\" is not a plain file name");
    const std::string fileName = name + ".tsa";
    boost::system::error_code error;
    // Both places are asked, because a file can lie in the top folder on disk without being known
    // to the library.
    if (library.HasCollision(fileName) || fs::exists(NarrationLibrary::InRoot(Path(k_top) / fileName), error))
        return Refuse("the library has a learning module " + fileName);
    ExerciseLibrary exercises;
    {
        StdoutToStderr quiet;
        exercises.ReloadLibrary();
    }
    LearningModule module(name);
    for (const std::string& title : titles)
    {
        // The search runs through all entries, so among exercises with the same title the last one
        // is taken. A title that is not found refuses the command before any file is written.
        std::shared_ptr<ExerciseRecord> found;
        for (const ExerciseLibrary::ExerciseEntry& entry : exercises.GetEntries())
            if (entry.title == title)
                found = entry.exercise;
        if (!found)
            return Refuse("the exercise library has no exercise \"" + title + "\"");
        LearningModule::ExerciseInfo info;
        info.type = found->GetExerciseType();
        // The module shares ownership of the exercise with the exercise library; no copy of the
        // record is made here.
        info.exercise = found;
        module.AddExercise(std::move(info));
    }
    Path written;
    {
        StdoutToStderr quiet;
        try
        {
            written = module.WriteFile(name);
        }
        catch (const std::exception& failure)
        {
            return Refuse(failure.what());
        }
        if (!library.AddLearningModuleFile(written))
            return Refuse("the learning module was written but not filed: " + written.string());
        // Filed by the count of the folder it is already in, it would leave a gap after its siblings.
        const int32_t end = int32_t(SiblingCount(Path(k_top), written));
        // With two siblings the last place is 2; a module filed at 3 is moved back to 2. An index
        // that is already within range is left alone. UpdateIndex takes the new index first and
        // the current one second.
        if (const int32_t index = library.GetIndexByPath(written); index > end)
            library.UpdateIndex(end, index, written);
    }
    return Answer(library, written);
}

} // namespace

int Narration(const std::vector<std::string>& args)
{
    // Tested first because args[0] is read next; no library is loaded for an empty command line.
    if (args.empty())
        return 2;
    const std::string& command = args[0];
    NarrationLibrary library;
    {
        StdoutToStderr quiet;
        library.ReloadLibrary();
    }
    if (command == "list" && args.size() == 1)
        return PrintJson(LibraryJson(library), 0);
    if (command == "folder" && args.size() == 2)
    {
        const Path folder = FolderPath(args[1]);
        // The top folder always counts as present, so it cannot be made again.
        if (folder == Path(k_top) || Listed(library, folder))
            return Refuse("the library has the folder " + folder.generic_string());
        bool made = false;
        {
            StdoutToStderr quiet;
            // CreateFolder gets the place on disk, whereas the listing check above and the answer
            // below use the library path.
            made = library.CreateFolder(NarrationLibrary::InRoot(folder));
        }
        return made ? Answer(library, folder) : Refuse("the folder " + folder.generic_string() + " was not made");
    }
    if (command == "import" && (args.size() == 2 || args.size() == 3))
    {
        const Path source = fs::absolute(args[1]);
        // The file is checked before the target folder and the name; nothing in the library is
        // touched until all three pass.
        if (const std::string why = NotALibraryFile(source); !why.empty())
            return Refuse(why);
        const Path folder = FolderPath(args.size() == 3 ? args[2] : std::string());
        if (folder != Path(k_top) && !Listed(library, folder))
            return Refuse("the library has no folder " + folder.generic_string());
        // The bare file name is compared, whatever the target folder, which suits EntryPath
        // finding a file by its name alone.
        if (library.HasCollision(source.filename().string()))
            return Refuse("the library has a file named " + source.filename().string());
        // The library numbers an imported file after the entries of the top folder, wherever it lies: a file
        // for a sub-folder is filed at the top and then moved to the end of its folder, as a move places it.
        const Path top = Path(k_top) / source.filename();
        const Path filed = folder / source.filename();
        bool imported = false;
        {
            StdoutToStderr quiet;
            imported = library.ImportFile(source, std::string());
            if (imported && filed != top)
            {
                // The file is not in the folder yet, so the count is the first free place: with
                // two entries there, it gets index 2.
                const int32_t end = int32_t(SiblingCount(folder, filed));
                // The rename has to succeed before MoveFilePath gives the file its place; if it
                // fails, the second call is skipped.
                imported = library.RenameFile(top, filed) && library.MoveFilePath(top, filed, end);
                // Takes the half-finished import out again. Depending on which step failed, the
                // library knows the file by its old or its new path, so the index map decides
                // which one is removed.
                if (!imported)
                    library.RemoveFile(Listed(library, top) ? top : filed);
            }
        }
        if (!imported)
            return Refuse("cannot import " + source.string() + " into " + folder.generic_string());
        return Answer(library, filed);
    }
    if (command == "export" && args.size() == 3)
    {
        const Path entry = EntryPath(library, args[1]);
        // Folders are listed too, so the extension test is what keeps them from being exported.
        if (!Listed(library, entry) || !NarrationLibrary::IsFileByExtension(entry))
            return Refuse("the library has no file " + args[1]);
        const Path destination = fs::absolute(args[2]);
        boost::system::error_code error;
        // Nothing is overwritten. An existing folder is refused as well, so the destination has to
        // name the new file itself.
        if (fs::exists(destination, error))
            return Refuse(destination.string() + " exists");
        bool copied = false;
        {
            StdoutToStderr quiet;
            copied = library.ExportNarration(entry, destination);
        }
        if (!copied)
            return Refuse("cannot copy " + entry.generic_string() + " to " + destination.string());
        // An export changes nothing in the library, so the answer holds just the two paths and no
        // listing.
        Json::Value answer(Json::objectValue);
        answer["path"] = entry.generic_string();
        answer["destination"] = destination.string();
        return PrintJson(answer, 0);
    }
    if (command == "move" && (args.size() == 3 || args.size() == 4))
    {
        const Path entry = EntryPath(library, args[1]);
        const Path folder = FolderPath(args[2]);
        // Without an INDEX the entry goes to the front of the folder.
        int32_t index = 0;
        // A malformed index is a usage error and returns 2 before any lookup, while unknown
        // entries and folders are refused with 1.
        if (args.size() == 4 && !ParseIndex(args[3], index))
            return 2;
        if (!Listed(library, entry) || entry == Path(k_top))
            return Refuse("the library has no entry " + args[1]);
        if (folder != Path(k_top) && !Listed(library, folder))
            return Refuse("the library has no folder " + folder.generic_string());
        const Path moved = folder / entry.filename();
        bool done = false;
        {
            StdoutToStderr quiet;
            // If the entry is already in that folder the two paths are equal and only its order
            // changes: moving "narration/a.tsn" to "narration" with 2 just gives it index 2.
            // Otherwise it is renamed to the new path first and then placed there.
            done = moved == entry ? library.UpdateIndex(index, library.GetIndexByPath(entry), entry)
                                  : library.RenameFile(entry, moved) && library.MoveFilePath(entry, moved, index);
        }
        if (!done)
            return Refuse("cannot move " + entry.generic_string() + " to " + folder.generic_string());
        return Answer(library, moved);
    }
    if (command == "order" && args.size() == 3)
    {
        const Path entry = EntryPath(library, args[1]);
        int32_t index = 0;
        if (!ParseIndex(args[2], index))
            return 2;
        if (!Listed(library, entry) || entry == Path(k_top))
            return Refuse("the library has no entry " + args[1]);
        bool done = false;
        {
            StdoutToStderr quiet;
            // The current index is looked up here, after Listed has confirmed that the entry has
            // one.
            done = library.UpdateIndex(index, library.GetIndexByPath(entry), entry);
        }
        return done ? Answer(library, entry) : Refuse("cannot order " + entry.generic_string());
    }
    if (command == "rename" && args.size() == 3)
    {
        const Path entry = EntryPath(library, args[1]);
        if (!Listed(library, entry) || entry == Path(k_top))
            return Refuse("the library has no entry " + args[1]);
        std::string name = args[2];
        // A slash would carry the entry into another folder, which is the work of the move
        // command; "." and ".." name no entry of their own.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return Refuse("\"" + name + "\" is not a plain name");
        const bool file = NarrationLibrary::IsFileByExtension(entry);
        // A file keeps its kind: "heart" given for "lung.tsn" becomes "heart.tsn", and "heart.v2"
        // becomes "heart.v2.tsn". Folder names are taken as typed.
        if (file && Path(name).extension() != entry.extension())
            name += entry.extension().string();
        // Tested after the extension is added, so the name compared is the final one. Giving a
        // file the name it already has is refused here too.
        if (file && library.HasCollision(name))
            return Refuse("the library has a file named " + name);
        const Path renamed = entry.parent_path() / name;
        bool done = false;
        {
            StdoutToStderr quiet;
            done = library.RenameFile(entry, renamed);
        }
        return done ? Answer(library, renamed) : Refuse("cannot rename " + entry.generic_string() + " to " + name);
    }
    if (command == "remove" && args.size() == 2)
    {
        const Path entry = EntryPath(library, args[1]);
        // A listed folder passes this test as well as a file; only the top folder is held back.
        if (!Listed(library, entry) || entry == Path(k_top))
            return Refuse("the library has no entry " + args[1]);
        bool done = false;
        {
            StdoutToStderr quiet;
            done = library.RemoveFile(entry);
        }
        return done ? Answer(library, entry) : Refuse("cannot remove " + entry.generic_string());
    }
    // At least one title is required. The titles start at the third argument, after the command
    // and the module's name, and their order becomes the order in the module.
    if (command == "module" && args.size() >= 3)
        return Module(library, args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    // Unknown commands and known ones with a wrong number of arguments both end here.
    return 2;
}

} // namespace HostNarration
