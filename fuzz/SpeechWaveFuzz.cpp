// Arbitrary bytes as a recording for the speech recogniser: the WAVE reader either refuses them with a reason
// or delivers mono samples at a rate it accepts, and the rate conversion of what it delivers stays in bounds.
//
// Beyond the sanitizers' checks: a refusal has a reason; delivered samples come with a rate of 1,000 to 384,000
// and no more samples than the input's bytes allow; the conversion to the recogniser's rate has the length the
// rates give.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VoiceControl/Speech/SpeechAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VoiceCmd::SpeechSamples samples;
    std::string error;
    if (!VoiceCmd::ParseSpeechWave(data, size, samples, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (samples.rate < 1000 || samples.rate > 384000 || samples.samples.size() * 2 > size)
        std::abort();
    // Long inputs are converted in part: the conversion's cost grows with the samples, not its paths.
    if (samples.samples.size() > 48000)
        samples.samples.resize(48000);
    const std::vector<int16_t> converted = VoiceCmd::ResampleSpeech(samples.samples, samples.rate, 16000);
    const double expected = double(samples.samples.size()) * 16000.0 / double(samples.rate);
    if (double(converted.size()) > expected + 1.0 || double(converted.size()) < expected - 1.0)
        std::abort();
    return 0;
}
