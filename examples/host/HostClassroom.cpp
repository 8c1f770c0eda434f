/*
 * Answers the classroom commands and ties a running window to a class. Classroom matches the
 * arguments, loads the settings and hands over to Classes or Sync, which gather their data while
 * standard output is redirected and print the JSON once that redirect has ended. A sync is
 * measured by comparison: the libraries are recorded before it and read again after it, and
 * whatever is new goes into the answer. JoinClass and LeaveClass instead work on the concierge of
 * a Core that the caller owns, and both accept a null Core.
 */
#include "host/HostClassroom.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include <json/value.h>
#include <json/writer.h>

#include "App/Core.h"
#include "Online/ClassroomSync/ClassroomFileSync.h"
#include "Scene/CloudXR/CloudXRConcierge.h"
#include "Media/Libraries/Presentations/PresentationLibrary.h"
#include "DataLibraries/VolumeLibrary.h"
#include "DeviceSelector/VRSelector.h"
#include "host/HostOutput.h"

namespace HostClassroom
{

const char* const k_usage = "       tessaly-host classroom classes | sync [--teachers IDS]\n";

namespace
{
using HostOutput::PrintJson;
using HostOutput::StdoutToStderr;

// The classes the dashboard has this machine enrolled in, and the teachers and classes it names for it.
int Classes()
{
    std::vector<std::string> classes, info;
    std::string address, dashboard;
    {
        StdoutToStderr quiet;
        CloudXRConcierge concierge;
        address = concierge.GetMachine().address;
        dashboard = concierge.GetDashboardAddress();
        // Without a dashboard address neither query is made; both lists stay empty and the error
        // branch below answers.
        if (!dashboard.empty())
        {
            classes = concierge.GetEnrolledClasses();
            info = concierge.GetEnrolledClassesInfo();
        }
    }
    Json::Value answer(Json::objectValue);
    if (dashboard.empty())
    {
        answer["error"] = "the classroom dashboard is not configured (the setting dashboardUrl)";
        return PrintJson(answer, 1);
    }
    answer["address"] = address;
    // The reference points into `answer`, so the appends land in the printed object. Starting from
    // an array value makes an empty class list print as [] and not as null.
    Json::Value& list = answer["classes"] = Json::Value(Json::arrayValue);
    for (const std::string& entry : classes)
    {
        // "id:name"; the id holds no colon (the name may).
        const size_t colon = entry.find(':');
        Json::Value item(Json::objectValue);
        // Only the first colon splits: "12:Bio: A" gives the id "12" and the name "Bio: A".
        // Without a colon the whole entry becomes the id and the name is empty.
        item["id"] = entry.substr(0, colon);
        item["name"] = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
        list.append(item);
    }
    // The names are read only when exactly two elements came back, names of teachers first; with
    // another count both members are empty strings.
    answer["teacherNames"] = info.size() == 2 ? info[0] : std::string();
    answer["classNames"] = info.size() == 2 ? info[1] : std::string();
    return PrintJson(answer, 0);
}

// Runs the sync with the engine's output on standard error; `answer` gets what it brought in.
int SyncInto(const std::string& teachers, Json::Value& answer)
{
    // Declared before the core, so it is destroyed after it and the engine's shutdown output is
    // redirected too.
    StdoutToStderr quiet;
    Core core(glm::tvec2<int>(96, 96), false);
    VolumeLibrary* volumes = core.GetVolumeLibrary();
    PresentationLibrary* presentations = core.GetPresentationLibrary();
    ClassroomFileSync* sync = core.GetClassroomFileSync();
    if (!volumes || !presentations || !sync)
    {
        answer["error"] = "the libraries could not be opened";
        return 1;
    }
    // Projects are keyed by path and presentations by file name. An entry that the sync rewrites
    // under a key already recorded here is therefore not listed as new.
    std::set<std::string> projectsBefore, presentationsBefore;
    for (const VolumeLibrary::LibraryEntry& entry : volumes->GetLibraryEntries())
        projectsBefore.insert(entry.path);
    for (const PresentationLibrary::PresentationEntry& entry : presentations->GetEntries())
        presentationsBefore.insert(entry.fileName);

    sync->SetTeacherSelection(teachers);
    sync->SyncEducationFiles();
    // Wait blocks, so a second thread sits in it while this one polls the progress. The lambda
    // uses these locals by reference, which holds because the thread is joined before they go out
    // of scope.
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        sync->Wait();
        ended.store(true);
    });
    // What the user watches: the step and the whole percentage, each time one changes.
    std::string shownName;
    // No real percentage is -1, so the first pass prints a line even for an empty name at 0 %.
    int shownPercent = -1;
    for (;;)
    {
        // Read before the name and the percentage: if the sync ends later in this pass, one more
        // pass follows and still shows the final state.
        const bool last = ended.load();
        const std::string name = sync->GetDownloadName();
        // Rounded down, so 99.7 shows as 99 and 100 appears only once it is reached.
        const int percent = int(std::floor(sync->GetDownloadPercentage()));
        if (name != shownName || percent != shownPercent)
        {
            std::fprintf(stderr, "%s %d %%\n", name.c_str(), percent);
            shownName = name;
            shownPercent = percent;
        }
        if (last)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();

    const ClassroomFileSync::Outcome outcome = sync->GetLastOutcome();
    answer["teachers"] = teachers;
    answer["downloaded"] = outcome.downloaded;
    answer["failed"] = outcome.failed;
    Json::Value& projects = answer["projects"] = Json::Value(Json::arrayValue);
    for (const VolumeLibrary::LibraryEntry& entry : volumes->GetLibraryEntries())
        if (!projectsBefore.count(entry.path))
        {
            Json::Value item(Json::objectValue);
            item["name"] = entry.name;
            item["path"] = entry.path;
            item["folder"] = entry.displayPath;
            projects.append(item);
        }
    Json::Value& shown = answer["presentations"] = Json::Value(Json::arrayValue);
    for (const PresentationLibrary::PresentationEntry& entry : presentations->GetEntries())
        if (!presentationsBefore.count(entry.fileName))
        {
            Json::Value item(Json::objectValue);
            item["name"] = entry.fileName;
            item["folder"] = entry.parentPath.generic_string();
            shown.append(item);
        }
    // Tested after the answer is filled, so the counts and both arrays are present beside the
    // error.
    if (!outcome.listed)
    {
        answer["error"] = "the classroom backend gave no list of shared files (the setting backendUrl, the log)";
        return 1;
    }
    // One failed file is enough for status 1: with 9 downloaded and 1 failed, the new entries are
    // still listed.
    return outcome.failed == 0 ? 0 : 1;
}

// The teachers' shared files into "SyncedFiles" and the libraries, with the sync's progress on standard error.
int Sync(const std::string& teachers)
{
    Json::Value answer(Json::objectValue);
    // The redirect lives inside SyncInto and is over when it returns, so the print below reaches
    // the real standard output.
    const int status = SyncInto(teachers, answer);
    return PrintJson(answer, status);
}

} // namespace

