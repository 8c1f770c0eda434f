#pragma once

// PresentationFileWriter: the editing side of presentation files (PresentationFile.h). Assembles a new
// presentation and stores it in the folder "presentation" under ProgramData, reads and writes presentation
// files at explicit paths, turns a recorded narration into a presentation narration, and edits a presentation
// in memory (deleting scenes, pointing scenes at another project).
//
// A scene is one entry of `presentationOrder`; the k-th NarrationItem entry stands for narration k, the k-th
// LearningModuleItem entry for module k.
//
// Files are replaced atomically (a kill or a full disk during a write leaves the earlier file); titles become
// one safe file-name component. Failures to open or write throw std::runtime_error; reading errors are the
// codec's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/LearningModules/LearningModule.h"
#include "Media/Narration/NarrationFile.h"
#include "Media/Presentations/PresentationFile.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API PresentationFileWriter
{
public:
    // The version of every presentation this class creates.
    static constexpr uint16_t k_formatVersion = 5;

    // Turns a narration's audio file into the form presentations store (MP3). The audio services install it;
    // until then the bytes are kept as they are.
    using AudioTrackConverter = std::function<QV::FileHandle(const QV::FileHandle& audioTrack)>;
    static void SetAudioTrackConverter(AudioTrackConverter converter);

    // A new version-5 presentation from its parts, created now (UTC, "%Y-%m-%dT%TZ"), stored as the title +
    // ".tsp" in the folder "presentation" under ProgramData.
    void WriteFile(const std::string& title, const std::string& author, const std::string& description,
                   uint32_t minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                   const std::vector<PresentationFile::SupplementaryFile>& files,
                   const std::vector<PresentationFile::PresentationItemType>& presentationOrder,
                   const std::vector<PresentationFile::Narration>& narrations,
                   std::vector<LearningModule> learningModules);
    // The presentation as it is, under the file name its title gives.
    void WriteFile(PresentationFile presentation);
    // Relative paths are taken from the working directory.
    void WriteFileWorkingDir(PresentationFile presentation, const boost::filesystem::path& path);
    // The plain layout (an enciphered body is not deciphered).
    PresentationFile ReadFileWorkingDir(const boost::filesystem::path& path);

    static PresentationFile::Narration GetAsPresentationNarration(const std::string& narrationName,
                                                                  const NarrationFile& narration);

    // Removes the scenes at `positions` (positions in the unedited order; they are sorted and repeats and
    // positions outside the order are dropped), then keeps only the projects and files the remaining scenes
    // use, sorted by name. Edits `presentation` and returns a copy of it.
    static PresentationFile DeleteScenes(PresentationFile& presentation, std::vector<int> positions);
    // Points the scenes at `positions` (others skipped) at the project `newName`: narrations are rewritten,
    // exercises that need a project take the name. `projects` becomes the entries the scenes still use, sorted,
    // followed by a new entry (newName, newHash). Edits `presentation` and returns a copy of it.
    static PresentationFile SwapProjectReferences(PresentationFile& presentation, std::vector<int> positions,
                                                  const std::string& newName, const std::string& newHash);
};
