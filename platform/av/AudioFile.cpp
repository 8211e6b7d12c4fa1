#include "av/Audio.h"

#include "av/FFmpeg.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace av {
namespace {

foundation::Error fileError(AudioFileError code, const std::string& description)
{
    return foundation::Error::make(AudioFileErrorDomain, static_cast<long>(code), description);
}

std::string quoted(const std::string& text)
{
    return "\u201c" + text + "\u201d";
}

// The demuxers we read audio with. Keeping to these keeps playlists, concat
// lists and other formats that open further URLs out of reach.
constexpr const char* AudioContainers = "wav,w64,mp3,mov,mp4,m4a,3gp,3g2,mj2,flac,ogg,aac,aiff,caf,matroska,webm";

// Frames decoded ahead of a seek target and dropped, so that decoders that
// carry state from frame to frame (aac's and vorbis's overlap) have settled by
// the time the target comes out.
constexpr int64_t SeekPreroll = 4096;
// mp3 frames may take their data from up to 511 bytes of earlier frames: at
// low bit rates that is many frames back, and until then the decoder gives
// silence.
constexpr int64_t MP3PrerollFrames = 32;

// The byte offset of an ogg file's last page, or -1. The demuxer dates the
// packets of the last page from its end-trimmed granule position, so a seek
// that lands there puts them out of place.
int64_t lastOggPageOffset(const std::string& path)
{
    constexpr int64_t MaxPageSize = 27 + 255 + 255 * 255;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    int64_t size = in.tellg();
    if (size <= 0)
        return -1;
    int64_t start = std::max<int64_t>(0, size - MaxPageSize);
    std::string tail(static_cast<size_t>(size - start), '\0');
    in.seekg(start);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return -1;
    for (size_t at = tail.rfind("OggS"); at != std::string::npos; at = at == 0 ? std::string::npos : tail.rfind("OggS", at - 1)) {
        if (at + 27 > tail.size() || tail[at + 4] != 0)
            continue;
        size_t segments = static_cast<uint8_t>(tail[at + 26]);
        if (at + 27 + segments > tail.size())
            continue;
        size_t pageSize = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            pageSize += static_cast<uint8_t>(tail[at + 27 + i]);
        // The capture pattern may turn up inside packet data: the real last
        // page ends where the file does.
        if (at + pageSize == tail.size())
            return start + static_cast<int64_t>(at);
    }
    return -1;
}

// Finding the audio in a file (opening the container, finding its streams)
// has this long. Unbounded, a large file that is no audio (2 GB of zeros
// named .mp3) was read to its end by a parser that never finds a frame:
// 25 s and more, and every call queued behind the opening waited as long.
constexpr auto OpenLimit = std::chrono::milliseconds(750);
// After that each demuxer step (decoding the first frame, reading a packet,
// seeking) has this long: a run of junk after the audio ends the audio there.
constexpr auto StepLimit = std::chrono::seconds(1);

constexpr int MinSampleRate = 1000;
constexpr int MaxSampleRate = 768000;
constexpr int MaxChannels = 32;

class FFmpegAudioFile final : public AudioFile {
public:
    FFmpegAudioFile(foundation::URL url, const std::string& path);
    ~FFmpegAudioFile() override { av_channel_layout_uninit(&m_toFloatInput); }
    uint32_t read(PCMBuffer& buffer, int64_t startFrame, uint32_t frames) override;

private:
    AVRational frameTimeBase() const { return AVRational { 1, static_cast<int>(m_format.sampleRate) }; }
    void rewind();
    void seekTo(int64_t target);
    bool seekNear(int64_t frame);
    void resetDecoding(int64_t expectedIndex);
    bool decodeNext();
    bool takeFrame();
    void convertFrame();
    int64_t lengthFromHeader() const;
    int64_t scanLength();
    // The demuxer's calls that read, each under StepLimit once the file is open.
    int readPacket();
    int seekFrame(int64_t timestamp, int flags);
    void armStep();
    static int interruptDemuxing(void* file);

