/*
 * Plays a video file as timed rasters and sound blocks. A background thread reads packets,
 * converts pictures to RGBA on a 4:3 canvas and sound to 16-bit samples, and fills two queues;
 * Update moves the clock on and takes out what is due. m_decodeMutex is held while the FFmpeg
 * contexts are opened, closed or decoded with, m_framesMutex guards the queues, and m_playMutex
 * keeps stopping and starting over apart. Where these locks nest, the order is decode, play,
 * frames. Play and Update do nothing until Open has succeeded. GetThumbnail works apart from this,
 * with contexts of its own.
 */
#include "Audio/MP4Decoder.h"

#include <AL/al.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Audio/AudioServices.h"
#include "Audio/AudioSource.h"
#include "Audio/FFmpegHandles.h"
#include "Capture/VideoLibraries.h"
#include "Interface/MenuStates/MenuStateMachine.h"
#include "Media/Narration/NarrationPlayer.h"
#include "Framework/QVAssert.h"
#include "Scene/Room/RoomManager.h"

namespace
{
// Only local files: a video's own references (playlists, concatenations) may not reach the network. Only the
// containers a slide video comes in (MP4 and its QuickTime family, animated GIF): a slide may come from another
// user's presentation or room, and FFmpeg would otherwise pick any of its demuxers by the bytes, however
// little used and however they read.
constexpr const char* k_mp4DecoderFormats = "mov,mp4,gif";

// On success the caller owns the input and must close it; on failure the result is null and
// `error` holds a negative code for MP4DecoderOpenErrorText.
AVFormatContext* MP4DecoderOpenInput(const char* path, int& error)
{
    AVFormatContext* input = nullptr;
    std::string unavailable;
    // The libraries must be loaded before the first FFmpeg call below. A failed load becomes
    // ENOSYS, so the caller has an error code in this case too.
    if (!VideoLibraries::Load(&unavailable))
    {
        std::fprintf(stderr, "Could not open %s: %s\n", path, unavailable.c_str());
        error = AVERROR(ENOSYS);
        return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", k_mp4DecoderFormats, 0);
    error = avformat_open_input(&input, path, nullptr, &options);
    // avformat_open_input leaves the entries it did not use in the dictionary, so it is freed
    // whether or not the open worked.
    av_dict_free(&options);
    return error < 0 ? nullptr : input;
}

// FFmpeg refuses a container or protocol off the lists as an invalid argument, which would tell a user nothing.
std::string MP4DecoderOpenErrorText(int error)
{
    return error == AVERROR(EINVAL) ? std::string("not a local MP4, MOV or GIF video") : AudioFF::ErrorText(error);
}
} // namespace

MP4Decoder::MP4Decoder(AudioServices* core) : m_core(core)
{
    m_thread = std::thread([this] { DecodingThread(); });
}

// Close waits for a running decode because it needs m_decodeMutex; after that the thread finds
// nothing open and leaves its loop at the next test of m_running. The join must come before the
// members go, since destroying a joinable std::thread ends the program.
MP4Decoder::~MP4Decoder()
{
    Close();
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    m_audioSource.reset();
}

// Puts a 4:3 canvas around the frame by growing its short side, rounded down to an even number,
// and centres the frame in it. 1920x1080 is wider than 4:3, so the canvas is 1920x1440 with a row
// offset of (1080 - 1440) / 2 = -180; 1080x1920 gives 2560x1920 with a column offset of -740.
MP4Decoder::Canvas MP4Decoder::ComputeCanvas(int frameWidth, int frameHeight)
{
    Canvas canvas;
    canvas.width = frameWidth;
    canvas.height = frameHeight;
    if (frameHeight > 0 && float(frameWidth) / float(frameHeight) >= 4.0f / 3.0f)
        canvas.height = int(float(frameWidth) * 0.75f) & ~1;
    else
        canvas.width = int(float(frameHeight) * (4.0f / 3.0f)) & ~1;
    canvas.rowOffset = (frameHeight - canvas.height) / 2;
    canvas.columnOffset = (frameWidth - canvas.width) / 2;
    return canvas;
}

// Allows about one and a half seconds of frames: 30000/1001 is 29 by integer division, so the
// limit is 29 + 14 = 43. A rate that is unknown (0/0) or below one frame a second gives 90.
int MP4Decoder::ComputeQueueLimit(int numerator, int denominator)
{
    const int fps = denominator != 0 ? numerator / denominator : 0;
    return fps < 1 ? 90 : fps + fps / 2;
}

size_t MP4Decoder::GetQueuedFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_framesMutex);
    return m_frames.size();
}

