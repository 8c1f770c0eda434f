// tessaly-host: drives libtessaly.so through its public interface as the front end does.
//
//   tessaly-host convert INPUT OUTPUT_FOLDER [NAME]   converts an image folder or file (an OME-Zarr store:
//                                                     its folder, ".zattrs" or "zarr.json", or its http(s)://
//                                                     or s3:// location) into a project
//   tessaly-host info PROJECT                         prints a project's geometry as one JSON object
//   tessaly-host sample PATH [WIDTH HEIGHT DEPTH]     writes a synthetic 16-bit multi-page TIFF stack
//   tessaly-host render PROJECT OUT.png [WIDTH HEIGHT] [--mode N] [--option NAME]...
//                                                     opens a project (adding it to the library, as opening
//                                                     does) and writes a picture of its volume, in render mode
//                                                     N with exactly the options named; needs a display
//   tessaly-host view [PROJECT] [--join [HOST[:PORT]] [--code CODE]] [--class CODE]
//                                                     opens a project (adding it to the library) in a window,
//                                                     framed as render frames it, until the window is closed
//                                                     or the process gets SIGINT or SIGTERM; needs a display;
//                                                     without PROJECT, shows the main menu over the library;
//                                                     --join joins a room (without HOST, the one the local
//                                                     network has); --class joins a class of the classroom
//                                                     dashboard for as long as the window runs
//   tessaly-host room serve [--port N] [--code CODE] [--directory URL [--licence ID]]
//                                                     runs a room's server until SIGINT or SIGTERM, printing
//                                                     its address and the users as they come and go
//   tessaly-host library list                         prints the project library as one JSON object
//   tessaly-host library add PROJECT [LIBRARY_FOLDER] adds a project file to the library, optionally shown in
//                                                     one of the library's own folders (not a folder on disk)
//   tessaly-host library rename PROJECT NAME          renames a library project (and its files)
//   tessaly-host library export NAME ARCHIVE          packs a library project into an archive
//   tessaly-host library import ARCHIVE [TARGET_DIR]  unpacks an archive into a folder on disk (default: beside
//                                                     the archive, named after it) and adds its project
//                                                     (each library command prints one JSON object)
//   tessaly-host narration list                       prints the narration library (narrations and learning
//                                                     modules, by folder and order) as one JSON object
//   tessaly-host narration folder FOLDER | import FILE [FOLDER] | export ENTRY DESTINATION | move ENTRY FOLDER
//                          [INDEX] | order ENTRY INDEX | rename ENTRY NAME | remove ENTRY
//                                                     changes the narration library as the front end does
//   tessaly-host narration module NAME EXERCISE_TITLE...
//                                                     writes a learning module of the exercise library's
//                                                     exercises of those titles and files it in the library
//   tessaly-host classroom classes                    prints the classes the classroom dashboard enrols this
//                                                     machine in
//   tessaly-host classroom sync [--teachers IDS]      fetches the teachers' shared files into the libraries
//   tessaly-host pacs servers                         prints the stored PACS servers as one JSON object
//   tessaly-host pacs add NAME AE_TITLE HOST PORT     stores a PACS server (replacing one of the same name)
//   tessaly-host pacs remove NAME                     removes a stored PACS server
//   tessaly-host pacs query SERVER [--name N] [--id ID] [--date D] [--modality M]
//                                                     searches a stored server for studies (DICOM matching:
//                                                     wildcards in names, dates "from-to"); one JSON object
//   tessaly-host pacs retrieve SERVER STUDY_UID OUTPUT_FOLDER [NAME] [--retrieve-port N]
//                                                     retrieves a study into the retrieve folder and converts
//                                                     its largest series into a project (NAME: the study UID);
//                                                     "Project: PATH" alone on standard output, progress on
//                                                     standard error
//   tessaly-host --help                               prints the usage
//
// Standard output carries a command's answer (the JSON of info and library); messages, the engine's log and
// its notification boxes go to standard error. Exit status: 0 on success (and for --help), 1 when the command
// failed, 2 for a usage error.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <unordered_set>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <json/value.h>
#include <json/writer.h>

#include "App/CSharpCallback.h"
#include "App/Core.h"
#include "App/ExecutionDriver.h"
#include "App/ProjectPicture.h"
#include "App/tsApplication.h"
#include "Capture/SaveImage.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "DataLibraries/VolumeLibrary.h"
#include "VolumeRender/Octree/OctreeDriver.h"
#include "VolumeRender/RenderSchemes/RenderSchemes.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Platform/MemoryStatus.h"
#include "Platform/ProcessorCount.h"
#include "VolumeRender/Placement/ITransformation.h"
#include "Scene/Projects/VoxelProject.h"
#include "Scene/Room/RoomManager.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Scene/QVCameraFreeFlightController.h"
#include "Framework/VRWorldTransform.h"
#include "Import/Conversion/ConversionDriver.h"
#include "Import/Conversion/DirectoryDescription.h"
#include "Import/Conversion/FileOrder.h"
#include "Import/Conversion/NumberedSeries.h"
#include "Volumes/ReaderFilters.h"
#include "Import/Readers/ReaderRegistry.h"
#include "Import/Readers/TIFF/TIFFReader.h"
#include "Import/Readers/Zarr/ZarrReader.h"
#include "Volumes/TIFFWriter.h"
#include "Volumes/VoxelUnit.h"
#include "PACS/DICOMQuery.h"
#include "Platform/DiskSpace.h"
#include "Platform/MessageBox.h"
#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/ProjectIO.h"
#include "ProjectFileIO/RenderDefaults.h"
#include "Framework/FrameRequests.h"
#include "Framework/QVAssert.h"
#include "Framework/QVDataArchive.h"
#include "Framework/TaskManager/TaskManager.h"
#include "Interface/VirtualDisplay/VirtualDisplay.h"
#include "host/HostClassroom.h"
#include "host/HostNarration.h"
#include "host/HostOutput.h"
#include "host/HostRoom.h"

namespace fs = boost::filesystem;

namespace
{
using HostOutput::PrintJson;
using HostOutput::StdoutToStderr;

// The engine's log goes to standard error: warnings and errors only, everything with TESSALY_VERBOSE set.
// A log line arrives in pieces (its level prefix, the message, the newline), each on the logging thread.
void LogToStandardError(const char* format, va_list arguments)
{
    static const bool verbose = std::getenv("TESSALY_VERBOSE") != nullptr;
    thread_local bool inLine = false;
    thread_local bool shown = false;
    if (!format)
        return;
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, arguments);
    const bool prefix = std::strcmp(text, "I: ") == 0 || std::strcmp(text, "W: ") == 0 ||
                        std::strcmp(text, "E: ") == 0 || std::strcmp(text, "GL: ") == 0;
    if (!inLine && prefix)
    {
        inLine = true;
        shown = verbose || text[0] == 'W' || text[0] == 'E';
    }
    else if (inLine && std::strcmp(text, "\n") == 0)
    {
        inLine = false;
        if (shown)
            std::fputs(text, stderr);
        return;
    }
    if (inLine ? shown : verbose)
        std::fputs(text, stderr);
}

// The usage on standard error for a usage error (status 2), or on standard output when asked for (status 0).
int Usage(bool asked = false)
{
    std::fprintf(asked ? stdout : stderr,
                 "usage: tessaly-host convert INPUT OUTPUT_FOLDER [NAME]\n"
                 "       tessaly-host render PROJECT OUT.png [WIDTH HEIGHT] [--mode N] [--option NAME]...\n"
                 "       tessaly-host view [PROJECT] [--join [HOST[:PORT]] [--code CODE]] [--class CODE]\n"
                 "%s"
                 "       tessaly-host info PROJECT\n"
                 "       tessaly-host sample PATH [WIDTH HEIGHT DEPTH]\n"
                 "       tessaly-host library list\n"
                 "       tessaly-host library add PROJECT [LIBRARY_FOLDER]\n"
                 "       tessaly-host library rename PROJECT NAME\n"
                 "       tessaly-host library export NAME ARCHIVE\n"
                 "       tessaly-host library import ARCHIVE [TARGET_DIR]\n"
                 "%s"
                 "%s"
                 "       tessaly-host pacs servers | add NAME AE_TITLE HOST PORT | remove NAME\n"
                 "       tessaly-host pacs query SERVER [--name N] [--id ID] [--date D] [--modality M]\n"
                 "       tessaly-host pacs retrieve SERVER STUDY_UID OUTPUT_FOLDER [NAME] [--retrieve-port N]\n"
                 "       tessaly-host --help\n"
                 "LIBRARY_FOLDER is a folder of the library's own list; TARGET_DIR is a folder on disk\n"
                 "(default: beside the archive, named after it). render needs a display and adds the project\n"
                 "to the library; --mode and --option choose the picture's render mode and options (the\n"
                 "project's own choice is kept): modes 0 MultipurposeShader (EMISSION, MAXPROJECTION, GRAD,\n"
                 "DIFF, COLORMAP, ZMAP), 1 Surface (COLORMAP, ZMAP), 2 Cinematic (IMPROVED_EMISSION_MODEL,\n"
                 "COLORMAP), 3 Slice (COLORMAP).\n"
                 "view needs a display: it shows the project in a window until the window is closed or the\n"
                 "process is interrupted (Ctrl+C, SIGTERM); the left mouse button turns the view round the\n"
                 "project, the right one turns the head, the wheel zooms, W A S D Q E move, comma and period\n"
                 "step through the time frames, N shows or hides the room, Escape leaves full screen, Ctrl\n"
                 "opens and closes the menus; over the in-room screen the mouse points, clicks, drags and\n"
                 "scrolls on it. Closing keeps the project's render settings. Without PROJECT, view opens\n"
                 "the main menu over the project library, from which projects open. The desktop mouse\n"
                 "reaches only the in-room screen and the camera: tools need a headset or the simulated\n"
                 "headset runtime. With --join the window joins a room: the one at HOST (port 80 unless\n"
                 "given), or the one the local network has; CODE is the room's access code.\n"
                 "room serve runs a room's server (UDP port 80 unless --port, TCP ports 27028-27059) until\n"
                 "Ctrl+C or SIGTERM; it prints the room's address and each user who joins or leaves. With\n"
                 "--directory it reports to that room directory and, with --code, registers its code there.\n"
                 "With --class the window's machine joins that class of the classroom dashboard (the setting\n"
                 "dashboardUrl) until it closes: the dashboard sees what the window presents and its teacher's\n"
                 "commands run here.\n"
                 "narration ENTRY is a file name of the library (heart.tsn) or a library path as list prints\n"
                 "it (narration/Anatomy/heart.tsn); FOLDER a folder below narration (Anatomy; narration for\n"
                 "the top); INDEX the place among the folder's entries, 0 first. module takes the exercises\n"
                 "from the exercise library by title, in the order given.\n"
                 "classroom sync asks the classroom backend (the setting backendUrl) for the files the\n"
                 "teachers share, IDS being their ids joined by commas; new projects join the project library\n"
                 "and new presentations the presentation library.\n",
                 HostRoom::k_usage, HostNarration::k_usage, HostClassroom::k_usage);
    return asked ? 0 : 2;
}

