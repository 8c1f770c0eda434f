#pragma once

// Turns one transcribed sentence into one command.
//
// The grammar is a table of rules (command number, Perl-syntax pattern, token list) that the three handler
// groups register when RegisterHandlers creates them, and fourteen shared token patterns. ProcessCommand:
//   1. ParseCommand searches the patterns anywhere in the sentence in ascending command number; the first one
//      found wins and each token of its list is searched anywhere in the sentence, its group 1 taken.
//   2. DispatchCommand publishes a recognised sentence as a VoiceCommandEvent on the given event manager (the
//      groups hear it in the order visualisation, project features, environment) and records it; a sentence
//      no rule matched is answered on the head-up display, logged as a warning and recorded as not understood.
// The sentence arrives lower-cased and cleaned by the voice-control component; the manager changes nothing in
// it, and every pattern is lower-case and case-sensitive.
//
// The command log: the sentences of every run, kept in one enciphered JSON file under the program-data root
// until the service confirms their upload.
//   - Start-up (constructor): a present file is read (LoadLog); when it holds sentences, its content is posted
//     once to <serviceEndpointUrl>/serverApp/logVoiceCommands/ (UploadLog). Only status 200 clears the
//     document and deletes the file; any other answer keeps both for the next start.
//   - Shut-down (destructor): this run's sentences are appended to the document, which is written back whole
//     (SaveLog); an empty document writes nothing.
//   - The file is the JSON library's styled text enciphered with the key "voiceCommandLogKey" (no header). It is
//     written to a temporary file beside it and renamed over it, readable by the user alone.
//   - The log state lives in an object shared with the upload's completion, which runs on a web-service worker:
//     once the manager has begun to shut down, a late confirmation changes nothing, so it can never delete a
//     file that holds sentences it did not deliver.
// Frame thread only, but for the log state (its own mutex).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TsApi.h"
#include "VoiceControl/VoiceCommandEvent.h"

class VoiceServices;
namespace QV
{
class EventManager;
}

namespace VoiceCmd
{
class VoiceCommandHandler;
struct VoiceCommandLogState;

class TS_API VoiceCommandManager
{
public:
    // The log file, relative to the program-data root.
    static constexpr const char* k_logPath = "whisperTranscriptions/VoiceCommands.log";
    static constexpr int k_logRoot = 5;
    // Settings: the service endpoint the log is posted to, the one the usage reports go to (empty: no upload),
    // and the key of the log file.
    static constexpr const char* k_serverSetting = "serviceEndpointUrl";
    static constexpr const char* k_keySetting = "voiceCommandLogKey";

    // Loads the log (and starts its upload when it holds sentences), then compiles the token patterns. No rule
    // exists yet.
    explicit VoiceCommandManager(VoiceServices* core);
    // Saves the log, then destroys the handler groups (each unsubscribes), then the tables. Core's event
    // manager must still exist.
    ~VoiceCommandManager();
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    // Creates the visualisation, project-feature and environment groups, in that order. Called once, by Core,
    // once Core hands out this manager.
    void RegisterHandlers();
    // Stores the rule under `command`, replacing an earlier one. A pattern that does not compile or a token
    // outside 1 to 14 is refused with an error log line.
    void RegisterCommand(int command, const std::string& pattern, const std::vector<int>& tokens);
    void RegisterRules(const std::vector<VoiceRule>& rules);

    // The entry point: ParseCommand, then DispatchCommand on `events`.
    void ProcessCommand(QV::EventManager* events, const std::string& sentence);
    void ParseCommand(const std::string& sentence, int& command, std::map<int, std::string>& arguments) const;
    void DispatchCommand(QV::EventManager* events, int command, const std::map<int, std::string>& arguments);

    // The command log.
    void LoadLog();
    void UploadLog();
    // Merges this run's sentences into the document and writes the file; with `inBackground` the writing runs
    // as a task of the process-wide task manager. The run's lists are not emptied.
    void SaveLog(bool inBackground);

    const std::vector<std::string>& GetRecognisedSentences() const { return m_recognised; }
    const std::vector<std::string>& GetUnrecognisedSentences() const { return m_unrecognised; }
    const std::vector<VoiceCommandHandler*>& GetHandlers() const { return m_handlers; }
    size_t GetRuleCount() const;
    // The untrimmed and trimmed answer for a sentence that no rule matched.
    static std::string NotUnderstoodAnswer(const std::string& trimmedSentence);

private:
    // The compiled command and token patterns (VoicePattern.h, which only VoiceCommandManager.cpp includes).
    struct Patterns;

    VoiceServices* m_core;
    std::unique_ptr<Patterns> m_patterns;   // never null
    std::map<int, std::vector<int>> m_commandTokens;
    std::vector<VoiceCommandHandler*> m_handlers;
    // The log mutex and the log document, shared with a pending upload's completion.
    std::shared_ptr<VoiceCommandLogState> m_log;
    std::vector<std::string> m_recognised;
    std::vector<std::string> m_unrecognised;
};
}  // namespace VoiceCmd
