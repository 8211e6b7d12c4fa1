/*
 * Tests the shader view's per-frame tick, its Gaussian smoothing of the spectrum, the main-queue
 * hand-off of its setters, whole-dictionary uniform updates, spectrum delivery to the view that
 * last received a shader, and what the view draws and reports on a configured screen. The tick
 * tests drive ShaderView::tick on a bare UniformsModel. The off-screen fixture builds small paused
 * views; its TearDown drains the main queue and waits out in-flight GPU frames before the views
 * are released. Setters only take effect once the main queue runs, so every check after a setter
 * is preceded by drainMainQueue.
 */
#include "RiviRirezAzorozOzoz.h"
#include "ShaderView.h"
#include "ShaderViewDeclaration.h"
#include "SpectrumDelivery.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "ui/MetalView.h"
#include "ui/Screen.h"
#include "ui/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using dispatch::RunLoop;

namespace {

// Only the first uniformsMemberBytes are compared, so padding bytes that differ between two
// records cannot fail the comparison.
bool sameRecord(const Uniforms& a, const Uniforms& b)
{
    return std::memcmp(&a, &b, uniformsMemberBytes) == 0;
}

void ticks(UniformsModel& model, int count)
{
    // Each call is one frame, which the time tests count as 1/60 s.
    for (int i = 0; i < count; ++i)
        ShaderView::tick(model);
}

// Lets every block queued so far on the main queue run.
void drainMainQueue()
{
    bool done = false;
    // The block runs after every block queued before it, so once it has set done, those have run
    // too.
    dispatch::mainQueue()->async([&] { done = true; });
    // The 5 s limit turns a stalled queue into a failed assertion instead of a hang; ASSERT_TRUE
    // here returns only from this helper.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 5s));
}

// Waits until every frame the view's renderer has in flight has completed
// on the GPU's thread, so that no test leaves GPU work behind it.
void finishFrames(RiviRirezAzorozOzoz& view)
{
    // The Metal view is taken as the first subview of the hosting content; a view without one, or
    // without a Renderer delegate, has nothing in flight to wait for.
    auto host = view.contentView->view();
    if (host->subviews().empty())
        return;
    auto metal = std::dynamic_pointer_cast<ui::MetalView>(host->subviews()[0]);
    auto renderer = metal ? std::dynamic_pointer_cast<Renderer<Uniforms>>(metal->delegate()) : nullptr;
    if (!renderer)
        return;
    // Taking three slots succeeds only once three have been released, so the loop returns once no
    // frame holds a slot; each wait can take up to 10 s.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(renderer->inflightSemaphore->waitFor(10s));
    // The slots are handed back so that the renderer can still draw after this call.
    for (int i = 0; i < 3; ++i)
        renderer->inflightSemaphore->signal();
}

// Views laid out to a small size and paused, so that they draw little.
struct ShaderViewOffScreen : ::testing::Test {
    std::shared_ptr<RiviRirezAzorozOzoz> smallView()
    {
        // An empty weak context: the view is built without any app context.
        auto view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        // An 8 by 8 frame keeps drawables tiny, and pausing keeps ticks from changing the record
        // underneath the checks.
        view->setFrame({ 0, 0, 8, 8 });
        view->layoutIfNeeded();
        view->setPaused(true);
        // Kept so that TearDown can finish each view's frames before the view is released.
        views.push_back(view);
        return view;
    }
    void TearDown() override
    {
        // Queued setter blocks run first and one run-loop turn follows, so frames those blocks
        // start are already in flight when finishFrames waits for them.
        drainMainQueue();
        RunLoop::main().runOnce(0ms);
        for (auto& view : views)
            finishFrames(*view);
    }
    std::vector<std::shared_ptr<RiviRirezAzorozOzoz>> views;
};

}

// Each tick adds 1/60 in single precision, and the rounding error grows: after 60 ticks iTime is
// 0.9999997 rather than 1, after 600 it is 10.000019 and after 3600 it is 59.999256.
TEST(ShaderViewTick, TimeAccumulatesInSinglePrecision)
{
    UniformsModel model;
    ticks(model, 60);
    EXPECT_FLOAT_EQ(model.uniforms->iTime, 0.9999997f);
    ticks(model, 540);
    EXPECT_FLOAT_EQ(model.uniforms->iTime, 10.000019f);
    ticks(model, 3000);
    EXPECT_FLOAT_EQ(model.uniforms->iTime, 59.999256f);
}

