/*
 * Drives declarative hosting end to end: model and state changes lead to renders, timers feed
 * content, representables keep their coordinators, layout places nodes, and drawing and animation
 * reach the screen's pixels. Most tests use Fixture, which sets the main screen to 200x100 points
 * at scale 1 with 10-point unsafe edges top and bottom, shows a controller in a full-screen key
 * window and steps the main run loop one turn at a time. Tests that check node rectangles use
 * Graph, which updates and lays out a ViewGraph with no window. Pixel checks read snapshots at
 * coordinates worked out in the comments beside them.
 */
#include "ui/Compositor.h"
#include "ui/FrameClock.h"
#include "ui/LocalizedStrings.h"
#include "ui/HostingController.h"
#include "ui/Observable.h"
#include "ui/Screen.h"
#include "ui/State.h"
#include "ui/TimerPublisher.h"
#include "ui/ViewGraph.h"
#include "ui/Window.h"

#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ui;
using namespace std::chrono_literals;
using dispatch::RunLoop;

namespace {

struct Fixture : ::testing::Test {
    void SetUp() override { Screen::main().configure({ { 200, 100 }, 1, { 10, 0, 10, 0 } }); }
    // The window goes first and one more turn runs, so work posted while it leaves the screen is
    // done before the screen gets its default description back.
    void TearDown() override
    {
        window.reset();
        RunLoop::main().runOnce(0ms);
        Screen::main().configure({});
    }
    // Shows the controller in a full-screen window and settles the first turn.
    std::shared_ptr<HostingView> show(const std::shared_ptr<HostingController>& controller)
    {
        window = std::make_shared<Window>(Screen::main().bounds());
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        // The first render happens in this turn, so the returned host already shows the content.
        turn();
        return controller->hostingView();
    }
    // One turn of the main run loop with a block in it.
    static void turnWith(std::function<void()> block)
    {
        RunLoop::main().post(std::move(block));
        // A block posted and then run in the same turn lets a test make several changes and see
        // the render they schedule before turnWith returns.
        RunLoop::main().runOnce(0ms);
    }
    static void turn() { RunLoop::main().runOnce(0ms); }

    std::shared_ptr<Window> window;
};

class CounterModel : public ObservableObject {
public:
    Published<int> count { *this, 0 };
    Published<std::string> label { *this, "x" };
    Published<bool> unread { *this, false }; // never read by the content
};

struct CounterView {
    ObservedObject<CounterModel> model;
    std::shared_ptr<int> bodies;
    Element body() const
    {
        // The counter sits behind a shared pointer, so every copy of the view adds to the one the
        // test reads.
        ++*bodies;
        return Text(model->label.get() + std::to_string(model->count.get()));
    }
};

}

using Rendering = Fixture;
using Timers = Fixture;
using Representables = Fixture;
using Layout = Fixture;
using Drawing = Fixture;
using Animations = Fixture;

