/*
 * Matches sentences against two maps of compiled patterns, one keyed by command and one by token,
 * beside a map of token lists. ParseCommand passes its result on in an argument map: key 0 holds
 * the whole sentence, the other keys are token numbers, and DispatchCommand reads key 0 for the
 * text it records. A dispatched sentence ends in one of two lists, recognised or unrecognised,
 * which SaveLog merges into the log at shut-down. Until rules are registered, no sentence can be
 * recognised.
 */
#include "VoiceControl/VoiceCommandManager.h"

#include <cctype>

#include "VoiceControl/VoiceServices.h"
#include "Render/GUI/EventManager.h"
#include "Framework/QVAssert.h"
#include "VoiceControl/VoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandLogState.h"
#include "VoiceControl/VoicePattern.h"

namespace VoiceCmd
{
namespace
{
// The shared token patterns; the captured word is group 1 of each.
const std::pair<int, const char*> k_voiceTokenPatterns[] = {
    {ActionWord, R"((?: |^)(toggle|off|on|show|hide|enable|disable|use)(?: |$|\.))"},
    {SwitchWord, R"((?: |^)(toggle|off|on|enable|disable|use)(?: |$))"},
    {DirectionWord, R"((?: |^)(up|down|increase|decrease)(?: |$|\.))"},
    {ChannelNumber, R"(channel ([1-4]|one)(?: |$|\.))"},
    {NumberValue, R"((?<!channel) ([0-9]+\.?[0-9]*)(?: |$|\.))"},
    {PercentValue, R"((?<!channel) ([0-9]+\.?[0-9]*)(?:%| percent)(?: |$|\.))"},
    {BoundWord, R"((?: |^)(lower|upper|(?:min|max)(?:imum)?)(?: |$|\.))"},
    {ChannelScope, R"((?: |^)(global|channel [1-4])(?: |$|\.))"},
    {RenderModeName, R"((?: |^)(absorption|max(?:imum)? projection|surface|average|(?:gradient|value|depth) map)(?: |$|\.))"},
    {ThresholdOrWindow, R"((?: |^)(threshold|window)(?: |$|\.))"},
    {SliderName, R"((?: |^)(brightness|contrast|quality|opacity)(?: |$|\.))"},
    {MaskOption, R"((?: |^)(masked voxels|unmasked voxels|mask colors|threshold masks|thresholded masks)(?: |$|\.))"},
    {CutOption, R"((?: |^)(connected component trac(?:ing|es?) colors?|((trace|swc) (cuts?|cutting)))(?: |$|\.))"},
    {SettingName, R"((?: |^)(subtitles?|labels?|bounding box|citations?|shiny surfaces?|water ?tight roi|render(?:ing)? inside (?:of )(?:surfaces?|mesh(?:es)?)|segmentation outside of cuts?|connected component molecule colors?|molecule interaction|shading on textured surfaces?|distance fade|distant data|(?:tools?|menus?).*in captures?|demo mode)(?: |$|\.))"},
};

// White space of the default ("C") locale at both ends removed.
std::string VoiceManagerTrim(const std::string& text)
{
    // The cast keeps bytes above 127, as in UTF-8 text, from reaching isspace as negative values,
    // which is undefined. " ab " gives first 1 and last 3, hence "ab"; for all-blank text first
    // meets last and the result is empty.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}
}  // namespace

// The ordering of std::map sets the priority of commands: when two patterns fit a sentence, the
// lower number wins, whatever the order of registration.
struct VoiceCommandManager::Patterns
{
    std::map<int, VoicePattern> commands;   // by command
    std::map<int, VoicePattern> tokens;     // by token
};

VoiceCommandManager::VoiceCommandManager(VoiceServices* core)
    : m_core(core), m_patterns(std::make_unique<Patterns>()), m_log(std::make_shared<VoiceCommandLogState>())
{
    // The document stays null until LoadLog fills it, so the check for entries has to come after
    // the loading. At this point it can only concern sentences of earlier runs.
    if (VoiceCommandLogState::FileExists())
        LoadLog();
    if (m_log->HasEntries())
        UploadLog();
    // A token pattern that fails to compile is stored all the same, without a log line; its
    // searches find nothing, so its argument stays empty.
    for (const auto& [token, pattern] : k_voiceTokenPatterns)
        m_patterns->tokens.emplace(token, VoicePattern(pattern));
}

VoiceCommandManager::~VoiceCommandManager()
{
    // Closing comes before saving, so that a confirmation cannot clear the document or delete the
    // file once this run's sentences are going in. Passing false makes the write finish here,
    // while the members still exist.
    m_log->Close();
    SaveLog(false);
    for (VoiceCommandHandler* handler : m_handlers)
        delete handler;
    m_handlers.clear();
}

void VoiceCommandManager::RegisterHandlers()
{
    // The list owns these groups through raw pointers, and the destructor deletes them. The groups
    // register their rules with the manager that m_core returns, so m_core must already return
    // this one.
    m_handlers.push_back(new VisualizationVoiceCommandHandler(m_core));
    m_handlers.push_back(new ProjectVoiceCommandHandler(m_core));
    m_handlers.push_back(new EnvironmentVoiceCommandHandler(m_core));
}

void VoiceCommandManager::RegisterCommand(int command, const std::string& pattern, const std::vector<int>& tokens)
{
    // Tokens are checked before anything is stored: one bad token refuses the whole rule and
    // leaves an earlier rule of the same number untouched.
    for (const int token : tokens)
        if (token < k_firstToken || token > k_lastToken)
        {
            TS_PRINT_LOCATED(2, "Voice command %d names the unknown token %d", command, token);
            return;
        }
    std::string error;
    VoicePattern compiled(pattern, &error);
    // A regular-expression module that cannot be loaded ends here too, with the loading error as
    // the reason.
    if (!compiled.Valid())
    {
        TS_PRINT_LOCATED(2, "Voice command %d: the pattern does not compile: %s", command, error.c_str());
        return;
    }
    // Pattern and token list are replaced together, so a command never runs with the tokens of a
    // rule it has replaced.
    m_patterns->commands.insert_or_assign(command, std::move(compiled));
    m_commandTokens[command] = tokens;
}

void VoiceCommandManager::RegisterRules(const std::vector<VoiceRule>& rules)
{
    for (const VoiceRule& rule : rules)
        RegisterCommand(rule.command, rule.pattern, rule.tokens);
}

void VoiceCommandManager::ProcessCommand(QV::EventManager* events, const std::string& sentence)
{
    int command = NoCommand;
    std::map<int, std::string> arguments;
    ParseCommand(sentence, command, arguments);
    DispatchCommand(events, command, arguments);
}

void VoiceCommandManager::ParseCommand(const std::string& sentence, int& command,
                                       std::map<int, std::string>& arguments) const
{
    // With ChannelNumber, PercentValue and SliderName listed, "set channel 2 brightness to 40
    // percent" yields "2", "40" and "brightness". For NumberValue the result is "40" as well,
    // because the lookbehind rejects a number that directly follows "channel".
    command = NoCommand;
    arguments.clear();
    // Set before any matching, since an unrecognised sentence needs its text for the answer and
    // the log.
    arguments[0] = sentence;
    for (const auto& [id, pattern] : m_patterns->commands)
    {
        if (!pattern.Search(sentence))
            continue;
        command = id;
        const auto tokens = m_commandTokens.find(id);
        if (tokens == m_commandTokens.end())
            return;
        for (const int token : tokens->second)
        {
            // The entry is created before the search, so each listed token has a key even when its
            // word was not spoken; an empty string then means "not found".
            std::string& word = arguments[token];
            word.clear();
            const auto tokenPattern = m_patterns->tokens.find(token);
            if (tokenPattern != m_patterns->tokens.end())
                tokenPattern->second.Search(sentence, &word);
        }
        return;
    }
}

size_t VoiceCommandManager::GetRuleCount() const
{
    // Counts distinct command numbers: a replaced rule counts once, a refused one not at all.
    return m_patterns->commands.size();
}

// The text is inserted as given, so the caller trims it. The \x99 escape ends at the "t" only
// because that is no hexadecimal digit; a letter from a to f there would be read as part of it.
std::string VoiceCommandManager::NotUnderstoodAnswer(const std::string& trimmedSentence)
{
    // U+2019 (right single quotation mark) in UTF-8, as every text of the engine is.
    return "I didn\xE2\x80\x99t catch that. I heard: \"" + trimmedSentence + "\"";
}

void VoiceCommandManager::DispatchCommand(QV::EventManager* events, int command,
                                          const std::map<int, std::string>& arguments)
{
    const auto whole = arguments.find(0);
    const std::string sentence = whole == arguments.end() ? std::string() : whole->second;
    if (command != NoCommand)
    {
        VoiceCommandEvent event;
        event.command = command;
        event.arguments = arguments;
        // Without an event manager nothing is published, yet the sentence still counts as
        // recognised.
        if (events)
            events->Dispatch(event, k_voiceEventMask);
        m_recognised.push_back(sentence);
        return;
    }
    // The trimmed text goes to the list and the answer, while the warning below and the recognised
    // list keep the sentence as it came.
    const std::string trimmed = VoiceManagerTrim(sentence);
    m_unrecognised.push_back(trimmed);
    ShowVoiceAnswer(m_core, NotUnderstoodAnswer(trimmed));
    TS_PRINT_LOCATED(1, "Unknown voice command: %s", sentence.c_str());
}
}  // namespace VoiceCmd
