/*
 * Writes the first audio track of a local media file into a new M4A file. An AAC track has its
 * packets copied unchanged; any other track is decoded, resampled into a FIFO of planar floats at
 * an AAC rate and layout, and encoded in encoder-sized frames. OutputFile creates the file
 * exclusively and removes it unless kept, M4AMuxer owns the FFmpeg output context, and Exporter
 * drives one of the two paths, where the muxer needs a stream added, then the header, packets and
 * finally the trailer. Progress and cancellation pass through atomics in the description, polled
 * as packets and frames go by.
 */
#include "av/AudioTrackExport.h"

#include "av/Asset.h"
#include "av/FFmpeg.h"
#include "av/MediaInput.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace av {
namespace {

foundation::Error error(AssetError code, const std::string& description)
{
    return assetError(static_cast<long>(code), description);
}

// Deleter that lets unique_ptr free a FIFO with FFmpeg's own call.
struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

// The output file: made here (so that an existing one is never overwritten)
// and removed again unless the export went through.
class OutputFile {
public:
    explicit OutputFile(std::string path)
        : m_path(std::move(path))
    {
        // O_EXCL makes the call fail when anything already exists at the path, and O_NOFOLLOW
        // refuses a symbolic link as the last component. The descriptor is closed at once; the
        // muxer reopens the file by path.
        int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                throw error(AssetError::FileAlreadyExists, "A file already exists at " + quotedName(m_path) + ".");
            throw error(AssetError::InvalidOutput, "The file " + quotedName(m_path) + " could not be created: " + std::strerror(errno) + ".");
        }
        ::close(fd);
    }
    // Runs on every exit, thrown errors included, so a cancelled or failed export leaves no
    // partial file behind.
    ~OutputFile()
    {
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept { false };
};

// The M4A muxer writing into the output file.
class M4AMuxer {
public:
    explicit M4AMuxer(const std::string& path)
        : m_path(path)
    {
        AVFormatContext* raw = nullptr;
        // "ipod" is FFmpeg's MP4 muxer with the M4A brand.
        if (avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr) < 0 || !raw)
            throw error(AssetError::ExportFailed, "The M4A writer is not available.");
        m_context = raw;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        // The whitelist limits the I/O layer to the file protocol, and the "file:" prefix keeps a
        // path containing a colon from being read as another protocol.
        int status = avio_open2(&m_context->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
        av_dict_free(&options);
        if (status < 0)
            throw writeFailure();
    }
    ~M4AMuxer()
    {
        // finish closes pb and sets it to null, so this only closes a file left open by an export
        // that did not finish.
        if (m_context->pb)
            avio_closep(&m_context->pb);
        avformat_free_context(m_context);
    }
    M4AMuxer(const M4AMuxer&) = delete;
    M4AMuxer& operator=(const M4AMuxer&) = delete;

    AVFormatContext* context() const { return m_context; }
    AVStream* addStream()
    {
        AVStream* stream = avformat_new_stream(m_context, nullptr);
        if (!stream)
            throw std::bad_alloc();
        return stream;
    }
    void writeHeader()
    {
        if (avformat_write_header(m_context, nullptr) < 0)
            throw writeFailure();
    }
    void write(AVPacket* packet)
    {
        if (av_interleaved_write_frame(m_context, packet) < 0)
            throw writeFailure();
    }
    // The close is checked as well as the trailer, since buffered data is only flushed there and a
    // failed write may show up only then.
    void finish()
    {
        if (av_write_trailer(m_context) < 0)
            throw writeFailure();
        int status = avio_closep(&m_context->pb);
        if (status < 0)
            throw writeFailure();
    }

private:
    foundation::Error writeFailure() const
    {
        return error(AssetError::ExportFailed, "The audio could not be written to " + quotedName(m_path) + ".");
    }