int Classroom(const std::vector<std::string>& args, const std::function<void()>& loadSettings)
{
    if (args.size() == 1 && args[0] == "classes")
    {
        loadSettings();
        return Classes();
    }
    // Takes "sync" alone or with the option and its value. "sync --teachers" without a value has
    // two arguments, matches neither form and ends as a usage error, before any settings are
    // loaded.
    if (!args.empty() && args[0] == "sync" && (args.size() == 1 || (args.size() == 3 && args[1] == "--teachers")))
    {
        loadSettings();
        return Sync(args.size() == 3 ? args[2] : std::string());
    }
    return 2;
}

bool JoinClass(Core* core, const std::string& code)
{
    // A null core, a missing concierge and one of another type all end up as null here.
    auto* concierge = core ? dynamic_cast<CloudXRConcierge*>(core->GetCloudXRConcierge()) : nullptr;
    if (!concierge)
    {
        std::fprintf(stderr, "this engine has no classroom dashboard client\n");
        return false;
    }
    // The selector's reporting is switched on only after the join succeeded; a refused code leaves
    // it as it was.
    if (!concierge->JoinClass(code))
    {
        std::fprintf(stderr, "the classroom dashboard did not take the class code %s (the setting dashboardUrl, the log)\n",
                     code.c_str());
        return false;
    }
    // The dashboard now hears what this window presents and sends it the teacher's commands.
    if (VRSelector* selector = core->GetVRSelector())
        selector->SetReportToDashboard(true);
    std::fprintf(stderr, "joined the class %s (%s)\n", concierge->GetHardwareClassName().c_str(), code.c_str());
    return true;
}

void LeaveClass(Core* core)
{
    if (auto* concierge = core ? dynamic_cast<CloudXRConcierge*>(core->GetCloudXRConcierge()) : nullptr)
        concierge->LeaveClass();
}

} // namespace HostClassroom