// Why `path` cannot be read ("Permission denied"), or "" when it can (or does not exist: the caller says so).
std::string ReadProblem(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::close(fd);
        return std::string();
    }
    return errno == ENOENT ? std::string() : path.string() + ": " + std::strerror(errno);
}

// [SECTION] convert

// What a folder given to `convert` or `info` holds.
struct FolderInput
{
    enum Kind
    {
        // Image files; `reference` is one file of the group to convert.
        Files,
        // A store (a chunked array store, or a folder standing for one elsewhere): decided before any file.
        Store,
        // Nothing to convert; `message` says why.
        Refused,
    };
    Kind kind = Refused;
    std::string reference;
    std::string message;
};

// A name with each digit run written "<n>": the files of one acquisition share it ("slice<n>.tif").
std::string NamePattern(const std::string& name)
{
    std::vector<std::string> texts;
    std::vector<std::string> runs;
    FileOrder::SplitDigitRuns(name, texts, runs);
    std::string pattern = texts.front();
    for (size_t i = 1; i < texts.size(); ++i)
        pattern += "<n>" + texts[i];
    return pattern;
}

// A Zarr store folder names its image by its group metadata (hidden ".zattrs" in format 2).
std::string ZarrMetadataFile(const fs::path& folder)
{
    for (const char* name : {"zarr.json", ".zattrs"})
        if (fs::is_regular_file(folder / name))
            return (folder / name).string();
    return std::string();
}

// Decides what a folder is. A store is recognised first by its marker files. Otherwise the regular files
// whose ending a reader claims are grouped by name pattern and the largest group is the input (an
// "overview.tif" beside slice001..008.tif is not the volume); two largest groups of the same size are
// refused, listed, since either may be meant.
FolderInput ClassifyInputFolder(const fs::path& folder)
{
    FolderInput input;
    boost::system::error_code error;
    for (const char* marker : {".zattrs", "zarr.json", ".Tessaly/storePath.txt"})
        if (fs::exists(folder / marker, error))
        {
            input.kind = FolderInput::Store;
            input.reference = folder.string();
            return input;
        }

    std::map<std::string, std::vector<std::string>> groups;
    std::unordered_set<std::string> regular;
    const bool listed = DirectoryDescription::ListRegularFileNames(folder, regular);
    for (const std::string& name : regular)
    {
        if (name[0] == '.')
            continue;
        if (ReaderRegistry::Get().FindForFileName(name, false))
            groups[NamePattern(name)].push_back((folder / name).string());
    }
    if (!listed || groups.empty())
    {
        input.message = folder.string() + " holds no file of a known image format";
        return input;
    }
    size_t largest = 0;
    for (const auto& [pattern, files] : groups)
        largest = std::max(largest, files.size());
    std::vector<std::string> tied;
    for (const auto& [pattern, files] : groups)
        if (files.size() == largest)
            tied.push_back(pattern);
    if (tied.size() > 1)
    {
        input.message = folder.string() + " holds " + std::to_string(tied.size()) + " groups of " +
                        std::to_string(largest) + " file(s) each; convert one of them by naming a file of it:";
        for (const std::string& pattern : tied)
            input.message += "\n  " + pattern;
        return input;
    }
    std::vector<std::string> files = groups[tied.front()];
    std::sort(files.begin(), files.end());
    input.kind = FolderInput::Files;
    input.reference = files.front();
    return input;
}

// Counts the boxes shown while it is installed and passes each on to the presenter it replaced: a reader that
// refused its input with a notice has said why, and the host adds no second reason.
class CountingPresenter : public Platform::IMessageBoxPresenter
{
public:
    CountingPresenter() : m_next(Platform::GetMessageBoxPresenter()) {}
    Platform::MessageBoxAnswer Show(const Platform::MessageBoxRequest& request) override
    {
        ++m_shown;
        return m_next->Show(request);
    }
    int Shown() const { return m_shown.load(); }
    const std::shared_ptr<Platform::IMessageBoxPresenter>& Next() const { return m_next; }

private:
    std::shared_ptr<Platform::IMessageBoxPresenter> m_next;
    std::atomic<int> m_shown{0};
};

// How a folder's files were put in order when their names vary in more than one number: by the number
// compared first, then by the others, one plane after another.
std::string DescribeFileOrder(const DirectoryDescription& description, size_t files)
{
    std::string order;
    for (const int key : description.GetKeyOrder())
        order += (order.empty() ? "by <" : ", then by <") + std::to_string(key) + ">";
    return "the names of the " + std::to_string(files) + " files vary in more than one number (" +
           description.GetTemplateString() + "); they were ordered " + order +
           " and read as one plane (or stack) after another";
}

// How a folder's files of several pages each were laid out: one time point per file, in the order of the
// number that varies; empty for files of one page.
std::string DescribeStackFiles(const DataProvider& source, size_t files, const std::string& pattern)
{
    const int frames = source.GetFrameCount();
    if (files < 2 || source.GetSize().z == int(files) || frames < int(files))
        return std::string();
    return "the " + std::to_string(files) + " files " + pattern + " hold " + std::to_string(source.GetSize().z) +
           " planes each: read as " + std::to_string(frames) + " time points, one file after another";
}

// A source of one channel per description (at most four), each channel's files read as TIFF planes or stacks,
// each file at its numbered place in its channel.
DataProvider OpenChannelFiles(const std::vector<DirectoryDescription>& channels, const std::string& pattern,
                              int channelKey, FILE* report, std::vector<std::string>* notes)
{
    const std::string marker = "<" + std::to_string(channelKey) + ">";
    if (channels.size() > 4)
    {
        std::fprintf(stderr, "The file names (%s) give %zu channels at %s; at most 4 are read\n", pattern.c_str(),
                     channels.size(), marker.c_str());
        return DataProvider();
    }
    std::vector<DirectoryDescription> copies = channels;
    // The numbers of every channel: a plane one channel lacks is an empty place of that channel.
    std::vector<std::vector<std::string>> numbers;
    for (DirectoryDescription& channel : copies)
    {
        numbers.push_back(channel.GetFileNumbers());
        for (const DirectoryDescription::LeftOutFile& file : channel.GetLeftOutFiles())
            numbers.back().insert(numbers.back().end(), file.keyValues.begin(), file.keyValues.end());
    }
    std::vector<IReaderPtr> readers;
    std::vector<std::string> firstFiles;
    std::vector<std::string> channelNotes;
    std::vector<size_t> counts;
    for (size_t c = 0; c < copies.size(); ++c)
    {
        const std::vector<std::string> files = copies[c].GetFileList();
        if (files.empty())
        {
            std::fprintf(stderr, "A channel of %s has no file; nothing is converted\n", pattern.c_str());
            return DataProvider();
        }
        std::vector<std::string> others;
        for (size_t o = 0; o < numbers.size(); ++o)
            if (o != c)
                others.insert(others.end(), numbers[o].begin(), numbers[o].end());
        counts.push_back(files.size());
        firstFiles.push_back(files.front());
        DataProvider placed =
            NumberedSeries::PlaceNumberedFiles(OpenTIFFs(files, false), copies[c], others, channelNotes);
        readers.push_back(placed.GetReader());
    }
    const IReaderPtr& first = readers.front();
    for (const IReaderPtr& reader : readers)
        if (reader->GetSize() != first->GetSize() || reader->GetFrameCount() != first->GetFrameCount() ||
            reader->GetDataType() != first->GetDataType())
        {
            std::fprintf(stderr, "The channels of %s differ in size, time points or data type; nothing is converted\n",
                         pattern.c_str());
            for (const std::string& note : channelNotes)
                std::fprintf(stderr, "  %s\n", note.c_str());
            return DataProvider();
        }
    IReaderPtr combined;
    if (readers.size() == 2)
        combined = std::make_shared<ChannelCombiner2>(readers[0], readers[1]);
    else if (readers.size() == 3)
        combined = std::make_shared<ChannelCombiner3>(readers[0], readers[1], readers[2]);
    else
        combined = std::make_shared<ChannelCombiner4>(readers[0], readers[1], readers[2], readers[3]);
    std::string perChannel = std::to_string(counts.front()) + " file(s) each";
    if (std::any_of(counts.begin(), counts.end(), [&](size_t count) { return count != counts.front(); }))
    {
        perChannel.clear();
        for (size_t c = 0; c < counts.size(); ++c)
            perChannel += (c == 0 ? "" : c + 1 == counts.size() ? " and " : ", ") + std::to_string(counts[c]);
        perChannel += " files";
    }
    std::fprintf(report, "Input: TIFF, %zu channels of %s, starting with %s\n", readers.size(), perChannel.c_str(),
                 firstFiles.front().c_str());
    if (notes)
    {
        std::string layout = "the file names (" + pattern + ") give the channel at " + marker + ": read as " +
                             std::to_string(readers.size()) + " channels of " + perChannel;
        const int frames = first->GetFrameCount();
        if (frames > 1)
            layout += ", each file a time point of " + std::to_string(first->GetSize().z) + " planes";
        else if (counts.front() == 1 && first->GetSize().z > 1)
            layout += ", each file a stack of " + std::to_string(first->GetSize().z) + " planes";
        notes->push_back(layout);
        notes->insert(notes->end(), channelNotes.begin(), channelNotes.end());
    }
    return DataProvider(combined);
}

