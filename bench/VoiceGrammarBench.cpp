// The voice grammar: 10,000 transcribed sentences parsed against the 27 rules of the three handler groups (the
// first rule found, then its tokens), beside a bare loop that looks for one literal word of each rule in each
// sentence. Time per sentence is the real time over 10,000.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "VoiceControl/VoiceCommandHandlers/EnvironmentVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/ProjectVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandHandlers/VisualizationVoiceCommandHandler.h"
#include "VoiceControl/VoiceCommandManager.h"

namespace
{
// Times grammar parsing against plain substring search over one shared list of sentences. The list
// and the rule manager are each built on first use and then kept, and both benchmarks fetch what
// they need before their timed loop, so setup stays out of the figures. Each timed iteration walks
// the whole list once and counts hits, and main prints the ratio of the two rows after the run.
constexpr size_t k_sentences = 10000;

// Sentences as users say them: every rule, the late rules (which try every earlier one first) and sentences
// that match nothing (which try all 27).
const std::vector<std::string>& VoiceBenchSentences()
{
    static const std::vector<std::string> s_sentences = [] {
        const char* const base[] = {
            "show labels", "turn on the bounding box", "hide subtitles.", "show threshold masks", "hide mask data",
            "automatic window", "set the brightness to 1.5", "set channel 2 threshold 50",
            "increase the contrast by 20 percent", "decrease the upper window", "turn off channel 3",
            "show key frames", "show counting points", "enable trace cuts", "hide traces", "show surface cuts",
            "show surfaces", "toggle tracks", "delete the cut planes", "close the project", "use maximum projection",
            "reset the room", "hide the room", "turn on voxel interpolation", "show the 3d scale bar",
            "what can i say", "celebrate", "toggle the podium", "color blind on", "hello there",
            "could you please make everything a little bit nicer for me", "i think that looks about right",
        };
        std::vector<std::string> sentences;
        sentences.reserve(k_sentences);
        const size_t count = sizeof(base) / sizeof(base[0]);
        // The 32 base sentences repeat in rounds, and odd rounds append " now": i = 5 gives
        // "automatic window", i = 37 (37 / 32 = 1) gives "automatic window now". The list thus
        // holds 64 different strings, and the last round stops after 16.
        for (size_t i = 0; i < k_sentences; ++i)
            sentences.push_back((i / count) % 2 ? std::string(base[i % count]) + " now" : base[i % count]);
        return sentences;
    }();
    return s_sentences;
}

// Built once and never deleted, so no destructor of the manager runs at exit. The order of
// registration matters: the first rule found wins, so moving a group changes how many rules a
// sentence tries and may change which one it matches.
VoiceCmd::VoiceCommandManager& VoiceBenchManager()
{
    static VoiceCmd::VoiceCommandManager* s_manager = [] {
        auto* manager = new VoiceCmd::VoiceCommandManager(nullptr);
        manager->RegisterRules(VoiceCmd::VisualizationVoiceCommandHandler::Rules());
        manager->RegisterRules(VoiceCmd::ProjectVoiceCommandHandler::Rules());
        manager->RegisterRules(VoiceCmd::EnvironmentVoiceCommandHandler::Rules());
        return manager;
    }();
    return *s_manager;
}

void ParseTenThousandSentences(benchmark::State& state)
{
    const std::vector<std::string>& sentences = VoiceBenchSentences();
    const VoiceCmd::VoiceCommandManager& manager = VoiceBenchManager();
    // Kept outside the loops, so one map serves every sentence.
    std::map<int, std::string> arguments;
    for (auto _ : state)
    {
        int recognised = 0;
        for (const std::string& sentence : sentences)
        {
            // Starts afresh for each sentence, so an earlier sentence's command can't be counted
            // again.
            int command = 0;
            manager.ParseCommand(sentence, command, arguments);
            recognised += command != VoiceCmd::NoCommand;
        }
        // Uses the count, so the compiler can't drop the parsing as dead work.
        benchmark::DoNotOptimize(recognised);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sentences.size()));
}
// One iteration covers all 10,000 sentences, so a row of 1 ms means 100 ns per sentence.
BENCHMARK(ParseTenThousandSentences)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare loop: one literal search per rule and sentence, stopping at the first found.
void Reference_LiteralSearchLoop(benchmark::State& state)
{
    // One entry per rule, 27 in all, so the repeated "set" is deliberate work. Matching is by
    // substring: "reset the room" already stops at the first "set", while "hello there" searches
    // all 27.
    static const char* const words[] = {
        "labels", "masked", "mask", "auto", "set", "set", "brightness", "threshold", "channel", "key frame",
        "counting", "trace cut", "trace", "mesh cut", "surfaces", "track", "reset", "project", "surface", "reset room",
        "room", "voxel", "scale bar", "commands", "confetti", "podium", "color blind",
    };
    const std::vector<std::string>& sentences = VoiceBenchSentences();
    for (auto _ : state)
    {
        int found = 0;
        for (const std::string& sentence : sentences)
            for (const char* word : words)
                if (sentence.find(word) != std::string::npos)
                {
                    ++found;
                    // Leaves only the word loop, so a sentence counts at most once.
                    break;
                }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sentences.size()));
}
BENCHMARK(Reference_LiteralSearchLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv)
{
    BenchSupport::UsePrivateHome("VoiceGrammarBench");
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter("time over the bare loop's time");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which is what hands the reporter its timings.
    reporter.PrintRatio("ParseTenThousandSentences", "Reference_LiteralSearchLoop");
    benchmark::Shutdown();
    return 0;
}
