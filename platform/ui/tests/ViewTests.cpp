/*
 * Checks the view tree, layout, hit testing, touches, window order and compositing of the UI layer
 * against a screen that each test's fixture configures as 100 by 200 points at scale 2, with 20
 * unsafe points at the top and 10 at the bottom. Tests build windows and views, turn the main run
 * loop once where layout or screen updates must happen, and compare frames, returned views,
 * recorded touches and snapshot pixels with values worked out by hand. Helper views override one
 * hook each to count layout passes, taps or touches, or to decline hit tests.
 */
#include "ui/Compositor.h"
#include "ui/Screen.h"
#include "ui/View.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

using namespace ui;
using namespace std::chrono_literals;

namespace {

struct ScreenFixture : ::testing::Test {
    void SetUp() override { Screen::main().configure({ { 100, 200 }, 2, { 20, 0, 10, 0 } }); }
    void TearDown() override { Screen::main().configure({}); }
    // One turn of the main loop without waiting; pending layout is done within it.
    static void turn() { dispatch::RunLoop::main().runOnce(0ms); }
};

// Lays its subviews out as equal columns and counts its layout passes.
class ColumnsView : public View {
public:
    using View::View;
    int layouts = 0;
    void layoutSubviews() override
    {
        ++layouts;
        // Width is split evenly, and the max with 1 avoids dividing by zero with no subviews; four
        // subviews in 40 points give columns 10 wide at x 0, 10, 20 and 30.
        double w = bounds().width() / std::max<size_t>(1, subviews().size());
        for (size_t i = 0; i < subviews().size(); ++i)
            subviews()[i]->setFrame({ w * i, 0, w, bounds().height() });
    }
};

class PassthroughWindow : public Window {
public:
    using Window::Window;
    int asked = 0;
    // Lets the base window search as usual, then answers no view whatever it found, so the screen
    // goes on to the windows below; asked counts the calls.
    std::shared_ptr<View> hitTest(Point p, const Event* e) override
    {
        ++asked;
        Window::hitTest(p, e);
        return nullptr;
    }
};

class TapCounter : public View {
public:
    using View::View;
    int taps = 0;
    Point last;
    // Returning true claims the tap; last holds the point in this view's coordinates.
    bool handleTap(Point p) override
    {
        ++taps;
        last = p;
        return true;
    }
};

}

using ViewLayout = ScreenFixture;
using HitTesting = ScreenFixture;
using WindowOrder = ScreenFixture;
using Compositing = ScreenFixture;

TEST_F(ViewLayout, LayoutRunsOncePerTurnAfterChangesAndFillsRootController)
{
    auto window = std::make_shared<Window>(Screen::main().bounds());
    auto controller = std::make_shared<ViewController>();
    window->setRootViewController(controller);
    auto columns = std::make_shared<ColumnsView>();
    controller->view()->addSubview(columns);
    for (int i = 0; i < 4; ++i)
        columns->addSubview(std::make_shared<View>());
    window->makeKeyAndVisible();
    EXPECT_TRUE(window->isKeyWindow());
    // The root controller's view is sized to fill the window, here the whole screen.
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 100, 200));

    // Two resizes and an explicit request in one turn still give one layout pass.
    columns->setFrame({ 0, 0, 80, 40 });
    columns->setFrame({ 0, 0, 40, 20 });
    columns->setNeedsLayout();
    turn();
    EXPECT_EQ(columns->layouts, 1);
    // 40 points over four columns: the fourth starts at 30 and is 10 wide.
    EXPECT_EQ(columns->subviews()[3]->frame(), Rect(30, 0, 10, 20));
    turn();
    EXPECT_EQ(columns->layouts, 1) << "no change, no layout";

    // Moving the frame without resizing needs no layout; resizing does.
    columns->setFrame({ 5, 5, 40, 20 });
    // The move to (5, 5) keeps the size 40 by 20, so this turn lays nothing out.
    turn();
    EXPECT_EQ(columns->layouts, 1);
    // Resizing the window resizes the root view it holds in the next turn.
    window->setFrame({ 0, 0, 100, 100 });
    turn();
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 100, 100));

    // Outside a window nothing is laid out until asked.
    auto loose = std::make_shared<ColumnsView>(Rect { 0, 0, 10, 10 });
    // Adding a subview marks the loose view for layout, but with no window no turn performs it.
    loose->addSubview(std::make_shared<View>());
    turn();
    EXPECT_EQ(loose->layouts, 0);
    loose->layoutIfNeeded();
    EXPECT_EQ(loose->layouts, 1);
    // Its one subview gets the whole 10 point width.
    EXPECT_EQ(loose->subviews()[0]->frame(), Rect(0, 0, 10, 10));
}