// "series 3 of study 7 (CT, "Abdomen", 120 files)".
std::string DescribeDicomSeries(const DirectoryDescription::DicomSeries& series)
{
    std::string text = "series " + std::to_string(series.number);
    if (!series.studyID.empty())
        text += " of study " + series.studyID;
    text += " (";
    if (!series.modality.empty())
        text += series.modality + ", ";
    if (!series.description.empty())
        text += "\"" + series.description + "\", ";
    text += std::to_string(series.files.size()) + (series.files.size() == 1 ? " file" : " files");
    // Multi-frame files: the planes decide which series is the largest.
    if (series.planes > series.files.size())
        text += " of " + std::to_string(series.planes) + " planes";
    return text + (series.holdsImage ? ")" : ", no image)");
}

// Of a folder of several DICOM series, the one to convert: the largest that holds an image when the user gave
// the folder (a retrieve of a study puts every series side by side), else the reference's. `reference` becomes
// a file of that series; the note names it and every series left out.
std::string ChooseDicomSeries(std::string& reference, bool anyNameIsDicom, bool largest)
{
    const std::vector<DirectoryDescription::DicomSeries> series =
        DirectoryDescription::ListDicomSeries(reference, anyNameIsDicom);
    if (series.size() < 2)
        return std::string();
    const std::string name = fs::path(reference).filename().string();
    size_t chosen = series.size();
    for (size_t i = 0; i < series.size() && chosen == series.size(); ++i)
        if (largest ? series[i].holdsImage
                    : std::find(series[i].files.begin(), series[i].files.end(), name) != series[i].files.end())
            chosen = i;
    if (chosen == series.size())
        return std::string();
    if (std::find(series[chosen].files.begin(), series[chosen].files.end(), name) == series[chosen].files.end())
        reference = (fs::path(reference).parent_path() / series[chosen].files.front()).string();
    std::string note = "the folder holds " + std::to_string(series.size()) + " DICOM series; " +
                       DescribeDicomSeries(series[chosen]) + (largest ? ", the largest," : ", the named file's,") +
                       " was converted; left out:";
    for (size_t i = 0, listed = 0; i < series.size(); ++i)
        if (i != chosen)
            note += (listed++ == 0 ? " " : ", ") + DescribeDicomSeries(series[i]);
    return note;
}

// `anyNameIsDicom`: a file of an ending no format claims is taken as DICOM (retrieved files are named by UIDs).
// `largestDicomSeries`: the reference stands for its folder, of whose DICOM series the largest is converted.
DataProvider OpenInput(std::string reference, bool anyNameIsDicom = false, FILE* report = stdout,
                       std::vector<std::string>* notes = nullptr, bool largestDicomSeries = false)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(reference, anyNameIsDicom);
    if (description.GetFileType() == DirectoryDescription::DICOM)
    {
        const std::string chosen = reference;
        const std::string note = ChooseDicomSeries(reference, anyNameIsDicom, largestDicomSeries);
        if (!note.empty() && notes)
            notes->push_back(note);
        if (reference != chosen)
            description.InspectByReferenceFile(reference, anyNameIsDicom);
    }
    const DirectoryDescription::FileType type = description.GetFileType();
    if (type == DirectoryDescription::Invalid || type == DirectoryDescription::Null)
    {
        std::fprintf(stderr, "%s is not an image this engine can read\n", reference.c_str());
        return DataProvider();
    }
    // Volume formats hold the whole volume in the reference file, even where the folder lists several.
    const bool oneVolumeFile = type == DirectoryDescription::NIFTI || type == DirectoryDescription::MRC ||
                               type == DirectoryDescription::NRRD;
    const std::vector<std::string> files =
        oneVolumeFile ? std::vector<std::string>{reference} : description.GetFileList();
    try
    {
        if (type == DirectoryDescription::TIFF)
        {
            // Names that mark a channel's number ("img_c0_z000.tif", "stack_ch1.tif") make one channel of the
            // files of each number.
            const int channelKey = description.FindChannelKeyPos();
            std::vector<DirectoryDescription> channels;
            if (channelKey >= 0)
                channels = description.GenerateChannelDDs(channelKey);
            if (channels.size() >= 2)
                return OpenChannelFiles(channels, description.GetTemplateString(), channelKey, report, notes);
            if (description.GetNumberOfKeyPositionsWithUniqueValues() >= 2 && notes)
                notes->push_back(DescribeFileOrder(description, files.size()));
        }
        std::fprintf(report, "Input: %s, %zu file(s), starting with %s\n", ReaderRegistry::GetName(type),
                     files.size(), files.empty() ? "" : files.front().c_str());
        // Each file of a TIFF list is one z plane, or (a multi-page first file) one time frame.
        DataProvider source = type == DirectoryDescription::TIFF ? OpenTIFFs(files, false)
                                                                 : ReaderRegistry::Get().Open(type, files, false);
        if (oneVolumeFile)
            return source;
        std::vector<std::string> seriesNotes;
        if (type == DirectoryDescription::TIFF && source.Valid())
            if (const std::string layout = DescribeStackFiles(source, files.size(), description.GetTemplateString());
                !layout.empty())
                seriesNotes.push_back(layout);
        source = NumberedSeries::PlaceNumberedFiles(source, description, {}, seriesNotes);
        if (notes)
            notes->insert(notes->end(), seriesNotes.begin(), seriesNotes.end());
        return source;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s could not be opened: %s\n", reference.c_str(), error.what());
        return DataProvider();
    }
}

// The progress line: redrawn five times a second on a terminal, a line per tenth otherwise. The end of the
// run is noticed within a few milliseconds, so waiting for it adds nothing to the command's time.
// The conversion's progress on `out` (standard output, or standard error where the output is a result alone).
void PrintProgress(ConversionDriver& driver, FILE* out)
{
    const bool terminal = isatty(fileno(out));
    int printedTenth = -1;
    auto lastRedraw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (;;)
    {
        const float percent = driver.GetPercentage();
        // A run that failed also ends at 100 percent, which is not progress to show.
        if (percent >= 100.0f && !driver.GetError().empty())
            break;
        const auto now = std::chrono::steady_clock::now();
        if (terminal && (now - lastRedraw >= std::chrono::milliseconds(200) || percent >= 100.0f))
        {
            lastRedraw = now;
            // The estimate follows the rate measured since the run's first progress; "-" until there is one.
            const float remaining = driver.GetRemainingTime();
            if (remaining < 1e6f)
                std::fprintf(out, "\r  %5.1f %%   elapsed %6.1f s   remaining %6.1f s ", percent, driver.GetElapsedTime(),
                            remaining);
            else
                std::fprintf(out, "\r  %5.1f %%   elapsed %6.1f s   remaining      - s ", percent, driver.GetElapsedTime());
            std::fflush(out);
        }
        else if (!terminal && int(percent / 10.0f) > printedTenth)
        {
            printedTenth = int(percent / 10.0f);
            std::fprintf(out, "  %5.1f %%   elapsed %6.1f s\n", percent, driver.GetElapsedTime());
            std::fflush(out);
        }
        if (percent >= 100.0f)
            break;
        // The end of a run is seen this long after it: a short conversion takes tens of milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (terminal)
        std::fprintf(out, "\n");
}

bool IsRemoteLocation(const std::string& location)
{
    return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0 || location.rfind("s3://", 0) == 0;
}

// The last path component of a URL, without a ".zarr" ending: the default project name.
std::string RemoteName(const std::string& location)
{
    std::string path = location.substr(0, location.find_first_of("?#"));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".zarr") == 0)
        name.resize(name.size() - 5);
    return name;
}

// The user's settings, as the application starts with them: the data archive beside the program (its
// defaults fill any setting the user's file lacks), then "config.xml".
void LoadUserSettings()
{
    static bool s_loaded = false;
    if (s_loaded)
        return;
    s_loaded = true;
    boost::system::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const fs::path beside = program.parent_path().parent_path() / "data.qv";
    for (const fs::path& candidate : {fs::path("../data.qv"), fs::path("data.qv"), beside})
        if (fs::is_regular_file(candidate, error))
        {
            QV::DataArchive::Mount(candidate);
            break;
        }
    ConfigManager::LoadConfig();
}

