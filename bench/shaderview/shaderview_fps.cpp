// A shader view filling the screen, ticking at 60 Hz on the main run loop
// and fed a moving spectrum, as the app runs it:
//
//   shaderview_fps [--seconds S] [--width POINTS] [--height POINTS] [--scale S] [--shader NAME]
//
// Prints the frames presented per second, the ticks per second, and the
// main thread's CPU time per frame. A thread blocked waiting for a frame
// slot uses no CPU, so that wait is not counted.

#include "RiviRirezAzorozOzoz.h"

#include "dispatch/RunLoop.h"
#include "ui/MetalView.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using dispatch::RunLoop;

// The defaults give a 390x844-point screen at scale 2, running the corpus shader "plasma" for 5
// seconds.
struct Options {
    double seconds = 5;
    double width = 390;
    double height = 844;
    double scale = 2;
    std::string shader = "plasma";
};

// Arguments are read in flag/value pairs. A flag with nothing after it throws, and so does an
// unknown flag.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--seconds")
            o.seconds = std::stod(v);
        else if (a == "--width")
            o.width = std::stod(v);
        else if (a == "--height")
            o.height = std::stod(v);
        else if (a == "--scale")
            o.scale = std::stod(v);
        else if (a == "--shader")
            o.shader = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    // Written as a negated comparison so that NaN, which std::stod accepts from "nan", is rejected
    // along with zero and negative values.
    if (!(o.seconds > 0))
        throw std::runtime_error("--seconds must be positive");
    // The name must be a single file inside the corpus directory, never a path.
    if (o.shader.find('/') != std::string::npos)
        throw std::runtime_error("--shader names a shader of the corpus");
    return o;
}

std::string readShader(const std::string& name)
{
    // For example, "plasma" becomes TESSIVANE_CORPUS_DIR/plasma.metal.
    std::string path = std::string(TESSIVANE_CORPUS_DIR) + "/" + name + ".metal";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

double threadCPUSeconds()
{
    timespec ts {};
    // This is the CPU time of the calling thread only, and main calls it on the main thread. Time
    // spent blocked adds nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        ui::Screen::main().configure({ { options.width, options.height }, options.scale, {} });
        auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        auto view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setFrame(ui::Screen::main().bounds());
        window->addSubview(view);
        window->makeKeyAndVisible();

        std::string failure;
        // A non-empty failure string ends the warm-up early and aborts the run.
        view->onError->connect([&](const foundation::Object& body) { failure = foundation::Value(body).describe(); });
        view->setShader(readShader(options.shader));
        Uniforms pending = Uniforms::defaults();
        // iResolution is given in pixels, not points.
        pending.iResolution = { float(ui::Screen::main().pixelWidth()), float(ui::Screen::main().pixelHeight()) };
        pending.color1 = { 1, 0.3f, 0.2f };
        pending.intensity1 = 0.5f;
        view->setUniforms(pending);

        // A spectrum that moves every block, as the analysis delivers it (about 43 per second).
        int block = 0;
        // A period of 23220 µs gives 1 / 0.02322 ≈ 43.1 updates per second.
        auto feed = RunLoop::main().scheduleTimer(std::chrono::microseconds(23220), true, true, [&](dispatch::Timer&) {
            FixedArray64<float> spectrum { 0.0f };
            for (int i = 0; i < 64; ++i)
                spectrum[i] = 0.5f + 0.5f * std::sin(0.3f * float(i) + 0.2f * float(block));
            ++block;
            view->setSpectrum(spectrum);
        });

        // This waits up to 5 s for the content view to gain the subview that is then cast to the
        // Metal view.
        RunLoop::main().runUntil([&] { return !view->contentView->view()->subviews().empty(); }, 5s);
        auto metal = std::dynamic_pointer_cast<ui::MetalView>(view->contentView->view()->subviews().at(0));
        // Warm up: the compile, the first frames.
        RunLoop::main().runUntil([&] { return metal->presentedCount() >= 30 || !failure.empty(); }, 60s);
        if (!failure.empty())
            throw std::runtime_error("shader failed: " + failure);

        uint64_t framesBefore = metal->presentedCount();
        float timeBefore = view->uniformsModel->uniforms->iTime;
        double cpuBefore = threadCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        RunLoop::main().runFor(std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(options.seconds)));
        // Wall time is measured rather than taken from options.seconds, because runFor can run
        // longer than asked.
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = threadCPUSeconds() - cpuBefore;
        uint64_t frames = metal->presentedCount() - framesBefore;
        // Each tick is counted as adding 1/60 to iTime. For example, iTime rising by 5.0 over 5 s
        // gives 300 ticks, which is 60 per second.
        double ticks = (view->uniformsModel->uniforms->iTime - timeBefore) * 60.0;
        feed->invalidate();

        std::printf("shader %s, %dx%d pixels, %.1f s\n", options.shader.c_str(), ui::Screen::main().pixelWidth(), ui::Screen::main().pixelHeight(), wall);
        std::printf("frames presented: %.1f per second (%llu)\n", double(frames) / wall, static_cast<unsigned long long>(frames));
        std::printf("ticks: %.1f per second\n", ticks / wall);
        // The zero-frames guard avoids dividing by zero. The share is CPU time over wall time: 0.5
        // s of CPU in 5 s is 10 %.
        std::printf("main thread CPU per frame: %.3f ms (%.1f %% of the main thread)\n", frames ? cpu * 1000 / double(frames) : 0.0, 100 * cpu / wall);
        view->setPaused(true);
        // Pauses, then lets the run loop work for 200 ms so the pause is processed before main
        // returns.
        RunLoop::main().runFor(200ms);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shaderview_fps: %s\n", e.what());
        return 1;
    }
}
