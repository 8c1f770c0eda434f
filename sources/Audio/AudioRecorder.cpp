/*
 * Turns 16-bit mono samples into a WAV or MP3 file through FFmpeg. Open builds the container, the
 * stream, the encoder and last the reusable frame; EncodeAudioFrame gathers samples and cuts them
 * into encoder frames, and EncodeChunk stamps, encodes and writes each one. StopRecording encodes
 * the rest, closes the file and, for a recording in the folder, has it renamed into place or
 * removed. A failed opening leaves the recording flag at 1 without an encoder, so samples are
 * dropped until StopRecording. m_writeFailed gathers the failures from Open to the stop and
 * decides whether the ".part" file may take its final name.
 */
#include "Audio/AudioRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <boost/filesystem.hpp>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/FFmpegHandles.h"
#include "Audio/MP3Utils.h"
#include "Capture/VideoLibraries.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
// Stands in for encoders that report no frame size of their own, such as PCM. It equals the length
// of a captured block.
constexpr int k_audioRecorderFallbackFrameSize = 1354;
}

AudioRecorder::~AudioRecorder()
{
    if (m_recording)
        StopRecording();
}

// Undoes a partly finished Open. The recording flag stays 1, and m_writeFailed makes StopRecording
// remove the ".part" file. The stream belongs to the format context and goes with it, so its
// pointer is just cleared.
void AudioRecorder::Discard()
{
    m_writeFailed = true;
    avcodec_free_context(&m_encoder);
    if (m_avFormatContext)
    {
        avio_closep(&m_avFormatContext->pb);
        avformat_free_context(m_avFormatContext);
        m_avFormatContext = nullptr;
    }
    m_audio_avstream = nullptr;
}

void AudioRecorder::StartRecording(const std::string& path, int format)
{
    if (m_recording == 1)
    {
        TS_PRINT_LOCATED(2, "Cannot record; AudioRecorder is already recording.");
        return;
    }
    // Empty paths tell StopRecording that the caller named this file, so it is neither renamed nor
    // removed at the stop.
    m_partPath.clear();
    m_finalPath.clear();
    Open(path + (format == 1 ? ".wav" : ".mp3"), nullptr);
}

void AudioRecorder::Open(const std::string& fileName, const char* format)
{
    // Set before anything can fail: the caller sees a running recording and has to end it with
    // StopRecording in either case.
    m_recording = 1;
    m_writeFailed = false;
    const boost::filesystem::path parent = boost::filesystem::path(fileName).parent_path();
    if (!parent.empty())
    {
        boost::system::error_code error;
        boost::filesystem::create_directories(parent, error);
        if (error)
        {
            TS_PRINT_LOCATED(2, "Cannot create the folder %s: %s", parent.string().c_str(), error.message().c_str());
            m_writeFailed = true;
            return;
        }
    }
    std::string unavailable;
    if (!VideoLibraries::Load(&unavailable))
    {
        TS_PRINT_LOCATED(2, "Cannot record into %s: %s", fileName.c_str(), unavailable.c_str());
        m_writeFailed = true;
        return;
    }
    avformat_alloc_output_context2(&m_avFormatContext, nullptr, format, fileName.c_str());
    TSASSERT(m_avFormatContext != nullptr, "Memory error");
    if (!m_avFormatContext)
    {
        m_writeFailed = true;
        return;
    }
    // The container decides the codec: PCM for WAV, MP3 for MP3.
    const AVCodec* audioCodec = avcodec_find_encoder(m_avFormatContext->oformat->audio_codec);
    TSASSERT(audioCodec != nullptr, "Audio codec not found");
    if (!audioCodec)
        return Discard();
    m_audio_avstream = avformat_new_stream(m_avFormatContext, nullptr);
    TSASSERT(m_audio_avstream != nullptr, "Could not alloc audio stream");
    m_encoder = m_audio_avstream ? avcodec_alloc_context3(audioCodec) : nullptr;
    if (!m_encoder)
        return Discard();
    m_audio_avstream->id = int(m_avFormatContext->nb_streams) - 1;

    const int rate = s_audioSampleRate.load();
    // EncodeChunk passes two bytes per sample, which fits this format. With one channel, packed
    // and planar 16-bit samples have the same layout in memory.
    m_encoder->sample_fmt = AV_SAMPLE_FMT_S16;
    m_encoder->sample_rate = rate;
    m_encoder->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    m_encoder->time_base = AVRational{1, rate};
    // 16 bits for each mono sample: 768,000 bits per second at 48,000 Hz, 192,000 at 12,000 Hz.
    m_encoder->bit_rate = int64_t(16) * rate;
    // The flag has an effect only if it is set before avcodec_open2.
    if (m_avFormatContext->oformat->flags & AVFMT_GLOBALHEADER)
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(m_encoder, audioCodec, nullptr);
    TSASSERT(result == 0, "Could not open audio codec");
    if (result != 0)
        return Discard();
    // Copied after the encoder is open, because opening fills in some of the parameters. The
    // stream gets the encoder's time base since EncodeChunk writes packets without rescaling their
    // stamps.
    avcodec_parameters_from_context(m_audio_avstream->codecpar, m_encoder);
    m_audio_avstream->time_base = m_encoder->time_base;
    // A frame size of 0 would keep the loop in EncodeAudioFrame from ever ending.
    if (m_encoder->frame_size == 0)
        m_encoder->frame_size = k_audioRecorderFallbackFrameSize;
    av_dump_format(m_avFormatContext, 0, "", 1);
    result = avio_open(&m_avFormatContext->pb, fileName.c_str(), AVIO_FLAG_WRITE);
    TSASSERT(result == 0, "Cannot open file");
    if (result != 0)
        return Discard();
    m_avFormatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    result = avformat_write_header(m_avFormatContext, nullptr);
    TSASSERT(result >= 0, "Error occurred while writing file header");
    if (result < 0)
        return Discard();
    m_samplesWritten = 0;
    m_pending.clear();
    // Allocated last, so the frame exists only once the header is written; EncodeAudioFrame and
    // StopRecording test for it before they encode.
    m_audioFrame = av_frame_alloc();
    TSASSERT(m_audioFrame, "Could not allocate audio frame");
    if (!m_audioFrame)
        return Discard();
}