// `report` takes the conversion's messages and progress; the project's path, the result, goes to standard output.
int Convert(const fs::path& input, const fs::path& outputFolder, std::string name, bool anyNameIsDicom = false,
            FILE* report = stdout)
{
    LoadUserSettings();
    const bool remote = IsRemoteLocation(input.string());
    if (!remote && !fs::exists(input))
    {
        std::fprintf(stderr, "%s does not exist\n", input.string().c_str());
        return 1;
    }
    if (const std::string problem = remote ? std::string() : ReadProblem(input); !problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    // A remote location is an OME-Zarr store, read in place with its chunks cached in a temporary folder.
    std::string reference = input.string();
    if (!remote && fs::is_directory(input))
    {
        const FolderInput folder = ClassifyInputFolder(input);
        if (folder.kind == FolderInput::Store)
        {
            reference = ZarrMetadataFile(input);
            if (reference.empty())
            {
                std::fprintf(stderr, "%s stands for a store elsewhere; convert that store instead\n",
                             input.string().c_str());
                return 1;
            }
        }
        if (folder.kind == FolderInput::Refused)
        {
            std::fprintf(stderr, "%s\n", folder.message.c_str());
            return 1;
        }
        if (folder.kind == FolderInput::Files)
            reference = folder.reference;
    }
    if (const std::string problem = remote ? std::string() : ReadProblem(reference); !problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    std::vector<std::string> folderNotes;
    const auto presenter = std::make_shared<CountingPresenter>();
    Platform::SetMessageBoxPresenter(presenter);
    DataProvider source =
        remote ? OpenZarrStore(reference)
               : OpenInput(reference, anyNameIsDicom, report, &folderNotes, fs::is_directory(input));
    Platform::SetMessageBoxPresenter(presenter->Next());
    if (!source.Valid())
    {
        if (remote)
            std::fprintf(stderr, "%s could not be opened as an OME-Zarr store\n", reference.c_str());
        return 1;
    }
    if (remote && name.empty())
        name = RemoteName(reference);
    const glm::ivec3 size = source.GetSize();
    if (glm::any(glm::lessThanEqual(size, glm::ivec3(0))))
    {
        if (presenter->Shown() == 0)
            std::fprintf(stderr, "%s gives an empty volume; nothing to convert\n", reference.c_str());
        return 1;
    }
    // Readers deliver four channels at most; converting the first four of more would lose the others unsaid.
    if (!ReaderRegistry::DeliversEveryChannel(source, reference))
        return 1;

    // A Zarr metadata file is named after its store folder.
    const bool zarrFile = !fs::is_directory(input) && (input.filename() == "zarr.json" || input.filename() == ".zattrs");
    if (name.empty() && zarrFile)
        name = fs::absolute(input).parent_path().filename().string();
    if (name.empty())
        name = (fs::is_directory(input) ? fs::absolute(input).filename() : input.stem()).string();
    boost::system::error_code error;
    fs::create_directories(outputFolder, error);
    // Asked before the project is made: a refused run would leave an empty project in the way of the next try.
    ConversionDriver driver;
    driver.SetInput(source);
    if (const std::string room = driver.CheckDiskSpace(outputFolder.string()); !room.empty())
    {
        std::fprintf(stderr, "%s cannot be converted into %s: %s\n", reference.c_str(), outputFolder.string().c_str(),
                     room.c_str());
        return 1;
    }
    ProjectIO::Project project = ProjectIO::CreateProjectForConversion(outputFolder, name);
    if (project.GetStatus() == ProjectIO::PS_INVALID)
    {
        std::fprintf(stderr, "The project \"%s\" could not be created in %s (does it exist already?)\n",
                     name.c_str(), outputFolder.string().c_str());
        return 1;
    }
    project.SetVoxelSize(source.GetVoxelDimensions());
    project.GetDBAccessor().PutString("voxelUnit", VoxelUnit::Normalised(source.GetVoxelUnit()));
    // Medical sources carry their patient orientation and value mapping (zeros from other readers).
    project.GetDBAccessor().SetMat4("NIfTIAffineTransform", source.GetNIfTIAffine());
    const glm::vec4 biasAndScale = source.GetDCMBiasAndScale();
    project.GetDBAccessor().SetValue("DCMBiasAndScale", biasAndScale);
    // What the reader assumed is kept with the project, so that info says it long after this run's output.
    std::vector<std::string> notes = source.GetReadingNotes();
    notes.insert(notes.end(), folderNotes.begin(), folderNotes.end());
    std::string joinedNotes;
    for (const std::string& note : notes)
        joinedNotes += (joinedNotes.empty() ? "" : "\n") + note;
    if (!joinedNotes.empty())
        project.GetDBAccessor().PutString("readingNotes", joinedNotes);

    std::fprintf(report, "Converting %d x %d x %d voxels, %d time point(s), %d channel(s), %s into %s\n", size.x, size.y,
                size.z, source.GetFrameCount(), int(source.GetChannelsCount()),
                ProjectIO::GetDataTypeAsString(source.GetDataType()).c_str(),
                project.GetPathToTsjFile().string().c_str());
    // A scale beyond the shift (an intercept, a slope) is the reader's to explain in its notes.
    const bool scaled = biasAndScale.x != 0.0f || (biasAndScale.y != 0.0f && biasAndScale.y != 1.0f);
    if (biasAndScale.w != 0.0f)
        std::fprintf(report, "Signed samples are stored with %.0f added; a stored value minus %.0f is the file's %s\n",
                     -double(biasAndScale.w), -double(biasAndScale.w), scaled ? "stored integer" : "value");
    for (const std::string& note : notes)
        std::fprintf(report, "Note: %s\n", note.c_str());
    driver.SetOutput(project);
    driver.StartAsynchronous();
    PrintProgress(driver, report);
    // An OME-Zarr source tells why a read failed (the chunk, the URL, the answer) and how many damaged
    // chunks it filled.
    const auto zarr = std::dynamic_pointer_cast<ZarrReader>(source.GetReader());
    std::string failure = driver.GetError();
    if (!failure.empty())
    {
        const std::string why = zarr ? zarr->GetReadFailure() : std::string();
        if (!why.empty())
            failure += ": " + why;
        // Writes fail with the disk's room used up: say which disk.
        const std::string folder = fs::absolute(project.GetPathToTsjFile()).parent_path().string();
        const Platform::DiskSpace space = Platform::GetDiskSpace(folder);
        if (space.known && space.freeBytes < (uint64_t(1) << 20))
            failure = "disk full: " + Platform::DescribeDisk(space, folder) + " has " +
                      Platform::FormatBytes(space.freeBytes) + " free (" + failure + ")";
        std::fprintf(stderr, "The conversion failed: %s\nThe unfinished project stays at %s\n", failure.c_str(),
                     project.GetPathToTsjFile().string().c_str());
        return 1;
    }
    ProjectIO::ApplyRenderDefaults(project, source);
    std::fprintf(report, "Converted in %.1f s\n", driver.GetElapsedTime());
    std::fflush(report);
    std::printf("Project: %s\n", fs::absolute(project.GetPathToTsjFile()).string().c_str());
    const uint64_t damaged = zarr ? zarr->GetDamagedChunkCount() : 0;
    if (damaged != 0)
    {
        std::fprintf(stderr, "%llu damaged chunk(s) could not be read and hold the fill value (see the warnings "
                             "above); the project is kept\n",
                     static_cast<unsigned long long>(damaged));
        return 1;
    }
    return 0;
}

// [SECTION] info

std::string JSONString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char ch : text)
    {
        if (ch == '"' || ch == '\\')
        {
            out += '\\';
            out += char(ch);
        }
        else if (ch < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
            out += escaped;
        }
        else
        {
            out += char(ch);
        }
    }
    return out + "\"";
}

