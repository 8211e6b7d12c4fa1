// The shader module's hand-off of each block's bands from the tap thread to
// the view that last received a shader, through the main queue.

#include "Renderer.h"
#include "RiviRirezAzorozOzozModule.h"

#include "dispatch/Queue.h"
#include "dispatch/RunLoop.h"
#include "ui/MetalView.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using dispatch::RunLoop;

namespace {

// Lets every block queued so far on the main queue run, and what they queue in turn.
void drainMainQueue()
{
    for (int round = 0; round < 2; ++round) {
        bool done = false;
        dispatch::mainQueue()->async([&] { done = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 5s));
    }
}

// Waits for the frames the view's renderer has in flight, so that no GPU
// work outlives the test.
void finishFrames(RiviRirezAzorozOzoz& view)
{
    auto host = view.contentView->view();
    auto metal = host->subviews().empty() ? nullptr : std::dynamic_pointer_cast<ui::MetalView>(host->subviews()[0]);
    auto renderer = metal ? std::dynamic_pointer_cast<Renderer<Uniforms>>(metal->delegate()) : nullptr;
    if (!renderer)
        return;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(renderer->inflightSemaphore->waitFor(10s));
    for (int i = 0; i < 3; ++i)
        renderer->inflightSemaphore->signal();
}

std::vector<float> bands(size_t count)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = float(i + 1);
    return values;
}

// As the tap thread does: both events (dropped here, with no app context),
// then the bands to the main queue.
void sendFromTapThread(const std::shared_ptr<RiviRirezAzorozOzozModule>& module, std::vector<float> bandMagnitudes)
{
    std::thread([&] { module->sendAnalysisEvents(std::vector<float>(512, 0.5f), bandMagnitudes, {}, 0.3f, 1.5); }).join();
}

struct ShaderModuleSpectrum : ::testing::Test {
    void SetUp() override
    {
        view = std::make_shared<RiviRirezAzorozOzoz>(std::weak_ptr<framework::AppContext> {});
        view->setPaused(true);
        drainMainQueue();
    }
    void TearDown() override
    {
        drainMainQueue();
        finishFrames(*view);
    }

    std::shared_ptr<RiviRirezAzorozOzozModule> module = std::make_shared<RiviRirezAzorozOzozModule>(std::weak_ptr<framework::AppContext> {});
    std::shared_ptr<RiviRirezAzorozOzoz> view;
};

}

TEST_F(ShaderModuleSpectrum, EachBlockGivesTheViewItsFirstSixtyFourBands)
{
    sendFromTapThread(module, bands(80));
    drainMainQueue();
    EXPECT_EQ(view->uniformsModel->spectrum, FixedArray64<float>(0.0f)) << "no view has a shader yet";

    module->setShaderViewRef(view);
    sendFromTapThread(module, bands(80));
    drainMainQueue();
    EXPECT_EQ(view->uniformsModel->spectrum[0], 1.0f);
    EXPECT_EQ(view->uniformsModel->spectrum[63], 64.0f);

    sendFromTapThread(module, bands(16));
    drainMainQueue();
    EXPECT_EQ(view->uniformsModel->spectrum[15], 16.0f);
    EXPECT_EQ(view->uniformsModel->spectrum[16], 0.0f);
}

TEST_F(ShaderModuleSpectrum, TheHandOffHoldsTheModuleWeakly)
{
    module->setShaderViewRef(view);
    sendFromTapThread(module, bands(80));
    std::weak_ptr<RiviRirezAzorozOzozModule> weak = module;
    module.reset();
    EXPECT_TRUE(weak.expired()) << "a queued hand-off keeps the module alive";
    drainMainQueue();
    EXPECT_EQ(view->uniformsModel->spectrum, FixedArray64<float>(0.0f));
}