    std::mutex m_mutex;
    std::string m_name;
    // FFmpeg's interrupt callback stops reading past this.
    std::chrono::steady_clock::time_point m_deadline { std::chrono::steady_clock::time_point::max() };
    // Until the file is open its reading shares one time limit.
    bool m_limitEachStep { false };
    bool m_timedOut { false };
    FormatContextPtr m_container;
    CodecContextPtr m_decoder;
    PacketPtr m_packet { av_packet_alloc() };
    FramePtr m_frame { av_frame_alloc() };
    SwrContextPtr m_toFloat;
    AVChannelLayout m_toFloatInput {};
    int m_toFloatInputFormat { -1 };
    AVStream* m_stream { nullptr };
    int m_streamIndex { -1 };

    int64_t m_firstPacketPts { AV_NOPTS_VALUE };
    // Where packets start, from the length scan: demuxers that guess time
    // stamps from byte positions (variable-rate mp3) seek by this instead.
    struct SeekPoint {
        int64_t position;  // byte offset of the packet
        int64_t timestamp; // its exact time stamp, stream time base
    };
    std::vector<SeekPoint> m_seekPoints;
    // After a seek by byte position, packets get their time stamps from here.
    int64_t m_nextPacketPts { AV_NOPTS_VALUE };
    // The presentation time (stream time base) of frame 0.
    int64_t m_startPts { AV_NOPTS_VALUE };

    // The last decoded frame as planar float, and where it lies.
    std::vector<std::vector<float>> m_pending;
    int64_t m_pendingIndex { 0 };
    int64_t m_pendingCount { 0 };
    int64_t m_nextIndex { 0 };
    // How the next decoded frame is placed: by counting on from the last one;
    // by its time stamp (after a seek: frames without one are dropped); or at
    // the start, by its time stamp when it has one.
    enum class Placement { Counting, ByTimestamp, AtStart };
    Placement m_placement { Placement::AtStart };
    bool m_draining { false };
    bool m_endOfStream { false };
    int64_t m_preroll { SeekPreroll };
    int64_t m_lastPageOffset { -1 };
    // Whether the first packet after the last seek came from the last page.
    bool m_firstPacketAfterSeek { false };
    bool m_landedOnLastPage { false };
};

FFmpegAudioFile::FFmpegAudioFile(foundation::URL url, const std::string& path)
    : AudioFile(std::move(url))
    , m_name(path)
{
    quietFFmpegLogging();
    if (!m_packet || !m_frame)
        throw std::bad_alloc();

    // Reading that ran out of time found nothing by then: said as such.
    auto notAudio = [this] {
        if (m_timedOut)
            return fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " is not in an audio format that can be read: no audio was found in it within " + std::to_string(OpenLimit.count()) + " ms.");
        return fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " is not in an audio format that can be read.");
    };
    auto noDecodableAudio = [&] {
        if (m_timedOut)
            return notAudio();
        return fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " holds no audio that can be decoded.");
    };
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        throw std::bad_alloc();
    raw->interrupt_callback = { &FFmpegAudioFile::interruptDemuxing, this };
    m_deadline = std::chrono::steady_clock::now() + OpenLimit;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", AudioContainers, 0);
    // The file: prefix keeps a path with a colon or a pipe from naming another protocol.
    int status = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        if (status == AVERROR(EACCES))
            throw fileError(AudioFileError::PermissionDenied, "The audio file " + quoted(m_name) + " could not be opened: permission denied.");
        throw notAudio();
    }
    m_container.reset(raw);

    // Stopped by the time limit it may still have found the audio (its
    // parameters): junk after the audio is read on until the limit.
    if (avformat_find_stream_info(raw, nullptr) < 0 && !m_timedOut)
        throw notAudio();
    const AVCodec* codec = nullptr;
    m_streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (m_streamIndex < 0 || !codec)
        throw noDecodableAudio();
    m_stream = raw->streams[m_streamIndex];
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (static_cast<int>(i) != m_streamIndex)
            raw->streams[i]->discard = AVDISCARD_ALL;
    }

    AVCodecParameters* parameters = m_stream->codecpar;
    if (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0)
        throw noDecodableAudio();
    // Headers can claim anything; buffers are sized from these.
    if (parameters->sample_rate < MinSampleRate || parameters->sample_rate > MaxSampleRate)
        throw fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " has a sample rate of " + std::to_string(parameters->sample_rate) + " Hz; rates from " + std::to_string(MinSampleRate) + " to " + std::to_string(MaxSampleRate) + " Hz can be read.");
    if (parameters->ch_layout.nb_channels > MaxChannels)
        throw fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " has " + std::to_string(parameters->ch_layout.nb_channels) + " channels; at most " + std::to_string(MaxChannels) + " can be read.");

    m_decoder.reset(avcodec_alloc_context3(codec));
    if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), parameters) < 0)
        throw fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " holds no audio that can be decoded.");
    m_decoder->pkt_timebase = m_stream->time_base;
    if (avcodec_open2(m_decoder.get(), codec, nullptr) < 0)
        throw fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(m_name) + " holds no audio that can be decoded.");

    if (parameters->codec_id == AV_CODEC_ID_MP3 && parameters->frame_size > 0)
        m_preroll = std::max<int64_t>(SeekPreroll, MP3PrerollFrames * parameters->frame_size);
    if (std::strcmp(raw->iformat->name, "ogg") == 0)
        m_lastPageOffset = lastOggPageOffset(path);
    m_format.sampleRate = parameters->sample_rate;
    m_format.channelCount = static_cast<uint32_t>(parameters->ch_layout.nb_channels);
    m_pending.resize(m_format.channelCount);

    // The first frame that decodes fixes the time stamp of frame 0 and shows
    // that the file holds audio at all. One step: the packets the stream
    // search read are still queued.
    m_timedOut = false;
    m_deadline = std::chrono::steady_clock::now() + StepLimit;
    if (!decodeNext())
        throw noDecodableAudio();
    m_limitEachStep = true;

    // mp3 headers carry an estimate at best; everything else is believed when
    // its last frame can be read.
    bool isMP3 = std::strcmp(raw->iformat->name, "mp3") == 0;
    int64_t length = isMP3 ? -1 : lengthFromHeader();
    if (length > 0) {
        m_length = length;
        PCMBuffer last(m_format, 1);
        if (read(last, length - 1, 1) == 1)
            return;
    }
    int64_t scanned = scanLength();
    m_length = length > 0 ? std::min(scanned, length) : scanned;
    m_length = std::max<int64_t>(m_length, 0);
}