// With model.spectrum all 1, the target is gaussianSmooth(spectrum, 2, 1.0). The edge bins reach
// only 0.70131 of it (bin 1: 0.94551), and the first tick moves 0.3 of the way from zero: bins 0
// and 63 give 0.3 × 0.70131 = 0.21039, bins 1 and 62 give 0.28365, and the middle bins give 0.3.
TEST(ShaderViewTick, FirstTickEasesTowardsTheSmoothedSpectrumAndIgnoresWhatJavaScriptCannotSet)
{
    UniformsModel model;
    model.spectrum = FixedArray64<float>(1.0f);
    Uniforms pending = Uniforms::defaults();
    pending.iTime = 7;
    pending.bass = 100;
    pending.cumulativeBass = 50;
    pending.spectrum = FixedArray64<float>(5.0f);
    pending.varFloat2 = 0.25f;
    pending.color3 = { 1, 2, 3 };
    pending.iResolution = { 300, 200 };
    pending.moveToMusic = 0;
    model.pendingUniforms = pending;

    int changes = 0;
    // The subscription lives to the end of the test and counts every objectWillChange.
    auto subscription = model.objectWillChange().subscribe([&] { ++changes; });
    ShaderView::tick(model);
    EXPECT_EQ(changes, 1) << "one published change per tick";

    const Uniforms& u = *model.uniforms;
    EXPECT_NEAR(u.spectrum[0], 0.21039f, 1e-5);
    EXPECT_NEAR(u.spectrum[63], 0.21039f, 1e-5);
    EXPECT_NEAR(u.spectrum[1], 0.28365f, 1e-5);
    EXPECT_NEAR(u.spectrum[62], 0.28365f, 1e-5);
    for (int i = 2; i < 62; ++i)
        EXPECT_FLOAT_EQ(u.spectrum[i], 0.3f) << i;
    // Bass is the mean of the first 14 bins: (0.21039 + 0.28365 + 12 × 0.3) / 14 = 0.29243.
    // cumulativeBass starts at zero, so after one tick it equals bass.
    EXPECT_NEAR(u.bass, 0.29243f, 1e-5);
    EXPECT_EQ(u.cumulativeBass, u.bass);
    // The pending iTime of 7, bass, cumulativeBass and spectrum are all ignored. Time advances by
    // one frame, and the spectrum values come from model.spectrum.
    EXPECT_FLOAT_EQ(u.iTime, 1.0f / 60.0f);
    EXPECT_EQ(u.varFloat2, 0.25f);
    EXPECT_EQ(u.color3, (Float3 { 1, 2, 3 }));
    EXPECT_EQ(u.iResolution, (Float2 { 300, 200 }));
    EXPECT_EQ(u.moveToMusic, 0.0f);
}

// A cumulative member adds its pending value once per tick: 0.5 over 60 ticks gives 30, and -1
// gives -60. An increment of 0 holds the sum instead of clearing it.
TEST(ShaderViewTick, CumulativeValuesAreIncrementsAndFreezeAtZero)
{
    UniformsModel model;
    model.pendingUniforms.varCumulativeFloat1 = 0.5f;
    model.pendingUniforms.varCumulativeFloat3 = -1.0f;
    ticks(model, 60);
    EXPECT_FLOAT_EQ(model.uniforms->varCumulativeFloat1, 30.0f);
    EXPECT_FLOAT_EQ(model.uniforms->varCumulativeFloat3, -60.0f);
    model.pendingUniforms.varCumulativeFloat1 = 0;
    ticks(model, 30);
    EXPECT_FLOAT_EQ(model.uniforms->varCumulativeFloat1, 30.0f) << "frozen, not reset";

    // Without new spectra the record settles and the bass keeps accumulating.
    model.spectrum = FixedArray64<float>(1.0f);
    // After 200 more ticks the eased spectrum equals its target in float precision. Bass then
    // stops changing, and cumulativeBass grows by exactly bass each tick.
    ticks(model, 200);
    float bass = model.uniforms->bass;
    float cumulative = model.uniforms->cumulativeBass;
    ShaderView::tick(model);
    EXPECT_EQ(model.uniforms->bass, bass);
    EXPECT_FLOAT_EQ(model.uniforms->cumulativeBass, cumulative + bass);
}

