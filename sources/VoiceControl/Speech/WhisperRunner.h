#pragma once

// Speech to text: turns a recorded voice command (or a dictated prompt) into text, with the speech recogniser
// of the engine module libtessaly_speech.so (SpeechEngineApi.h). A voice command (the request "voiceCommand") is
// heard among the voice commands' sentences (CommandGrammar.h); every other short recording (the dictation
// prompt's: a label, a landmark or recording name, a voice exercise's answer) with the general English language
// model, so that any words come back. Core owns one runner for the whole run and hands it to the voice-control
// component and the dictation prompt as their ISpeechToText.
//
// Its worker thread (its own, not one of the task pool's: it waits for requests for the whole run) loads the
// recogniser once and then transcribes one request at a time. A request: Transcribe has the recording written
// (the caller named the file beforehand: "whisperInput/<name>.wav" under ProgramData), the worker reads it,
// converts it to the recogniser's rate, decodes it and writes its numbers as digits.
//   - Disabled (Core outside torch mode), or while the recogniser loads, or when it failed to load: "" at once.
//   - Busy with another request: "" at once without waiting; with waiting, the caller waits up to 5.1 s for the
//     other request to end, else "".
//   - The recording not written: "Failed to write wave file for whisper inference" logged, "".
//   - A recording that cannot be read or decoded: "" (logged). The result is cleared at the start of every
//     request, so a failed request never hands back the previous sentence.
// Stop (Core's destructor) lets a running request finish; the worker then releases the recogniser and ends.
// Transcribe runs on its callers' threads (a pool task, the prompt's worker) and blocks while it waits.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "TsApi.h"
#include "Interface/VirtualDisplay/VoicePrompt.h"

namespace VoiceCmd
{
class TS_API WhisperRunner final : public ISpeechToText
{
public:
    static constexpr const char* k_inputFolder = "whisperInput";
    // The request heard with the command grammar; all others are dictation.
    static constexpr const char* k_commandRequest = "voiceCommand";
    // Debian's English model (pocketsphinx-en-us).
    static constexpr const char* k_acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
    static constexpr const char* k_dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
    static constexpr const char* k_languageModel = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";
    // How long a waiting request waits for the running one: 102 polls of 50 ms.
    static constexpr int k_waitLimitMs = 102 * 50;

    struct Setup
    {
        // False: no recogniser is ever loaded and every request answers "" (Core outside torch mode).
        bool enabled = true;
        std::string acousticModel = k_acousticModel;
        std::string dictionary = k_dictionary;
        // Empty: no dictation (every request is heard with the command grammar).
        std::string languageModel = k_languageModel;
        // Writes the caller's recording (Core's WAV writer); false when it could not.
        std::function<bool()> writeRecording;
        // Where the recording of a request name lies; default "whisperInput/<name>.wav" under ProgramData.
        std::function<std::string(const std::string& name)> recordingPath;
    };

    explicit WhisperRunner(Setup setup);
    // Stops and joins the worker.
    ~WhisperRunner() override;
    WhisperRunner(const WhisperRunner&) = delete;
    WhisperRunner& operator=(const WhisperRunner&) = delete;

    std::string Transcribe(const std::string& name, bool wait) override;
    // The transcription of whole audio files into a subtitle file is not available: false, no file written.
    bool TranscribeFile(const std::string& inputPath, const std::string& outputPath);
    void Stop();

    bool IsLoading() const;
    bool IsBusy() const;
    // Blocks until loading has ended (or the runner is disabled or stopped); true when the recogniser is ready.
    bool WaitUntilLoaded();
    // Why the recogniser did not load ("" while it loads or once it has).
    std::string GetLoadError() const;

    // The default location of a request's recording.
    static std::string DefaultRecordingPath(const std::string& name);

private:
    void Worker();
    std::string Decode(const std::string& name);

    Setup m_setup;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    void* m_decoder = nullptr;  // worker thread only
    bool m_stop = false;
    bool m_loading = true;
    bool m_loadEnded = false;
    std::string m_loadError;
    // A caller holds the runner (from its claim until it has taken its result).
    bool m_busy = false;
    // The worker has a request to run.
    bool m_requested = false;
    std::string m_request;
    std::string m_result;
    std::thread m_worker;
};
}  // namespace VoiceCmd
