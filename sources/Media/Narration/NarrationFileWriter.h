#pragma once

// NarrationFileWriter: writing and reading narration files and learning-module files, turning a presentation's
// narration into a NarrationFile, listing what a recording refers to, rewriting a recording (another project,
// another avatar) and building learning modules out of a presentation's narrations.
//
// Recordings are walked packet by packet (NarrationFile.h); a record's end is found by passing it through its
// state processor with a scratch world state. A record that cannot be framed (an id without a processor, or a
// record that runs past its packet) ends the walk of its packet: scans skip the rest of the packet, rewrites
// copy it unchanged. A last packet whose length runs past the recording ends the walk (rewrites copy its bytes
// unchanged), so a rewrite never drops bytes of the recording.
//
// Files are replaced atomically (a temporary file beside the target, flushed and renamed over it): a crash or
// a full disk during a write leaves the earlier file. Names taken from callers become one safe file-name
// component. Failures to open or write throw std::runtime_error; reading errors are the codec's
// (NarrationFile.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "Media/LearningModules/LearningModule.h"
#include "Media/Narration/NarrationFile.h"
#include "Media/Presentations/PresentationFile.h"
#include "Framework/FileSystem/QVLocation.h"
#include "Framework/QVFileHandle.h"
#include "Multiplayer/StateSync/WorldState.h"
#include "TsApi.h"

class TS_API NarrationFileWriter
{
public:
    // The version of every narration this class creates.
    static constexpr uint16_t k_formatVersion = 5;

    // A new version-5 narration named `name` + ".tsn" in the folder "narration" under ProgramData. The
    // recording and preview are shared; the audio track is a memory copy of the bytes of `audioTrack` from its
    // position to its end.
    void WriteFile(int32_t buildNumber, const std::string& name, QV::FileHandle recording, int32_t durationSeconds,
                   std::vector<std::string> projectNames, std::vector<std::string> supplementaryFilePaths,
                   QV::FileHandle preview, QV::FileHandle audioTrack, NarrationFile::NarrationIndex index,
                   NarrationFile::SeekThumbnails thumbnails);
    // The model as it is (its own version decides the layout) at `path` under ProgramData.
    void WriteFile(NarrationFile narration, const boost::filesystem::path& path);

    // Bytes of the serialised form: 4 + length for a string, 4 + the strings' forms for a list.
    size_t GetSerializedSize(const std::vector<std::string>& strings) const;
    size_t GetSerializedSize(const std::string& text) const;

    // Relative paths are taken from the working directory.
    static void WriteFileWorkingDir(NarrationFile narration, const boost::filesystem::path& path);
    // The recording is positioned at 0.
    static NarrationFile ReadFileWorkingDir(const boost::filesystem::path& path);
    static void WriteTSAWorkingDir(LearningModule module, const boost::filesystem::path& path);
    static LearningModule ReadTSAWorkingDir(const boost::filesystem::path& path);

    // Writes the whole buffer of a memory file to `path` (no root). Any other handle is refused with the error
    // log "Arg memoryFile is not valid or is not a memory file." and nothing is written.
    static void WriteFileHandle(QV::FileHandle memoryFile, const boost::filesystem::path& path);

    // A narration model over the presentation narration's files (shared) and copies of its maps.
    static NarrationFile GetAsNarrationFile(const PresentationFile::Narration& narration);

    // Scans of a recording (its position is moved).
    static std::set<std::string> GetNarrationProjects(const QV::FileHandle& recording);
    static std::set<std::string> GetNarrationFiles(const QV::FileHandle& recording);
    // The texts of every placed label and leader label, ascending, once each.
    static std::vector<std::string> GetNarrationLabels(const QV::FileHandle& recording);
    // A reset world state holding the recording's last mesh list and mesh opacities.
    static StateSync::WorldState GetMeshNamesAndOpacities(const QV::FileHandle& recording);

    // Points every opened-project record and every snapshot at `newProjectName`; packet lengths and snapshot
    // offsets follow the size change. `projectNames` becomes the new name, then the earlier names that were not
    // replaced.
    static void SwapProjectReference(NarrationFile& narration, const std::string& newProjectName);
    // The narrator's (user slot 0) avatar address and version in every record and snapshot. A narration whose
    // recording holds no valid file is left as it is ("Invalid narration file").
    static NarrationFile ChangeSceneAvatar(NarrationFile& narration, const std::string& avatarURL,
                                           uint8_t avatarVersion);
    // ChangeSceneAvatar for every narration of the presentation (those without a valid recording are skipped).
    static PresentationFile ChangeNarrationAvatar(PresentationFile& presentation, const std::string& avatarURL,
                                                  uint8_t avatarVersion);

    // Gives the mesh-selection and label-dragging exercises of `module` the meshes and opacities that the
    // presentation's narrations show (the first narration naming a mesh decides its opacity). The exercises are
    // shared, so `module` sees the change as well.
    static LearningModule CopyTSPMeshesToTSA(const PresentationFile& presentation, const LearningModule& module);
    // A module of one label-dragging exercise over a random `fraction` (clamped to 0..1) of the labels the
    // narrations end with. The seeded form makes the choice repeatable.
    static LearningModule CreateLabelModuleFromTSP(const PresentationFile& presentation, float fraction);
    static LearningModule CreateLabelModuleFromTSP(const PresentationFile& presentation, float fraction,
                                                   uint32_t seed);
    static void CreateLabelModuleFromTSPAndAppend(PresentationFile& presentation, float fraction);

    // Serialises `write` into memory and replaces `absolutePath` atomically, creating missing folders.
    // Throws std::runtime_error when the file cannot be written; the earlier file then stays.
    static void ReplaceFileAtomically(const boost::filesystem::path& absolutePath,
                                      const std::function<void(const QV::FileHandle&)>& write);
    // `path` under `root` as an absolute path (WorkingDir: against the working directory).
    static boost::filesystem::path ResolvePath(const boost::filesystem::path& path, QV::Location::Type root);
};