// While isPaused is set, ticks publish nothing and leave every member byte unchanged. On resume,
// time steps one frame from the held value; the paused ticks are not counted.
TEST(ShaderViewTick, PausedTicksChangeNothingAndTimeResumes)
{
    UniformsModel model;
    model.spectrum = FixedArray64<float>(1.0f);
    model.pendingUniforms.varCumulativeFloat2 = 1;
    ticks(model, 10);
    Uniforms held = *model.uniforms;
    model.isPaused = true;
    int changes = 0;
    auto subscription = model.objectWillChange().subscribe([&] { ++changes; });
    ticks(model, 20);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(sameRecord(*model.uniforms, held));
    model.isPaused = false;
    ShaderView::tick(model);
    EXPECT_EQ(model.uniforms->iTime, held.iTime + 1.0f / 60.0f);
}

// With radius 2 and sigma 1 the five weights are exp(-d²/2) normalised: 1 / (1 + 2·0.6065 +
// 2·0.1353) = 0.40262 at the centre, then 0.24420 and 0.05449.
TEST(ShaderViewTick, GaussianSmooth)
{
    FixedArray64<float> impulse { 0.0f };
    impulse[0] = 1;
    auto s = ShaderView::gaussianSmooth(impulse, 2, 1.0);
    // Taps beyond either end contribute nothing, and the weights are not renormalised, so an
    // impulse at bin 0 yields only its own one-sided spread.
    EXPECT_NEAR(s[0], 0.40262f, 1e-5);
    EXPECT_NEAR(s[1], 0.24420f, 1e-5);
    EXPECT_NEAR(s[2], 0.05449f, 1e-5);
    for (int i = 3; i < 64; ++i)
        EXPECT_EQ(s[i], 0.0f) << i;

    FixedArray64<float> centred { 0.0f };
    centred[10] = 1;
    s = ShaderView::gaussianSmooth(centred, 2, 1.0);
    const float weights[] = { 0.054489f, 0.244201f, 0.402620f, 0.244201f, 0.054489f };
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(s[i], i >= 8 && i <= 12 ? weights[i - 8] : 0.0f, 1e-6) << i;

    s = ShaderView::gaussianSmooth(FixedArray64<float>(2.0f), 2, 1.0);
    // For a constant 2, bin 0 loses two taps: 2 × (0.40262 + 0.24420 + 0.05449) = 2 × 0.70131. Bin
    // 62 loses only the far tap: 2 × (1 − 0.05449).
    EXPECT_NEAR(s[0], 0.70131f * 2, 1e-5);
    EXPECT_NEAR(s[62], 0.94551f * 2, 1e-5);
    EXPECT_FLOAT_EQ(s[31], 2.0f);

    FixedArray64<float> ramp { 0.0f };
    for (int i = 0; i < 64; ++i)
        ramp[i] = float(i) * 0.37f;
    // A radius of zero or below returns the input unchanged.
    EXPECT_EQ(ShaderView::gaussianSmooth(ramp, 0, 1.0), ramp);
    EXPECT_EQ(ShaderView::gaussianSmooth(ramp, -3, 1.0), ramp);
}

