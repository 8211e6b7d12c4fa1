/*
 * Keeps the graph (attached nodes, connected players, the main mixer) under one mutex for user
 * threads and gives the render thread an immutable Graph snapshot, rebuilt by publishGraph on
 * every change. The render thread enters a snapshot by announcing it in `rendering` and then
 * checking `published` again, so a publisher frees only retired snapshots that no render is
 * inside. start hands the output render and active callbacks that call back into Impl, starts
 * connected players and the tap thread, and registers with OutputObserver; stop undoes these, and
 * the destructor also detaches every node. A process-wide registry of weak pointers lets stopAll
 * reach every engine still alive.
 */
#include "av/Audio.h"
#include "av/AudioOutput.h"
#include "av/MixerNodeImpl.h"
#include "av/OutputObserver.h"
#include "av/PlayerNodeImpl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace av {
namespace {

// Bounds that connect checks a player's format against; the output format itself comes from the
// output mode.
constexpr uint32_t MaxConnectionChannels = 32;
constexpr double MaxConnectionRate = 768000;

foundation::Error engineError(AudioEngineError code, const std::string& description)
{
    return foundation::Error::make(AudioEngineErrorDomain, static_cast<long>(code), description);
}

}

// The lock orders this read against setEngine; once the engine is freed the weak pointer yields
// nullptr.
std::shared_ptr<AudioEngine> AudioNode::engine() const
{
    std::lock_guard lock(m_engineMutex);
    return m_engine.lock();
}

void AudioNode::setEngine(std::weak_ptr<AudioEngine> engine)
{
    std::lock_guard lock(m_engineMutex);
    m_engine = std::move(engine);
}

// The mode is read once, here, so a later setOutputMode does not change an engine that already
// exists, and the format follows from that mode.
struct AudioEngine::Impl {
    Impl()
        : mode(outputMode())
        , format(outputFormatFor(mode))
    {
    }

    // What the render thread renders: replaced whole on every graph change.
    struct Graph {
        // The ring is taken at publish time, so a snapshot keeps rendering into the ring it was
        // built with even after a reconnect replaces it.
        struct Player {
            std::shared_ptr<PlayerNode::Impl> player;
            std::shared_ptr<FrameRing> ring;
        };
        std::vector<Player> players;
        std::shared_ptr<MixerNode::Impl> mixer;
        std::shared_ptr<TapPool> tap;
    };

    // User threads, under the mutex. The render thread picks the new graph up
    // at its next render; the old one is freed here, once it no longer renders.
    void publishGraph();
    // Render thread.
    const Graph* enterGraph();
    void leaveGraph() { rendering.store(nullptr, std::memory_order_release); }
    void render(float* const* channels, uint32_t frames);
    bool active();
    // User threads, under the mutex: the same, from the graph itself (the
    // render thread's announcement is its own).
    bool activeLocked() const
    {
        // Reads `graph` directly: only mutex holders replace it, so no enter/leave is needed here.
        return std::any_of(graph->players.begin(), graph->players.end(), [](auto& entry) { return entry.player->playing(); });
    }
    // User threads.
    void stop();
    void wakeOutput();

    const OutputMode mode;
    const AudioFormat format;

    // Graph changes and the engine's life, from user threads.
    std::mutex mutex;
    // Strong references: an attached node lives at least as long as the engine lists it;
    // `connected` holds only players, each also attached.
    std::vector<std::shared_ptr<AudioNode>> attached;
    std::vector<std::shared_ptr<PlayerNode>> connected;
    std::shared_ptr<MixerNode> mainMixer;
    std::unique_ptr<AudioOutput> output;
    std::atomic<bool> running { false };
    // True only while stop runs, so a render in progress returns early with silence instead of
    // feeding the tap.
    std::atomic<bool> stopping { false };

    std::shared_ptr<Graph> graph { std::make_shared<Graph>() };
    std::vector<std::shared_ptr<Graph>> retired;
    // Raw pointers into `graph` or `retired`; `rendering` is null whenever the render thread is
    // outside every snapshot.
    std::atomic<const Graph*> published { graph.get() };
    std::atomic<const Graph*> rendering { nullptr };

