/*
 * Encodes BGRA pictures and planar float stereo sound into a mov file through libavformat, with
 * libx264 for video and AAC for audio. The constructor stores the description, and Impl::open then
 * sets up everything in order: the container, both encoders with their streams and reusable
 * frames, and finally the file and its header. Each picture is converted into the one reusable YUV
 * 4:2:0 frame, sent with its frame index as pts, and drained to the file. Sound collects in two
 * pending buffers until a whole AAC frame is there. finish must come last: it pads the video,
 * flushes the leftover sound and both encoders, then writes the trailer and closes the file.
 */
#include "replay/MovieWriter.h"

#include "replay/PictureConversion.h"
#include "replay/RecordingError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace replay {

namespace {

// Turns a negative libav status into its message text; the buffer starts zero-filled, so the
// returned string is always terminated.
std::string ffmpegText(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    av_strerror(status, text, sizeof text);
    return text;
}

// Adds libav's text only for a negative status, and callers pass 0 where libav reported nothing:
// status 0 gives "What." and AVERROR(ENOMEM) gives "What: " plus libav's message and a period.
[[noreturn]] void fail(RecordingError code, const std::string& what, int status)
{
    throw recordingError(code, what + (status < 0 ? ": " + ffmpegText(status) : std::string()) + ".");
}

}

// Owns every libav object of one movie. Because MovieWriter holds it in a unique_ptr, a throw
// partway through open still runs this destructor, which frees whatever had been allocated by
// then.
struct MovieWriter::Impl {
    MovieDesc desc;
    AVFormatContext* format { nullptr };
    // Set once avio_open succeeds and cleared by finish after it closes the file, so the
    // destructor closes the file only while it is still open.
    bool fileOpen { false };
    bool headerWritten { false };
    AVCodecContext* video { nullptr };
    AVCodecContext* audio { nullptr };
    AVStream* videoStream { nullptr };
    AVStream* audioStream { nullptr };
    AVFrame* picture { nullptr }; // the last picture, converted
    AVFrame* sound { nullptr };
    AVPacket* packet { nullptr };
    SwsContext* scaler { nullptr };
    // False until the first addVideoFrame; until then repeatVideoFrame sends nothing and finish
    // adds no closing copy.
    bool hasPicture { false };
    // Frame index of the last picture sent to the video encoder, or -1 before any.
    int64_t lastIndex { -1 };
    int64_t videoFrames { 0 };
    // Samples per channel sent to AAC so far, which is also the next sound frame's pts in the
    // 1/sampleRate time base.
    int64_t audioFrames { 0 };
    // Sound waiting for a whole encoder frame.
    std::vector<float> pendingLeft, pendingRight;

