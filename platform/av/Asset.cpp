/*
 * Reads an asset's tracks and duration from a local media file the first time either is asked for,
 * and caches the result, any error included, for every later call. load opens the file and builds
 * one AssetTrack per stream, skipping cover art. It takes the longest audio or video track's
 * duration and falls back to the container's own figure. Only when neither is known does it read
 * stream info from packets and try again; if that still gives nothing, the asset is marked
 * indefinite. Stream times are converted from FFmpeg's rational time bases into MediaTime values.
 */
#include "av/Asset.h"

#include "av/MediaInput.h"

#include <limits>

namespace av {
namespace {

MediaTime timeOf(int64_t ticks, AVRational timeBase)
{
    // A missing or negative tick count, or a time base with a non-positive part, gives an invalid
    // time rather than a wrong one.
    if (ticks == AV_NOPTS_VALUE || ticks < 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return MediaTime::invalid();
    // With time base 1/90000, 90000 ticks become value 90000 over timescale 90000, which is one
    // second. With 1001/30000, 300 ticks become 300300 over 30000, which is 10.01 seconds.
    int64_t value = 0;
    if (timeBase.num == 1 && !__builtin_mul_overflow(ticks, int64_t { 1 }, &value))
        return MediaTime::make(value, timeBase.den);
    if (!__builtin_mul_overflow(ticks, static_cast<int64_t>(timeBase.num), &value))
        return MediaTime::make(value, timeBase.den);
    // Rescaling to AV_TIME_BASE units happens only when ticks times the numerator overflows, and
    // it drops precision below a microsecond.
    return MediaTime::make(av_rescale_q(ticks, timeBase, AVRational { 1, AV_TIME_BASE }), AV_TIME_BASE);
}

bool longer(const MediaTime& a, const MediaTime& b)
{
    // An invalid b loses to any valid a, so the first valid track always replaces the invalid
    // starting value in durationOf.
    if (!b.isValid())
        return a.isValid();
    if (!a.isValid())
        return false;
    return av_compare_ts(a.value, AVRational { 1, a.timescale }, b.value, AVRational { 1, b.timescale }) > 0;
}

AssetTrack::MediaType mediaTypeOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
        return AssetTrack::MediaType::Audio;
    case AVMEDIA_TYPE_VIDEO:
        return AssetTrack::MediaType::Video;
    default:
        return AssetTrack::MediaType::Other;
    }
}

// The longest track, or the container's own figure when no track has one.
MediaTime durationOf(const AVFormatContext* container, const std::vector<AssetTrack>& tracks)
{
    MediaTime longest = MediaTime::invalid();
    for (const auto& track : tracks) {
        // Tracks of type Other, such as subtitles or data, never set the asset's length.
        if (track.mediaType != AssetTrack::MediaType::Other && longer(track.duration, longest))
            longest = track.duration;
    }
    if (longest.isValid())
        return longest;
    if (container->duration != AV_NOPTS_VALUE && container->duration >= 0)
        return MediaTime::make(container->duration, AV_TIME_BASE);
    return MediaTime::invalid();
}

std::vector<AssetTrack> tracksOf(const AVFormatContext* container)
{
    std::vector<AssetTrack> tracks;
    for (unsigned i = 0; i < container->nb_streams; ++i) {
        const AVStream* stream = container->streams[i];
        // Cover art is a picture stream, not a track of the movie.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        AssetTrack track;
        // trackID is the stream index, so skipping cover art leaves a gap: streams video, cover,
        // audio give IDs 0 and 2.
        track.trackID = static_cast<int>(i);
        track.mediaType = mediaTypeOf(stream->codecpar->codec_type);
        track.codecName = avcodec_get_name(stream->codecpar->codec_id);
        track.duration = timeOf(stream->duration, stream->time_base);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

}

std::shared_ptr<Asset> Asset::assetWithURL(const foundation::URL& url)
{
    return URLAsset::create(url);
}

std::shared_ptr<URLAsset> URLAsset::create(const foundation::URL& url)
{
    // Passkey is private to URLAsset, so only create can build one, while make_shared can still
    // reach the public constructor.
    return std::make_shared<URLAsset>(Passkey {}, url);
}

const Asset::Loaded& Asset::load() const
{
    // call_once makes concurrent first callers wait for a single read. An exception other than the
    // two caught below leaves the flag unset, so the next call reads again.
    std::call_once(m_loadOnce, [this] {
        try {
            std::string path = localMediaPath(m_url);
            FormatContextPtr container = openLocalMedia(path);
            // Most containers give their durations in their headers; only the
            // others are worth reading packets for.
            m_loaded.tracks = tracksOf(container.get());
            m_loaded.duration = durationOf(container.get(), m_loaded.tracks);
            if (!m_loaded.duration.isValid()) {
                findStreamInfo(container.get(), path);
                m_loaded.tracks = tracksOf(container.get());
                m_loaded.duration = durationOf(container.get(), m_loaded.tracks);
                if (!m_loaded.duration.isValid())
                    m_loaded.duration = MediaTime::indefinite();
            }
        } catch (const foundation::Error& error) {
            // A failed read still counts as loaded: every later call gets the same invalid
            // duration, no tracks, and this error.
            m_loaded = Loaded { MediaTime::invalid(), {}, error };
        } catch (const std::bad_alloc&) {
            m_loaded = Loaded { MediaTime::invalid(), {}, assetError(static_cast<long>(AssetError::UnreadableMedia), "Out of memory while reading " + quotedName(m_url.absoluteString()) + ".") };
        }
    });
    return m_loaded;
}

MediaTime Asset::duration() const
{
    return load().duration;
}

std::vector<AssetTrack> Asset::tracks() const
{
    return load().tracks;
}

std::optional<foundation::Error> Asset::loadError() const
{
    return load().error;
}

}
