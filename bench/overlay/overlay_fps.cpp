// The "Exporting.." overlay shown, its ring turning, in a window above a
// shader view that fills the screen, as the app runs them:
//
//   overlay_fps [--seconds S] [--shader NAME] [--composite]
//
// The screen is 390x844 points at scale 2. Prints the shader frames
// presented per second, the frame clock's frames and the overlay's redraws
// per second, and the main thread's CPU time per frame. With --composite,
// every frame also composites the whole screen into one image (what a
// window on the desktop or a recording shows), and its share is printed.

#include "EventEmitter.h"
#include "RiviRirezAzorozOzoz.h"

#include "dispatch/RunLoop.h"
#include "foundation/ClassRegistry.h"
#include "ui/Compositor.h"
#include "ui/FrameClock.h"
#include "ui/HostingController.h"
#include "ui/MetalView.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <any>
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

// Defaults: 5 seconds measured, the corpus shader "plasma", no compositing.
struct Options {
    double seconds = 5;
    std::string shader = "plasma";
    bool composite = false;
};

// --composite is the only option without a value. Every other option consumes the next argument,
// so a trailing "--seconds" throws "missing value after --seconds".
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--composite") {
            o.composite = true;
            continue;
        }
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--seconds")
            o.seconds = std::stod(v);
        else if (a == "--shader")
            o.shader = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    // Written as a negation so that a NaN from stod("nan") is rejected along with zero and
    // negative values.
    if (!(o.seconds > 0))
        throw std::runtime_error("--seconds must be positive");
    // A name with a slash is refused, so the path built in readShader stays a file directly inside
    // the corpus directory.
    if (o.shader.find('/') != std::string::npos)
        throw std::runtime_error("--shader names a shader of the corpus");
    return o;
}

std::string readShader(const std::string& name)
{
    // For the name "plasma", the path is the corpus directory followed by "/plasma.metal".
    std::string path = std::string(TESSIVANE_CORPUS_DIR) + "/" + name + ".metal";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns the CPU time used by the calling thread only, in seconds. It is always called on the
// main thread, so differences between calls count the main thread's work and not other threads'.
double threadCPUSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}