    // Advanced by each render's frame count and reset to 0 by stop, so each start begins the
    // timeline at 0.
    int64_t sampleTime { 0 }; // render thread
    // Set before the output starts and cleared after it stops.
    std::shared_ptr<CaptureRing> observedOutput;
};

// Example: A is published and being rendered; a change publishes B and retires A, but rendering is
// A, so A stays. The next change publishes C with retired {A, B}; if rendering is now C or null,
// both are freed. The seq_cst store and load pair with enterGraph's, so either the publisher sees
// the announcement or the render sees the new pointer.
void AudioEngine::Impl::publishGraph()
{
    auto next = std::make_shared<Graph>();
    for (auto& player : connected)
        next->players.push_back({ player->m_impl, player->m_impl->ring() });
    if (mainMixer) {
        next->mixer = mainMixer->m_impl;
        next->tap = mainMixer->m_impl->currentTap();
    }
    retired.push_back(std::move(graph));
    graph = std::move(next);
    published.store(graph.get(), std::memory_order_seq_cst);
    // A graph the render thread may still be in stays until a later change.
    const Graph* inUse = rendering.load(std::memory_order_seq_cst);
    std::erase_if(retired, [&](const std::shared_ptr<Graph>& old) { return old.get() != inUse; });
}

const AudioEngine::Impl::Graph* AudioEngine::Impl::enterGraph()
{
    // Announce the graph, then check it is still the published one: a
    // publisher that missed the announcement has not freed it.
    const Graph* current = published.load(std::memory_order_seq_cst);
    // Loops until the announced pointer is still the published one after announcing, which proves
    // no publisher could have freed it.
    for (;;) {
        rendering.store(current, std::memory_order_seq_cst);
        const Graph* again = published.load(std::memory_order_seq_cst);
        if (again == current)
            return current;
        current = again;
    }
}

// Output thread: enters the graph like a render so reading the players stays valid while user
// threads republish.
bool AudioEngine::Impl::active()
{
    const Graph* current = enterGraph();
    bool playing = std::any_of(current->players.begin(), current->players.end(), [](auto& entry) { return entry.player->playing(); });
    leaveGraph();
    return playing;
}

// Channels are zeroed first, so a stopping engine, or a graph with no players, still outputs
// silence.
void AudioEngine::Impl::render(float* const* channels, uint32_t frames)
{
    for (uint32_t c = 0; c < format.channelCount; ++c)
        std::memset(channels[c], 0, frames * sizeof(float));
    // Stopping: the output is about to end; nothing more reaches the tap.
    if (stopping)
        return;
    const Graph* current = enterGraph();
    bool offline = mode == OutputMode::Offline;
    for (auto& entry : current->players)
        entry.player->render(*entry.ring, channels, format.channelCount, frames, sampleTime, offline, stopping);
    // handedOver is false when there is no mixer or the mixer hands nothing to the tap.
    bool handedOver = current->mixer && current->mixer->capture(current->tap.get(), channels, frames, sampleTime);
    OutputObserver::shared().feed(*observedOutput, channels, format.channelCount, frames);
    sampleTime += frames;
    // Offline, the tap sees each block before the next is rendered, so what it
    // reads of the players (their time, whether they play) is the same on
    // every run.
    if (offline && handedOver)
        current->mixer->tapThread->waitUntilIdle(stopping);
    leaveGraph();
}

// Without an output this returns at once, so a second stop, or stop from the destructor after
// stop, does nothing.
void AudioEngine::Impl::stop()
{
    std::lock_guard lock(mutex);
    if (!output)
        return;
    running = false;
    stopping = true;
    // The tap thread and players are woken with stopping already set, before output->stop, so a
    // render waiting on them can see stopping and return.
    if (mainMixer)
        mainMixer->m_impl->tapThread->wake();
    for (auto& player : connected)
        player->m_impl->wake();
    output->stop();
    output.reset();
    OutputObserver::shared().removeEngine(observedOutput);
    observedOutput.reset();
    // Cleared only after the output is gone, so a later start renders normally.
    stopping = false;
    sampleTime = 0;
    for (auto& player : connected)
        player->m_impl->engineStopped();
    if (mainMixer) {
        mainMixer->m_impl->resetCapture(graph->tap.get());
        // It ends once it has delivered what was handed over.
        mainMixer->m_impl->tapThread->retire();
    }
}

