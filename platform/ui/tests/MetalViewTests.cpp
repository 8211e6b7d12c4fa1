/*
 * Drives a Metal view inside a real window on a configured screen and checks when and how it asks
 * its delegate to draw. The fixture builds a 100 by 60 point screen at scale 2, a window filling
 * it, and a paused, on-request view whose delegate is a Painter. Tests turn the main run loop by
 * hand, so every draw happens inside a turn they control. The last test hosts the same kind of
 * view through a representable wrapper whose model a timer changes, and counts renders, draws and
 * presented frames.
 */
#include "ui/HostingController.h"
#include "ui/MetalView.h"
#include "ui/Observable.h"
#include "ui/TimerPublisher.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include "gpu/CommandQueue.h"
#include "gpu/Device.h"

#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

using namespace ui;
using namespace std::chrono_literals;
using dispatch::RunLoop;

namespace {

// Clears each frame to a colour and, with a pipeline, draws a full-screen quad.
class Painter : public gpu::DrawableViewDelegate {
public:
    // The command queue is made once from the device and reused for every frame.
    explicit Painter(std::shared_ptr<gpu::Device> device) : queue(device->makeCommandQueue()) { }

    void drawableSizeWillChange(gpu::DrawableView&, gpu::Size size) override { sizes.push_back(size); }
    void drawInView(gpu::DrawableView& view) override
    {
        // The count rises before any check, so a call that finds no drawable still counts; the
        // wide-view test relies on that (one draw, nothing presented).
        ++draws;
        // Every draw, timer-driven ones included, is expected on the main thread.
        EXPECT_TRUE(dispatch::isMainThread());
        auto pass = view.currentRenderPassDescriptor();
        auto drawable = view.currentDrawable();
        // No pass or no drawable, as for a zero-width view or one too wide, leaves nothing to
        // encode, so the frame ends without presenting.
        if (!pass || !drawable)
            return;
        EXPECT_EQ(pass->colorAttachments[0].texture, drawable->texture());
        EXPECT_EQ(drawable->texture()->width(), int(view.drawableSize().width));
        // The clear colour is set on the view's pass each frame, so a change to clear between
        // requests shows in the next presented frame.
        pass->colorAttachments[0].clearColor = clear;
        auto buffer = queue->makeCommandBuffer();
        auto encoder = buffer->makeRenderCommandEncoder(*pass);
        // Without a pipeline only the clear runs; with one, four strip vertices make the
        // full-screen quad.
        if (pipeline) {
            encoder->setRenderPipelineState(pipeline);
            encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        }
        encoder->endEncoding();
        // Presenting is scheduled on the buffer before commit, so the drawable reaches the screen
        // once the GPU work finishes.
        buffer->presentDrawable(drawable);
        buffer->commit();
    }

    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::RenderPipelineState> pipeline;
    gpu::ClearColor clear { 1, 0, 0, 1 };
    int draws = 0;
    // Every size passed to drawableSizeWillChange, in order; tests read the last one.
    std::vector<gpu::Size> sizes;
};

struct MetalViewFixture : ::testing::Test {
    void SetUp() override
    {
        Screen::main().configure({ { 100, 60 }, 2, {} });
        device = gpu::createSystemDefaultDevice();
        ASSERT_TRUE(device);
        painter = std::make_shared<Painter>(device);
        window = std::make_shared<Window>(Screen::main().bounds());
        window->setBackgroundColor(Color::rgb(0, 0, 1));
        view = std::make_shared<MetalView>(Rect { 0, 0, 1024, 768 }, device);
        // Paused and on request: the view has no timer and draws only after setNeedsDisplay, which
        // keeps draw counts exact.
        view->setEnableSetNeedsDisplay(true);
        view->setPaused(true);
        // The view holds its delegate weakly (see HoldsItsDelegateWeakly), so the fixture's
        // pointer is what keeps the painter alive.
        view->setDelegate(painter);
        // A clear background lets the window's blue show wherever no frame has been presented.
        view->setBackgroundColor(Color::clear());
        window->addSubview(view);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window.reset();
        view.reset();
        // One turn after releasing the window and view lets any work they posted run before the
        // screen returns to its default configuration.
        RunLoop::main().runOnce(0ms);
        Screen::main().configure({});
    }
    // Posting the block and running one turn puts its requests inside a turn, so the view serves
    // them once at that turn's end; five requests in one block give one draw.
    static void turnWith(std::function<void()> block)
    {
        RunLoop::main().post(std::move(block));
        RunLoop::main().runOnce(0ms);
    }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<Painter> painter;
    std::shared_ptr<Window> window;
    std::shared_ptr<MetalView> view;
};

}