bool MP4Decoder::FailOpen(const std::string& message, bool prompt)
{
    std::printf("%s\n", message.c_str());
    if (prompt)
        if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
            menus->ShowPrompt(message, 5.0f);
    return false;
}

bool MP4Decoder::Open(const char* path)
{
    // Keeps the decoding thread away from the contexts until they are complete. Close locks the
    // same mutex, which a thread cannot lock twice, so the lock is given up around that call.
    std::unique_lock<std::mutex> lock(m_decodeMutex);
    if (m_open)
    {
        lock.unlock();
        Close();
        lock.lock();
    }
    m_playing = false;
    {
        std::lock_guard<std::mutex> frames(m_framesMutex);
        m_decodedDuration = 0;
    }
    int error = 0;
    m_input = MP4DecoderOpenInput(path, error);
    if (!m_input)
    {
        const std::string text = MP4DecoderOpenErrorText(error);
        std::printf("Could not open file %s: %s\n", path, text.c_str());
        if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
            menus->ShowPrompt("Could not open file: " + text, 5.0f);
        return false;
    }
    // Undoes a partial open. CloseLocked cannot do this, as it does nothing until m_open is set at
    // the very end. Each of these calls accepts a null pointer and leaves null behind, so the
    // lambda can run at any stage.
    auto closeAll = [this]
    {
        avcodec_free_context(&m_videoDecoder);
        avcodec_free_context(&m_audioDecoder);
        avformat_close_input(&m_input);
        av_frame_free(&m_workFrame);
        swr_free(&m_resampler);
    };
    if (avformat_find_stream_info(m_input, nullptr) < 0)
    {
        closeAll();
        return FailOpen("Could not find stream information", true);
    }
    av_dump_format(m_input, 0, path, 0);
    m_audioStreamIndex = -1;
    m_videoStreamIndex = -1;
    // The first stream of each kind is used. A file without sound still opens; one without a video
    // stream does not.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
    {
        const AVMediaType type = m_input->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && m_audioStreamIndex < 0)
            m_audioStreamIndex = int(i);
        if (type == AVMEDIA_TYPE_VIDEO && m_videoStreamIndex < 0)
            m_videoStreamIndex = int(i);
    }
    if (m_audioStreamIndex < 0)
        std::printf("Could not find audio stream\n");
    if (m_videoStreamIndex < 0)
    {
        closeAll();
        return FailOpen("Could not find video stream", true);
    }
    AVStream* video = m_input->streams[m_videoStreamIndex];
    m_videoCodec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!m_videoCodec)
    {
        closeAll();
        return FailOpen("Could not find video codec", true);
    }
    m_videoDecoder = avcodec_alloc_context3(m_videoCodec);
    if (!m_videoDecoder || avcodec_parameters_to_context(m_videoDecoder, video->codecpar) < 0 ||
        avcodec_open2(m_videoDecoder, m_videoCodec, nullptr) < 0)
    {
        closeAll();
        return FailOpen("Could not open video codec", true);
    }
    // The level holds for the whole process, not just for this decoder. It is set after
    // av_dump_format, whose text goes through the same log.
    av_log_set_level(AV_LOG_QUIET);
    const int width = m_videoDecoder->width;
    const int height = m_videoDecoder->height;
    if (width <= 0 || height <= 0)
    {
        closeAll();
        return FailOpen("Could not open video codec", true);
    }
    const Canvas canvas = ComputeCanvas(width, height);
    m_canvasWidth = canvas.width;
    m_canvasHeight = canvas.height;
    m_canvasAspect = 4.0f / 3.0f;
    m_rowOffset = canvas.rowOffset;
    m_columnOffset = canvas.columnOffset;
    m_workFrame = av_frame_alloc();
    m_queueLimit = ComputeQueueLimit(video->avg_frame_rate.num, video->avg_frame_rate.den);
    m_isGif = std::strcmp(m_input->iformat->name, "gif") == 0;

    if (m_audioStreamIndex >= 0)
    {
        AVStream* audio = m_input->streams[m_audioStreamIndex];
        // A codec without a decoder leaves the video silent, while a decoder that cannot be
        // allocated or opened fails the whole open.
        if (const AVCodec* codec = avcodec_find_decoder(audio->codecpar->codec_id))
        {
            m_audioDecoder = avcodec_alloc_context3(codec);
            if (!m_audioDecoder)
            {
                std::fprintf(stderr, "Error: Could not allocate codec context\n");
                closeAll();
                return FailOpen("Could not allocate codec context", true);
            }
            avcodec_parameters_to_context(m_audioDecoder, audio->codecpar);
            if (avcodec_open2(m_audioDecoder, codec, nullptr) < 0)
            {
                std::fprintf(stderr, "Error: Could not open codec\n");
                closeAll();
                return FailOpen("Could not open codec", true);
            }
            // Some streams give only a number of channels. The default layout for that number
            // tells the resampler which channel is which; a count of 0 is taken as mono.
            if (m_audioDecoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            {
                const int channels = std::max(m_audioDecoder->ch_layout.nb_channels, 1);
                av_channel_layout_uninit(&m_audioDecoder->ch_layout);
                av_channel_layout_default(&m_audioDecoder->ch_layout, channels);
            }
            // The sound is played as mono or stereo: more channels are mixed down to two.
            AVChannelLayout out{};
            av_channel_layout_default(&out, m_audioDecoder->ch_layout.nb_channels == 1 ? 1 : 2);
            m_audioChannels = out.nb_channels;
            // The rate is the same on both sides, so only the sample format and the channels
            // change: six channels of planar floats become interleaved 16-bit stereo.
            swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, m_audioDecoder->sample_rate,
                                &m_audioDecoder->ch_layout, m_audioDecoder->sample_fmt,
                                m_audioDecoder->sample_rate, 0, nullptr);
            if (!m_resampler || swr_init(m_resampler) < 0)
            {
                // With m_audioDecoder null again, DecodePackets drops the audio packets and the
                // video plays without sound.
                swr_free(&m_resampler);
                avcodec_free_context(&m_audioDecoder);
            }
            else
            {
                m_audioSource = std::make_shared<AudioSource>();
                m_audioSource->SetGain(1.0f);
            }
        }
    }
    m_endReached = false;
    m_allShown = false;
    m_open = true;
    m_clock = 0.0;
    return true;
}

