/*
 * Encodes pushed pictures and sound and muxes them into one file, from set-up in the constructor
 * to the trailer in Finish. PushFrame and PushAudioBuffer each convert their input, send it to
 * their own encoder and let WritePackets move whatever is ready into the shared muxer. Two flags
 * steer everything: m_failed, raised by Fail, and m_finished, raised by Finish or FreeAll; once
 * either is set, pushes are ignored and IsDone is true. Finish has to pad the sound, drain the
 * encoders, write the trailer and release the objects in that order.
 */
#include "Capture/KeyFrameCaptureReceiver.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <boost/filesystem.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Capture/CaptureScene.h"
#include "Capture/VideoLibraries.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
// The rows handed to the pixel converter lie a whole number of 64 bytes apart, and the last is followed by more
// bytes than one group of pixels that the converter loads at once spans.
constexpr size_t k_rowAlignment = 64;
constexpr size_t k_readPastRow = 256;

std::string KeyFrameCaptureReceiverError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}
} // namespace

// Never throws on a failed set-up: FreeAll then releases what was built and marks the receiver
// finished, so it is done from the start. The end time arrives in milliseconds and is kept in
// seconds, so 2500 becomes 2.5.
KeyFrameCaptureReceiver::KeyFrameCaptureReceiver(std::string path, glm::tvec2<int> size, int sampleRate,
                                                 int endTimeMs, const ICaptureScene* scene)
    : m_scene(scene), m_filePath(path + ".mp4"), m_size(size), m_sampleRate(sampleRate)
{
    m_openEnded = endTimeMs == k_openEnded;
    m_endTime = float(double(endTimeMs) * 0.001);
    if (!SetUp())
        FreeAll();
}

KeyFrameCaptureReceiver::~KeyFrameCaptureReceiver()
{
    // The result is dropped here, so a caller that needs to know whether the video is complete
    // calls Finish itself first.
    Finish();
}

// Logs the first reason alone, since later errors are usually consequences of it. It only raises
// the flag; closing and removing the file is left to FreeAll.
void KeyFrameCaptureReceiver::Fail(const std::string& reason)
{
    if (!m_failed)
        Print(2, "Video capture to %s failed: %s", m_filePath.c_str(), reason.c_str());
    m_failed = true;
}

