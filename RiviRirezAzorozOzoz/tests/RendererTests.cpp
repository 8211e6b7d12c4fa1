/*
 * Exercises Renderer<Uniforms> through an offscreen view of 150 x 100 points with a 300 x 200
 * drawable. Fixture makes the renderer the view's delegate and collects each onError report.
 * frame() draws one frame and returns the presented texture, and drain() takes all three in-flight
 * slots and then gives them back. The tests cover the fixed source texts, how compilation is
 * cached, the fallback and the two routes errors take, exact delivery of every uniform, GPU
 * faults, views too wide for a texture, the three-frame limit, and frames that outlive the
 * renderer.
 */
#include "Renderer.h"

#include "dispatch/RunLoop.h"
#include "gpu/OffscreenView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<gpu::Device> device()
{
    // A function-local static, so every test shares one device created on the first call.
    static auto d = gpu::Device::create({ std::chrono::milliseconds(3000), 0, {} });
    return d;
}

// Splits on newlines; text ending in a newline yields no trailing empty line, which the console
// line counts depend on.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct Fixture {
    std::shared_ptr<Renderer<Uniforms>> renderer = std::make_shared<Renderer<Uniforms>>(device(), Uniforms::defaults());
    std::shared_ptr<gpu::OffscreenView> view = std::make_shared<gpu::OffscreenView>(device(), gpu::Size { 150, 100 }, gpu::Size { 300, 200 });
    std::vector<foundation::Value> reports;

    Fixture()
    {
        view->setDelegate(renderer);
        // Reports are copied into Values so the tests can index them by key later.
        renderer->onError = [this](const foundation::Object& report) { reports.push_back(foundation::Value(report)); };
    }
    // Draws one frame and waits until it is presented.
    std::shared_ptr<gpu::Texture> frame()
    {
        uint64_t before = view->presentedCount();
        view->draw();
        EXPECT_TRUE(view->waitForPresentations(before + 1, 10s));
        return view->lastPresentedTexture();
    }
    // Waits until all three frame slots are free again.
    void drain()
    {
        // Every slot can only be taken once every frame has completed; this proves no GPU work is
        // still running.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(renderer->inflightSemaphore->waitFor(10s));
        // Returns the slots so the renderer can keep drawing after a drain.
        for (int i = 0; i < 3; ++i)
            renderer->inflightSemaphore->signal();
    }
};

// The leading newline puts the text on a fresh line after the declaration that is placed in front
// of it.
constexpr const char* solidRed = "\nfragment float4 mainImage() { return float4(1.0, 0.0, 0.0, 1.0); }\n";
constexpr const char* broken = "\nfragment float4 mainImage() { return nothing; }\n";

}

TEST(Renderer, FixedTexts)
{
    // The vertex text is fixed at 13 lines, and the lines checked pin down its position output and
    // entry point.
    auto v = lines(std::string(rendererVertexSource));
    ASSERT_EQ(v.size(), 13u);
    EXPECT_EQ(v[3], "    float4 position [[ position ]];");
    EXPECT_EQ(v[8], "vertex FragmentIn __vertex__(uint id [[ vertex_id ]]) {");
    EXPECT_EQ(v[12], "}");
    EXPECT_EQ(lines(std::string(defaultFragmentSource)).size(), 3u);
    Fixture f;
    EXPECT_EQ(f.renderer->vertex, rendererVertexSource);
    EXPECT_EQ(f.renderer->uniformStruct, uniformsDeclaration);
}

TEST(Renderer, NothingIsDrawnBeforeASuccessfulShader)
{
    Fixture f;
    // An empty text leaves the pipeline null.
    f.renderer->setShader("");
    EXPECT_FALSE(f.renderer->pipeline);
    f.view->draw();
    // Succeeding at once shows that draw took no slot; signal gives back the one this check took.
    EXPECT_TRUE(f.renderer->inflightSemaphore->waitFor(0ms)); // no slot was taken
    f.renderer->inflightSemaphore->signal();
    EXPECT_EQ(f.view->presentedCount(), 0u);

    // The model's default text compiles with the declaration in front and draws transparent black.
    f.renderer->setShader(std::string(defaultFragmentSource));
    ASSERT_TRUE(f.renderer->pipeline);
    EXPECT_EQ(f.frame()->pixel(299, 199), 0u);
    EXPECT_TRUE(f.reports.empty());

    // A zero-sized view skips its frames.
    f.view->setFrameSize({ 0, 100 });
    f.view->draw();
    // Still 1: the zero-width frame was skipped.
    EXPECT_EQ(f.view->presentedCount(), 1u);
    f.drain();
}

