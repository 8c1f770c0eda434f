#pragma once

// The calls of the speech recogniser (Debian's pocketsphinx with its English model) that the speech-to-text
// runner and the voice-activity model make, from the engine module libtessaly_speech.so (SpeechEngineModule.cpp),
// which alone links pocketsphinx: a process that never listens never loads it. Samples are 16-bit mono at
// k_speechSampleRate; the callers convert their recordings first (SpeechAudio.h).
//
// A decoder and a detector are each used by one thread at a time.

#include <cstddef>
#include <cstdint>

inline constexpr int k_speechSampleRate = 16000;
// Frames of the voice-activity front end: 10 ms.
inline constexpr int k_speechFrameSamples = 160;

struct SpeechDecoderSetup
{
    // The acoustic model folder and the pronouncing dictionary.
    const char* acousticModel;
    const char* dictionary;
    // Pronunciations of words the dictionary lacks, one "word PH ON ES" a line (may be empty).
    const char* extraWords;
    // A grammar in JSGF text: the sentences the decoder chooses among when it listens for commands.
    const char* grammar;
    // A general language model (an n-gram file) for dictated text; null: the decoder knows only the grammar.
    const char* languageModel;
};

struct SpeechEngineFunctions
{
    // A decoder, or null with the reason in `error` (a NUL-terminated text of at most errorSize bytes).
    void* (*openDecoder)(const SpeechDecoderSetup* setup, char* error, size_t errorSize);
    // Decodes one utterance, with the language model when `dictation` is set (false when the decoder has none),
    // else with the grammar; `sink` gets the best sentence (empty when none). False when decoding failed.
    bool (*decode)(void* decoder, bool dictation, const int16_t* samples, size_t count,
                   void (*sink)(void* user, const char* text), void* user);
    void (*closeDecoder)(void* decoder);
    // The voice-activity front end over one continuous stream: its noise floor follows the stream, so a
    // steady noise stops counting as speech after about a second and a half.
    void* (*openDetector)(char* error, size_t errorSize);
    // Feeds the stream's next samples; the speech runs among them of at least `minimumFrames` frames (a run that
    // began in an earlier feed counts when it goes on in this one), or -1 when the front end failed.
    int (*detectSpeech)(void* detector, const int16_t* samples, size_t count, int minimumFrames);
    void (*closeDetector)(void* detector);
};