TEST_F(Rendering, ManyModelChangesInOneTurnGiveOneRender)
{
    auto model = std::make_shared<CounterModel>();
    auto bodies = std::make_shared<int>(0);
    auto host = show(makeHostingController(CounterView { ObservedObject(model), bodies }));
    EXPECT_EQ(*bodies, 1);
    uint64_t renders = host->renderCount();

    // Observers hear of each change before it is made.
    std::vector<int> seenBefore;
    // objectWillChange fires before each assignment, so five count changes log 0 to 4 and the
    // label change logs the count as it stands then, 5: six entries in all.
    auto watch = model->objectWillChange().subscribe([&] { seenBefore.push_back(model->count.get()); });
    turnWith([&] {
        for (int i = 1; i <= 5; ++i)
            model->count = i;
        model->label = "y";
    });
    EXPECT_EQ(seenBefore, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    // Six changes in one turn give a single render.
    EXPECT_EQ(host->renderCount(), renders + 1);
    EXPECT_EQ(*bodies, 2);
    turn();
    EXPECT_EQ(host->renderCount(), renders + 1) << "no change, no render";

    // Any published change re-renders, read or not; in-place changes too.
    turnWith([&] { model->unread = true; });
    EXPECT_EQ(host->renderCount(), renders + 2);
    // An in-place change through modify also notifies, and 5 + 10 gives 15.
    turnWith([&] { model->count.modify([](int& c) { c += 10; }); });
    EXPECT_EQ(host->renderCount(), renders + 3);
    EXPECT_EQ(model->count.get(), 15);
}

TEST_F(Rendering, StateCellsAreSharedByCopiesAndReRenderOnlyWhenRead)
{
    struct Toggle {
        State<bool> shown { false };
        State<int> notRead { 0 };
        Element body() const { return shown.get() ? Text("on") : Element(Color::white()); }
    };
    Toggle toggle;
    auto host = show(makeHostingController(toggle));
    uint64_t renders = host->renderCount();
    // A copy holds the same cells, so a change made through it is seen by the original and by the
    // hosted content.
    Toggle copy = toggle;
    turnWith([&] { copy.shown.set(true); });
    EXPECT_TRUE(toggle.shown.peek());
    EXPECT_EQ(host->renderCount(), renders + 1);
    // The body never reads notRead, so this change leaves the render count at renders + 1.
    turnWith([&] { copy.notRead.set(5); });
    EXPECT_EQ(host->renderCount(), renders + 1);
}

TEST_F(Rendering, AppearAndDisappearFollowThePlaceInAWindow)
{
    auto appeared = std::make_shared<int>(0), disappeared = std::make_shared<int>(0);
    auto controller = std::make_shared<HostingController>(
        Text("hi").onAppear([appeared] { ++*appeared; }).onDisappear([disappeared] { ++*disappeared; }));
    // Loading the view builds the content, but without a window no appear action runs.
    controller->view();
    turn();
    EXPECT_EQ(*appeared, 0) << "not in a window yet";
    show(controller);
    EXPECT_EQ(*appeared, 1);
    // Leaving the window takes one turn to run the disappear action.
    controller->view()->removeFromSuperview();
    turn();
    EXPECT_EQ(*disappeared, 1);
    window->addSubview(controller->view());
    turn();
    EXPECT_EQ(*appeared, 2);
    // Out and back in within one turn: nothing.
    controller->view()->removeFromSuperview();
    window->addSubview(controller->view());
    turn();
    EXPECT_EQ(*appeared, 2);
    EXPECT_EQ(*disappeared, 1);
}

TEST_F(Timers, AutoconnectRunsFromFirstSubscriberToLast)
{
    // An interval of zero or NaN is refused when the publisher is made.
    EXPECT_THROW(TimerPublisher::make({ 0 }), std::invalid_argument);
    EXPECT_THROW(TimerPublisher::make({ std::nan("") }), std::invalid_argument);

    // The third field asks for common modes; autoconnect starts the timer at its first subscriber
    // and stops it when the last one cancels.
    auto timer = TimerPublisher::make({ 0.005, std::nullopt, true });
    auto publisher = timer->autoconnect();
    EXPECT_FALSE(timer->isRunning());
    int a = 0, b = 0;
    auto subA = publisher->subscribe([&](const Date&) { ++a; });
    EXPECT_TRUE(timer->isRunning());
    auto subB = publisher->subscribe([&](const Date&) { ++b; });
    // runUntil turns the loop until the condition holds or 2 s pass; both subscribers must have
    // seen at least three ticks.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return a >= 3 && b >= 3; }, 2s));
    subA.cancel();
    EXPECT_TRUE(timer->isRunning()) << "one subscriber left";
    int aAfter = a;
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return b >= aAfter + 3; }, 2s));
    EXPECT_EQ(a, aAfter);
    subB.cancel();
    EXPECT_FALSE(timer->isRunning());
    int bAfter = b;
    // 30 ms is six 5 ms intervals, so a tick delivered after the last cancel would show in b.
    RunLoop::main().runFor(30ms);
    EXPECT_EQ(b, bAfter);

    // Common modes: fires while the run loop tracks a touch; without, it waits.
    auto tracked = TimerPublisher::make({ 0.005, std::nullopt, true })->autoconnect();
    auto untracked = TimerPublisher::make({ 0.005, std::nullopt, false })->autoconnect();
    int t = 0, u = 0;
    auto s1 = tracked->subscribe([&](const Date&) { ++t; });
    auto s2 = untracked->subscribe([&](const Date&) { ++u; });
    RunLoop::main().setMode(RunLoop::Mode::Tracking);
    // 40 ms in tracking mode is room for eight ticks; the common-modes timer must fire at least
    // three times while the other fires none.
    RunLoop::main().runFor(40ms);
    RunLoop::main().setMode(RunLoop::Mode::Default);
    EXPECT_GE(t, 3);
    EXPECT_EQ(u, 0);
}

