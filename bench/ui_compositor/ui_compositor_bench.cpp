// What a screenshot or a recorded frame costs: compositing the default
// 390x844@2 screen with a full-screen GPU frame under the animated overlay,
// and encoding the result as PNG.

#include "ui/Compositor.h"
#include "ui/GraphicsContext.h"
#include "ui/HostingController.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include "dispatch/RunLoop.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace ui;

namespace {

// Stands in for a view showing a presented GPU frame.
class FrameView : public View {
public:
    // Fills a w×h BGRA buffer with an opaque, non-uniform pattern. The first byte of each pixel
    // cycles with i*7 truncated to 8 bits. The second steps up every 4096 bytes, which is every
    // 1024 pixels. The third is fixed at 90 and alpha is 255.
    FrameView(Rect frame, int w, int h) : View(frame), m_w(w), m_h(h), m_pixels(size_t(w) * h * 4)
    {
        for (size_t i = 0; i < m_pixels.size(); i += 4) {
            m_pixels[i] = uint8_t(i * 7);
            m_pixels[i + 1] = uint8_t(i / 4096);
            m_pixels[i + 2] = 90;
            m_pixels[i + 3] = 255;
        }
    }
    // Draws the whole buffer, with a row stride of 4·w bytes, into the view's bounds.
    void draw(GraphicsContext& context) override { context.drawBGRAPixels(m_pixels.data(), m_w, m_h, size_t(m_w) * 4, bounds()); }

private:
    int m_w, m_h;
    std::vector<uint8_t> m_pixels;
};

// The app window holds a FrameView sized in screen pixels, so one buffer pixel maps to one screen
// pixel. The overlay window starts 25 points above the vertical middle and is stacked above the
// alert level.
struct Scene {
    std::shared_ptr<Window> app, overlay;
    Scene(bool withOverlay)
    {
        // An empty configuration gives the default screen.
        Screen::main().configure({});
        Rect screen = Screen::main().bounds();
        app = std::make_shared<Window>(screen);
        app->addSubview(std::make_shared<FrameView>(screen, Screen::main().pixelWidth(), Screen::main().pixelHeight()));
        app->makeKeyAndVisible();
        if (withOverlay) {
            overlay = std::make_shared<Window>(Rect { 0, screen.height() / 2 - 25, screen.width(), screen.height() });
            overlay->setWindowLevel(WindowLevel::alert + 1);
            Color blue = Color::rgb(0, 0, 1);
            // The capsule combines clipping, a shadow and nested stacks, and the whole overlay is
            // drawn at 0.6 opacity.
            Element capsule = HStack({ HStack({ Shape::circle().frame(10).padding(4).frame(18), Text("Exporting..").bold() }),
                                  Shape::rectangle().frame(100, 50).clipShape(Shape::roundedRectangle(100)).foregroundColor(Color::rgb(0, 0, 0.7)) })
                                  .padding(4)
                                  .background(Element(blue))
                                  .clipShape(Shape::roundedRectangle(100))
                                  .shadow(blue, 30, 0, 10);
            auto controller = std::make_shared<HostingController>(
                VStack({ capsule, Text("Don't leave the app").foregroundColor(Color::white()).bold().font(Font::system(14)) }).opacity(0.6));
            controller->view()->setBackgroundColor(Color::clear());
            overlay->setRootViewController(controller);
            overlay->makeKeyAndVisible();
        }
        // Layout runs once here, so the snapshot benchmarks time only compositing.
        Screen::main().layoutIfNeeded();
    }
};

void BM_SnapshotFullScreenFrame(benchmark::State& state)
{
    Scene scene(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(Screen::main().snapshot());
}
BENCHMARK(BM_SnapshotFullScreenFrame)->Unit(benchmark::kMillisecond);

// What the screen recorder takes per frame: the same picture as BGRA bytes
// into storage kept between frames.
void BM_RenderBGRAFullScreenFrame(benchmark::State& state)
{
    Scene scene(false);
    // The pixel vector is declared outside the loop, so its storage is reused across iterations.
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        // Each iteration runs layoutIfNeeded before rendering, so that cost is included in this
        // benchmark's timing.
        Screen::main().layoutIfNeeded();
        Compositor::renderBGRA(Screen::main(), pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_RenderBGRAFullScreenFrame)->Unit(benchmark::kMillisecond);

void BM_SnapshotFrameUnderOverlay(benchmark::State& state)
{
    Scene scene(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(Screen::main().snapshot());
}
BENCHMARK(BM_SnapshotFrameUnderOverlay)->Unit(benchmark::kMillisecond);

void BM_EncodeScreenshotPNG(benchmark::State& state)
{
    Scene scene(true);
    // The snapshot is taken once, outside the loop, so only PNG encoding is timed.
    Image shot = Screen::main().snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(shot.pngData());
}
BENCHMARK(BM_EncodeScreenshotPNG)->Unit(benchmark::kMillisecond);

}

// BENCHMARK_MAIN supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
