// The engine module libtessaly_speech.so: the speech recogniser's calls behind SpeechEngineApi.h. Nothing else of
// the engine is linked here.

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/EngineModule.h"
#include "VoiceControl/Speech/SpeechEngineApi.h"

namespace
{
// Both names are keys under which OpenDecoder stores a search in the decoder, and Decode selects
// by the same keys, so each pair of uses has to agree.
constexpr const char* k_commandSearch = "commands";
constexpr const char* k_dictationSearch = "dictation";

// Cuts a longer text to fit and still ends it with NUL; a null buffer or size 0 drops the text.
void SetError(char* error, size_t size, const std::string& text)
{
    if (error && size > 0)
        std::snprintf(error, size, "%s", text.c_str());
}

// The recogniser's own log goes nowhere: the engine logs what matters itself.
void Quiet()
{
    static std::once_flag s_once;
    // Both openers come through here, possibly on different threads, so call_once does the work on
    // the first call and later ones pass straight through.
    std::call_once(s_once, [] { err_set_logfp(nullptr); });
}

// Builds the decoder in a fixed order: settings, extra words, language model, grammar. Each
// failure after ps_init frees the decoder before returning null, so the caller owns something only
// on success.
void* OpenDecoder(const SpeechDecoderSetup* setup, char* error, size_t errorSize)
{
    Quiet();
    if (!setup || !setup->acousticModel || !setup->dictionary || !setup->grammar)
    {
        SetError(error, errorSize, "incomplete decoder setup");
        return nullptr;
    }
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", setup->acousticModel, "-dict", setup->dictionary,
                                   "-logfn", "/dev/null", nullptr);
    if (!config)
    {
        SetError(error, errorSize, "the decoder's settings were refused");
        return nullptr;
    }
    ps_decoder_t* decoder = ps_init(config);
    // ps_init keeps its own reference to the settings, so this one is dropped whether or not it
    // succeeded.
    cmd_ln_free_r(config);
    if (!decoder)
    {
        SetError(error, errorSize, std::string("no acoustic model or dictionary at ") + setup->acousticModel);
        return nullptr;
    }
    if (setup->extraWords)
    {
        std::istringstream lines(setup->extraWords);
        std::string line;
        // Words go in before either search is built, because the searches look their words up in
        // the dictionary. Each line splits at its first space: "cat K AE T" gives the word "cat"
        // and the phones "K AE T". A line without a space is skipped.
        while (std::getline(lines, line))
        {
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            const std::string word = line.substr(0, space);
            const std::string phones = line.substr(space + 1);
            // FALSE leaves the active search alone for each word; the searches set up below take
            // in the new words.
            ps_add_word(decoder, word.c_str(), phones.c_str(), FALSE);
        }
    }
    if (setup->languageModel && ps_set_lm_file(decoder, k_dictationSearch, setup->languageModel) < 0)
    {
        ps_free(decoder);
        SetError(error, errorSize, std::string("no language model at ") + setup->languageModel);
        return nullptr;
    }
    // Selecting the grammar last makes it the search a fresh decoder starts with, even when a
    // language model was loaded above.
    if (ps_set_jsgf_string(decoder, k_commandSearch, setup->grammar) < 0 || ps_set_search(decoder, k_commandSearch) < 0)
    {
        ps_free(decoder);
        SetError(error, errorSize, "the grammar was refused");
        return nullptr;
    }
    return decoder;
}

bool Decode(void* handle, bool dictation, const int16_t* samples, size_t count, void (*sink)(void*, const char*),
            void* user)
{
    auto* decoder = static_cast<ps_decoder_t*>(handle);
    if (!decoder)
        return false;
    // The decoder keeps both searches; switching between utterances only selects one.
    const char* search = dictation ? k_dictationSearch : k_commandSearch;
    const char* current = ps_get_search(decoder);
    // Selecting a search that was never added fails, which is how dictation without a language
    // model ends in false.
    if ((!current || std::strcmp(current, search) != 0) && ps_set_search(decoder, search) < 0)
        return false;
    if (ps_start_utt(decoder) < 0)
        return false;
    // Fed as a stream, in blocks: the decoder's whole-utterance mode normalises the cepstra over the recording
    // at once, which with the short commands' long silences misleads it (measured: "show channel two" heard as
    // "show room").
    constexpr size_t k_block = 4096;
    // 10,000 samples go in as 4096, 4096 and 1808. With count 0 the loop is skipped and the
    // utterance simply starts and ends.
    for (size_t at = 0; at < count; at += k_block)
        if (ps_process_raw(decoder, samples + at, std::min(k_block, count - at), FALSE, FALSE) < 0)
        {
            // The utterance has to be closed on failure too, or the next ps_start_utt on this
            // decoder would be refused.
            ps_end_utt(decoder);
            return false;
        }
    if (ps_end_utt(decoder) < 0)
        return false;
    int32 score = 0;
    // The text belongs to the decoder and lasts only until its next utterance, so the sink must
    // copy it.
    const char* text = ps_get_hyp(decoder, &score);
    if (sink)
        sink(user, text ? text : "");
    return true;
}