TEST_F(MetalViewFixture, DrawsOncePerTurnOnRequestAndNeverByItself)
{
    EXPECT_EQ(view->colorPixelFormat(), gpu::PixelFormat::BGRA8Unorm);
    // 1024 by 768 points at scale 2.
    EXPECT_EQ(view->drawableSize(), (gpu::Size { 2048, 1536 }));
    view->setFrame({ 0, 0, 20, 10 });
    // Fifty milliseconds with no request shows that a paused view draws nothing by itself.
    RunLoop::main().runFor(50ms);
    EXPECT_EQ(painter->draws, 0) << "paused and on request: no timer";
    turnWith([&] {
        for (int i = 0; i < 5; ++i)
            view->setNeedsDisplay();
    });
    EXPECT_EQ(painter->draws, 1);
    turnWith([&] { view->setNeedsDisplay(); });
    EXPECT_EQ(painter->draws, 2);
    // A served request is used up; later turns do not draw again.
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(painter->draws, 2);

    // Not on request: setNeedsDisplay does nothing; unpaused, a timer draws.
    view->setEnableSetNeedsDisplay(false);
    turnWith([&] { view->setNeedsDisplay(); });
    EXPECT_EQ(painter->draws, 2);
    // 100 frames per second is a 10 ms interval, so six draws come well within the two-second
    // limit.
    view->setPreferredFramesPerSecond(100);
    view->setPaused(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return painter->draws >= 6; }, 2s));
    view->setPaused(true);
    // Read after pausing, so any timer frame that still arrived would show up in the check below.
    int stopped = painter->draws;
    RunLoop::main().runFor(50ms);
    EXPECT_EQ(painter->draws, stopped);
}

TEST_F(MetalViewFixture, DrawableSizeFollowsBoundsTimesScale)
{
    view->setFrame({ 0, 0, 50, 30 });
    // 50 by 30 points times scale 2.
    EXPECT_EQ(view->drawableSize(), (gpu::Size { 100, 60 }));
    EXPECT_EQ(view->frameSize(), (gpu::Size { 50, 30 }));
    ASSERT_FALSE(painter->sizes.empty());
    // The delegate hears the new size within setFrame, before any turn runs.
    EXPECT_EQ(painter->sizes.back(), (gpu::Size { 100, 60 }));
    RunLoop::main().runOnce(0ms);
    // A scale of 3 reaches the view in the next turn: 50 by 30 points become 150 by 90 pixels.
    Screen::main().configure({ { 100, 60 }, 3, {} });
    RunLoop::main().runOnce(0ms);
    EXPECT_EQ(view->drawableSize(), (gpu::Size { 150, 90 }));

    // An empty view has no drawable and no pass; the delegate skips the frame.
    view->setFrame({ 0, 0, 0, 30 });
    // Zero width makes the whole drawable size zero, height included.
    EXPECT_EQ(view->drawableSize(), (gpu::Size { 0, 0 }));
    EXPECT_EQ(view->currentDrawable(), nullptr);
    EXPECT_EQ(view->currentRenderPassDescriptor(), nullptr);
}

TEST_F(MetalViewFixture, HoldsItsDelegateWeakly)
{
    // Dropping the fixture's pointer destroys the painter, so the view's delegate slot did not
    // keep it alive.
    std::weak_ptr<Painter> weak = painter;
    painter.reset();
    EXPECT_TRUE(weak.expired());
    turnWith([&] { view->setNeedsDisplay(); }); // nobody to draw: nothing happens
    // With the delegate gone, a served request presents nothing.
    EXPECT_EQ(view->presentedCount(), 0u);
}

