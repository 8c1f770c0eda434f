/*
 * Builds presentations, stores and reads them, and edits them in memory. Both ways of storing end
 * in one helper, which runs the codec inside the narration writer's atomic replacement; they
 * differ in how the path is found. Edits take scene positions: a position becomes a narration or
 * module index by counting the entries of each kind before it, the item is changed, and then the
 * project list is rebuilt from what the scenes still use. The installed audio converter is the
 * state shared between calls; narrations turned into presentation form before it is installed keep
 * their audio as it is.
 */
#include "Media/Presentations/PresentationFileWriter.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>

#include "Media/Narration/NarrationFileWriter.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"

namespace
{
std::mutex s_presentationConverterMutex;
PresentationFileWriter::AudioTrackConverter s_presentationConverter;

// Without a converter the result is the source's own handle, so both then share one file. An
// exception from the converter passes through to the caller.
QV::FileHandle PresentationWriterConvertAudio(const QV::FileHandle& audioTrack)
{
    PresentationFileWriter::AudioTrackConverter converter;
    {
        // The converter is copied under the lock and called after it is released, so a long
        // conversion does not hold up SetAudioTrackConverter, and a converter that itself installs
        // another one does not deadlock.
        std::lock_guard<std::mutex> lock(s_presentationConverterMutex);
        converter = s_presentationConverter;
    }
    return converter ? converter(audioTrack) : audioTrack;
}

std::string PresentationWriterUtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, whereas gmtime hands out storage that concurrent
    // calls would share.
    gmtime_r(&now, &utc);
    char text[32] = {};
    // With a four-digit year the text is 20 characters and a terminator, which fits the 32 bytes.
    std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    return text;
}

// Gives a relative path; the caller resolves it against ProgramData.
boost::filesystem::path PresentationWriterPathOfTitle(const std::string& title)
{
    // The extension is added before the reduction, so the rules for a file name are applied to the
    // whole name.
    const std::string name = ProjectIO::ReduceToSafeName(title + ".tsp");
    if (name.empty())
        throw std::runtime_error("Cannot use \"" + title + "\" as a presentation file name");
    return boost::filesystem::path("presentation") / name;
}

// `absolutePath` must already be resolved. The presentation is encoded while the replacement runs,
// so a codec exception surfaces from here as well.
void PresentationWriterStore(const PresentationFile& presentation, const boost::filesystem::path& absolutePath)
{
    NarrationFileWriter::ReplaceFileAtomically(
        absolutePath, [&presentation](const QV::FileHandle& file) { presentation.WriteToHandle(file); });
}

// Positions as the editor uses them: ascending, once each, inside the order.
std::vector<int> PresentationWriterCleanPositions(std::vector<int> positions, size_t orderSize)
{
    // std::unique drops only neighbours that are equal, so the sort has to come first.
    // DeleteScenes also relies on the ascending order. With an order of 4 entries, {3, 1, 3, -1,
    // 7} becomes {1, 3}.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    positions.erase(std::remove_if(positions.begin(), positions.end(),
                                   [orderSize](int p) { return p < 0 || size_t(p) >= orderSize; }),
                    positions.end());
    return positions;
}

// The narrations and modules before `position` in `order`.
std::pair<size_t, size_t> PresentationWriterCountBefore(const std::vector<PresentationFile::PresentationItemType>& order,
                                                        size_t position)
{
    // The counts are also the list indexes of the item at `position`: in narration, module,
    // narration, narration, position 3 gives {2, 1}, so that scene is narration 2. Entries of
    // another type count for neither list.
    size_t narrations = 0;
    size_t modules = 0;
    for (size_t i = 0; i < position && i < order.size(); ++i)
    {
        if (order[i] == PresentationFile::NarrationItem)
            ++narrations;
        else if (order[i] == PresentationFile::LearningModuleItem)
            ++modules;
    }
    return {narrations, modules};
}

// The projects (and files) the scenes use.
void PresentationWriterGatherUses(const PresentationFile& presentation, std::set<std::string>& projects,
                                  std::set<std::string>* files)
{
    // Names are added to what the sets already hold. Narrations contribute projects and files,
    // learning modules only projects.
    for (const PresentationFile::Narration& narration : presentation.narrations)
    {
        const std::set<std::string> names = NarrationFileWriter::GetNarrationProjects(narration.narrationRecording);
        projects.insert(names.begin(), names.end());
        // A null `files` skips the second pass over the recording, for a caller that leaves the
        // file list alone.
        if (files)
        {
            const std::set<std::string> used = NarrationFileWriter::GetNarrationFiles(narration.narrationRecording);
            files->insert(used.begin(), used.end());
        }
    }
    for (const LearningModule& module : presentation.learningModules)
    {
        const std::set<std::string> names = module.GetProjectNames();
        projects.insert(names.begin(), names.end());
    }
}