TEST_F(ViewLayout, SubviewTreeEditsAndConversions)
{
    auto a = std::make_shared<View>(Rect { 10, 20, 50, 50 });
    auto b = std::make_shared<View>(Rect { 5, 5, 10, 10 });
    auto c = std::make_shared<View>(Rect { 1, 2, 3, 3 });
    a->addSubview(b);
    b->addSubview(c);
    EXPECT_EQ(c->superview(), b);
    EXPECT_TRUE(c->isDescendantOf(*a));
    // Adding an ancestor, or the view itself, as a subview would make a cycle and is refused.
    EXPECT_THROW(c->addSubview(a), std::invalid_argument);
    EXPECT_THROW(a->addSubview(a), std::invalid_argument);
    // c sits at (1, 2) inside b, which sits at (5, 5) inside a, so c's origin is (6, 7) in a; the
    // reverse conversion gives back (0, 0).
    EXPECT_EQ(c->convert(Point { 0, 0 }, a.get()), (Point { 6, 7 }));
    EXPECT_EQ(a->convert(Point { 6, 7 }, c.get()), (Point { 0, 0 }));

    // A view that already has a superview is taken out of the old one first.
    a->addSubview(c); // moves it
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_EQ(a->subviews().back(), c);
    // Inserting a subview that is already present moves it to index 0 instead of adding it twice.
    a->insertSubview(c, 0);
    EXPECT_EQ(a->subviews().front(), c);
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(a->subviews().size(), 1u);
}

TEST_F(ViewLayout, SafeAreaIsWhereTheScreensUnsafeEdgesReachIntoTheView)
{
    // Like the overlay window: from just above the middle to past the bottom.
    auto window = std::make_shared<Window>(Rect { 0, 75, 100, 200 });
    auto inner = std::make_shared<View>(Rect { 0, 0, 100, 50 });
    window->addSubview(inner);
    window->makeKeyAndVisible();
    // The window runs from y 75 to 275 and the bottom unsafe strip starts at 200 - 10 = 190, so
    // its bottom inset is 275 - 190 = 85; its top at 75 is below the 20 unsafe points.
    EXPECT_EQ(window->safeAreaInsets(), (EdgeInsets { 0, 0, 85, 0 }));
    // The inner view spans y 75 to 125 on screen and reaches no unsafe edge.
    EXPECT_EQ(inner->safeAreaInsets(), (EdgeInsets {}));
    auto full = std::make_shared<Window>(Screen::main().bounds());
    full->makeKeyAndVisible();
    EXPECT_EQ(full->safeAreaInsets(), (EdgeInsets { 20, 0, 10, 0 }));
    // A view in no window reports zero insets.
    EXPECT_EQ(std::make_shared<View>(Rect { 0, 0, 10, 10 })->safeAreaInsets(), EdgeInsets {});
}

