#pragma once
// Audio files, the audio engine with its main mixer, player nodes and taps,
// and the shared audio session (the AVFoundation audio subset), on FFmpeg
// and PortAudio.
//
// Threads: graph changes (attach, connect, schedule, play, pause, stop, taps)
// come from any user thread; the output driver's thread renders; a tap's
// blocks arrive on a tap thread of the engine, never on the render thread.

#include "foundation/Error.h"
#include "foundation/URL.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace av {

// Deinterleaved 32-bit float at a rate, with a channel count.
struct AudioFormat {
    double sampleRate { 0 };
    uint32_t channelCount { 0 };
    bool operator==(const AudioFormat&) const = default;
};

// A block of deinterleaved float samples.
class PCMBuffer {
public:
    PCMBuffer(AudioFormat format, uint32_t frameCapacity);
    const AudioFormat& format() const { return m_format; }
    uint32_t frameCapacity() const { return m_capacity; }
    uint32_t frameLength() const { return m_length; }
    void setFrameLength(uint32_t frames); // clamped to the capacity
    // One pointer per channel; nullptr when the buffer has no float data
    // (a format with no channels).
    float* const* floatChannelData() { return m_pointers.empty() ? nullptr : m_pointers.data(); }
    const float* const* floatChannelData() const { return m_pointers.empty() ? nullptr : m_pointers.data(); }

private:
    AudioFormat m_format;
    uint32_t m_capacity;
    uint32_t m_length { 0 };
    std::vector<std::vector<float>> m_channels;
    std::vector<float*> m_pointers;
};

// The errors of this platform: a domain per class, with these codes.
inline constexpr const char* AudioFileErrorDomain = "av.AudioFile";
enum class AudioFileError : long {
    NotAFileURL = 1,       // not a file: URL, or a file URL of another host
    FileNotFound = 2,
    NotARegularFile = 3,   // a directory, a device, ...
    PermissionDenied = 4,
    UnsupportedFormat = 5, // empty, not audio, or no decoder for it
    FormatMismatch = 6,    // a read into a buffer of another format
};
inline constexpr const char* AudioEngineErrorDomain = "av.AudioEngine";
enum class AudioEngineError : long {
    NoOutputDevice = 1,
    OutputFailed = 2,
    InvalidConnection = 3,
    InvalidBus = 4,
    InvalidTap = 5,
};
inline constexpr const char* AudioSessionErrorDomain = "av.AudioSession";
enum class AudioSessionError : long {
    UnknownCategory = 1,
    UnknownMode = 2,
    InvalidDuration = 3,
};

// An audio file open for reading. Never decodes the whole file into memory.
class AudioFile {
public:
    // Only file: URLs; anything else throws with a clear message. A missing
    // file or a format that cannot be decoded throws the platform's error.
    static std::shared_ptr<AudioFile> openForReading(const foundation::URL& url);
    virtual ~AudioFile() = default;

    const foundation::URL& url() const { return m_url; }
    // The file's own rate and channel count, as deinterleaved float.
    const AudioFormat& processingFormat() const { return m_format; }
    // Exact decoded length in frames (encoder delay and padding trimmed).
    int64_t length() const { return m_length; }

    // Reads up to `frames` frames starting at `startFrame` into `buffer`
    // (whose format must be the processing format); returns the frames read,
    // also set as the buffer's frame length. Sample-accurate. Any one thread
    // at a time.
    virtual uint32_t read(PCMBuffer& buffer, int64_t startFrame, uint32_t frames) = 0;

protected:
    AudioFile(foundation::URL url) : m_url(std::move(url)) { }
    foundation::URL m_url;
    AudioFormat m_format;
    int64_t m_length { 0 };
};

// A time on a node's timeline: a sample time at a sample rate.
struct AudioTime {
    int64_t sampleTime { 0 };
    double sampleRate { 0 };
};

class AudioEngine;

class AudioNode : public std::enable_shared_from_this<AudioNode> {
public:
    virtual ~AudioNode() = default;
    // The engine the node is attached to, or nullptr. Any thread.
    std::shared_ptr<AudioEngine> engine() const;

protected:
    friend class AudioEngine;
    void setEngine(std::weak_ptr<AudioEngine> engine);
    mutable std::mutex m_engineMutex;
    std::weak_ptr<AudioEngine> m_engine;
};

class MixerNode final : public AudioNode {
public:
    using TapBlock = std::function<void(const std::shared_ptr<PCMBuffer>& buffer, const AudioTime& when)>;

    // The format the mixer renders on an output bus (the engine's output
    // format). The mixer has one output bus, 0; another bus throws.
    AudioFormat outputFormat(int bus) const;
    // Blocks of exactly `frameCount` frames (1 to MaxTapFrames) in the bus's
    // output format, in order, delivered on the engine's tap thread. None is
    // lost while the tap thread keeps within 16 blocks of the render (offline
    // it always does); past that the render drops whole blocks rather than
    // wait. Installing a second tap on one bus throws. Any thread.
    void installTap(int bus, uint32_t frameCount, TapBlock block);
    // Once it returns the block is not called again (unless called from the
    // block itself, which finishes first). Any thread.
    void removeTap(int bus);

