/*
 * Drives MSLViewWrapper the way a declarative host would: Hosted makes one coordinator and then
 * one view from the first wrapper, and hands every later wrapper to updateUIView before flushing
 * the update cycle. Each test checks what the renderer held by the coordinator ends up with, and
 * reads back the red of presented frames. The tests cover how the view is set up, that an empty
 * text draws nothing, that new uniforms under an unchanged text draw exactly one frame, and that
 * errors go to the callback of the latest update.
 */
#include "MSLViewWrapper.h"

#include "dispatch/RunLoop.h"
#include "ui/UpdateCycle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Wrapper = MSLViewWrapper<Uniforms>;

// Red from varFloat1, so a frame shows which record it was drawn with.
constexpr const char* recordShader = R"(
fragment float4 mainImage(FragmentIn in [[stage_in]], constant Uniforms &u [[buffer(0)]]) {
    return float4(u.varFloat1, 0.0, 0.0, 1.0);
}
)";
// Fails to compile because of the undeclared identifier.
constexpr const char* brokenShader = "\nfragment float4 mainImage() { return not_declared; }\n";

// Only varFloat1 differs from the defaults, so a recordShader frame's red byte shows the record it
// was drawn with: 1 gives 255 and 0 gives 0.
Uniforms withVarFloat1(float value)
{
    Uniforms u = Uniforms::defaults();
    u.varFloat1 = value;
    return u;
}

// What the declarative framework does for one place in the content: one
// coordinator, one view, then an update per render.
struct Hosted {
    explicit Hosted(const Wrapper& first)
    {
        // The coordinator must exist before makeUIView, because the view's delegate is the
        // coordinator's renderer.
        context.coordinator = first.makeCoordinator();
        view = first.makeUIView(context);
        // Gives the view a non-zero size; a zero-sized view skips its frames.
        view->setFrame({ 0, 0, 20, 10 });
        update(first);
    }
    // No frame outlives the test: each gives its slot back on completion.
    ~Hosted()
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(renderer().inflightSemaphore->waitFor(10s));
    }
    void update(const Wrapper& wrapper)
    {
        wrapper.updateUIView(*view, context);
        // The view draws only on request, so the redraw that updateUIView asks for happens during
        // this flush.
        ui::UpdateCycle::main().flush();
    }
    Renderer<Uniforms>& renderer() { return *context.coordinator->renderer; }
    // Red of the last presented frame, after every frame asked for so far.
    int presentedRed(uint64_t presentations)
    {
        // Counts are cumulative, so callers pass running totals, for example 2 after the first
        // update.
        EXPECT_TRUE(view->waitForPresentations(presentations, 10s));
        int w = 0, h = 0;
        auto bgra = view->lastPresentedPixels(&w, &h);
        // Index 2 of a BGRA buffer is the red byte of the first pixel; -1 means nothing was read
        // back.
        return bgra.empty() ? -1 : bgra[2];
    }

    ui::RepresentableContext<Wrapper::Coordinator> context;
    std::shared_ptr<ui::MetalView> view;
};

}

TEST(MSLViewWrapper, MakesAnOnRequestViewWithTheRendererAsDelegate)
{
    Hosted hosted(Wrapper(std::string(defaultFragmentSource), withVarFloat1(0.5f), nullptr));
    auto& view = *hosted.view;
    EXPECT_TRUE(view.enableSetNeedsDisplay());
    EXPECT_TRUE(view.isPaused());
    EXPECT_EQ(view.delegate(), hosted.context.coordinator->renderer);
    EXPECT_EQ(view.backgroundColor(), ui::Color::clear());
    EXPECT_EQ(hosted.renderer().source, defaultFragmentSource);
    EXPECT_TRUE(hosted.renderer().pipeline);
    EXPECT_EQ(hosted.renderer().uniforms.varFloat1, 0.5f);
    // The default text draws transparent black, so red is 0 even though varFloat1 is 0.5.
    EXPECT_EQ(hosted.presentedRed(1), 0);

    // The coordinator is the renderer's only owner.
    std::weak_ptr<Renderer<Uniforms>> weak = hosted.context.coordinator->renderer;
    // The coordinator leaves the context but stays alive locally; a count of 1 shows that neither
    // the context nor the view holds the renderer strongly. It is put back afterwards so that the
    // destructor can reach renderer().
    auto coordinator = std::exchange(hosted.context.coordinator, nullptr);
    EXPECT_EQ(weak.use_count(), 1);
    hosted.context.coordinator = coordinator;
}

TEST(MSLViewWrapper, AnEmptyShaderDrawsNothingUntilATextArrives)
{
    Hosted hosted(Wrapper("", Uniforms::defaults(), nullptr));
    hosted.update(Wrapper("", withVarFloat1(1), nullptr));
    EXPECT_FALSE(hosted.renderer().pipeline);
    // Gives any stray frame time to present before the count is checked.
    dispatch::RunLoop::main().runFor(30ms);
    EXPECT_EQ(hosted.view->presentedCount(), 0u);

    hosted.update(Wrapper(recordShader, withVarFloat1(1), nullptr));
    // This is the first presentation ever, so the total is 1 and varFloat1 of 1 gives red 255.
    EXPECT_EQ(hosted.presentedRed(1), 255);
}

TEST(MSLViewWrapper, AnUnchangedShaderWithANewRecordDrawsOneFrameWithoutCompiling)
{
    Hosted hosted(Wrapper(recordShader, withVarFloat1(1), nullptr));
    EXPECT_EQ(hosted.presentedRed(1), 255);
    auto pipeline = hosted.renderer().pipeline;

    hosted.update(Wrapper(recordShader, withVarFloat1(0), nullptr));
    // The same pipeline pointer shows that the unchanged text was not compiled again.
    EXPECT_EQ(hosted.renderer().pipeline, pipeline) << "no compile";
    EXPECT_EQ(hosted.renderer().uniforms.varFloat1, 0.0f);
    // Two presentations so far: the initial frame and the one from this update.
    EXPECT_EQ(hosted.presentedRed(2), 0);
    dispatch::RunLoop::main().runFor(30ms);
    EXPECT_EQ(hosted.view->presentedCount(), 2u) << "exactly one frame per update";
}

TEST(MSLViewWrapper, ErrorsGoToTheCallbackOfTheLatestUpdate)
{
    std::vector<std::string> oldReports, newReports;
    RendererErrorCallback oldCallback = [&](const foundation::Object& r) { oldReports.push_back(foundation::Value(r)["location"].asString()); };
    RendererErrorCallback newCallback = [&](const foundation::Object& r) { newReports.push_back(foundation::Value(r)["location"].asString()); };

    Hosted hosted(Wrapper(std::string(defaultFragmentSource), Uniforms::defaults(), oldCallback));
    // Keeps the compiler's console output out of the test log.
    testing::internal::CaptureStdout();
    hosted.update(Wrapper(brokenShader, Uniforms::defaults(), newCallback));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(oldReports.empty());
    EXPECT_EQ(newReports, std::vector<std::string> { "Renderer.setShader" });

    // An update without a callback clears it: the failure only reaches the console.
    testing::internal::CaptureStdout();
    // The leading newline makes the text differ from the last one; identical text would not be
    // compiled again and would report nothing.
    hosted.update(Wrapper("\n" + std::string(brokenShader), Uniforms::defaults(), nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nON ERROR IS NIL\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("MSL Error"), std::string::npos);
    // Still 1, so the cleared callback no longer receives reports.
    EXPECT_EQ(newReports.size(), 1u);
}
