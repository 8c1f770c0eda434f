/*
 * Turns recordings into text on one worker thread that owns the decoder, while callers block in
 * Transcribe. One mutex guards the state shared between them, and one condition variable announces
 * every change to it, so each waiter tests its own condition. A caller claims the runner with
 * m_busy, has the recording written, then raises m_requested; the worker decodes, stores the
 * result and lowers m_requested, and the caller takes the result before giving up its claim.
 */
#include "VoiceControl/Speech/WhisperRunner.h"

#include <chrono>

#include "Platform/EngineModule.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "VoiceControl/Speech/CommandGrammar.h"
#include "VoiceControl/Speech/SpeechAudio.h"
#include "VoiceControl/Speech/SpeechEngineApi.h"

namespace VoiceCmd
{
namespace
{
Platform::EngineModule<SpeechEngineFunctions> s_speechModule("libtessaly_speech.so", "ts_module_speech");

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

WhisperRunner::WhisperRunner(Setup setup) : m_setup(std::move(setup))
{
    if (!m_setup.recordingPath)
        m_setup.recordingPath = &DefaultRecordingPath;
    // Without a worker m_loading stays true, so Transcribe answers "" at once, while m_loadEnded
    // keeps WaitUntilLoaded from blocking.
    if (m_setup.enabled)
        m_worker = std::thread([this] { Worker(); });
    else
        m_loadEnded = true;
}

WhisperRunner::~WhisperRunner()
{
    Stop();
    if (m_worker.joinable())
        m_worker.join();
}

std::string WhisperRunner::DefaultRecordingPath(const std::string& name)
{
    return QV::FileSystem::GetAbsolutePath(std::string(k_inputFolder) + "/" + name + ".wav", QV::Location::ProgramData)
        .string();
}

void WhisperRunner::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool WhisperRunner::IsLoading() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loading;
}

bool WhisperRunner::IsBusy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busy;
}

bool WhisperRunner::WaitUntilLoaded()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_loadEnded || m_stop; });
    // Tests m_loading, not m_loadEnded, because a failed load has ended as well.
    return !m_loading;
}

std::string WhisperRunner::GetLoadError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadError;
}

bool WhisperRunner::TranscribeFile(const std::string&, const std::string&) { return false; }

void WhisperRunner::Worker()
{
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const SpeechEngineFunctions* engine = s_speechModule.Get(&error);
    void* decoder = nullptr;
    if (engine)
    {
        const SpeechDecoderSetup setup{m_setup.acousticModel.c_str(), m_setup.dictionary.c_str(),
                                       VoiceCommandExtraWords().c_str(), VoiceCommandJsgf().c_str(),
                                       m_setup.languageModel.empty() ? nullptr : m_setup.languageModel.c_str()};
        char reason[512] = {};
        decoder = engine->openDecoder(&setup, reason, sizeof(reason));
        if (!decoder)
            error = reason;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decoder = decoder;
        // Stays true after a failed load, which makes Transcribe turn every request away.
        m_loading = decoder == nullptr;
        m_loadError = decoder ? std::string() : error;
        m_loadEnded = true;
        m_changed.notify_all();
    }
    if (decoder)
        Print(0, "Whisper Loading Time: %d", int(MillisecondsSince(start)));
    else
        Print(2, "Speech to text is not available: %s", error.c_str());

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_stop || m_requested; });
        // Tested before m_stop, so a request already handed over is answered even when Stop comes
        // in; its caller waits on m_requested alone and would otherwise hang.
        if (m_requested)
        {
            const std::string name = m_request;
            // Decoding runs unlocked so that Stop, the state getters and refused callers need not
            // wait for it.
            lock.unlock();
            const auto begin = std::chrono::steady_clock::now();
            std::string text = decoder ? Decode(name) : std::string();
            Print(0, "Transcribed '%s' in %f seconds", text.c_str(), MillisecondsSince(begin) * 0.001);
            lock.lock();
            m_result = std::move(text);
            m_requested = false;
            m_changed.notify_all();
            continue;
        }
        if (m_stop)
            break;
    }
    m_decoder = nullptr;
    lock.unlock();
    // Closed on the thread that opened and used it, after the last request is done.
    if (decoder)
        engine->closeDecoder(decoder);
}

std::string WhisperRunner::Decode(const std::string& name)
{
    const SpeechEngineFunctions* engine = s_speechModule.Get();
    SpeechSamples recording;
    std::string error;
    if (!ReadSpeechWave(m_setup.recordingPath(name), recording, error))
    {
        Print(2, "Speech to text could not read the recording: %s", error.c_str());
        return {};
    }
    const std::vector<int16_t> samples = ResampleSpeech(recording.samples, recording.rate, k_speechSampleRate);
    std::string words;
    // "voiceCommand" uses the grammar; another name, say "label", uses the language model, or the
    // grammar too when no model is set.
    const bool dictation = name != k_commandRequest && !m_setup.languageModel.empty();
    const bool decoded = engine->decode(
        m_decoder, dictation, samples.data(), samples.size(),
        [](void* user, const char* text) { *static_cast<std::string*>(user) = text ? text : ""; }, &words);
    if (!decoded)
    {
        Print(2, "Speech to text could not decode the recording");
        return {};
    }
    return NumbersAsDigits(words);
}

std::string WhisperRunner::Transcribe(const std::string& name, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_loading || m_stop)
        return {};
    if (m_busy)
    {
        if (!wait)
            return {};
        // Gives up after 5100 ms; a stop ends the wait early and also yields "".
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(k_waitLimitMs), [this] { return !m_busy || m_stop; }) ||
            m_stop)
            return {};
    }
    // The claim: from here no other caller starts a request.
    m_busy = true;
    // The callback runs without the lock, which is not recursive: it may take long or ask the
    // runner for its state. m_busy already keeps other callers out.
    lock.unlock();
    const bool written = m_setup.writeRecording && m_setup.writeRecording();
    lock.lock();
    if (!written)
    {
        m_busy = false;
        m_changed.notify_all();
        lock.unlock();
        Print(2, "Failed to write wave file for whisper inference");
        PrintFunc("File:%s\nline:%d\n", "sources/VoiceControl/Speech/WhisperRunner", 140);
        return {};
    }
    if (m_stop)
    {
        // The worker may have ended: nobody would answer the request.
        m_busy = false;
        m_changed.notify_all();
        return {};
    }
    m_request = name;
    m_result.clear();
    m_requested = true;
    m_changed.notify_all();
    // No time limit here: only the worker lowers m_requested, and it does so after a failed decode
    // too.
    m_changed.wait(lock, [this] { return !m_requested; });
    // Copied before the claim is released, since the next request clears m_result.
    std::string result = m_result;
    m_busy = false;
    // Wakes callers waiting in Transcribe for m_busy to fall.
    m_changed.notify_all();
    return result;
}
}  // namespace VoiceCmd
