#pragma once
// One audio engine with one player node that plays one file at a time, and a
// tap on the main mixer that analyses every rendered block while the player
// plays: loudness, a 512-bin magnitude spectrum and bands.
//
// Threads: creation, loadFile, startPlayback and seekTo run on the module's
// serial queue; processBuffer runs on the engine's tap thread; the settings
// accessors may be called from any thread. One lock guards the settings and
// the playback bookkeeping; it is never held across a platform call, the
// analysis or onData.

#include "AudioMetadata.h"

#include "av/Audio.h"
#include "dsp/DSP.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AudioProcessor : public std::enable_shared_from_this<AudioProcessor> {
    struct Passkey { };

public:
    // Called on the tap thread once per analysed block, with no lock held:
    // raw magnitudes (512), band magnitudes, band frequencies (Hz; empty
    // except for "linear"), loudness, current time (seconds).
    using OnData = std::function<void(const std::vector<float>& rawMagnitudes,
        const std::vector<float>& bandMagnitudes, const std::vector<float>& bandFrequencies,
        float loudness, double currentTime)>;

    static constexpr int64_t BufferSize = 1024;
    static constexpr size_t MagnitudeCount = 512;
    // The longest band list "logarithmic" and "linear" produce. A larger count
    // gives no bands: its list would not fit in memory, or would be useless.
    static constexpr int64_t MaxBandCount = 1 << 16;

    // Module queue. Sets the session and the engine up, starts the engine and
    // installs the analysis tap (which keeps the processor alive). Throws the
    // error of setupEngine; no processor is made then.
    static std::shared_ptr<AudioProcessor> create(OnData onData);
    AudioProcessor(Passkey, OnData onData);

    // Module queue. Each throws the platform's foundation::Error.
    void setupEngine();
    void restartEngineIfNeeded();
    void loadFile(const std::string& urlString);
    void startPlayback();
    // Module queue. The seconds, or nothing when no file is loaded or the time
    // is not finite or its frame lies outside the signed 64-bit range.
    std::optional<double> seekTo(double seconds);
    // Any thread.
    void updateCurrentTime();

    // Tap thread: analyses one block and reports it through onData.
    void processBuffer(const av::PCMBuffer& buffer, const dsp::DFTSetup& setup);

    // Tests: called on the tap thread while a block is being analysed, once
    // its settings are taken and again once its time is read, so a test can
    // act in the middle of a block. Set it before playback starts.
    enum class AnalysisPoint { Started, TimeRead };
    void setAnalysisHookForTesting(std::function<void(AnalysisPoint)> hook);

    // Settings and state, copied in and out under the lock; any thread.
    int64_t numBands() const;
    void setNumBands(int64_t count);
    std::string bandingMethod() const;
    void setBandingMethod(std::string method);
    bool enableFFT() const;
    void setEnableFFT(bool enable);
    double currentTime() const;
    double currentTimeOffset() const;
    std::optional<int64_t> startFrom() const;
    std::shared_ptr<AudioMetadata> metadata() const;

    const std::shared_ptr<av::AudioEngine>& engine() const { return m_engine; }
    const std::shared_ptr<av::PlayerNode>& player() const { return m_player; }
    int64_t bufferSize() const { return m_bufferSize; }

    // The analysis, free of processor state so it can run on any thread.
    // Loudness of a block: its mean square mapped onto 0.3 ... 0.6.
    static float blockLoudness(const float* samples, size_t frameCount);
    // 512 magnitudes of a 1024-point forward DFT of the first (at most) 1024
    // samples, zero-padded, scaled by 50/1024.
    static std::vector<float> computeFFT(const float* samples, size_t frameCount, const dsp::DFTSetup& setup);
    // Geometric bands from 20 Hz to 20 kHz; empty for a count below 1 or above
    // MaxBandCount.
    static std::vector<float> logarithmicBands(const std::vector<float>& magnitudes, int64_t numBands);
    struct Bands {
        std::vector<float> magnitudes;
        std::vector<float> frequencies;
    };
    // Equal runs of bins from startFrequency to endFrequency (capped at the
    // Nyquist frequency). `nyquist` is half the loaded file's sample rate, or
    // -1 with no file. Empty for a count below 1 or above MaxBandCount.
    static Bands linearBands(const std::vector<float>& magnitudes, double nyquist, int64_t numBands,
        double startFrequency, double endFrequency);
    static int64_t frequencyToBin(double frequency, size_t binCount, double nyquist);
    enum class ChunkReduction { Average, Minimum, Maximum };
    // Chunks of max(1, min(512 / numBands, 512)) bins, one value each; empty
    // for a count of 0.
    static std::vector<float> chunkBands(const std::vector<float>& magnitudes, int64_t numBands, ChunkReduction reduction);
    // The bands of a method name (exact, case-sensitive; unknown names give
    // logarithmic bands).
    static Bands computeBands(const std::vector<float>& magnitudes, const std::string& bandingMethod,
        int64_t numBands, double nyquist);
    static double nyquistOf(const AudioMetadata* metadata);

private:
    struct Snapshot {
        std::shared_ptr<AudioMetadata> metadata;
        double currentTimeOffset;
        uint64_t generation { 0 };
    };
    // Load, seek, a start from a remembered frame and a restart each change
    // the playback under way: the generation is odd while one runs and moves
    // on when it ends. A block analysed across a change is of an older
    // generation and leaves no trace (no time, no event, no pause).
    class PlaybackChange {
    public:
        explicit PlaybackChange(AudioProcessor&);
        ~PlaybackChange();
        PlaybackChange(const PlaybackChange&) = delete;
        PlaybackChange& operator=(const PlaybackChange&) = delete;

    private:
        AudioProcessor& m_processor;
    };
    bool playerIsPlaying() const;
    double playbackTime(const Snapshot&) const;
    void storeCurrentTime(double seconds);
    std::optional<double> seekWithinChange(double seconds, bool& playAfterChange);
    void analysisHook(AnalysisPoint point) const;

    // Fields in order; m_lock guards metadata, startFrom, currentTimeOffset,
    // enableFFT, numBands, currentTime and bandingMethod.
    const std::shared_ptr<av::AudioEngine> m_engine;
    const int64_t m_bufferSize { BufferSize };
    std::shared_ptr<AudioMetadata> m_metadata;
    std::optional<int64_t> m_startFrom;
    double m_currentTimeOffset { 0 };
    bool m_enableFFT { true };
    int64_t m_numBands { 80 };
    double m_currentTime { 0 };
    std::string m_bandingMethod { "logarithmic" };
    const OnData m_onData;
    const std::shared_ptr<av::PlayerNode> m_player;
    // Tap thread only.
    std::vector<float> m_fftMagnitudes;
    std::vector<float> m_fftFrequencies;
    float m_loudness { 0 };

    mutable std::mutex m_lock;
    // Under m_lock.
    uint64_t m_generation { 0 };
    int m_changeDepth { 0 };
    std::function<void(AnalysisPoint)> m_analysisHook;
    // Held by the tap thread from its last generation check through the
    // end-of-file pause, and taken by a change once it has begun: a pause
    // decided before a change lands before the change touches the player.
    std::mutex m_pauseLock;
};
