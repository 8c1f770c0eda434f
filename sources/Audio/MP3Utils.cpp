/*
 * Cuts, delays, mixes, converts and measures sound files with FFmpeg. A file operation opens its
 * input and output, describes its effect as filter text, and has CreateFilterGraph build a chain
 * from one source per input to one sink. Decoded frames are then pushed through that chain, and
 * what leaves the sink is encoded and written until a null frame flushes it. Trimming and memory
 * conversion both go through FilterAudio, while mixing and measuring drive their own graphs. An
 * MP3UtilsSession owns the opened objects, so an operation can return at any point.
 */
#include "Audio/MP3Utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C"
{
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "Audio/FFmpegHandles.h"
#include "Capture/VideoLibraries.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Framework/QVAssert.h"

namespace
{
constexpr int64_t k_mp3UtilsBitRate = 768000;
constexpr int k_mp3UtilsSampleRate = 48000;
// Samples per block for encoders that report a frame size of 0, meaning they take blocks of any
// length, as PCM encoders do.
constexpr int k_mp3UtilsFallbackFrameSize = 1354;

std::string MP3UtilsFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2,047 characters is cut off, so long descriptions are put together from several
// calls, as FilterGraphText does for its inputs.
std::string MP3UtilsFormat(const char* format, ...)
{
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

// The bit mask exists only for layouts in native order; for the others that union member does not
// hold a mask, so they give 0.
uint64_t MP3UtilsLayoutMask(const AVChannelLayout& layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

std::string MP3UtilsUserMusicPath(const char* name)
{
    return QV::FileSystem::GetNativePathString(QV::FileSystem::GetAbsolutePath(name, QV::Location::UserMusic));
}

// Closes what a file operation opened, whichever way it leaves.
struct MP3UtilsSession
{
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    // The second pair is for mixing; it stays null in operations with one input, and closing it
    // then does nothing.
    AVFormatContext* input2 = nullptr;
    AVCodecContext* decoder2 = nullptr;
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFilterGraph* graph = nullptr;

    // The close functions set the pointers to null, so an operation may close its files early, as
    // FilterAudio does, without a second free here. Closing the output still drains the encoder
    // and writes the trailer, which is how CombineAudioFiles finishes its file.
    ~MP3UtilsSession()
    {
        MP3Utils::CloseInputFile(&input, &decoder);
        MP3Utils::CloseInputFile(&input2, &decoder2);
        if (output)
            MP3Utils::CloseOutputFile(&output, &encoder);
        avcodec_free_context(&encoder);
        avfilter_graph_free(&graph);
    }
};

// Reads every packet of the input's audio stream, decodes it (the decoder drained at the end) and hands each
// frame, stamped in the decoder's time base, to `onFrame`. Packets of other streams are skipped. `onFrame`
// answers false to stop.
void MP3UtilsDecodeAll(AVFormatContext* input, AVCodecContext* decoder, const std::function<bool(AVFrame*)>& onFrame)
{
    const int audioIndex = MP3Utils::GetAudioStreamIndex(input);
    if (audioIndex < 0)
        return;
    // Decoded stamps arrive in the stream's time base and are moved to the decoder's. With a
    // stream base of 1/1000, a start of 500 and a decoder at 1/48000, a stamp of 1,500 becomes
    // 1,000 milliseconds from the start, which is 48,000.
    const AVRational streamBase = input->streams[audioIndex]->time_base;
    const int64_t streamStart = input->streams[audioIndex]->start_time;
    const int64_t startTime = streamStart == AV_NOPTS_VALUE ? 0 : streamStart;
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    AudioFF::FramePtr frame = AudioFF::MakeFrame();
    bool reading = true;
    bool stopped = false;
    // Takes out every frame the decoder has ready. One packet may give several frames or none, and
    // emptying the decoder after each packet leaves it room for the next.
    auto receiveAll = [&]
    {
        for (;;)
        {
            const int ret = avcodec_receive_frame(decoder, frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            if (ret < 0)
            {
                TS_PRINT_LOCATED(2, "Error: Failed to receive frame from decoder");
                return;
            }
            // From the stream's start: an MP3 file's encoder delay (which the decoder drops) makes its first
            // sample start later than 0, and cuts are measured from what is heard first.
            if (frame->pts != AV_NOPTS_VALUE)
                frame->pts = av_rescale_q(frame->pts - startTime, streamBase, decoder->time_base);
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                frame->best_effort_timestamp =
                    av_rescale_q(frame->best_effort_timestamp - startTime, streamBase, decoder->time_base);
            // The filter source was declared with the decoder's layout, so a frame that names none
            // is given that layout before it is handed on.
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_copy(&frame->ch_layout, &decoder->ch_layout);
            const bool more = onFrame(frame.get());
            av_frame_unref(frame.get());
            if (!more)
            {
                stopped = true;
                return;
            }
        }
    };
    while (reading && !stopped && av_read_frame(input, packet.get()) >= 0)
    {
        if (packet->stream_index == audioIndex)
        {
            // A refused packet ends the reading, but the drain below still runs and delivers the
            // frames the decoder already holds.
            if (avcodec_send_packet(decoder, packet.get()) < 0)
            {
                TS_PRINT_LOCATED(2, "Error: Failed to send packet to decoder");
                reading = false;
            }
            else
                receiveAll();
        }
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, and it releases the frames it held
    // back. This is skipped when onFrame asked to stop.
    if (!stopped && avcodec_send_packet(decoder, nullptr) >= 0)
        receiveAll();
}

// Moves every finished packet from the encoder to the file. The encoder answers EAGAIN when it
// wants more input and end-of-file once it is drained; both mean success here.
bool MP3UtilsWritePackets(AVFormatContext* output, AVCodecContext* encoder, int streamIndex)
{
    AudioFF::PacketPtr packet = AudioFF::MakePacket();
    for (;;)
    {
        int ret = avcodec_receive_packet(encoder, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        TSASSERT(ret == 0, "Error receiving audio packet");
        if (ret < 0)
            return false;
        packet->stream_index = streamIndex;
        // The muxer may choose another stream time base when it writes the header, so the stamps
        // are converted here. A packet at 4,608 in 1/48000 becomes 96 in a stream that counts
        // milliseconds.
        av_packet_rescale_ts(packet.get(), encoder->time_base, output->streams[streamIndex]->time_base);
        // The call takes over the packet's data and leaves the packet blank, so the same one
        // serves the next round.
        ret = av_interleaved_write_frame(output, packet.get());
        TSASSERT(ret == 0, "Error writing audio frame");
        if (ret < 0)
            return false;
    }
}

void MP3UtilsLogGraph(AVFilterGraph* graph)
{
    if (char* dump = avfilter_graph_dump(graph, nullptr))
    {
        Print(0, "%s", dump);
        av_free(dump);
    }
}
// The entry points that open a file: without the libraries nothing is opened, and the reason is named.
bool MP3UtilsVideoLibrariesLoaded(const char* path)
{
    std::string unavailable;
    if (VideoLibraries::Load(&unavailable))
        return true;
    TS_PRINT_LOCATED(2, "Could not open file %s: %s\n", path, unavailable.c_str());
    return false;
}

} // namespace

// [SECTION] Inputs and outputs

bool MP3Utils::OpenInputFile(const char* path, AVFormatContext** input, AVCodecContext** decoder)
{
    *input = nullptr;
    *decoder = nullptr;
    // Kept in locals until everything has succeeded: each failure below frees what was opened so
    // far and leaves the caller's pointers null.
    AVFormatContext* opened = nullptr;
    if (!MP3UtilsVideoLibrariesLoaded(path))
        return false;
    int ret = avformat_open_input(&opened, path, nullptr, nullptr);
    if (ret < 0)
    {
        TS_PRINT_LOCATED(2, "Could not open file %s: %s\n", path, AudioFF::ErrorText(ret).c_str());
        return false;
    }
    if (avformat_find_stream_info(opened, nullptr) < 0)
    {
        TS_PRINT_LOCATED(2, "Could not find stream information");
        avformat_close_input(&opened);
        return false;
    }
    const int index = GetAudioStreamIndex(opened);
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(opened->streams[index]->codecpar->codec_id) : nullptr;
    if (!codec)
    {
        TS_PRINT_LOCATED(2, "Could not find audio stream");
        avformat_close_input(&opened);
        return false;
    }
    AVStream* stream = opened->streams[index];
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
    {
        TS_PRINT_LOCATED(2, "Could not allocate codec context");
        avformat_close_input(&opened);
        return false;
    }
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0)
    {
        TS_PRINT_LOCATED(2, "Can't copy codecpar values to input codec context");
        avcodec_free_context(&context);
        avformat_close_input(&opened);
        return false;
    }
    // The decoder needs the unit of the packet stamps to stamp its frames and to account for
    // skipped samples.
    context->pkt_timebase = stream->time_base;
    // OpenOutputFileLikeInputFile copies the encoder's bit rate from this context, so the value
    // set here matters beyond decoding.
    context->bit_rate = k_mp3UtilsBitRate;
    if (avcodec_open2(context, codec, nullptr) < 0)
    {
        TS_PRINT_LOCATED(2, "Error: Could not open codec");
        avcodec_free_context(&context);
        avformat_close_input(&opened);
        return false;
    }
    // Some files give a channel count but no layout. FilterGraphText writes the layout as a mask,
    // which would be 0 for them, so a layout is chosen from the count: 0 or 1 channels become
    // mono, 2 stereo, and more get FFmpeg's default for that number.
    if (context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || context->ch_layout.nb_channels == 0)
    {
        const int channels = std::max(context->ch_layout.nb_channels, 1);
        av_channel_layout_uninit(&context->ch_layout);
        if (channels == 2)
            context->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        else if (channels == 1)
            context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        else
            av_channel_layout_default(&context->ch_layout, channels);
        av_channel_layout_copy(&stream->codecpar->ch_layout, &context->ch_layout);
    }
    // Decoded stamps are kept in samples: the blocks and the filter sources count time in 1 / sample rate.
    if (context->time_base.num <= 0 || context->time_base.den <= 0)
        context->time_base = AVRational{1, std::max(context->sample_rate, 1)};
    av_dump_format(opened, 0, path, 0);
    *input = opened;
    *decoder = context;
    // From here the caller owns both objects and gives them back through CloseInputFile.
    return true;
}

// Both arguments must point to a pointer, which may itself be null. Each is null afterwards, so
// closing twice is harmless.
void MP3Utils::CloseInputFile(AVFormatContext** input, AVCodecContext** decoder)
{
    if (*input)
        avformat_close_input(input);
    if (*decoder)
        avcodec_free_context(decoder);
}

// The first audio stream wins, and other kinds are passed over: in a file with a picture at 0 and
// sound at 1 the answer is 1. Without an input or an audio stream it is -1.
int MP3Utils::GetAudioStreamIndex(AVFormatContext* input)
{
    if (!input)
        return -1;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}

// Opens a 48,000 Hz mono file. The container follows from the path's extension and the encoder is
// that container's default for audio, so the file name alone decides the codec.
bool MP3Utils::OpenOutputFile(const char* path, AVFormatContext** output, AVCodecContext** encoder)
{
    *output = nullptr;
    *encoder = nullptr;
    AVFormatContext* out = nullptr;
    if (!MP3UtilsVideoLibrariesLoaded(path))
        return false;
    avformat_alloc_output_context2(&out, nullptr, nullptr, path);
    if (!out)
    {
        TS_PRINT_LOCATED(2, "Could not create output context");
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(out->oformat->audio_codec);
    if (!codec)
    {
        TS_PRINT_LOCATED(2, "No audio encoder writes %s", path);
        avformat_free_context(out);
        return false;
    }
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* context = nullptr;
    // Signed 16-bit samples where the encoder takes them, else its own first sample format (the Vorbis
    // encoder takes only planar floats); the standard bit rate, or the encoder's own where it refuses that.
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_S16;
    if (codec->sample_fmts)
    {
        sampleFormat = codec->sample_fmts[0];
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_S16)
                sampleFormat = AV_SAMPLE_FMT_S16;
    }
    int result = -1;
    // A context whose opening failed is not used again: each try starts with a new one, first at
    // the standard bit rate and then at 0, which leaves the choice to the encoder.
    for (const int64_t bitRate : {k_mp3UtilsBitRate, int64_t(0)})
    {
        avcodec_free_context(&context);
        context = stream ? avcodec_alloc_context3(codec) : nullptr;
        if (!context)
            break;
        context->sample_fmt = sampleFormat;
        context->bit_rate = bitRate;
        context->sample_rate = k_mp3UtilsSampleRate;
        context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        context->time_base = AVRational{1, k_mp3UtilsSampleRate};
        // Some containers keep the codec's setup data in their header instead of in the packets.
        // The encoder must know this before it is opened.
        if (out->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        result = avcodec_open2(context, codec, nullptr);
        if (result == 0)
            break;
    }
    if (!stream || !context)
    {
        avcodec_free_context(&context);
        avformat_free_context(out);
        return false;
    }
    stream->id = int(out->nb_streams) - 1;
    if (result != 0)
    {
        TS_PRINT_LOCATED(2, "The %s encoder cannot write %s at %d Hz mono (%s)", codec->name, path,
                         k_mp3UtilsSampleRate, AudioFF::ErrorText(result).c_str());
        avcodec_free_context(&context);
        avformat_free_context(out);
        return false;
    }
    if (result == 0)
    {
        result = avcodec_parameters_from_context(stream->codecpar, context);
        TSASSERT(result == 0, "Could not copy codec parameters");
    }
    if (result == 0)
    {
        // FilterAudio and CombineAudioFiles cut the sink's output into blocks of this size, so 0
        // is replaced by a usable length.
        if (context->frame_size == 0)
            context->frame_size = k_mp3UtilsFallbackFrameSize;
        stream->time_base = context->time_base;
        av_dump_format(out, 0, "", 1);
        // Some formats do their own input and output and must not be given a file here;
        // CloseOutputFile makes the same test before closing it.
        if (!(out->oformat->flags & AVFMT_NOFILE))
        {
            result = avio_open(&out->pb, path, AVIO_FLAG_WRITE);
            TSASSERT(result == 0, "Cannot open file");
        }
    }
    if (result == 0)
    {
        out->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        result = avformat_write_header(out, nullptr);
        TSASSERT(result >= 0, "Error occurred while writing file header");
    }
    // Writing the header may succeed with a value above 0, so only negative results count as
    // failure. The steps above run only while the result is 0, so the first error falls through to
    // here.
    if (result < 0)
    {
        avcodec_free_context(&context);
        avio_closep(&out->pb);
        avformat_free_context(out);
        return false;
    }
    *output = out;
    *encoder = context;
    return true;
}

// Opens an output with the input's codec, sample rate, sample format, layout and bit rate, for
// rewriting a file in its own format. The encoder has to accept the decoder's sample format as it
// is; if it does not, the opening fails and nothing is handed out.
bool MP3Utils::OpenOutputFileLikeInputFile(const char* path, AVFormatContext** output, AVCodecContext** encoder,
                                           AVFormatContext**, AVCodecContext** decoder)
{
    *output = nullptr;
    *encoder = nullptr;
    AVFormatContext* out = nullptr;
    if (!MP3UtilsVideoLibrariesLoaded(path))
        return false;
    avformat_alloc_output_context2(&out, nullptr, nullptr, path);
    if (!out)
    {
        TS_PRINT_LOCATED(2, "Could not create output context");
        return false;
    }
    // Reports, frees everything made so far and answers false, so each step can return through it.
    // A null context and a file that was not opened yet are both accepted by the free functions.
    auto fail = [&](AVCodecContext* context, const std::string& message)
    {
        TS_PRINT_LOCATED(2, "%s", message.c_str());
        avcodec_free_context(&context);
        avio_closep(&out->pb);
        avformat_free_context(out);
        return false;
    };
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream)
        return fail(nullptr, "Failed allocating output stream");
    const AVCodecContext* in = *decoder;
    const AVCodec* codec = avcodec_find_encoder(in->codec_id);
    if (!codec)
        return fail(nullptr, "Necessary encoder not found");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return fail(nullptr, "Failed to allocate the encoder context");
    context->sample_rate = in->sample_rate;
    context->sample_fmt = in->sample_fmt;
    av_channel_layout_copy(&context->ch_layout, &in->ch_layout);
    // The sink's frames go to the encoder without any conversion of their stamps, so the encoder
    // must count time as the decoder does.
    context->time_base = in->time_base;
    context->bit_rate = in->bit_rate;
    context->frame_size = in->frame_size;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context, codec, nullptr) < 0)
        return fail(context, MP3UtilsFormat("Cannot open %s encoder", codec->name));
    if (avcodec_parameters_from_context(stream->codecpar, context) < 0)
        return fail(context, "Failed to copy encoder parameters to output stream");
    stream->time_base = context->time_base;
    if (context->frame_size == 0)
        context->frame_size = k_mp3UtilsFallbackFrameSize;
    av_dump_format(out, 0, path, 1);
    if (!(out->oformat->flags & AVFMT_NOFILE) && avio_open(&out->pb, path, AVIO_FLAG_WRITE) < 0)
        return fail(context, MP3UtilsFormat("Could not open output file '%s'", path));
    out->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    if (avformat_write_header(out, nullptr) < 0)
        return fail(context, "Error occurred when opening output file");
    *output = out;
    *encoder = context;
    return true;
}

// The order matters: the encoder's last packets must be written before the trailer, and the file
// closed before the context that holds its handle is freed. Both pointers end up null, so a second
// call does nothing.
void MP3Utils::CloseOutputFile(AVFormatContext** output, AVCodecContext** encoder)
{
    AVCodecContext* context = *encoder;
    // Only encoders with the delay capability hold packets back and need a null frame to release
    // them. An output is handed out only once its header is written, so the trailer below is
    // allowed.
    if (context && avcodec_is_open(context) && (context->codec->capabilities & AV_CODEC_CAP_DELAY) && *output)
    {
        const int index = GetAudioStreamIndex(*output);
        if (index >= 0)
            EncodeWriteFrame(*output, context, nullptr, index);
    }
    if (*output)
    {
        av_write_trailer(*output);
        if (!((*output)->oformat->flags & AVFMT_NOFILE))
            avio_closep(&(*output)->pb);
        avformat_free_context(*output);
        *output = nullptr;
    }
    avcodec_free_context(encoder);
}

// [SECTION] Filter graphs and encoding

std::string MP3Utils::FilterGraphText(int inputCount, AVCodecContext** decoders, const char* description)
{
    std::string text;
    for (int i = 0; i < inputCount; ++i)
    {
        const AVCodecContext* d = decoders[i];
        const char* format = av_get_sample_fmt_name(d->sample_fmt);
        text += MP3UtilsFormat("abuffer=sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx[in%d],", d->sample_rate,
                               format ? format : "none", (unsigned long long)MP3UtilsLayoutMask(d->ch_layout), i);
    }
    for (int i = 0; i < inputCount; ++i)
        text += MP3UtilsFormat("[in%d]", i);
    text += description;
    text += ",abuffersink";
    return text;
}

// The graph is stored in the caller's pointer even when a later step fails, so the caller frees it
// in either case. The sources array needs room for inputCount entries.
bool MP3Utils::CreateFilterGraph(AVFilterGraph** graph, int inputCount, AVFilterContext** sources,
                                 AVCodecContext** decoders, AVFilterContext** sink, const char* description)
{
    *graph = avfilter_graph_alloc();
    if (!*graph)
    {
        TS_PRINT_LOCATED(2, "Unable to create filter graph.");
        return false;
    }
    const std::string text = FilterGraphText(inputCount, decoders, description);
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    const int parsed = avfilter_graph_parse2(*graph, text.c_str(), &inputs, &outputs);
    // The parser lists unconnected ends here. The text links all of its labels, so the lists are
    // not needed, but they belong to the caller and must be freed.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0)
        return false;
    const int ret = avfilter_graph_config(*graph, nullptr);
    if (ret < 0)
    {
        TS_PRINT_LOCATED(2, "Error configuring the filter graph: %s", AudioFF::ErrorText(ret).c_str());
        return false;
    }
    MP3UtilsLogGraph(*graph);
    // The text begins with the sources, so the first filters of the graph are the sources in input
    // order.
    for (int i = 0; i < inputCount && unsigned(i) < (*graph)->nb_filters; ++i)
        sources[i] = (*graph)->filters[i];
    *sink = nullptr;
    // Configuring may append format converters behind the sink, so the last filter is not certain
    // to be the sink and it is looked up by type name.
    for (unsigned i = (*graph)->nb_filters; i-- > 0;)
    {
        if (std::string((*graph)->filters[i]->filter->name) == "abuffersink")
        {
            *sink = (*graph)->filters[i];
            break;
        }
    }
    return *sink != nullptr;
}

// Encodes one frame and writes the packets it yields, which may be none while the encoder is still
// gathering. A null frame starts the drain, after which the encoder accepts no more frames.
bool MP3Utils::EncodeWriteFrame(AVFormatContext* output, AVCodecContext* encoder, AVFrame* frame, int streamIndex)
{
    const int ret = avcodec_send_frame(encoder, frame);
    // Draining an encoder twice answers end-of-file: nothing is left.
    if (ret < 0 && !(frame == nullptr && ret == AVERROR_EOF))
    {
        TSASSERT(ret == 0, "Error encoding audio frame");
        return false;
    }
    return MP3UtilsWritePackets(output, encoder, streamIndex);
}

// Pushes one frame into a source and encodes all that the sink can give for it. A null frame marks
// the end of that source, which makes the filters release the samples they hold; it does not drain
// the encoder, which CloseOutputFile does.
bool MP3Utils::FilterEncodeWriteFrame(AVFilterContext* source, AVFilterContext* sink, AVFormatContext* output,
                                      AVCodecContext* encoder, AVFrame* frame, int streamIndex)
{
    if (av_buffersrc_add_frame(source, frame) < 0)
    {
        if (frame)
            av_frame_unref(frame);
        TS_PRINT_LOCATED(2, "Error submitting the frame to the filtergraph:");
        return false;
    }
    AudioFF::FramePtr own;
    // The source takes over the frame's data and leaves the frame blank, so it can receive the
    // sink's output. At the end of the input there is no frame to reuse, and a new one is made.
    AVFrame* filtered = frame;
    if (!filtered)
    {
        own = AudioFF::MakeFrame();
        filtered = own.get();
    }
    // The sink answers with an error code when it needs more input or has ended, and both end the
    // loop normally.
    while (av_buffersink_get_frame(sink, filtered) >= 0)
    {
        const bool written = EncodeWriteFrame(output, encoder, filtered, streamIndex);
        av_frame_unref(filtered);
        if (!written)
        {
            TS_PRINT_LOCATED(2, "Error writing frame to output file");
            return false;
        }
    }
    return true;
}

// [SECTION] File operations

std::string MP3Utils::OutputFormatSuffix(const AVCodecContext* encoder)
{
    const char* format = av_get_sample_fmt_name(encoder->sample_fmt);
    return MP3UtilsFormat("sample_rates=%d:sample_fmts=%s:channel_layouts=0x%llx", encoder->sample_rate,
                          format ? format : "none", (unsigned long long)MP3UtilsLayoutMask(encoder->ch_layout));
}

// Start and end are seconds in the input, and the last half second fades out. atrim keeps the
// original stamps, so the fade is placed in input time too: 2 to 10 gives
// "atrim=start=2.00:end=10.00,afade=t=out:st=9.50:d=0.50".
std::string MP3Utils::TrimDescription(float start, float end)
{
    return MP3UtilsFormat("atrim=start=%.2f:end=%.2f,afade=t=out:st=%.2f:d=%.2f", double(start), double(end),
                          double(end - 0.5f), 0.5);
}

// The delay is in milliseconds, unlike the start and end. adelay takes one value per channel and
// leaves channels without a value undelayed, so the sound is made mono first. For 1, 4 and 250 the
// text ends in "st=3.50:d=0.50,adelay=250.00".
std::string MP3Utils::TrimAndDelayDescription(float start, float end, float delay)
{
    return MP3UtilsFormat("aformat=channel_layouts=mono,atrim=start=%.2f:end=%.2f,afade=t=out:st=%.2f:d=%.2f,"
                          "adelay=%.2f",
                          double(start), double(end), double(end - 0.5f), 0.5, double(delay));
}

// The mix lasts as long as the first file: a longer second file is cut off there. Weights of 1 and
// 0.5 give "weights=1.00 0.50", in the order of the inputs.
std::string MP3Utils::CombineDescription(float weight1, float weight2)
{
    // The weights are not quoted: the filter parser keeps quote characters in the value and then reads
    // the first weight as 0, which dropped the first file from the mix.
    return MP3UtilsFormat("amix=inputs=2:duration=first:weights=%.2f %.2f", double(weight1), double(weight2));
}

// Runs one file through a filter chain. With an empty outputPath the result keeps the input's
// codec and replaces the input; otherwise it becomes a 48,000 Hz mono file whose format follows
// from the name of outputPath.
bool MP3Utils::FilterAudio(const std::string& inputPath, const char* filter, const std::string& outputPath)
{
    MP3UtilsSession session;
    if (!OpenInputFile(inputPath.c_str(), &session.input, &session.decoder))
        return false;
    const bool inPlace = outputPath.empty();
    const boost::filesystem::path inputName = boost::filesystem::path(inputPath).filename();
    // The prefix goes in front so that the extension survives, since the container is chosen by
    // it: "clip.mp3" is worked on as "tempclip.mp3".
    const std::string tempName = "temp" + inputName.string();
    const std::string target = inPlace ? MP3UtilsUserMusicPath(tempName.c_str()) : outputPath;
    if (inPlace)
    {
        // The working file's folder may not exist yet.
        boost::system::error_code ignored;
        boost::filesystem::create_directories(boost::filesystem::path(target).parent_path(), ignored);
    }
    const bool opened = inPlace ? OpenOutputFileLikeInputFile(target.c_str(), &session.output, &session.encoder,
                                                              &session.input, &session.decoder)
                                : OpenOutputFile(target.c_str(), &session.output, &session.encoder);
    if (!opened)
        return false;
    const std::string description = std::string(filter) + ",aformat=" + OutputFormatSuffix(session.encoder);
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    if (!CreateFilterGraph(&session.graph, 1, &source, &session.decoder, &sink, description.c_str()))
        return false;
    // Encoders with a fixed frame size refuse longer blocks, so the sink regroups the samples,
    // whatever sizes the decoder and the filters produce.
    if (session.encoder->frame_size > 0)
        av_buffersink_set_frame_size(sink, unsigned(session.encoder->frame_size));
    const int outIndex = 0;
    MP3UtilsDecodeAll(session.input, session.decoder, [&](AVFrame* frame)
    {
        FilterEncodeWriteFrame(source, sink, session.output, session.encoder, frame, outIndex);
        return true;
    });
    // Fades, delays and converters may still hold samples when the input ends; without this flush
    // the end of the sound would be missing.
    if (!FilterEncodeWriteFrame(source, sink, session.output, session.encoder, nullptr, outIndex))
        return false;
    // Both files must be closed before the copy below: closing the output writes the encoder's
    // last packets and the trailer, and the input is about to be replaced.
    CloseInputFile(&session.input, &session.decoder);
    CloseOutputFile(&session.output, &session.encoder);
    if (!inPlace)
        return true;

    // The result replaces the input in one rename; the input stays as it was if copying fails.
    const std::string part = inputPath + ".part";
    // The copy is made beside the input, under its name plus ".part", so that the final step is a
    // rename within one folder. Rename runs only if the copy succeeded.
    const bool replaced = QV::FileSystem::Copy(tempName, QV::Location::UserMusic, part, QV::Location::WorkingDir) &&
                          QV::FileSystem::Rename(part, inputPath, QV::Location::WorkingDir);
    QV::FileSystem::Delete(tempName, QV::Location::UserMusic);
    if (!replaced)
    {
        QV::FileSystem::Delete(part, QV::Location::WorkingDir);
        TS_PRINT_LOCATED(2, "Could not replace %s", inputPath.c_str());
    }
    return replaced;
}

bool MP3Utils::TrimAudioFile(const std::string& path, float start, float end, const std::string& output)
{
    return FilterAudio(path, TrimDescription(start, end).c_str(), output);
}

bool MP3Utils::TrimAndDelayAudioFile(const std::string& path, float start, float end, float delay,
                                     const std::string& output)
{
    return FilterAudio(path, TrimAndDelayDescription(start, end, delay).c_str(), output);
}

// Mixes two files into a 48,000 Hz mono output. The first sets the length, and each weight belongs
// to the file in the same position.
bool MP3Utils::CombineAudioFiles(const std::string& first, const std::string& second, const std::string& output,
                                 float weight1, float weight2)
{
    MP3UtilsSession session;
    if (!OpenInputFile(first.c_str(), &session.input, &session.decoder))
    {
        TS_PRINT_LOCATED(2, "Failed to open audio file");
        return false;
    }
    if (!OpenInputFile(second.c_str(), &session.input2, &session.decoder2))
    {
        TS_PRINT_LOCATED(2, "Failed to open original audio file");
        return false;
    }
    if (!OpenOutputFile(output.c_str(), &session.output, &session.encoder))
    {
        TS_PRINT_LOCATED(2, "Failed to open output file");
        return false;
    }
    const std::string description =
        CombineDescription(weight1, weight2) + ",aformat=" + OutputFormatSuffix(session.encoder);
    AVCodecContext* decoders[2] = {session.decoder, session.decoder2};
    AVFilterContext* sources[2] = {nullptr, nullptr};
    AVFilterContext* sink = nullptr;
    if (!CreateFilterGraph(&session.graph, 2, sources, decoders, &sink, description.c_str()))
    {
        TS_PRINT_LOCATED(2, "Failed to open create graph");
        return false;
    }
    if (session.encoder->frame_size > 0)
        av_buffersink_set_frame_size(sink, unsigned(session.encoder->frame_size));
    // The mixer cannot produce anything before the second input has data, so the frames of the
    // first file wait inside the graph. Memory use therefore grows with the first file's length.
    MP3UtilsDecodeAll(session.input, session.decoder, [&](AVFrame* frame)
    {
        FilterEncodeWriteFrame(sources[0], sink, session.output, session.encoder, frame, 0);
        return true;
    });
    bool fed = true;
    MP3UtilsDecodeAll(session.input2, session.decoder2, [&](AVFrame* frame)
    {
        fed = FilterEncodeWriteFrame(sources[1], sink, session.output, session.encoder, frame, 0);
        return fed;
    });
    if (!fed)
    {
        TS_PRINT_LOCATED(2, "Error: Failed to receive frame from decoder");
        return false;
    }
    auto duration = [](AVFormatContext* input)
    {
        const AVStream* stream = input->streams[0];
        return float(av_q2d(stream->time_base) * double(stream->duration));
    };
    // The shorter input is ended first, so the mixer stops waiting for it and goes on with the
    // other. With 3 seconds in the first file and 2 in the second, the order is 1, 0; equal
    // lengths give 0, 1.
    const bool secondFirst = duration(session.input2) < duration(session.input);
    const int order[2] = {secondFirst ? 1 : 0, secondFirst ? 0 : 1};
    // Both sources have to be ended, or the mixer would keep waiting for samples and hold back the
    // rest.
    for (int i : order)
        if (!FilterEncodeWriteFrame(sources[i], sink, session.output, session.encoder, nullptr, 0))
            return false;
    return true; // the session closes the inputs and finishes the output
}

// Converts a file held in memory by way of two working files in the user's music folder, because
// FFmpeg is given paths here. The original handle comes back when its codec is already keptCodec
// and also when any step fails, so a caller cannot tell those two cases apart.
QV::FileHandle MP3Utils::ConvertMemoryFile(const QV::FileHandle& file, int keptCodec, const char* target,
                                           bool removeWorkingFiles)
{
    {
        // The block ends the writing before FFmpeg opens the same file by its path. Close is
        // checked as well, since buffered data may fail to reach the disk only then.
        QV::FileHandle audio = QV::FileSystem::OpenFile("temp.audio", QV::IFile::FILE_WRITE, QV::Location::UserMusic);
        if (!audio.Valid() || !file.Valid())
            return file;
        const size_t size = file.GetSize();
        std::vector<char> bytes(size);
        // The caller may have left the read position anywhere, and the copy needs the file from
        // its first byte.
        file.Seek(0);
        if (size > 0 && !file.Read(bytes.data(), size))
            return file;
        if (!audio.Write(bytes.data(), bytes.size()) || !audio.Close())
            return file;
    }
    const std::string audioPath = MP3UtilsUserMusicPath("temp.audio");
    AVCodecID codec = AV_CODEC_ID_NONE;
    {
        // The probe lives in its own block so that the working file is closed again before
        // FilterAudio opens it.
        MP3UtilsSession probe;
        if (!OpenInputFile(audioPath.c_str(), &probe.input, &probe.decoder))
            return file;
        codec = probe.input->streams[0]->codecpar->codec_id;
    }
    if (codec == AVCodecID(keptCodec))
        return file;
    const std::string targetPath = MP3UtilsUserMusicPath(target);
    // "anull" changes nothing in the sound; the conversion comes from the target's extension and
    // the fixed output format of OpenOutputFile.
    if (!FilterAudio(audioPath, "anull", targetPath))
        return file;
    QV::FileHandle converted = QV::FileSystem::OpenFile(target, QV::IFile::FILE_READ, QV::Location::UserMusic);
    if (!converted.Valid())
        return file;
    const size_t size = converted.GetSize();
    // Belongs to this function until it goes into the returned handle, so the failure exit below
    // has to delete it.
    auto* memory = new MemoryFileAppenable();
    std::vector<char> bytes(size);
    if (size > 0 && (!converted.Read(bytes.data(), size) || !memory->Write(bytes.data(), size)))
    {
        delete memory;
        return file;
    }
    converted.Close();
    // Writing left the position at the end; the receiver is to read from the start.
    memory->Seek(0);
    if (removeWorkingFiles)
    {
        QV::FileSystem::Delete("temp.audio", QV::Location::UserMusic);
        QV::FileSystem::Delete(target, QV::Location::UserMusic);
    }
    return QV::FileHandle(memory, "");
}

QV::FileHandle MP3Utils::ConvertMemoryFileToMP3(const QV::FileHandle& file)
{
    return ConvertMemoryFile(file, AV_CODEC_ID_MP3, "temp.mp3", true);
}

// Only the codec is compared, so 16-bit PCM comes back untouched whatever its sample rate and
// channel count. The working files stay in the user's music folder after a conversion.
QV::FileHandle MP3Utils::ConvertMemoryFileToWAV(const QV::FileHandle& file)
{
    return ConvertMemoryFile(file, AV_CODEC_ID_PCM_S16LE, "temp.wav", false);
}

// Gives one loudness value for every `window` samples at 12,000 Hz mono, the mean of their
// absolute values, along with the start time in seconds of the last block filtered. A window of
// 1,200 yields ten values per second. A window of 0 or less, or a file that cannot be opened,
// gives 0 and an empty list.
std::pair<float, std::vector<uint16_t>> MP3Utils::GetAudioMagnitudes(const std::string& path, int window)
{
    std::pair<float, std::vector<uint16_t>> result{0.0f, {}};
    if (window <= 0)
        return result;
    MP3UtilsSession session;
    if (!OpenInputFile(path.c_str(), &session.input, &session.decoder))
        return result;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    if (!CreateFilterGraph(&session.graph, 1, &source, &session.decoder, &sink,
                           "aformat=sample_rates=12000:sample_fmts=s16:channel_layouts=0x4"))
    {
        TS_PRINT_LOCATED(2, "Failed to open create graph");
        return result;
    }
    // These live outside the drain because a window may span several blocks; the running sum
    // carries over from one block to the next.
    int64_t sum = 0;
    int count = 0;
    AudioFF::FramePtr filtered = AudioFF::MakeFrame();
    const AVRational sinkBase = av_buffersink_get_time_base(sink);
    auto drain = [&]
    {
        while (av_buffersink_get_frame(sink, filtered.get()) >= 0)
        {
            const auto* samples = reinterpret_cast<const int16_t*>(filtered->data[0]);
            for (int i = 0; i < filtered->nb_samples; ++i)
            {
                // The sample is widened first, as the absolute value of -32,768 does not fit 16
                // bits signed. Even a window full of them averages 32,768, which fits the unsigned
                // result.
                sum += std::abs(int32_t(samples[i]));
                if (++count == window)
                {
                    // With a window of 4, the samples 100, -200, 300 and -400 add up to 1,000 and
                    // store 250. Samples left over at the end that do not fill a window give no
                    // value.
                    result.second.push_back(uint16_t(sum / window));
                    sum = 0;
                    count = 0;
                }
            }
            // The sink counts in 1/12000 seconds, so a block stamped 24,000 gives 2.0.
            result.first = float(av_q2d(sinkBase) * double(filtered->pts));
            av_frame_unref(filtered.get());
        }
    };
    MP3UtilsDecodeAll(session.input, session.decoder, [&](AVFrame* frame)
    {
        if (av_buffersrc_add_frame(source, frame) < 0)
        {
            TS_PRINT_LOCATED(2, "Error submitting the frame to the filtergraph:");
            return false;
        }
        drain();
        return true;
    });
    // What the resampler still holds belongs to the sound too.
    if (av_buffersrc_add_frame(source, nullptr) >= 0)
        drain();
    return result;
}