    std::string m_path;
    AVFormatContext* m_context { nullptr };
};

// The first audio track; cover art and other pictures are no track.
int firstAudioStream(const AVFormatContext* container)
{
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVStream* stream = container->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

bool isMovFamily(const AVFormatContext* container)
{
    return std::strstr(container->iformat->name, "mp4") != nullptr;
}

// The track's length in its own frames when the container states it exactly:
// MP4 and QuickTime keep it in their headers, while the decoder gives the
// last packet's padding too.
int64_t statedFrames(const AVFormatContext* container, const AVStream* stream, int sampleRate)
{
    // Returns -1 unless the demuxer's name contains "mp4" and the stream states a positive
    // duration. Example: a duration of 6000 in a 1/600 time base at 48,000 Hz gives 480,000
    // frames.
    if (!isMovFamily(container) || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || sampleRate <= 0)
        return -1;
    return av_rescale_q(stream->duration, stream->time_base, AVRational { 1, sampleRate });
}

class Exporter {
public:
    // Keeps references to the description and muxer, which must outlive it. Only one of copy or
    // encode is called, once; each returns false when cancelled and throws on failure.
    Exporter(const AudioTrackExportDescription& description, AVFormatContext* input, int streamIndex, M4AMuxer& muxer)
        : m_description(description)
        , m_input(input)
        , m_in(input->streams[streamIndex])
        , m_streamIndex(streamIndex)
        , m_muxer(muxer)
    {
    }

    ~Exporter() { av_channel_layout_uninit(&m_resamplerInput); }
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;

    bool copy();
    bool encode();

private:
    // A null cancel flag means the export is never cancelled.
    bool cancelled() const { return m_description.cancelled && m_description.cancelled->load(std::memory_order_relaxed); }
    void reportProgress(int64_t timestamp);
    void openEncoder();
    void convert(const AVFrame* frame, int64_t frames);
    void flushResampler();
    void encodeFromFifo(bool final);
    void sendToEncoder(AVFrame* frame);

    const AudioTrackExportDescription& m_description;
    AVFormatContext* m_input;
    AVStream* m_in;
    int m_streamIndex;
    M4AMuxer& m_muxer;
    AVStream* m_out { nullptr };
    // One packet serves both reading the input and receiving from the encoder.
    PacketPtr m_packet { av_packet_alloc() };

    CodecContextPtr m_decoder;
    CodecContextPtr m_encoder;
    SwrContextPtr m_resampler;
    // The layout, format and rate the current resampler was built for; a decoded frame that
    // differs in any of them gets a new resampler.
    AVChannelLayout m_resamplerInput {};
    int m_resamplerInputFormat { -1 };
    int m_resamplerInputRate { 0 };
    AudioFifoPtr m_fifo;
    FramePtr m_decoded { av_frame_alloc() };
    FramePtr m_toEncode { av_frame_alloc() };
    int64_t m_framesIn { 0 };   // source frames taken, at the source rate
    int64_t m_framesOut { 0 };  // frames converted, at the encoder's rate
    int64_t m_framesSent { 0 }; // frames given to the encoder
    // Stays -1 when statedFrames finds no exact length, and then every decoded frame is taken.
    int64_t m_limit { -1 };     // source frames the track has, when stated
};

void Exporter::reportProgress(int64_t timestamp)
{
    // Progress is the time stamp as a fraction of the stream's duration, both in the input
    // stream's time base: a time stamp of 2400 out of 4800 stores 0.5. Nothing is stored when
    // either value is unknown.
    if (!m_description.progress || timestamp == AV_NOPTS_VALUE || m_in->duration == AV_NOPTS_VALUE || m_in->duration <= 0)
        return;
    float fraction = static_cast<float>(static_cast<double>(timestamp) / static_cast<double>(m_in->duration));
    m_description.progress->store(std::clamp(fraction, 0.0f, 1.0f), std::memory_order_relaxed);
}

// AAC is already what an M4A file holds: its packets go over unchanged, with
// their time stamps, so the muxer keeps the encoder delay and the trimmed end.
bool Exporter::copy()
{
    m_out = m_muxer.addStream();
    if (avcodec_parameters_copy(m_out->codecpar, m_in->codecpar) < 0)
        throw std::bad_alloc();
    // A zero tag lets the M4A muxer pick its own tag instead of carrying over the source
    // container's.
    m_out->codecpar->codec_tag = 0;
    m_out->time_base = m_in->time_base;
    // Writing the header may change the output stream's time base, which is why each packet is
    // rescaled below rather than assumed to match.
    m_muxer.writeHeader();
    AVPacket* packet = m_packet.get();
    // The loop ends at the end of the input or on a read error, and the file is finished either
    // way. On cancellation it returns without a trailer, and OutputFile then removes the file.
    while (av_read_frame(m_input, packet) >= 0) {
        if (cancelled()) {
            av_packet_unref(packet);
            return false;
        }
        if (packet->stream_index != m_streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        reportProgress(packet->pts);
        packet->stream_index = m_out->index;
        // The byte position refers to the input file and has no meaning in the output.
        packet->pos = -1;
        av_packet_rescale_ts(packet, m_in->time_base, m_out->time_base);
        m_muxer.write(packet);
    }
    m_muxer.finish();
    return true;
}

void Exporter::openEncoder()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        throw error(AssetError::ExportFailed, "The AAC encoder is not available.");
    m_encoder.reset(avcodec_alloc_context3(codec));
    if (!m_encoder)
        throw std::bad_alloc();
    AVCodecContext* encoder = m_encoder.get();

    // The source's rate when AAC has it, else the next higher one it has.
    int rate = m_decoder->sample_rate;
    int chosen = 0;
    // With a list of 44,100 and 48,000, a 46,000 Hz source gets 48,000. A source above every entry
    // finds nothing here and takes the largest entry below, and an encoder with no list gets
    // 48,000.
    for (const int* r = codec->supported_samplerates; r && *r; ++r) {
        if (*r == rate) {
            chosen = rate;
            break;
        }
        if (*r > rate && (chosen == 0 || *r < chosen))
            chosen = *r;
    }
    if (chosen == 0) {
        for (const int* r = codec->supported_samplerates; r && *r; ++r)
            chosen = std::max(chosen, *r);
    }
    encoder->sample_rate = chosen > 0 ? chosen : 48000;

    // The source's channel layout when the encoder takes it; else the usual
    // one for its channel count; else stereo. An encoder without a list takes
    // 1 to 6 channels, or 8.
    AVChannelLayout source {};
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&source, &m_decoder->ch_layout);
    else
        av_channel_layout_default(&source, m_decoder->ch_layout.nb_channels);
    AVChannelLayout fallback {};
    av_channel_layout_default(&fallback, m_decoder->ch_layout.nb_channels);
    const AVChannelLayout* layout = nullptr;
    // An exact match ends the search; the first entry equal to the default layout for the channel
    // count is held as the choice until then. With a list and no match, the encoder gets stereo.
    for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l) {
        if (av_channel_layout_compare(l, &source) == 0) {
            layout = l;
            break;
        }
        if (!layout && av_channel_layout_compare(l, &fallback) == 0)
            layout = l;
    }
    int channels = source.nb_channels;
    if (!codec->ch_layouts && ((channels >= 1 && channels <= 6) || channels == 8))
        layout = &source;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&encoder->ch_layout, layout ? layout : &stereo);
    av_channel_layout_uninit(&source);
    av_channel_layout_uninit(&fallback);

    // The FIFO and the scratch buffers in convert and flushResampler assume planar 32-bit floats,
    // so this format cannot change on its own.
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->time_base = AVRational { 1, encoder->sample_rate };
    // The muxer wants codec setup data in the container header rather than in the stream.
    if (m_muxer.context()->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        throw error(AssetError::ExportFailed, "The audio could not be encoded to AAC.");

    m_out = m_muxer.addStream();
    if (avcodec_parameters_from_context(m_out->codecpar, encoder) < 0)
        throw std::bad_alloc();
    m_out->time_base = encoder->time_base;
    // Room for four encoder frames to start with; convert grows the FIFO as needed.
    m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, encoder->ch_layout.nb_channels, std::max(encoder->frame_size, 1024) * 4));
    if (!m_fifo)
        throw std::bad_alloc();
}