bool KeyFrameCaptureReceiver::SetUp()
{
    namespace fs = boost::filesystem;
    // Errors from creating the folders are not examined: if the target folder is still absent,
    // avio_open fails further down and reports it.
    boost::system::error_code error;
    // The user's Videos folder, and the folder the video goes to.
    const fs::path videos = QV::FileSystem::GetAbsolutePath(fs::path(), QV::Location::UserVideos);
    if (!videos.empty() && !fs::is_directory(videos, error))
        fs::create_directories(videos, error);
    const fs::path parent = fs::path(m_filePath).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, error))
        fs::create_directories(parent, error);

    // YUV 4:2:0 stores one colour sample for each 2 x 2 block of pixels, hence the even width and
    // height.
    if (m_size.x <= 0 || m_size.y <= 0 || m_size.x % 2 || m_size.y % 2)
    {
        Fail("the frame size " + std::to_string(m_size.x) + " x " + std::to_string(m_size.y) +
             " is not a positive even size");
        return false;
    }
    if (m_sampleRate <= 0)
    {
        Fail("no sound sample rate");
        return false;
    }
    // Values outside 1 to 1000 become 30, which also keeps the rate usable as a divisor in
    // GetNextFrameTime and Finish.
    m_frameRate = ConfigManager::GetIntVariable("captureFrameRate");
    if (m_frameRate <= 0 || m_frameRate > 1000)
        m_frameRate = 30;
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    // The first test is a prefix match, so "Stereo 360" and "Stereo 180" both pass; "Mono 360" has
    // to match exactly.
    m_hevc = mode.compare(0, 6, "Stereo") == 0 || mode == "Mono 360";

    std::string unavailable;
    // Comes before the first library call of the set-up.
    if (!VideoLibraries::Load(&unavailable))
    {
        Fail(unavailable);
        return false;
    }
    // The encoders' own reports (the picture encoder's option string and closing statistics, the sound
    // encoder's notes) are not the user's business: errors alone reach standard error.
    av_log_set_level(AV_LOG_ERROR);
    // With no format named, the container is chosen from the file name's extension, the ".mp4"
    // added in the constructor.
    int result = avformat_alloc_output_context2(&m_formatContext, nullptr, nullptr, m_filePath.c_str());
    if (result < 0 || !m_formatContext)
    {
        TSASSERT_TEXT("outFormat != nullptr", false, "Could not find suitable output format");
        Fail("Could not find suitable output format");
        return false;
    }
    const AVCodec* videoCodec = avcodec_find_encoder(m_hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!videoCodec)
    {
        TSASSERT_TEXT("videoCodec != nullptr", false, "Video codec not found");
        Fail("Video codec not found");
        return false;
    }
    if (!audioCodec)
    {
        TSASSERT_TEXT("audioCodec != nullptr", false, "Audio codec not found");
        Fail("Audio codec not found");
        return false;
    }
    m_videoStream = avformat_new_stream(m_formatContext, nullptr);
    m_audioStream = avformat_new_stream(m_formatContext, nullptr);
    m_videoEncoder = avcodec_alloc_context3(videoCodec);
    m_audioEncoder = avcodec_alloc_context3(audioCodec);
    m_packet = av_packet_alloc();
    TSASSERT_TEXT("m_video_avstream != nullptr", m_videoStream != nullptr, "Could not alloc video stream");
    TSASSERT_TEXT("m_audio_avstream != nullptr", m_audioStream != nullptr, "Could not alloc audio stream");
    if (!m_videoStream || !m_audioStream || !m_videoEncoder || !m_audioEncoder || !m_packet)
    {
        Fail("Memory error");
        return false;
    }
    m_videoStream->id = 0;
    m_audioStream->id = 1;
    // Such a container keeps the codec headers once, in its own header, not in the packets. The
    // encoders read this flag when they are opened, so it has to be set before avcodec_open2.
    if (m_formatContext->oformat->flags & AVFMT_GLOBALHEADER)
    {
        m_videoEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // Picture: fixed quantiser 18, "fast" with "zerolatency", a key frame every 10 pictures.
    m_videoEncoder->bit_rate = int64_t(ConfigManager::GetFloatVariable("captureBitRateMbps") * 1000000.0f);
    m_videoEncoder->width = m_size.x;
    m_videoEncoder->height = m_size.y;
    // One tick is one picture, which lets PushFrame use a plain picture count as timestamp: at 30
    // pictures a second, picture 45 stands at 1.5 s.
    m_videoEncoder->time_base = AVRational{1, m_frameRate};
    m_videoEncoder->framerate = AVRational{m_frameRate, 1};
    m_videoEncoder->gop_size = 10;
    m_videoEncoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // The HEVC encoder refuses B-frames beside "zerolatency" (no look-ahead), so it gets none.
    m_videoEncoder->max_b_frames = m_hevc ? 0 : 1;
    // As many encoding threads as the encoder finds useful (the library's default is one).
    m_videoEncoder->thread_count = 0;
    av_opt_set(m_videoEncoder->priv_data, "preset", "fast", 0);
    av_opt_set(m_videoEncoder->priv_data, "tune", "zerolatency", 0);
    av_opt_set(m_videoEncoder->priv_data, "qp", "18", 0);
    if (m_hevc)
        av_opt_set(m_videoEncoder->priv_data, "x265-params", "log-level=error", 0);
    m_videoStream->time_base = m_videoEncoder->time_base;
    if ((result = avcodec_open2(m_videoEncoder, videoCodec, nullptr)) != 0)
    {
        Fail("Could not open video codec (" + KeyFrameCaptureReceiverError(result) + ")");
        return false;
    }

    // Sound: AAC LC, mono, at the rate it is pushed, at 128 kbit/s or half of what an AAC frame can carry at
    // that rate (6144 bits per channel and 1024 samples), whichever is less: the encoder clamps a rate above
    // that bound with a warning.
    m_audioEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // At 44100 Hz the bound is 44100 * 6 / 2 = 132300, so 128000 is used; at 22050 Hz it is 66150,
    // which is used instead.
    m_audioEncoder->bit_rate = std::min<int64_t>(128000, int64_t(m_sampleRate) * 6144 / 1024 / 2);
    m_audioEncoder->sample_rate = m_sampleRate;
    av_channel_layout_default(&m_audioEncoder->ch_layout, 1);
    m_audioEncoder->time_base = AVRational{1, m_sampleRate};
    m_audioEncoder->profile = FF_PROFILE_AAC_LOW;
    m_audioEncoder->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    m_audioStream->time_base = m_audioEncoder->time_base;
    if ((result = avcodec_open2(m_audioEncoder, audioCodec, nullptr)) != 0)
    {
        Fail("Could not open audio codec (" + KeyFrameCaptureReceiverError(result) + ")");
        return false;
    }
    // Copied only after both encoders are open, because opening fills in the codec headers that
    // the muxer needs for the file header.
    if (avcodec_parameters_from_context(m_videoStream->codecpar, m_videoEncoder) < 0 ||
        avcodec_parameters_from_context(m_audioStream->codecpar, m_audioEncoder) < 0)
    {
        Fail("Memory error");
        return false;
    }

    if ((result = avio_open(&m_formatContext->pb, m_filePath.c_str(), AVIO_FLAG_WRITE)) < 0)
    {
        Fail("Cannot open file (" + KeyFrameCaptureReceiverError(result) + ")");
        return false;
    }
    // Two flags, because closing and removing are separate matters: m_fileOpen drops when the file
    // is closed, while m_fileCreated stays. A failure before this point leaves m_fileCreated
    // false, so FreeAll does not delete an older file of the same name that this capture never
    // touched.
    m_fileOpen = true;
    m_fileCreated = true;
    m_formatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if ((result = avformat_write_header(m_formatContext, nullptr)) < 0)
    {
        Fail("Cannot write the file header (" + KeyFrameCaptureReceiverError(result) + ")");
        return false;
    }

    m_videoFrame = av_frame_alloc();
    m_audioFrame = av_frame_alloc();
    if (!m_videoFrame || !m_audioFrame)
    {
        Fail("Could not allocate audio frame");
        return false;
    }
    // av_frame_get_buffer sizes its allocation from these fields, so they are filled in first.
    m_videoFrame->format = AV_PIX_FMT_YUV420P;
    m_videoFrame->width = m_size.x;
    m_videoFrame->height = m_size.y;
    m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
    m_audioFrame->sample_rate = m_sampleRate;
    // The encoder's frame size is known only once it is open. PushAudioBuffer cuts the sound into
    // blocks of this many samples.
    m_audioFrame->nb_samples = m_audioEncoder->frame_size > 0 ? m_audioEncoder->frame_size : 1024;
    av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioEncoder->ch_layout);
    if (av_frame_get_buffer(m_videoFrame, 0) < 0 || av_frame_get_buffer(m_audioFrame, 0) < 0)
    {
        Fail("Could not allocate audio frame");
        return false;
    }

    // Rate and layout are the same on both sides, so only the sample format changes, from 16-bit
    // integers to planar floats, and the sample count is kept.
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_FLTP, m_audioEncoder->sample_rate, &mono,
                            AV_SAMPLE_FMT_S16, m_sampleRate, 0, nullptr) < 0 ||
        swr_init(m_resampler) < 0)
    {
        Fail("Audio format conversion failed");
        return false;
    }
    return true;
}