int FFmpegAudioFile::interruptDemuxing(void* file)
{
    auto* self = static_cast<FFmpegAudioFile*>(file);
    if (std::chrono::steady_clock::now() <= self->m_deadline)
        return 0;
    self->m_timedOut = true;
    return 1;
}

void FFmpegAudioFile::armStep()
{
    if (m_limitEachStep)
        m_deadline = std::chrono::steady_clock::now() + StepLimit;
}

int FFmpegAudioFile::readPacket()
{
    armStep();
    return av_read_frame(m_container.get(), m_packet.get());
}

int FFmpegAudioFile::seekFrame(int64_t timestamp, int flags)
{
    armStep();
    return av_seek_frame(m_container.get(), m_streamIndex, timestamp, flags);
}

int64_t FFmpegAudioFile::lengthFromHeader() const
{
    if (m_container->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return -1;
    if (m_stream->duration == AV_NOPTS_VALUE || m_stream->duration <= 0)
        return -1;
    return av_rescale_q(m_stream->duration, m_stream->time_base, frameTimeBase());
}

// Counts the frames that a full decode yields from packet durations and the
// encoder delay and padding marked on the packets, without decoding.
int64_t FFmpegAudioFile::scanLength()
{
    rewind();
    int64_t durations = 0;
    int64_t skipped = 0;
    bool complete = true;
    bool byteSeekable = !(m_container->iformat->flags & AVFMT_NO_BYTE_SEEK);
    int64_t timestamp = AV_NOPTS_VALUE;
    size_t packets = 0;
    m_seekPoints.clear();
    while (readPacket() >= 0) {
        AVPacket* packet = m_packet.get();
        if (packet->stream_index == m_streamIndex) {
            if (timestamp == AV_NOPTS_VALUE)
                timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : 0;
            // Every fourth packet is close enough: the preroll is longer.
            if (byteSeekable && packet->pos >= 0 && packets++ % 4 == 0)
                m_seekPoints.push_back({ packet->pos, timestamp });
            timestamp += std::max<int64_t>(packet->duration, 0);
            if (packet->duration > 0)
                durations += packet->duration;
            else
                complete = false;
            size_t size = 0;
            const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8)
                skipped += static_cast<int64_t>(AV_RL32(skip)) + AV_RL32(skip + 4);
        }
        av_packet_unref(packet);
    }
    int64_t length = av_rescale_q(durations, m_stream->time_base, frameTimeBase()) - skipped;
    if (!complete) {
        m_seekPoints.clear();
        // Packets without durations: count what the decoder gives. Frame by
        // frame, so memory stays small however long the file is.
        rewind();
        length = 0;
        while (decodeNext())
            length = m_nextIndex;
    }
    rewind();
    return length;
}