// Takes the first `frames` frames of a decoded frame into the FIFO, in the
// encoder's format and rate.
void Exporter::convert(const AVFrame* frame, int64_t frames)
{
    AVCodecContext* encoder = m_encoder.get();
    // A change of format, rate or layout mid-stream first drains the old resampler, so the samples
    // it holds back are not lost.
    if (!m_resampler || frame->format != m_resamplerInputFormat || frame->sample_rate != m_resamplerInputRate
        || av_channel_layout_compare(&frame->ch_layout, &m_resamplerInput) != 0) {
        if (m_resampler)
            flushResampler();
        AVChannelLayout input {};
        // A frame with an unspecified or invalid layout is converted as the default layout for its
        // channel count.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
            av_channel_layout_default(&input, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&input, &frame->ch_layout);
        SwrContext* context = nullptr;
        bool ok = swr_alloc_set_opts2(&context, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                      &input, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr)
                >= 0
            && swr_init(context) >= 0;
        av_channel_layout_uninit(&input);
        m_resampler.reset(context);
        if (!ok)
            throw error(AssetError::ExportFailed, "The audio could not be converted for encoding.");
        av_channel_layout_uninit(&m_resamplerInput);
        // The frame's own layout is stored, not the defaulted one, so the next frame with the same
        // layout compares equal and keeps this resampler.
        av_channel_layout_copy(&m_resamplerInput, &frame->ch_layout);
        m_resamplerInputFormat = frame->format;
        m_resamplerInputRate = frame->sample_rate;
    }
    // An upper bound on the output for this input, counting what the resampler still holds; zero
    // or less means there is nothing to write.
    int capacity = swr_get_out_samples(m_resampler.get(), static_cast<int>(frames));
    if (capacity <= 0)
        return;
    if (av_audio_fifo_realloc(m_fifo.get(), av_audio_fifo_size(m_fifo.get()) + capacity) < 0)
        throw std::bad_alloc();
    std::vector<uint8_t*> planes(static_cast<size_t>(encoder->ch_layout.nb_channels));
    std::vector<std::vector<float>> scratch(planes.size(), std::vector<float>(static_cast<size_t>(capacity)));
    for (size_t c = 0; c < planes.size(); ++c)
        planes[c] = reinterpret_cast<uint8_t*>(scratch[c].data());
    // extended_data holds a pointer for every plane, including when there are more channels than
    // data has slots.
    int produced = swr_convert(m_resampler.get(), planes.data(), capacity, const_cast<const uint8_t**>(frame->extended_data), static_cast<int>(frames));
    if (produced < 0)
        throw error(AssetError::ExportFailed, "The audio could not be converted for encoding.");
    av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(planes.data()), produced);
    m_framesOut += produced;
}