TEST_F(HitTesting, DeepestVisibleInteractiveViewWins)
{
    auto window = std::make_shared<Window>(Rect { 0, 0, 100, 200 });
    auto panel = std::make_shared<View>(Rect { 10, 10, 50, 50 });
    // At (10, 10) inside the panel, the button covers screen points 20 to 40 both ways.
    auto button = std::make_shared<TapCounter>(Rect { 10, 10, 20, 20 });
    // Each cover lies above the button yet is passed over by hit testing: one hidden, one at alpha
    // 0, one with interaction off.
    auto hiddenCover = std::make_shared<View>(Rect { 0, 0, 50, 50 });
    hiddenCover->setHidden(true);
    auto transparentCover = std::make_shared<View>(Rect { 0, 0, 50, 50 });
    transparentCover->setAlpha(0);
    auto inertCover = std::make_shared<View>(Rect { 0, 0, 50, 50 });
    inertCover->setUserInteractionEnabled(false);
    window->addSubview(panel);
    panel->addSubview(button);
    panel->addSubview(hiddenCover);
    panel->addSubview(transparentCover);
    panel->addSubview(inertCover);
    window->makeKeyAndVisible();

    struct Case {
        Point at;
        View* expected;
    } cases[] = {
        { { 25, 25 }, button.get() },
        { { 20, 20 }, button.get() }, // near edge is inside
        { { 40, 40 }, panel.get() }, // far edge is outside the button
        { { 15, 45 }, panel.get() },
        { { 90, 150 }, window.get() },
        { { 150, 10 }, nullptr }, // off the window
    };
    // Each point goes through the screen, which searches its windows from the top.
    for (auto& c : cases)
        EXPECT_EQ(Screen::main().hitTest(c.at).get(), c.expected) << c.at.x << "," << c.at.y;

    // (27, 23) on screen minus the button's origin (20, 20) gives (7, 3) in its coordinates.
    EXPECT_TRUE(Screen::main().sendTap({ 27, 23 }));
    EXPECT_EQ(button->taps, 1);
    EXPECT_EQ(button->last, (Point { 7, 3 }));
    // The window itself is hit but handles no tap, so sendTap reports false.
    EXPECT_FALSE(Screen::main().sendTap({ 90, 150 }));
}

TEST_F(HitTesting, AWindowThatAnswersNoViewPassesTouchesToTheWindowsBelow)
{
    auto app = std::make_shared<Window>(Screen::main().bounds());
    auto target = std::make_shared<TapCounter>(Rect { 0, 0, 100, 200 });
    app->addSubview(target);
    app->makeKeyAndVisible();
    // The overlay covers y 75 to 275 at a level above alert, so it is asked first for points in
    // that band.
    auto overlay = std::make_shared<PassthroughWindow>(Rect { 0, 75, 100, 200 });
    overlay->addSubview(std::make_shared<TapCounter>(Rect { 0, 0, 100, 200 }));
    overlay->setWindowLevel(WindowLevel::alert + 1);
    overlay->makeKeyAndVisible();
    // Showing the app window later does not lift it above a higher level.
    app->makeKeyAndVisible(); // shown later, still below by level

    // (50, 100) lies in the overlay's band, yet the overlay declines and the target gets it; (50,
    // 10) lies above the band.
    EXPECT_EQ(Screen::main().hitTest({ 50, 100 }), target);
    EXPECT_EQ(Screen::main().hitTest({ 50, 10 }), target);
    EXPECT_GE(overlay->asked, 1) << "the overlay is asked first, and declines";
    EXPECT_TRUE(Screen::main().sendTap({ 50, 150 }));
    EXPECT_EQ(target->taps, 1);
}

// Records the touches that reach it (its own and those its subviews pass up).
class TouchRecorder : public TapCounter {
public:
    using TapCounter::TapCounter;
    std::vector<std::string> seen;
    // Each entry records the phase and the screen x as a whole number, so sequences compare as
    // plain strings.
    void touchesBegan(const Touch& t) override { seen.push_back("began " + std::to_string(int(t.locationInScreen.x))); }
    void touchesMoved(const Touch& t) override { seen.push_back("moved " + std::to_string(int(t.locationInScreen.x))); }
    void touchesEnded(const Touch& t) override
    {
        // A cancelled touch arrives through touchesEnded and is told apart by its phase.
        seen.push_back((t.phase == TouchPhase::Cancelled ? "cancelled " : "ended ") + std::to_string(int(t.locationInScreen.x)));
    }
};