TEST_F(Timers, ContentReceivesTicksWhileRenderedAndStopsTheTimerWhenRemoved)
{
    auto timer = TimerPublisher::make({ 0.005 });
    auto publisher = timer->autoconnect();
    auto ticks = std::make_shared<int>(0);
    auto controller = std::make_shared<HostingController>(Text("t").onReceive(publisher, [ticks](const Date&) { ++*ticks; }));
    EXPECT_FALSE(timer->isRunning());
    show(controller);
    // Subscribing happens during the first render in show, not when the element is built.
    EXPECT_TRUE(timer->isRunning()) << "subscribed once the content is rendered";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return *ticks >= 3; }, 2s));
    // Content without onReceive in the same place drops the subscription, its last subscriber, so
    // the timer stops.
    controller->setRootView(Text("no timer"));
    turn();
    EXPECT_FALSE(timer->isRunning());
}

namespace {

// The representable copies carry a raw pointer to one Counters, so every make, update and
// coordinator adds to the same totals; coordinatorsAlive falls as coordinators are destroyed.
struct Counters {
    int coordinators = 0, makes = 0, updates = 0, coordinatorsAlive = 0;
    std::vector<std::string> seen;
};

struct LabelCoordinator {
    explicit LabelCoordinator(Counters* c) : counters(c) { ++counters->coordinatorsAlive; }
    ~LabelCoordinator() { --counters->coordinatorsAlive; }
    Counters* counters;
    std::string last;
};

struct LabelRepresentable {
    using ViewType = View;
    using Coordinator = LabelCoordinator;
    std::string text;
    Counters* counters;

    std::shared_ptr<LabelCoordinator> makeCoordinator() const
    {
        ++counters->coordinators;
        return std::make_shared<LabelCoordinator>(counters);
    }
    std::shared_ptr<View> makeUIView(RepresentableContext<LabelCoordinator>& context) const
    {
        ++counters->makes;
        EXPECT_TRUE(context.coordinator);
        // A frame unlike the screen's, so the later 200x100 check only passes if layout sets it.
        auto v = std::make_shared<View>(Rect { 0, 0, 1024, 768 });
        v->setBackgroundColor(Color::rgb(0, 1, 0));
        return v;
    }
    void updateUIView(View& view, RepresentableContext<LabelCoordinator>& context) const
    {
        ++counters->updates;
        context.coordinator->last = text;
        counters->seen.push_back(text);
    }
};

class TextModel : public ObservableObject {
public:
    Published<std::string> text { *this, "a" };
};

struct Wrapper {
    ObservedObject<TextModel> model;
    Counters* counters;
    // ignoresSafeArea lets the hosted view cover the 10-point unsafe edges as well.
    Element body() const { return Element(LabelRepresentable { model->text.get(), counters }).ignoresSafeArea(); }
};

}

TEST_F(Representables, OneCoordinatorAndViewPerPlaceUpdatedOnEveryRender)
{
    Counters counters;
    auto model = std::make_shared<TextModel>();
    auto controller = makeHostingController(Wrapper { ObservedObject(model), &counters });
    auto host = show(controller);
    EXPECT_EQ(counters.coordinators, 1);
    EXPECT_EQ(counters.makes, 1);
    ASSERT_EQ(host->subviews().size(), 1u);
    // Kept to check below that later renders reuse this same view rather than making a new one.
    auto hosted = host->subviews()[0];
    // Laid out over the whole screen, unsafe edges included.
    EXPECT_EQ(hosted->frame(), Rect(0, 0, 200, 100));

    turnWith([&] { model->text = "b"; });
    // Two changes in one turn give one render, which sees only the last value, so updates log a, b
    // and d.
    turnWith([&] {
        model->text = "c";
        model->text = "d";
    });
    EXPECT_EQ(counters.coordinators, 1);
    EXPECT_EQ(counters.makes, 1);
    EXPECT_EQ(counters.seen, (std::vector<std::string> { "a", "b", "d" }));
    EXPECT_EQ(host->subviews()[0], hosted);

    // Another kind of content in its place: view and coordinator go.
    controller->setRootView(Text("gone"));
    turn();
    EXPECT_TRUE(host->subviews().empty());
    EXPECT_EQ(hosted->superview(), nullptr);
    EXPECT_EQ(counters.coordinatorsAlive, 0);
}

