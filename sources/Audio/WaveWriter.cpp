/*
 * Builds a mono 16-bit PCM WAV file in memory from fixed-size sample blocks and puts it on disk.
 * Blocks come either from PushSamples or from the voice records of a presentation's narrations,
 * which AppendNarratorVoice picks out of the recorded packets. The sample rate, byte rate and file
 * name have to be set before Write, which copies them as they are. Write keeps the blocks, so a
 * caller that wants a fresh start clears them itself.
 */
#include "Audio/WaveWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Audio/AudioDeviceSelector.h"
#include "Media/Presentations/PresentationFile.h"
#include "ProjectFileIO/SafeName.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"
#include "Multiplayer/StateSync/IStateProcessor.h"
#include "Multiplayer/StateSync/WorldState.h"

namespace
{
constexpr uint32_t k_waveWriterVoiceRecordId = 400;
// A recording packet longer than this is not a packet of ours: the walk stops there.
constexpr uint32_t k_waveWriterMaxPacketBytes = 64u << 20;

// WAV numbers are little-endian: 0x1234 goes out as 34 12, whatever the byte order of the machine.
void WaveWriterPut16(std::vector<char>& out, uint16_t value)
{
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}

void WaveWriterPut32(std::vector<char>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((value >> shift) & 0xff));
}

void WaveWriterPutId(std::vector<char>& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}
} // namespace

// Each call adds one whole block, even for null data. Bytes beyond k_blockBytes are dropped, so
// longer sound has to be passed block by block.
void WaveWriter::PushSamples(const void* data, size_t byteCount)
{
    AudioScene::AudioBuffer block;
    if (data)
        std::memcpy(block.buffer, data, std::min(byteCount, k_blockBytes));
    m_samples.push_back(block);
}

void WaveWriter::StartCapture()
{
    m_capturing = 1;
    m_sampleRate = uint32_t(s_audioSampleRate.load());
    m_byteRate = 2 * m_sampleRate;
}

// The extension is added here, so the path is given without it.
void WaveWriter::SetFileName(std::string path, int location)
{
    m_fileName = std::move(path) + ".wav";
    m_location = location;
}

bool WaveWriter::Write()
{
    if (m_samples.empty())
    {
        TS_PRINT_LOCATED(1, "WaveWriter has no data to write");
        return false;
    }
    m_dataSize = uint32_t(m_samples.size() * k_blockBytes);
    // The RIFF size leaves out its own 8-byte chunk head: 4 bytes for WAVE, 24 for the format
    // chunk and 8 for the data chunk's head make 36. With 1,000 bytes of samples it would be
    // 1,036.
    m_riffSize = m_dataSize + 36;

    std::vector<char> bytes;
    bytes.reserve(k_headerBytes + m_dataSize);
    WaveWriterPutId(bytes, "RIFF");
    WaveWriterPut32(bytes, m_riffSize);
    WaveWriterPutId(bytes, "WAVE");
    WaveWriterPutId(bytes, "fmt ");
    // The format chunk's body is 16 bytes: format 1 (PCM), one channel, the two rates, 2 bytes per
    // sample frame and 16 bits per sample.
    WaveWriterPut32(bytes, 16);
    WaveWriterPut16(bytes, 1);
    WaveWriterPut16(bytes, 1);
    WaveWriterPut32(bytes, m_sampleRate);
    WaveWriterPut32(bytes, m_byteRate);
    WaveWriterPut16(bytes, 2);
    WaveWriterPut16(bytes, 16);
    WaveWriterPutId(bytes, "data");
    WaveWriterPut32(bytes, m_dataSize);
    for (const AudioScene::AudioBuffer& block : m_samples)
        for (int16_t sample : block.buffer)
            WaveWriterPut16(bytes, uint16_t(sample));

    // Written beside the target and renamed over it, so a reader never sees half a file and a failed write
    // leaves the old one.
    const auto root = QV::Location::Type(m_location);
    const std::string partName = m_fileName + ".part";
    QV::FileHandle file = QV::FileSystem::OpenFile(partName, QV::IFile::FILE_WRITE, root);
    if (!file.Valid())
    {
        TS_PRINT_LOCATED(1, "Wave file could not be opened for writing");
        return false;
    }
    const bool written = file.Write(bytes.data(), bytes.size()) && file.Flush();
    // Closed even when writing failed, and before the rename, because an error may show up only at
    // the close.
    const bool closed = file.Close();
    if (!written || !closed || !QV::FileSystem::Rename(partName, m_fileName, root))
    {
        QV::FileSystem::Delete(partName, root);
        TS_PRINT_LOCATED(1, "Wave file could not be opened for writing");
        return false;
    }
    return true;
}

