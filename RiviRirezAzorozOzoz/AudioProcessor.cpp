/*
 * Drives one engine and player through loading, starting, seeking and restarts on the module
 * queue, while the mixer tap analyses rendered blocks on its own thread and reports them through
 * onData. Both sides share settings and bookkeeping under m_lock. A generation counter, odd while
 * a PlaybackChange is open, lets the tap drop any block whose snapshot predates or straddles a
 * change. m_pauseLock makes an end-of-file pause land before a change touches the player.
 * Processors come from create, because setupEngine needs shared_from_this.
 */
#include "AudioProcessor.h"

#include "foundation/Console.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr double PreferredIOBufferDuration = 0.0058;
constexpr int TapBus = 0;

// Seconds for the console: the shortest text that reads back as the same
// double, with ".0" on whole numbers ("10.0", "2.5", "1e-05").
std::string formatSeconds(double seconds)
{
    char text[64];
    double magnitude = std::fabs(seconds);
    // Shortest round-trip text in either format: 10 gives "10" and then gains ".0", 2.5 gives
    // "2.5", and 0.00001 is below 1e-4 so it is written as "1e-05".
    bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    auto result = std::to_chars(text, text + sizeof text, seconds,
        fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string out(text, result.ptr);
    if (fixed && out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

void setPlaybackCategory()
{
    av::AudioSession::shared().setCategory(av::AudioSession::CategoryPlayback, av::AudioSession::ModeDefault, 0);
}

}

std::shared_ptr<AudioProcessor> AudioProcessor::create(OnData onData)
{
    // The processor must be owned by a shared_ptr before setupEngine, whose tap captures
    // shared_from_this.
    auto processor = std::make_shared<AudioProcessor>(Passkey {}, std::move(onData));
    processor->setupEngine();
    return processor;
}

AudioProcessor::AudioProcessor(Passkey, OnData onData)
    : m_engine(av::AudioEngine::create())
    , m_onData(std::move(onData))
    , m_player(av::PlayerNode::create())
{
    // A refused buffer duration is only logged, and construction goes on.
    try {
        av::AudioSession::shared().setPreferredIOBufferDuration(PreferredIOBufferDuration);
    } catch (const foundation::Error& error) {
        foundation::printLine("failed to set preferred io buffer duration " + error.description());
    }
}

void AudioProcessor::setupEngine()
{
    // Asking for the mixer first makes it and its connection to the output.
    auto mixer = m_engine->mainMixerNode();
    setPlaybackCategory();
    m_engine->prepare();
    m_engine->start();

    // Read after the engine starts, and used for the player's connection so it matches the mixer's
    // output.
    auto format = mixer->outputFormat(TapBus);
    // On a restart the player is still attached, so it is detached before being attached and
    // connected again.
    if (m_player->engine())
        m_engine->detach(m_player);
    m_engine->attach(m_player);
    m_engine->connect(m_player, mixer, format);

    auto setup = dsp::DFTSetup::create(BufferSize, dsp::DFTDirection::Forward);
    // The old tap on the bus is removed first, so a restart leaves at most one. enableFFT is read
    // only here, so changing it takes effect at the next setup or restart.
    mixer->removeTap(TapBus);
    if (enableFFT()) {
        // The tap keeps the processor alive for as long as it is installed.
        mixer->installTap(TapBus, uint32_t(BufferSize),
            [self = shared_from_this(), setup](const std::shared_ptr<av::PCMBuffer>& buffer, const av::AudioTime&) {
                // One DFT setup, made per setupEngine, is shared by every block this tap delivers;
                // a null buffer is skipped.
                if (buffer)
                    self->processBuffer(*buffer, *setup);
            });
    }
}

AudioProcessor::PlaybackChange::PlaybackChange(AudioProcessor& processor)
    : m_processor(processor)
{
    {
        std::lock_guard lock(processor.m_lock);
        // Only the outermost change moves the generation. For example, 4 becomes 5 here and 6 when
        // the last change ends, so a block whose snapshot read 4 or 5 fails the tap's checks.
        if (processor.m_changeDepth++ == 0)
            ++processor.m_generation;
    }
    // Waits out an end-of-file pause already decided on the tap thread.
    std::lock_guard pause(processor.m_pauseLock);
}

AudioProcessor::PlaybackChange::~PlaybackChange()
{
    std::lock_guard lock(m_processor.m_lock);
    if (--m_processor.m_changeDepth == 0)
        ++m_processor.m_generation;
}

void AudioProcessor::restartEngineIfNeeded()
{
    // A stop by the platform (an interruption, a route change) is noticed here.
    auto engine = m_player->engine();
    // No engine means the player is not attached; a running engine needs nothing.
    if (!engine || engine->isRunning())
        return;
    foundation::printLine("restarting engine...");
    bool play = false;
    {
        PlaybackChange change(*this);
        setupEngine();
        // Resumes from the last stored time. If the player is not playing, this only remembers the
        // frame for the next startPlayback; otherwise it reschedules and sets play.
        seekWithinChange(currentTime(), play);
    }
    if (play) {
        m_player->play();
        updateCurrentTime();
    }
}

void AudioProcessor::loadFile(const std::string& urlString)
{
    restartEngineIfNeeded();
    // A file that fails to open changes nothing: the music that plays goes
    // on, and so does its time.
    auto metadata = std::make_shared<AudioMetadata>(urlString);
    PlaybackChange change(*this);
    // Starts as the new metadata and holds the old one after the swap, so the old file is released
    // outside m_lock.
    auto previous = metadata;
    {
        std::lock_guard lock(m_lock);
        // A remembered start frame and time offset belong to the old file, so they are cleared.
        m_startFrom.reset();
        m_currentTimeOffset = 0;
        m_currentTime = 0;
        std::swap(m_metadata, previous);
    }
    // The previous file closes here, outside the lock.
    previous.reset();
    // stop drops what was scheduled for the old file. The new file is scheduled from its start but
    // only plays after startPlayback.
    m_player->stop();
    m_player->scheduleFile(metadata->file);
}

void AudioProcessor::startPlayback()
{
    restartEngineIfNeeded();

    auto metadata = this->metadata();
    auto engine = m_player->engine();
    if (!metadata || !engine || !engine->isRunning())
        return;

    setPlaybackCategory();

    auto startFrom = this->startFrom();
    if (!startFrom) {
        m_player->play();
        return;
    }

    int64_t start = *startFrom;
    const int64_t total = metadata->totalSamples;
    // A negative remembered frame (a seek before 0) or one past 32 bits plays from frame 0.
    if (start < 0 || start > int64_t(std::numeric_limits<uint32_t>::max()))
        start = 0;
    // Past the end one frame is scheduled; the next analysed block then pauses.
    uint32_t frameCount = start > total ? 1 : uint32_t(total - start);

    {
        PlaybackChange change(*this);
        m_player->stop();
        m_player->scheduleSegment(metadata->file, start, frameCount);
        // Cleared so that the next start plays on rather than rescheduling this frame again.
        std::lock_guard lock(m_lock);
        m_startFrom.reset();
    }
    // Played once the change is over: its first blocks are analysed.
    m_player->play();
}

std::optional<double> AudioProcessor::seekTo(double seconds)
{
    bool play = false;
    std::optional<double> result;
    {
        PlaybackChange change(*this);
        result = seekWithinChange(seconds, play);
    }
    if (play) {
        m_player->play();
        updateCurrentTime();
    }
    return result;
}

std::optional<double> AudioProcessor::seekWithinChange(double seconds, bool& playAfterChange)
{
    auto metadata = this->metadata();
    if (!metadata) {
        foundation::printLine("Error: audio file not loaded (seek)");
        return std::nullopt;
    }
    if (!std::isfinite(seconds))
        return std::nullopt;
    // For example, 2.5 s at 44100 Hz gives frame 110250.
    double frame = metadata->sampleRate * seconds;
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Written as a negation so that a NaN frame fails too. 2^63 itself is outside int64_t, and
    // values in range truncate toward zero.
    if (!(frame >= -limit && frame < limit))
        return std::nullopt;
    auto framePosition = int64_t(frame);

    // Paused or stopped: nothing is scheduled. The time is stored and the frame is kept for
    // startPlayback to schedule from.
    if (!playerIsPlaying()) {
        std::lock_guard lock(m_lock);
        m_currentTimeOffset = seconds;
        m_startFrom = framePosition; // a negative frame is dealt with at the next start
        m_currentTime = seconds;
        return seconds;
    }

    foundation::printLine("Seeking to: " + formatSeconds(seconds));
    m_player->stop();
    // A negative frame plays from 0. Past the end, one frame is still scheduled: 44100 total
    // frames and a start of 50000 give 1.
    int64_t start = std::max<int64_t>(framePosition, 0);
    int64_t frameCount = std::max<int64_t>(int64_t(metadata->totalSamples) - start, 1);
    m_player->scheduleSegment(metadata->file, start, uint32_t(frameCount));
    {
        std::lock_guard lock(m_lock);
        // The player's elapsed sample time is added to this offset, so reported time continues
        // from the seek target.
        m_currentTimeOffset = seconds;
    }
    // The caller plays once the change is over, then brings the time up to date.
    playAfterChange = true;
    return seconds;
}

bool AudioProcessor::playerIsPlaying() const
{
    auto renderTime = m_player->lastRenderTime();
    // Counts as playing only when the last render also maps to a player time, which is what
    // playbackTime needs.
    return renderTime && m_player->playerTimeForNodeTime(*renderTime) && m_player->isPlaying();
}

double AudioProcessor::playbackTime(const Snapshot& snapshot) const
{
    if (!snapshot.metadata)
        return 0;
    auto renderTime = m_player->lastRenderTime();
    if (!renderTime)
        return 0;
    auto playerTime = m_player->playerTimeForNodeTime(*renderTime);
    if (!playerTime)
        return 0;
    // For example, offset 10.0 plus 22050 samples at 44100 Hz gives 10.5 s.
    return snapshot.currentTimeOffset + double(playerTime->sampleTime) / playerTime->sampleRate;
}

void AudioProcessor::storeCurrentTime(double seconds)
{
    std::lock_guard lock(m_lock);
    m_currentTime = seconds;
}

void AudioProcessor::updateCurrentTime()
{
    Snapshot snapshot;
    {
        std::lock_guard lock(m_lock);
        snapshot = { m_metadata, m_currentTimeOffset, m_generation };
    }
    // The player is queried with the lock released. Unlike the tap, this store does not compare
    // generations.
    storeCurrentTime(playbackTime(snapshot));
}

void AudioProcessor::setAnalysisHookForTesting(std::function<void(AnalysisPoint)> hook)
{
    std::lock_guard lock(m_lock);
    m_analysisHook = std::move(hook);
}

void AudioProcessor::analysisHook(AnalysisPoint point) const
{
    // Copied under the lock and called outside it, so the hook may call the processor's locked
    // accessors.
    std::function<void(AnalysisPoint)> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_analysisHook;
    }
    if (hook)
        hook(point);
}

void AudioProcessor::processBuffer(const av::PCMBuffer& buffer, const dsp::DFTSetup& setup)
{
    auto channels = buffer.floatChannelData();
    if (!channels)
        return;
    // Blocks rendered while the player is not playing are not analysed.
    if (!m_player->isPlaying())
        return;
    auto engine = m_player->engine();
    if (!engine || !engine->isRunning())
        return;

    int64_t numBands;
    std::string bandingMethod;
    Snapshot snapshot;
    {
        std::lock_guard lock(m_lock);
        numBands = m_numBands;
        bandingMethod = m_bandingMethod;
        snapshot = { m_metadata, m_currentTimeOffset, m_generation };
    }
    // A load, seek or restart is under way: its settings and the player's
    // time do not belong together yet.
    if (snapshot.generation % 2)
        return;
    analysisHook(AnalysisPoint::Started);

    const float* samples = channels[0];
    const size_t frameCount = buffer.frameLength();
    // m_loudness and m_fftMagnitudes are written only on the tap thread and need no lock.
    m_loudness = blockLoudness(samples, frameCount);
    m_fftMagnitudes = computeFFT(samples, frameCount, setup);
    Bands bands = computeBands(m_fftMagnitudes, bandingMethod, numBands, nyquistOf(snapshot.metadata.get()));

    // The player was playing when the block began. Without a time now it was
    // stopped since (a change, or the platform stopping the engine), and a
    // time of 0 would be wrong: it would send a later restart to the start.
    auto renderTime = m_player->lastRenderTime();
    auto playerTime = renderTime ? m_player->playerTimeForNodeTime(*renderTime) : std::nullopt;
    if (!playerTime || !engine->isRunning())
        return;
    // For example, offset 10.0 and 44100 samples at 44100 Hz give 11.0 s; with no file the time is
    // 0.
    double currentTime = snapshot.metadata ? snapshot.currentTimeOffset + double(playerTime->sampleTime) / playerTime->sampleRate : 0;
    analysisHook(AnalysisPoint::TimeRead);
    {
        std::lock_guard lock(m_lock);
        // A change that began after the snapshot discards this block: no stored time, no onData,
        // no pause.
        if (m_generation != snapshot.generation)
            return;
        m_currentTime = currentTime;
    }

    // Called with no lock held, so the callback may read the settings.
    if (m_onData)
        m_onData(m_fftMagnitudes, bands.magnitudes, bands.frequencies, m_loudness, currentTime);

    // Pauses once the time reaches the duration, for example 30.0 s of a 30.0 s file. The negated
    // test also pauses on a NaN time.
    if (snapshot.metadata && !(snapshot.metadata->duration > currentTime)) {
        // Held from the last generation check through pause. A change starting now waits in its
        // constructor until the pause is done, and one that began earlier fails the check.
        std::lock_guard pause(m_pauseLock);
        {
            std::lock_guard lock(m_lock);
            if (m_generation != snapshot.generation)
                return;
        }
        m_player->pause();
    }
}

int64_t AudioProcessor::numBands() const
{
    std::lock_guard lock(m_lock);
    return m_numBands;
}

// Any count is stored; the banding methods decide what an out-of-range count yields. The tap reads
// it once per block.
void AudioProcessor::setNumBands(int64_t count)
{
    std::lock_guard lock(m_lock);
    m_numBands = count;
}

std::string AudioProcessor::bandingMethod() const
{
    std::lock_guard lock(m_lock);
    return m_bandingMethod;
}

// Read once per block by the tap, so a new method applies from the next block; unknown names give
// logarithmic bands.
void AudioProcessor::setBandingMethod(std::string method)
{
    std::lock_guard lock(m_lock);
    m_bandingMethod = std::move(method);
}

bool AudioProcessor::enableFFT() const
{
    std::lock_guard lock(m_lock);
    return m_enableFFT;
}

void AudioProcessor::setEnableFFT(bool enable)
{
    std::lock_guard lock(m_lock);
    m_enableFFT = enable;
}

// The time last stored by the tap, a seek, a load or updateCurrentTime, not a fresh reading of the
// player.
double AudioProcessor::currentTime() const
{
    std::lock_guard lock(m_lock);
    return m_currentTime;
}

double AudioProcessor::currentTimeOffset() const
{
    std::lock_guard lock(m_lock);
    return m_currentTimeOffset;
}

std::optional<int64_t> AudioProcessor::startFrom() const
{
    std::lock_guard lock(m_lock);
    return m_startFrom;
}

std::shared_ptr<AudioMetadata> AudioProcessor::metadata() const
{
    std::lock_guard lock(m_lock);
    return m_metadata;
}