// What the resampler holds back for its filter, up to the length the input
// gives at the new rate.
void Exporter::flushResampler()
{
    if (!m_resampler)
        return;
    AVCodecContext* encoder = m_encoder.get();
    // The expected output length is the input length at the new rate: 44,100 frames taken at
    // 44,100 Hz for a 48,000 Hz encoder expect 48,000. Draining stops there, so the filter's tail
    // does not lengthen the track. The resampler is then dropped, and convert builds a new one.
    int64_t expected = av_rescale_rnd(m_framesIn, encoder->sample_rate, m_resamplerInputRate, AV_ROUND_NEAR_INF);
    std::vector<std::vector<float>> scratch(static_cast<size_t>(encoder->ch_layout.nb_channels), std::vector<float>(4096));
    std::vector<uint8_t*> planes(scratch.size());
    for (size_t c = 0; c < planes.size(); ++c)
        planes[c] = reinterpret_cast<uint8_t*>(scratch[c].data());
    while (m_framesOut < expected) {
        // A null input asks the resampler for what it still holds.
        int produced = swr_convert(m_resampler.get(), planes.data(), 4096, nullptr, 0);
        if (produced <= 0)
            break;
        produced = static_cast<int>(std::min<int64_t>(produced, expected - m_framesOut));
        av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(planes.data()), produced);
        m_framesOut += produced;
    }
    m_resampler.reset();
}

// A null frame puts the encoder into flush mode. Every packet it has ready is written before
// returning; EAGAIN means it needs more input, and EOF means the flush is complete.
void Exporter::sendToEncoder(AVFrame* frame)
{
    AVCodecContext* encoder = m_encoder.get();
    if (avcodec_send_frame(encoder, frame) < 0)
        throw error(AssetError::ExportFailed, "The audio could not be encoded to AAC.");
    AVPacket* packet = m_packet.get();
    while (true) {
        int status = avcodec_receive_packet(encoder, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0)
            throw error(AssetError::ExportFailed, "The audio could not be encoded to AAC.");
        packet->stream_index = m_out->index;
        av_packet_rescale_ts(packet, encoder->time_base, m_out->time_base);
        m_muxer.write(packet);
    }
}

// Sends whole encoder frames, plus a final short one when `final` is set. With a frame size of
// 1024 and 2500 frames queued, two frames go and 452 wait; on the final call those 452 go as a
// third. Time stamps count frames at the encoder's rate, which matches its 1/rate time base.
void Exporter::encodeFromFifo(bool final)
{
    AVCodecContext* encoder = m_encoder.get();
    int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize || (final && av_audio_fifo_size(m_fifo.get()) > 0)) {
        int count = std::min(frameSize, av_audio_fifo_size(m_fifo.get()));
        AVFrame* frame = m_toEncode.get();
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0)
            throw std::bad_alloc();
        av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->data), count);
        frame->pts = m_framesSent;
        m_framesSent += count;
        sendToEncoder(frame);
    }
}