TEST_F(Layout, StacksFramesPaddingAndSafeArea)
{
    // 200x100 screen, safe area y 10...90.
    auto controller = std::make_shared<HostingController>(VStack({
        Shape::rectangle().frame(100, 50),
        Shape::rectangle().frame(20, 10).padding(Edges { Edges::Leading }, 6),
    }));
    show(controller);
    Image shot = Screen::main().snapshot();
    // VStack: 100x50, spacing 8, 26x10 -> 100x68 centred in the safe area:
    // x 50...150, y 10 + (80 - 68) / 2 = 16.
    auto black = Pixel { 0, 0, 0, 255 }, white = Pixel { 255, 255, 255, 255 };
    // Top-left of the 100x50 rectangle.
    EXPECT_EQ(shot.pixel(50, 16), black);
    // Bottom-right pixel of the first rectangle: x 50 + 100 - 1 = 149, y 16 + 50 - 1 = 65.
    EXPECT_EQ(shot.pixel(149, 65), black);
    EXPECT_EQ(shot.pixel(49, 16), white);
    EXPECT_EQ(shot.pixel(50, 15), white);
    // The 8-point gap runs from y 66 to 74, and 70 lies in it.
    EXPECT_EQ(shot.pixel(100, 70), white) << "spacing";
    // Second row: 26 wide centred -> x 87...113, its 6-point leading padding empty.
    EXPECT_EQ(shot.pixel(92, 74), white);
    EXPECT_EQ(shot.pixel(93, 74), black);
    EXPECT_EQ(shot.pixel(112, 83), black);
    // The 20-point rectangle runs from x 93 to 113, so 112 is its last column and 113 is outside
    // it.
    EXPECT_EQ(shot.pixel(113, 83), white);
}

namespace {

// Renders an element into a bare graph and lays it out in `bounds`.
struct Graph {
    // A plain View is host enough: the graph adds hosted views to it but needs no window.
    std::shared_ptr<View> host = std::make_shared<View>();
    detail::ViewGraph graph { *host };
    Graph(const Element& e, Rect bounds, EdgeInsets safe = {})
    {
        // An empty transaction and off screen, so nothing animates and the appear actions returned
        // are dropped.
        graph.update(e, {}, false);
        graph.layout(bounds, safe);
    }
    const detail::Node& node(std::initializer_list<size_t> path) const
    {
        // Follows child indices down from the root; at() throws on an index that isn't there.
        const detail::Node* n = graph.root();
        for (size_t i : path)
            n = n->children.at(i).get();
        return *n;
    }
};

}

TEST_F(Layout, FlexibleAndFixedContentShareAStack)
{
    // A shape framed only in width stays as tall as it is offered; the
    // text keeps its own size; the fixed frame keeps 100x50.
    Element row = HStack({
        Shape::circle().frame(10),
        Text("Exporting..").bold(),
        Shape::rectangle().frame(100, 50),
    });
    Graph g(row, { 0, 0, 300, 200 });
    Size text = detail::measureText("Exporting..", { Color::black(), Font::body(), true }, std::nullopt);
    ASSERT_GT(text.width, 40);
    ASSERT_GT(text.height, 10);
    const auto& stack = g.node({});
    EXPECT_EQ(stack.rect.height(), 200) << "the circle takes the whole height offered";
    // The width adds two 8-point gaps to the three children's widths.
    EXPECT_DOUBLE_EQ(stack.rect.width(), 10 + 8 + text.width + 8 + 100);
    // frame(10) fixes only the width, so the circle takes all 200 points of height offered.
    EXPECT_EQ(g.node({ 0 }).rect, Rect(stack.rect.minX(), 0, 10, 200));
    EXPECT_EQ(g.node({ 1 }).rect.size, text);
    EXPECT_DOUBLE_EQ(g.node({ 1 }).rect.minY(), (200 - text.height) / 2);
    EXPECT_EQ(g.node({ 2 }).rect.size, (Size { 100, 50 }));
    // The 50-point rectangle is centred in 200: (200 - 50) / 2 = 75.
    EXPECT_EQ(g.node({ 2 }).rect.minY(), 75);

    // Offered no room, flexible content shrinks first; fixed keeps its size.
    Graph tight(HStack({ Shape::rectangle(), Shape::rectangle().frame(100, 50) }), { 0, 0, 120, 60 });
    EXPECT_EQ(tight.node({ 1 }).rect.size, (Size { 100, 50 }));
    // Of 120 points, the fixed 100 and the 8-point gap leave 12 for the flexible rectangle, which
    // takes the full 60 height.
    EXPECT_EQ(tight.node({ 0 }).rect.size, (Size { 12, 60 }));
}

