#pragma once

// Static operations around FFmpeg for the engine's audio files: opening and closing inputs and outputs,
// building filter graphs, encoding and writing; and on top of them the file operations narrations need:
// filtering a file (in place or to a new file), trimming with a fade-out, trimming with a delay, mixing two
// files, converting an in-memory file to MP3 or WAV, and an amplitude envelope for waveform displays.
//
// The standard output encoder is the container's default audio encoder (guessed from the file name) at
// 48,000 Hz mono signed 16-bit, 768,000 bit/s; an encoder that takes no 16-bit samples gets its own first
// sample format (Vorbis: planar floats), and one that refuses the bit rate its own. Decoded frames are stamped
// in the decoder's time base, which is 1 / its sample rate, counted from the stream's start (so an MP3 file's
// stated encoder delay, which the decoder drops, does not shift the times of a cut). Working files live under the UserMusic root ("temp.audio", "temp.mp3", "temp.wav",
// "temp" + the input's name), so two conversions of the same kind must not run at once.
//
// Every failure is logged at level 2 with the source line and reported by the result; contexts opened by a
// failing file operation are closed before it returns.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;

class TS_API MP3Utils
{
public:
    // The input and a decoder for its first audio stream; false (both null) when either is missing.
    static bool OpenInputFile(const char* path, AVFormatContext** input, AVCodecContext** decoder);
    static void CloseInputFile(AVFormatContext** input, AVCodecContext** decoder);
    // The first audio stream's index; -1 for a null input or one without audio.
    static int GetAudioStreamIndex(AVFormatContext* input);
    // The container guessed from `path`, one audio stream with the standard encoder, the header written.
    static bool OpenOutputFile(const char* path, AVFormatContext** output, AVCodecContext** encoder);
    // As OpenOutputFile, with an encoder of the decoder's codec and format.
    static bool OpenOutputFileLikeInputFile(const char* path, AVFormatContext** output, AVCodecContext** encoder,
                                            AVFormatContext** input, AVCodecContext** decoder);
    // Drains an encoder with delayed output, writes the trailer, closes and frees everything.
    static void CloseOutputFile(AVFormatContext** output, AVCodecContext** encoder);
    // Sources abuffer in0 ... in(n-1) described from the decoders, then `description`, then abuffersink.
    static bool CreateFilterGraph(AVFilterGraph** graph, int inputCount, AVFilterContext** sources,
                                  AVCodecContext** decoders, AVFilterContext** sink, const char* description);
    // Sends `frame` (null drains) and writes every packet the encoder gives.
    static bool EncodeWriteFrame(AVFormatContext* output, AVCodecContext* encoder, AVFrame* frame, int streamIndex);
    // Adds `frame` to the source (null ends that input) and encodes everything the sink has ready.
    static bool FilterEncodeWriteFrame(AVFilterContext* source, AVFilterContext* sink, AVFormatContext* output,
                                       AVCodecContext* encoder, AVFrame* frame, int streamIndex);

    // Without an output path the input file is replaced by the result (the old one stays if anything fails).
    static bool FilterAudio(const std::string& input, const char* filter, const std::string& output = std::string());
    static bool TrimAudioFile(const std::string& path, float start, float end, const std::string& output = std::string());
    static bool TrimAndDelayAudioFile(const std::string& path, float start, float end, float delay,
                                      const std::string& output = std::string());
    // Mixes the second file into the first; the result lasts as long as the first.
    static bool CombineAudioFiles(const std::string& first, const std::string& second, const std::string& output,
                                  float weight1 = 1.0f, float weight2 = 1.0f);
    // The content as MP3 (or 16-bit PCM WAV); content already in that codec, or content that cannot be
    // converted, comes back as the same handle.
    static QV::FileHandle ConvertMemoryFileToMP3(const QV::FileHandle& file);
    static QV::FileHandle ConvertMemoryFileToWAV(const QV::FileHandle& file);
    // The mean absolute sample value of every `window` samples at 12,000 Hz mono (40 values a second with the
    // default window), and the start in seconds of the last filtered frame. (0, empty) on failure.
    static std::pair<float, std::vector<uint16_t>> GetAudioMagnitudes(const std::string& path, int window = 300);

    // The filter descriptions of the file operations.
    static std::string TrimDescription(float start, float end);
    static std::string TrimAndDelayDescription(float start, float end, float delay);
    static std::string CombineDescription(float weight1, float weight2);
    static std::string FilterGraphText(int inputCount, AVCodecContext** decoders, const char* description);
    // "sample_rates=%d:sample_fmts=%s:channel_layouts=0x%llx" of an encoder.
    static std::string OutputFormatSuffix(const AVCodecContext* encoder);

private:
    static QV::FileHandle ConvertMemoryFile(const QV::FileHandle& file, int keptCodec, const char* target,
                                            bool removeWorkingFiles);
};