// The project files directly in `folder`.
std::vector<fs::path> ProjectFilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    boost::system::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".tsj" && fs::is_regular_file(entry.status()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A project file; the folder that holds one (NAME/NAME.tsj); or the output folder given to `convert`,
// when exactly one of its folders holds a project. Empty, with `message` set, when the choice is not clear.
fs::path ProjectFile(const fs::path& path, std::string& message)
{
    if (!fs::is_directory(path) || ProjectIO::IsAProjectFile(path))
        return path;
    const fs::path named = path / (fs::absolute(path).filename().string() + ".tsj");
    if (fs::exists(named))
        return named;
    std::vector<fs::path> files = ProjectFilesIn(path);
    if (files.empty())
    {
        boost::system::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
            if (fs::is_directory(entry.status()))
                for (const fs::path& file : ProjectFilesIn(entry.path()))
                    files.push_back(file);
    }
    if (files.size() == 1)
        return files.front();
    if (files.empty())
    {
        message = path.string() + " holds no project";
        return fs::path();
    }
    message = path.string() + " holds " + std::to_string(files.size()) + " projects; name one of them:";
    for (const fs::path& file : files)
        message += "\n  " + file.string();
    return fs::path();
}

int Info(const fs::path& path)
{
    std::string message;
    const fs::path file = ProjectFile(path, message);
    if (file.empty())
    {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    if (const std::string problem = ReadProblem(file); !problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    std::string answer;
    {
        // Opening and closing may show message boxes; standard output is for the answer.
        StdoutToStderr quiet;
        ProjectIO::Project project = ProjectIO::OpenProject(file);
        const ProjectIO::ProjectStatus status = project.GetStatus();
        if (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERSION_DONE)
        {
            std::fprintf(stderr, "%s cannot be opened as a finished project (status %d)\n", file.string().c_str(),
                         int(status));
            return 1;
        }
        glm::ivec3 size = project.GetUnpaddedImageDimensions();
        if (size == glm::ivec3(0))
            size = project.GetProjectDimensionsInUnitVoxels();
        const glm::ivec3 block = project.GetBlockSize();
        const glm::vec3 voxel = project.GetVoxelSize();
        const std::string unit = project.GetVoxelUnit();
        const std::string dataType = JSONString(ProjectIO::GetDataTypeAsString(project.GetDataType()));
        const std::string unitText = JSONString(unit);
        // The stored value plus the shift is the source's value (signed samples are stored shifted).
        const glm::vec4 biasAndScale = project.GetDBAccessor().GetValue("DCMBiasAndScale", glm::vec4(0.0f));
        // The values the stored type holds, in the data's own terms; none for floating-point data.
        std::string valueRange = "null";
        if (const ProjectIO::DataType type = project.GetDataType(); type == ProjectIO::UINT8 || type == ProjectIO::UINT16)
        {
            const ProjectIO::ValueScale values = project.GetValueScale();
            const double a = values.ToData(0.0), b = values.ToData(type == ProjectIO::UINT8 ? 255.0 : 65535.0);
            char range[96];
            std::snprintf(range, sizeof range, "[%.10g, %.10g]", std::min(a, b), std::max(a, b));
            valueRange = range;
        }
        std::string notes;
        {
            const std::string joined = project.GetDBAccessor().GetString("readingNotes", "");
            size_t start = 0;
            while (start < joined.size())
            {
                const size_t end = std::min(joined.find('\n', start), joined.size());
                notes += (notes.empty() ? "" : ", ") + JSONString(joined.substr(start, end - start));
                start = end + 1;
            }
        }
        const char* format = "{\"size\": [%d, %d, %d], \"frames\": %d, \"channels\": %d, \"blockSize\": [%d, %d, %d], "
                             "\"levels\": %d, \"dataType\": %s, \"voxelSize\": [%g, %g, %g], \"voxelUnit\": %s, "
                             "\"valueShift\": %.0f, \"valueRange\": %s, \"readingNotes\": [%s]}\n";
        const auto print = [&](char* buffer, size_t size_)
        {
            return std::snprintf(buffer, size_, format, size.x, size.y, size.z, project.GetFrameCount(),
                                 int(project.GetChannelCount()), block.x, block.y, block.z, project.GetPyramidHeight(),
                                 dataType.c_str(), voxel.x, voxel.y, voxel.z, unitText.c_str(),
                                 double(biasAndScale.w), valueRange.c_str(), notes.c_str());
        };
        answer.resize(size_t(std::max(0, print(nullptr, 0))));
        print(answer.data(), answer.size() + 1);
        project.Close();
    }
    std::fputs(answer.c_str(), stdout);
    return 0;
}

// [SECTION] sample

// A 16-bit stack with structure at every scale: a slow gradient, a few dozen soft spheres and some noise.
int Sample(const fs::path& path, int width, int height, int depth)
{
    if (width <= 0 || height <= 0 || depth <= 0 || int64_t(width) * height * depth > (int64_t(1) << 33))
    {
        std::fprintf(stderr, "The sample size %d x %d x %d is out of range\n", width, height, depth);
        return 2;
    }
    const uint64_t rowBytes = (uint64_t(width) * 2 + 3) / 4 * 4;
    std::vector<uint8_t> volume(rowBytes * height * depth);
    struct Sphere
    {
        glm::vec3 centre;
        float radius;
        float brightness;
    };
    std::vector<Sphere> spheres;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int i = 0; i < 40; ++i)
    {
        const glm::vec3 centre(float(next() % uint32_t(width)), float(next() % uint32_t(height)),
                               float(next() % uint32_t(depth)));
        const float radius = float(std::min({width, height, depth})) * (0.04f + float(next() % 100) / 600.0f);
        spheres.push_back({centre, radius, 8000.0f + float(next() % 40000)});
    }
    const unsigned threads = unsigned(Platform::UsableProcessorCount());
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int z = int(t); z < depth; z += int(threads))
                    for (int y = 0; y < height; ++y)
                    {
                        uint16_t* row = reinterpret_cast<uint16_t*>(volume.data() + rowBytes * (uint64_t(z) * height + y));
                        for (int x = 0; x < width; ++x)
                            row[x] = uint16_t(1000 + 4 * (x + y) % 2000 + 10 * z % 1000 +
                                              ((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^
                                                uint32_t(z) * 83492791u) % 512));
                        for (const Sphere& sphere : spheres)
                        {
                            const float dz = float(z) - sphere.centre.z;
                            const float dy = float(y) - sphere.centre.y;
                            const float rest = sphere.radius * sphere.radius - dz * dz - dy * dy;
                            if (rest <= 0.0f)
                                continue;
                            const float half = std::sqrt(rest);
                            const int from = std::max(0, int(sphere.centre.x - half));
                            const int to = std::min(width - 1, int(sphere.centre.x + half));
                            for (int x = from; x <= to; ++x)
                            {
                                const float dx = float(x) - sphere.centre.x;
                                const float fall = 1.0f - (dx * dx + dz * dz + dy * dy) / (sphere.radius * sphere.radius);
                                const float value = float(row[x]) + sphere.brightness * std::max(0.0f, fall);
                                row[x] = uint16_t(std::min(65535.0f, value));
                            }
                        }
                    }
            });
    for (std::thread& worker : workers)
        worker.join();
    const int written = WriteTiffStack(volume.data(), width, height, depth, 2, 1, 1, path.wstring());
    if (written != k_tiffWritten)
    {
        std::fprintf(stderr, "%s could not be written\n", path.string().c_str());
        return 1;
    }
    std::printf("Wrote %s: %d x %d x %d, 16-bit, %.0f MB\n", path.string().c_str(), width, height, depth,
                double(width) * height * depth * 2 / 1e6);
    return 0;
}

// [SECTION] library

Json::Value EntryJson(const VolumeLibrary::LibraryEntry& e)
{
    Json::Value o(Json::objectValue);
    o["name"] = e.name;
    o["path"] = e.path;
    o["displayPath"] = e.displayPath;
    o["type"] = VolumeLibrary::LibraryEntry::GetTypeString(e.type);
    o["signed"] = static_cast<int>(e.isSigned);
    o["mandatory"] = e.mandatory;
    o["local"] = e.local;
    o["creationDate"] = e.creationDate;
    o["dataType"] = e.dataType;
    o["notes"] = e.notes;
    return o;
}

int LibraryError(const std::string& message)
{
    Json::Value o(Json::objectValue);
    o["error"] = message;
    return PrintJson(o, 1);
}

const char* ResultText(VolumeLibrary::TaskResult result)
{
    switch (result)
    {
    case VolumeLibrary::TaskResult::Done: return "done";
    case VolumeLibrary::TaskResult::Cancelled: return "cancelled";
    case VolumeLibrary::TaskResult::Failed: return "failed";
    }
    return "failed";
}

// Runs the queued archive work and its completion, as the frame loop would.
VolumeLibrary::TaskResult Finish(const VolumeLibrary::TaskResult& result)
{
    TaskManager::GetInstance()->WaitAll();
    TaskManager::GetInstance()->Update();
    return result;
}

int Library(const std::vector<std::string>& args)
{
    VolumeLibrary library;
    Json::Value answer(Json::objectValue);
    const std::string& command = args[0];
    if (command == "list" && args.size() == 1)
    {
        {
            StdoutToStderr quiet;
            library.ReloadLibrary();
        }
        answer["file"] = library.GetFilePath();
        answer["entries"] = Json::Value(Json::arrayValue);
        for (const auto& entry : library.GetLibraryEntries())
            answer["entries"].append(EntryJson(entry));
        for (bool synced : {false, true})
        {
            Json::Value& list = answer[synced ? "syncedFolders" : "folders"] = Json::Value(Json::arrayValue);
            for (const std::string& folder : library.GetFolders(synced))
                list.append(folder);
        }
        return PrintJson(answer, 0);
    }
    if (command == "add" && (args.size() == 2 || args.size() == 3))
    {
        const fs::path path = fs::absolute(args[1]);
        bool added = false;
        {
            StdoutToStderr quiet;
            library.ReloadLibrary();
            added = library.ImportProject(path);
            if (added && args.size() == 3)
            {
                VolumeLibrary::LibraryEntry entry = library.CreateEntryFromPath(path.string(), path.stem().string(), args[2]);
                entry.isSigned = library.GetEntry(entry.name).isSigned;
                library.PutEntry(entry);
            }
        }
        if (!added)
            return LibraryError("not a project: " + path.string());
        return PrintJson(EntryJson(library.GetEntry(path.stem().string())), 0);
    }
    if (command == "rename" && args.size() == 3)
    {
        std::string renamed;
        {
            StdoutToStderr quiet;
            library.ReloadLibrary();
            renamed = library.RenameEntry(args[2], fs::absolute(args[1]).string());
        }
        if (renamed.empty())
            return LibraryError("cannot rename " + args[1] + " to " + args[2]);
        return PrintJson(EntryJson(library.GetEntry(args[2])), 0);
    }
    if (command == "export" && args.size() == 3)
    {
        VolumeLibrary::TaskResult result = VolumeLibrary::TaskResult::Failed;
        const std::string archive = fs::absolute(args[2]).string();
        bool queued = false;
        {
            StdoutToStderr quiet;
            library.ReloadLibrary();
            queued = library.ExportProject(args[1], archive, nullptr, [&](VolumeLibrary::TaskResult r) { result = r; });
            if (queued)
                Finish(result);
        }
        if (!queued)
            return LibraryError("cannot export " + args[1]);
        answer["archive"] = archive;
        answer["result"] = ResultText(result);
        return PrintJson(answer, result == VolumeLibrary::TaskResult::Done ? 0 : 1);
    }
    if (command == "import" && (args.size() == 2 || args.size() == 3))
    {
        VolumeLibrary::TaskResult result = VolumeLibrary::TaskResult::Failed;
        std::string why;
        fs::path project;
        {
            StdoutToStderr quiet;
            library.ReloadLibrary();
            project = library.ImportArchive(fs::absolute(args[1]),
                                            args.size() == 3 ? fs::absolute(args[2]) : fs::path(), nullptr,
                                            [&](VolumeLibrary::TaskResult r, const std::string& reason)
                                            {
                                                result = r;
                                                why = reason;
                                            });
            Finish(result);
        }
        if (result != VolumeLibrary::TaskResult::Done)
            return LibraryError(why.empty() ? "the import of " + args[1] + " did not complete" : why);
        return PrintJson(EntryJson(library.GetEntry(project.stem().string())), 0);
    }
    return Usage();
}

// [SECTION] render

// True when any voxel of the block is not 0 (the rows' alignment bytes are not voxels).
bool HoldsAVoxel(const Raster& block)
{
    const glm::ivec3 size = block.GetSize();
    const uint64_t rowBytes = block.GetScanLineSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            const uint8_t* row = block.GetScanLinePtr(y, z);
            if (std::any_of(row, row + rowBytes, [](uint8_t b) { return b != 0; }))
                return true;
        }
    return false;
}