// Output is buffered, so a write can fail after the muxer call that caused it has returned
// success. The I/O context remembers such an error, and looking at it after each packet ends the
// capture early on a full disk, for instance.
bool KeyFrameCaptureReceiver::CheckOutput(const char* what)
{
    if (m_formatContext && m_formatContext->pb && m_formatContext->pb->error < 0)
    {
        Fail(std::string(what) + " (" + KeyFrameCaptureReceiverError(m_formatContext->pb->error) + ")");
        return false;
    }
    return true;
}

// One frame sent may yield no packet or several, so this loops until the encoder has nothing
// ready. Returns false only after Fail has been called.
bool KeyFrameCaptureReceiver::WritePackets(AVCodecContext* encoder, AVStream* stream, bool audio)
{
    const char* what = audio ? "Error writing audio frame" : "Error writing video frame";
    for (;;)
    {
        int result = avcodec_receive_packet(encoder, m_packet);
        // EAGAIN means the encoder wants more input, end of file that it is fully drained after
        // the null frame from Finish; both are normal ends of the loop.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
        {
            Fail(std::string(audio ? "Failed to encode audio" : "Failed to encode video") + " (" +
                 KeyFrameCaptureReceiverError(result) + ")");
            return false;
        }
        // Every picture lasts one frame; without a duration the muxer cuts the last one from the video.
        if (!audio && m_packet->duration <= 0)
            m_packet->duration = 1;
        // The muxer may replace the stream's time base when it writes the header, so encoder ticks
        // cannot be written as they are. If the stream counts in 1/15360 s, picture 3 at 30
        // pictures a second becomes 3 * 512 = 1536.
        av_packet_rescale_ts(m_packet, encoder->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        if (audio)
        {
            // A packet repeating the previous decoding time would break the stream's order.
            if (m_hasAudioTimestamp && m_packet->dts == m_lastAudioTimestamp)
            {
                av_packet_unref(m_packet);
                continue;
            }
            // A separate flag is needed because the initial 0 is itself a possible decoding time;
            // without it a first packet at 0 would be taken for a repeat.
            m_hasAudioTimestamp = true;
            m_lastAudioTimestamp = m_packet->dts;
        }
        // The muxer holds packets back until it can order both streams by decoding time, so
        // pictures and sound need not be pushed in strict alternation.
        result = av_interleaved_write_frame(m_formatContext, m_packet);
        av_packet_unref(m_packet);
        if (result < 0)
        {
            Fail(std::string(what) + " (" + KeyFrameCaptureReceiverError(result) + ")");
            return false;
        }
        if (!CheckOutput(what))
            return false;
    }
}

// Each frame that gets past the first check ends up as written, as skipped or as a failure of the
// capture. Both counts advance the capture clock, but only written frames receive a timestamp.
void KeyFrameCaptureReceiver::PushFrame(Raster frame)
{
    if (m_failed || m_finished)
        return;
    if (!frame.Valid())
    {
        ++m_framesSkipped;
        return;
    }
    const glm::ivec3 extent = frame.GetSize();
    AVPixelFormat source = AV_PIX_FMT_NONE;
    if (frame.GetDataType() == Raster::RGB8)
        source = AV_PIX_FMT_RGB24;
    else if (frame.GetDataType() == Raster::RGBA8)
        source = AV_PIX_FMT_RGBA;
    if (source == AV_PIX_FMT_NONE || extent.x <= 0 || extent.y <= 0)
    {
        Print(2, "Video capture: a frame of type %d is not a picture; counted as skipped", int(frame.GetDataType()));
        ++m_framesSkipped;
        return;
    }
    // Reuses the converter while the input's size and format stay the same and rebuilds it when
    // they change, so frames may differ in size within one video.
    m_scaler = sws_getCachedContext(m_scaler, extent.x, extent.y, source, m_size.x, m_size.y, AV_PIX_FMT_YUV420P,
                                    SWS_BICUBLIN, nullptr, nullptr, nullptr);
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (!m_scaler || av_frame_make_writable(m_videoFrame) < 0)
    {
        Fail("Could not convert the frame");
        return;
    }
    // The converter loads whole groups of pixels and so reads past the end of each row it is given. The raster's
    // last row may end where readable memory does (a large raster is a mapping of its own), so the rows go to it
    // from a copy with room after the last one, turned top down on the way (raster rows run bottom up).
    const size_t rowBytes = size_t(frame.GetScanLineSize());
    // Rounds up to a multiple of 64: an RGB row of 1918 pixels has 5754 bytes and gets a stride of
    // 5760, while 1920 pixels give exactly 5760 and stay so.
    const size_t stride = (rowBytes + k_rowAlignment - 1) / k_rowAlignment * k_rowAlignment;
    m_sourceRows.resize(stride * size_t(extent.y) + k_readPastRow);
    for (int y = 0; y < extent.y; ++y)
        std::memcpy(m_sourceRows.data() + stride * size_t(y), frame.GetScanLinePtr(extent.y - 1 - y, 0), rowBytes);
    const uint8_t* rows[1] = {m_sourceRows.data()};
    const int strides[1] = {int(stride)};
    sws_scale(m_scaler, rows, strides, 0, extent.y, m_videoFrame->data, m_videoFrame->linesize);
    // Counts written pictures only, so the video has no gaps. After 10 written and 2 skipped
    // frames the next picture gets timestamp 10, though the capture clock stands at 12 frames.
    m_videoFrame->pts = m_framesWritten;
    const int result = avcodec_send_frame(m_videoEncoder, m_videoFrame);
    if (result < 0)
    {
        Fail("Failed to encode video (" + KeyFrameCaptureReceiverError(result) + ")");
        return;
    }
    // Counted as soon as the encoder accepts the picture; its packet may come out during a later
    // call or in Finish.
    ++m_framesWritten;
    WritePackets(m_videoEncoder, m_videoStream, false);
}

// Collects blocks of any length and encodes them in whole encoder frames. With 1024 samples, or
// 2048 bytes, to a frame, a first block of 3000 bytes yields one frame and leaves 952 bytes; a
// second one makes 3952, which yields another and leaves 1904. Finish also sends its silence
// through here.
void KeyFrameCaptureReceiver::PushAudioBuffer(const uint8_t* data, int byteCount)
{
    if (m_failed || m_finished || !data || byteCount <= 0)
        return;
    m_pendingAudio.insert(m_pendingAudio.end(), data, data + byteCount);
    const int samples = m_audioFrame->nb_samples;
    const size_t frameBytes = size_t(samples) * 2;
    // Consumed bytes are only counted in the loop and erased once after it, which avoids moving
    // the remainder for every frame. The early returns skip the erase, but each follows a Fail, so
    // those bytes are not read again.
    size_t used = 0;
    while (m_pendingAudio.size() - used >= frameBytes)
    {
        if (av_frame_make_writable(m_audioFrame) < 0)
        {
            Fail("Audio format conversion failed");
            return;
        }
        const uint8_t* in[1] = {m_pendingAudio.data() + used};
        const int converted = swr_convert(m_resampler, m_audioFrame->data, samples, in, samples);
        used += frameBytes;
        if (converted < 0)
        {
            TSASSERT_TEXT("convertResult >= 0", false, "Audio format conversion failed");
            Fail("Audio format conversion failed");
            return;
        }
        if (converted == 0)
            continue;
        // Timestamps count samples, matching the encoder's time base of one over the sample rate.
        m_audioFrame->nb_samples = converted;
        m_audioFrame->pts = m_totalAudioSamples;
        m_totalAudioSamples += converted;
        const int result = avcodec_send_frame(m_audioEncoder, m_audioFrame);
        // Back to the full block size, which the next round relies on when it makes the frame
        // writable and converts into it.
        m_audioFrame->nb_samples = samples;
        if (result < 0)
        {
            // A refused block does not end the capture. Its samples are already in
            // m_totalAudioSamples, so the sound after it keeps its place in time.
            Print(2, "Failed to encode audio (%s)", KeyFrameCaptureReceiverError(result).c_str());
            continue;
        }
        if (!WritePackets(m_audioEncoder, m_audioStream, true))
            return;
    }
    m_pendingAudio.erase(m_pendingAudio.begin(), m_pendingAudio.begin() + std::ptrdiff_t(used));
}

bool KeyFrameCaptureReceiver::IsFrameNeeded()
{
    if (m_failed || m_finished)
        return false;
    // While the scene is not ready no frame is requested, so the frame counts, and the clock with
    // them, stand still.
    return !m_scene || m_scene->IsReadyForVideoFrame();
}

bool KeyFrameCaptureReceiver::IsDone()
{
    if (m_failed || m_finished)
        return true;
    if (m_openEnded)
        return false;
    // The comparison is strict, so the frame lying exactly on the end time is still taken: for 2 s
    // at 30 frames a second, 60 frames are not enough and the 61st ends the capture. An end time
    // of 0 therefore ends it after one frame.
    return float(m_framesWritten + m_framesSkipped) > float(m_frameRate) * m_endTime;
}

float KeyFrameCaptureReceiver::GetNextFrameTime()
{
    // The next frame's time is the number already counted over the rate: 0 at first, 1.5 s after
    // 45 frames at 30 a second.
    return float(m_framesWritten + m_framesSkipped) / float(m_frameRate);
}

void KeyFrameCaptureReceiver::SetEndTime(int seconds)
{
    // Whole seconds here, unlike the constructor's milliseconds. For k_openEnded the huge
    // m_endTime does no harm, because IsDone looks at m_openEnded first.
    m_openEnded = seconds == k_openEnded;
    m_endTime = float(seconds);
}

bool KeyFrameCaptureReceiver::Finish()
{
    // Also the way out after a failed set-up, where FreeAll has already set m_finished: the answer
    // is then false.
    if (m_finished)
        return !m_failed;
    // Sound that does not fill an encoder frame is dropped; the encoders' delayed pictures and sound are not.
    // A movie with less sound than pictures (none at all without a sound device) gets silence up to the
    // pictures' length: the sound track lasts as long as the pictures, and an encoder that saw no frame at
    // all would close on statistics of nothing.
    if (!m_failed && m_videoEncoder && m_audioEncoder && m_audioFrame && m_frameRate > 0)
    {
        // Widened to 64 bits before multiplying, as 60000 pictures at 44100 Hz already exceed an
        // int. For 90 pictures at 30 a second the result is 132300 samples.
        const int64_t wanted = int64_t(m_framesWritten) * m_sampleRate / m_frameRate;
        // Waiting samples count as present, because the silence pushed behind them completes their
        // encoder frame.
        int64_t missing = wanted - m_totalAudioSamples - int64_t(m_pendingAudio.size() / 2);
        const int64_t frame = m_audioFrame->nb_samples > 0 ? m_audioFrame->nb_samples : 1024;
        // In whole encoder frames, a few at a time.
        const std::vector<uint8_t> silence(size_t(frame) * 2 * 16, 0);
        while (missing > 0 && !m_failed)
        {
            // Rounds up to whole frames, at most 16 a round, the size of the silence buffer. With
            // 92300 samples missing and 1024 to a frame, 91 frames are needed: five rounds of 16,
            // then one of 11, which takes the remainder below zero and ends the loop.
            const int64_t frames = std::min<int64_t>(16, (missing + frame - 1) / frame);
            PushAudioBuffer(silence.data(), int(frames * frame * 2));
            missing -= frames * frame;
        }
    }
    // Has to follow the padding, since PushAudioBuffer ignores everything once this is set.
    m_finished = true;
    if (!m_failed && m_videoEncoder && m_audioEncoder)
    {
        // A null frame tells the encoder that no more input comes, so it releases the pictures it
        // was holding back. This precedes the trailer because the index written there covers the
        // packets already in the file.
        if (avcodec_send_frame(m_videoEncoder, nullptr) >= 0)
            WritePackets(m_videoEncoder, m_videoStream, false);
        // Checked again because draining the pictures may have failed just above.
        if (!m_failed && avcodec_send_frame(m_audioEncoder, nullptr) >= 0)
            WritePackets(m_audioEncoder, m_audioStream, true);
    }
    if (!m_failed && m_formatContext)
    {
        const int result = av_write_trailer(m_formatContext);
        if (result < 0)
            Fail("Cannot finish the file (" + KeyFrameCaptureReceiverError(result) + ")");
        else
            CheckOutput("Cannot finish the file");
        // A file without pictures counts as a failure; marking it before FreeAll is what gets it
        // removed.
        if (m_framesWritten == 0)
            Fail("no frame was captured");
    }
    FreeAll();
    return !m_failed;
}

// Serves both a half-built receiver and a finished one, as the release calls accept null pointers.
// Closing comes first because it can still uncover a write error, which decides whether the file
// is kept.
void KeyFrameCaptureReceiver::FreeAll()
{
    if (m_formatContext && m_fileOpen)
    {
        if (m_formatContext->pb)
        {
            // Forces the buffered bytes out while the context still exists, so that its error can
            // be read; avio_closep frees it.
            avio_flush(m_formatContext->pb);
            if (m_formatContext->pb->error < 0)
                Fail("Cannot finish the file (" + KeyFrameCaptureReceiverError(m_formatContext->pb->error) + ")");
        }
        if (avio_closep(&m_formatContext->pb) < 0)
            Fail("Cannot close the file");
        m_fileOpen = false;
    }
    // Done after closing, because some systems, Windows among them, refuse to delete a file that
    // is open.
    if (m_failed && m_fileCreated)
    {
        boost::system::error_code error;
        boost::filesystem::remove(m_filePath, error);
    }
    avcodec_free_context(&m_videoEncoder);
    avcodec_free_context(&m_audioEncoder);
    av_frame_free(&m_videoFrame);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    // Frees the streams along with the context, so the two stream pointers are only cleared. The
    // call takes the pointer by value and does not reset it.
    avformat_free_context(m_formatContext);
    m_formatContext = nullptr;
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    swr_free(&m_resampler);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    m_pendingAudio.clear();
    m_pendingAudio.shrink_to_fit();
    m_sourceRows.clear();
    m_sourceRows.shrink_to_fit();
    // Keeps later pushes and a later Finish away from the objects just released, including when
    // the constructor got here without Finish.
    m_finished = true;
}