TEST(Renderer, CompilesEachTextOnceAndFallsBackOnFailure)
{
    Fixture f;
    f.renderer->setShader(solidRed);
    auto red = f.renderer->pipeline;
    ASSERT_TRUE(red);
    // The same text again keeps the very same pipeline object, so it is not recompiled.
    f.renderer->setShader(solidRed);
    EXPECT_EQ(f.renderer->pipeline, red);
    EXPECT_EQ(f.frame()->pixel(0, 0), 0xffff0000u);

    testing::internal::CaptureStdout();
    f.renderer->setShader(broken);
    // The repeated broken text is not compiled again, which is why there is exactly one report
    // below.
    f.renderer->setShader(broken);
    auto console = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0]["location"], foundation::Value("Renderer.setShader"));
    std::string message = f.reports[0]["message"].asString();
    // rfind with a position of 0 tests whether the message starts with the given text.
    EXPECT_EQ(message.rfind("program_source:40:38: error: use of undeclared identifier 'nothing'", 0), 0u) << message;
    ASSERT_EQ(console.size(), 5u); // "Error: ..." with the log's own lines, then "MSL Error"
    EXPECT_EQ(console[0].rfind("Error: Error Domain=MTLLibraryErrorDomain Code=3 \"program_source:40:38", 0), 0u) << console[0];
    EXPECT_EQ(console.back(), "MSL Error");
    // source keeps the failed text while a fallback pipeline draws.
    EXPECT_EQ(f.renderer->source, broken);

    // The fallback draws transparent black until a good text replaces it.
    EXPECT_NE(f.renderer->pipeline, red);
    EXPECT_EQ(f.frame()->pixel(10, 10), 0u);
    f.renderer->setShader(solidRed);
    EXPECT_EQ(f.frame()->pixel(10, 10), 0xffff0000u);
    f.drain();
}

TEST(Renderer, TheSourceStartsRightAfterTheDeclaration)
{
    Fixture f;
    // With no leading newline the directive does not start a line, so compiling fails and one
    // report is made.
    f.renderer->setShader("#define RED 1.0\nfragment float4 mainImage() { return float4(RED, 0.0, 0.0, 1.0); }");
    ASSERT_EQ(f.reports.size(), 1u);
    f.reports.clear();
    f.renderer->setShader("\n#define RED 1.0\nfragment float4 mainImage() { return float4(RED, 0.0, 0.0, 1.0); }");
    EXPECT_TRUE(f.reports.empty());
    EXPECT_EQ(f.frame()->pixel(3, 3), 0xffff0000u);
    f.drain();
}

