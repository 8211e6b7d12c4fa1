/*
 * Builds the overlay's element tree and ties its visibility to relay events. body gives copies of
 * the view to the appear and disappear actions, and because copies share the state cells, the
 * listener stored on appear is the one removed on disappear. Relay events reach
 * handleOverlayEvent, which sets opacity and isRotating. body and ring read those cells, so each
 * change redraws the overlay, fading it and turning the ring.
 */
#include "HUDView.h"

#include "EventEmitter.h"

#include "ui/Animation.h"

using namespace ui;

namespace {

constexpr double Pi = 3.14159265358979323846;

const Color Blue = Color::rgb(0, 0, 1);
const Color DarkBlue = Color::rgb(0, 0, 0.7);

}

Element HUDView::body() const
{
    // Captured by value instead of through this; the copy shares the three state cells, so the
    // actions change this view's own state.
    HUDView self = *this;
    // Opacity starts at 0, so nothing shows until "showStopButton"; the animation keyed on opacity
    // eases every later change of it.
    return VStack(HorizontalAlignment::Center, std::nullopt, { overlayContent() })
        .onAppear([self] { self.attachOverlayListener(); })
        .onDisappear([self] { self.detachOverlayListener(); })
        .opacity(opacity.get())
        .animation(Animation::easeInOut(1), opacity.get());
}

Element HUDView::overlayContent() const
{
    // The blue background is clipped to a rounded rectangle; the shadow uses the same blue.
    Element capsule = HStack(VerticalAlignment::Center, std::nullopt, { progressRow() })
                          .padding(4)
                          .background(Element(Blue).ignoresSafeArea(Edges {}))
                          .clipShape(Shape::roundedRectangle(100, RoundedCornerStyle::Continuous))
                          .shadow(Blue, 30, 0, 10);
    Element caption = Text("Don't leave the app")
                          .foregroundColor(Color::white())
                          .bold()
                          .font(Font::system(14, Font::Weight::Regular, Font::Design::Default));
    return VStack({ capsule, caption });
}

Element HUDView::progressRow() const
{
    // 16 on the leading, top and bottom edges but only 4 trailing, which keeps the Stop button
    // close to the text.
    Element progress = HStack(VerticalAlignment::Center, std::nullopt, { spinner(), Text("Exporting..").foregroundColor(Color::white()).bold() })
                           .padding(Edges { Edges::Leading }, 16)
                           .padding(Edges { Edges::Top }, 16)
                           .padding(Edges { Edges::Bottom }, 16)
                           .padding(Edges { Edges::Trailing }, 4);
    Element stop = Button(&HUDView::stopButtonAction, stopButtonLabel());
    return HStack({ progress, stop });
}

Element HUDView::spinner() const
{
    // The 10-wide dot plus 4 of padding on each side is 18, the same as the outer frame, so the
    // ring drawn behind it has the padded size.
    return Shape::circle()
        .frame(10, std::nullopt, Alignment::center())
        .foregroundColor(Color::white())
        .padding(4)
        .background(ring(), Alignment::center())
        .frame(18, std::nullopt, Alignment::center())
        .padding(Edges { Edges::Trailing }, 6);
}

Element HUDView::ring() const
{
    StrokeStyle style;
    style.lineWidth = 2;
    style.lineCap = LineCap::Butt;
    style.lineJoin = LineJoin::Miter;
    style.miterLimit = 10;
    // Trimming to 0.92 leaves a gap of 8% of the circle, which makes the turning visible; the
    // repeating linear animation keyed on isRotating replays the turn from 0 to 2π.
    return Shape::circle()
        .trim(0, 0.92)
        .stroke(Color::white(), style)
        .rotationEffect(Angle::radians(isRotating.get() ? 2 * Pi : 0))
        .animation(Animation::linear(2).repeatForever(false), isRotating.get());
}

Element HUDView::stopButtonLabel()
{
    return Shape::rectangle()
        .frame(100, 50, Alignment::center())
        .clipShape(Shape::roundedRectangle(100, RoundedCornerStyle::Continuous))
        .foregroundColor(DarkBlue)
        .overlay(Text("Stop").foregroundColor(Color::white()).bold(), Alignment::center());
}

void HUDView::stopButtonAction()
{
}

void HUDView::attachOverlayListener() const
{
    HUDView self = *this;
    // A new listener is made on each appear and kept in the state cell, because removal works only
    // with this same object.
    listener.set(std::make_shared<EventListener>([self](const std::string& name, const std::optional<std::string>& data) {
        self.handleOverlayEvent(name, data);
    }));
    EventEmitter::shared().addListener(listener.peek());
}

void HUDView::detachOverlayListener() const
{
    // Null when the view never appeared; nothing is removed then.
    if (auto current = listener.peek())
        EventEmitter::shared().removeListener(current);
}

void HUDView::handleOverlayEvent(const std::string& name, const std::optional<std::string>&) const
{
    if (name == "showStopButton") {
        // Only showing is wrapped in withAnimation. Hiding relies on the animation that body
        // attaches to opacity, and isRotating stays true after a hide. The data and any other
        // names are ignored.
        withAnimation([&] { opacity.set(1); });
        isRotating.set(true);
    } else if (name == "hideStopButton") {
        opacity.set(0);
    }
}