// The caller must hold m_decodeMutex, or the thread could be using a context while it is freed. A
// second call finds m_open false and does nothing.
void MP4Decoder::CloseLocked()
{
    if (m_open)
    {
        avcodec_free_context(&m_videoDecoder);
        avcodec_free_context(&m_audioDecoder);
        avformat_close_input(&m_input);
        sws_freeContext(m_scaler);
        // sws_freeContext cannot reset the caller's pointer. Left as it was, it would hand a freed
        // context to the next sws_getCachedContext.
        m_scaler = nullptr;
        swr_free(&m_resampler);
        av_frame_free(&m_workFrame);
        m_open = false;
        m_playing = false;
    }
}

void MP4Decoder::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_decodeMutex);
        CloseLocked();
    }
    // The queues are emptied after the contexts are gone: with m_open false the thread adds
    // nothing more, so no frame of the old file can arrive after the clear.
    std::lock_guard<std::mutex> lock(m_framesMutex);
    m_frames.clear();
    m_audioBlocks.clear();
    m_frameCount = 0;
}

// The clock and the queues stay, so Play goes on from the same place. The mutex makes this wait
// for a start-over in DecodePackets that has already begun; without it, a movie could be rewound
// just after it was stopped.
void MP4Decoder::Stop()
{
    std::lock_guard<std::mutex> lock(m_playMutex);
    m_playing = false;
}

// Only raises the flag: Update moves the clock, and DecodePackets rewinds a movie that was stopped
// after its end.
bool MP4Decoder::Play()
{
    if (!m_open)
        return false;
    m_playing = true;
    return true;
}