// For each name in order, a copy of the first entry of `entries` with that name; names without one are skipped.
template<class Entry> std::vector<Entry> PresentationWriterKeepUsed(const std::vector<Entry>& entries,
                                                                    const std::set<std::string>& names)
{
    // Walking the set makes the result sorted by name with one entry per name, whatever the order
    // or repeats in `entries`.
    std::vector<Entry> kept;
    for (const std::string& name : names)
    {
        const auto it = std::find_if(entries.begin(), entries.end(), [&name](const Entry& e) { return e.name == name; });
        if (it != entries.end())
            kept.push_back(*it);
    }
    return kept;
}

} // namespace

// An empty function switches conversion off again. A conversion already running finishes with its
// own copy of the earlier converter.
void PresentationFileWriter::SetAudioTrackConverter(AudioTrackConverter converter)
{
    std::lock_guard<std::mutex> lock(s_presentationConverterMutex);
    s_presentationConverter = std::move(converter);
}

void PresentationFileWriter::WriteFile(const std::string& title, const std::string& author,
                                       const std::string& description, uint32_t minBuildNumber,
                                       const std::vector<PresentationFile::NarrationProject>& projects,
                                       const std::vector<PresentationFile::SupplementaryFile>& files,
                                       const std::vector<PresentationFile::PresentationItemType>& presentationOrder,
                                       const std::vector<PresentationFile::Narration>& narrations,
                                       std::vector<LearningModule> learningModules)
{
    PresentationFile presentation;
    // The constant has bit 15 clear, so the header marks the body as plain.
    presentation.header.formatVersion = k_formatVersion;
    presentation.header.minBuildNumber = minBuildNumber;
    presentation.header.title = title;
    presentation.header.author = author;
    presentation.header.description = description;
    presentation.header.creationDateString = PresentationWriterUtcNow();
    presentation.projects = projects;
    presentation.files = files;
    presentation.presentationOrder = presentationOrder;
    presentation.narrations = narrations;
    presentation.learningModules = std::move(learningModules);
    WriteFile(std::move(presentation));
}

void PresentationFileWriter::WriteFile(PresentationFile presentation)
{
    // An unusable title throws here, before any file is touched. Titles that reduce to the same
    // safe name share one path, so the later presentation replaces the earlier.
    const boost::filesystem::path path = PresentationWriterPathOfTitle(presentation.header.title);
    PresentationWriterStore(presentation, NarrationFileWriter::ResolvePath(path, QV::Location::ProgramData));
}

// The title plays no part in the file name here; `path` alone decides it.
void PresentationFileWriter::WriteFileWorkingDir(PresentationFile presentation, const boost::filesystem::path& path)
{
    PresentationWriterStore(presentation, NarrationFileWriter::ResolvePath(path, QV::Location::WorkingDir));
}

PresentationFile PresentationFileWriter::ReadFileWorkingDir(const boost::filesystem::path& path)
{
    PresentationFile presentation;
    QV::FileHandle file = QV::FileSystem::OpenFile(path, QV::IFile::FILE_READ, QV::Location::WorkingDir);
    if (!file.Valid())
        throw std::runtime_error("Cannot open " + path.string());
    // Codec exceptions are not caught, so a damaged file never comes back as a half-filled
    // presentation.
    presentation.ReadFromHandle(file);
    return presentation;
}

// The file handles in the result are those of `narration`, apart from an audio track that a
// converter replaced. The result has no project list, so whoever adds it to a presentation must
// keep `projects` up to date.
PresentationFile::Narration PresentationFileWriter::GetAsPresentationNarration(const std::string& narrationName,
                                                                               const NarrationFile& narration)
{
    PresentationFile::Narration result;
    result.narrationName = narrationName;
    result.narrationDurationSeconds = narration.narration.narrationDurationSeconds;
    result.narrationRecording = narration.narration.recording;
    result.narrationThumbnail = narration.preview;
    result.narrationAudioTrack = PresentationWriterConvertAudio(narration.audioTrack);
    result.narrationIndex = narration.narrationIndex;
    result.seekThumbnails = narration.seekThumbnails;
    // This is the narration's own version, stored beside the presentation's and independent of it.
    result.narrationFormatVersion = narration.header.formatVersion;
    return result;
}