// Only while running; the tap thread is started before the output resumes, so the blocks the
// resumed render hands over have a consumer.
void AudioEngine::Impl::wakeOutput()
{
    std::lock_guard lock(mutex);
    if (!output || !running)
        return;
    if (mainMixer)
        mainMixer->m_impl->tapThread->start();
    output->wake();
}

namespace {

struct EngineRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<AudioEngine>> engines;
};

EngineRegistry& engineRegistry()
{
    static EngineRegistry* registry = new EngineRegistry; // engines may outlive static teardown
    return *registry;
}

}

std::shared_ptr<AudioEngine> AudioEngine::create()
{
    auto engine = std::make_shared<AudioEngine>(Passkey());
    auto& registry = engineRegistry();
    std::lock_guard lock(registry.mutex);
    // Dead entries are pruned on each create, so the list grows only with engines still alive.
    std::erase_if(registry.engines, [](auto& weak) { return weak.expired(); });
    registry.engines.push_back(engine);
    return engine;
}

// Engines are collected under the registry lock and stopped after it is released, and the registry
// is emptied; an engine created afterwards registers again.
void AudioEngine::stopAll()
{
    std::vector<std::shared_ptr<AudioEngine>> engines;
    {
        auto& registry = engineRegistry();
        std::lock_guard lock(registry.mutex);
        for (auto& weak : registry.engines) {
            if (auto engine = weak.lock())
                engines.push_back(std::move(engine));
        }
        registry.engines.clear();
    }
    for (auto& engine : engines) {
        engine->stop();
        std::shared_ptr<MixerNode> mixer;
        {
            // tapsChanged takes this same mutex, so the mixer is only read under it and removeTap
            // runs after it is released.
            std::lock_guard lock(engine->m_impl->mutex);
            mixer = engine->m_impl->mainMixer;
        }
        if (mixer)
            mixer->removeTap(0);
    }
}

AudioEngine::AudioEngine(Passkey)
    : m_impl(std::make_shared<Impl>())
{
}

// Stops first so no render is in progress, then disconnects players and clears every attached
// node's engine.
AudioEngine::~AudioEngine()
{
    m_impl->stop();
    std::lock_guard lock(m_impl->mutex);
    for (auto& player : m_impl->connected)
        player->m_impl->disconnect();
    for (auto& node : m_impl->attached)
        node->setEngine({});
}

std::shared_ptr<MixerNode> AudioEngine::mainMixerNode()
{
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->mainMixer) {
        auto mixer = std::make_shared<MixerNode>();
        mixer->m_impl = MixerNode::Impl::create(m_impl->format);
        std::weak_ptr<Impl> engine = m_impl;
        // Holds the Impl weakly, so the mixer's callback does not keep the engine alive; each tap
        // change republishes so the render picks up the new tap.
        mixer->m_impl->tapsChanged = [engine] {
            if (auto impl = engine.lock()) {
                std::lock_guard lock(impl->mutex);
                impl->publishGraph();
            }
        };
        mixer->setEngine(weak_from_this());
        m_impl->attached.push_back(mixer);
        m_impl->mainMixer = mixer;
        m_impl->publishGraph();
    }
    return m_impl->mainMixer;
}

// Attaching a node twice does nothing; a node already on another engine throws.
void AudioEngine::attach(const std::shared_ptr<AudioNode>& node)
{
    if (!node)
        throw engineError(AudioEngineError::InvalidConnection, "Cannot attach a missing node.");
    std::lock_guard lock(m_impl->mutex);
    auto current = node->engine();
    if (current && current.get() != this)
        throw engineError(AudioEngineError::InvalidConnection, "The node is attached to another engine.");
    if (std::find(m_impl->attached.begin(), m_impl->attached.end(), node) != m_impl->attached.end())
        return;
    m_impl->attached.push_back(node);
    node->setEngine(weak_from_this());
}