TEST_F(HitTesting, ATouchStaysWithTheViewItBeganOnAndTapsOnlyWhenItEndsThere)
{
    auto window = std::make_shared<Window>(Screen::main().bounds());
    auto left = std::make_shared<TouchRecorder>(Rect { 0, 0, 50, 200 });
    auto right = std::make_shared<TouchRecorder>(Rect { 50, 0, 50, 200 });
    auto inner = std::make_shared<View>(Rect { 10, 10, 20, 20 }); // passes its touches up
    left->addSubview(inner);
    window->addSubview(left);
    window->addSubview(right);
    window->makeKeyAndVisible();

    // The touch lands on inner, which sendTouch returns; inner is a plain View, so its events go
    // up to left.
    EXPECT_EQ(Screen::main().sendTouch(TouchPhase::Began, { 15, 15 }), inner);
    Screen::main().sendTouch(TouchPhase::Moved, { 70, 15 }); // dragged over the other view
    Screen::main().sendTouch(TouchPhase::Ended, { 71, 15 }); // released outside: no tap
    // The moved and ended events follow the touch to left, though both are over right.
    EXPECT_EQ(left->seen, (std::vector<std::string> { "began 15", "moved 70", "ended 71" }));
    EXPECT_TRUE(right->seen.empty());
    EXPECT_EQ(left->taps, 0);

    Screen::main().sendTouch(TouchPhase::Began, { 60, 5 });
    Screen::main().sendTouch(TouchPhase::Began, { 20, 5 }); // a new touch cancels the one going on
    Screen::main().sendTouch(TouchPhase::Ended, { 21, 6 });
    // right's touch is cancelled at the new touch's point, 20, and right gets no tap.
    EXPECT_EQ(right->seen, (std::vector<std::string> { "began 60", "cancelled 20" }));
    // (20, 5) is above inner, so the second touch began on left itself and ended inside it, which
    // counts as a tap.
    EXPECT_EQ(left->taps, 1);
    EXPECT_EQ(right->taps, 0);
    EXPECT_EQ(Screen::main().sendTouch(TouchPhase::Ended, { 21, 6 }), nullptr) << "no touch is going on";
}

// A subview added while its superview is being made still knows it afterwards.
TEST_F(HitTesting, SubviewsAddedInAConstructorKnowTheirSuperview)
{
    struct Container : View {
        std::shared_ptr<View> child = std::make_shared<View>(Rect { 1, 2, 3, 4 });
        // addSubview runs while the container is still being constructed, before make_shared has
        // returned its owner; the test checks the link holds afterwards.
        Container() : View(Rect { 10, 20, 30, 40 }) { addSubview(child); }
    };
    auto container = std::make_shared<Container>();
    EXPECT_EQ(container->child->superview(), container);
    // Converting to nullptr goes to the top of the tree: the container's origin (10, 20) plus the
    // child's (1, 2).
    EXPECT_EQ(container->child->convert(Point { 0, 0 }, nullptr), (Point { 11, 22 }));
    auto child = container->child;
    container.reset();
    // The child does not keep its superview alive; once the container is gone the link reads null.
    EXPECT_EQ(child->superview(), nullptr);
}

TEST_F(WindowOrder, ByLevelThenByOrderShown)
{
    auto a = std::make_shared<Window>(Rect {});
    auto b = std::make_shared<Window>(Rect {});
    auto c = std::make_shared<Window>(Rect {});
    auto alert = std::make_shared<Window>(Rect {});
    alert->setWindowLevel(WindowLevel::alert + 1);
    // Windows are listed only while shown.
    EXPECT_TRUE(Screen::main().windows().empty()) << "windows start hidden";
    alert->makeKeyAndVisible();
    a->makeKeyAndVisible();
    b->makeKeyAndVisible();
    c->setWindowLevel(WindowLevel::statusBar);
    // Unhiding shows c without making it key.
    c->setHidden(false);
    using List = std::vector<std::shared_ptr<Window>>;
    // Bottom to top: normal-level windows in the order shown, then c at status-bar level, then
    // alert, although alert was shown first.
    EXPECT_EQ(Screen::main().windows(), (List { a, b, c, alert }));
    // b was the last made key; unhiding c did not change that.
    EXPECT_EQ(Screen::main().keyWindow(), b);

    a->setHidden(true);
    a->setHidden(false); // shown again: on top of its level
    EXPECT_EQ(Screen::main().windows(), (List { b, a, c, alert }));
    b->setHidden(true);
    // Hiding the key window leaves no key window instead of passing key to another.
    EXPECT_EQ(Screen::main().keyWindow(), nullptr) << "a hidden window is not key";
    c.reset(); // the screen holds windows weakly
    // b is hidden and c destroyed, leaving a and alert.
    EXPECT_EQ(Screen::main().windows(), (List { a, alert }));
}