TEST_F(Layout, PaddingBackgroundOverlayAndIgnoringTheSafeArea)
{
    // The root is the overlay: child 0 holds the padded text with its background, child 1 the
    // circle. Inside child 0, child 0 is the padding around the text at {0, 0, 0} and child 1 the
    // white background.
    Element e = Text("Stop").padding(4).background(Element(Color::white()).ignoresSafeArea()).overlay(Shape::circle().frame(5, 5), Alignment { Alignment::H::Trailing, Alignment::V::Top });
    Graph g(e, { 0, 0, 100, 100 }, { 10, 0, 10, 0 });
    Size text = detail::measureText("Stop", {}, std::nullopt);
    const auto& root = g.node({});
    // Padding of 4 on every side adds 8 to each dimension of the measured text.
    EXPECT_EQ(root.rect.size, (Size { text.width + 8, text.height + 8 }));
    EXPECT_EQ(g.node({ 0, 0, 0 }).rect, root.rect.inset({ 4, 4, 4, 4 })) << "text inside the padding";
    // Not touching an unsafe edge: the background stays the content's size.
    EXPECT_EQ(g.node({ 0, 1 }).rect, root.rect);
    // Trailing-top alignment puts the 5x5 circle against the root's top-right corner.
    EXPECT_EQ(g.node({ 1 }).rect, Rect(root.rect.maxX() - 5, root.rect.minY(), 5, 5));

    // Content that fills the safe area and ignores it covers the unsafe edges.
    Graph full(Element(Color::white()).ignoresSafeArea(), { 0, 0, 100, 100 }, { 10, 0, 10, 0 });
    EXPECT_EQ(full.node({}).rect, Rect(0, 0, 100, 100));
    Graph topOnly(Element(Color::white()).ignoresSafeArea(Edges { Edges::Top }), { 0, 0, 100, 100 }, { 10, 0, 10, 0 });
    // Ignoring only the top edge extends the rect up to y 0 but keeps the bottom at 90.
    EXPECT_EQ(topOnly.node({}).rect, Rect(0, 0, 100, 90));
    Graph respects(Element(Color::white()), { 0, 0, 100, 100 }, { 10, 0, 10, 0 });
    // Without ignoresSafeArea the colour stays in y 10 to 90.
    EXPECT_EQ(respects.node({}).rect, Rect(0, 10, 100, 80));
}

namespace {

// True when every channel, alpha included, is within the tolerance.
bool near(Pixel p, Pixel q, int tolerance = 2)
{
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance
        && std::abs(p.a - q.a) <= tolerance;
}

}

TEST_F(Drawing, ShapesClipsOpacityTextAndShadowReachThePixels)
{
    // A blue rounded card with a shadow below it, white text on it, a
    // half-transparent red dot and a trimmed ring.
    Element card = HStack({ Text("Hi").foregroundColor(Color::white()).bold().font(Font::system(14)) })
                       .frame(60, 30)
                       .background(Element(Color::rgb(0, 0, 1)))
                       .clipShape(Shape::roundedRectangle(100))
                       .shadow(Color::rgb(0, 0, 1), 4, 0, 10);
    Element e = VStack(HorizontalAlignment::Center, 0.0,
        { card, Shape::circle().frame(20, 20).foregroundColor(Color::rgb(1, 0, 0)).opacity(0.5),
            Shape::circle().trim(0, 0.5).stroke(Color::black(), StrokeStyle { 2 }).frame(20, 20) });
    auto controller = std::make_shared<HostingController>(e);
    auto host = show(controller);
    // 60x(30+20+20)=70 tall stack, centred in the 80-point safe area: y 15...85, x 70...130.
    Image shot = Screen::main().snapshot();
    if (getenv("UI_TEST_DUMP"))
        shot.writePNG("/tmp/ui_drawing.png");
    const Pixel white { 255, 255, 255, 255 }, blue { 0, 0, 255, 255 };
    EXPECT_TRUE(near(shot.pixel(100, 17), blue) || shot.pixel(100, 17).b > 200);
    // A radius of 100 is limited to 15, half the card's 30 height; (71, 16), one point in from the
    // corner at (70, 15), lies outside that arc.
    EXPECT_EQ(shot.pixel(71, 16), white) << "corner clipped by the capsule radius (15)";
    EXPECT_TRUE(near(shot.pixel(85, 30), blue));
    // Text: some white pixels inside the card's middle.
    int whiteInCard = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 85; x < 115; ++x)
            whiteInCard += near(shot.pixel(x, y), white, 30);
    EXPECT_GT(whiteInCard, 10);
    // Shadow: below the card the white background is tinted blue.
    Pixel under = shot.pixel(75, 50);
    EXPECT_GT(under.b, under.r + 50);
    EXPECT_EQ(shot.pixel(75, 70), white) << "the shadow fades out";
    // The dot: red at half over white (below the shadow's reach).
    EXPECT_TRUE(near(shot.pixel(100, 63), { 255, 128, 128, 255 }));
    // The ring's lower half (trim 0...0.5 runs clockwise from the right) is drawn, the upper not.
    int lower = 0, upper = 0;
    // The ring spans y 65 to 85; rows 84 and 66 cross its 2-point stroke near the bottom and the
    // top.
    for (int x = 90; x < 110; ++x) {
        lower += shot.pixel(x, 84).r < 128;
        upper += shot.pixel(x, 66).r < 128;
    }
    EXPECT_GT(lower, 0);
    EXPECT_EQ(upper, 0);
    (void)host;
}