bool WaveWriter::WritePresentationVoice(const PresentationFile& presentation)
{
    const std::string name = ProjectIO::ReduceToSafeName(presentation.header.title);
    if (name.empty())
    {
        TS_PRINT_LOCATED(1, "Wave file could not be opened for writing");
        return false;
    }
    WaveWriter writer;
    // Set directly, since StartCapture would take the current device rate instead of the fixed
    // rate used for recordings.
    writer.m_sampleRate = 12000;
    writer.m_byteRate = 24000;
    writer.m_fileName = "WhisperInput/" + name + ".wav";
    writer.m_location = QV::Location::ProgramData;
    // The narrations are joined in their order without gaps. When none holds a voice block, Write
    // finds no samples and returns false.
    for (const PresentationFile::Narration& narration : presentation.narrations)
        writer.AppendNarratorVoice(narration.narrationRecording);
    return writer.Write();
}

// Walks packets of a time, a length and that many bytes, and keeps only voice records of slot 0.
// Blocks gathered before the walk stops stay in m_samples.
void WaveWriter::AppendNarratorVoice(const QV::FileHandle& recording)
{
    if (!recording.Valid())
        return;
    // Takes the effects of the other records, which are processed only to move the reader past
    // them, and is then thrown away.
    StateSync::WorldState scratch;
    recording.Seek(0);
    std::vector<char> packet;
    for (;;)
    {
        double time = 0.0;
        uint32_t length = 0;
        if (!recording.ReadDouble(time) || !recording.ReadUInt(length))
            return;
        // Tested before the resize, so a damaged length cannot cause a huge allocation.
        if (length > recording.GetBytesLeft() || length > k_waveWriterMaxPacketBytes)
            return;
        packet.resize(length);
        if (length > 0 && !recording.Read(packet.data(), length))
            return;
        QV::FileHandle records(new MemoryFileNoCopy(packet.data(), packet.size()), "");
        try
        {
            while (records.GetBytesLeft() >= sizeof(int32_t))
            {
                const size_t start = records.Tell();
                uint32_t id = 0;
                int32_t slot = -1;
                records.ReadUInt(id);
                if (id == k_waveWriterVoiceRecordId && records.ReadInt(slot) && slot == 0)
                {
                    AudioScene::AudioBuffer block;
                    uint32_t count = 0;
                    if (!records.ReadDouble(block.timestamp) || !records.ReadUInt(count) ||
                        count > records.GetBytesLeft())
                        break;
                    const size_t kept = std::min<size_t>(count, k_blockBytes);
                    records.Read(reinterpret_cast<char*>(block.buffer), kept);
                    // Goes to the record's end from its declared count, because a count above
                    // k_blockBytes was read only in part. The fields before the samples take 4 + 4
                    // + 8 + 4 = 20 bytes: a record at 100 with count 500 ends at 620.
                    records.Seek(start + 2 * sizeof(int32_t) + sizeof(double) + sizeof(uint32_t) + count);
                    m_samples.push_back(block);
                    continue;
                }
                // The id, and perhaps the slot, has been read by now; ProcessState needs the
                // record from its first byte.
                records.Seek(start);
                if (!StateProcessorRegister::ProcessState(&scratch, records, false))
                    break; // an unknown record: nothing after it can be found
            }
        }
        catch (const std::exception&)
        {
            // A record that ends early: the rest of this packet is dropped.
        }
    }
}