TEST_F(Compositing, KnownSceneGivesKnownPixels)
{
    auto lower = std::make_shared<Window>(Screen::main().bounds());
    lower->setBackgroundColor(Color::rgb(1, 0, 0));
    auto half = std::make_shared<View>(Rect { 0, 0, 50, 100 });
    half->setBackgroundColor(Color::rgb(0, 0, 1));
    // Blue at alpha 0.5, blended over the red window.
    half->setAlpha(0.5);
    auto child = std::make_shared<View>(Rect { 0, 0, 10, 10 });
    child->setBackgroundColor(Color::rgb(0, 1, 0)); // under the parent's 0.5
    half->addSubview(child);
    auto hiddenView = std::make_shared<View>(Rect { 0, 100, 100, 100 });
    hiddenView->setBackgroundColor(Color::white());
    hiddenView->setHidden(true);
    lower->addSubview(half);
    lower->addSubview(hiddenView);
    lower->makeKeyAndVisible();

    // A clear, higher window with one opaque white square; shown first.
    auto upper = std::make_shared<Window>(Rect { 50, 100, 50, 100 });
    // Alert level keeps upper above lower, though lower is made key afterwards.
    upper->setWindowLevel(WindowLevel::alert);
    upper->setBackgroundColor(Color::clear());
    // The square covers points 60 to 80 across and 110 to 130 down, which is pixels 120 to 160 and
    // 220 to 260 at scale 2.
    auto square = std::make_shared<View>(Rect { 10, 10, 20, 20 });
    square->setBackgroundColor(Color::white());
    upper->addSubview(square);
    upper->makeKeyAndVisible();
    lower->makeKeyAndVisible();

    Image shot = Screen::main().snapshot();
    ASSERT_EQ(shot.width(), 200);
    ASSERT_EQ(shot.height(), 400);
    EXPECT_EQ(shot.scale(), 2);
    // Colour channels may differ by one from rounding the half blends; alpha must match exactly.
    auto near = [](Pixel p, Pixel q) {
        return std::abs(p.r - q.r) <= 1 && std::abs(p.g - q.g) <= 1 && std::abs(p.b - q.b) <= 1 && p.a == q.a;
    };
    // Coordinates are snapshot pixels, twice the points: (50, 100) is point (25, 50), inside half
    // but outside child, so red and blue each come out near 255 times 0.5.
    struct Case {
        int x, y;
        Pixel expected;
    } cases[] = {
        { 150, 50, { 255, 0, 0, 255 } }, // red window
        { 50, 100, { 128, 0, 127, 255 } }, // half blue over red
        { 5, 5, { 128, 127, 0, 255 } }, // green under the half: green at 0.5 over red
        { 50, 300, { 255, 0, 0, 255 } }, // hidden white not drawn
        { 150, 250, { 255, 255, 255, 255 } }, // the upper window's square, by level on top
        { 110, 210, { 255, 0, 0, 255 } }, // the upper window's clear part
        { 119, 219, { 255, 0, 0, 255 } },
        { 120, 220, { 255, 255, 255, 255 } }, // square starts at (50+10)*2
    };
    for (auto& c : cases)
        EXPECT_TRUE(near(shot.pixel(c.x, c.y), c.expected))
            << c.x << "," << c.y << ": " << int(shot.pixel(c.x, c.y).r) << " " << int(shot.pixel(c.x, c.y).g) << " "
            << int(shot.pixel(c.x, c.y).b) << " " << int(shot.pixel(c.x, c.y).a);

    // The recorder's form: the same pixels as B, G, R, A, into reused storage.
    std::vector<uint8_t> bgra(7, 0xEE);
    // The seven filler bytes show that the buffer is resized to 200 * 400 * 4 = 320000 bytes and
    // overwritten.
    Compositor::renderBGRA(Screen::main(), bgra);
    ASSERT_EQ(bgra.size(), size_t(200 * 400 * 4));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 200; ++x) {
            // Rows are packed with no padding, so a pixel's offset is (y * 200 + x) * 4.
            const uint8_t* p = &bgra[(size_t(y) * 200 + x) * 4];
            Pixel q = shot.pixel(x, y);
            if (p[0] != q.b || p[1] != q.g || p[2] != q.r || p[3] != q.a)
                FAIL() << x << "," << y;
        }

    // Nothing visible: black.
    lower->setHidden(true);
    upper->setHidden(true);
    // With no window shown the screen composites opaque black.
    EXPECT_EQ(Screen::main().snapshot().pixel(0, 0), (Pixel { 0, 0, 0, 255 }));
}