    // The libav free functions take the pointer's address, accept null and clear it, so any subset
    // of these objects may exist here.
    ~Impl()
    {
        sws_freeContext(scaler);
        av_frame_free(&picture);
        av_frame_free(&sound);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format) {
            // avformat_free_context does not close the output, so the file is closed first, but
            // only while it is still open.
            if (fileOpen)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void open();
    void openVideo();
    void openAudio();
    void drain(AVCodecContext* codec, AVStream* stream, int64_t packetDuration);
    void encodeSound(size_t frames);
};

// The muxer context has to exist before the encoders, because they read its global-header flag and
// add their streams to it. Both streams must exist before the header is written, and the file must
// be open before that.
void MovieWriter::Impl::open()
{
    // The encoders' progress reports are not for the app's console; failures come back as errors.
    static std::once_flag quiet;
    // The log level is process-wide, so it is set once for every writer.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    // Forces the mov muxer whatever the path's extension is. The path is only recorded here;
    // avio_open opens the file further down.
    int status = avformat_alloc_output_context2(&format, nullptr, "mov", desc.path.c_str());
    if (status < 0 || !format)
        fail(RecordingError::Failed, "The movie could not be set up", status);
    openVideo();
    openAudio();
    packet = av_packet_alloc();
    if (!packet)
        fail(RecordingError::Failed, "Out of memory", AVERROR(ENOMEM));
    status = avio_open(&format->pb, desc.path.c_str(), AVIO_FLAG_WRITE);
    if (status < 0)
        fail(RecordingError::FailedToSave, "The movie file " + desc.path + " could not be opened", status);
    fileOpen = true;
    status = avformat_write_header(format, nullptr);
    if (status < 0)
        fail(RecordingError::FailedToSave, "The movie could not be started", status);
    headerWritten = true;
}

void MovieWriter::Impl::openVideo()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        fail(RecordingError::Failed, "The H.264 encoder (libx264) is not available", 0);
    video = avcodec_alloc_context3(codec);
    // Rounds each side down to even, because 4:2:0 chroma halves both: 1081 becomes 1080.
    video->width = desc.width & ~1;
    video->height = desc.height & ~1;
    // A side of 1 rounds to 0 and fails here, while a side of 3 becomes 2 and passes.
    if (video->width < 2 || video->height < 2)
        fail(RecordingError::Failed, "The screen is too small to record", 0);
    // A time base of one frame makes each pts a plain frame index: at 30 fps, index 45 sits at 1.5
    // s.
    video->time_base = { 1, desc.framesPerSecond };
    video->framerate = { desc.framesPerSecond, 1 };
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // A keyframe every two seconds, for example every 60 frames at 30 fps.
    video->gop_size = desc.framesPerSecond * 2;
    // Limited-range BT.709, matching convertBGRAToI420's coefficients and the swscale details set
    // in addVideoFrame.
    video->color_range = AVCOL_RANGE_MPEG;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    // When the muxer asks for global headers, the encoder has to be told before avcodec_open2, so
    // the extradata goes into the stream header.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // Real time on a phone-sized screen beside a shader that uses every core.
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "crf", "23", 0);
    int status = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (status < 0)
        fail(RecordingError::Failed, "The H.264 encoder could not start", status);
    // The stream's time base is only a request, and avformat_write_header may change it; this is
    // why drain rescales every packet.
    videoStream = avformat_new_stream(format, nullptr);
    videoStream->time_base = video->time_base;
    // Copied after avcodec_open2, so the stream parameters include the extradata the open
    // produced.
    avcodec_parameters_from_context(videoStream->codecpar, video);

    // One picture buffer is allocated for the whole movie and refilled for every frame.
    picture = av_frame_alloc();
    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    status = av_frame_get_buffer(picture, 0);
    if (status < 0)
        fail(RecordingError::Failed, "Out of memory for the picture", status);
}

void MovieWriter::Impl::openAudio()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        fail(RecordingError::Failed, "The AAC encoder is not available", 0);
    audio = avcodec_alloc_context3(codec);
    // Planar float, so encodeSound can copy pendingLeft into data[0] and pendingRight into data[1]
    // unchanged.
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = desc.sampleRate;
    audio->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
    audio->bit_rate = 160000;
    // A time base of one sample makes a frame's pts the count of samples sent before it.
    audio->time_base = { 1, desc.sampleRate };
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = avcodec_open2(audio, codec, nullptr);
    if (status < 0)
        fail(RecordingError::Failed, "The AAC encoder could not start", status);
    audioStream = avformat_new_stream(format, nullptr);
    audioStream->time_base = audio->time_base;
    avcodec_parameters_from_context(audioStream->codecpar, audio);

    sound = av_frame_alloc();
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
    // frame_size is known only after avcodec_open2. The buffer is sized for one whole encoder
    // frame, and encodeSound lowers nb_samples only for the last, shorter one.
    sound->nb_samples = audio->frame_size;
    status = av_frame_get_buffer(sound, 0);
    if (status < 0)
        fail(RecordingError::Failed, "Out of memory for the sound", status);
}

