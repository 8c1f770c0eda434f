/*
 * Plays an audio file at an adjustable tempo, with decoding and playback on separate threads. The
 * decoding thread reads packets, sends them through an FFmpeg filter graph that changes tempo and
 * cuts blocks, and appends those to m_blocks. Update advances the position and hands over the
 * blocks that have come due. m_decodeMutex guards the decoder and graph, m_queueMutex the blocks;
 * where both are held, m_decodeMutex is taken first. m_position counts seconds of the file, while
 * block stamps count seconds of stretched output, so comparisons divide the position by m_speed.
 */
#include "Audio/AudioPlayer.h"

#include <chrono>
#include <cstdio>
#include <exception>

extern "C"
{
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include "Audio/AudioServices.h"
#include "Capture/AudioCaptureSink.h"
#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "Audio/AudioSource.h"
#include "Audio/FFmpegHandles.h"
#include "Audio/MP3Utils.h"
#include "Scene/KeyFrames/KeyFrameManager.h"
#include "Framework/QVAssert.h"

AudioPlayer::AudioPlayer(AudioServices* core) : m_core(core), m_source(std::make_unique<AudioSource>())
{
    // The thread starts at once but finds nothing to do until Open sets m_open.
    m_thread = std::thread([this] { DecodingThread(); });
}

AudioPlayer::~AudioPlayer()
{
    // Close waits for a running decoding pass before it frees the decoder. The thread must then be
    // joined before the members it uses are destroyed.
    Close();
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    m_source.reset();
    ClearQueue();
}

// The graph changes tempo without changing pitch, converts to interleaved 16-bit mono or stereo,
// and cuts blocks last so that their size holds after the tempo change. p=0 leaves the final block
// short instead of padding it with silence.
std::string AudioPlayer::FilterDescription(double tempo)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "atempo=%f,aformat=sample_fmts=s16:channel_layouts=mono|stereo,asetnsamples=n=%d:p=0", tempo,
                  k_blockSamples);
    return text;
}