void FFmpegAudioFile::resetDecoding(int64_t expectedIndex)
{
    avcodec_flush_buffers(m_decoder.get());
    m_pendingCount = 0;
    m_pendingIndex = expectedIndex;
    m_nextIndex = expectedIndex;
    m_placement = Placement::ByTimestamp;
    m_draining = false;
    m_endOfStream = false;
    m_nextPacketPts = AV_NOPTS_VALUE;
    m_firstPacketAfterSeek = true;
    m_landedOnLastPage = false;
}

void FFmpegAudioFile::rewind()
{
    if (!m_seekPoints.empty()) {
        // Frames before frame 0 (an encoder delay the demuxer no longer marks
        // after byte seeks) get negative indices and are dropped.
        const SeekPoint& first = m_seekPoints.front();
        if (seekFrame(first.position, AVSEEK_FLAG_BYTE) >= 0) {
            resetDecoding(0);
            m_placement = Placement::AtStart;
            m_nextPacketPts = first.timestamp;
            return;
        }
    }
    int64_t target = m_firstPacketPts != AV_NOPTS_VALUE ? m_firstPacketPts : 0;
    if (seekFrame(target, AVSEEK_FLAG_BACKWARD) < 0) {
        armStep();
        avformat_seek_file(m_container.get(), m_streamIndex, INT64_MIN, target, target, 0);
    }
    resetDecoding(0);
    m_placement = Placement::AtStart;
}