// Does nothing when opening failed. With a frame size of 1,152, a first block of 1,354 samples
// gives one frame and leaves 202 waiting; the second makes that 1,556, gives another frame and
// leaves 404.
void AudioRecorder::EncodeAudioFrame(const int16_t* samples, int byteCount)
{
    if (!m_encoder || !m_audioFrame || !samples || byteCount <= 0)
        return;
    // Encoders with a fixed frame size take only whole frames until the last one: the samples wait here until a
    // frame is full (with the PCM encoder a block is exactly one frame, so nothing waits).
    m_pending.insert(m_pending.end(), samples, samples + byteCount / 2);
    const size_t frameSize = size_t(m_encoder->frame_size);
    // Counts the samples already encoded, so that the vector is shifted once after the loop and
    // not after each frame.
    size_t used = 0;
    while (m_pending.size() - used >= frameSize)
    {
        EncodeChunk(m_pending.data() + used, int(frameSize));
        used += frameSize;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
}

// Encodes `count` samples, which may be less than a full frame for the last chunk. The frame
// points at the caller's samples without owning them; avcodec_send_frame copies data that is not
// reference-counted, so the caller may erase them afterwards.
void AudioRecorder::EncodeChunk(const int16_t* samples, int count)
{
    av_frame_unref(m_audioFrame);
    m_audioFrame->nb_samples = count;
    m_audioFrame->format = m_encoder->sample_fmt;
    av_channel_layout_copy(&m_audioFrame->ch_layout, &m_encoder->ch_layout);
    m_audioFrame->sample_rate = m_encoder->sample_rate;
    m_audioFrame->pts = m_samplesWritten;
    int ret = avcodec_fill_audio_frame(m_audioFrame, 1, m_encoder->sample_fmt,
                                       reinterpret_cast<const uint8_t*>(samples), count * 2, 1);
    TSASSERT(ret >= 0, "Error filling audio frame");
    if (ret < 0)
        return;
    // Advanced before the frame is sent: a frame the encoder refuses leaves a gap in the stamps
    // and does not shift the sound after it.
    m_samplesWritten += count;
    ret = avcodec_send_frame(m_encoder, m_audioFrame);
    av_frame_unref(m_audioFrame);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
    {
        TSASSERT(ret == 0, "Error encoding audio frame");
        return;
    }
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    // Every packet ready is written: an encoder may hold several.
    for (;;)
    {
        ret = avcodec_receive_packet(m_encoder, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        TSASSERT(ret == 0, "Error receiving audio packet");
        if (ret < 0)
            return;
        packet->stream_index = m_audio_avstream->index;
        // A packet that repeats the previous stamp is dropped. It has to be released here, whereas
        // av_interleaved_write_frame takes over the reference of a packet it is given.
        if (packet->dts == m_lastPacketStamp)
        {
            av_packet_unref(packet.get());
            continue;
        }
        m_lastPacketStamp = packet->dts;
        ret = av_interleaved_write_frame(m_avFormatContext, packet.get());
        TSASSERT(ret == 0, "Error writing audio frame");
        if (ret < 0)
            m_writeFailed = true;
    }
}

// The order matters: the waiting samples need the open encoder, the position needs the open
// stream, and the size check needs the closed file.
void AudioRecorder::StopRecording()
{
    if (m_encoder && m_audioFrame && !m_pending.empty())
        EncodeChunk(m_pending.data(), int(m_pending.size()));
    m_pending.clear();
    // Stays -1 when opening failed. The size comparison below tests for that first, since -1 cast
    // to unsigned would exceed any file size.
    int64_t written = -1;
    if (m_avFormatContext)
    {
        // A write the buffered stream could not make shows in its error state once flushed; what the close
        // writes after that (the encoder's rest, the trailer) shows in a file shorter than what was written.
        if (AVIOContext* stream = m_avFormatContext->pb)
        {
            avio_flush(stream);
            if (stream->error < 0)
                m_writeFailed = true;
            written = avio_tell(stream);
        }
        MP3Utils::CloseOutputFile(&m_avFormatContext, &m_encoder);
    }
    m_audio_avstream = nullptr;
    av_frame_free(&m_audioFrame);
    m_recording = 0;
    if (!m_partPath.empty())
    {
        boost::system::error_code error;
        const uintmax_t size = boost::filesystem::file_size(m_partPath, error);
        if (error || (written >= 0 && size < uintmax_t(written)))
            m_writeFailed = true;
        FinishFolderRecording();
    }
}

void AudioRecorder::FinishFolderRecording()
{
    // Taking the paths out of the members means that a second StopRecording finds nothing to
    // finish.
    const std::string part = std::exchange(m_partPath, std::string());
    const std::string target = std::exchange(m_finalPath, std::string());
    std::string error = m_writeFailed ? std::string("not all of it could be written (is the disk full?)") : std::string();
    // The file is flushed to the disk before it takes its name; a failed flush (no room left) fails the save.
    if (error.empty())
    {
        const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        // A read-only descriptor is enough, as fsync flushes the file's data whichever descriptor
        // wrote it. The error text is taken before close, which may change errno.
        if (fd < 0 || ::fsync(fd) != 0)
            error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    // Both names lie in the same folder, so the rename stays within one file system and replaces
    // the target in one step.
    if (error.empty() && ::rename(part.c_str(), target.c_str()) != 0)
        error = std::strerror(errno);
    if (!error.empty())
    {
        ::unlink(part.c_str());
        m_lastError = "Cannot save the recording " + target + ": " + error;
        TS_PRINT_LOCATED(2, "%s", m_lastError.c_str());
        return;
    }
    const std::string folder = boost::filesystem::path(target).parent_path().string();
    // Flushing the folder makes the new name itself last through a power loss. A failure here is
    // ignored: the recording counts as saved.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    m_lastError.clear();
}

void AudioRecorder::StartRecordingInFolder()
{
    if (m_folder.empty())
        m_folder = QV::FileSystem::GetNativePathString(
            QV::FileSystem::GetAbsolutePath(QV::FileSystem::GenDateTimeSecStr(), QV::Location::UserMusic));
    boost::system::error_code error;
    // The error is not looked at here, because Open creates the same folder again and reports a
    // failure.
    boost::filesystem::create_directories(m_folder, error);
    // Tested before the paths are set: the running recording still needs its own at the stop.
    if (m_recording == 1)
    {
        TS_PRINT_LOCATED(2, "Cannot record; AudioRecorder is already recording.");
        return;
    }
    m_finalPath = (boost::filesystem::path(m_folder) / (QV::FileSystem::GenDateTimeSecStr() + ".mp3")).string();
    m_partPath = m_finalPath + k_partSuffix;
    // The container is named because the extension ".part" does not tell FFmpeg which one to use.
    Open(m_partPath, "mp3");
}

std::vector<std::string> AudioRecorder::GetRecordings() const
{
    std::vector<std::string> names;
    if (!m_folder.empty())
        QV::FileSystem::GetFileList(m_folder + "/*", names, false);
    const std::string suffix = k_partSuffix;
    // The length is compared first, so that the subtraction cannot wrap around for names shorter
    // than the suffix.
    std::erase_if(names, [&](const std::string& name) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
    return names;
}