void AudioPlayer::DecodingThread()
{
    while (m_running)
    {
        try
        {
            // Only tries the lock: while Open, Close or Seek holds it, this pass is skipped. The
            // lock is released before the sleep, which gives those calls their chance.
            std::unique_lock<std::mutex> lock(m_decodeMutex, std::try_to_lock);
            if (lock.owns_lock())
                DecodeAvailablePackets();
        }
        catch (const std::exception& error)
        {
            Print(2, "AudioPlayer decoding failed: %s", error.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The caller must hold m_decodeMutex. One call reads packets until the file ends or an error stops
// it, so the blocks queue up well ahead of playback.
bool AudioPlayer::DecodeAvailablePackets()
{
    if (!m_open || !m_input || !m_decoder || !m_filterSource || !m_filterSink)
        return false;
    AudioFF::FramePtr decoded = AudioFF::MakeFrame();
    AudioFF::FramePtr filtered = AudioFF::MakeFrame();
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    const AVRational streamBase = m_input->streams[m_streamIndex]->time_base;

    auto takeFiltered = [&]
    {
        while (av_buffersink_get_frame(m_filterSink, filtered.get()) >= 0)
        {
            const double start = m_outputTimeBase * double(filtered->pts);
            const double end = start + m_outputTimeBase * double(filtered->nb_samples);
            // Drops blocks that end before the current position, which is how Seek skips forward
            // after decoding restarts at zero. For position 30 s at speed 1.5, blocks ending
            // before 20 s of output are discarded.
            if (end >= m_position / m_speed)
            {
                DecodedAudioBlock block;
                // Two bytes per sample, interleaved in one plane: 1000 stereo samples take 2 * 2 *
                // 1000 = 4000 bytes.
                const int bytes = 2 * filtered->ch_layout.nb_channels * filtered->nb_samples;
                block.data.assign(filtered->data[0], filtered->data[0] + bytes);
                block.byteCount = bytes;
                block.presentationStamp = filtered->pts;
                block.bestEffortStamp = filtered->best_effort_timestamp;
                std::lock_guard<std::mutex> lock(m_queueMutex);
                m_blocks.push_back(std::move(block));
            }
            av_frame_unref(filtered.get());
        }
    };
    auto receiveDecoded = [&]
    {
        for (;;)
        {
            const int ret = avcodec_receive_frame(m_decoder, decoded.get());
            // Neither is an error: the first means the decoder wants another packet, the second
            // that it is fully drained.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            if (ret < 0)
            {
                TS_PRINT_LOCATED(2, "Error: Failed to receive frame from decoder");
                return;
            }
            decoded->pts = av_rescale_q(decoded->pts, streamBase, m_decoder->time_base);
            // A frame may carry a channel count without a layout; it takes the decoder's before it
            // enters the graph.
            if (decoded->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_copy(&decoded->ch_layout, &m_decoder->ch_layout);
            if (av_buffersrc_add_frame(m_filterSource, decoded.get()) < 0)
            {
                // On success the graph takes over the frame's data and resets the frame; only a
                // refused frame must be released here.
                av_frame_unref(decoded.get());
                TS_PRINT_LOCATED(2, "Error submitting the frame to the filtergraph:");
                continue;
            }
            takeFiltered();
        }
    };

    bool read = false;
    while (av_read_frame(m_input, packet.get()) >= 0)
    {
        read = true;
        // Packets of other streams (cover art, video) are not the decoder's.
        if (packet->stream_index == m_streamIndex)
        {
            const int sent = avcodec_send_packet(m_decoder, packet.get());
            av_packet_unref(packet.get());
            if (sent < 0)
            {
                TS_PRINT_LOCATED(2, "Error: Failed to send packet to decoder");
                break;
            }
            receiveDecoded();
        }
        else
            av_packet_unref(packet.get());
    }
    // At the end of the file the decoder's delayed frames and the last, shorter block are played too.
    if (!m_drained && !read)
    {
        // Reached on the first pass that reads nothing, not on the pass that reads the last
        // packet. The flag keeps later idle passes from draining again, until BuildFilterGraph
        // clears it.
        m_drained = true;
        // A null packet makes the decoder give up its delayed frames. These must enter the graph
        // before the null frame below closes its input and releases the last partial block.
        if (avcodec_send_packet(m_decoder, nullptr) >= 0)
            receiveDecoded();
        if (av_buffersrc_add_frame(m_filterSource, nullptr) >= 0)
            takeFiltered();
    }
    return true;
}

bool AudioPlayer::BuildFilterGraph()
{
    const std::string description = FilterDescription(m_speed);
    if (!MP3Utils::CreateFilterGraph(&m_filterGraph, 1, &m_filterSource, &m_decoder, &m_filterSink,
                                     description.c_str()))
    {
        FreeFilterGraph();
        return false;
    }
    // Kept for Update, which needs them to choose the sound format and to turn block stamps into
    // seconds.
    m_outputChannels = av_buffersink_get_channels(m_filterSink);
    m_outputTimeBase = av_q2d(av_buffersink_get_time_base(m_filterSink));
    m_drained = false;
    return true;
}

void AudioPlayer::FreeFilterGraph()
{
    avfilter_graph_free(&m_filterGraph);
    // Both filters belonged to the graph just freed. Null pointers make DecodeAvailablePackets
    // return early instead of using them.
    m_filterSource = nullptr;
    m_filterSink = nullptr;
}

bool AudioPlayer::Open(const char* path)
{
    std::unique_lock<std::mutex> lock(m_decodeMutex);
    if (m_open)
    {
        // Close locks the same non-recursive mutex, so holding it here would deadlock.
        lock.unlock();
        Close();
        lock.lock();
    }
    m_playing = false;
    if (!MP3Utils::OpenInputFile(path, &m_input, &m_decoder))
        return false;
    m_streamIndex = MP3Utils::GetAudioStreamIndex(m_input);
    if (!BuildFilterGraph())
    {
        MP3Utils::CloseInputFile(&m_input, &m_decoder);
        return false;
    }
    ResetAudioSource();
    m_position = 0.0;
    // Set last, once decoder, graph, source and position are ready. Playback still waits for Play.
    m_open = true;
    return true;
}

void AudioPlayer::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        if (m_open)
        {
            MP3Utils::CloseInputFile(&m_input, &m_decoder);
            FreeFilterGraph();
            m_open = false;
            m_playing = false;
        }
    }
    // By now m_open is false, so the decoding thread cannot add blocks after the queue is emptied.
    ClearQueue();
}

void AudioPlayer::ClearQueue()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_blocks.clear();
}

void AudioPlayer::Play()
{
    m_playing = true;
    if (m_source)
        m_source->Play();
}

void AudioPlayer::Pause()
{
    m_playing = false;
    if (m_source)
        m_source->Pause();
}

// Needs m_decodeMutex held and a file open. The graph is rebuilt because the old one holds samples
// from the previous place, has the old tempo, or has been closed by draining. Decoding restarts at
// the beginning, so output stamps count from zero again.
bool AudioPlayer::RestartDecoding()
{
    FreeFilterGraph();
    if (!BuildFilterGraph())
        return false;
    if (av_seek_frame(m_input, m_streamIndex, 0, AVSEEK_FLAG_ANY) < 0)
        return false;
    // Discards frames from before the jump and lets a drained decoder accept packets again.
    avcodec_flush_buffers(m_decoder);
    return true;
}

bool AudioPlayer::Seek(double seconds)
{
    if (!m_open)
    {
        TS_PRINT_LOCATED(2, "Audio file must be open to seek");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_decodeMutex);
    if (!RestartDecoding())
        return false;
    // Done under m_decodeMutex, so no old block can arrive after the clearing, and the new
    // position is in place before decoding resumes.
    ClearQueue();
    m_position = seconds;
    // Sound already queued in the old source would otherwise play on after the jump.
    ResetAudioSource();
    return true;
}

void AudioPlayer::SetPlaybackSpeed(float tempo)
{
    if (double(tempo) == m_speed)
        return;
    // Stored even when no file is open, so the next Open builds its graph with this tempo.
    m_speed = double(tempo);
    const double position = m_position;
    if (!m_open)
    {
        TS_PRINT_LOCATED(2, "Audio file must be open to seek");
        return;
    }
    std::lock_guard<std::mutex> lock(m_decodeMutex);
    if (!RestartDecoding())
        return;
    ClearQueue();
    // The place in the file stays the same while its output time moves: 12 s is 12 s of output at
    // speed 1 but 6 s at speed 2.
    m_position = position;
    ResetAudioSource();
}

void AudioPlayer::SetVolume(float volume)
{
    if (m_source)
        m_source->SetGain(volume);
}

int AudioPlayer::GetSampleRate() const
{
    return m_decoder ? m_decoder->sample_rate : s_audioSampleRate.load();
}

void AudioPlayer::ResetAudioSource()
{
    // Destroys the old source before the new one is made; assignment alone would have both alive
    // for a moment.
    m_source.reset();
    m_source = std::make_unique<AudioSource>();
}

size_t AudioPlayer::GetQueuedBlockCount() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_blocks.size();
}

// A sink set on this player takes precedence over the scene's; null means that nobody collects the
// sound.
IAudioCaptureSink* AudioPlayer::CaptureSink() const
{
    if (m_captureSink)
        return m_captureSink;
    AudioScene* scene = m_core ? m_core->GetAudioScene() : nullptr;
    return scene ? scene->GetCaptureSink() : nullptr;
}

void AudioPlayer::Update(double dt)
{
    if (!m_open)
        return;
    // Runs while paused too, so finished buffers are still taken back.
    m_source->ReclaimProcessedBuffers();
    if (!m_playing)
        return;
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    IAudioCaptureSink* sink = CaptureSink();
    const int rate = m_decoder ? m_decoder->sample_rate : s_audioSampleRate.load();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // File time runs at the playback speed: a 0.02 s step at speed 2 advances the position by 0.04
    // s.
    m_position = m_position + dt * m_speed;
    std::vector<uint8_t> mono;
    while (!m_blocks.empty())
    {
        DecodedAudioBlock& block = m_blocks.front();
        // Blocks are queued in playing order, so the first one not yet due ends the loop.
        if (m_outputTimeBase * double(block.presentationStamp) > m_position / m_speed)
            break;
        // During a capture the sound goes to the sink alone and not to the speakers.
        if (!capturing)
            m_source->QueueData(block.data.data(), block.byteCount, rate,
                                m_outputChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        if (sink)
        {
            if (m_outputChannels == 2)
            {
                // A video carries mono sound: stereo blocks are mixed down before they are handed over.
                const auto* samples = reinterpret_cast<const int16_t*>(block.data.data());
                // A stereo frame is two 16-bit samples, 4 bytes; the mono result needs half as
                // much.
                const size_t frames = size_t(block.byteCount) / 4;
                mono.resize(frames * 2);
                auto* out = reinterpret_cast<int16_t*>(mono.data());
                // The sum is formed in 32 bits because two samples can exceed the 16-bit range:
                // 20000 + 30000 = 50000, halved to 25000.
                for (size_t i = 0; i < frames; ++i)
                    out[i] = int16_t((int32_t(samples[2 * i]) + int32_t(samples[2 * i + 1])) / 2);
                sink->PushAudioBuffer(mono.data(), mono.size());
            }
            else
                sink->PushAudioBuffer(block.data.data(), size_t(block.byteCount));
        }
        // Removed only now, because block refers to the front element.
        m_blocks.pop_front();
    }
}