// True when every voxel of the time point is 0. A root block with a voxel answers at once; otherwise every
// stored block of the finest level is read (a reduced level may round small values away). A block that cannot
// be read leaves the question open (false).
bool VolumeIsEmpty(const ProjectIO::Project& project, int frame)
{
    const Raster root = project.GetBlockSynchronous(frame, 0, MemoryReservation(), true);
    if (!root.Valid() || HoldsAVoxel(root))
        return false;
    const int64_t k = project.GetTreeK();
    const int height = project.GetPyramidHeight();
    if (height <= 0 || (k != 4 && k != 8))
        return height == 0;
    int64_t first = 0, count = 1;
    for (int level = 0; level < height; ++level)
    {
        first += count;
        count *= k;
    }
    for (int64_t node = first; node < first + count; ++node)
    {
        if (!project.DoesBlockExist(frame, int(node)))
            continue;
        const Raster block = project.GetBlockSynchronous(frame, int(node), MemoryReservation(), false);
        if (!block.Valid() || HoldsAVoxel(block))
            return false;
    }
    return true;
}

// Starts the engine as a front end, opens the project by path, streams until every block the picture needs is
// resident and writes one picture (top row first). Until then the volume is drawn at an eighth of the picture's
// size, which is enough for the octree to choose and stream the blocks of the picture's view. A project that does
// not open, or a block that cannot be read, ends the command at once (the store's reason is logged).
// The picture's render mode and options, when asked for.
struct RenderChoice
{
    int mode = -1;
    bool optionsGiven = false;
    std::vector<std::string> options;
};

// Makes the choice current in the opened project's render schemes (nothing is stored). The render mode's own
// options become exactly the named ones; "COLORRGB" keeps following the project's channels. An empty text on
// success, else what is wrong.
std::string ApplyRenderChoice(VoxelProject& project, const RenderChoice& choice)
{
    RenderSchemes* schemes = project.GetRenderSchemes();
    if (!schemes || (choice.mode < 0 && !choice.optionsGiven))
        return {};
    if (choice.mode >= schemes->GetRenderCount())
        return "render mode " + std::to_string(choice.mode) + " does not exist (modes 0 to " +
               std::to_string(schemes->GetRenderCount() - 1) + ")";
    if (choice.mode >= 0)
        schemes->ActivateRender(choice.mode, false);
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    if (!render)
        return "the project has no render modes";
    std::vector<std::string> wanted = choice.options;
    const bool rgb = render->IsOptionEnabled("COLORRGB");
    std::string known;
    for (const RenderSchemes::Render::Option& option : render->GetOptions())
        if (option.name != "COLORRGB")
            known += (known.empty() ? "" : ", ") + option.name;
    for (const std::string& name : wanted)
    {
        const auto& options = render->GetOptions();
        if (name == "COLORRGB" || std::none_of(options.begin(), options.end(),
                                                [&](const RenderSchemes::Render::Option& o) { return o.name == name; }))
            return "render mode " + std::to_string(schemes->GetCurrentRenderID()) + " (" + render->GetName() +
                   ") has no option " + name + " (its options: " + known + ")";
    }
    if (rgb)
        wanted.push_back("COLORRGB");
    for (const RenderSchemes::Render::Option& option : render->GetOptions())
        render->EnableOption(option.name, false, false);
    for (const std::string& name : wanted)
        render->EnableOption(name, true, false);
    std::vector<std::string> enabled;
    for (const std::string& name : render->GetEnabledOptionNames())
        if (name != "ROI" && name != "CUT_PLANE")
            enabled.push_back(name);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (enabled != wanted)
    {
        std::string names;
        for (const std::string& name : choice.options)
            names += (names.empty() ? "" : " ") + name;
        return "render mode " + std::to_string(schemes->GetCurrentRenderID()) + " (" + render->GetName() +
               ") cannot combine the options " + names;
    }
    return {};
}

// The project file `input` names when it can be read as a project; otherwise empty, with the reason on standard
// error.
fs::path ReadableProject(const std::string& input)
{
    std::string message;
    const fs::path project = ProjectFile(fs::path(input), message);
    if (const std::string problem = project.empty() ? std::string() : ReadProblem(project); !problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return {};
    }
    if (project.empty() || !ProjectIO::IsAProjectFile(project))
    {
        std::fprintf(stderr, "%s\n", message.empty() ? (input + " is not a project").c_str() : message.c_str());
        return {};
    }
    return project;
}

// Why the engine found no window with OpenGL: the display it tried, or that there is none.
std::string WhyNoDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display ? "no window with OpenGL could be opened on DISPLAY=" + std::string(display)
                               : std::string("DISPLAY is not set");
}

// The extent in pixels of the picture's projection of the project's box (the bounding rectangle of its corners
// under the picture's camera).
glm::vec2 ProjectedBoxPixels(VoxelProject& project, const ProjectPicture& picture, int width, int height)
{
    const ITransformation* transformation = project.GetTransformation();
    if (!transformation || width <= 0 || height <= 0)
        return glm::vec2(0.0f);
    const std::pair<glm::vec3, glm::vec3> box = transformation->GetBoundingBox();
    const glm::mat4 viewProjection =
        glm::perspective(glm::radians(ProjectPicture::k_fieldOfView), float(width) / float(height), 0.01f, 100.0f) *
        glm::lookAt(picture.GetEye(), picture.GetTarget(), glm::vec3(0.0f, 0.0f, 1.0f)) *
        transformation->GetTransform();
    glm::vec2 low(1e30f), high(-1e30f);
    for (int corner = 0; corner < 8; ++corner)
    {
        const glm::vec3 p((corner & 1) ? box.second.x : box.first.x, (corner & 2) ? box.second.y : box.first.y,
                          (corner & 4) ? box.second.z : box.first.z);
        const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
        if (clip.w <= 0.0f)
            return glm::vec2(0.0f);
        const glm::vec2 pixel((clip.x / clip.w + 1.0f) * 0.5f * float(width),
                              (clip.y / clip.w + 1.0f) * 0.5f * float(height));
        low = glm::min(low, pixel);
        high = glm::max(high, pixel);
    }
    return high - low;
}