// Writes every packet the encoder has ready. EAGAIN means it wants more input, and EOF means a
// flush is complete. packetDuration is in the codec's time base: 1 for a video frame, or the
// number of samples for audio.
void MovieWriter::Impl::drain(AVCodecContext* codec, AVStream* stream, int64_t packetDuration)
{
    for (;;) {
        int status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0)
            fail(RecordingError::Failed, "The encoder failed", status);
        // libx264 leaves the durations at 0, which loses the last frame's time.
        if (packet->duration == 0)
            packet->duration = packetDuration;
        // Converts pts, dts and duration from the codec's time base into whatever time base the
        // muxer chose for the stream.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // av_interleaved_write_frame takes over the packet's data and leaves the packet blank, so
        // the same packet is reused on the next pass.
        status = av_interleaved_write_frame(format, packet);
        if (status < 0)
            fail(RecordingError::FailedToSave, "The movie could not be written", status);
    }
}

// Sends the first `frames` samples of each pending channel as one AAC frame. `frames` must not
// exceed frame_size, because the frame buffer holds only that many.
void MovieWriter::Impl::encodeSound(size_t frames)
{
    // The encoder may still hold a reference to the previous buffer; if it does, this gives the
    // frame a buffer of its own before it is overwritten.
    int status = av_frame_make_writable(sound);
    if (status < 0)
        fail(RecordingError::Failed, "Out of memory for the sound", status);
    sound->nb_samples = static_cast<int>(frames);
    std::memcpy(sound->data[0], pendingLeft.data(), frames * sizeof(float));
    std::memcpy(sound->data[1], pendingRight.data(), frames * sizeof(float));
    // After three frames of 1024 samples, the fourth gets pts 3072.
    sound->pts = audioFrames;
    audioFrames += static_cast<int64_t>(frames);
    pendingLeft.erase(pendingLeft.begin(), pendingLeft.begin() + static_cast<std::ptrdiff_t>(frames));
    pendingRight.erase(pendingRight.begin(), pendingRight.begin() + static_cast<std::ptrdiff_t>(frames));
    status = avcodec_send_frame(audio, sound);
    if (status < 0)
        fail(RecordingError::Failed, "The AAC encoder failed", status);
    // `frames` serves as the duration, counted in samples, for any packet that arrives without
    // one.
    drain(audio, audioStream, static_cast<int64_t>(frames));
}

MovieWriter::MovieWriter(const MovieDesc& desc)
    : m_impl(std::make_unique<Impl>())
{
    // The description is stored before open, because open and the encoder setup read it.
    m_impl->desc = desc;
    m_impl->open();
}

MovieWriter::~MovieWriter() = default;

// A picture exactly the movie's (even) size goes through convertBGRAToI420. Any other size,
// including an odd screen whose movie size was rounded down, goes through swscale. Either way it
// then becomes frame `index`.
void MovieWriter::addVideoFrame(const uint8_t* bgra, int width, int height, size_t bytesPerRow, int64_t index)
{
    Impl& m = *m_impl;
    if (width <= 0 || height <= 0)
        return;
    // The encoder may still reference the buffer from the previous frame, so the buffer is made
    // private before it is overwritten.
    int status = av_frame_make_writable(m.picture);
    if (status < 0)
        fail(RecordingError::Failed, "Out of memory for the picture", status);
    if (width == m.video->width && height == m.video->height) {
        convertBGRAToI420(bgra, bytesPerRow, width, height, m.picture->data[0], m.picture->linesize[0],
            m.picture->data[1], m.picture->linesize[1], m.picture->data[2], m.picture->linesize[2]);
    } else {
        // The screen changed size (or is odd): scaled to the movie's.
        m.scaler = sws_getCachedContext(m.scaler, width, height, AV_PIX_FMT_BGRA, m.video->width, m.video->height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m.scaler)
            fail(RecordingError::Failed, "The picture could not be converted", 0);
        // Full-range source, limited-range destination, both BT.709. Brightness is 0, and contrast
        // and saturation are 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(m.scaler, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        const uint8_t* source[] = { bgra };
        const int sourceStride[] = { static_cast<int>(bytesPerRow) };
        sws_scale(m.scaler, source, sourceStride, 0, height, m.picture->data, m.picture->linesize);
    }
    m.hasPicture = true;
    // A new picture is sent the same way as a repeat; only the pixels differ.
    repeatVideoFrame(index);
}

