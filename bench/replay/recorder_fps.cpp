// The screen recorder while a shader view fills the screen, as the app runs
// it (60 Hz ticks on the main run loop, a moving spectrum):
//
//   recorder_fps [--seconds S] [--shader NAME] [--scale S] [--no-record]
//
// Prints the shader's frames presented per second, the movie's frames and
// how many of them had no picture of their own (a late timer or a picture
// the encoder was too far behind to take), the snapshot's cost on the main
// thread and the main thread's CPU time.

#include "RiviRirezAzorozOzoz.h"

#include "dispatch/RunLoop.h"
#include "foundation/FileManager.h"
#include "replay/ScreenRecorder.h"
#include "ui/MetalView.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using dispatch::RunLoop;

// Defaults: 10 seconds measured, scale 2, the corpus shader "plasma", recording on.
struct Options {
    double seconds = 10;
    double scale = 2;
    std::string shader = "plasma";
    bool record = true;
};

// --no-record is the only option without a value. Every other option consumes the next argument.
// --scale is read with stod and not range-checked.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-record") {
            o.record = false;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--seconds")
            o.seconds = std::stod(v);
        else if (a == "--scale")
            o.scale = std::stod(v);
        else if (a == "--shader")
            o.shader = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (!(o.seconds > 0))
        throw std::runtime_error("--seconds must be positive");
    // A name with a slash is refused, so readShader only opens a file directly inside the corpus
    // directory.
    if (o.shader.find('/') != std::string::npos)
        throw std::runtime_error("--shader names a shader of the corpus");
    return o;
}