// Positions the demuxer at or before `frame`; false when it cannot.
bool FFmpegAudioFile::seekNear(int64_t frame)
{
    int64_t timestamp = m_startPts + av_rescale_q(frame, frameTimeBase(), m_stream->time_base);
    if (m_seekPoints.empty()) {
        if (seekFrame(timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        resetDecoding(frame);
        return true;
    }
    auto after = std::upper_bound(m_seekPoints.begin(), m_seekPoints.end(), timestamp,
        [](int64_t t, const SeekPoint& point) { return t < point.timestamp; });
    if (after == m_seekPoints.begin())
        return false;
    const SeekPoint& point = *(after - 1);
    if (seekFrame(point.position, AVSEEK_FLAG_BYTE) < 0)
        return false;
    resetDecoding(frame);
    m_nextPacketPts = point.timestamp;
    return true;
}

void FFmpegAudioFile::seekTo(int64_t target)
{
    int64_t preroll = m_preroll;
    while (true) {
        int64_t seekFrame = target - preroll;
        if (seekFrame <= 0) {
            rewind();
            return;
        }
        // Some demuxers land past the target, or on a page whose time stamps
        // are off (ogg near its end): go back further.
        if (seekNear(seekFrame) && decodeNext() && m_pendingIndex <= target && !m_landedOnLastPage)
            return;
        preroll *= 8;
    }
}

bool FFmpegAudioFile::decodeNext()
{
    if (m_endOfStream)
        return false;
    AVCodecContext* decoder = m_decoder.get();
    while (true) {
        int status = avcodec_receive_frame(decoder, m_frame.get());
        if (status == 0) {
            if (takeFrame())
                return true;
            continue;
        }
        if (status == AVERROR_EOF || (status != AVERROR(EAGAIN) && m_draining)) {
            m_endOfStream = true;
            return false;
        }
        // EAGAIN, or a frame that failed to decode: feed the next packet.
        if (m_draining) {
            m_endOfStream = true;
            return false;
        }
        if (readPacket() < 0) {
            avcodec_send_packet(decoder, nullptr);
            m_draining = true;
            continue;
        }
        AVPacket* packet = m_packet.get();
        if (packet->stream_index == m_streamIndex) {
            if (m_firstPacketPts == AV_NOPTS_VALUE)
                m_firstPacketPts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (m_firstPacketAfterSeek) {
                m_firstPacketAfterSeek = false;
                m_landedOnLastPage = m_lastPageOffset >= 0 && packet->pos >= m_lastPageOffset;
            }
            if (m_nextPacketPts != AV_NOPTS_VALUE) {
                packet->pts = packet->dts = m_nextPacketPts;
                m_nextPacketPts += std::max<int64_t>(packet->duration, 0);
            }
            // A packet that fails to decode is dropped; the stream goes on.
            avcodec_send_packet(decoder, packet);
        }
        av_packet_unref(packet);
    }
}

// Places the decoded frame on the file's frame axis and keeps it as planar
// float. False for a frame that does not belong to the file's format.
bool FFmpegAudioFile::takeFrame()
{
    AVFrame* frame = m_frame.get();
    if (frame->sample_rate != static_cast<int>(m_format.sampleRate) || frame->nb_samples <= 0) {
        av_frame_unref(frame);
        return false;
    }
    int64_t pts = frame->best_effort_timestamp;
    int64_t index = m_nextIndex;
    if (m_startPts == AV_NOPTS_VALUE) {
        m_startPts = pts != AV_NOPTS_VALUE ? pts : 0;
        index = 0;
    } else if (m_placement != Placement::Counting && pts != AV_NOPTS_VALUE) {
        index = av_rescale_q(pts - m_startPts, m_stream->time_base, frameTimeBase());
    } else if (m_placement == Placement::ByTimestamp) {
        // Somewhere after a seek, but where exactly is not known yet.
        av_frame_unref(frame);
        return false;
    }
    m_placement = Placement::Counting;
    convertFrame();
    m_pendingIndex = index;
    m_pendingCount = frame->nb_samples;
    m_nextIndex = index + frame->nb_samples;
    av_frame_unref(frame);
    return true;
}

void FFmpegAudioFile::convertFrame()
{
    AVFrame* frame = m_frame.get();
    size_t count = static_cast<size_t>(frame->nb_samples);
    for (auto& channel : m_pending)
        channel.resize(count);
    uint32_t channels = m_format.channelCount;
    if (frame->format == AV_SAMPLE_FMT_FLTP && frame->ch_layout.nb_channels == static_cast<int>(channels)) {
        for (uint32_t c = 0; c < channels; ++c)
            std::memcpy(m_pending[c].data(), frame->extended_data[c], count * sizeof(float));
        return;
    }
    if (frame->format == AV_SAMPLE_FMT_FLT && frame->ch_layout.nb_channels == static_cast<int>(channels)) {
        const float* in = reinterpret_cast<const float*>(frame->extended_data[0]);
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t c = 0; c < channels; ++c)
                m_pending[c][i] = in[i * channels + c];
        }
        return;
    }
    // Integer samples, or a frame whose channel layout changed: libswresample
    // at the same rate (no delay, same count).
    if (!m_toFloat || frame->format != m_toFloatInputFormat || av_channel_layout_compare(&frame->ch_layout, &m_toFloatInput) != 0) {
        AVChannelLayout input {};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0)
            av_channel_layout_default(&input, frame->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&input, &frame->ch_layout);
        AVChannelLayout output {};
        if (static_cast<int>(channels) == input.nb_channels)
            av_channel_layout_copy(&output, &input);
        else
            av_channel_layout_default(&output, static_cast<int>(channels));
        SwrContext* context = nullptr;
        int rate = frame->sample_rate;
        bool ok = swr_alloc_set_opts2(&context, &output, AV_SAMPLE_FMT_FLTP, rate, &input, static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr) >= 0
            && swr_init(context) >= 0;
        av_channel_layout_uninit(&output);
        m_toFloat.reset(context);
        av_channel_layout_uninit(&m_toFloatInput);
        av_channel_layout_copy(&m_toFloatInput, &frame->ch_layout);
        av_channel_layout_uninit(&input);
        m_toFloatInputFormat = frame->format;
        if (!ok)
            m_toFloat.reset();
    }
    std::vector<uint8_t*> planes(channels);
    for (uint32_t c = 0; c < channels; ++c)
        planes[c] = reinterpret_cast<uint8_t*>(m_pending[c].data());
    int produced = m_toFloat ? swr_convert(m_toFloat.get(), planes.data(), frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples) : -1;
    if (produced < 0)
        produced = 0;
    for (uint32_t c = 0; c < channels; ++c)
        std::fill(m_pending[c].begin() + produced, m_pending[c].end(), 0.0f);
}