// The stored picture is sent again with pts `index`. Since pts is the frame index, a jump from 10
// to 14 leaves frame 10 showing for four frame times.
void MovieWriter::repeatVideoFrame(int64_t index)
{
    Impl& m = *m_impl;
    if (!m.hasPicture)
        return;
    m.picture->pts = index;
    m.lastIndex = index;
    int status = avcodec_send_frame(m.video, m.picture);
    if (status < 0)
        fail(RecordingError::Failed, "The H.264 encoder failed", status);
    // Counts every frame sent, repeats included.
    ++m.videoFrames;
    // A duration of 1 frame fills in only where the encoder left it 0.
    m.drain(m.video, m.videoStream, 1);
}

bool MovieWriter::hasVideoFrame() const
{
    return m_impl->hasPicture;
}

int64_t MovieWriter::lastVideoIndex() const
{
    return m_impl->lastIndex;
}

// Sound is appended to the pending buffers, and whole frame_size chunks are encoded at once; the
// remainder waits for the next call or for finish. With a frame_size of 1024, adding 2500 samples
// to empty buffers encodes two frames and leaves 452.
void MovieWriter::addAudio(const float* left, const float* right, size_t frames)
{
    Impl& m = *m_impl;
    m.pendingLeft.insert(m.pendingLeft.end(), left, left + frames);
    m.pendingRight.insert(m.pendingRight.end(), right, right + frames);
    size_t whole = static_cast<size_t>(m.audio->frame_size);
    while (m.pendingLeft.size() >= whole)
        m.encodeSound(whole);
}

// Everything here runs in a fixed order: the closing picture, the leftover sound, the flush of
// both encoders, then the trailer and the close.
void MovieWriter::finish(int64_t endIndex)
{
    Impl& m = *m_impl;
    // One copy of the last picture just before the end carries it there:
    // a frame's time reaches to the next frame's.
    if (m.hasPicture && endIndex - 1 > m.lastIndex)
        repeatVideoFrame(endIndex - 1);
    // The leftover is shorter than frame_size, so it fits the frame buffer as one short frame.
    if (!m.pendingLeft.empty())
        m.encodeSound(m.pendingLeft.size());
    // A null frame puts the encoder into draining, and drain then runs until it reports EOF.
    int status = avcodec_send_frame(m.audio, nullptr);
    if (status < 0)
        fail(RecordingError::Failed, "The AAC encoder failed", status);
    m.drain(m.audio, m.audioStream, m.audio->frame_size);
    status = avcodec_send_frame(m.video, nullptr);
    if (status < 0)
        fail(RecordingError::Failed, "The H.264 encoder failed", status);
    m.drain(m.video, m.videoStream, 1);
    // The trailer writes the mov index; without it the file cannot be played.
    status = av_write_trailer(m.format);
    if (status < 0)
        fail(RecordingError::FailedToSave, "The movie could not be finished", status);
    // avio_closep clears pb. fileOpen is cleared even when closing fails, so the destructor does
    // not close the file a second time.
    status = avio_closep(&m.format->pb);
    m.fileOpen = false;
    if (status < 0)
        fail(RecordingError::FailedToSave, "The movie file could not be closed", status);
}

int64_t MovieWriter::videoFramesWritten() const
{
    return m_impl->videoFrames;
}

// Samples per channel, including the short last frame.
int64_t MovieWriter::audioFramesWritten() const
{
    return m_impl->audioFrames;
}

}
