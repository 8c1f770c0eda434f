#pragma once

// Stand-in for the presentation player until presentations are built (the issue on presentations, capture and
// key frames): no presentation plays unless a test says so; the name is empty and both times are 0.
// Reading presentation files by path (ReadPresentationFile) is real.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "QV/FileSystem/QVLocation.h"
#include "TsApi.h"

struct PresentationFile;

class TS_API PresentationManager final
{
public:
    // The name of the presentation playing, empty when none.
    std::string GetCurrentPresentation() const { return std::string(); }
    float GetElapsedSeconds() const { return 0.0f; }
    float GetCurrentPlayingPresentationDuration() const { return 0.0f; }
    // 1 while a presentation plays.
    int32_t GetState() const { return m_state; }
    void SetStateForTest(int32_t state) { m_state = state; }

    // Opens `path` under `root`, deciphers an enciphered body with the presentation key and reads the
    // presentation. A file that cannot be opened ("Failed to open selected tsp file") or an enciphered one
    // without a key ("Cannot open encrypted presentation %s without key.") gives an empty presentation with an
    // error log; a damaged file throws the codec's error (PresentationFile.h).
    static PresentationFile ReadPresentationFile(const boost::filesystem::path& path, QV::Location::Type root);
    // The same with the key given.
    static PresentationFile ReadPresentationFile(const boost::filesystem::path& path, QV::Location::Type root,
                                                 const std::string& key);
    // Where the two-argument form takes the presentation key from (the presentation library installs it);
    // without a source the key is empty.
    static void SetEncryptionKeySource(std::function<std::string()> source);

private:
    int32_t m_state = 0;
};