TEST_F(MetalViewFixture, TheScreenShowsTheLastPresentedFrame)
{
    // At scale 2 the view covers screen pixels 20 to 100 across and 20 to 60 down, so pixel (40,
    // 30) lies inside it.
    view->setFrame({ 10, 10, 40, 20 });
    // Before any frame: the clear background shows the window's blue.
    EXPECT_EQ(Screen::main().snapshot().pixel(40, 30), (Pixel { 0, 0, 255, 255 }));

    turnWith([&] { view->setNeedsDisplay(); });
    // Presentation completes after the GPU work, so the test waits for it instead of assuming one
    // turn is enough.
    ASSERT_TRUE(view->waitForPresentations(1, 5s));
    int w = 0, h = 0;
    auto pixels = view->lastPresentedPixels(&w, &h);
    // 40 by 20 points at scale 2.
    ASSERT_EQ(w, 80);
    ASSERT_EQ(h, 40);
    EXPECT_EQ(pixels[2], 255) << "red in B, G, R, A order";
    Image shot = Screen::main().snapshot();
    EXPECT_EQ(shot.pixel(40, 30), (Pixel { 255, 0, 0, 255 }));
    // Pixel (19, 19) is point (9.5, 9.5), just above and left of the view's corner at (10, 10).
    EXPECT_EQ(shot.pixel(19, 19), (Pixel { 0, 0, 255, 255 })) << "outside the view";

    // Many frames in flight, each a new colour: the screen settles on the last.
    for (int i = 1; i <= 6; ++i) {
        // The last step, i = 6, clears to green 1.0, which is the 255 checked below.
        painter->clear = { 0, i / 6.0, 0, 1 };
        turnWith([&] { view->setNeedsDisplay(); });
    }
    // The first frame plus these six makes seven presentations.
    ASSERT_TRUE(view->waitForPresentations(7, 5s));
    EXPECT_EQ(Screen::main().snapshot().pixel(40, 30), (Pixel { 0, 255, 0, 255 }));

    // A transparent frame lets the window show through.
    painter->clear = { 0, 0, 0, 0 };
    turnWith([&] { view->setNeedsDisplay(); });
    ASSERT_TRUE(view->waitForPresentations(8, 5s));
    EXPECT_EQ(Screen::main().snapshot().pixel(40, 30), (Pixel { 0, 0, 255, 255 }));
}

// A view wider than a texture can be gets no drawable, as on the platform,
// and a delegate's failure ends its frame, not the run loop.
TEST_F(MetalViewFixture, AViewWiderThanATextureDrawsNothing)
{
    // 8193 points at scale 2 make 16386 pixels across; the view still reports that size although
    // it gets no drawable.
    view->setFrame({ 0, 0, 8193, 10 });
    EXPECT_EQ(view->drawableSize(), (gpu::Size { 16386, 20 }));
    // draw() calls the delegate directly, without a turn; the painter runs, finds no drawable and
    // returns.
    EXPECT_NO_THROW(view->draw());
    EXPECT_EQ(painter->draws, 1);
    EXPECT_EQ(view->presentedCount(), 0u);

    class Failing : public gpu::DrawableViewDelegate {
        void drawableSizeWillChange(gpu::DrawableView&, gpu::Size) override { }
        void drawInView(gpu::DrawableView&) override { throw std::runtime_error("no frame"); }
    };
    auto failing = std::make_shared<Failing>();
    view->setDelegate(failing);
    // The view reports the delegate's exception on standard error and returns normally; capturing
    // stderr lets the test find the message.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(view->draw());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no frame"), std::string::npos);
}

TEST_F(MetalViewFixture, NeedsADevice)
{
    // A view without a device is refused at construction.
    EXPECT_THROW(MetalView(Rect {}, nullptr), std::invalid_argument);
}

namespace {

class TickModel : public ui::ObservableObject {
public:
    // Bound to its owning model and starting at 0; each change is published to observers.
    Published<int> frame { *this, 0 };
};

struct PainterCoordinator {
    std::shared_ptr<Painter> painter;
};

// Hosts a Metal view whose painter draws on request with every update.
struct PainterWrapper {
    using ViewType = MetalView;
    using Coordinator = PainterCoordinator;
    int frame;
    std::shared_ptr<gpu::Device> device;

