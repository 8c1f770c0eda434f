#pragma once

// Collects blocks of 16-bit mono microphone samples in memory and writes them as one RIFF/WAVE file:
//
//   offset size content
//        0    4 "RIFF"
//        4    4 uint32 36 + data size
//        8    4 "WAVE"
//       12    4 "fmt "
//       16    4 uint32 16
//       20    2 uint16 1 (PCM)
//       22    2 uint16 1 channel
//       24    4 uint32 sample rate (48,000; the capture rate after StartCapture)
//       28    4 uint32 byte rate (2 x sample rate)
//       32    2 uint16 2 (block align)
//       34    2 uint16 16 bits per sample
//       36    4 "data"
//       40    4 uint32 data size = blocks x 2,708
//       44      the blocks' samples in arrival order, little-endian; timestamps are not written
//
// The engine's shared writer records speech input while its capturing flag is set (the audio scene appends
// every captured block); the voice-activity detector is built on one of its own. No lock: users stop
// appending before they write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/AudioScene.h"
#include "Framework/QVFileHandle.h"
#include "TsApi.h"

struct PresentationFile;

class TS_API WaveWriter
{
public:
    static constexpr size_t k_blockBytes = sizeof(AudioScene::AudioBuffer::buffer);
    static constexpr uint32_t k_headerBytes = 44;

    WaveWriter() = default;

    void ClearSamples() { m_samples.clear(); }
    // Copies up to one block's 2,708 bytes into a new block (the rest of the block stays silent); a larger
    // count is cut to one block.
    void PushSamples(const void* data, size_t byteCount);
    // Capturing on, at the microphone's current capture rate; the stored samples stay.
    void StartCapture();
    void StopCapture() { m_capturing = 0; }
    int32_t GetIsCapturing() const { return m_capturing; }
    // The output: `path` followed by ".wav" (appended even when `path` already ends in it), under the root
    // `location` (a QV::Location::Type).
    void SetFileName(std::string path, int location);
    // Writes the file (replacing an existing one as a whole). False, with a log line and nothing touched, when
    // no block is stored or the file cannot be written. The blocks stay stored.
    bool Write();
    // The presenter's voice (slot-0 voice records) of the presentation's narration recordings, in order, as one
    // 12,000 Hz file "WhisperInput/<title>.wav" under ProgramData. The title is reduced to one safe file-name
    // component.
    bool WritePresentationVoice(const PresentationFile& presentation);

    uint32_t GetSampleRate() const { return m_sampleRate; }
    uint32_t GetByteRate() const { return m_byteRate; }
    size_t GetBlockCount() const { return m_samples.size(); }
    const std::vector<AudioScene::AudioBuffer>& GetBlocks() const { return m_samples; }
    const std::string& GetFileName() const { return m_fileName; }
    int GetLocation() const { return m_location; }

protected:
    // Appends the slot-0 voice blocks of one recording stream; other records are stepped over.
    void AppendNarratorVoice(const QV::FileHandle& recording);

    uint32_t m_riffSize = 0;
    uint32_t m_sampleRate = 48000;
    uint32_t m_byteRate = 96000;
    uint32_t m_dataSize = 0;
    std::vector<AudioScene::AudioBuffer> m_samples;
    std::string m_fileName;
    int m_location = 0;
    int32_t m_capturing = 0;
};