TEST_F(Drawing, ButtonsTakeTapsThroughTheScreen)
{
    auto pressed = std::make_shared<int>(0);
    auto controller = std::make_shared<HostingController>(Button([pressed] { ++*pressed; }, Shape::rectangle().frame(40, 20)));
    show(controller);
    // The 40x20 button is centred at (100, 50), spanning x 80 to 120 and y 40 to 60; a tap at x 10
    // misses it and reports false.
    EXPECT_TRUE(Screen::main().sendTap({ 100, 50 }));
    EXPECT_EQ(*pressed, 1);
    EXPECT_FALSE(Screen::main().sendTap({ 10, 50 }));
    EXPECT_EQ(*pressed, 1);
}

TEST_F(Animations, CurvesAndRepetition)
{
    auto ease = Animation::easeInOut(1);
    EXPECT_DOUBLE_EQ(ease.progress(0), 0);
    EXPECT_NEAR(ease.progress(0.5), 0.5, 1e-6);
    EXPECT_NEAR(ease.progress(0.25), 0.129, 0.002);
    EXPECT_DOUBLE_EQ(ease.progress(2), 1);
    EXPECT_TRUE(ease.isFinished(1));
    auto spin = Animation::linear(2).repeatForever(false);
    // Each 2 s loop restarts, so 0.5 s gives 0.25, and 4.5 s, two full loops plus 0.5 s, gives
    // 0.25 again.
    EXPECT_NEAR(spin.progress(0.5), 0.25, 1e-9);
    EXPECT_NEAR(spin.progress(4.5), 0.25, 1e-9);
    EXPECT_FALSE(spin.isFinished(1e6));
    auto pingPong = Animation::linear(1).repeatForever(true);
    // Reversing loops run the second pass backwards: 1.25 s is 0.25 into it, 1 - 0.25 = 0.75.
    EXPECT_NEAR(pingPong.progress(1.25), 0.75, 1e-9);

    using dispatch::Clock;
    auto t0 = Clock::now();
    detail::AnimatedValue v;
    v.reset(0);
    v.retarget(1, ease, t0);
    EXPECT_NEAR(v.valueAt(t0 + 500ms), 0.5, 1e-6);
    v.retarget(1, Animation::linear(5), t0 + 500ms); // same target: keeps running
    // The retarget kept the original 1 s ease, so at t0 + 1 s the value has reached 1.
    EXPECT_NEAR(v.valueAt(t0 + 1s), 1, 1e-9);
    v.retarget(0, ease, t0 + 500ms); // reverses from where it is
    EXPECT_NEAR(v.valueAt(t0 + 500ms), 0.5, 1e-6);
    // The reversal starts at 0.5 and, with the 1 s ease, reaches 0 at t0 + 1.5 s.
    EXPECT_NEAR(v.valueAt(t0 + 1500ms), 0, 1e-9);
    v.retarget(3, std::nullopt, t0);
    EXPECT_EQ(v.valueAt(t0), 3) << "no animation: at once";
}

