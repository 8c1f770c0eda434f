/*
 * Turns a 16-bit PCM wave file into mono samples and converts samples from one rate to another.
 * ReadSpeechWave loads the file into memory and leaves all format checks to ParseSpeechWave, which
 * also accepts bytes from elsewhere. Failures are reported by a false result and a text in
 * `error`, which is not written on success. Resampling is a separate step that the caller makes
 * with the rate found in the file.
 */
#include "VoiceControl/Speech/SpeechAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace VoiceCmd
{
namespace
{
// Assembled byte by byte in little-endian order, so neither the alignment of `p` nor the host's
// byte order matters.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
}  // namespace

// Walks the chunks up to the first data chunk, skipping unknown ones. `out` is emptied first, so a
// failed parse leaves no old samples in it.
bool ParseSpeechWave(const uint8_t* data, size_t size, SpeechSamples& out, std::string& error)
{
    out = SpeechSamples();
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    int channels = 0;
    uint32_t rate = 0;
    size_t at = 12;
    // Eight bytes are a chunk's identifier and length; fewer left over end the walk.
    while (at + 8 <= size)
    {
        const uint8_t* chunk = data + at;
        const uint32_t length = Read32(chunk + 4);
        const size_t body = at + 8;
        // The declared length can exceed what is there; a recording cut short is read as far as it
        // goes.
        const size_t available = std::min<size_t>(length, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (available < 16)
            {
                error = "format chunk too short";
                return false;
            }
            const uint16_t format = Read16(data + body);
            channels = Read16(data + body + 2);
            rate = Read32(data + body + 4);
            const uint16_t bits = Read16(data + body + 14);
            if (format != 1 || bits != 16)
            {
                error = "not 16-bit PCM";
                return false;
            }
            // At least one channel keeps the divisions below defined, and at most eight keeps the
            // sum of a frame well within an int.
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000)
            {
                error = "unsupported channel count or sample rate";
                return false;
            }
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            // The frame size depends on the channel count, so the format has to come first.
            if (!haveFormat)
            {
                error = "data before the format chunk";
                return false;
            }
            // An incomplete last frame is dropped: 10 bytes of stereo hold 10 / 4 = 2 frames.
            const size_t frames = available / (2 * size_t(channels));
            out.samples.resize(frames);
            for (size_t f = 0; f < frames; ++f)
            {
                int sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += int16_t(Read16(data + body + 2 * (f * size_t(channels) + size_t(c))));
                // Channels are averaged to mono, 100 and -50 giving 25; the mean of 16-bit values
                // fits 16 bits again.
                out.samples[f] = int16_t(sum / channels);
            }
            out.rate = int(rate);
            return true;
        }
        // Chunks are padded to an even length.
        const size_t next = body + size_t(length) + (length & 1u);
        // Stops if the sum wrapped around, as a huge length could make it with a 32-bit size_t;
        // the walk must only move forward.
        if (next <= at)
            break;
        at = next;
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

bool ReadSpeechWave(const std::string& path, SpeechSamples& out, std::string& error)
{
    // Opened at the end so that tellg gives the size, which is checked before any memory is
    // reserved for it.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
    {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || uint64_t(size) > k_maxSpeechFileBytes)
    {
        error = "file too large: " + path;
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // The stream still stands at the end and has to go back before reading.
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
    {
        error = "cannot read " + path;
        return false;
    }
    return ParseSpeechWave(bytes.data(), bytes.size(), out, error);
}

// Each output sample is a weighted mean of the input samples around its position. Rates that are
// not positive, or no samples, give an empty result.
std::vector<int16_t> ResampleSpeech(const std::vector<int16_t>& samples, int fromRate, int toRate)
{
    if (fromRate <= 0 || toRate <= 0 || samples.empty())
        return {};
    if (fromRate == toRate)
        return samples;
    // Band-limited interpolation: a Blackman-windowed sinc whose cut-off lies at 90 % of the lower rate's band,
    // so that neither what lies above the new band (falling rate) nor the images of the old one (rising rate)
    // reach the output.
    const double step = double(fromRate) / double(toRate);
    const double scale = 0.9 * double(std::min(fromRate, toRate)) / double(fromRate);
    // The lower the cut-off, the wider the filter. From 48000 to 16000, scale is 0.9 / 3 = 0.3 and
    // half is 8 / 0.3 rounded up, 27, so up to 54 input samples feed each output sample.
    const int half = int(std::ceil(8.0 / scale));
    const size_t count = size_t(double(samples.size()) / step);
    std::vector<int16_t> out(count);
    const long last = long(samples.size()) - 1;
    for (size_t i = 0; i < count; ++i)
    {
        // The output sample's position counted in input samples, usually fractional.
        const double centre = double(i) * step;
        const long first = long(std::floor(centre)) - half + 1;
        double sum = 0.0;
        double weights = 0.0;
        for (long k = first; k < first + 2 * half; ++k)
        {
            // Positions beyond the recording are left out of both sums rather than counted as
            // silence.
            if (k < 0 || k > last)
                continue;
            const double d = double(k) - centre;
            const double x = M_PI * scale * d;
            // sin(x) / x is 0 / 0 at the centre, where its limit is 1.
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
            // The window is 1 at the centre and falls to 0.42 - 0.5 + 0.08 = 0 at a distance of
            // `half`, so the sinc ends without a step.
            const double w = 0.42 + 0.5 * std::cos(M_PI * d / half) + 0.08 * std::cos(2.0 * M_PI * d / half);
            const double h = sinc * (std::fabs(d) < half ? w : 0.0);
            sum += h * samples[size_t(k)];
            weights += h;
        }
        // The weights are normalised: the level stays at the ends of the recording too.
        const double value = weights != 0.0 ? sum / weights : 0.0;
        // The sinc's negative lobes can push a loud passage past full scale; clamping makes 33000
        // into 32767, where the bare cast would wrap to a negative value.
        out[i] = int16_t(std::clamp(std::lround(value), -32768L, 32767L));
    }
    return out;
}
}  // namespace VoiceCmd