bool Exporter::encode()
{
    const AVCodec* codec = avcodec_find_decoder(m_in->codecpar->codec_id);
    if (!codec)
        throw error(AssetError::UnreadableMedia, std::string("The audio track is in a format (") + avcodec_get_name(m_in->codecpar->codec_id) + ") that cannot be decoded.");
    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), m_in->codecpar) < 0)
        throw std::bad_alloc();
    // Decoded frames' time stamps are in the input stream's time base, which reportProgress relies
    // on.
    m_decoder->pkt_timebase = m_in->time_base;
    if (avcodec_open2(m_decoder.get(), codec, nullptr) < 0 || m_decoder->sample_rate <= 0 || m_decoder->ch_layout.nb_channels <= 0)
        throw error(AssetError::UnreadableMedia, std::string("The audio track (") + avcodec_get_name(m_in->codecpar->codec_id) + ") cannot be decoded.");
    m_limit = statedFrames(m_input, m_in, m_decoder->sample_rate);
    openEncoder();
    m_muxer.writeHeader();

    AVPacket* packet = m_packet.get();
    AVFrame* frame = m_decoded.get();
    bool draining = false;
    while (true) {
        if (cancelled())
            return false;
        // Frames are taken before a packet is fed, so the decoder is emptied before it is given
        // more.
        int status = avcodec_receive_frame(m_decoder.get(), frame);
        if (status == 0) {
            int64_t frames = frame->nb_samples;
            // With a stated length, frames beyond it are cut as padding: with a limit of 1000, 900
            // already taken and a 1024-frame frame, only 100 are used, and later frames contribute
            // none.
            if (m_limit >= 0)
                frames = std::min(frames, m_limit - m_framesIn);
            if (frames > 0 && frame->sample_rate > 0) {
                convert(frame, frames);
                m_framesIn += frames;
                encodeFromFifo(false);
            }
            reportProgress(frame->best_effort_timestamp);
            av_frame_unref(frame);
            continue;
        }
        // Once the decoder is draining, any status other than a frame ends the loop.
        if (status == AVERROR_EOF || draining)
            break;
        // EAGAIN, or a frame that failed to decode: feed the next packet.
        if (av_read_frame(m_input, packet) < 0) {
            // A null packet tells the decoder the input has ended, so it hands out what it still
            // holds and then reports EOF.
            avcodec_send_packet(m_decoder.get(), nullptr);
            draining = true;
            continue;
        }
        // A packet that fails to decode is dropped; the track goes on.
        if (packet->stream_index == m_streamIndex)
            avcodec_send_packet(m_decoder.get(), packet);
        av_packet_unref(packet);
    }
    // Nothing decoded throws; OutputFile then removes the empty file.
    if (m_framesIn == 0)
        throw error(AssetError::UnreadableMedia, "The audio track holds nothing that can be decoded.");
    // The order matters: the resampler's tail goes into the FIFO, the FIFO's remainder to the
    // encoder, the encoder's flush to the muxer, and only then the trailer.
    flushResampler();
    encodeFromFifo(true);
    sendToEncoder(nullptr);
    m_muxer.finish();
    return true;
}

}

// Returns true once the file is written, and false when cancelled. Errors are thrown; in both of
// those cases the output file is removed.
bool exportAudioTrackToM4A(const AudioTrackExportDescription& description)
{
    FormatContextPtr input = openLocalMedia(description.inputPath);
    findStreamInfo(input.get(), description.inputPath);
    int streamIndex = firstAudioStream(input.get());
    if (streamIndex < 0)
        throw error(AssetError::NoAudioTrack, "The media at " + quotedName(description.inputPath) + " has no audio track to export.");
    // Discarding every other stream spares the demuxer from handing out their packets.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex)
            input->streams[i]->discard = AVDISCARD_ALL;
    }

    OutputFile output(description.outputPath);
    bool written = false;
    {
        M4AMuxer muxer(output.path());
        Exporter exporter(description, input.get(), streamIndex, muxer);
        if (input->streams[streamIndex]->codecpar->codec_id == AV_CODEC_ID_AAC)
            written = exporter.copy();
        else
            written = exporter.encode();
    }
    if (written) {
        output.keep();
        // Progress reaches 1 only for a completed export.
        if (description.progress)
            description.progress->store(1.0f);
    }
    return written;
}

}