PresentationFile PresentationFileWriter::DeleteScenes(PresentationFile& presentation, std::vector<int> positions)
{
    // The positions refer to this unedited order, so the type of a scene is looked up here while
    // `order` shrinks.
    const std::vector<PresentationFile::PresentationItemType> original = presentation.presentationOrder;
    std::vector<PresentationFile::PresentationItemType> order = original;
    std::vector<PresentationFile::Narration> narrations = presentation.narrations;
    std::vector<LearningModule> modules = presentation.learningModules;
    size_t deleted = 0;
    for (int p : PresentationWriterCleanPositions(std::move(positions), original.size()))
    {
        // Each earlier removal moved the later scenes down by one. For narration, module,
        // narration, module and positions {1, 2}, the first pass removes module 0 at 1; the second
        // has `at` 1 again, counts one narration before it and removes narration 1.
        const size_t at = size_t(p) - deleted;
        // The counts come from the shrunken order, so they match the equally shrunken lists. They
        // must be taken before the entry is erased.
        const auto [n, m] = PresentationWriterCountBefore(order, at);
        order.erase(order.begin() + ptrdiff_t(at));
        // The order may name more items than the lists hold; then only the order entry goes.
        if (original[size_t(p)] == PresentationFile::NarrationItem && n < narrations.size())
            narrations.erase(narrations.begin() + ptrdiff_t(n));
        else if (original[size_t(p)] == PresentationFile::LearningModuleItem && m < modules.size())
            modules.erase(modules.begin() + ptrdiff_t(m));
        ++deleted;
    }
    // The loop works on copies, so an exception before this point leaves `presentation` unchanged.
    presentation.presentationOrder = std::move(order);
    presentation.narrations = std::move(narrations);
    presentation.learningModules = std::move(modules);

    std::set<std::string> projects;
    std::set<std::string> files;
    // Runs after the assignments above, because it must see only the remaining scenes.
    PresentationWriterGatherUses(presentation, projects, &files);
    presentation.projects = PresentationWriterKeepUsed(presentation.projects, projects);
    presentation.files = PresentationWriterKeepUsed(presentation.files, files);
    return presentation;
}

PresentationFile PresentationFileWriter::SwapProjectReferences(PresentationFile& presentation,
                                                               std::vector<int> positions,
                                                               const std::string& newName,
                                                               const std::string& newHash)
{
    const auto& order = presentation.presentationOrder;
    // The order itself does not change, so the positions need neither sorting nor adjusting.
    for (int p : positions)
    {
        if (p < 0 || size_t(p) >= order.size())
            continue;
        const auto [n, m] = PresentationWriterCountBefore(order, size_t(p));
        if (order[size_t(p)] == PresentationFile::NarrationItem && n < presentation.narrations.size())
        {
            PresentationFile::Narration& narration = presentation.narrations[n];
            // The project reference lives inside the recording, so the narration goes through the
            // narration file form, is rewritten there and is turned back under its old name.
            NarrationFile file = NarrationFileWriter::GetAsNarrationFile(narration);
            NarrationFileWriter::SwapProjectReference(file, newName);
            narration = GetAsPresentationNarration(narration.narrationName, file);
        }
        else if (order[size_t(p)] == PresentationFile::LearningModuleItem && m < presentation.learningModules.size())
        {
            for (const LearningModule::ExerciseInfo& info : presentation.learningModules[m].Exercises())
            {
                // Copies of a presentation share their exercises, so the new name shows in those
                // copies too.
                if (info.exercise && info.exercise->RequiresProject())
                    info.exercise->SetProjectName(newName);
            }
        }
    }
    std::set<std::string> projects;
    // Gathered after the rewriting, so projects that only the changed scenes used drop out. The
    // null leaves supplementary files out of it.
    PresentationWriterGatherUses(presentation, projects, nullptr);
    std::vector<PresentationFile::NarrationProject> kept = PresentationWriterKeepUsed(presentation.projects, projects);
    kept.push_back({newName, newHash, std::string()});
    presentation.projects = std::move(kept);
    return presentation;
}