// A node not attached here is ignored; a player also leaves the render graph before its engine is
// cleared.
void AudioEngine::detach(const std::shared_ptr<AudioNode>& node)
{
    if (!node)
        return;
    std::lock_guard lock(m_impl->mutex);
    auto it = std::find(m_impl->attached.begin(), m_impl->attached.end(), node);
    if (it == m_impl->attached.end())
        return;
    if (node == m_impl->mainMixer)
        throw engineError(AudioEngineError::InvalidConnection, "The main mixer stays attached to its engine.");
    if (auto player = std::dynamic_pointer_cast<PlayerNode>(node)) {
        player->m_impl->disconnect();
        std::erase(m_impl->connected, player);
        m_impl->publishGraph();
    }
    node->setEngine({});
    m_impl->attached.erase(it);
}

void AudioEngine::connect(const std::shared_ptr<PlayerNode>& player, const std::shared_ptr<MixerNode>& mixer, const AudioFormat& format)
{
    if (!player || !mixer)
        throw engineError(AudioEngineError::InvalidConnection, "Cannot connect a missing node.");
    // Written as a negated range so a NaN rate fails too: 44,100 Hz with 2 channels passes, 0
    // channels or 1,000,000 Hz throws.
    if (!(format.sampleRate > 0 && format.sampleRate <= MaxConnectionRate) || format.channelCount == 0 || format.channelCount > MaxConnectionChannels)
        throw engineError(AudioEngineError::InvalidConnection, "Cannot connect in a format of " + std::to_string(format.sampleRate) + " Hz with " + std::to_string(format.channelCount) + " channels.");
    std::lock_guard lock(m_impl->mutex);
    if (mixer != m_impl->mainMixer)
        throw engineError(AudioEngineError::InvalidConnection, "Players connect to this engine's main mixer.");
    if (std::find(m_impl->attached.begin(), m_impl->attached.end(), player) == m_impl->attached.end())
        throw engineError(AudioEngineError::InvalidConnection, "Attach the player to the engine before connecting it.");
    // Reconnecting an already connected player changes its format without listing it twice; a
    // running engine starts it at once.
    player->m_impl->connect(format, m_impl->format.sampleRate);
    if (m_impl->output)
        player->m_impl->engineStarted();
    if (std::find(m_impl->connected.begin(), m_impl->connected.end(), player) == m_impl->connected.end())
        m_impl->connected.push_back(player);
    // A new format may come with a new ring.
    m_impl->publishGraph();
}

void AudioEngine::prepare()
{
    mainMixerNode();
}

// Does nothing while an output exists; `start` after `stop` makes a new output.
void AudioEngine::start()
{
    mainMixerNode();
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->output)
        return;
    OutputDescription description;
    description.mode = m_impl->mode;
    description.format = m_impl->format;
    description.quantum = AudioSession::shared().renderQuantum(m_impl->format.sampleRate);
    // A raw pointer suffices: the output belongs to this Impl and is stopped (by stop or the
    // destructor) before Impl goes.
    Impl* impl = m_impl.get();
    description.render = [impl](float* const* channels, uint32_t frames) { impl->render(channels, frames); };
    description.active = [impl] { return impl->active(); };
    // With no player playing the output starts parked; wakeOutput brings it back when a player
    // starts.
    description.startParked = !m_impl->activeLocked();
    // Output thread, as it parks: the tap thread ends too once it has
    // delivered what was handed over.
    if (m_impl->mainMixer) {
        auto mixer = m_impl->mainMixer->m_impl;
        description.parked = [mixer] { mixer->tapThread->retire(); };
        if (m_impl->activeLocked())
            mixer->tapThread->start();
    }
    for (auto& player : m_impl->connected)
        player->m_impl->engineStarted();
    auto output = makeAudioOutput(std::move(description));
    m_impl->observedOutput = OutputObserver::shared().addEngine(m_impl->format.sampleRate);
    // If the output fails to start, the observer registration is undone and neither output nor
    // running is set, so start can be tried again.
    try {
        output->start();
    } catch (...) {
        OutputObserver::shared().removeEngine(m_impl->observedOutput);
        m_impl->observedOutput.reset();
        throw;
    }
    m_impl->output = std::move(output);
    m_impl->running = true;
}

void AudioEngine::stop()
{
    m_impl->stop();
}

bool AudioEngine::isRunning() const
{
    return m_impl->running;
}

void AudioEngine::wakeOutput()
{
    m_impl->wakeOutput();
}

void AudioEngine::simulateInterruption()
{
    // The platform stops the engine on its own; nobody is told.
    m_impl->stop();
}

}