    // Each coordinator owns one Painter made with the wrapper's device; the view holds that
    // painter only weakly, so the coordinator keeps it alive.
    std::shared_ptr<PainterCoordinator> makeCoordinator() const { return std::make_shared<PainterCoordinator>(PainterCoordinator { std::make_shared<Painter>(device) }); }
    std::shared_ptr<MetalView> makeUIView(RepresentableContext<PainterCoordinator>& context) const
    {
        auto view = std::make_shared<MetalView>(Rect { 0, 0, 1024, 768 }, device);
        view->setEnableSetNeedsDisplay(true);
        view->setPaused(true);
        view->setDelegate(context.coordinator->painter);
        view->setBackgroundColor(Color::clear());
        return view;
    }
    void updateUIView(MetalView& view, RepresentableContext<PainterCoordinator>& context) const
    {
        // Frames run 0, 3, 6, ... (three per tick), so blue alternates between 0.5 and 1.0 and
        // every update changes the colour.
        context.coordinator->painter->clear = { 0, 0, frame % 2 ? 1.0 : 0.5, 1 };
        view.setNeedsDisplay();
    }
};

struct TickingContent {
    ObservedObject<TickModel> model;
    std::shared_ptr<Publisher<Date>> timer;
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<int> ticks;
    std::shared_ptr<bool> stopped;
    Element body() const
    {
        // The closure copies the model pointer and the shared counters, so it stays valid after
        // this content value is replaced.
        auto m = model.model();
        auto t = ticks;
        auto s = stopped;
        return Element(PainterWrapper { model->frame.get(), device })
            .onReceive(timer, [m, t, s](const Date&) {
                // Once stopped is set, ticks change nothing, so counts read afterwards stay fixed.
                if (*s)
                    return;
                ++*t;
                // Two changes in one tick; the test expects them to give a single render.
                m->frame.modify([](int& f) { ++f; });
                m->frame.modify([](int& f) { f += 2; });
            })
            .ignoresSafeArea();
    }
};

}

TEST_F(MetalViewFixture, EachTickOfAnObservedModelGivesOneRenderAndOneDraw)
{
    auto model = std::make_shared<TickModel>();
    auto ticks = std::make_shared<int>(0);
    auto timer = TimerPublisher::make({ 1.0 / 60 })->autoconnect();
    auto stopped = std::make_shared<bool>(false);
    auto controller = makeHostingController(TickingContent { ObservedObject(model), timer, device, ticks, stopped });
    controller->view()->setBackgroundColor(Color::clear());
    // The fixture's own view leaves the window, so the hosted Metal view is the only one drawing.
    view->removeFromSuperview();
    window->setRootViewController(controller);
    auto host = controller->hostingView();
    ASSERT_EQ(host->subviews().size(), 1u);
    // The host's only subview is the MetalView made by makeUIView.
    auto metal = std::static_pointer_cast<MetalView>(host->subviews()[0]);
    RunLoop::main().runOnce(0ms);
    EXPECT_EQ(metal->frame(), Screen::main().bounds()) << "laid out over the whole screen";
    // The whole 100 by 60 point screen at scale 2.
    EXPECT_EQ(metal->drawableSize(), (gpu::Size { 200, 120 }));

    ASSERT_TRUE(RunLoop::main().runUntil([&] { return *ticks >= 10; }, 3s));
    *stopped = true;
    // One more turn after stopping lets an update already under way finish before the counts are
    // read.
    RunLoop::main().runOnce(0ms);
    int finalTicks = *ticks;
    // One render for the first appearance, then one per tick; one draw per
    // render, except that the first tick may fall into the first turn and
    // share its draw.
    EXPECT_EQ(host->renderCount(), uint64_t(finalTicks) + 1);
    // At least one presentation per tick is due, and each completes only after its GPU work.
    ASSERT_TRUE(metal->waitForPresentations(uint64_t(finalTicks), 5s));
    RunLoop::main().runFor(50ms);
    uint64_t presented = metal->presentedCount();
    EXPECT_GE(presented, uint64_t(finalTicks));
    EXPECT_LE(presented, uint64_t(finalTicks) + 1);
    RunLoop::main().runFor(20ms);
    // With ticks stopped the model no longer changes, so no new request reaches the view.
    EXPECT_EQ(metal->presentedCount(), presented) << "no model change, no draw";
    // An empty root element removes the representable, and its view with it, in the next turn.
    controller->setRootView(Element());
    RunLoop::main().runOnce(0ms);
    EXPECT_EQ(metal->superview(), nullptr) << "the hosted view goes with its content";
}