TEST_F(Animations, AnimationModifierAnimatesWhenItsValueChangesAndOverridesTheTransaction)
{
    struct Fader {
        State<double> opacity { 0 };
        State<bool> spinning { false };
        Element body() const
        {
            return VStack({ Element(Color::rgb(0, 0, 0))
                                .frame(20, 20)
                                .rotationEffect(Angle::radians(spinning.get() ? 2 * 3.14159265358979323846 : 0))
                                .animation(Animation::linear(2).repeatForever(false), spinning.get()) })
                .opacity(opacity.get())
                .animation(Animation::easeInOut(1), opacity.get());
        }
    };
    Fader fader;
    auto host = show(makeHostingController(fader));
    // The red channel at the centre: 255 where the black square is transparent over white, near 0
    // where it is opaque.
    auto shade = [&] { return Screen::main().snapshot().pixel(100, 50).r; };
    EXPECT_EQ(shade(), 255) << "fully transparent at first";
    turnWith([&] {
        // Only the opacity change runs inside withAnimation; the spin gets its animation from its
        // own modifier.
        withAnimation([&] { fader.opacity.set(1); });
        fader.spinning.set(true);
    });
    EXPECT_TRUE(host->isAnimating());
    EXPECT_GT(shade(), 200) << "just started fading in";
    RunLoop::main().runFor(500ms);
    int mid = shade();
    EXPECT_GT(mid, 60);
    EXPECT_LT(mid, 200);
    RunLoop::main().runFor(600ms);
    // 1.1 s have passed, beyond the modifier's 1 s ease.
    EXPECT_LT(shade(), 5) << "faded in after 1 s (the modifier's, not the default 0.35 s)";
    EXPECT_TRUE(host->isAnimating()) << "the square keeps turning";
    turnWith([&] { fader.opacity.set(0); }); // no transaction: the modifier still animates
    // With no transaction the opacity modifier still animates, so right after the change the
    // square is still mostly dark.
    EXPECT_LT(shade(), 60);
}

TEST_F(Drawing, ContinuousCornersEaseIntoTheEdgesAndStayRoundAtHalfTheSide)
{
    // The same radius, both styles, on a wide card: the continuous corner
    // starts further along the edge and cuts off more near it, but passes
    // the diagonal at the same depth.
    auto coverage = [&](RoundedCornerStyle style, double w, double h, double radius) {
        // No unsafe edges here, so a 160x80 card sits at x 20 to 180, y 10 to 90; each shot drops
        // its window and turns once before the next.
        Screen::main().configure({ { 200, 100 }, 1, {} });
        auto host = show(std::make_shared<HostingController>(
            Element(Color::rgb(0, 0, 0)).frame(w, h).clipShape(Shape::roundedRectangle(radius, style))));
        Image shot = Screen::main().snapshot();
        window.reset();
        turn();
        return shot;
    };
    Image circular = coverage(RoundedCornerStyle::Circular, 160, 80, 20);
    Image continuous = coverage(RoundedCornerStyle::Continuous, 160, 80, 20);
    // The card spans x 20...180, y 10...90; its top-left corner is at (20, 10).
    auto dark = [](const Image& img, int x, int y) { return img.pixel(x, y).r < 128; };
    // What the corner cuts off (white over the black card), in square points.
    auto cut = [](const Image& img, int x0, int y0, int x1, int y1) {
        // Sums red over 255, pixel by pixel: white counts 1 where the corner has cut the black
        // card away, black counts 0.
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += img.pixel(x, y).r / 255.0;
        return sum;
    };
    // A circular corner of radius 20 cuts 400 (1 - pi / 4) = 86; the
    // continuous one a little more, spread further along the edges.
    EXPECT_NEAR(cut(circular, 20, 10, 60, 50), 86, 4);
    EXPECT_NEAR(cut(continuous, 20, 10, 60, 50), 94, 4);
    // Row y 10 from x 40 to 51, just past one radius along the top edge.
    EXPECT_LT(cut(circular, 20 + 20, 10, 20 + 31, 11), 0.1) << "straight beyond one radius";
    EXPECT_GT(cut(continuous, 20 + 20, 10, 20 + 31, 11), 0.3) << "still easing in beyond one radius";
    EXPECT_LT(cut(continuous, 20 + 31, 10, 20 + 60, 11), 0.1) << "straight beyond about 1.5 radii";
    // On the diagonal both cut off about radius * (1 - 1/sqrt 2) = 5.9 points.
    for (const Image* img : { &circular, &continuous }) {
        EXPECT_FALSE(dark(*img, 20 + 4, 10 + 4));
        EXPECT_TRUE(dark(*img, 20 + 8, 10 + 8));
    }
    // A radius beyond half the height is limited to it; the ends are then round:
    // at the top of the end, 1 point in from the tangent point, the edge is
    // as a circle's of radius 40, not further in.
    Image full = coverage(RoundedCornerStyle::Continuous, 160, 80, 100);
    Image round = coverage(RoundedCornerStyle::Circular, 160, 80, 40);
    int differing = 0;
    for (int y = 10; y < 90; ++y)
        for (int x = 20; x < 180; ++x)
            differing += std::abs(full.pixel(x, y).r - round.pixel(x, y).r) > 64;
    EXPECT_LT(differing, 8);
}

