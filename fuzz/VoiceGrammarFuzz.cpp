// Arbitrary bytes as a transcribed sentence, or as the command log found at start-up. The first byte chooses:
// even, the rest is a sentence parsed against the grammar of the three handler groups; odd, the rest is the log
// file's content. A sentence must reach one registered rule (or none) with exactly its tokens, each token's word
// taken from the sentence; a damaged log must neither crash nor be sent (no server is set).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "FuzzScratchFolder.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace VoiceGrammarFuzzLocal
{
using namespace VoiceCmd;

const boost::filesystem::path& VoiceFuzzHome()
{
    static FuzzScratchFolder s_home("VoiceGrammarFuzz");
    static const bool s_set = [] {
        LoggingFunc = nullptr;
        ::setenv("XDG_STATE_HOME", s_home.Path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", s_home.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", s_home.Path().c_str(), 1);
        return true;
    }();
    (void)s_set;
    return s_home.Path();
}

void RegisterVoiceFuzzRules(VoiceCommandManager& manager)
{
    manager.RegisterRules(VisualizationVoiceCommandHandler::Rules());
    manager.RegisterRules(ProjectVoiceCommandHandler::Rules());
    manager.RegisterRules(EnvironmentVoiceCommandHandler::Rules());
}

const std::map<int, std::set<int>>& VoiceFuzzTokenLists()
{
    static const std::map<int, std::set<int>> s_lists = [] {
        std::map<int, std::set<int>> lists;
        for (const auto* rules : {&VisualizationVoiceCommandHandler::Rules(), &ProjectVoiceCommandHandler::Rules(),
                                  &EnvironmentVoiceCommandHandler::Rules()})
            for (const VoiceRule& rule : *rules)
                lists[rule.command] = std::set<int>(rule.tokens.begin(), rule.tokens.end());
        return lists;
    }();
    return s_lists;
}

void ParseVoiceFuzzSentence(const std::string& sentence)
{
    static VoiceCommandManager* const s_manager = [] {
        VoiceFuzzHome();
        auto* manager = new VoiceCommandManager(nullptr);
        RegisterVoiceFuzzRules(*manager);
        return manager;
    }();
    int command = -1;
    std::map<int, std::string> arguments;
    s_manager->ParseCommand(sentence, command, arguments);
    if (arguments.size() == 0 || arguments.at(0) != sentence)
        std::abort();
    if (command == NoCommand)
    {
        if (arguments.size() != 1)
            std::abort();
        return;
    }
    const auto list = VoiceFuzzTokenLists().find(command);
    if (list == VoiceFuzzTokenLists().end() || arguments.size() != list->second.size() + 1)
        std::abort();
    for (const auto& [token, word] : arguments)
        if (token != 0 && (list->second.count(token) == 0 || sentence.find(word) == std::string::npos))
            std::abort();
}

void LoadVoiceFuzzLog(const std::string& content)
{
    const boost::filesystem::path path =
        QV::FileSystem::GetAbsolutePath(VoiceCommandManager::k_logPath, QV::Location::ProgramData);
    if (path.empty())
        return;
    boost::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << content;
    {
        VoiceCommandManager manager(nullptr);
        manager.ProcessCommand(nullptr, "show labels");
    }
    boost::system::error_code error;
    boost::filesystem::remove(path, error);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VoiceGrammarFuzzLocal;
    if (size == 0)
        return 0;
    VoiceFuzzHome();
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        ParseVoiceFuzzSentence(rest);
    else
        LoadVoiceFuzzLog(rest);
    return 0;
}