TEST(Renderer, WithoutOnErrorFailuresOnlyReachTheConsole)
{
    Fixture f;
    f.renderer->onError = nullptr;
    testing::internal::CaptureStdout();
    f.renderer->setShader(broken);
    auto console = lines(testing::internal::GetCapturedStdout());
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(console[0].rfind("Error: ", 0), 0u);
    // Ends with "ON ERROR IS NIL" rather than the "MSL Error" line written when a listener is set.
    EXPECT_EQ(console.back(), "ON ERROR IS NIL");

    // A GPU failure writes nothing when no one listens.
    f.renderer->setShader("\nfragment float4 mainImage() { *(volatile int*)(0x1000) = 1; return float4(1.0); }\n");
    testing::internal::CaptureStdout();
    f.view->draw();
    // Waits for the faulting frame to complete; runFor then gives any report queued on the main
    // queue the chance to run.
    f.drain();
    dispatch::RunLoop::main().runFor(50ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Every member of the record, read by name through the declaration text,
// the pixel position and the drawable size arrive bit for bit.
TEST(Renderer, FragmentInputsArriveExactly)
{
    Fixture f;
    // Row 0, column i returns uniform member i, and from column 26 on the spectrum. Lower rows
    // return position x, position y and the two drawable sizes in columns 0 to 3. bytesOf spreads
    // a float's 32 bits over the four channels so that each read-back pixel equals those bits, as
    // the checks compare.
    f.renderer->setShader(R"(
using namespace metal;
static float4 bytesOf(float v) {
    uint bits = as_type<uint>(v);
    return float4((bits >> 16) & 255u, (bits >> 8) & 255u, bits & 255u, bits >> 24) / 255.0;
}
fragment float4 mainImage(constant int2 &size [[buffer(1)]], FragmentIn in [[stage_in]], constant Uniforms *u [[buffer(0)]]) {
    int column = int(in.position.x);
    if (int(in.position.y) > 0) {
        float values[4] = { in.position.x, in.position.y, as_type<float>(size.x), as_type<float>(size.y) };
        return bytesOf(values[min(column, 3)]);
    }
    float members[26] = { u->iTime, u->iResolution.x, u->iResolution.y, u->varFloat1, u->varFloat2, u->varFloat3,
        u->varCumulativeFloat1, u->varCumulativeFloat2, u->varCumulativeFloat3, u->color1.x, u->color1.y, u->color1.z,
        u->color2.r, u->color2.g, u->color2.b, u->color3.x, u->color3.y, u->color3.z, u->intensity1, u->intensity2,
        u->intensity3, u->bass, u->cumulativeBass, u->moveToMusic, float(sizeof(Uniforms)), 0.0 };
    return bytesOf(column < 26 ? members[column] : u->spectrum[min(column - 26, 63)]);
}
)");
    // The report is only indexed when the assertion fails, that is, when one exists.
    ASSERT_TRUE(f.reports.empty()) << f.reports[0]["message"].asString();
    Uniforms& u = f.renderer->uniforms;
    // Gives each of the 24 members a distinct value, 1.25, 1.625, and so on up to 9.875, each
    // exact in a float.
    float next = 1.25f;
    for (float* m : { &u.iTime, &u.iResolution.x, &u.iResolution.y, &u.varFloat1, &u.varFloat2, &u.varFloat3,
             &u.varCumulativeFloat1, &u.varCumulativeFloat2, &u.varCumulativeFloat3, &u.color1.x, &u.color1.y, &u.color1.z,
             &u.color2.x, &u.color2.y, &u.color2.z, &u.color3.x, &u.color3.y, &u.color3.z, &u.intensity1, &u.intensity2,
             &u.intensity3, &u.bass, &u.cumulativeBass, &u.moveToMusic }) {
        *m = next;
        next += 0.375f;
    }
    for (int i = 0; i < 64; ++i)
        u.spectrum[size_t(i)] = -100.0f + float(i) * 3.5f;
    std::vector<float> expected = { u.iTime, u.iResolution.x, u.iResolution.y, u.varFloat1, u.varFloat2, u.varFloat3,
        u.varCumulativeFloat1, u.varCumulativeFloat2, u.varCumulativeFloat3, u.color1.x, u.color1.y, u.color1.z,
        u.color2.x, u.color2.y, u.color2.z, u.color3.x, u.color3.y, u.color3.z, u.intensity1, u.intensity2,
        u.intensity3, u.bass, u.cumulativeBass, u.moveToMusic, 384.0f, 0.0f };
    // The 64 spectrum values fill columns 26 to 89.
    for (float s : u.spectrum.elements)
        expected.push_back(s);

    auto texture = f.frame();
    // The raw bit pattern of v, for comparison with a pixel.
    auto bits = [](float v) { uint32_t b; std::memcpy(&b, &v, 4); return b; };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(texture->pixel(int(i), 0), bits(expected[i])) << "member " << i;
    // The 300 x 200 drawable arrives as the integers 300 and 200; positions are pixel centres.
    EXPECT_EQ(texture->pixel(0, 7), bits(0.5f));
    // Row 7 is read at its pixel centre, 7.5.
    EXPECT_EQ(texture->pixel(1, 7), bits(7.5f));
    // The integer size is reinterpreted as float bits and comes back as the plain integer 300.
    EXPECT_EQ(texture->pixel(2, 7), 300u);
    EXPECT_EQ(texture->pixel(3, 7), 200u);
    // min(column, 3) clamps the index, so column 3 shows the height on every lower row.
    EXPECT_EQ(texture->pixel(3, 199), 200u);
    f.drain();
}

TEST(Renderer, GPUErrorsAreReportedOnTheMainQueue)
{
    Fixture f;
    // Compiles, but the write faults on the GPU when the frame runs.
    f.renderer->setShader("\nfragment float4 mainImage() { *(volatile int*)(0x1000) = 1; return float4(1.0); }\n");
    ASSERT_TRUE(f.renderer->pipeline);
    bool onMain = false;
    // Set after setShader so that only the GPU failure reaches this listener, which records
    // whether it ran on the main thread.
    f.renderer->onError = [&](const foundation::Object& report) {
        onMain = dispatch::isMainThread();
        f.reports.push_back(foundation::Value(report));
    };
    testing::internal::CaptureStdout();
    f.view->draw();
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return !f.reports.empty(); }, 10s));
    // A GPU failure prints only "MSL Error" to the console.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSL Error\n");
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_TRUE(onMain);
    // The report holds only its message, with no location key.
    EXPECT_EQ(f.reports[0].asObject().size(), 1u);
    EXPECT_NE(f.reports[0]["message"].asString().find("GPU Address Fault"), std::string::npos);
    f.drain();

    // Drawing goes on with the next good shader.
    f.renderer->setShader(solidRed);
    EXPECT_EQ(f.frame()->pixel(0, 0), 0xffff0000u);
    f.drain();
}