std::string readShader(const std::string& name)
{
    std::ifstream file(std::string(TESSIVANE_CORPUS_DIR) + "/" + name + ".metal");
    if (!file)
        throw std::runtime_error("cannot read the shader " + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns the calling thread's CPU time in seconds. main always calls it on the main thread, so
// differences measure the main thread alone.
double threadCPUSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Turns a recorder call that answers through a handler into a blocking call. The mutex guards the
// flag and the error in case the handler runs on another thread. Spinning the main run loop,
// rather than sleeping, lets handlers delivered on that loop run. After 60 s with no answer it
// throws; otherwise it returns the error, or nullopt on success.
std::optional<foundation::Error> await(const std::function<void(replay::ScreenRecorder::Handler)>& call)
{
    std::mutex mutex;
    bool arrived = false;
    std::optional<foundation::Error> error;
    call([&](std::optional<foundation::Error> e) {
        std::lock_guard lock(mutex);
        error = std::move(e);
        arrived = true;
    });
    RunLoop::main().runUntil([&] {
        std::lock_guard lock(mutex);
        return arrived;
    }, 60s);
    std::lock_guard lock(mutex);
    if (!arrived)
        throw std::runtime_error("the recorder did not answer");
    return error;
}

}

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        // The scale comes from --scale. For example, 3 gives 1170x2532 pixels.
        ui::Screen::main().configure({ { 390, 844 }, options.scale, {} });
        auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        auto view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setFrame(ui::Screen::main().bounds());
        window->addSubview(view);
        window->makeKeyAndVisible();

        std::string failure;
        view->onError->connect([&](const foundation::Object& body) { failure = foundation::Value(body).describe(); });
        view->setShader(readShader(options.shader));
        Uniforms pending = Uniforms::defaults();
        pending.iResolution = { float(ui::Screen::main().pixelWidth()), float(ui::Screen::main().pixelHeight()) };
        pending.color1 = { 1, 0.3f, 0.2f };
        pending.intensity1 = 0.5f;
        view->setUniforms(pending);
        int block = 0;
        // Repeats every 23220 µs, about 43 times per second, feeding a new spectrum from the main
        // run loop as the app does.
        auto feed = RunLoop::main().scheduleTimer(std::chrono::microseconds(23220), true, true, [&](dispatch::Timer&) {
            FixedArray64<float> spectrum { 0.0f };
            // Band i of block b gets 0.5 + 0.5 sin(0.3i + 0.2b), always within 0 to 1. For i = 0
            // and b = 0 that is 0.5. Each block shifts the wave, so the spectrum moves.
            for (int i = 0; i < 64; ++i)
                spectrum[i] = 0.5f + 0.5f * std::sin(0.3f * float(i) + 0.2f * float(block));
            ++block;
            view->setSpectrum(spectrum);
        });
        // At most 5 s for the first subview. If none appears, at(0) throws std::out_of_range,
        // which the catch reports.
        RunLoop::main().runUntil([&] { return !view->contentView->view()->subviews().empty(); }, 5s);
        auto metal = std::dynamic_pointer_cast<ui::MetalView>(view->contentView->view()->subviews().at(0));
        // Waits for 30 presented frames, or an error, so compiling stays out of the measured
        // window.
        RunLoop::main().runUntil([&] { return metal->presentedCount() >= 30 || !failure.empty(); }, 60s);
        if (!failure.empty())
            throw std::runtime_error("shader failed: " + failure);

        auto& recorder = replay::ScreenRecorder::shared();
        std::string movie = foundation::temporaryDirectory() + "recorder_fps-" + std::to_string(getpid()) + ".mov";
        if (options.record) {
            // The recorder must confirm the start before the window opens, so starting up is not
            // counted in the frame rate.
            if (auto error = await([&](auto handler) { recorder.startRecording(handler); }))
                throw std::runtime_error("start: " + error->localizedDescription());
        }
        uint64_t framesBefore = metal->presentedCount();
        double cpuBefore = threadCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        // The spectrum timer keeps firing during this window, so its cost is part of the main
        // thread CPU time.
        RunLoop::main().runFor(std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(options.seconds)));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = threadCPUSeconds() - cpuBefore;
        uint64_t frames = metal->presentedCount() - framesBefore;
        if (options.record) {
            // Times the stop from the call until its handler runs, which covers finishing the
            // movie file.
            auto stopBegan = std::chrono::steady_clock::now();
            if (auto error = await([&](auto handler) { recorder.stopRecording(foundation::URL::fileURL(movie), handler); }))
                throw std::runtime_error("stop: " + error->localizedDescription());
            double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopBegan).count();
            auto s = recorder.lastStatistics();
            std::printf("recording %s: %dx%d pixels, %.1f s\n", options.shader.c_str(), ui::Screen::main().pixelWidth(), ui::Screen::main().pixelHeight(), wall);
            std::printf("movie frames: %lld, of which copies of the one before: %lld; frames held over longer gaps: %lld; pictures dropped: %lld\n",
                static_cast<long long>(s.framesWritten), static_cast<long long>(s.framesRepeated), static_cast<long long>(s.framesHeld),
                static_cast<long long>(s.picturesDropped));
            // Frames with no picture of their own are the repeated ones plus the held ones. Held
            // frames are also added to the total. For example, written 600, repeated 10 and held 5
            // prints "15 of 605".
            std::printf("frames without a picture of their own: %lld of %lld\n", static_cast<long long>(s.framesRepeated + s.framesHeld),
                static_cast<long long>(s.framesWritten + s.framesHeld));
            // Snapshot and encoding times are averaged over captured pictures, with 0 printed when
            // none was captured.
            std::printf("snapshot on the main thread: mean %.2f ms, max %.2f ms; encoding per picture: mean %.2f ms\n",
                s.picturesCaptured ? s.snapshotSecondsTotal * 1000 / double(s.picturesCaptured) : 0.0, s.snapshotSecondsMax * 1000,
                s.picturesCaptured ? s.encodeSecondsTotal * 1000 / double(s.picturesCaptured) : 0.0);
            // file_size throws std::filesystem::filesystem_error if the movie is missing, and the
            // catch below reports it.
            std::printf("stop to movie written: %.0f ms; movie size %.1f MB\n", stopSeconds * 1000, double(std::filesystem::file_size(movie)) / 1e6);
            std::filesystem::remove(movie);
        } else {
            std::printf("not recording: %dx%d pixels, %.1f s\n", ui::Screen::main().pixelWidth(), ui::Screen::main().pixelHeight(), wall);
        }
        std::printf("shader frames presented: %.1f per second\n", double(frames) / wall);
        std::printf("main thread CPU: %.1f %% of the time\n", 100 * cpu / wall);
        // Invalidating the timer stops the feed before the view is paused and main's locals, which
        // the timer captures by reference, go away.
        feed->invalidate();
        view->setPaused(true);
        RunLoop::main().runFor(200ms);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder_fps: %s\n", e.what());
        return 1;
    }
}