// The test expects one notification, delivered on the main thread after setUniforms and setShader
// are called from another thread; at that moment the pending record already holds 42.
TEST_F(ShaderViewOffScreen, SettersApplyOnTheMainQueueInCallOrder)
{
    auto view = smallView();
    drainMainQueue();
    auto& model = *view->uniformsModel;
    Uniforms record = Uniforms::defaults();
    record.varFloat1 = 42;

    std::vector<std::string> seen;
    auto subscription = model.objectWillChange().subscribe([&] {
        EXPECT_TRUE(dispatch::isMainThread());
        seen.push_back(model.pendingUniforms.varFloat1 == 42 ? "record first" : "record later");
    });
    // The worker thread is joined before the check, so both setters have returned while the main
    // queue has not yet run.
    std::thread([&] {
        view->setUniforms(record);
        view->setShader("\nfragment float4 mainImage() { return float4(1.0); }\n");
    }).join();
    EXPECT_EQ(model.pendingUniforms.varFloat1, 0.0f) << "nothing happens before the main queue runs";
    drainMainQueue();
    ASSERT_EQ(seen, std::vector<std::string> { "record first" });
    EXPECT_EQ(model.shader.get(), "\nfragment float4 mainImage() { return float4(1.0); }\n");

    // Called on the main thread, a setter still waits for a later turn.
    view->setSpectrum(FixedArray64<float>(0.5f));
    // The setter is called on the main thread, yet the spectrum is still unchanged until the queue
    // is drained.
    EXPECT_EQ(model.spectrum[0], 0.0f);
    drainMainQueue();
    EXPECT_EQ(model.spectrum[0], 0.5f);
    // setSpectrum leaves the pause set by smallView in place.
    EXPECT_TRUE(model.isPaused.get());

    // Nothing but its owner keeps the view: its error hook does not.
    subscription.cancel();
    RunLoop::main().runOnce(0ms);
    finishFrames(*view);
    views.clear();
    std::weak_ptr<RiviRirezAzorozOzoz> weak = view;
    view.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ShaderViewOffScreen, UpdateUniformsKeepsTheLastGoodRecordOnFailure)
{
    auto view = smallView();
    auto& model = *view->uniformsModel;
    // updateUniforms converts the whole dictionary each time, so a key left out of a later update
    // goes back to zero.
    updateUniforms(*view, { { "varFloat1", 1 } });
    drainMainQueue();
    EXPECT_EQ(model.pendingUniforms.varFloat1, 1.0f);
    updateUniforms(*view, { { "varFloat2", 2 } });
    drainMainQueue();
    EXPECT_EQ(model.pendingUniforms.varFloat1, 0.0f) << "each update converts the whole dictionary";
    EXPECT_EQ(model.pendingUniforms.varFloat2, 2.0f);

    testing::internal::CaptureStdout();
    // Text for a float makes the whole conversion fail. The message is printed, and the pending
    // record keeps its last good values, including the zero in varFloat3 despite the valid 3
    // offered.
    updateUniforms(*view, { { "varFloat1", "1" }, { "varFloat3", 3 } });
    drainMainQueue();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to parse uniforms invalidFloat(inputType: Optional<Value>)\n");
    EXPECT_EQ(model.pendingUniforms.varFloat2, 2.0f);
    EXPECT_EQ(model.pendingUniforms.varFloat3, 0.0f);
}

namespace {

// Holds one strong reference to a view through the ShaderViewRefHolder interface, so that
// deliverSpectrum can reach whichever view setShaderProperty stored last.
struct Holder : ShaderViewRefHolder {
    std::shared_ptr<RiviRirezAzorozOzoz> view;
    std::shared_ptr<RiviRirezAzorozOzoz> shaderViewRef() const override { return view; }
    void setShaderViewRef(std::shared_ptr<RiviRirezAzorozOzoz> v) override { view = std::move(v); }
};

std::vector<float> bands(size_t count)
{
    // Band i holds i + 1, so each bin shows its index plus one and any unwritten bin stays 0.
    std::vector<float> b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = float(i + 1);
    return b;
}

}

TEST_F(ShaderViewOffScreen, SpectrumReachesOnlyTheViewThatLastReceivedAShader)
{
    auto holder = std::make_shared<Holder>();
    auto first = smallView();
    auto second = smallView();
    std::weak_ptr<ShaderViewRefHolder> weak = holder;

    // With no view stored yet, the delivered bands reach no model.
    deliverSpectrum(weak, bands(80)); // no view has a shader yet
    drainMainQueue();
    EXPECT_EQ(first->uniformsModel->spectrum, FixedArray64<float>(0.0f));

    setShaderProperty(*holder, first, std::string(defaultFragmentSource));
    deliverSpectrum(weak, bands(80));
    drainMainQueue();
    // Of 80 bands, only the first 64 are kept.
    EXPECT_EQ(first->uniformsModel->spectrum[0], 1.0f);
    EXPECT_EQ(first->uniformsModel->spectrum[63], 64.0f);

    deliverSpectrum(weak, bands(16));
    drainMainQueue();
    // A delivery of 16 bands also clears bins 16 to 63 instead of leaving the older values in
    // place.
    EXPECT_EQ(first->uniformsModel->spectrum[15], 16.0f);
    EXPECT_EQ(first->uniformsModel->spectrum[16], 0.0f);
    EXPECT_EQ(first->uniformsModel->spectrum[63], 0.0f);

    setShaderProperty(*holder, second, std::string(defaultFragmentSource));
    deliverSpectrum(weak, bands(3));
    drainMainQueue();
    EXPECT_EQ(second->uniformsModel->spectrum[2], 3.0f);
    EXPECT_EQ(first->uniformsModel->spectrum[2], 3.0f) << "unchanged since the 16 bands";
    EXPECT_EQ(first->uniformsModel->spectrum[15], 16.0f);

    // Once the holder is gone, the weak pointer cannot be locked and delivery reaches neither
    // view.
    holder.reset();
    deliverSpectrum(weak, bands(64)); // the module is gone
    drainMainQueue();
    EXPECT_EQ(second->uniformsModel->spectrum[3], 0.0f);
}