// Wider than a texture can be (8193 points at twice the scale): no drawable
// is made, nothing is drawn, the slots come back and the app goes on.
TEST(Renderer, AViewWiderThanATextureDrawsNothing)
{
    Fixture f;
    // A fresh view needs the renderer set as its delegate again.
    f.view = std::make_shared<gpu::OffscreenView>(device(), gpu::Size { 8193, 10 }, gpu::Size { 16386, 20 });
    f.view->setDelegate(f.renderer);
    f.renderer->setShader(solidRed);
    ASSERT_TRUE(f.renderer->pipeline);
    for (int i = 0; i < 5; ++i)
        EXPECT_NO_THROW(f.view->draw());
    // Taking all three slots shows that the failed drawable requests gave each slot back.
    f.drain();
    EXPECT_EQ(f.view->presentedCount(), 0u);
    EXPECT_TRUE(f.reports.empty());
}

TEST(Renderer, AtMostThreeFramesInFlight)
{
    Fixture f;
    // About 30 ms per frame.
    f.renderer->setShader(
        "\nfragment float4 mainImage(FragmentIn in [[stage_in]]) {\n"
        "    volatile int spin = 0;\n"
        "    if (in.position.x < 1.0 && in.position.y < 1.0) { for (int i = 0; i < 12000000; ++i) spin = spin + 1; }\n"
        "    return float4(1.0);\n"
        "}\n");
    ASSERT_TRUE(f.renderer->pipeline);
    std::atomic<int> completed { 0 };
    // Count completions through presentations of the view.
    for (int i = 0; i < 3; ++i)
        f.view->draw();
    // Three slow frames hold every slot.
    EXPECT_FALSE(f.renderer->inflightSemaphore->waitFor(0ms)); // all three slots taken
    f.view->draw(); // waits for a slot
    // The fourth draw could only proceed once a slot was freed by an earlier frame completing.
    EXPECT_GE(f.view->presentedCount(), 1u);
    // All four frames, including the one that waited, are presented.
    EXPECT_TRUE(f.view->waitForPresentations(4, 10s));
    f.drain();
    (void)completed;

    // A view without a drawable commits an empty frame; its slot comes back.
    f.view->setDrawablesAvailable(false);
    for (int i = 0; i < 5; ++i)
        f.view->draw();
    f.drain();
    // Still 4: the frames with no drawable present nothing, and the drain above shows their slots
    // came back.
    EXPECT_EQ(f.view->presentedCount(), 4u);
}

TEST(Renderer, FramesInFlightOutliveTheRenderer)
{
    auto f = std::make_unique<Fixture>();
    f->renderer->setShader("\nfragment float4 mainImage() { *(volatile int*)(0x1000) = 1; return float4(1.0); }\n");
    // A separate owner of the semaphore, so the slots can still be checked once the renderer is
    // gone.
    auto semaphore = f->renderer->inflightSemaphore;
    int reports = 0;
    f->renderer->onError = [&](const foundation::Object&) { ++reports; };
    f->view->draw();
    f->renderer.reset(); // the view holds its delegate weakly
    // All three slots come back even though the renderer was destroyed with a frame in flight.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(semaphore->waitFor(10s));
    dispatch::RunLoop::main().runFor(50ms);
    // The faulting frame's failure reaches no callback once the renderer is gone.
    EXPECT_EQ(reports, 0);
}