TEST_F(Compositing, ViewImagesHaveStraightAlphaAtEveryColumn)
{
    // 9 pixels wide, no background: row 0 is red, red, then half-transparent
    // blue, then clear, so opaque, translucent and clear pixels share groups
    // of four; row 1 is opaque red throughout; rows end between groups.
    auto view = std::make_shared<View>(Rect { 0, 0, 9, 2 });
    auto red = std::make_shared<View>(Rect { 0, 0, 2, 1 });
    red->setBackgroundColor(Color::rgb(1, 0, 0));
    auto translucent = std::make_shared<View>(Rect { 2, 0, 3, 1 });
    translucent->setBackgroundColor(Color::rgb(0, 0, 1, 0.5));
    auto redRow = std::make_shared<View>(Rect { 0, 1, 9, 1 });
    redRow->setBackgroundColor(Color::rgb(1, 0, 0));
    for (auto& v : { red, translucent, redRow })
        view->addSubview(v);
    // Scale 1, so the image is 9 by 2 pixels, one per point.
    Image shot = Compositor::renderView(*view, 1);
    for (int x = 0; x < 9; ++x) {
        // Premultiplied, the half blue would store blue near 128; straight alpha keeps 255 with
        // alpha 128.
        Pixel expected = x < 2 ? Pixel { 255, 0, 0, 255 } : x < 5 ? Pixel { 0, 0, 255, 128 } : Pixel { 0, 0, 0, 0 };
        EXPECT_EQ(shot.pixel(x, 0), expected) << x << ": not premultiplied";
        EXPECT_EQ(shot.pixel(x, 1), (Pixel { 255, 0, 0, 255 })) << x;
    }
}

TEST_F(Compositing, ScreenConfigurationIsChecked)
{
    // Zero width, negative scale, an oversized width and a negative inset are each refused.
    EXPECT_THROW(Screen::main().configure({ { 0, 10 }, 1 }), std::invalid_argument);
    EXPECT_THROW(Screen::main().configure({ { 10, 10 }, -1 }), std::invalid_argument);
    EXPECT_THROW(Screen::main().configure({ { 1e9, 10 }, 1 }), std::invalid_argument);
    ScreenDesc bad;
    bad.safeAreaInsets.top = -1;
    EXPECT_THROW(Screen::main().configure(bad), std::invalid_argument);
    // The fixture's 100 by 200 point configuration is still in place.
    EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 100, 200)) << "a refused configuration changes nothing";
    Screen::main().configure({});
    // An empty description restores the default screen, 780 by 1688 pixels.
    EXPECT_EQ(Screen::main().pixelWidth(), 780);
    EXPECT_EQ(Screen::main().pixelHeight(), 1688);
}