void CloseDecoder(void* handle)
{
    if (handle)
        ps_free(static_cast<ps_decoder_t*>(handle));
}

// The front end's own option table, closed by the empty entry that marks its end.
const arg_t k_frontEndArguments[] = {waveform_to_cepstral_command_line_macro(), CMDLN_EMPTY_OPTION};

struct Detector
{
    fe_t* frontEnd = nullptr;
    std::vector<mfcc_t> cepstra;
    // Pointers into cepstra, one per frame, so cepstra must not be resized once they are set.
    std::vector<mfcc_t*> rows;
    // The current speech run in frames; it carries over from one feed to the next.
    int run = 0;
};

void* OpenDetector(char* error, size_t errorSize)
{
    Quiet();
    // The rate must equal k_speechSampleRate. Silence removal has the front end track the noise,
    // on which its speech state rests.
    cmd_ln_t* config = cmd_ln_init(nullptr, k_frontEndArguments, FALSE, "-samprate", "16000", "-remove_silence",
                                   "yes", nullptr);
    if (!config)
    {
        SetError(error, errorSize, "the front end's settings were refused");
        return nullptr;
    }
    fe_t* frontEnd = fe_init_auto_r(config);
    cmd_ln_free_r(config);
    if (!frontEnd)
    {
        SetError(error, errorSize, "the front end did not start");
        return nullptr;
    }
    auto detector = std::make_unique<Detector>();
    detector->frontEnd = frontEnd;
    const int width = fe_get_output_size(frontEnd);
    // A 10 ms feed yields at most two frames; room for four.
    detector->cepstra.resize(size_t(4 * width));
    // With a width of 13 the rows would start at 0, 13, 26 and 39.
    for (int r = 0; r < 4; ++r)
        detector->rows.push_back(detector->cepstra.data() + r * width);
    // Started once and not restarted between feeds, so the noise floor carries over from one to
    // the next.
    fe_start_utt(frontEnd);
    return detector.release();
}

int DetectSpeech(void* handle, const int16_t* samples, size_t count, int minimumFrames)
{
    auto* detector = static_cast<Detector*>(handle);
    if (!detector)
        return -1;
    int segments = 0;
    // A run that began in an earlier feed and goes on here counts here too: ongoing speech is speech.
    bool counted = false;
    // Steps through the feed in 10 ms chunks; 400 samples make 160, 160 and 80, and the short last
    // one counts as a full frame of the run.
    for (size_t at = 0; at < count; at += k_speechFrameSamples)
    {
        const int16* chunk = samples + at;
        size_t left = std::min<size_t>(k_speechFrameSamples, count - at);
        // Room on the way in, frames produced on the way out, so it is set anew for each chunk.
        int32 frames = 4;
        if (fe_process_frames(detector->frontEnd, &chunk, &left, detector->rows.data(), &frames, nullptr) < 0)
            return -1;
        if (fe_get_vad_state(detector->frontEnd))
        {
            // With a minimum of 5 and a run of 3 carried over, the second speech chunk here
            // reaches 5 and counts one segment; `counted` keeps longer speech from adding more
            // until a silent chunk ends the run.
            if (++detector->run >= minimumFrames && !counted)
            {
                ++segments;
                counted = true;
            }
        }
        else
        {
            detector->run = 0;
            counted = false;
        }
    }
    return segments;
}

void CloseDetector(void* handle)
{
    auto* detector = static_cast<Detector*>(handle);
    if (!detector)
        return;
    // Detector has no destructor of its own, so the front end is freed before the struct that
    // points to it.
    fe_free(detector->frontEnd);
    delete detector;
}

// Filled by position: the order must follow the fields of SpeechEngineFunctions.
const SpeechEngineFunctions k_speechEngineFunctions = {&OpenDecoder,  &Decode,       &CloseDecoder,
                                                      &OpenDetector, &DetectSpeech, &CloseDetector};
}

TS_ENGINE_MODULE_ENTRY(ts_module_speech, SpeechEngineFunctions, k_speechEngineFunctions)