TEST_F(Animations, SteppedFrameClockDrawsEachInstantAndPartialRedrawsMatchFullOnes)
{
    struct Spinner {
        State<bool> spinning { false };
        Element body() const
        {
            StrokeStyle thick;
            thick.lineWidth = 3;
            Element ring = Shape::circle().trim(0, 0.75).stroke(Color::white(), thick)
                               .rotationEffect(Angle::radians(spinning.get() ? 2 * 3.14159265358979323846 : 0))
                               .animation(Animation::linear(2).repeatForever(false), spinning.get());
            return HStack({ ring.frame(30, 30), Text("Busy").foregroundColor(Color::white()) })
                .padding(10)
                .background(Element(Color::rgb(0, 0, 1)))
                .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::Continuous))
                .shadow(Color::rgb(0, 0, 1), 8, 0, 4);
        }
    };
    auto& clock = FrameClock::main();
    // In manual mode frames are drawn only when advance is called, so each snapshot sees one known
    // instant.
    clock.setManual(true);
    Spinner spinner;
    auto host = show(makeHostingController(spinner));
    host->setBackgroundColor(Color::black());
    spinner.spinning.set(true);
    turn();
    // Sets the starting instant; four steps of 125 ms then cover 0.5 s, a quarter of the 2 s turn.
    clock.advance(0ms);
    std::vector<Image> stepped;
    uint64_t draws = host->displayCount();
    for (int i = 0; i < 4; ++i) {
        clock.advance(125ms);
        stepped.push_back(Screen::main().snapshot());
    }
    EXPECT_EQ(host->displayCount() - draws, 4u) << "one draw per frame, none more for the snapshots";
    // The last instant drawn afresh gives the same pixels as the frames drawn
    // piece by piece (a new screen layout redraws the whole layer).
    Image last = stepped.back();
    // Configuring the same description counts as a new layout, so the whole layer is drawn again
    // at the last instant.
    Screen::main().configure(Screen::main().description());
    Image full = Screen::main().snapshot();
    int differing = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            Pixel a = last.pixel(x, y), b = full.pixel(x, y);
            differing += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(differing, 0) << "a frame drawn piece by piece differs from the same instant drawn whole";
    // The ring moved between instants.
    int moved = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            moved += stepped[0].pixel(x, y).r != stepped[1].pixel(x, y).r;
    EXPECT_GT(moved, 10);
    clock.setManual(false);
}

TEST(StringTable, LooksKeysUpAndFallsBackToTheKey)
{
    auto table = LocalizedStrings::parse(R"(/* a comment */
"Exporting.." = "Wird exportiert…"; // at the end of a line
"quote \"and\" escapes" = "line\nbreak";
)");
    // The comments are skipped, so two entries remain.
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.lookup("Exporting.."), "Wird exportiert…");
    EXPECT_EQ(table.lookup("quote \"and\" escapes"), "line\nbreak");
    // A key that isn't in the table comes back unchanged.
    EXPECT_EQ(table.lookup("Stop"), "Stop");
    // The entry for c has no value; a stays, and d, after the malformed entry, is not in the
    // table.
    auto broken = LocalizedStrings::parse("\"a\" = \"b\";\n\"c\" = ;\n\"d\" = \"e\";");
    EXPECT_EQ(broken.lookup("a"), "b") << "entries before a malformed one are kept";
    EXPECT_EQ(broken.lookup("d"), "d");
    // A file that can't be read gives an empty table.
    EXPECT_EQ(LocalizedStrings::fromFile("/nonexistent/Localizable.strings").size(), 0u);
}