void MP4Decoder::DecodingThread()
{
    while (m_running)
    {
        try
        {
            // While Open or Close holds the mutex, this turn is skipped. The lock ends with the
            // try block, before the sleep, which leaves them a gap to get in.
            std::unique_lock<std::mutex> lock(m_decodeMutex, std::try_to_lock);
            if (lock.owns_lock())
                DecodePackets();
        }
        catch (const std::exception& error)
        {
            // An exception that left the thread's function would end the program. Here a failed
            // allocation, for example, costs one turn and the next one tries again.
            std::fprintf(stderr, "Video decoding failed: %s\n", error.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The scaler only changes the pixel format, at the frame's own size, into a tightly packed buffer;
// the rows are then copied in reverse order. For 1920x1080 on a 1920x1440 canvas `top` is 180, so
// the picture's first row lands in raster row 180 + 1079 = 1259 and its last in row 180. The rows
// around it stay as ConstructEmpty made them.
Raster MP4Decoder::ConvertFrameToRaster(const AVFrame* frame, SwsContext* scaler, const Canvas& canvas) const
{
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(canvas.width, canvas.height, 1));
    const int width = frame->width;
    const int height = frame->height;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
    // The raster's first row is the picture's bottom row.
    const int top = -canvas.rowOffset;
    const int left = -canvas.columnOffset;
    for (int y = 0; y < height; ++y)
    {
        const int row = top + (height - 1 - y);
        // Rounding to even can make the canvas a row smaller than the frame: 642x481 gives a
        // height of 480, and y = 0 would land in row 480, one past the end.
        if (row < 0 || row >= canvas.height)
            continue;
        const int x0 = std::max(0, left);
        const int copied = std::min(width, canvas.width - x0);
        if (copied <= 0)
            continue;
        std::memcpy(raster.GetScanLinePtr(row, 0) + size_t(x0) * 4, rgba.data() + size_t(y) * size_t(width) * 4,
                    size_t(copied) * 4);
    }
    return raster;
}

// A packet can give no frame, one or several, so the decoder is read until it wants more input or
// is drained. `packetDuration` is used for frames that carry no duration of their own.
void MP4Decoder::ReceiveVideoFrames(int64_t packetDuration)
{
    for (;;)
    {
        const int ret = avcodec_receive_frame(m_videoDecoder, m_workFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        if (ret < 0)
        {
            std::fprintf(stderr, "Error: Failed to receive frame from decoder\n");
            return;
        }
        m_scaler = sws_getCachedContext(m_scaler, m_workFrame->width, m_workFrame->height,
                                        AVPixelFormat(m_workFrame->format), m_workFrame->width,
                                        m_workFrame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_scaler && m_workFrame->width == m_videoDecoder->width && m_workFrame->height == m_videoDecoder->height)
        {
            DecodedVideoFrame decoded;
            decoded.raster = ConvertFrameToRaster(m_workFrame, m_scaler,
                                                  Canvas{m_canvasWidth, m_canvasHeight, m_rowOffset, m_columnOffset});
            decoded.stamp = m_workFrame->best_effort_timestamp;
            decoded.duration = m_workFrame->pkt_duration > 0 ? m_workFrame->pkt_duration : packetDuration;
            // Taken only after the conversion, because Update gives up its turn when it finds this
            // lock held.
            std::lock_guard<std::mutex> lock(m_framesMutex);
            // The sum lets GetFrameAt recognise the last frame: three frames of 512 ticks make
            // 1536, and the third, stamped 1024, ends at 1536.
            m_decodedDuration += decoded.duration;
            m_frames.push_back(std::move(decoded));
            m_frameCount = m_frames.size();
        }
        av_frame_unref(m_workFrame);
    }
}

void MP4Decoder::QueueAudioFrame(AVFrame* frame)
{
    const int rate = m_audioDecoder->sample_rate;
    // Room per channel for the new samples and those the resampler still holds. With 1024 stereo
    // samples and no delay, the buffer is 1024 * 2 channels * 2 bytes = 4096 bytes.
    const int count = int(av_rescale_rnd(swr_get_delay(m_resampler, rate) + frame->nb_samples, rate, rate, AV_ROUND_UP));
    if (count <= 0)
        return;
    std::vector<uint8_t> samples(size_t(count) * size_t(m_audioChannels) * 2);
    uint8_t* out[1] = {samples.data()};
    const int converted =
        swr_convert(m_resampler, out, count, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0)
        return;
    DecodedAudioBlock block;
    block.byteCount = 2 * m_audioChannels * converted;
    // Fewer samples than `count` may have been written; the unused zeros at the end must not be
    // played.
    samples.resize(size_t(block.byteCount));
    block.data = std::move(samples);
    block.presentationStamp = frame->pts;
    block.bestEffortStamp = frame->best_effort_timestamp;
    std::lock_guard<std::mutex> lock(m_framesMutex);
    m_audioBlocks.push_back(std::move(block));
}

// Must run with m_decodeMutex held, as DecodingThread does. It fills the queues until the limit,
// the end or an error, and carries on from there at the next turn.
bool MP4Decoder::DecodePackets()
{
    if (!m_open)
        return false;
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_framesMutex);
            if (int(m_frames.size()) >= m_queueLimit)
                return true;
            // Before the first start one frame is enough: Update shows it as a still while the
            // clock is at 0.
            if (!m_playing && m_clock <= 0.0 && !m_frames.empty())
                return true;
        }
        if (av_read_frame(m_input, packet.get()) < 0)
        {
            bool queued = false;
            {
                std::lock_guard<std::mutex> lock(m_framesMutex);
                queued = !m_frames.empty();
            }
            // A failed read counts as the end and is met again at each later turn. The first time
            // the decoder is drained; after that the turns wait until the queue is empty and the
            // last frame has been shown.
            if (queued || !m_allShown || !m_endReached)
            {
                if (!m_endReached)
                {
                    // The decoder's held-back frames are part of the video.
                    if (avcodec_send_packet(m_videoDecoder, nullptr) >= 0)
                        ReceiveVideoFrames(0);
                }
                m_endReached = true;
                return false;
            }
            // A stopped movie keeps its clock where it stopped: it starts over only once it plays again.
            std::lock_guard<std::mutex> playing(m_playMutex);
            if (!m_playing)
                return true;
            m_allShown = false;
            av_seek_frame(m_input, m_videoStreamIndex, 0, AVSEEK_FLAG_BACKWARD);
            // A drained decoder takes no packets until it is flushed, and pictures from the end
            // must not serve as references for the start.
            avcodec_flush_buffers(m_videoDecoder);
            if (m_audioDecoder)
                avcodec_flush_buffers(m_audioDecoder);
            m_endReached = false;
            m_clock = 0.0;
            {
                std::lock_guard<std::mutex> lock(m_framesMutex);
                // The stamps begin again, so the sum must too. Sound blocks left from the end
                // carry late stamps and would hold up the new ones behind them, since Update takes
                // blocks from the front.
                m_decodedDuration = 0;
                m_audioBlocks.clear();
            }
            // A GIF loops. Another video stops with its clock at 0, and the next turn queues its
            // first frame again for the still.
            if (!m_isGif)
                m_playing = false;
            return false;
        }
        if (packet->stream_index == m_videoStreamIndex)
        {
            // av_packet_unref resets the packet's fields, so the duration is read first.
            const int64_t duration = packet->duration;
            const int sent = avcodec_send_packet(m_videoDecoder, packet.get());
            av_packet_unref(packet.get());
            if (sent < 0)
            {
                std::fprintf(stderr, "Error: Failed to send packet to decoder\n");
                return false;
            }
            ReceiveVideoFrames(duration);
        }
        else if (packet->stream_index == m_audioStreamIndex && m_audioDecoder)
        {
            const int64_t duration = packet->duration;
            const int sent = avcodec_send_packet(m_audioDecoder, packet.get());
            av_packet_unref(packet.get());
            if (sent < 0)
            {
                std::fprintf(stderr, "Error: Failed to send packet to decoder\n");
                return false;
            }
            const double base = av_q2d(m_input->streams[m_audioStreamIndex]->time_base);
            AudioFF::FramePtr frame = AudioFF::MakeFrame();
            for (;;)
            {
                const int ret = avcodec_receive_frame(m_audioDecoder, frame.get());
                if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                    break;
                if (ret < 0)
                {
                    std::fprintf(stderr, "Error: Failed to receive frame from decoder\n");
                    break;
                }
                const double end = double(frame->best_effort_timestamp + duration) * base;
                // Sound that ended before the clock is dropped. In a 1/48000 time base, stamp
                // 48000 with duration 1024 ends at about 1.02 s, which is too late for a clock at
                // 1.5 s.
                if (end >= m_clock)
                    QueueAudioFrame(frame.get());
                av_frame_unref(frame.get());
            }
        }
        else
            av_packet_unref(packet.get());
    }
}

// The caller must hold m_framesMutex. Frames that are due are all removed and the last one is
// returned, so a slow update skips pictures instead of falling behind. With stamps 0, 1 and 2 in a
// 1/30 base and a time of 0.05, frame 1 is returned and frame 2 stays.
bool MP4Decoder::GetFrameAt(double time, DecodedVideoFrame& found)
{
    const double base = av_q2d(m_input ? m_input->streams[m_videoStreamIndex]->time_base : AVRational{0, 1});
    bool any = false;
    while (!m_frames.empty())
    {
        DecodedVideoFrame& frame = m_frames.front();
        if (double(frame.stamp) * base > time)
            break;
        // Until the end has been read, the sum covers only what is decoded so far, and the newest
        // frame would pass for the last one.
        if (m_endReached && frame.stamp + frame.duration >= m_decodedDuration)
            m_allShown = true;
        found = std::move(frame);
        any = true;
        m_frames.pop_front();
    }
    m_frameCount = m_frames.size();
    return any;
}

void MP4Decoder::Update(double dt)
{
    if (!m_open)
        return;
    const NarrationPlayer* narration = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const int32_t state = narration ? narration->GetState() : int32_t(NarrationPlayer::Idle);
    // A narration that records or plays drives the video even without Play. With an idle narration
    // m_playing decides, and in its other states the clock stands.
    const bool advancing = (m_playing && state == NarrationPlayer::Idle) || state == NarrationPlayer::Recording ||
                           state == NarrationPlayer::Playing;
    // The clock waits while the queue is empty, so a slow decoder delays the video instead of
    // making it skip.
    if (advancing && m_frameCount > 0)
        m_clock = m_clock + dt;
    // The caller does not wait for the decoding thread. The clock has already moved, so the next
    // update that gets the lock catches up.
    std::unique_lock<std::mutex> lock(m_framesMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    RoomManager* room = m_core ? m_core->GetRoom() : nullptr;
    if (advancing)
    {
        DecodedVideoFrame frame;
        if (GetFrameAt(m_clock, frame) && room)
            room->DisplayRaster(frame.raster, true);
        const double base =
            m_audioStreamIndex >= 0 && m_input ? av_q2d(m_input->streams[m_audioStreamIndex]->time_base) : 0.0;
        while (!m_audioBlocks.empty() && double(m_audioBlocks.front().bestEffortStamp) * base <= m_clock)
        {
            const DecodedAudioBlock& block = m_audioBlocks.front();
            if (m_audioSource)
            {
                m_audioSource->QueueData(block.data.data(), block.byteCount, m_audioDecoder->sample_rate,
                                         m_audioChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
                m_audioSource->ReclaimProcessedBuffers();
            }
            m_audioBlocks.pop_front();
        }
    }
    else if (!m_frames.empty() && m_clock == 0.0 && room)
        room->DisplayRaster(m_frames.front().raster, true);
}

// Decodes until the first packet that yields a picture and returns it at the frame's own size: the
// canvas equals the frame, so no border is added. The result is an empty raster when anything
// fails before that. An open video is not disturbed, since none of its fields are used.
Raster MP4Decoder::GetThumbnail(const char* path)
{
    int error = 0;
    AudioFF::InputPtr input(MP4DecoderOpenInput(path, error));
    if (!input)
    {
        std::printf("Could not open file: %s\n", MP4DecoderOpenErrorText(error).c_str());
        return Raster();
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
    {
        std::printf("Could not find stream information\n");
        return Raster();
    }
    av_dump_format(input.get(), 0, path, 0);
    int index = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = int(i);
    if (index < 0)
    {
        std::printf("Could not find video stream\n");
        return Raster();
    }
    const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
    if (!codec)
    {
        std::printf("Could not find video codec\n");
        return Raster();
    }
    AudioFF::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[index]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
    {
        std::printf("Could not open video codec\n");
        return Raster();
    }
    av_log_set_level(AV_LOG_QUIET);
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    AudioFF::FramePtr frame = AudioFF::MakeFrame();
    Raster result;
    SwsContext* scaler = nullptr;
    auto receive = [&]
    {
        // Tells the read loop whether it can stop. If one packet gives several frames, the last
        // one stays in `result`.
        bool got = false;
        for (;;)
        {
            const int ret = avcodec_receive_frame(decoder.get(), frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                break;
            if (ret < 0)
            {
                std::fprintf(stderr, "Error: Failed to receive frame from decoder\n");
                break;
            }
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr);
            if (scaler)
            {
                result = ConvertFrameToRaster(frame.get(), scaler, Canvas{frame->width, frame->height, 0, 0});
                got = true;
            }
            av_frame_unref(frame.get());
        }
        return got;
    };
    bool done = false;
    while (!done && av_read_frame(input.get(), packet.get()) >= 0)
    {
        if (packet->stream_index == index)
        {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
            {
                std::fprintf(stderr, "Error: Failed to send packet to decoder\n");
                // Ends the loop and also rules out the drain below, so the raster comes back
                // empty.
                done = true;
            }
            else
                done = receive();
        }
        // Packets of other streams pass through here too; each one read must be released before
        // the next.
        av_packet_unref(packet.get());
    }
    // A decoder that holds its first frames back gives them when drained.
    if (!done && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        receive();
    // The one scaler context is shared by all calls of `receive`, so it is freed only after the
    // drain.
    sws_freeContext(scaler);
    return result;
}