int Render(const std::string& input, const std::string& output, int width, int height, const RenderChoice& choice)
{
    // Nothing of render's goes to standard output: the engine's message boxes go with its log.
    StdoutToStderr quiet;
    const fs::path project = ReadableProject(input);
    if (project.empty())
        return 1;
    // Its hidden window takes no typed text, and it starts no other program.
    ExecutionDriver::LeaveOutComposeTable();
    ExecutionDriver driver;
    driver.StartForOnePicture();
    if (driver.Initialize(false, false) != 0)
    {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    tsApplication* app = driver.GetApp();
    if (!app->GetCore() || !app->GetCore()->HasGraphics())
    {
        const std::string why = WhyNoDisplay();
        std::fprintf(stderr,
                     "render needs a display and none could be opened (%s); run it under xvfb-run, as in "
                     "xvfb-run -a tessaly-host render ...\n",
                     why.c_str());
        return 1;
    }
    if (!app->OpenProjectByPath(fs::absolute(project).string(), "", true))
    {
        std::fprintf(stderr, "%s did not open\n", project.string().c_str());
        return 1;
    }
    VoxelProject* opened = nullptr;
    for (int frame = 0; frame < 50 && !opened; ++frame)
    {
        driver.Update();
        opened = app->GetCore()->GetCurrentProject();
    }
    const ProjectIO::ProjectStatus status =
        opened ? opened->GetProjectFile().GetStatus() : ProjectIO::PS_INVALID;
    if (!opened || !opened->GetOctree() || !opened->GetTransformation() ||
        (status != ProjectIO::PS_VALID && status != ProjectIO::PS_CONVERSION_DONE &&
         status != ProjectIO::PS_CONVERTING))
    {
        // The store has logged why.
        std::fprintf(stderr, "%s did not open\n", project.string().c_str());
        return 1;
    }
    // A conversion that stopped before it wrote the volume leaves a project without frames or size.
    if (opened->GetProjectFile().GetFrameCount() <= 0 || glm::any(glm::lessThanEqual(opened->GetStackSize(), glm::vec3(0.0f))))
    {
        std::fprintf(stderr,
                     "%s is unfinished: it holds no volume (its conversion stopped before writing one); no picture "
                     "written\n",
                     project.string().c_str());
        return 1;
    }
    if (const std::string problem = ApplyRenderChoice(*opened, choice); !problem.empty())
    {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    OctreeDriver* octree = opened->GetOctree();
    // The project at its place in the room; the engine's picture frames its whole box from the thumbnail's side
    // over a plain background and waits until the octree has settled for that view (the thumbnail's code path).
    opened->ResetPositionInRoom();
    ProjectPicture picture(app, opened, glm::tvec2<int>(width, height));
    constexpr int k_maxFrames = 2000;
    const ProjectPicture::State state = picture.Settle([&] { driver.Update(); }, k_maxFrames);
    if (state == ProjectPicture::State::Failed && picture.HasBlockFailure())
    {
        std::fprintf(stderr, "%s: block %d of time point %d cannot be read: %s\nno picture written\n",
                     project.string().c_str(), picture.GetFailedNode(), picture.GetFailedFrame(),
                     picture.GetFailure().c_str());
        return 1;
    }
    if (state == ProjectPicture::State::Failed)
    {
        const bool converting = opened->GetProjectFile().GetStatus() == ProjectIO::PS_CONVERTING;
        std::fprintf(stderr, "%s: %d blocks still missing after %d s without a new one%s; no picture written\n",
                     project.string().c_str(), octree->GetCountOfMissingBlock(),
                     int(ProjectPicture::k_stall.count()),
                     converting ? " (the project is unfinished: its conversion has not ended)" : "");
        return 1;
    }
    if (state != ProjectPicture::State::Settled)
    {
        std::fprintf(stderr, "blocks still missing after %d frames; no picture written\n", k_maxFrames);
        return 1;
    }
    const Raster image = picture.Take();
    if (!image.Valid())
    {
        std::fprintf(stderr, "no picture of %d x %d could be drawn\n", width, height);
        return 1;
    }
    WritePngFile(image, fs::absolute(output).string(), QV::Location::WorkingDir, false);
    if (!fs::exists(fs::absolute(output)))
    {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    if (VolumeIsEmpty(opened->GetProjectFile(), octree->GetFrame()))
        std::fprintf(stderr, "%s: the volume is empty (every voxel is 0); the picture shows none of it\n",
                     project.string().c_str());
    // A side of less than a pixel falls between the pixels' rays: the picture may miss the volume.
    else if (const glm::vec2 extent = ProjectedBoxPixels(*opened, picture, width, height);
             extent.x < 1.0f || extent.y < 1.0f)
        std::fprintf(stderr,
                     "%s: the volume is thinner than a pixel at this size (its picture is %.2f x %.2f pixels), so the "
                     "picture may miss it\n",
                     project.string().c_str(), extent.x, extent.y);
    return 0;
}

// [SECTION] view

// Set by the signal handler and by the thread that waits for SIGINT and SIGTERM, read by the frame loop.
std::atomic<int> g_stopViewing{0};

void StopViewing(int)
{
    g_stopViewing = 1;
}

// Ctrl+C and SIGTERM, while the view runs, go to a thread of their own, which ends the frame loop and wakes it from
// its wait for events (a handler may not: waking posts to the X server). The signals are blocked before the engine
// starts its threads, which keep the mask; a thread that was there before still has them, and its handler ends the
// loop at the loop's next frame.
class StopSignalThread
{
public:
    StopSignalThread()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
        m_thread = std::thread(
            [this]
            {
                for (;;)
                {
                    int signal = 0;
                    if (sigwait(&m_signals, &signal) != 0 || m_ending.load())
                        return;
                    g_stopViewing = 1;
                    QV::FrameRequests::Wake();
                }
            });
    }
    ~StopSignalThread()
    {
        m_ending.store(true);
        pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignalThread(const StopSignalThread&) = delete;
    StopSignalThread& operator=(const StopSignalThread&) = delete;

private:
    sigset_t m_signals{};
    sigset_t m_previous{};
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};

// The engine's close request (a script's shutdown command) ends the frame loop as SIGTERM does.
class StopViewingCallback final : public CSharpCallback
{
public:
    void PerformVoidCallback() override { g_stopViewing = 1; }
};

// The desktop camera stands at `eye` looking at `target`: the world transform takes the heading and the position
// (its eye point mapped there), the head the pitch.
void PlaceDesktopCamera(Core* core, const glm::vec3& eye, const glm::vec3& target)
{
    QV::VRWorldTransform* world = core->GetVRWorldTransform();
    QV::CameraFreeFlightController* controller = core->GetCameraController();
    if (!world || !controller)
        return;
    const glm::vec3 direction = glm::normalize(target - eye);
    const float heading = std::atan2(direction.y, direction.x);
    if (direction.x != 0.0f || direction.y != 0.0f)
        world->SetAngle(heading);
    world->SetPosition(glm::vec3(0.0f));
    world->SetPosition(eye - world->TransformEyePoint());
    controller->SetLook(0.0f, std::asin(std::clamp(direction.z, -1.0f, 1.0f)));
}

// Places the desktop camera so that the project's whole box fills the window, from the side render takes its
// picture from. The desktop camera looks at most 85 degrees down or up, so a straight-down view is tilted (its
// heading kept) and the box is fitted again along the tilted view with the window camera's own field of view.
void FrameProjectInWindow(tsApplication* app, Core* core, VoxelProject* project)
{
    const QV::ScreenBufferSizes& window = app->GetScreenViewportSize();
    const float aspect = window.m_framebufferHeight > 0
                             ? float(window.m_framebufferWidth) / float(window.m_framebufferHeight)
                             : 1.5f;
    const glm::mat4& world = project->GetTransformation()->GetTransform();
    const std::pair<glm::vec3, glm::vec3> box = project->GetTransformation()->GetBoundingBox();
    glm::vec3 eye, target;
    FrameProjectBox(world, box, project->GetStackSize(), aspect, eye, target);
    const glm::vec3 direction = glm::normalize(target - eye);
    const QV::VRWorldTransform* worldTransform = core->GetVRWorldTransform();
    const float heading = direction.x != 0.0f || direction.y != 0.0f
                              ? std::atan2(direction.y, direction.x)
                              : (worldTransform ? worldTransform->GetAngle() : 0.0f);
    const float maxPitch = QV::CameraFreeFlightController::k_maxPitch;
    const float pitch = std::clamp(std::asin(std::clamp(direction.z, -1.0f, 1.0f)), -maxPitch, maxPitch);
    const glm::vec3 view(std::cos(pitch) * std::cos(heading), std::cos(pitch) * std::sin(heading), std::sin(pitch));
    // The camera's projection of the last frame drawn gives its half-angle tangents.
    float tanX = aspect * std::tan(glm::radians(ProjectPicture::k_fieldOfView) * 0.5f);
    float tanY = std::tan(glm::radians(ProjectPicture::k_fieldOfView) * 0.5f);
    if (const QV::Camera* camera = core->GetCamera())
    {
        const glm::mat4& projection = *camera->GetProjectionMatrix();
        if (projection[0][0] > 0.0f && projection[1][1] > 0.0f)
        {
            tanX = 1.0f / projection[0][0];
            tanY = 1.0f / projection[1][1];
        }
    }
    eye = FitProjectBox(world, box, view, tanX, tanY, target);
    PlaceDesktopCamera(core, eye, target);
}

// Closing the view keeps what the session changed in the open projects' render settings, as the volume menu's
// Save does.
void SaveViewedProjects(Core* core)
{
    if (VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject()))
        project->SaveSettings();
    if (VoxelProject* attached = core->GetAttachedProject())
        attached->SaveSettings();
}

// Without a project: the main menu over the project library, as the menu button opens it. A project opened from
// it is framed as `view PROJECT` frames its project, and so is each project opened later.
int ViewLibrary(ExecutionDriver& driver, HostRoom::RoomWatch& room)
{
    tsApplication* app = driver.GetApp();
    Core* core = app->GetCore();
    MenuStateMachine* menus = core->GetMenuStateMachine();
    // The main menu's list is the project library's here: the shipped setting shows the presentation library
    // first, so the host flips the menu's switch to projects, as a click on it would (and, like the click, the
    // setting is kept).
    if (ConfigManager::GetBoolVariable("showPresentationsInMainMenu"))
    {
        ConfigManager::SetBoolVariable("showPresentationsInMainMenu", false);
        // A main menu already up (a refused project put the window back on it) was built with the presentations'
        // list: it is built again with the projects'.
        if (menus && menus->GetStackSize() > 1 && !core->GetProject())
            app->OpenProjectList();
    }
    driver.BringForeground();
    driver.Update();
    if (menus && !menus->IsMenuOpen())
        menus->OnMenuButton();
    std::fprintf(stderr, "showing the project library; close the window or press Ctrl+C to end\n");
    // A window the user looks at: frames at the screen's pace, drawn when there is something new to show.
    driver.SetFramePacing(true);
    const VoxelProject* framed = nullptr;
    while (!g_stopViewing && !driver.IsGoingToExit())
    {
        driver.Update();
        room.Update(core);
        VoxelProject* current = core->GetCurrentProject();
        if (current != framed && current && current->GetTransformation() && current->GetStackSize().x > 0)
        {
            FrameProjectInWindow(app, core, current);
            app->KeepDesktopStartView();
            // The menus were placed before the camera they opened the project from: they go before the new view.
            if (VirtualDisplay* display = core->GetVirtualDisplay())
                display->ResetPosition(true, false);
            framed = current;
        }
    }
    SaveViewedProjects(core);
    std::fprintf(stderr, "%s\n", g_stopViewing ? "interrupted: shutting down" : "window closed: shutting down");
    return 0;
}

// `input` empty: the library's main menu instead of one project. With `join`, the room is found before the
// window opens and joined once the engine runs, before the project opens, so that the project opens in the room.
int View(const std::string& input, const HostRoom::JoinRequest& join, const std::string& classCode)
{
    // Nothing of view's goes to standard output: the engine's message boxes go with its log.
    StdoutToStderr quiet;
    fs::path project;
    if (!input.empty())
    {
        project = ReadableProject(input);
        if (project.empty())
            return 1;
    }
    std::optional<ServerInfo> joined;
    if (join.join && !(joined = HostRoom::FindRoom(join)))
        return 1;
    // Ctrl+C and SIGTERM end the frame loop; the engine then shuts down as after a window close.
    struct sigaction action = {};
    action.sa_handler = StopViewing;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const StopSignalThread stopSignals;

    ExecutionDriver driver;
    if (driver.Initialize(false, false) != 0)
    {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    tsApplication* app = driver.GetApp();
    if (!app->GetCore() || !app->GetCore()->HasGraphics())
    {
        const std::string why = WhyNoDisplay();
        std::fprintf(stderr, "view needs a display and none could be opened (%s)\n", why.c_str());
        return 1;
    }
    static StopViewingCallback s_closeRequest;
    app->GetCore()->SetCloseTessalyFromLayoutManagerCallback(&s_closeRequest);
    HostRoom::RoomWatch room;
    if (joined)
        room.Join(app->GetCore(), *joined, join.code);
    if (!classCode.empty() && !HostClassroom::JoinClass(app->GetCore(), classCode))
        return 1;
    // The class is left with the window, whichever way the view ends.
    struct ClassLeaver
    {
        Core* core;
        bool joined;
        ~ClassLeaver()
        {
            if (joined)
                HostClassroom::LeaveClass(core);
        }
    } leaveClass{app->GetCore(), !classCode.empty()};
    if (project.empty())
        return ViewLibrary(driver, room);
    // In a room the project is opened as a user opens one there: its name goes to the room, and the room's
    // state then opens it here (and in every other window of the room that has it in its library).
    if (!app->OpenProjectByPath(fs::absolute(project).string(), "", !joined))
    {
        std::fprintf(stderr, "%s did not open\n", project.string().c_str());
        return 1;
    }
    Core* core = app->GetCore();
    VoxelProject* opened = nullptr;
    for (int frame = 0; frame < 50 && !opened && !g_stopViewing; ++frame)
    {
        driver.Update();
        room.Update(core);
        opened = core->GetCurrentProject();
    }
    if (!opened || !opened->GetTransformation())
    {
        if (g_stopViewing)
            return 0;
        std::fprintf(stderr, "%s did not open\n", project.string().c_str());
        // A refused file (another process has it open) leaves the engine with no project, on its library, which
        // says so on the screen: the window stays there, so that the user can open another project, and the run
        // still ends with the failure.
        if (!core->GetProject() && !driver.IsGoingToExit())
            ViewLibrary(driver, room);
        return 1;
    }
    opened->ResetPositionInRoom();
    driver.BringForeground();
    // The first shown frame gives the window's size, and so the aspect the view is framed for.
    driver.Update();
    FrameProjectInWindow(app, core, opened);
    // Backspace comes back to this view.
    app->KeepDesktopStartView();
    std::fprintf(stderr, "viewing %s; close the window or press Ctrl+C to end\n", project.string().c_str());
    driver.SetFramePacing(true);
    while (!g_stopViewing && !driver.IsGoingToExit())
    {
        driver.Update();
        room.Update(core);
    }
    SaveViewedProjects(core);
    std::fprintf(stderr, "%s\n", g_stopViewing ? "interrupted: shutting down" : "window closed: shutting down");
    return 0;
}

bool ParseInt(const char* text, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed <= 0 || parsed > 1 << 20)
        return false;
    value = int(parsed);
    return true;
}

// [SECTION] pacs

Json::Value PacsServersJson(const std::vector<DicomServerInfo>& servers)
{
    Json::Value answer(Json::objectValue);
    answer["servers"] = DICOMQuery::ServersToJson(servers);
    return answer;
}

int PacsError(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

// One file of each DICOM series in the retrieve folder, the largest series first (ties: name order).
std::string PacsLargestSeriesFile(const std::string& folder)
{
    std::vector<std::string> files;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; ++it)
        if (fs::is_regular_file(it->status(error)))
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    std::set<std::string> covered;
    std::string best;
    size_t bestCount = 0;
    for (const std::string& file : files)
    {
        if (covered.count(file))
            continue;
        DirectoryDescription description;
        description.InspectByReferenceFile(file, true);
        const std::vector<std::string> series = description.GetFileList();
        covered.insert(file);
        for (const std::string& member : series)
            covered.insert((fs::path(folder) / fs::path(member).filename()).string());
        if (description.GetFileType() == DirectoryDescription::DICOM && series.size() > bestCount)
        {
            best = file;
            bestCount = series.size();
        }
    }
    return best;
}

int Pacs(const std::vector<std::string>& args)
{
    LoadUserSettings();
    const std::string& action = args[0];
    std::vector<DicomServerInfo> servers = DICOMQuery::LoadServers();
    DICOMQuery query;
    if (action == "servers" && args.size() == 1)
        return PrintJson(PacsServersJson(servers), 0);
    if ((action == "add" && args.size() == 5) || (action == "remove" && args.size() == 2))
    {
        const auto named = std::find_if(servers.begin(), servers.end(),
                                        [&args](const DicomServerInfo& server) { return server.name == args[1]; });
        if (action == "remove" && named == servers.end())
            return PacsError("No PACS server is named \"" + args[1] + "\"");
        if (action == "remove")
            servers.erase(named);
        else if (named != servers.end())
            *named = {args[1], args[2], args[3], args[4]};
        else
            servers.push_back({args[1], args[2], args[3], args[4]});
        query.SaveServers(servers);
        return PrintJson(PacsServersJson(DICOMQuery::LoadServers()), 0);
    }
    if ((action != "query" && action != "retrieve") || args.size() < 2)
        return Usage();
    const auto named = std::find_if(servers.begin(), servers.end(),
                                    [&args](const DicomServerInfo& server) { return server.name == args[1]; });
    if (named == servers.end())
        return PacsError("No PACS server is named \"" + args[1] + "\" (see: tessaly-host pacs servers)");
    const DicomServerInfo server = *named;

    if (action == "query")
    {
        DicomEntry key;
        for (size_t i = 2; i < args.size(); i += 2)
        {
            if (i + 1 >= args.size())
                return Usage();
            const std::string& option = args[i];
            std::string* field = option == "--name"       ? &key.name
                                 : option == "--id"       ? &key.id
                                 : option == "--date"     ? &key.studyDate
                                 : option == "--modality" ? &key.modality
                                                          : nullptr;
            if (!field)
                return Usage();
            *field = args[i + 1];
        }
        const std::vector<DicomEntry> studies = query.Query(server, key);
        if (!query.GetLastError().empty())
            return PacsError(query.GetLastError());
        Json::Value list(Json::arrayValue);
        for (const DicomEntry& study : studies)
        {
            Json::Value o(Json::objectValue);
            o["name"] = study.name;
            o["id"] = study.id;
            o["studyDate"] = study.studyDate;
            o["studyID"] = study.studyID;
            o["studyDescription"] = study.studyDescription;
            o["modality"] = study.modality;
            list.append(o);
        }
        Json::Value answer(Json::objectValue);
        answer["studies"] = list;
        return PrintJson(answer, 0);
    }

    std::vector<std::string> positional;
    for (size_t i = 2; i < args.size(); ++i)
    {
        if (args[i] == "--retrieve-port" && i + 1 < args.size())
        {
            int port = 0;
            if (!ParseInt(args[++i].c_str(), port) || port < 1 || port > 65535)
                return Usage();
            query.SetRetrievePort(uint16_t(port));
        }
        else
        {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return Usage();
    const std::string& study = positional[0];
    query.Load(server, "", study);
    if (!query.GetLastError().empty())
        return PacsError("The study " + study + " could not be retrieved from " + server.name + ": " +
                         query.GetLastError());
    const std::string reference = PacsLargestSeriesFile(DICOMQuery::GetRetrieveFolder());
    if (reference.empty())
        return PacsError("The server " + server.name + " delivered no DICOM image of the study " + study + " (" +
                         DICOMQuery::GetRetrieveFolder() + ")");
    // Scripts read the result from standard output; how the retrieve and conversion went is on standard error.
    return Convert(reference, positional[1], positional.size() == 3 ? positional[2] : study, true, stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    LoggingFunc = LogToStandardError;
    // Under a file-size limit (RLIMIT_FSIZE) a write past it then fails with EFBIG, which the writers report
    // and clean up after as they do a full disk, instead of the signal ending the process mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    // Under an address-space limit (ulimit -v, a batch job's limit) the heaps keep to the memory in use before
    // the first worker opens one of its own.
    Platform::KeepHeapWithinAddressSpaceLimit();
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    try
    {
        if (command == "--help" || command == "-h" || command == "help")
            return Usage(true);
        if (command == "convert" && (argc == 4 || argc == 5))
            return Convert(argv[2], argv[3], argc == 5 ? argv[4] : "");
        if (command == "view")
        {
            std::string project;
            std::string classCode;
            HostRoom::JoinRequest join;
            for (int i = 2; i < argc; ++i)
            {
                const std::string argument = argv[i];
                if (argument == "--join" && !join.join)
                {
                    join.join = true;
                    if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                        join.where = argv[++i];
                }
                else if (argument == "--code" && i + 1 < argc && join.code.empty())
                    join.code = argv[++i];
                else if (argument == "--class" && i + 1 < argc && classCode.empty())
                    classCode = argv[++i];
                else if (argument.rfind("--", 0) != 0 && project.empty())
                    project = argument;
                else
                    return Usage();
            }
            if (!join.code.empty() && !join.join)
                return Usage();
            return View(project, join, classCode);
        }
        if (command == "room" && argc >= 3)
        {
            const int status = HostRoom::Room(std::vector<std::string>(argv + 2, argv + argc), LoadUserSettings);
            return status == 2 ? Usage() : status;
        }
        if (command == "info" && argc == 3)
            return Info(argv[2]);
        if (command == "narration" && argc >= 3)
        {
            const int status = HostNarration::Narration(std::vector<std::string>(argv + 2, argv + argc));
            return status == 2 ? Usage() : status;
        }
        if (command == "classroom" && argc >= 3)
        {
            const int status =
                HostClassroom::Classroom(std::vector<std::string>(argv + 2, argv + argc), LoadUserSettings);
            return status == 2 ? Usage() : status;
        }
        if (command == "library" && argc >= 3)
            return Library(std::vector<std::string>(argv + 2, argv + argc));
        if (command == "pacs" && argc >= 3)
            return Pacs(std::vector<std::string>(argv + 2, argv + argc));
        if (command == "sample" && (argc == 3 || argc == 6))
        {
            int width = 1024, height = 1024, depth = 160;
            if (argc == 6 && !(ParseInt(argv[3], width) && ParseInt(argv[4], height) && ParseInt(argv[5], depth)))
                return Usage();
            return Sample(argv[2], width, height, depth);
        }
        if (command == "render" && argc >= 4)
        {
            int width = 1280, height = 720;
            RenderChoice choice;
            std::vector<std::string> sizes;
            for (int i = 4; i < argc; ++i)
            {
                const std::string argument = argv[i];
                if ((argument == "--mode" || argument == "--option") && i + 1 < argc)
                {
                    const std::string value = argv[++i];
                    if (argument == "--option")
                    {
                        choice.optionsGiven = true;
                        choice.options.push_back(value);
                        continue;
                    }
                    char* end = nullptr;
                    const long mode = std::strtol(value.c_str(), &end, 10);
                    if (value.empty() || *end != '\0' || mode < 0 || mode > 1000 || choice.mode >= 0)
                        return Usage();
                    choice.mode = int(mode);
                }
                else if (argument.rfind("--", 0) == 0)
                    return Usage();
                else
                    sizes.push_back(argument);
            }
            if (sizes.size() == 2 ? !(ParseInt(sizes[0].c_str(), width) && ParseInt(sizes[1].c_str(), height))
                                  : !sizes.empty())
                return Usage();
            return Render(argv[2], argv[3], width, height, choice);
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), error.what());
        return 1;
    }
    return Usage();
}