uint32_t FFmpegAudioFile::read(PCMBuffer& buffer, int64_t startFrame, uint32_t frames)
{
    std::lock_guard lock(m_mutex);
    if (!(buffer.format() == m_format))
        throw fileError(AudioFileError::FormatMismatch, "A read from " + quoted(m_name) + " needs a buffer in the file's processing format.");
    frames = std::min(frames, buffer.frameCapacity());
    if (startFrame < 0 || startFrame >= m_length || frames == 0) {
        buffer.setFrameLength(0);
        return 0;
    }
    frames = static_cast<uint32_t>(std::min<int64_t>(frames, m_length - startFrame));

    // Decoding on is cheaper than a seek for targets this close ahead.
    const int64_t decodeAheadLimit = std::max<int64_t>(2 * m_preroll, static_cast<int64_t>(m_format.sampleRate));
    float* const* out = buffer.floatChannelData();
    uint32_t filled = 0;
    bool sought = false;
    while (filled < frames) {
        int64_t position = startFrame + filled;
        if (m_pendingCount > 0 && position >= m_pendingIndex && position < m_pendingIndex + m_pendingCount) {
            int64_t offset = position - m_pendingIndex;
            uint32_t count = static_cast<uint32_t>(std::min<int64_t>(frames - filled, m_pendingCount - offset));
            for (uint32_t c = 0; c < m_format.channelCount; ++c)
                std::memcpy(out[c] + filled, m_pending[c].data() + offset, count * sizeof(float));
            filled += count;
            continue;
        }
        bool ahead = position >= m_nextIndex && !m_endOfStream;
        if (ahead && (sought || position < m_nextIndex + decodeAheadLimit)) {
            if (!decodeNext())
                break;
            continue;
        }
        if (sought)
            break; // behind the decoder even after a seek, or past the end
        seekTo(position);
        sought = true;
    }
    // A file shorter than its header said ends here.
    buffer.setFrameLength(filled);
    return filled;
}

}

std::shared_ptr<AudioFile> AudioFile::openForReading(const foundation::URL& url)
{
    if (!url.isFileURL())
        throw fileError(AudioFileError::NotAFileURL, "Only file URLs can be opened as audio files, not " + quoted(url.absoluteString()) + ".");
    if (!url.host().empty() && url.host() != "localhost")
        throw fileError(AudioFileError::NotAFileURL, "The file URL " + quoted(url.absoluteString()) + " names another host; only local files can be opened.");
    auto filePath = url.filePath();
    if (!filePath) {
        if (url.path().find('\0') != std::string::npos)
            throw fileError(AudioFileError::NotAFileURL, "The file URL " + quoted(url.absoluteString()) + " holds an encoded NUL character (%00); no file path can.");
        throw fileError(AudioFileError::NotAFileURL, "The file URL " + quoted(url.absoluteString()) + " has a relative path; only absolute file URLs can be opened.");
    }
    const std::string& path = *filePath;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        if (errno == EACCES)
            throw fileError(AudioFileError::PermissionDenied, "The audio file " + quoted(path) + " could not be opened: permission denied.");
        throw fileError(AudioFileError::FileNotFound, "The audio file " + quoted(path) + " does not exist.");
    }
    if (!S_ISREG(info.st_mode))
        throw fileError(AudioFileError::NotARegularFile, "The path " + quoted(path) + " is not a file (it is a directory or a device).");
    if (::access(path.c_str(), R_OK) != 0)
        throw fileError(AudioFileError::PermissionDenied, "The audio file " + quoted(path) + " could not be opened: permission denied.");
    if (info.st_size == 0)
        throw fileError(AudioFileError::UnsupportedFormat, "The file " + quoted(path) + " is empty.");
    return std::make_shared<FFmpegAudioFile>(url, path);
}

}