    static constexpr uint32_t MaxTapFrames = 1u << 20;

private:
    friend class AudioEngine;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class PlayerNode final : public AudioNode {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<PlayerNode> create();
    explicit PlayerNode(Passkey);
    ~PlayerNode() override;

    // Schedules the whole file / a segment after what is already scheduled,
    // with no start time (as soon as possible). Frames outside the file are
    // left out. The player decodes ahead on a feeder thread of its own. Any
    // thread, like the calls below.
    void scheduleFile(const std::shared_ptr<AudioFile>& file);
    void scheduleSegment(const std::shared_ptr<AudioFile>& file, int64_t startFrame, uint32_t frameCount);
    // Starts or resumes. Once the schedule runs out the player goes on
    // playing silence, and its time goes on, until paused or stopped.
    void play();
    // Keeps the schedule and the position; the player's time holds at what it
    // read at the last render.
    void pause();
    // Empties the schedule and resets the player's time to 0.
    void stop();
    bool isPlaying() const;

    // The engine's render time (at the output rate) at the start of the
    // node's last render; nothing before the first render after the engine
    // started, or while not connected.
    std::optional<AudioTime> lastRenderTime() const;
    // The player's own time (frames it has played since it last started from
    // a stop, in the connection format) for a render time; while paused, the
    // time it held at the pause; nothing while stopped or not connected.
    std::optional<AudioTime> playerTimeForNodeTime(const AudioTime& nodeTime) const;

private:
    friend class AudioEngine;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

enum class OutputMode {
    Device,  // a real output device through PortAudio, at its rate
    Silent,  // no device: a silent sink paced in real time, 48,000 Hz stereo
    Offline, // renders as fast as it can, 48,000 Hz stereo
};

// Process-wide choice made by the runner before any engine starts.
// Default: Device when one exists, otherwise Silent.
void setOutputMode(OutputMode mode);
OutputMode outputMode();

// Renders of every real-time output of the process so far, and how many of
// them were late: finished after the moment their audio was due. For
// benchmarks. Any thread.
// Also the renders in which a playing player had fewer decoded frames than
// it needed (its feeder fell behind) and rendered silence in their place.
struct OutputStatistics {
    uint64_t renders { 0 };
    uint64_t lateRenders { 0 };
    uint64_t starvedRenders { 0 };
};
OutputStatistics outputStatistics();

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    static std::shared_ptr<AudioEngine> create();
    explicit AudioEngine(Passkey);
    ~AudioEngine();

    // Made on first ask and connected to the output.
    std::shared_ptr<MixerNode> mainMixerNode();
    void attach(const std::shared_ptr<AudioNode>& node);
    void detach(const std::shared_ptr<AudioNode>& node);
    // Connects a player to the main mixer in `format`; the player converts its
    // files (rate, and mono to both channels at unit gain) to that format.
    void connect(const std::shared_ptr<PlayerNode>& player, const std::shared_ptr<MixerNode>& mixer, const AudioFormat& format);
    void prepare();
    // Throws foundation::Error when the output cannot start.
    void start();
    void stop();
    bool isRunning() const;

    // Tests: the engine stops as the platform stops it on an interruption.
    void simulateInterruption();

    // As the process ends, on its main thread: stops every engine still alive
    // and removes its main mixer's tap, so that its threads end and what the
    // tap held (often the engine's owner) is let go.
    static void stopAll();

private:
    friend class PlayerNode;
    // A player started: a parked output comes back. Any user thread.
    void wakeOutput();
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class AudioSession {
public:
    static AudioSession& shared();
    // Throws foundation::Error for an unknown category or mode. Any thread.
    void setCategory(const std::string& category, const std::string& mode, unsigned options);
    // Sets the render quantum of engines started afterwards; throws for a
    // duration that is not positive and finite. Any thread.
    void setPreferredIOBufferDuration(double seconds);
    double preferredIOBufferDuration() const;
    const std::string& category() const;
    const std::string& mode() const;
    unsigned categoryOptions() const;
    // The frames an engine renders at a time at `sampleRate`: the preferred
    // duration's worth, within what a device takes.
    uint32_t renderQuantum(double sampleRate) const;

    static constexpr const char* CategoryPlayback = "AVAudioSessionCategoryPlayback";
    static constexpr const char* ModeDefault = "AVAudioSessionModeDefault";

private:
    AudioSession() = default;
    mutable std::mutex m_mutex;
    // Point into the fixed tables of names, so references stay valid.
    const std::string* m_category { nullptr };
    const std::string* m_mode { nullptr };
    unsigned m_options { 0 };
    double m_preferredIOBufferDuration { 0 };
};

}