// Blocks that come while a hand-off is queued replace its bands and queue
// none of their own; once it has taken them the next block queues again.
TEST(PendingSpectrum, OnlyTheLatestBandsWaitForTheMainQueue)
{
    PendingSpectrum pending;
    EXPECT_FALSE(pending.take()) << "nothing offered";
    // offer returns true only when the caller must queue a hand-off, that is, when no hand-off is
    // already waiting.
    EXPECT_TRUE(pending.offer(bands(80))) << "the first queues a hand-off";
    EXPECT_FALSE(pending.offer(bands(16)));
    EXPECT_FALSE(pending.offer(bands(3)));
    auto taken = pending.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, bands(3));
    EXPECT_FALSE(pending.take()) << "a second queued hand-off finds nothing";
    EXPECT_TRUE(pending.offer(bands(16)));
    ASSERT_TRUE(pending.take());
}

// On screen: a window holding one shader view, on a small screen.
struct ShaderViewOnScreen : ::testing::Test {
    void SetUp() override
    {
        // Unsafe edges at the top and bottom, which the content extends under.
        ui::Screen::main().configure({ { 100, 60 }, 2, { 10, 0, 8, 0 } });
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->setBackgroundColor(ui::Color::rgb(1, 1, 1));
        view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setFrame(ui::Screen::main().bounds());
        window->addSubview(view);
        window->makeKeyAndVisible();
        RunLoop::main().runOnce(0ms);
    }
    void TearDown() override
    {
        // Paused and drained before the frames are awaited, so no new frame starts while
        // finishFrames holds the slots.
        view->setPaused(true);
        drainMainQueue();
        RunLoop::main().runOnce(0ms);
        finishFrames(*view);
        window.reset();
        view.reset();
        // A short run after release lets blocks still queued for the window and view finish before
        // the screen goes back to its default configuration.
        RunLoop::main().runFor(20ms);
        ui::Screen::main().configure({});
    }
    std::shared_ptr<ui::MetalView> metalView() const
    {
        auto host = view->contentView->view();
        return host->subviews().empty() ? nullptr : std::dynamic_pointer_cast<ui::MetalView>(host->subviews()[0]);
    }
    std::shared_ptr<ui::HostingView> hostingView() const { return view->contentView->hostingView(); }

    std::shared_ptr<ui::Window> window;
    std::shared_ptr<RiviRirezAzorozOzoz> view;
};

// Left half: spectrum bins in green under a bass strip in red; right half:
// a colour that depends on nothing.
constexpr const char* spectrumShader = R"(
using namespace metal;
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]], constant int2 &size [[buffer(1)]]) {
    float2 uv = in.position.xy / float2(size);
    if (uv.x >= 0.5) return float4(0.0, 0.0, 1.0, 1.0);
    if (uv.y < 0.25) return float4(saturate(u.bass), 0.0, 0.0, 1.0);
    int bin = clamp(int(uv.x * 128.0), 0, 63);
    return float4(0.0, saturate(u.spectrum[bin]), 0.0, 1.0);
}
)";