int main(int argc, char** argv)
{
    try {
        Options options = parse(argc, argv);
        // 390x844 points at scale 2 gives 780x1688 pixels, the size printed below.
        ui::Screen::main().configure({ { 390, 844 }, 2, { 47, 0, 34, 0 } });
        ui::Rect bounds = ui::Screen::main().bounds();

        // The host's window: the shader view filling the screen.
        auto window = std::make_shared<ui::Window>(bounds);
        auto view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setFrame(bounds);
        window->addSubview(view);
        window->makeKeyAndVisible();
        std::string failure;
        // Errors from the view are kept in failure. This lets the wait below stop early and the
        // run abort with the message.
        view->onError->connect([&](const foundation::Object& body) { failure = foundation::Value(body).describe(); });
        view->setShader(readShader(options.shader));
        Uniforms pending = Uniforms::defaults();
        // The resolution is given in pixels, 780x1688 here, not in points.
        pending.iResolution = { float(ui::Screen::main().pixelWidth()), float(ui::Screen::main().pixelHeight()) };
        pending.color1 = { 1, 0.3f, 0.2f };
        pending.intensity1 = 0.5f;
        view->setUniforms(pending);

        // The overlay window, made as the application delegate makes it.
        auto& registry = foundation::ClassRegistry::shared();
        // The overlay's controller is made through the class registry by name. If the reply does
        // not hold a shared_ptr<ui::ViewController>, any_cast throws std::bad_any_cast, which the
        // catch below reports.
        auto controller = std::any_cast<std::shared_ptr<ui::ViewController>>(
            registry.send(registry.create("HUDViewInterface"), "HUDViewInterface", "makeShipDetailsUI:", { std::string("bench") }));
        // With a height of 844 points, the overlay starts at y = 844/2 - 25 = 397 and is a full
        // screen tall.
        auto overlay = std::make_shared<ui::Window>(ui::Rect { 0, bounds.height() / 2 - 25, bounds.width(), bounds.height() });
        overlay->layer().opaque = false;
        overlay->setRootViewController(controller);
        controller->view()->setBackgroundColor(ui::Color::clear());
        // One level above alert keeps the overlay drawn over the shader's window.
        overlay->setWindowLevel(ui::WindowLevel::alert + 1);
        overlay->makeKeyAndVisible();
        overlay->setOpaque(false);
        auto hosting = std::dynamic_pointer_cast<ui::HostingController>(controller)->hostingView();

        // Waits up to 5 s for the view's first subview. If none appears, at(0) below throws
        // std::out_of_range and the run ends in the catch.
        RunLoop::main().runUntil([&] { return !view->contentView->view()->subviews().empty(); }, 5s);
        auto metal = std::dynamic_pointer_cast<ui::MetalView>(view->contentView->view()->subviews().at(0));
        // Waits for 30 presented frames, or a shader error, so compiling and the first frames fall
        // outside the measured window. The wait is capped at 60 s.
        RunLoop::main().runUntil([&] { return metal->presentedCount() >= 30 || !failure.empty(); }, 60s);
        if (!failure.empty())
            throw std::runtime_error("shader failed: " + failure);

        // As the relay delivers JavaScript's call; then past the 1 s fade.
        EventEmitter::shared().notifyListeners("showStopButton", std::nullopt);
        // 1200 ms passes the overlay's 1 s fade with 200 ms to spare, so the fade is not measured.
        RunLoop::main().runFor(1200ms);

        double compositeSeconds = 0;
        uint64_t composites = 0;
        ui::Cancellable compositing;
        if (options.composite) {
            // Runs on every frame clock tick. It composites the whole screen and adds only the CPU
            // time of that render to compositeSeconds.
            compositing = ui::FrameClock::main().addFrameObserver([&](ui::FrameClock::TimePoint) {
                double before = threadCPUSeconds();
                ui::Image image = ui::Compositor::render(ui::Screen::main());
                compositeSeconds += threadCPUSeconds() - before;
                ++composites;
            });
        }

        // Every counter is read before the window, so the results count only what happens inside
        // the window.
        uint64_t presentedBefore = metal->presentedCount();
        uint64_t clockBefore = ui::FrameClock::main().frameCount();
        uint64_t overlayBefore = hosting->displayCount();
        uint64_t rendersBefore = hosting->renderCount();
        double cpuBefore = threadCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        // Converts fractional seconds to the run loop's clock. For example, --seconds 2.5 runs for
        // 2.5 s.
        RunLoop::main().runFor(std::chrono::duration_cast<dispatch::Clock::duration>(std::chrono::duration<double>(options.seconds)));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = threadCPUSeconds() - cpuBefore;
        uint64_t presented = metal->presentedCount() - presentedBefore;
        uint64_t clockFrames = ui::FrameClock::main().frameCount() - clockBefore;
        uint64_t overlayFrames = hosting->displayCount() - overlayBefore;
        // Cancelling a default Cancellable is also reached when --composite was not given.
        compositing.cancel();

        std::printf("shader %s under the overlay, %dx%d pixels, %.1f s\n", options.shader.c_str(), ui::Screen::main().pixelWidth(),
            ui::Screen::main().pixelHeight(), wall);
        std::printf("shader frames presented: %.1f per second\n", double(presented) / wall);
        std::printf("frame clock: %.1f frames per second; overlay drawn %.1f times per second\n", double(clockFrames) / wall, double(overlayFrames) / wall);
        std::printf("overlay content rendered again: %llu times\n", static_cast<unsigned long long>(hosting->renderCount() - rendersBefore));
        // Example: 0.5 s of CPU over 5 s wall with 300 frames presented prints 1.667 ms per frame
        // and 10 %. With no frames presented, it prints 0 instead of dividing by zero.
        std::printf("main thread CPU per frame: %.3f ms (%.1f %% of the main thread)\n", presented ? cpu * 1000 / double(presented) : 0.0, 100 * cpu / wall);
        if (options.composite)
            std::printf("  of which compositing the whole screen: %.3f ms per frame (%llu composites)\n", composites ? compositeSeconds * 1000 / double(composites) : 0.0,
                static_cast<unsigned long long>(composites));
        // Only the presence of the variable matters, not its value.
        if (getenv("OVERLAY_FPS_STEPS")) {
            // The overlay's own frames alone, stepped by hand.
            ui::FrameClock::main().setManual(true);
            double before = threadCPUSeconds();
            uint64_t d0 = hosting->displayCount();
            for (int i = 0; i < 120; ++i)
                ui::FrameClock::main().advance(std::chrono::microseconds(16667));
            std::printf("stepped: %.3f ms per frame, %llu draws\n", (threadCPUSeconds() - before) * 1000 / 120, static_cast<unsigned long long>(hosting->displayCount() - d0));
            ui::FrameClock::main().setManual(false);
        }
        // After pausing, the run loop gets 200 ms to handle pending work before main returns and
        // the windows go away.
        view->setPaused(true);
        RunLoop::main().runFor(200ms);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "overlay_fps: %s\n", e.what());
        return 1;
    }
}
