/*
 * Defines the one shared sample rate, which starts at 48,000.
 */
#include "Media/SampleRate/AudioSampleRate.h"

std::atomic<int32_t> s_audioSampleRate{48000};