TEST_F(ShaderViewOnScreen, FollowsTheSpectrumOnScreen)
{
    auto metal = metalView();
    ASSERT_TRUE(metal);
    EXPECT_EQ(metal->frame(), ui::Screen::main().bounds()) << "the content fills the view, under the safe area too";
    EXPECT_EQ(metal->drawableSize(), (gpu::Size { 200, 120 }));

    view->setShader(spectrumShader);
    // Waits until the record has settled on the delivered spectrum and a
    // frame drawn after that has been presented.
    auto settledShot = [&] {
        drainMainQueue(); // the new spectrum is in the model
        auto& model = *view->uniformsModel;
        bool settled = RunLoop::main().runUntil([&] {
            auto target = ShaderView::gaussianSmooth(model.spectrum, 2, 1.0);
            for (int i = 0; i < 64; ++i)
                if (std::abs(model.uniforms->spectrum[i] - target[i]) > 1e-5f)
                    return false;
            return true;
        }, 30s);
        EXPECT_TRUE(settled);
        uint64_t presented = metal->presentedCount();
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return metal->presentedCount() > presented + 3; }, 30s));
        return ui::Screen::main().snapshot();
    };
    auto near = [](ui::Pixel p, ui::Pixel q) -> testing::AssertionResult {
        // Each colour channel may differ by 1 for rounding, while alpha must match exactly.
        if (std::abs(p.r - q.r) <= 1 && std::abs(p.g - q.g) <= 1 && std::abs(p.b - q.b) <= 1 && p.a == q.a)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "pixel " << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a);
    };

    view->setSpectrum(FixedArray64<float>(0.2f));
    ui::Image quiet = settledShot();
    // Bin 25 (x 40) at 0.2; the bass is the mean of the first 14, two of them attenuated.
    EXPECT_TRUE(near(quiet.pixel(40, 100), { 0, 51, 0, 255 }));
    EXPECT_TRUE(near(quiet.pixel(40, 10), { 50, 0, 0, 255 }));

    FixedArray64<float> ramp { 0.0f };
    for (int i = 0; i < 64; ++i)
        ramp[i] = float(i) / 63.0f;
    view->setSpectrum(ramp);
    ui::Image loud = settledShot();
    // At x 80, uv.x is 0.4 and the bin is 51. The ramp is linear, so smoothing leaves it at 51/63
    // ≈ 0.8095, which is about 206.
    EXPECT_TRUE(near(loud.pixel(80, 100), { 0, 206, 0, 255 })); // bin 51

    int spectrumChanged = 0, staticChanged = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            bool changed = !(quiet.pixel(x, y) == loud.pixel(x, y));
            (x < 100 ? spectrumChanged : staticChanged) += changed;
        }
    // More than 90% of the left half must change, and none of the right half, which draws plain
    // blue.
    EXPECT_GT(spectrumChanged, 100 * 120 * 9 / 10);
    EXPECT_EQ(staticChanged, 0);
    EXPECT_EQ(loud.pixel(150, 60), (ui::Pixel { 0, 0, 255, 255 }));
}

TEST_F(ShaderViewOnScreen, PausingStopsTheFramesAndTimeResumesWhereItStopped)
{
    auto host = hostingView();
    // Waits until time has passed 0.1 s, which shows that frames are being rendered before the
    // pause.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return view->uniformsModel->uniforms->iTime > 0.1f; }, 10s));
    view->setPaused(true);
    drainMainQueue();
    RunLoop::main().runOnce(0ms);
    Uniforms held = *view->uniformsModel->uniforms;
    uint64_t renders = host->renderCount();
    RunLoop::main().runFor(100ms);
    EXPECT_TRUE(sameRecord(*view->uniformsModel->uniforms, held));
    EXPECT_EQ(host->renderCount(), renders) << "no re-render, so no redraw, while paused";

    view->setPaused(false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return host->renderCount() > renders + 3; }, 10s));
    float t = view->uniformsModel->uniforms->iTime;
    EXPECT_GT(t, held.iTime);
    // A resumed time within 0.5 s of the held value shows that time continues from the record and
    // does not jump by the 100 ms spent paused.
    EXPECT_LT(t, held.iTime + 0.5f) << "continues from the held time, not from the clock";
}

TEST_F(ShaderViewOnScreen, CompileAndGPUFailuresReachTheViewEvent)
{
    std::vector<foundation::Value> events;
    view->onError->connect([&](const foundation::Object& body) { events.push_back(foundation::Value(body)); });
    testing::internal::CaptureStdout();
    // The shader names an undeclared identifier, so compilation fails. The event carries the
    // location "Renderer.setShader" and a message naming the identifier, and "MSL Error" is
    // printed.
    view->setShader("\nfragment float4 mainImage() { return undefined_thing; }\n");
    bool reported = RunLoop::main().runUntil([&] { return !events.empty(); }, 30s);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    EXPECT_EQ(events[0]["location"], foundation::Value("Renderer.setShader"));
    ASSERT_TRUE(events[0]["message"].isString());
    EXPECT_NE(events[0]["message"].asString().find("undefined_thing"), std::string::npos);
    EXPECT_NE(out.find("MSL Error\n"), std::string::npos);

    // A fault while drawing: the frame's error comes back through the main queue.
    testing::internal::CaptureStdout();
    // This shader compiles but faults while drawing. The event that follows has exactly one
    // member, its message.
    view->setShader("\nfragment float4 mainImage() { *(volatile int*)(0x1000) = 1; return float4(1.0); }\n");
    reported = RunLoop::main().runUntil([&] { return events.size() >= 2; }, 30s);
    // Disconnected so that later faulting frames stop pushing into the local events vector, which
    // ends with the test.
    view->onError->connect(nullptr); // every later frame faults too
    // Ends the capture; its text is not checked.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reported);
    EXPECT_EQ(events[1].asObject().size(), 1u);
    EXPECT_TRUE(events[1]["message"].isString());
}
