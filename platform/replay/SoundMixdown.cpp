/*
 * Mixes the sound of several capture rings onto one timeline of 48,000 Hz stereo frames, held as
 * two float vectors whose first element sits at m_base. Each drain matches the set of sources to
 * the rings listed now. It then reads everything each ring holds, converts it to 48 kHz when
 * needed and adds it at that source's cursor. Commit hands a prefix of the timeline to the sink
 * and drops it, so drains for a stretch must come before the commit that ends it.
 */
#include "replay/SoundMixdown.h"

#include "av/OutputObserver.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace replay {

namespace {
// Half a second of frames (24,000): how far a source may drift from its arrival time before it is
// placed again or its batch is dropped.
constexpr int64_t Tolerance = SoundMixdown::Rate / 2;
constexpr uint32_t ReadChunk = 4096;
}

// One ring in the mix. resampler is null when the ring already runs at Rate. cursor is the
// timeline frame where the next frame goes and means something only once placed. gone marks a ring
// that is no longer listed.
struct SoundMixdown::Source {
    std::shared_ptr<av::CaptureRing> ring;
    SwrContext* resampler { nullptr };
    bool placed { false };
    int64_t cursor { 0 };
    bool gone { false };

    ~Source() { swr_free(&resampler); }
};

SoundMixdown::SoundMixdown(std::shared_ptr<av::CaptureRing> microphone)
    : m_microphone(std::move(microphone))
{
    // Room for one ReadChunk of interleaved stereo, two floats a frame.
    m_scratch.resize(ReadChunk * 2);
}

SoundMixdown::~SoundMixdown() = default;

void SoundMixdown::drain(int64_t now)
{
    auto rings = av::OutputObserver::shared().rings();
    if (m_microphone)
        rings.push_back(m_microphone);
    // A missing ring is only marked here, so the take below still collects its last frames before
    // it is erased.
    for (auto& source : m_sources)
        source->gone = std::find(rings.begin(), rings.end(), source->ring) == rings.end();
    for (auto& ring : rings) {
        bool known = std::any_of(m_sources.begin(), m_sources.end(), [&](auto& s) { return s->ring == ring; });
        if (known)
            continue;
        auto source = std::make_unique<Source>();
        source->ring = ring;
        // A ring whose rate rounds to Rate is copied as it is; any other rate, such as 44,100 Hz,
        // gets a stereo float converter.
        if (std::lround(ring->sampleRate()) != Rate) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            swr_alloc_set_opts2(&source->resampler, &stereo, AV_SAMPLE_FMT_FLT, Rate, &stereo, AV_SAMPLE_FMT_FLT,
                static_cast<int>(std::lround(ring->sampleRate())), 0, nullptr);
            // The source is never added when this fails, so the same ring is tried again on every
            // drain.
            if (source->resampler && swr_init(source->resampler) < 0)
                swr_free(&source->resampler);
            if (!source->resampler)
                continue; // a rate we cannot convert stays out of the mix
        }
        m_sources.push_back(std::move(source));
    }
    for (auto& source : m_sources)
        take(*source, now);
    // An engine that stopped leaves once its last frames are in.
    std::erase_if(m_sources, [](auto& s) { return s->gone && s->ring->available() == 0; });
}

void SoundMixdown::take(Source& source, int64_t now)
{
    // A batch that would come out ahead of real time (offline rendering, an
    // unpaced device) is dropped below; skip converting it.
    if (source.placed) {
        // Backlog in 48 kHz frames. Example: cursor 100000, 96000 frames waiting, now 104800;
        // 100000 > 104800 - 96000 + 24000 = 32800, so all of it is thrown away.
        auto estimate = static_cast<int64_t>(double(source.ring->available()) * Rate / source.ring->sampleRate());
        if (source.cursor > now - estimate + Tolerance) {
            source.ring->discardAll();
            return;
        }
    }
    // Everything there is now, in one batch, so that it can be placed as a whole.
    m_resampled.clear();
    for (;;) {
        uint32_t frames = source.ring->read(m_scratch.data(), ReadChunk);
        if (frames == 0)
            break;
        if (!source.resampler) {
            m_resampled.insert(m_resampled.end(), m_scratch.data(), m_scratch.data() + size_t(frames) * 2);
            continue;
        }
        // An upper bound on the output for this input, counting frames the converter held back.
        // The vector then shrinks to what swr_convert made, with negative results counted as zero.
        int room = swr_get_out_samples(source.resampler, static_cast<int>(frames));
        size_t at = m_resampled.size();
        m_resampled.resize(at + size_t(std::max(room, 0)) * 2);
        uint8_t* out[] = { reinterpret_cast<uint8_t*>(m_resampled.data() + at) };
        const uint8_t* in[] = { reinterpret_cast<const uint8_t*>(m_scratch.data()) };
        int made = swr_convert(source.resampler, out, room, in, static_cast<int>(frames));
        m_resampled.resize(at + size_t(std::max(made, 0)) * 2);
    }
    int64_t count = static_cast<int64_t>(m_resampled.size() / 2);
    if (count == 0)
        return;
    // Where these frames belong if they were made just now.
    int64_t arrived = now - count;
    // Example: with cursor 14800, 4800 frames taken at now 20000 give arrived 15200, which is
    // within 24000, so they follow on at 14800. With cursor 19600 at now 100000, 19600 < 71200, so
    // the source moves to 95200.
    if (!source.placed || source.cursor < arrived - Tolerance) {
        source.cursor = arrived;
        source.placed = true;
    } else if (source.cursor > arrived + Tolerance) {
        return; // faster than real time: too early for the recording
    }
    add(source.cursor, m_resampled.data(), static_cast<size_t>(count));
    source.cursor += count;
}

void SoundMixdown::add(int64_t at, const float* stereo, size_t frames)
{
    // Frames before m_base were already committed and are cut off. Example: m_base 10000, at 9000,
    // 4800 frames: 1000 are skipped and the rest start at m_left[0].
    size_t skip = at < m_base ? static_cast<size_t>(std::min<int64_t>(m_base - at, int64_t(frames))) : 0;
    if (skip == frames)
        return;
    size_t first = static_cast<size_t>(at + int64_t(skip) - m_base);
    size_t end = first + (frames - skip);
    if (m_left.size() < end) {
        m_left.resize(end, 0.0f);
        m_right.resize(end, 0.0f);
    }
    for (size_t i = skip; i < frames; ++i) {
        size_t to = first + (i - skip);
        // Sources sum into the same slots; nothing scales or clamps the total.
        m_left[to] += stereo[2 * i];
        m_right[to] += stereo[2 * i + 1];
    }
}

void SoundMixdown::commit(int64_t end, const Sink& sink)
{
    if (end <= m_base)
        return;
    // The zero padding is the silence where no source played; frames added past end stay for the
    // next commit.
    size_t frames = static_cast<size_t>(end - m_base);
    if (m_left.size() < frames) {
        m_left.resize(frames, 0.0f);
        m_right.resize(frames, 0.0f);
    }
    sink(m_left.data(), m_right.data(), frames);
    m_left.erase(m_left.begin(), m_left.begin() + static_cast<std::ptrdiff_t>(frames));
    m_right.erase(m_right.begin(), m_right.begin() + static_cast<std::ptrdiff_t>(frames));
    m_base = end;
}

}
